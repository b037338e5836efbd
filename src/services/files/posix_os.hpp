// The real Os: each call is one POSIX call (interrupted calls retried, never
// a close; Reopen adds the fcntl calls that make its descriptor wait). The
// file services reach the host only through it; the console's terminal
// edge (tty.cpp) makes its own calls on the terminal.
#pragma once

#include "services/files/os.hpp"

namespace services::files {

// Construct one in the program entry and hand it to the FileTable, which
// must not outlive it:  PosixOs os; FileTable files(os);
class PosixOs : public Os {
 public:
  // Reads the process's umask (set and put back at once): construct it
  // before any other thread runs.
  PosixOs();
  // open(O_PATH | O_CLOEXEC).
  OsResult<int> OpenPath(const HostPath& path) override;
  // open("/proc/self/fd/N", access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK),
  // then O_NONBLOCK cleared by fcntl: a device cannot stop the open, and
  // the writes then wait for it. Without /proc (the link not there): ENOSYS.
  OsResult<int> Reopen(int path_fd, Access access) override;
  // open(O_CREAT | O_EXCL, 0666) with the access, plus O_CLOEXEC | O_NOCTTY.
  OsResult<int> Create(const HostPath& path, Access access) override;
  // ftruncate(fd, 0).
  int Truncate(int fd) override;
  OsResult<std::size_t> PRead(int fd, std::span<char> into,
                              std::uint64_t offset) override;
  // write(2); EINTR is retried unless a break request is pending.
  OsResult<std::size_t> Write(int fd, std::string_view bytes) override;
  int Close(int fd) override;
  OsResult<FileStatus> Stat(const HostPath& path) override;
  OsResult<FileStatus> LStat(const HostPath& path) override;
  OsResult<FileStatus> FStat(int fd) override;
  int AccessReadWrite(const HostPath& path) override;
  OsResult<std::vector<std::string>> ListDirectory(
      const HostPath& directory) override;
  int Sync(int fd) override;
  // open(O_RDONLY | O_DIRECTORY), fsync, close.
  int SyncDirectory(const HostPath& directory) override;
  // rename, or renameat2 with RENAME_NOREPLACE (link and unlink where the
  // file system does not know it; lstat and rename where it has no hard
  // links either).
  int Rename(const HostPath& from, const HostPath& to,
             RenameMode mode) override;
  int Remove(const HostPath& path) override;
  // open(O_CREAT | O_EXCL | O_WRONLY, 0600) plus O_CLOEXEC | O_NOCTTY.
  OsResult<int> CreateOwnerOnly(const HostPath& path) override;
  OsResult<std::string> RealPath(const HostPath& path) override;
  // flock(LOCK_EX | LOCK_NB).
  int LockExclusive(int fd) override;
  // fchown when the owner or group differs, then fchmod.
  int ChangeOwnerAndMode(int fd, const FileStatus* like) override;
  // poll for POLLIN, then read(2).
  OsResult<std::size_t> ReadStream(int fd, std::span<char> into,
                                   std::chrono::milliseconds wait) override;
  // fcntl(F_OFD_SETLK), or F_OFD_GETLK on a descriptor that cannot write.
  int LockRange(int fd, std::uint64_t offset, std::uint64_t length) override;
  // open(O_TMPFILE | O_RDWR, 0666); EISDIR and EINVAL, which kernels and
  // file systems without O_TMPFILE give, as EOPNOTSUPP.
  OsResult<int> CreateNameless(const HostPath& folder) override;
  // linkat of the descriptor's /proc/self/fd entry, following it.
  int Name(int fd, const HostPath& path) override;
  // mkdir(0777).
  int CreateFolder(const HostPath& path) override;
  // open(O_TMPFILE | O_RDWR, 0600); where the file system has no O_TMPFILE,
  // a new file of a name of its own, removed at once.
  OsResult<int> CreateTemporary(const HostPath& folder) override;

 private:
  mode_t umask_ = 022;
};

}  // namespace services::files
