// The temporary file, its buffered writes, and the commit by rename.
#include "services/files/atomic_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "services/files/error_mapping.hpp"
#include "services/files/write_wholly.hpp"

namespace services::files {
namespace {

constexpr std::string_view kTemporaryPrefix = ".addrexport-";
constexpr std::size_t kTemporaryLetters = 6;
constexpr std::string_view kLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// How often a taken temporary name is stepped over before the create is
// given up.
constexpr int kNameTries = 100;

std::mutex g_without_modes_mutex;
std::vector<std::string> g_without_modes;  // guarded by the mutex above

void NoteFolderWithoutModes(std::string folder) {
  if (folder.empty()) folder = ".";
  const std::lock_guard<std::mutex> lock(g_without_modes_mutex);
  if (std::find(g_without_modes.begin(), g_without_modes.end(), folder) ==
      g_without_modes.end()) {
    g_without_modes.push_back(std::move(folder));
  }
}

}  // namespace

std::vector<std::string> TakeFoldersWithoutModes() {
  const std::lock_guard<std::mutex> lock(g_without_modes_mutex);
  return std::exchange(g_without_modes, {});
}

std::string TemporaryName() {
  static std::mutex mutex;
  static std::mt19937_64 random(std::random_device{}() ^
                                static_cast<std::uint64_t>(::getpid()));
  std::string name(kTemporaryPrefix);
  const std::lock_guard<std::mutex> lock(mutex);
  for (std::size_t i = 0; i < kTemporaryLetters; ++i) {
    name.push_back(kLetters[random() % kLetters.size()]);
  }
  return name;
}

bool IsTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) ||
      name.size() != kTemporaryPrefix.size() + kTemporaryLetters) {
    return false;
  }
  name.remove_prefix(kTemporaryPrefix.size());
  return std::all_of(name.begin(), name.end(), [](char c) {
    return kLetters.find(c) != std::string_view::npos;
  });
}

AtomicFile::AtomicFile(Os& os, const HostPath& target, RenameMode mode)
    : os_(os), target_(target), mode_(mode) {
  const OutputTarget judged = JudgeTarget(os, target);
  if (judged.way == TargetWay::kRefused) {
    RaiseHostError(FileOperation::kCreate, OsCall::kCreate,
                   judged.refusal_errno, target.str());
  }
  Open(judged);
}

AtomicFile::AtomicFile(Os& os, const OutputTarget& target, RenameMode mode)
    : os_(os), target_(target.written), mode_(mode) {
  Open(target);
}

void AtomicFile::Open(const OutputTarget& target) {
  written_ = target.written;
  existing_ = target.existing;
  buffer_.reserve(kBufferBytes);
  if (target.way == TargetWay::kDirect) {
    // Opened as a path first, so that a FIFO with no reader or a device
    // that waits cannot hold the open.
    direct_ = true;
    const OsResult<int> path_fd = os_.OpenPath(written_);
    if (!path_fd.ok()) {
      RaiseHostError(FileOperation::kCreate, OsCall::kOpen, path_fd.error,
                     target_.str());
    }
    const OsResult<int> opened = os_.Reopen(path_fd.value, Access::kWriteOnly);
    (void)os_.Close(path_fd.value);
    if (!opened.ok()) {
      RaiseHostError(FileOperation::kCreate, OsCall::kReopen, opened.error,
                     target_.str());
    }
    fd_ = opened.value;
    return;
  }
  replaces_ = target.way == TargetWay::kReplace;
  const std::string folder = SplitHostPath(written_.str()).folder;
  // Names are tried in turn until one is free, or kNameTries are taken.
  for (int attempt = 0;; ++attempt) {
    HostPath candidate(JoinHostPath(folder, TemporaryName()));
    const OsResult<int> created = os_.CreateOwnerOnly(candidate);
    if (created.ok()) {
      temporary_ = std::move(candidate);
      fd_ = created.value;
      break;
    }
    if (created.error != EEXIST || attempt + 1 == kNameTries) {
      // A create it is: a folder that is not there is 76, as for the
      // dialogue's export. The target is named, not the temporary file.
      RaiseHostError(FileOperation::kCreate, OsCall::kCreate, created.error,
                     target_.str());
    }
  }
  // Held while the file is open: a run that finds it locked leaves it.
  if (const int error = os_.LockExclusive(fd_)) {
    // No destructor runs for a constructor that raises.
    (void)os_.Close(std::exchange(fd_, -1));
    (void)os_.Remove(temporary_);
    RaiseHostError(FileOperation::kCreate, OsCall::kLock, error, target_.str());
  }
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) (void)os_.Close(fd_);
  if (!committed_ && !temporary_.empty()) (void)os_.Remove(temporary_);
}

void AtomicFile::Append(std::string_view bytes) {
  if (buffer_.empty() && bytes.size() >= kBufferBytes) {
    // A buffer's worth or more goes out as it is, without a copy.
    WriteWholly(os_, fd_, bytes, {}, target_.str());
    return;
  }
  while (!bytes.empty()) {
    const std::size_t room = kBufferBytes - buffer_.size();
    const std::size_t part = std::min(room, bytes.size());
    buffer_.append(bytes.substr(0, part));
    bytes.remove_prefix(part);
    if (buffer_.size() == kBufferBytes) WriteBuffer();
  }
}

void AtomicFile::WriteBuffer() {
  WriteWholly(os_, fd_, buffer_, {}, target_.str());
  buffer_.clear();
}

