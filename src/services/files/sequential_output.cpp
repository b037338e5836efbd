// Sequential text output of the file table: items and line ends handed to
// the host at once, one write each; no buffer, nothing added at close.
#include <algorithm>

#include "services/files/error_mapping.hpp"
#include "services/files/file_entry.hpp"
#include "services/files/file_table.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;
using services::errors::RaiseError;

}  // namespace

void FileTable::WriteItem(StatementLocation at, std::int16_t file_number,
                          std::string_view item) {
  const Entry* entry = Find(file_number);
  // A record file is never written: WriteItem treats it as not open.
  if (entry == nullptr || entry->mode != FileMode::kOutput) {
    RaiseError(ErrorNumber::kBadFileNumber, at);
  }
  WriteAll(at, *entry, item);
}

void FileTable::EndLine(StatementLocation at, std::int16_t file_number) {
  WriteItem(at, file_number, kLineEnd);
}

void FileTable::WriteAll(StatementLocation at, const Entry& entry,
                         std::string_view bytes) {
  // A device output goes nowhere; an empty item reaches no host call.
  if (entry.fd < 0) return;
  while (!bytes.empty()) {
    const OsResult<std::size_t> taken = os_.Write(entry.fd, bytes);
    if (!taken.ok()) {
      // ENOSPC or EDQUOT here is the full disk (61); the bytes an earlier
      // round took stay in the file.
      RaiseError(ErrorFromErrno(taken.error, OsCall::kWrite), at, taken.error,
                 entry.host_path.str());
    }
    if (taken.value == 0) {
      RaiseError(ErrorNumber::kDiskFull, at, 0, entry.host_path.str());
    }
    bytes.remove_prefix(std::min(taken.value, bytes.size()));
  }
}

std::string CharFromCode(StatementLocation at, int code) {
  if (code < 0 || code > 255) RaiseError(ErrorNumber::kIllegalValue, at);
  return std::string(1, static_cast<char>(code));
}

}  // namespace services::files
