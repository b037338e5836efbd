// The run's total: every code's record added up as it is emitted, with
// the names --all skipped and the leftovers found; its identities, its
// object at the end of the report and its line at the end of standard
// output, each member as the table of the totals names it. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "batch/audit/code_status.hpp"
#include "batch/audit/total_members.hpp"
#include "batch/audit/totals.hpp"

namespace batch {

struct RunTotals {
  // How many codes ended with each status, by CodeStatus.
  std::array<std::uint64_t, kCodeStatuses.size()> codes_by_status{};
  std::uint64_t codes = 0;
  // Of them, those that failed a check of --strict (their status is the
  // one they ended with).
  std::uint64_t codes_failing_strict = 0;
  std::uint64_t skipped_names = 0;
  std::uint64_t leftovers = 0;
  // Every code's totals added up: those of the codes whose walk completed,
  // and what the inputs of the others hold, as far as they were read.
  CodesTotals summed;
  // The code page the archive's text was read in (its number), and the
  // codes whose text looks like another, by the code page each looks like
  // first.
  int code_page = 437;
  std::map<int, std::uint64_t> codes_by_hint;

  // Adds one code: its status, what is known of its totals, and whether
  // it failed a check of --strict.
  void Add(CodeStatus status, const KnownTotals& totals,
           bool fails_strict = false);
};

// One member of the run's total, by its name in the report (and in the
// database's `run_total`) and what it counts.
struct RunTotalMember {
  enum class Kind {
    kCodes,         // every code of the run
    kCodesOf,       // the codes that ended with `status`
    kSkippedNames,  // the names --all skipped
    kTotal,         // `total` over the codes, as its RunTotal says
    kNotWalked,     // `total` of the codes whose walk did not complete
    kLeftovers,     // the leftovers found
  };
  Kind kind;
  std::string name;
  CodeStatus status = CodeStatus::kExported;
  Total total = Total::kKeyCount;
};

// Every member of the run's total, in the order of its object in the
// report (before its identities).
const std::vector<RunTotalMember>& RunTotalMembers();

// The value of `member` in `run`.
std::uint64_t ValueOf(const RunTotals& run, const RunTotalMember& member);

// The identities the run's total satisfies.
std::vector<Identity> IdentitiesOf(const RunTotals& run);

// The code page most codes whose text looks like another look like, and
// how many do; none when no code does. Ties go to the code page the hint
// names first among equals (850, 852, 865, 866, 737, then by number).
std::optional<std::pair<int, std::uint64_t>> MostHinted(const RunTotals& run);

// {"type":"run_total","version":3,...}
std::string RunTotalLedgerLine(const RunTotals& run);

// The line for standard output, after "run: ", in few words for a person
// (the report's run_total is what scripts read): the codes by status and
// those failing --strict, the keys walked and past the key count, exported
// and left out, the orphans; the names skipped and the leftovers when there
// are any. Counts of 0 are left out where they would only be noise.
std::string RunTotalText(const RunTotals& run);

}  // namespace batch