void AtomicFile::Seal() {
  WriteBuffer();
  if (direct_) return;
  // The replaced file's owner and permissions (a new file's as any new
  // file gets them), given only now that every byte is written. A file
  // system that keeps none takes the file as it is.
  if (const int error =
          os_.ChangeOwnerAndMode(fd_, replaces_ ? &existing_ : nullptr)) {
    if (!ModesUnsupported(error)) {
      RaiseHostError(FileOperation::kReplace, OsCall::kChangeMode, error,
                     target_.str());
    }
    NoteFolderWithoutModes(SplitHostPath(written_.str()).folder);
  }
  if (const int error = os_.Sync(fd_)) {
    RaiseHostError(FileOperation::kWrite, OsCall::kSync, error, target_.str());
  }
}

void AtomicFile::Place() {
  if (direct_) return;
  const bool exchange = replaces_ && mode_ == RenameMode::kReplace;
  int error =
      os_.Rename(temporary_, written_,
                 exchange ? RenameMode::kExchange : RenameMode::kNoReplace);
  if (exchange && (error == EINVAL || error == ENOSYS)) {
    // A file system that cannot exchange two names: replaced outright,
    // and then no longer put back should a later file fail.
    error = os_.Rename(temporary_, written_, RenameMode::kReplace);
    if (error == 0) temporary_ = HostPath();
  } else {
    exchanged_ = exchange && error == 0;
  }
  if (error != 0) {
    RaiseHostError(FileOperation::kReplace, OsCall::kRename, error,
                   target_.str());
  }
  placed_ = true;
}

void AtomicFile::Unplace() noexcept {
  if (!placed_) return;
  placed_ = false;
  if (exchanged_) {
    // The old file back under its name, the new one at the temporary name.
    exchanged_ = false;
    (void)os_.Rename(temporary_, written_, RenameMode::kExchange);
  } else if (!temporary_.empty()) {
    // A new file: its name was free before, and is again.
    (void)os_.Rename(written_, temporary_, RenameMode::kNoReplace);
  }
}

void AtomicFile::CloseFile() {
  // A failed close may be the first word of a failed write (on a network
  // file system): the file is not taken then.
  if (fd_ < 0) return;
  if (const int error = os_.Close(std::exchange(fd_, -1))) {
    RaiseHostError(FileOperation::kWrite, OsCall::kClose, error, target_.str());
  }
}

void AtomicFile::Settle() noexcept {
  committed_ = true;
  // The replaced file, now under the temporary name, goes; should that
  // fail, it is a leftover a later run removes.
  if (exchanged_) (void)os_.Remove(temporary_);
}

void FolderSyncs::Add(std::string folder) {
  const std::lock_guard<std::mutex> lock(mutex_);
  folders_.insert(std::move(folder));
}

std::optional<FileError> FolderSyncs::SyncAll(Os& os) {
  std::set<std::string> folders;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    folders.swap(folders_);
  }
  std::optional<FileError> first;
  for (const std::string& folder : folders) {
    const int error = os.SyncDirectory(HostPath(folder));
    if (error == 0 || error == EINVAL || first) continue;
    first = FileError(FileOperation::kSync,
                      ErrorFromErrno(error, OsCall::kSyncDirectory), {}, error,
                      folder.empty() ? "." : folder);
  }
  return first;
}

std::optional<FileError> CommitTogether(std::span<AtomicFile* const> files,
                                        FolderSyncs* later) {
  for (AtomicFile* file : files) file->Seal();
  try {
    for (AtomicFile* file : files) file->Place();
    for (AtomicFile* file : files) file->CloseFile();
  } catch (const FileError&) {
    for (auto it = files.rbegin(); it != files.rend(); ++it) (*it)->Unplace();
    throw;
  }
  for (AtomicFile* file : files) file->Settle();
  FolderSyncs now;
  for (AtomicFile* file : files) {
    if (file->direct()) continue;
    (later ? *later : now).Add(SplitHostPath(file->written().str()).folder);
  }
  if (later || files.empty()) return std::nullopt;
  return now.SyncAll(files.front()->os_);
}

std::optional<FileError> AtomicFile::Commit() {
  AtomicFile* const self[] = {this};
  return CommitTogether(self);
}

std::vector<std::string> RemoveStaleTemporaries(Os& os, const HostPath& folder,
                                                std::int64_t older_than_ns) {
  std::vector<std::string> removed;
  const OsResult<std::vector<std::string>> names = os.ListDirectory(folder);
  if (!names.ok()) return removed;
  for (const std::string& name : names.value) {
    if (!IsTemporaryName(name)) continue;
    const HostPath path(JoinHostPath(folder.str(), name));
    const OsResult<FileStatus> status = os.LStat(path);
    if (!status.ok() || status.value.node != NodeKind::kRegular ||
        status.value.modified_ns >= older_than_ns) {
      continue;
    }
    // Locked: a running batch is still writing it.
    const OsResult<int> fd = os.OpenPath(path);
    if (!fd.ok()) continue;
    const OsResult<int> opened = os.Reopen(fd.value, Access::kReadOnly);
    (void)os.Close(fd.value);
    if (!opened.ok()) continue;
    const bool free = os.LockExclusive(opened.value) == 0;
    if (free && os.Remove(path) == 0) removed.push_back(name);
    (void)os.Close(opened.value);
  }
  return removed;
}

}  // namespace services::files
