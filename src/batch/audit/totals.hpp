// The totals of one billing code: what the file sizes and the header say,
// what the walk did with every key record, what NAME.KEY holds past the key
// count, and who points at the address records no live key reaches.
// Counted from the conversion's own account of each key (KeyVisit) and one
// read of each input after the walk, so every record of either file has its
// place in the totals, and the identities between them can be checked.
// Pure.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/audit/key_outcomes.hpp"
#include "batch/audit/orphan_kinds.hpp"
#include "batch/audit/strict_checks.hpp"
#include "converter/conversion.hpp"

namespace batch {

// A few record numbers of one kind, in record order, and how many there
// are in all.
struct RecordList {
  static constexpr std::size_t kListed = 8;
  std::uint64_t count = 0;
  std::vector<std::int64_t> first;  // the first kListed

  void Add(std::int64_t record);
};

// "key record 5", "key records 5, 9 and 12 more".
std::string RecordListText(std::string_view file_word, const RecordList& list);

// The keys that point at an orphan, the first few of each sort.
struct PointedAtBy {
  OrphanKind kind = OrphanKind::kNoKey;
  std::vector<std::int64_t> deleted_keys;     // key records 2..key count
  std::vector<std::int64_t> keys_past_count;  // key records past it
  std::uint64_t not_listed = 0;               // keys of either sort beyond
};

// What became of a live key's address record, for its ledger line.
enum class Reach {
  kNone,     // not a live key
  kFirst,    // the first live key, in key order, at a record NAME.ADD holds
  kShared,   // a record an earlier live key reached
  kPastEnd,  // a pointer past the end of NAME.ADD
};

// Every member is named, for each output that carries it, in the one
// table of the totals (total_members.hpp).
struct Totals {
  // The key records of `fate`: walked, or past the key count.
  std::uint64_t Count(KeyFate fate) const {
    return fate == KeyFate::kPastKeyCount ? past_key_count
                                          : by_fate[IndexOf(fate)];
  }
  std::uint64_t Orphans(OrphanKind kind) const {
    return orphans_by_kind[IndexOf(kind)];
  }

  std::int64_t key_count = 0;  // the header's pointer field
  // The key records NAME.KEY holds, whole or cut: records 2 to the last
  // one the file holds a byte of; the header (record 1) is not counted.
  std::uint64_t key_records = 0;
  std::uint64_t key_remainder = 0;       // NAME.KEY's size % 57, in bytes
  std::uint64_t walked = 0;              // key records visited: 2..key count
  std::uint64_t walked_in_key_file = 0;  // of them, ones NAME.KEY holds
  std::uint64_t live = 0;
  // How many walked key records had each of the walk's fates, in the order
  // of kKeyFates (those exported among them).
  std::array<std::uint64_t, kWalkFates> by_fate{};
  // Key records past the key count (NAME.KEY holds them; never walked).
  std::uint64_t past_key_count = 0;
  std::uint64_t past_key_count_would_be_live = 0;
  // The address records NAME.ADD holds, whole or cut: records 1 to the
  // last one the file holds a byte of.
  std::uint64_t address_records = 0;
  std::uint64_t address_remainder = 0;  // NAME.ADD's size % 128
  std::uint64_t not_read = 0;           // records 1 and 2, where present
  std::uint64_t reached = 0;  // records NAME.ADD holds a live key points at
  std::uint64_t orphans = 0;  // records 3.. no live key points at
  std::array<std::uint64_t, kOrphanKinds.size()> orphans_by_kind{};
  std::uint64_t shared = 0;  // live keys whose record another one shares
  std::uint64_t export_bytes = 0;
  // Whether NAME.ADD was read through for its orphans; then the orphans
  // with no key at them that pass the selection rule.
  bool scanned = false;
  RecordList unreferenced_passing;
  // The records --strict names.
  RecordList live_not_exported;     // key records
  RecordList live_past_key_count;   // key records
  RecordList walked_past_key_file;  // key records
  RecordList orphan_records;        // address records
};

// What the size of an input (and NAME.KEY's header) says, for a code whose
// walk did not complete: as far as its files can be read.
struct KeyFileFacts {
  std::int64_t key_count = 0;
  std::uint64_t key_records = 0;  // as Totals::key_records
  std::uint64_t key_remainder = 0;
};
struct AddressFileFacts {
  std::uint64_t address_records = 0;  // as Totals::address_records
  std::uint64_t address_remainder = 0;
};
KeyFileFacts KeyFileFactsOf(std::uint64_t size, std::int64_t key_count);
AddressFileFacts AddressFileFactsOf(std::uint64_t size);
// The members the facts of an input give, put in `totals`.
void PutFacts(const KeyFileFacts& facts, Totals& totals);
void PutFacts(const AddressFileFacts& facts, Totals& totals);

// Counts the walk as the conversion reports it, then the records past the
// key count.
class TotalsCounter {
 public:
  TotalsCounter(std::uint64_t key_file_size, std::uint64_t address_file_size);
  void KeyCountRead(std::int16_t key_count);
  // Counts a walked record; its fate and, for a live key, its reach.
  struct Counted {
    KeyFate fate;
    Reach reach;
  };
  Counted Visited(const converter::KeyVisit& visit);

