// Counting the walk and writing the totals.
#include "batch/totals.hpp"

namespace batch {
namespace {

// Gathers one code's numbers and puts them into words. The constructor derives record counts from
// the file sizes, KeyCountRead and Visited add what the walk reports, and Finish works out
// reached, shared and orphan records from the keys counted per address record. Disagreements,
// StrictFailures and TotalsText only read the finished Totals.
constexpr std::uint64_t kKeyRecordLength = 57;
constexpr std::uint64_t kAddressRecordLength = 128;
// An address pointer is a 16-bit value above 2: 3..32767.
constexpr std::size_t kPointers = 32768;

// Only 1 takes the singular, so zero reads "0 orphans".
std::string Count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

TotalsCounter::TotalsCounter(std::uint64_t key_file_size,
                             std::uint64_t address_file_size)
    : keys_per_record_(kPointers, 0) {
  totals_.key_records = key_file_size / kKeyRecordLength;
  // A remainder is the length of a cut last record: 580 bytes of keys make 10 records and 10 bytes
  // over.
  totals_.key_remainder = key_file_size % kKeyRecordLength;
  totals_.address_records = address_file_size / kAddressRecordLength;
  totals_.address_remainder = address_file_size % kAddressRecordLength;
}

void TotalsCounter::KeyCountRead(std::int16_t key_count) {
  // Until this is called the count stays 0, and Disagreements would report that for a file that
  // holds key records.
  totals_.key_count = key_count;
}

void TotalsCounter::Visited(const converter::KeyVisit& visit) {
  using converter::KeyOutcome;
  ++totals_.walked;
  ++totals_.by_outcome[IndexOf(visit.outcome)];
  if (visit.outcome == KeyOutcome::kExported) ++totals_.exported;
  if (visit.outcome != KeyOutcome::kPointerNotAbove2 &&
      visit.outcome != KeyOutcome::kDeleted) {
    ++totals_.live;
    // The pointer is the index itself, with no bounds check: it relies on pointers of 2 or less
    // having come with the outcome excluded above. A negative one would turn into a huge index.
    ++keys_per_record_[static_cast<std::size_t>(visit.address_pointer)];
  }
}

bool TotalsCounter::Reached(std::int64_t record) const {
  // The range is tested before the cast, so a record outside the table is simply not reached.
  return record >= 0 && record < static_cast<std::int64_t>(kPointers) &&
         keys_per_record_[static_cast<std::size_t>(record)] > 0;
}

Totals TotalsCounter::Finish(std::uint64_t export_bytes) const {
  // Works on a copy, so the counter itself stays as it was.
  Totals totals = totals_;
  totals.export_bytes = export_bytes;
  std::uint64_t reached_in_file = 0;
  for (std::size_t record = 0; record < kPointers; ++record) {
    const std::uint32_t keys = keys_per_record_[record];
    if (keys == 0) continue;
    ++totals.reached;
    // Adds every key of the record, not just the extra ones: two keys on one record count as 2.
    if (keys > 1) totals.shared += keys;
    // A key may point past the file's end; such a record counts as reached but must not lower the
    // orphans. With 10 address records and keys at 3, 3, 5 and 12, reached is 3, shared 2 and
    // orphans 10 - 2 - 2 = 6.
    if (record <= totals.address_records) ++reached_in_file;
  }
  // Records 1 and 2 are never reached: no live key points below 3.
  if (totals.address_records > 2) {
    totals.orphans = totals.address_records - 2 - reached_in_file;
  }
  return totals;
}

std::vector<std::string> Disagreements(const Totals& totals) {
  std::vector<std::string> sentences;
  // Compared as signed numbers, since the header's count can be negative.
  if (totals.key_count != static_cast<std::int64_t>(totals.key_records)) {
    sentences.push_back("header says " + std::to_string(totals.key_count) +
                        " keys, the file holds " +
                        Count(totals.key_records, "key record", "key records"));
  }
  if (totals.key_remainder != 0) {
    sentences.push_back("NAME.KEY ends in " +
                        Count(totals.key_remainder, "byte", "bytes") +
                        " of a cut key record");
  }
  if (totals.address_remainder != 0) {
    sentences.push_back("NAME.ADD ends in " +
                        Count(totals.address_remainder, "byte", "bytes") +
                        " of a cut address record");
  }
  return sentences;
}

std::vector<std::string> StrictFailures(const Totals& t) {
  std::vector<std::string> parts;
  // Cannot wrap below zero, because Visited counts every exported key as live too.
  if (const std::uint64_t left = t.live - t.exported) {
    parts.push_back(std::to_string(left) +
                    (left == 1 ? " live key's record" : " live keys' records") +
                    " not exported");
  }
  // A key count that differs from the file is no failure here; only Disagreements tells of it.
  if (t.orphans > 0) parts.push_back(Count(t.orphans, "orphan", "orphans"));
  if (t.key_remainder > 0) parts.push_back("NAME.KEY holds a cut record");
  if (t.address_remainder > 0) parts.push_back("NAME.ADD holds a cut record");
  return parts;
}

namespace {

// "3 not live (2 pointer 2 or less, 1 deleted)": the key records of one
// group of kKeyOutcomes, each outcome in its words.
std::string GroupText(const Totals& t, std::string_view group,
                      std::string_view words, std::uint64_t total) {
  // `total` comes from the caller and is not summed here, so it matches the listed parts only
  // while the groups in kKeyOutcomes agree with the live test in Visited.
  std::string text = std::to_string(total) + " " + std::string(words) + " (";
  bool first = true;
  for (std::size_t i = 0; i < kKeyOutcomes.size(); ++i) {
    if (kKeyOutcomes[i].group != group) continue;
    // Outcomes with a count of zero are listed too. by_outcome is in the order of kKeyOutcomes, so
    // one index serves both.
    text += (first ? "" : ", ") + std::to_string(t.by_outcome[i]) + " " +
            std::string(kKeyOutcomes[i].words);
    first = false;
  }
  return text + ")";
}

}  // namespace

std::string TotalsText(const Totals& t) {
  std::string text =
      "key count " + std::to_string(t.key_count) + ", " +
      Count(t.key_records, "key record", "key records") + "; " +
      std::to_string(t.walked) + " walked: " + std::to_string(t.live) +
      " live, " + GroupText(t, "not_live", "not live", t.walked - t.live) +
      "; " + std::to_string(t.exported) + " exported, " +
      GroupText(t, "not_exported", "not exported", t.live - t.exported) + "; " +
      Count(t.address_records, "address record", "address records") + ", " +
      std::to_string(t.reached) + " reached, " +
      Count(t.orphans, "orphan", "orphans") + ", " + std::to_string(t.shared) +
      " keys sharing a record; " + Count(t.export_bytes, "byte", "bytes");
  // Disagreements go last, each after a semicolon, so the text stays on one line.
  for (const std::string& sentence : Disagreements(t)) text += "; " + sentence;
  return text;
}

}  // namespace batch
