// Fault injection by count over the real PosixOs.
#include "support/faulty_os.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace test_support {

using services::files::Access;
using services::files::FileStatus;
using services::files::HostPath;
using services::files::OsResult;

// Without a default case, a compiler that warns about unhandled enumerators can point at a kind
// added without a name here. A value matching no case falls through to "?".
const char* OsCallName(OsCall call) {
  switch (call) {
    case OsCall::kOpen:
      return "open path";
    case OsCall::kReopen:
      return "reopen";
    case OsCall::kCreate:
      return "create";
    case OsCall::kTruncate:
      return "truncate";
    case OsCall::kPRead:
      return "pread";
    case OsCall::kWrite:
      return "write";
    case OsCall::kClose:
      return "close";
    case OsCall::kStat:
      return "stat";
    case OsCall::kLStat:
      return "lstat";
    case OsCall::kFStat:
      return "fstat";
    case OsCall::kAccess:
      return "access";
    case OsCall::kListDirectory:
      return "list directory";
    case OsCall::kSync:
      return "sync";
    case OsCall::kSyncDirectory:
      return "sync directory";
    case OsCall::kRename:
      return "rename";
    case OsCall::kRemove:
      return "remove";
    case OsCall::kRealPath:
      return "real path";
    case OsCall::kLock:
      return "lock";
    case OsCall::kChangeMode:
      return "change owner and mode";
    case OsCall::kCreateFolder:
      return "create folder";
    case OsCall::kReadStream:
      return "read stream";
    case OsCall::kLockRange:
      return "lock range";
    case OsCall::kCreateNameless:
      return "create nameless";
    case OsCall::kName:
      return "name";
    case OsCall::kCreateTemporary:
      return "create temporary";
  }
  return "?";
}

// Turns "the nth from now" into an absolute count, so that Due needs only an equality test. With 3
// writes already counted, nth 2 of kind kWrite becomes 5, and the write that raises the count to 5
// matches. An nth of 0 or less never matches, because counts only grow. The caller holds the
// mutex, and count() locks it again, which the recursive mutex permits.
FaultyOs::Trigger FaultyOs::From(std::optional<OsCall> kind, int nth) const {
  return {kind, (kind ? count(*kind) : total_) + nth};
}

void FaultyOs::FailCall(int nth, int error) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  faults_.push_back({From(std::nullopt, nth), error});
}

void FaultyOs::FailCall(OsCall kind, int nth, int error) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  faults_.push_back({From(kind, nth), error});
}

// Kept apart from the faults because it changes how a write succeeds, not whether it fails. It is
// numbered by writes alone, so other kinds of call in between do not shift it.
void FaultyOs::ShortenWrite(int nth, std::size_t bytes) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  shortenings_.push_back({count(OsCall::kWrite) + nth, bytes});
}

void FaultyOs::BeforeCall(int nth, std::function<void()> action) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  actions_.push_back({From(std::nullopt, nth), std::move(action)});
}

void FaultyOs::BeforeCall(OsCall kind, int nth, std::function<void()> action) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  actions_.push_back({From(kind, nth), std::move(action)});
}

void FaultyOs::WatchCalls(std::function<void(const CallArguments&)> watcher) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  watcher_ = std::move(watcher);
}

// The counts and the log stay as they are, so anything armed afterwards is still numbered from the
// calls really made. An action that disarms also drops a fault due on the very call it runs
// before, since faults are searched after the actions.
void FaultyOs::Disarm() {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  faults_.clear();
  actions_.clear();
  shortenings_.clear();
}

int FaultyOs::count(OsCall kind) const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return counts_[static_cast<std::size_t>(kind)];
}

