// The lines and the status derived from a code's record.
#include "batch/job/record.hpp"

#include "batch/audit/ledger.hpp"
#include "batch/util/json_text.hpp"
#include "batch/util/shown_text.hpp"

namespace batch {

// Only the first failure is kept. Later ones are dropped, so the message and the exit status both
// come from the earliest error recorded. The record's status is not changed here.
void CodeRecord::Fail(CodeError error_to_keep) {
  if (!error) error = std::move(error_to_keep);
}

// Falls back to what the key and address files alone tell when there are no totals, so a code that
// failed early can still be reported and added to the run.
KnownTotals KnownTotalsOf(const CodeRecord& record) {
  if (record.totals) return KnownTotals(*record.totals);
  return KnownTotals(record.key_file, record.address_file);
}

// Depends on the error alone: a code that fails only its strict checks gives 0 here.
int ExitStatusOf(const CodeRecord& record) {
  return record.error ? record.error->status() : 0;
}

namespace {

// Whether the code got as far as the lines of a converted code: its walk
// is complete and it either completed or put something in place.
bool Converted(const CodeRecord& record) {
  // A failed code still counts if at least one file was placed, so it can have both a stdout line
  // and an error line. StdoutLine relies on the totals test before it dereferences them.
  return record.totals &&
         (record.status != CodeStatus::kFailed || !record.placed.empty());
}

std::uint64_t BytesPlaced(const CodeRecord& record) {
  std::uint64_t bytes = 0;
  for (const PlacedFile& file : record.placed) bytes += file.bytes;
  return bytes;
}

}  // namespace

// Absent and empty strict failures both give false.
bool FailsStrict(const CodeRecord& record) {
  return record.strict_failures && !record.strict_failures->empty();
}

// The strict failures must be present, since they are dereferenced untested; StdoutLine calls this
// only after FailsStrict. Each check is named once, in order of first failure: failures of A, B, A
// give "A, B".
std::string StrictChecksFailed(const CodeRecord& record) {
  std::vector<StrictCheck> checks;
  std::string names;
  for (const StrictFailure& failure : *record.strict_failures) {
    if (Has(checks, failure.check)) continue;
    checks.push_back(failure.check);
    names += (names.empty() ? "" : ", ") + std::string(NameOf(failure.check));
  }
  return names;
}

std::string StdoutLine(const CodeRecord& record, bool audit) {
  if (!Converted(record)) return "";
  const Totals& totals = *record.totals;
  const std::string& label = record.code.label;
  if (audit) {
    std::string line = label + ": " + TotalsText(totals);
    if (FailsStrict(record)) {
      line += "; fails --strict: " + StrictChecksFailed(record);
    }
    return line;
  }
  const std::string written =
      CountText(BytesPlaced(record), "byte written", "bytes written");
  // Key counts 0 and 1 both read as an empty file, so the count itself is printed to tell them
  // apart.
  if (totals.key_count < 2) {
    return label + ": file empty (key count " +
           std::to_string(totals.key_count) + "), " + written;
  }
  return label + ": " + CountText(totals.walked, "key walked", "keys walked") +
         ", " +
         CountText(totals.Count(KeyFate::kExported), "record exported",
                   "records exported") +
         ", " + written;
}

std::string ErrorLine(const CodeRecord& record) {
  if (!record.error) return "";
  return record.code.label + ": " + record.error->message();
}

std::vector<Checksum> ManifestEntries(const CodeRecord& record) {
  std::vector<Checksum> entries;
  // A stopped code adds nothing, not even inputs already hashed, whereas a failed one still lists
  // its inputs and placed files.
  if (record.status == CodeStatus::kStopped) return entries;
  entries = record.inputs;
  for (const PlacedFile& file : record.placed) {
    // A placed file without a digest is left out.
    if (!file.sha256.empty()) entries.push_back({file.sha256, file.path});
  }
  return entries;
}

std::string SummaryLedgerLine(const CodeRecord& record) {
  std::string text;
  JsonObject line(&text);
  line.Add("type", "summary")
      .Add("version", kReportVersion)
      .AddHostName("code", record.code.label)
      .Add("status", StatusName(record.status));
  if (record.error) {
    line.Add("error", EscapedHostText(record.error->message()));
  }
  if (!record.placed.empty()) {
    std::vector<std::string> outputs;
    for (const PlacedFile& file : record.placed) {
      outputs.push_back(EscapedHostText(file.path));
    }
    line.Add("outputs", outputs);
  }
  AddTotalsMembers(KnownTotalsOf(record), line);
  if (record.text) AddTextMembers(*record.text, line);
  if (record.strict_failures) {
    std::vector<std::string> strict;
    for (const StrictFailure& failure : *record.strict_failures) {
      strict.push_back(failure.Text());
    }
    line.Add("strict", strict);
  }
  // Each input hashed for the manifest, so that a later --compare sees
  // which inputs changed.
  if (!record.inputs.empty()) {
    // Each member named by its file, a name JSON must escape as any string.
    std::string hashes = "{";
    for (const Checksum& input : record.inputs) {
      // A size above 1 means an entry already follows the opening brace, so two inputs give
      // {"a":"…","b":"…"} with no stray comma.
      if (hashes.size() > 1) hashes.push_back(',');
      AppendJsonString(EscapedHostText(input.name), &hashes);
      hashes.push_back(':');
      AppendJsonString(input.hex_digest, &hashes);
    }
    hashes.push_back('}');
    line.AddJson("input_sha256", hashes);
  }
  line.End();
  return text;
}

void AddToRunTotals(const CodeRecord& record, RunTotals& run) {
  // Records without totals or text are counted too; only the code page figures below need the
  // text.
  run.Add(record.status, KnownTotalsOf(record), FailsStrict(record));
  if (!record.text) return;
  run.code_page = record.text->code_page.number();
  if (!record.text->hint.ranked.empty()) {
    ++run.codes_by_hint[record.text->hint.ranked.front().code_page.number()];
  }
}

}  // namespace batch