  // The first key record past the key count: max(2, key count + 1).
  std::int64_t FirstPastKeyCount() const;
  // Counts key record `record` past the key count, as NAME.KEY holds it
  // (missing bytes as zeros); whether it would be live.
  bool PastKeyCount(std::int64_t record, std::string_view name,
                    std::int16_t pointer);

  // Whether address record `record` (1..) is reached by a live key.
  bool Reached(std::int64_t record) const;
  // Whether any key record (live, deleted, past the count) points at
  // address record `record`.
  bool AnyKeyAt(std::int64_t record) const;
  // Who points at address record `record`, once Finish has run.
  PointedAtBy WhoPointsAt(std::int64_t record) const;
  // The totals once the walk and the records past the count are counted;
  // export_bytes as given.
  Totals Finish(std::uint64_t export_bytes);

 private:
  struct PerPointer;
  // Who points at an address record no live key reaches, without the
  // keys themselves.
  OrphanKind KindAt(std::int64_t record) const;
  // Counts a key of `per` at `pointer`, with its record among the first
  // few in `listed`.
  void Note(std::vector<std::uint32_t> PerPointer::*per,
            std::vector<std::pair<std::int16_t, std::int64_t>>& listed,
            std::int16_t pointer, std::int64_t record);

  Totals totals_;
  // For each address pointer (3..32767): how many live keys, deleted keys
  // and keys past the count point at it, taken from the thread's pool and
  // handed back zeroed; and the first few keys of the latter two.
  struct PerPointerBack {
    void operator()(PerPointer* per) const;
  };
  // The thread's counters not in use.
  static std::vector<std::unique_ptr<PerPointer>>& Pool();
  std::unique_ptr<PerPointer, PerPointerBack> per_pointer_;
  std::vector<std::pair<std::int16_t, std::int64_t>> deleted_listed_;
  std::vector<std::pair<std::int16_t, std::int64_t>> past_listed_;
};

// The sentences that say where the header and the files disagree, as a
// person reads them: "key count 120, but NAME.KEY ends at record 98".
std::vector<std::string> Disagreements(const Totals& totals);

// One identity the totals must satisfy: value = the sum of the parts.
struct Identity {
  std::string name;
  std::uint64_t value = 0;
  std::vector<std::pair<std::string, std::uint64_t>> parts;

  bool Holds() const;
  std::string Text() const;  // "key_records 5 = walked_in_key_file 3 + ..."
};
std::vector<Identity> IdentitiesOf(const Totals& totals);

// The identities as text, and the first that does not hold, if any.
std::vector<std::string> Identities(const Totals& totals);
std::optional<std::string> BrokenIdentity(const std::vector<Identity>& all);

// A check of --strict that a code fails, and what fails it, as a person
// reads it: the first few records (RecordList), or the file cut.
struct StrictFailure {
  StrictCheck check;
  std::string what;  // "key records 5, 9"

  // "live_not_exported: key records 5, 9".
  std::string Text() const;
};

// Each check of `checks` the code fails, in the order of the checks (a cut
// NAME.KEY and a cut NAME.ADD one each). None when it passes. The leftover
// check is the run's, not a code's.
std::vector<StrictFailure> StrictFailures(
    const Totals& totals, const std::vector<StrictCheck>& checks);

// The line for standard output in an audit, after "LABEL: ".
std::string TotalsText(const Totals& totals);

// "3 orphans (2 no key, 1 behind deleted keys, 0 behind keys past the
// count)".
std::string OrphanText(const Totals& totals);

// "3 orphans": a count and its noun.
std::string CountText(std::uint64_t n, std::string_view one,
                      std::string_view many);

}  // namespace batch
