// Sequential text output of the file table: items and line ends handed to
// the host at once, one write each; no buffer, nothing added at close.
#include "services/files/file_entry.hpp"
#include "services/files/file_error.hpp"
#include "services/files/file_table.hpp"
#include "services/files/write_wholly.hpp"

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
    RaiseFileError(FileOperation::kWrite, ErrorNumber::kBadFileNumber, at);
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
  // A character device may hold a write until it can take the data (a
  // terminal nobody reads, a serial line, a printer): there a break request
  // stops the waiting, and no further write starts once one is pending. A
  // regular file takes every item whole, so its lines stay whole; the break
  // is then acted on at the next screen output.
  WriteWholly(os_, entry.fd, bytes, at, entry.host_path.str(),
              /*stops_on_break=*/entry.status.kind != FileKind::kRegular);
}

std::string CharFromCode(StatementLocation at, int code) {
  if (code < 0 || code > 255) RaiseError(ErrorNumber::kIllegalValue, at);
  return std::string(1, static_cast<char>(code));
}

}  // namespace services::files
