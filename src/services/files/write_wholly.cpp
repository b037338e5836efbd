// The write loop every writer of the file services shares.
#include "services/files/write_wholly.hpp"

#include <algorithm>
#include <cerrno>

#include "services/errors/break_request.hpp"
#include "services/files/file_error.hpp"

namespace services::files {

void WriteWholly(Os& os, int fd, std::string_view bytes,
                 services::errors::StatementLocation at,
                 const std::string& path, bool stops_on_break) {
  using services::errors::BreakRequested;
  using services::errors::ErrorNumber;
  while (!bytes.empty()) {
    if (stops_on_break && BreakRequested()) services::errors::EndRunByBreak();
    const OsResult<std::size_t> taken = os.Write(fd, bytes);
    if (!taken.ok()) {
      // Interrupted with a break pending: a device ends the run above, a
      // regular file gets the rest of the piece.
      if (taken.error == EINTR && BreakRequested()) continue;
      RaiseHostError(FileOperation::kWrite, OsCall::kWrite, taken.error, path,
                     at);
    }
    if (taken.value == 0) {
      RaiseFileError(FileOperation::kWrite, ErrorNumber::kDiskFull, at, 0, path,
                     "the file system took no more bytes");
    }
    bytes.remove_prefix(std::min(taken.value, bytes.size()));
  }
}

}  // namespace services::files
