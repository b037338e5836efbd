// The run's total: every code's record added up as it is emitted, with
// the names --all skipped and the leftovers found; its identities, its
// object at the end of the report and its line at the end of standard
// output. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/audit/code_status.hpp"
#include "batch/audit/totals.hpp"

namespace batch {

struct RunTotals {
  // How many codes ended with each status, by CodeStatus.
  std::array<std::uint64_t, 5> codes_by_status{};
  std::uint64_t codes = 0;
  std::uint64_t skipped_names = 0;
  std::uint64_t leftovers = 0;
  // The totals of the codes whose walk completed, member by member.
  Totals walked;
  // The records of the other codes' inputs, as far as they were read.
  std::uint64_t key_records_of_codes_not_walked = 0;
  std::uint64_t address_records_of_codes_not_walked = 0;

  // Adds one code: its status, and the totals of its walk when it
  // completed, else what its inputs hold as far as they were read.
  void Add(CodeStatus status, const std::optional<Totals>& totals,
           const std::optional<KeyFileFacts>& key_file,
           const std::optional<AddressFileFacts>& address_file);
  // Every code's and every walked code's records, accounted.
  std::uint64_t key_records() const {
    return walked.key_records + key_records_of_codes_not_walked;
  }
  std::uint64_t address_records() const {
    return walked.address_records + address_records_of_codes_not_walked;
  }
};

// The identities the run's total satisfies.
std::vector<Identity> IdentitiesOf(const RunTotals& run);

// {"type":"run_total","version":2,...}
std::string RunTotalLedgerLine(const RunTotals& run);

// The line for standard output, after "run: ".
std::string RunTotalText(const RunTotals& run);

}  // namespace batch
