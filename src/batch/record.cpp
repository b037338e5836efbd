// The lines and the status derived from a code's record.
#include "batch/record.hpp"

namespace batch {

// Derives the lines, the exit status and the manifest entries of a code from its record. Fail is
// the one function here that changes a record, and it keeps the first error it is given. The error
// line and the exit status follow from that error alone, while the line for standard output needs
// complete totals, so a code that failed after placing a file can have both lines.
void CodeRecord::Fail(CodeError error_to_keep) {
  if (!error) error = std::move(error_to_keep);
}

std::string_view StatusName(CodeStatus status) {
  switch (status) {
    case CodeStatus::kExported:
      return "exported";
    case CodeStatus::kFileEmpty:
      return "file_empty";
    case CodeStatus::kChecked:
      return "checked";
    case CodeStatus::kFailed:
      return "failed";
    case CodeStatus::kStopped:
      return "stopped";
  }
  // Reached only with a value outside the enumeration.
  return "";
}

int ExitStatusOf(const CodeRecord& record) {
  return record.error ? record.error->status() : 0;
}

namespace {

// Whether the code got as far as the lines of a converted code: its walk
// is complete and it either completed or put something in place.
bool Converted(const CodeRecord& record) {
  return record.totals &&
         (record.status != CodeStatus::kFailed || !record.placed.empty());
}

std::uint64_t BytesPlaced(const CodeRecord& record) {
  std::uint64_t bytes = 0;
  for (const PlacedFile& file : record.placed) bytes += file.bytes;
  return bytes;
}

}  // namespace

std::string StdoutLine(const CodeRecord& record, bool audit) {
  if (!Converted(record)) return "";
  const Totals& totals = *record.totals;
  const std::string& label = record.code.label;
  if (audit) return label + ": " + TotalsText(totals);
  const std::string written = std::to_string(BytesPlaced(record));
  // The key count decides the wording, not the status, so a failed code with a placed file can get
  // this line too.
  if (totals.key_count < 2) {
    return label + ": file empty (key count " +
           std::to_string(totals.key_count) + "), " + written +
           " bytes written";
  }
  return label + ": " + std::to_string(totals.walked) + " keys walked, " +
         std::to_string(totals.exported) + " records exported, " + written +
         " bytes written";
}

std::string ErrorLine(const CodeRecord& record) {
  if (!record.error) return "";
  return record.code.label + ": " + record.error->message();
}

std::vector<Checksum> ManifestEntries(const CodeRecord& record) {
  std::vector<Checksum> entries;
  // A stopped code gives no entries, not even for inputs it had already hashed.
  if (record.status == CodeStatus::kStopped) return entries;
  entries = record.inputs;
  for (const PlacedFile& file : record.placed) {
    // An output without a digest is left out, since an entry needs one.
    if (!file.sha256.empty()) entries.push_back({file.sha256, file.path});
  }
  return entries;
}

}  // namespace batch
