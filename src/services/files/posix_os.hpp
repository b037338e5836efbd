// The real Os: each call is one POSIX call (interrupted calls retried, never
// a close). The only file of the program that calls open, read, write,
// lseek or close.
#pragma once

#include "services/files/os.hpp"

namespace services::files {

// Construct one in the program entry and hand it to the FileTable, which
// must not outlive it:  PosixOs os; FileTable files(os);
class PosixOs : public Os {
 public:
  // open(O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY).
  OsResult<int> Open(const HostPath& path) override;
  // open(O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY).
  OsResult<int> OpenReadOnly(const HostPath& path) override;
  // open(O_CREAT, no O_EXCL, 0666) with O_RDWR (kKeepContents) or
  // O_WRONLY | O_TRUNC (kEmpty), plus O_CLOEXEC | O_NONBLOCK | O_NOCTTY.
  OsResult<int> Create(const HostPath& path, CreateMode mode) override;
  OsResult<std::size_t> PRead(int fd, std::span<char> into,
                              std::uint64_t offset) override;
  OsResult<std::size_t> Write(int fd, std::string_view bytes) override;
  int Close(int fd) override;
  OsResult<FileStatus> Stat(const HostPath& path) override;
  OsResult<FileStatus> LStat(const HostPath& path) override;
  OsResult<FileStatus> FStat(int fd) override;
  int AccessReadWrite(const HostPath& path) override;
  OsResult<std::vector<std::string>> ListDirectory(
      const HostPath& directory) override;
  // open(O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666).
  OsResult<int> CreateNew(const HostPath& path) override;
  int Sync(int fd) override;
  // open(O_RDONLY | O_DIRECTORY), fsync, close.
  int SyncDirectory(const HostPath& directory) override;
  // rename, or renameat2 with RENAME_NOREPLACE (link and unlink where the
  // file system does not know it).
  int Rename(const HostPath& from, const HostPath& to,
             RenameMode mode) override;
  int Remove(const HostPath& path) override;
  // open(O_TMPFILE | O_RDWR, 0600); where the file system has no O_TMPFILE,
  // a new file of a name of its own, removed at once.
  OsResult<int> CreateTemporary(const HostPath& folder) override;
};

}  // namespace services::files
