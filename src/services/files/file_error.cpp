// Raising a file service's failure.
#include "services/files/file_error.hpp"

#include <cerrno>

#include "services/files/error_mapping.hpp"

namespace services::files {

void RaiseFileError(FileOperation operation,
                    services::errors::ErrorNumber number,
                    services::errors::StatementLocation at, int host_errno,
                    std::string path, std::string reason) {
  throw FileError(operation, number, at, host_errno, std::move(path),
                  std::move(reason));
}

void RaiseHostError(FileOperation operation, OsCall call, int host_errno,
                    const std::string& path,
                    services::errors::StatementLocation at) {
  // A file judged is opened again through its descriptor's entry in
  // /proc/self/fd (Os::Reopen), which only a host without /proc lacks.
  std::string reason;
  if (call == OsCall::kReopen && host_errno == ENOSYS) {
    reason =
        "/proc/self/fd is not there (is /proc mounted?); a file is opened "
        "through it once judged";
  }
  RaiseFileError(operation, ErrorFromErrno(host_errno, call), at, host_errno,
                 path, std::move(reason));
}

}  // namespace services::files
