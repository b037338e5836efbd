// POSIX calls for the file services. errno is saved straight after each
// failing call, before anything else can change it.
#include "services/files/posix_os.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/errors/break_request.hpp"
#include "services/errors/retry.hpp"

namespace services::files {
namespace {

using errors::RetryInterrupted;

// Flags every descriptor of the file services carries: never inherited by
// a child, never a controlling terminal.
constexpr int kCommonFlags = O_CLOEXEC | O_NOCTTY;
constexpr mode_t kCreateMode = 0666;  // less the umask, by the kernel

int OpenRetrying(const char* path, int flags, mode_t mode) {
  return RetryInterrupted([&] { return ::open(path, flags, mode); });
}

int AccessFlags(Access access) {
  switch (access) {
    case Access::kReadOnly:
      return O_RDONLY;
    case Access::kWriteOnly:
      return O_WRONLY;
    case Access::kReadWrite:
      break;
  }
  return O_RDWR;
}

FileStatus StatusOf(const struct stat& st) {
  FileStatus status;
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
      status.node = NodeKind::kDirectory;
      break;
    case S_IFCHR:
      status.node = NodeKind::kCharacterDevice;
      break;
    case S_IFIFO:
      status.node = NodeKind::kFifo;
      break;
    case S_IFLNK:
      status.node = NodeKind::kSymbolicLink;
      break;
    case S_IFBLK:
      status.node = NodeKind::kBlockDevice;
      break;
    case S_IFSOCK:
      status.node = NodeKind::kSocket;
      break;
    default:
      status.node = NodeKind::kRegular;
  }
  status.kind = KindOf(status.node);
  status.owner = static_cast<std::uint32_t>(st.st_uid);
  status.group = static_cast<std::uint32_t>(st.st_gid);
  status.modified_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
      st.st_mtim.tv_nsec;
  status.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  status.size = static_cast<std::uint64_t>(st.st_size);
  return status;
}

OsResult<int> OpenResult(const char* path, int flags, mode_t mode) {
  const int fd = OpenRetrying(path, flags, mode);
  if (fd < 0) return {-1, errno};
  return {fd, 0};
}

}  // namespace

PosixOs::PosixOs() : umask_(::umask(022)) { ::umask(umask_); }

OsResult<int> PosixOs::OpenPath(const HostPath& path) {
  return OpenResult(path.c_str(), O_PATH | O_CLOEXEC, 0);
}

OsResult<int> PosixOs::Reopen(int path_fd, Access access) {
  // The descriptor's own entry in /proc leads to the file it holds, not to
  // whatever the name stands for now: the file judged is the file opened.
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", path_fd);
  // Without blocking, so that a device waiting for a carrier or a reader
  // cannot stop the open.
  const int fd =
      OpenRetrying(link, AccessFlags(access) | kCommonFlags | O_NONBLOCK, 0);
  if (fd < 0) {
    // The entry of an open descriptor is there whenever /proc is mounted.
    return {-1, errno == ENOENT ? ENOSYS : errno};
  }
  // From here on a write waits for a slow device instead of failing.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    ::close(fd);
    return {-1, error};
  }
  return {fd, 0};
}

OsResult<int> PosixOs::Create(const HostPath& path, Access access) {
  return OpenResult(path.c_str(),
                    AccessFlags(access) | O_CREAT | O_EXCL | kCommonFlags,
                    kCreateMode);
}

int PosixOs::Truncate(int fd) {
  return RetryInterrupted([&] { return ::ftruncate(fd, 0); }) != 0 ? errno : 0;
}

OsResult<std::size_t> PosixOs::PRead(int fd, std::span<char> into,
                                     std::uint64_t offset) {
  const ssize_t got = RetryInterrupted([&] {
    return ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
  });
  if (got < 0) return {0, errno};
  return {static_cast<std::size_t>(got), 0};
}

OsResult<std::size_t> PosixOs::Write(int fd, std::string_view bytes) {
  // The break signals do not restart a call: a write that waited for a
  // slow device comes back interrupted, and a break request stops the
  // waiting (EINTR, nothing taken).
  const ssize_t taken =
      RetryInterrupted([&] { return ::write(fd, bytes.data(), bytes.size()); },
                       errors::BreakRequested);
  if (taken < 0) return {0, errno};
  return {static_cast<std::size_t>(taken), 0};
}

int PosixOs::Close(int fd) {
  // Never retried: on Linux the descriptor is gone even when close fails,
  // and a retry could close a descriptor opened meanwhile.
  if (::close(fd) != 0) return errno;
  return 0;
}

OsResult<FileStatus> PosixOs::Stat(const HostPath& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {{}, errno};
  return {StatusOf(st), 0};
}

OsResult<FileStatus> PosixOs::LStat(const HostPath& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {{}, errno};
  return {StatusOf(st), 0};
}