// Every override below passes through here first, and goes on to the real call only on 0, Close
// excepted. The lock covers the whole body but is released before the real call, so host calls do
// not hold it. It is recursive, so a watcher or action may arm more, or call this object again, on
// the same thread.
int FaultyOs::Count(const CallArguments& call) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Runs before the counts move, so a fault the watcher arms with nth 1 hits this same call. An
  // action runs after they move, so its nth 1 means the next call.
  if (watcher_) watcher_(call);
  const OsCall kind = call.kind;
  // This call's own numbers are kept in locals: an action that makes calls of its own advances the
  // members, yet the faults below are still matched against this call.
  const int of_kind = ++counts_[static_cast<std::size_t>(kind)];
  const int overall = ++total_;
  log_.push_back(kind);
  // Taken out before running, so that an action may arm more.
  std::vector<std::function<void()>> due;
  for (auto it = actions_.begin(); it != actions_.end();) {
    if (it->when.Due(kind, of_kind, overall)) {
      due.push_back(std::move(it->run));
      it = actions_.erase(it);
    } else {
      ++it;
    }
  }
  // Run only once the loop is over, because an action that arms another adds to actions_, which
  // could invalidate the loop's iterator.
  for (const std::function<void()>& action : due) action();
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->when.Due(kind, of_kind, overall)) {
      // Copied out first, since erasing destroys the element. The first matching fault in arming
      // order decides the error, and the search ends there.
      const int error = it->error;
      faults_.erase(it);
      return error;
    }
  }
  return 0;
}

OsResult<int> FaultyOs::OpenPath(const HostPath& path) {
  if (const int error = Count({OsCall::kOpen, &path})) return {-1, error};
  return real_.OpenPath(path);
}

OsResult<int> FaultyOs::Reopen(int path_fd, Access access) {
  if (const int error = Count({OsCall::kReopen, nullptr, path_fd})) {
    return {-1, error};
  }
  return real_.Reopen(path_fd, access);
}

OsResult<int> FaultyOs::Create(const HostPath& path, Access access) {
  if (const int error = Count({OsCall::kCreate, &path})) return {-1, error};
  return real_.Create(path, access);
}

int FaultyOs::Truncate(int fd) {
  if (const int error = Count({OsCall::kTruncate, nullptr, fd})) return error;
  return real_.Truncate(fd);
}

OsResult<std::size_t> FaultyOs::PRead(int fd, std::span<char> into,
                                      std::uint64_t offset) {
  if (const int error =
          Count({OsCall::kPRead, nullptr, fd, offset, into.size()})) {
    return {0, error};
  }
  return real_.PRead(fd, into, offset);
}

// A fault is looked for first, so a write that fails never gets as far as its shortening.
OsResult<std::size_t> FaultyOs::Write(int fd, std::string_view bytes) {
  if (const int error = Count({OsCall::kWrite, nullptr, fd, 0, bytes.size()})) {
    return {0, error};
  }
  std::optional<std::size_t> keep;
  {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Count has already included this write. After 2 writes, ShortenWrite(1, 4) stores 3, and the
    // next write raises the count to 3 and matches.
    const int nth = count(OsCall::kWrite);
    for (auto it = shortenings_.begin(); it != shortenings_.end(); ++it) {
      if (it->at_write != nth) continue;
      keep = it->bytes;
      shortenings_.erase(it);
      break;
    }
  }
  // Reports success with no bytes taken, and the host is not called at all.
  if (keep && *keep == 0) return {0, 0};
  // Only a real cut goes this way: 4 kept of 10 bytes hands over the first 4, while 10 or more
  // kept of 10 falls through to the whole write.
  if (keep && *keep < bytes.size()) {
    return real_.Write(fd, bytes.substr(0, *keep));
  }
  return real_.Write(fd, bytes);
}

// The real close runs even when a fault is due, so an injected error does not leak the descriptor.
// The injected error wins over the real one.
int FaultyOs::Close(int fd) {
  const int error = Count({OsCall::kClose, nullptr, fd});
  const int real_error = real_.Close(fd);
  return error != 0 ? error : real_error;
}

OsResult<FileStatus> FaultyOs::Stat(const HostPath& path) {
  if (const int error = Count({OsCall::kStat, &path})) return {{}, error};
  return real_.Stat(path);
}

OsResult<FileStatus> FaultyOs::LStat(const HostPath& path) {
  if (const int error = Count({OsCall::kLStat, &path})) return {{}, error};
  return real_.LStat(path);
}

OsResult<FileStatus> FaultyOs::FStat(int fd) {
  if (const int error = Count({OsCall::kFStat, nullptr, fd})) {
    return {{}, error};
  }
  return real_.FStat(fd);
}

