// The one table of a code's totals: every member of Totals, where it is
// kept, what it is known from, and what each output that carries it calls
// it: one name, the report's member in the summary and the run's total,
// which is also the member's column in the database's `codes`; the words
// of standard output and the page's row. Each output renders the totals
// from here. What is known of a code whose walk did not complete
// (KnownTotals) and the totals of several codes (CodesTotals) are made of
// the same members. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "batch/audit/totals.hpp"

namespace batch {

// Each member of a code's totals, in the order of the report's summary.
enum class Total {
  kKeyCount,
  kKeyRecords,
  kKeyRemainder,
  kWalked,
  kWalkedInKeyFile,
  kLive,
  kPointerNotAbove2,
  kPastKeyFile,
  kDeleted,
  kExported,
  kBeyondAddressFile,
  kControlByte,
  kPastKeyCount,
  kPastKeyCountLive,
  kAddressRecords,
  kAddressRemainder,
  kNotRead,
  kReached,
  kOrphans,
  kOrphansNoKey,
  kOrphansBehindDeletedKeys,
  kOrphansBehindKeysPastCount,
  kNoKeyPassingSelection,
  kShared,
  kExportBytes,
};

// What a member is known from. Of a code whose walk completed, every
// member is known (kScan's when NAME.ADD was read through); of one whose
// walk did not, those of the size of each input that could be read.
enum class TotalSource {
  kKeyFile,      // NAME.KEY's size and header
  kAddressFile,  // NAME.ADD's size
  kWalk,         // the walk, the records past the key count, the orphans
  kScan,         // NAME.ADD read through for its orphans
};
inline constexpr std::size_t kTotalSources = 4;

// Where Totals keeps a member.
struct TotalPlace {
  enum class Kind {
    kCount,       // a count of its own: `count`
    kKeyCount,    // the key count, the one member that may be below zero
    kFate,        // the count of a walk's fate: by_fate
    kOrphanKind,  // the count of a kind of orphan: orphans_by_kind
    kList,        // the count of a list of records: `list`
  };
  Kind kind = Kind::kCount;
  std::uint64_t Totals::*count = nullptr;
  RecordList Totals::*list = nullptr;
  KeyFate fate = KeyFate::kExported;
  OrphanKind orphan_kind = OrphanKind::kNoKey;
};

// How the run's total carries a member.
enum class RunTotal {
  kNo,
  kWalked,  // the sum over the codes whose walk completed
  // The sum over every code, followed by NAME_of_codes_not_walked: the part
  // of it the codes whose walk did not complete hold.
  kEveryCode,
};

// What standard output calls a member: "3 walked", "1 key record".
struct TotalWords {
  constexpr TotalWords(std::string_view one_of = {},
                       std::string_view many_of = {})
      : one(one_of), many(many_of.empty() ? one_of : many_of) {}
  std::string_view one;   // empty: not on standard output
  std::string_view many;  // the words of a count other than 1
};

struct TotalMember {
  Total total;
  TotalPlace place;
  TotalSource source;
  // Its one name: in the summary (and the run's total), and its column in
  // the database's `codes`.
  std::string_view report;
  RunTotal run;
  TotalWords words;       // on standard output
  std::string_view page;  // its row in the page's totals; empty: none
};

namespace total_rows {

using Kind = TotalPlace::Kind;
using Source = TotalSource;
using Run = RunTotal;

constexpr TotalPlace Count(std::uint64_t Totals::*count) {
  return {.kind = Kind::kCount, .count = count};
}
constexpr TotalPlace KeyCount() { return {.kind = Kind::kKeyCount}; }
constexpr TotalPlace Listed(RecordList Totals::*list) {
  return {.kind = Kind::kList, .list = list};
}
// A row of the table, column by column as TotalMember has them.
constexpr TotalMember Row(Total total, TotalPlace place, Source source,
                          std::string_view report, Run run,
                          TotalWords words = {}, std::string_view page = "") {
  return {total, place, source, report, run, words, page};
}

// A walk's fate as a member: on standard output and on the page in the
// words of kKeyFates, the exported keys' row there "Exported".
constexpr TotalMember Fate(Total total, KeyFate fate, std::string_view report) {
  return Row(total, {.kind = Kind::kFate, .fate = fate}, Source::kWalk, report,
             Run::kWalked, RowOf(fate).words,
             fate == KeyFate::kExported ? "Exported" : RowOf(fate).page);
}

// A kind of orphan as a member, in the words of kOrphanKinds.
constexpr TotalMember Orphans(Total total, OrphanKind kind,
                              std::string_view report) {
  return Row(total, {.kind = Kind::kOrphanKind, .orphan_kind = kind},
             Source::kWalk, report, Run::kWalked, RowOf(kind).words,
             RowOf(kind).page);
}

constexpr KeyFate kPastCount = KeyFate::kPastKeyCount;

// Each member in the order of Total: where it is kept, what it is known
// from, its name (in the summary and in `codes`), how the run's total
// carries it, its words on standard output, its row on the page. What each
// counts:
inline constexpr std::array<TotalMember, 25> kTotalMembers = {
    // The header's pointer field.
    Row(Total::kKeyCount, KeyCount(), Source::kKeyFile, "key_count", Run::kNo,
        {"key count"}),
    // The key records NAME.KEY holds after its header (record 2 on), whole
    // or cut.
    Row(Total::kKeyRecords, Count(&Totals::key_records), Source::kKeyFile,
        "key_records", Run::kEveryCode, {"key record", "key records"},
        "Key records in the key files"),
    // Bytes of a cut last record of NAME.KEY.
    Row(Total::kKeyRemainder, Count(&Totals::key_remainder), Source::kKeyFile,
        "key_remainder_bytes", Run::kNo),
    // Key records 2..key count visited.
    Row(Total::kWalked, Count(&Totals::walked), Source::kWalk, "walked",
        Run::kWalked, {"walked"}, "Walked (records 2 to the key count)"),
    // Of them, those NAME.KEY holds.
    Row(Total::kWalkedInKeyFile, Count(&Totals::walked_in_key_file),
        Source::kWalk, "walked_in_key_file", Run::kWalked),
    // Live keys walked.
    Row(Total::kLive, Count(&Totals::live), Source::kWalk, "live", Run::kWalked,
        {"live"}),
    // The walked records by fate: not live, exported, live and not
    // exported, by each reason.
    Fate(Total::kPointerNotAbove2, KeyFate::kPointerNotAbove2,
         "not_live_pointer_at_most_2"),
    Fate(Total::kPastKeyFile, KeyFate::kPastKeyFile, "not_live_past_key_file"),
    Fate(Total::kDeleted, KeyFate::kDeleted, "not_live_deleted_marker"),
    Fate(Total::kExported, KeyFate::kExported, "exported"),
    Fate(Total::kBeyondAddressFile, KeyFate::kBeyondAddressFile,
         "not_exported_beyond_address_file"),
    Fate(Total::kControlByte, KeyFate::kControlByte,
         "not_exported_control_byte"),
    // Key records NAME.KEY holds past the key count, never walked; in the
    // words of their fate.
    Row(Total::kPastKeyCount, Count(&Totals::past_key_count), Source::kWalk,
        "past_key_count", Run::kWalked, RowOf(kPastCount).words,
        RowOf(kPastCount).page),
    // Of them, those that would be live.
    Row(Total::kPastKeyCountLive, Count(&Totals::past_key_count_would_be_live),
        Source::kWalk, "past_key_count_would_be_live", Run::kWalked,
        {"would be live"}, "Past the key count and live"),
    // The address records NAME.ADD holds (record 1 on), whole or cut.
    Row(Total::kAddressRecords, Count(&Totals::address_records),
        Source::kAddressFile, "address_records", Run::kEveryCode,
        {"address record", "address records"},
        "Address records in the address files"),
    // Bytes of a cut last record of NAME.ADD.
    Row(Total::kAddressRemainder, Count(&Totals::address_remainder),
        Source::kAddressFile, "address_remainder_bytes", Run::kNo),
    // Records 1 and 2, where present: no pointer names them.
    Row(Total::kNotRead, Count(&Totals::not_read), Source::kWalk, "not_read",
        Run::kWalked, {"not read"}, "Not read (records 1 and 2)"),
    // Records NAME.ADD holds that some live key reaches.
    Row(Total::kReached, Count(&Totals::reached), Source::kWalk, "reached",
        Run::kWalked, {"reached"}, "Reached by a live key"),
    // Records 3.. that no live key reaches, and by who points at them.
    Row(Total::kOrphans, Count(&Totals::orphans), Source::kWalk, "orphans",
        Run::kWalked, {"orphan", "orphans"}, "Orphans"),
    Orphans(Total::kOrphansNoKey, OrphanKind::kNoKey, "orphans_no_key"),
    Orphans(Total::kOrphansBehindDeletedKeys, OrphanKind::kBehindDeletedKeys,
            "orphans_behind_deleted_keys"),
    Orphans(Total::kOrphansBehindKeysPastCount,
            OrphanKind::kBehindKeysPastCount, "orphans_behind_keys_past_count"),
    // Of the orphans no key points at, those that pass the selection rule.
    Row(Total::kNoKeyPassingSelection, Listed(&Totals::unreferenced_passing),
        Source::kScan, "orphans_no_key_passing_selection", Run::kNo),
    // Live keys whose address record another live key shares.
    Row(Total::kShared, Count(&Totals::shared), Source::kWalk,
        "keys_sharing_a_record", Run::kWalked,
        {"key sharing a record", "keys sharing a record"}),
    // Bytes of NAME.ASC.
    Row(Total::kExportBytes, Count(&Totals::export_bytes), Source::kWalk,
        "export_bytes", Run::kWalked, {"byte", "bytes"}),
};

}  // namespace total_rows

using total_rows::kTotalMembers;

constexpr const TotalMember& MemberOf(Total total) {
  return kTotalMembers[static_cast<std::size_t>(total)];
}

// The member that counts `fate`'s key records.
constexpr const TotalMember& MemberOf(KeyFate fate) {
  if (fate == KeyFate::kPastKeyCount) return MemberOf(Total::kPastKeyCount);
  for (const TotalMember& member : kTotalMembers) {
    if (member.place.kind == TotalPlace::Kind::kFate &&
        member.place.fate == fate) {
      return member;
    }
  }
  return MemberOf(Total::kWalked);  // no such fate: every one has its row
}

// The member that counts the orphans of `kind`.
constexpr const TotalMember& MemberOf(OrphanKind kind) {
  return MemberOf(static_cast<Total>(
      static_cast<std::size_t>(Total::kOrphansNoKey) + IndexOf(kind)));
}

// The value of `member` in `totals`.
std::int64_t ValueOf(const Totals& totals, const TotalMember& member);
inline std::int64_t ValueOf(const Totals& totals, Total member) {
  return ValueOf(totals, MemberOf(member));
}

// Adds into `sum` every member of `more` that adds up: every count but the
// key count and the lists.
void AddTotals(const Totals& more, Totals& sum);

// "3 walked", "1 key record": a count and the member's words on standard
// output.
std::string Said(std::uint64_t count, Total member);

// What is known of a code's totals: once its walk completed, every member
// (TotalSource); else the members each input's size (and NAME.KEY's
// header) gives, for each input that could be read. Holds the walk's
// totals by reference.
class KnownTotals {
 public:
  explicit KnownTotals(const Totals& walked);
  KnownTotals(const std::optional<KeyFileFacts>& key_file,
              const std::optional<AddressFileFacts>& address_file);

  bool walked() const { return walked_ != nullptr; }
  bool Knows(TotalSource source) const {
    return known_[static_cast<std::size_t>(source)];
  }
  // The value of `member`; none when it is not known.
  std::optional<std::int64_t> ValueOf(const TotalMember& member) const;
  // The members known; the others are 0.
  const Totals& totals() const { return walked_ ? *walked_ : inputs_; }

 private:
  const Totals* walked_ = nullptr;
  Totals inputs_;
  std::array<bool, kTotalSources> known_{};
};

// The totals of one code or of several, each member added up: apart, those
// of the codes whose walk completed and what the others' inputs hold.
struct CodesTotals {
  Totals walked;
  Totals not_walked;  // the members of the inputs' sizes only

  // One code's totals: its walk's whole (the key count and the lists too),
  // or what its inputs hold.
  static CodesTotals Of(const KnownTotals& code);
  void Add(const KnownTotals& code);
  void Add(const CodesTotals& codes);
  // A member over the codes: of those walked, and of every code for a
  // member the run's total so carries.
  std::uint64_t Over(Total member) const;
};

}  // namespace batch
