// Raising a file service's failure.
#include "services/files/file_error.hpp"

#include "services/files/error_mapping.hpp"

namespace services::files {

void RaiseFileError(FileOperation operation,
                    services::errors::ErrorNumber number,
                    services::errors::StatementLocation at, int host_errno,
                    std::string path) {
  throw FileError(operation, number, at, host_errno, std::move(path));
}

void RaiseHostError(FileOperation operation, OsCall call, int host_errno,
                    const std::string& path,
                    services::errors::StatementLocation at) {
  RaiseFileError(operation, ErrorFromErrno(host_errno, call), at, host_errno,
                 path);
}

}  // namespace services::files