int FaultyOs::AccessReadWrite(const HostPath& path) {
  if (const int error = Count({OsCall::kAccess, &path})) return error;
  return real_.AccessReadWrite(path);
}

OsResult<std::vector<std::string>> FaultyOs::ListDirectory(
    const HostPath& directory) {
  if (const int error = Count({OsCall::kListDirectory, &directory})) {
    return {{}, error};
  }
  return real_.ListDirectory(directory);
}

int FaultyOs::Sync(int fd) {
  if (const int error = Count({OsCall::kSync, nullptr, fd})) return error;
  return real_.Sync(fd);
}

int FaultyOs::SyncDirectory(const HostPath& directory) {
  if (const int error = Count({OsCall::kSyncDirectory, &directory})) {
    return error;
  }
  return real_.SyncDirectory(directory);
}

// The watcher is shown only the old name; neither the new one nor the mode reaches it.
int FaultyOs::Rename(const HostPath& from, const HostPath& to,
                     services::files::RenameMode mode) {
  if (const int error = Count({OsCall::kRename, &from})) return error;
  return real_.Rename(from, to, mode);
}

int FaultyOs::Remove(const HostPath& path) {
  if (const int error = Count({OsCall::kRemove, &path})) return error;
  return real_.Remove(path);
}

// Counted as kCreate, together with Create, so a fault on the second kCreate may land on either
// method.
OsResult<int> FaultyOs::CreateOwnerOnly(const HostPath& path) {
  if (const int error = Count({OsCall::kCreate, &path})) return {-1, error};
  return real_.CreateOwnerOnly(path);
}

OsResult<std::string> FaultyOs::RealPath(const HostPath& path) {
  if (const int error = Count({OsCall::kRealPath, &path})) return {{}, error};
  return real_.RealPath(path);
}

int FaultyOs::LockExclusive(int fd) {
  if (const int error = Count({OsCall::kLock, nullptr, fd})) return error;
  return real_.LockExclusive(fd);
}

int FaultyOs::ChangeOwnerAndMode(int fd, const FileStatus* like) {
  if (const int error = Count({OsCall::kChangeMode, nullptr, fd})) {
    return error;
  }
  return real_.ChangeOwnerAndMode(fd, like);
}

int FaultyOs::CreateFolder(const HostPath& path) {
  if (const int error = Count({OsCall::kCreateFolder, &path})) return error;
  return real_.CreateFolder(path);
}

// An injected failure returns at once, without waiting out `wait`.
OsResult<std::size_t> FaultyOs::ReadStream(int fd, std::span<char> into,
                                           std::chrono::milliseconds wait) {
  if (const int error =
          Count({OsCall::kReadStream, nullptr, fd, 0, into.size()})) {
    return {0, error};
  }
  return real_.ReadStream(fd, into, wait);
}

// The watcher gets the offset but not the length; the byte count it sees stays 0.
int FaultyOs::LockRange(int fd, std::uint64_t offset, std::uint64_t length) {
  if (const int error = Count({OsCall::kLockRange, nullptr, fd, offset})) {
    return error;
  }
  return real_.LockRange(fd, offset, length);
}

OsResult<int> FaultyOs::CreateNameless(const HostPath& folder) {
  if (const int error = Count({OsCall::kCreateNameless, &folder})) {
    return {-1, error};
  }
  return real_.CreateNameless(folder);
}

// Gives the watcher both a path and a descriptor, unlike the other calls here.
int FaultyOs::Name(int fd, const HostPath& path) {
  if (const int error = Count({OsCall::kName, &path, fd})) return error;
  return real_.Name(fd, path);
}

OsResult<int> FaultyOs::CreateTemporary(const HostPath& folder) {
  if (const int error = Count({OsCall::kCreateTemporary, &folder})) {
    return {-1, error};
  }
  return real_.CreateTemporary(folder);
}

// Listing the folder itself takes a descriptor, which appears among the entries. Compare two
// results, before and after, rather than relying on one absolute number.
int OpenDescriptorCount() {
  std::error_code failed;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", failed), end;
       !failed && it != end; it.increment(failed)) {
    ++count;
  }
  // An error also ends the loop, so without this check a partial count would pass for a full one.
  if (failed) throw std::runtime_error("cannot list /proc/self/fd");
  return count;
}

}  // namespace test_support
