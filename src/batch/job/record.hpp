// What happened to one billing code of a batch, as one record: who it is,
// how it ended, the first error, the files it put in place and what was
// counted. The record is filled as the code goes and never rewritten
// afterwards; every line the batch prints or writes about the code, and its
// exit status, is derived from it. Pure apart from the ledger's spool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/audit/code_status.hpp"
#include "batch/audit/run_total.hpp"
#include "batch/audit/total_members.hpp"
#include "batch/audit/totals.hpp"
#include "batch/exports/forms.hpp"
#include "batch/job/code_error.hpp"
#include "batch/job/code_part.hpp"
#include "batch/job/code_text.hpp"
#include "batch/job/codes.hpp"
#include "services/files/spool.hpp"

namespace batch {

// One file and its SHA-256, for the manifest.
struct Checksum {
  std::string hex_digest;
  std::string name;  // the host path, as the batch reached it
};

// An output that took its target's place.
struct PlacedFile {
  Format format = Format::kAsc;
  std::string path;         // the host path, as the batch reached it
  std::uint64_t bytes = 0;  // its size
  std::string sha256;       // hex; empty when no manifest is made
};

struct CodeRecord {
  Code code;                  // who it is: its label, folders and billing code
  std::int64_t position = 0;  // its place in the run's list, 1..
  CodeStatus status = CodeStatus::kFailed;
  std::optional<CodeError> error;  // the first one
  std::optional<Totals> totals;    // once the walk is complete
  // Without totals: what each input holds, as far as it could be read.
  std::optional<KeyFileFacts> key_file;
  std::optional<AddressFileFacts> address_file;
  // With --strict, once the code completed: each check it failed. Its
  // status stays the one it ended with; its error is the failures'.
  std::optional<std::vector<StrictFailure>> strict_failures;
  // Once the walk is complete: what its exported text looks like in the
  // code page it was read in.
  std::optional<CodeTextFacts> text;
  std::vector<Checksum> inputs;    // NAME.KEY, NAME.ADD: those hashed
  std::vector<PlacedFile> placed;  // in the order they went in place
  // The code's lines of the report, its summary line last once Finish ran.
  std::unique_ptr<services::files::Spool> ledger;
  // What the run-wide outputs that ask for more than the totals keep of
  // the code's walk, one slot each.
  CodeParts parts;

  // Keeps `error` unless an earlier one is kept already.
  void Fail(CodeError error_to_keep);
};

// What is known of the code's totals: its walk's, once complete; else
// what its inputs hold, as far as they could be read. Holds the record's
// totals by reference.
KnownTotals KnownTotalsOf(const CodeRecord& record);

// The exit status the record stands for: 0, or its error's status.
int ExitStatusOf(const CodeRecord& record);

// The line for standard output (without its line end), when the walk was
// complete and the code did more than fail: what was walked and written,
// or with `audit` the totals and the checks of --strict it failed. Empty
// otherwise.
std::string StdoutLine(const CodeRecord& record, bool audit);

// The line for standard error, after "addrexport-batch: ", or empty.
std::string ErrorLine(const CodeRecord& record);

// Whether the code failed a check of --strict.
bool FailsStrict(const CodeRecord& record);
// The names of the checks it failed, each once: "live_not_exported,
// cut_record".
std::string StrictChecksFailed(const CodeRecord& record);

// {"type":"summary","version":3,"code":...,"status":..., the totals...,
//  "identities":[...],"notes":[...]}; for a code whose walk did not
// complete, the status, "error", the outputs it put in place ("outputs",
// when there are any) and what its inputs hold, as far as they were read.
// The code, its error, its outputs and its inputs' names as
// EscapedHostText writes host names, with "code_bytes" when the code's
// label escapes.
std::string SummaryLedgerLine(const CodeRecord& record);

// Adds the code to the run's total.
void AddToRunTotals(const CodeRecord& record, RunTotals& run);

// The manifest's entries for the code: every input it hashed (a failed
// code's too) and what it put in place.
std::vector<Checksum> ManifestEntries(const CodeRecord& record);

}  // namespace batch
