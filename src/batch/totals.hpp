// The totals of one billing code: what the file sizes and the header say,
// what the walk did with every key record, and which address records no
// live key reaches. Counted from the conversion's own account of each key
// (KeyVisit), so every reason a record is not exported has its number.
// Pure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/key_outcomes.hpp"
#include "converter/conversion.hpp"

namespace batch {

struct Totals {
  std::uint64_t Count(converter::KeyOutcome outcome) const {
    return by_outcome[IndexOf(outcome)];
  }

  std::int64_t key_count = 0;       // the header's pointer field
  std::uint64_t key_records = 0;    // NAME.KEY's size / 57
  std::uint64_t key_remainder = 0;  // NAME.KEY's size % 57, in bytes
  std::uint64_t walked = 0;         // key records visited: 2..key count
  std::uint64_t live = 0;
  std::uint64_t exported = 0;
  // How many key records had each outcome, in the order of kKeyOutcomes.
  std::array<std::uint64_t, kKeyOutcomes.size()> by_outcome{};
  std::uint64_t address_records = 0;    // NAME.ADD's size / 128
  std::uint64_t address_remainder = 0;  // NAME.ADD's size % 128
  std::uint64_t reached = 0;  // address records some live key points at
  std::uint64_t orphans = 0;  // records 3..address_records none reaches
  std::uint64_t shared = 0;   // live keys whose record another one shares
  std::uint64_t export_bytes = 0;
};

// Counts the walk as the conversion reports it.
class TotalsCounter {
 public:
  TotalsCounter(std::uint64_t key_file_size, std::uint64_t address_file_size);
  void KeyCountRead(std::int16_t key_count);
  void Visited(const converter::KeyVisit& visit);

  // Whether address record `record` (1..32767) is reached by a live key.
  bool Reached(std::int64_t record) const;
  // The totals once the walk is over; export_bytes as given.
  Totals Finish(std::uint64_t export_bytes) const;

 private:
  Totals totals_;
  // How many live keys point at each address record (pointers are 3..32767).
  std::vector<std::uint32_t> keys_per_record_;
};

// The sentences that say where the header and the file disagree, as a
// person reads them: "header says 120 keys, the file holds 97 key records".
std::vector<std::string> Disagreements(const Totals& totals);

// Why --strict fails the code, in words ("1 live key's record not
// exported", "3 orphans", "NAME.KEY holds a cut record"); none when it
// passes.
std::vector<std::string> StrictFailures(const Totals& totals);

// The line for standard output in an audit, after "LABEL: ".
std::string TotalsText(const Totals& totals);

}  // namespace batch
