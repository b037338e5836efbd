// The errno -> error number table, read top to bottom; the first row whose
// errno (and call kind, where it names one) matches gives the number.
#include "services/files/error_mapping.hpp"

#include <cerrno>
#include <optional>

namespace services::files {
namespace {

using services::errors::ErrorNumber;

struct Row {
  int host_errno;
  std::optional<OsCall> only_for;  // the row applies to this call kind only
  ErrorNumber number;
};

constexpr Row kRows[] = {
    // A create makes the last name of the path itself, so a missing entry
    // can only be a directory of the path: "NODIR\X" ends here, not in 53.
    {ENOENT, OsCall::kCreate, ErrorNumber::kPathNotFound},
    {ENOENT, OsCall::kCreateFolder, ErrorNumber::kPathNotFound},
    // File not found: for a record file this is what makes the open create.
    {ENOENT, std::nullopt, ErrorNumber::kFileNotFound},
    // A directory of the path is a file.
    {ENOTDIR, std::nullopt, ErrorNumber::kPathNotFound},
    // Access denied: permission bits, a directory where a file should be,
    // a program being run.
    {EACCES, std::nullopt, ErrorNumber::kPathFileAccessError},
    {EPERM, std::nullopt, ErrorNumber::kPathFileAccessError},
    {EISDIR, std::nullopt, ErrorNumber::kPathFileAccessError},
    {ETXTBSY, std::nullopt, ErrorNumber::kPathFileAccessError},
    // A read-only file system is the write-protected disk.
    {EROFS, std::nullopt, ErrorNumber::kDiskWriteProtected},
    // No free file handle, in the process or in the whole system.
    {EMFILE, std::nullopt, ErrorNumber::kTooManyFiles},
    {ENFILE, std::nullopt, ErrorNumber::kTooManyFiles},
    // The kernel is short of memory for the call.
    {ENOMEM, std::nullopt, ErrorNumber::kOutOfMemory},
    // Not the same device.
    {EXDEV, std::nullopt, ErrorNumber::kRenameAcrossDisks},
    // Disk full, or the user's quota: on a write, and on a create that
    // finds no room for the new entry.
    {ENOSPC, std::nullopt, ErrorNumber::kDiskFull},
    {EDQUOT, std::nullopt, ErrorNumber::kDiskFull},
    // A write past the file size limit (ulimit -f) takes the bytes up to
    // the limit, then fails: the file took fewer bytes than it was handed,
    // to a user the same condition as a full disk.
    {EFBIG, std::nullopt, ErrorNumber::kDiskFull},
    // The device reports a data, seek or media failure.
    {EIO, std::nullopt, ErrorNumber::kDiskMediaError},
    // The device behind the name is not there: drive not ready.
    {ENXIO, std::nullopt, ErrorNumber::kDiskNotReady},
    {ENODEV, std::nullopt, ErrorNumber::kDiskNotReady},
    // The reader of a pipe or socket has gone (SIGPIPE is ignored, so the
    // write says so): no DOS condition names it.
    {EPIPE, std::nullopt, ErrorNumber::kInternalError},
};

}  // namespace

ErrorNumber ErrorFromErrno(int host_errno, OsCall call) {
  for (const Row& row : kRows) {
    if (row.host_errno != host_errno) continue;
    if (row.only_for && *row.only_for != call) continue;
    return row.number;
  }
  // Any other failure of the host.
  return ErrorNumber::kInternalError;
}

}  // namespace services::files
