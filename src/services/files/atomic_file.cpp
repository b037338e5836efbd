// The temporary file, its buffered writes, and the commit by rename.
#include "services/files/atomic_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "services/files/error_mapping.hpp"
#include "services/files/write_wholly.hpp"

namespace services::files {
namespace {

// Names of the temporary files this process makes, each its own.
std::atomic<unsigned> g_next_temporary{0};

// How often a taken temporary name (left by an earlier run that was
// killed) is stepped over before the create is given up.
constexpr int kNameTries = 100;

}  // namespace

AtomicFile::AtomicFile(Os& os, HostPath target, RenameMode mode)
    : os_(os), target_(std::move(target)), mode_(mode) {
  const HostPathParts parts = SplitHostPath(target_.str());
  const std::string stem = JoinHostPath(
      parts.folder, "." + parts.name + "." +
                        std::to_string(static_cast<long>(::getpid())) + ".");
  // Names are tried in turn until one is free, or kNameTries are taken.
  for (int attempt = 0;; ++attempt) {
    HostPath candidate(stem + std::to_string(g_next_temporary++));
    const OsResult<int> created = os_.Create(candidate, Access::kWriteOnly);
    if (created.ok()) {
      temporary_ = std::move(candidate);
      fd_ = created.value;
      break;
    }
    if (created.error != EEXIST || attempt + 1 == kNameTries) {
      // A create it is: a folder that is not there is 76, as for the
      // dialogue's export.
      RaiseHostError(FileOperation::kCreate, OsCall::kCreate, created.error,
                     candidate.str());
    }
  }
  buffer_.reserve(kBufferBytes);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) (void)os_.Close(fd_);
  if (!committed_ && !temporary_.empty()) (void)os_.Remove(temporary_);
}

void AtomicFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t room = kBufferBytes - buffer_.size();
    const std::size_t part = std::min(room, bytes.size());
    buffer_.append(bytes.substr(0, part));
    bytes.remove_prefix(part);
    if (buffer_.size() == kBufferBytes) WriteBuffer();
  }
}

void AtomicFile::WriteBuffer() {
  WriteWholly(os_, fd_, buffer_, {}, temporary_.str());
  buffer_.clear();
}

std::optional<FileError> AtomicFile::Commit() {
  WriteBuffer();
  if (const int error = os_.Sync(fd_)) {
    RaiseHostError(FileOperation::kWrite, OsCall::kSync, error,
                   temporary_.str());
  }
  const int fd = std::exchange(fd_, -1);
  // A failed close may be the first word of a failed write (on a network
  // file system): the file is not taken then.
  if (const int error = os_.Close(fd)) {
    RaiseHostError(FileOperation::kWrite, OsCall::kClose, error,
                   temporary_.str());
  }
  if (const int error = os_.Rename(temporary_, target_, mode_)) {
    RaiseHostError(FileOperation::kReplace, OsCall::kRename, error,
                   target_.str());
  }
  committed_ = true;
  const HostPath folder(SplitHostPath(target_.str()).folder);
  const int error = os_.SyncDirectory(folder);
  if (error == 0 || error == EINVAL) return std::nullopt;
  return FileError(FileOperation::kSync,
                   ErrorFromErrno(error, OsCall::kSyncDirectory), {}, error,
                   folder.empty() ? "." : folder.str());
}

}  // namespace services::files