OsResult<FileStatus> PosixOs::FStat(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {{}, errno};
  return {StatusOf(st), 0};
}

int PosixOs::AccessReadWrite(const HostPath& path) {
  if (::access(path.c_str(), R_OK | W_OK) != 0) return errno;
  return 0;
}

OsResult<std::vector<std::string>> PosixOs::ListDirectory(
    const HostPath& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return {{}, errno};
  OsResult<std::vector<std::string>> result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      result.error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    result.value.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  if (!result.ok()) result.value.clear();
  return result;
}

int PosixOs::Sync(int fd) {
  return RetryInterrupted([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

int PosixOs::SyncDirectory(const HostPath& directory) {
  const int fd = OpenRetrying(directory.empty() ? "." : directory.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int error = Sync(fd);
  ::close(fd);
  return error;
}

int PosixOs::Rename(const HostPath& from, const HostPath& to, RenameMode mode) {
  if (mode == RenameMode::kReplace) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  if (mode == RenameMode::kExchange) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                       RENAME_EXCHANGE) == 0
               ? 0
               : errno;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a hard link cannot replace
  // anything either, and the old name goes once the new one stands.
  if (::link(from.c_str(), to.c_str()) == 0) {
    (void)::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // Nor hard links (FAT through FUSE): the name is looked at, then taken
  // by a plain rename; only a file another program put there in the moment
  // between would be replaced.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixOs::Remove(const HostPath& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

OsResult<int> PosixOs::CreateOwnerOnly(const HostPath& path) {
  return OpenResult(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | kCommonFlags,
                    0600);
}

OsResult<std::string> PosixOs::RealPath(const HostPath& path) {
  char* resolved = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (resolved == nullptr) return {{}, errno};
  OsResult<std::string> result{resolved, 0};
  std::free(resolved);
  return result;
}

int PosixOs::LockExclusive(int fd) {
  return RetryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0
             ? 0
             : errno;
}

int PosixOs::ChangeOwnerAndMode(int fd, const FileStatus* like) {
  if (like == nullptr) {
    return ::fchmod(fd, 0666 & ~umask_) == 0 ? 0 : errno;
  }
  const OsResult<FileStatus> now = FStat(fd);
  if (!now.ok()) return now.error;
  int owner_error = 0;
  if ((now.value.owner != like->owner || now.value.group != like->group) &&
      ::fchown(fd, like->owner, like->group) != 0) {
    owner_error = errno;
    if (!ModesUnsupported(owner_error)) return owner_error;
  }
  if (::fchmod(fd, static_cast<mode_t>(like->permissions)) != 0) return errno;
  return owner_error;
}

OsResult<std::size_t> PosixOs::ReadStream(int fd, std::span<char> into,
                                          std::chrono::milliseconds wait) {
  pollfd ready{fd, POLLIN, 0};
  const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
  // Nothing in time, or a signal in the wait: nothing yet.
  if (polled == 0 || (polled < 0 && errno == EINTR)) return {0, EAGAIN};
  if (polled < 0) return {0, errno};
  // Data, the end, or an error: the read says which.
  const ssize_t got =
      RetryInterrupted([&] { return ::read(fd, into.data(), into.size()); });
  if (got < 0) return {0, errno};
  return {static_cast<std::size_t>(got), 0};
}

int PosixOs::LockRange(int fd, std::uint64_t offset, std::uint64_t length) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  if (errno == EAGAIN || errno == EACCES) return EAGAIN;
  if (errno != EBADF) return errno;
  // Open for reading only: a write lock is not the descriptor's to take,
  // but whether another holds one can be told.
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return errno;
  return lock.l_type == F_UNLCK ? 0 : EAGAIN;
}

OsResult<int> PosixOs::CreateNameless(const HostPath& folder) {
  const std::string where = folder.empty() ? "." : folder.str();
  const int fd =
      OpenRetrying(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kCreateMode);
  if (fd >= 0) return {fd, 0};
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    return {-1, EOPNOTSUPP};
  }
  return {-1, errno};
}

int PosixOs::Name(int fd, const HostPath& path) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, link, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) ==
                 0
             ? 0
             : errno;
}

int PosixOs::CreateFolder(const HostPath& path) {
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

OsResult<int> PosixOs::CreateTemporary(const HostPath& folder) {
  const std::string where = folder.empty() ? "." : folder.str();
  const int fd =
      OpenRetrying(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return {fd, 0};
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return {-1, errno};
  }
  std::string name = where + "/.spool.XXXXXX";
  const int made = ::mkostemp(name.data(), O_CLOEXEC);
  if (made < 0) return {-1, errno};
  ::unlink(name.c_str());
  return {made, 0};
}

}  // namespace services::files
