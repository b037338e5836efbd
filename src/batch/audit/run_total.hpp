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

  // Adds one code: its status and what is known of its totals.
  void Add(CodeStatus status, const KnownTotals& totals);
};

// The identities the run's total satisfies.
std::vector<Identity> IdentitiesOf(const RunTotals& run);

// The code page most codes whose text looks like another look like, and
// how many do; none when no code does. Ties go to the code page the hint
// names first among equals (850, 852, 865, 866, 737, then by number).
std::optional<std::pair<int, std::uint64_t>> MostHinted(const RunTotals& run);

// {"type":"run_total","version":3,...}
std::string RunTotalLedgerLine(const RunTotals& run);

// The line for standard output, after "run: ".
std::string RunTotalText(const RunTotals& run);

}  // namespace batch
