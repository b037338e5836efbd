// Fault injection by count over the real PosixOs.
#include "support/faulty_os.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace test_support {

using services::files::CreateMode;
using services::files::FileStatus;
using services::files::HostPath;
using services::files::OsResult;

const char* OsCallName(OsCall call) {
  switch (call) {
    case OsCall::kOpen:
      return "open";
    case OsCall::kCreate:
      return "create";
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
    case OsCall::kCreateNew:
      return "create new";
    case OsCall::kSync:
      return "sync";
    case OsCall::kSyncDirectory:
      return "sync directory";
    case OsCall::kRename:
      return "rename";
    case OsCall::kRemove:
      return "remove";
    case OsCall::kCreateTemporary:
      return "create temporary";
  }
  return "?";
}

void FaultyOs::FailCall(int nth, int error) {
  faults_.push_back({std::nullopt, total_ + nth, error});
}

void FaultyOs::FailCall(OsCall kind, int nth, int error) {
  faults_.push_back({kind, count(kind) + nth, error});
}

void FaultyOs::ShortenWrite(int nth, std::size_t bytes) {
  shortenings_.push_back({count(OsCall::kWrite) + nth, bytes});
}

void FaultyOs::Disarm() {
  faults_.clear();
  shortenings_.clear();
}

int FaultyOs::count(OsCall kind) const {
  return counts_[static_cast<std::size_t>(kind)];
}

int FaultyOs::Count(OsCall kind) {
  const int of_kind = ++counts_[static_cast<std::size_t>(kind)];
  const int overall = ++total_;
  log_.push_back(kind);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    const bool due = it->kind ? (*it->kind == kind && it->at_count == of_kind)
                              : it->at_count == overall;
    if (due) {
      const int error = it->error;
      faults_.erase(it);
      return error;
    }
  }
  return 0;
}

OsResult<int> FaultyOs::Open(const HostPath& path) {
  if (const int error = Count(OsCall::kOpen)) return {-1, error};
  return real_.Open(path);
}

OsResult<int> FaultyOs::OpenReadOnly(const HostPath& path) {
  if (const int error = Count(OsCall::kOpen)) return {-1, error};
  return real_.OpenReadOnly(path);
}

OsResult<int> FaultyOs::Create(const HostPath& path, CreateMode mode) {
  if (const int error = Count(OsCall::kCreate)) return {-1, error};
  return real_.Create(path, mode);
}

OsResult<std::size_t> FaultyOs::PRead(int fd, std::span<char> into,
                                      std::uint64_t offset) {
  if (const int error = Count(OsCall::kPRead)) return {0, error};
  return real_.PRead(fd, into, offset);
}

OsResult<std::size_t> FaultyOs::Write(int fd, std::string_view bytes) {
  if (const int error = Count(OsCall::kWrite)) return {0, error};
  const int nth = count(OsCall::kWrite);
  for (auto it = shortenings_.begin(); it != shortenings_.end(); ++it) {
    if (it->at_write != nth) continue;
    const std::size_t keep = it->bytes;
    shortenings_.erase(it);
    if (keep == 0) return {0, 0};
    if (keep < bytes.size()) return real_.Write(fd, bytes.substr(0, keep));
    break;
  }
  return real_.Write(fd, bytes);
}

int FaultyOs::Close(int fd) {
  const int error = Count(OsCall::kClose);
  const int real_error = real_.Close(fd);
  return error != 0 ? error : real_error;
}

OsResult<FileStatus> FaultyOs::Stat(const HostPath& path) {
  if (const int error = Count(OsCall::kStat)) return {{}, error};
  return real_.Stat(path);
}

OsResult<FileStatus> FaultyOs::LStat(const HostPath& path) {
  if (const int error = Count(OsCall::kLStat)) return {{}, error};
  return real_.LStat(path);
}

OsResult<FileStatus> FaultyOs::FStat(int fd) {
  if (const int error = Count(OsCall::kFStat)) return {{}, error};
  return real_.FStat(fd);
}

int FaultyOs::AccessReadWrite(const HostPath& path) {
  if (const int error = Count(OsCall::kAccess)) return error;
  return real_.AccessReadWrite(path);
}

OsResult<std::vector<std::string>> FaultyOs::ListDirectory(
    const HostPath& directory) {
  if (const int error = Count(OsCall::kListDirectory)) return {{}, error};
  return real_.ListDirectory(directory);
}

OsResult<int> FaultyOs::CreateNew(const HostPath& path) {
  if (const int error = Count(OsCall::kCreateNew)) return {-1, error};
  return real_.CreateNew(path);
}

int FaultyOs::Sync(int fd) {
  if (const int error = Count(OsCall::kSync)) return error;
  return real_.Sync(fd);
}

int FaultyOs::SyncDirectory(const HostPath& directory) {
  if (const int error = Count(OsCall::kSyncDirectory)) return error;
  return real_.SyncDirectory(directory);
}

int FaultyOs::Rename(const HostPath& from, const HostPath& to,
                     services::files::RenameMode mode) {
  if (const int error = Count(OsCall::kRename)) return error;
  return real_.Rename(from, to, mode);
}

int FaultyOs::Remove(const HostPath& path) {
  if (const int error = Count(OsCall::kRemove)) return error;
  return real_.Remove(path);
}

OsResult<int> FaultyOs::CreateTemporary(const HostPath& folder) {
  if (const int error = Count(OsCall::kCreateTemporary)) return {-1, error};
  return real_.CreateTemporary(folder);
}

int OpenDescriptorCount() {
  std::error_code failed;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", failed), end;
       !failed && it != end; it.increment(failed)) {
    ++count;
  }
  if (failed) throw std::runtime_error("cannot list /proc/self/fd");
  return count;
}

}  // namespace test_support
