// Counting the walk and the records past it, and writing the totals.
#include "batch/audit/totals.hpp"

#include <algorithm>
#include <new>

#include "batch/audit/total_members.hpp"

namespace batch {
namespace {

// Turns a code's file sizes, its walked keys and the key records past its key count into one
// Totals, then checks it and puts it into words. A TotalsCounter starts from the two sizes and
// takes the key count, each walked key and each later key record; Finish then works out what
// depends on all of them: shared keys, reached records and orphans. Its counters by pointer are
// borrowed from a pool of the thread and go back when the counter is destroyed. The functions
// after Finish only read a Totals, to give disagreements, identities, strict failures and the
// summary line.
constexpr auto kKeyRecordLength =
    static_cast<std::uint64_t>(converter::kKeyRecordLength);
constexpr auto kAddressRecordLength =
    static_cast<std::uint64_t>(converter::kAddressRecordLength);
// An address pointer is a 16-bit value above 2: 3..32767.
constexpr std::size_t kPointers = 32768;

// Records 1.. of a file that holds a byte of them.
std::uint64_t RecordsHeld(std::uint64_t size, std::uint64_t length) {
  // Rounds up without adding to `size` first, so a size near the 64-bit limit cannot wrap. With
  // records of 57 bytes, 114 bytes hold 2 records, 115 bytes hold 3, and an empty file holds 0.
  return size / length + (size % length != 0 ? 1 : 0);
}

// Takes 64 bits so that a record number too large for a pointer is turned down here, before a
// caller narrows it or uses it as an index.
bool IsPointer(std::int64_t value) {
  return value >= 3 && value < static_cast<std::int64_t>(kPointers);
}

// The records of `listed` (sorted by pointer) at `pointer`.
std::vector<std::int64_t> ListedAt(
    const std::vector<std::pair<std::int16_t, std::int64_t>>& listed,
    std::int16_t pointer) {
  std::vector<std::int64_t> records;
  // The binary search needs `listed` in pointer order, which it has only after Finish has sorted
  // it; the loop then takes the run of equal pointers.
  auto at = std::lower_bound(
      listed.begin(), listed.end(), pointer,
      [](const auto& entry, std::int16_t p) { return entry.first < p; });
  for (; at != listed.end() && at->first == pointer; ++at) {
    records.push_back(at->second);
  }
  return records;
}

}  // namespace

void RecordList::Add(std::int64_t record) {
  // The count goes on after the list is full, so count minus the list's size is what
  // RecordListText reports as "more".
  ++count;
  if (first.size() < kListed) first.push_back(record);
}

std::string CountText(std::uint64_t n, std::string_view one,
                      std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string RecordListText(std::string_view file_word, const RecordList& list) {
  std::string text(file_word);
  text += list.count == 1 ? " record " : " records ";
  // With ten records counted, the eight kept are written out and " and 2 more" follows; with eight
  // or fewer nothing is added.
  for (std::size_t i = 0; i < list.first.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(list.first[i]);
  }
  if (list.count > list.first.size()) {
    text += " and " + std::to_string(list.count - list.first.size()) + " more";
  }
  return text;
}

// The counters of one code by address pointer. Every counter is zero
// while it waits in the pool; `touched` lists the pointers whose counters
// are not, so that the work of a code, from counting to handing them back
// zeroed, is as large as its keys, not as the range of the pointers.
struct TotalsCounter::PerPointer {
  // One slot for each value below kPointers, so a pointer is its own index. The block is large,
  // which is why it is reused from code to code.
  std::vector<std::uint32_t> live = std::vector<std::uint32_t>(kPointers, 0);
  std::vector<std::uint32_t> deleted = std::vector<std::uint32_t>(kPointers, 0);
  std::vector<std::uint32_t> past = std::vector<std::uint32_t>(kPointers, 0);
  std::vector<std::int16_t> touched;

  // Before a counter at `pointer` goes up.
  void Touch(std::size_t pointer) {
    // Has to run while the counters are still as they were: once one has gone up, the pointer
    // would look listed already and its counters would never be zeroed. As counters only rise
    // during a code, each pointer is listed once, and Finish relies on that when it adds up the
    // shared keys.
    if (live[pointer] == 0 && deleted[pointer] == 0 && past[pointer] == 0) {
      touched.push_back(static_cast<std::int16_t>(pointer));
    }
  }
};

std::vector<std::unique_ptr<TotalsCounter::PerPointer>>& TotalsCounter::Pool() {
  // One pool for each thread, so taking and returning counters needs no lock. A block goes to the
  // pool of the thread that destroys the TotalsCounter.
  thread_local std::vector<std::unique_ptr<PerPointer>> pool;
  return pool;
}

void TotalsCounter::PerPointerBack::operator()(PerPointer* per) const {
  // Owns the block from the start, so it is freed if the pool cannot take it. The pool's pointers
  // use the ordinary deleter, so blocks left there are deleted when the thread ends and do not
  // come back here.
  std::unique_ptr<PerPointer> back(per);
  for (const std::int16_t pointer : per->touched) {
    const auto at = static_cast<std::size_t>(pointer);
    per->live[at] = per->deleted[at] = per->past[at] = 0;
  }
  per->touched.clear();
  // This runs as a deleter, usually inside a destructor, where an escaping exception would end the
  // program. A push_back that fails for memory leaves `back` unmoved, and it frees the block on
  // return.
  try {
    Pool().push_back(std::move(back));
  } catch (const std::bad_alloc&) {
    // Not kept: it goes.
  }
}

void TotalsCounter::Note(
    std::vector<std::uint32_t> PerPointer::*per,
    std::vector<std::pair<std::int16_t, std::int64_t>>& listed,
    std::int16_t pointer, std::int64_t record) {
  // The pointer must not be negative, as the cast would turn it into a huge index.
  const auto at = static_cast<std::size_t>(pointer);
  per_pointer_->Touch(at);
  // `per` selects which counter goes up, deleted or past, so both sorts of key share this code.
  std::uint32_t& keys = ((*per_pointer_).*per)[at];
  // Tested before the count goes up: the keys that find 0 to 7 are listed, the ninth finds 8 and
  // is only counted. The limit holds for each pointer, not for the whole list.
  if (keys < RecordList::kListed) listed.emplace_back(pointer, record);
  ++keys;
}

TotalsCounter::TotalsCounter(std::uint64_t key_file_size,
                             std::uint64_t address_file_size) {
  std::vector<std::unique_ptr<PerPointer>>& pool = Pool();
  // A pooled block was zeroed when it was handed back, so it can be used as it is; only a thread
  // with no spare block allocates one.
  if (pool.empty()) {
    per_pointer_.reset(new PerPointer());
  } else {
    per_pointer_.reset(pool.back().release());
    pool.pop_back();
  }
  // The key count is 0 only until KeyCountRead replaces it; the sizes alone settle the other
  // members.
  PutFacts(KeyFileFactsOf(key_file_size, 0), totals_);
  PutFacts(AddressFileFactsOf(address_file_size), totals_);
}

KeyFileFacts KeyFileFactsOf(std::uint64_t size, std::int64_t key_count) {
  const std::uint64_t records = RecordsHeld(size, kKeyRecordLength);
  // Takes off the header record, with a guard because 0 - 1 would wrap for an empty file. A file
  // of 180 bytes is 3 whole records and 9 bytes more: 4 records held, so 3 key records and a
  // remainder of 9.
  return {key_count, records > 0 ? records - 1 : 0, size % kKeyRecordLength};
}

AddressFileFacts AddressFileFactsOf(std::uint64_t size) {
  // No record is taken off here, as address records count from 1: 300 bytes give 3 records, the
  // last one cut after 44 bytes.
  return {RecordsHeld(size, kAddressRecordLength), size % kAddressRecordLength};
}

void PutFacts(const KeyFileFacts& facts, Totals& totals) {
  totals.key_count = facts.key_count;
  totals.key_records = facts.key_records;
  totals.key_remainder = facts.key_remainder;
}

void PutFacts(const AddressFileFacts& facts, Totals& totals) {
  totals.address_records = facts.address_records;
  totals.address_remainder = facts.address_remainder;
}

void TotalsCounter::KeyCountRead(std::int16_t key_count) {
  // Must come before FirstPastKeyCount is asked, or that would answer from a key count of 0.
  totals_.key_count = key_count;
}

TotalsCounter::Counted TotalsCounter::Visited(
    const converter::KeyVisit& visit) {
  const KeyFate fate = FateOf(visit);
  ++totals_.walked;
  ++totals_.by_fate[IndexOf(fate)];
  if (fate == KeyFate::kPastKeyFile) {
    totals_.walked_past_key_file.Add(visit.record_number);
  }
  // Deleted keys are remembered by pointer so that an orphan can later be traced to the keys that
  // once used it.
  if (fate == KeyFate::kDeleted) {
    Note(&PerPointer::deleted, deleted_listed_, visit.address_pointer,
         visit.record_number);
  }
  // Below this line the key is live, so the live counters at a pointer count live keys only,
  // whether exported or not.
  if (!IsLive(fate)) return {fate, Reach::kNone};
  ++totals_.live;
  if (fate != KeyFate::kExported) {
    totals_.live_not_exported.Add(visit.record_number);
  }
  const auto pointer = static_cast<std::size_t>(visit.address_pointer);
  per_pointer_->Touch(pointer);
  // Takes the count as it was before this key: 0 means no earlier live key had this pointer. The
  // answer therefore depends on keys being reported in key order.
  const std::uint32_t before = per_pointer_->live[pointer]++;
  // A pointer equal to address_records still names a held record, since records count from 1. The
  // live counter has gone up even for a pointer past the end, so Finish counts such keys as shared
  // when several have the same pointer.
  if (pointer > totals_.address_records) return {fate, Reach::kPastEnd};
  return {fate, before == 0 ? Reach::kFirst : Reach::kShared};
}

std::int64_t TotalsCounter::FirstPastKeyCount() const {
  // Record 1 is the header, so a key count of 0 or less still starts at 2; a key count of 5 gives
  // 6.
  return std::max<std::int64_t>(2, totals_.key_count + 1);
}

bool TotalsCounter::PastKeyCount(std::int64_t record, std::string_view name,
                                 std::int16_t pointer) {
  ++totals_.past_key_count;
  // Only a pointer that can name an address record is noted; a key with any other is still counted
  // above. Noting comes before the live test, because a key past the count explains an orphan
  // whether or not it would be live.
  if (IsPointer(pointer)) {
    Note(&PerPointer::past, past_listed_, pointer, record);
  }
  if (converter::ClassifyKey(pointer, name) != converter::KeyState::kLive) {
    return false;
  }
  ++totals_.past_key_count_would_be_live;
  totals_.live_past_key_count.Add(record);
  return true;
}

bool TotalsCounter::Reached(std::int64_t record) const {
  // The range test comes first and guards the index.
  return IsPointer(record) &&
         per_pointer_->live[static_cast<std::size_t>(record)] > 0;
}

bool TotalsCounter::AnyKeyAt(std::int64_t record) const {
  if (!IsPointer(record)) return false;
  const auto at = static_cast<std::size_t>(record);
  return per_pointer_->live[at] > 0 || per_pointer_->deleted[at] > 0 ||
         per_pointer_->past[at] > 0;
}

OrphanKind TotalsCounter::KindAt(std::int64_t record) const {
  if (!IsPointer(record)) return OrphanKind::kNoKey;
  const auto at = static_cast<std::size_t>(record);
  // Keys past the count take precedence: a record with both sorts of key is counted as behind keys
  // past the count. WhoPointsAt chooses in the same order, so the two agree.
  if (per_pointer_->past[at] > 0) return OrphanKind::kBehindKeysPastCount;
  if (per_pointer_->deleted[at] > 0) return OrphanKind::kBehindDeletedKeys;
  return OrphanKind::kNoKey;
}

PointedAtBy TotalsCounter::WhoPointsAt(std::int64_t record) const {
  PointedAtBy by;
  if (!IsPointer(record)) return by;
  const auto pointer = static_cast<std::int16_t>(record);
  const std::uint32_t deleted =
      per_pointer_->deleted[static_cast<std::size_t>(record)];
  const std::uint32_t past =
      per_pointer_->past[static_cast<std::size_t>(record)];
  // With neither sort of key, the default answer stands: no key and empty lists. Otherwise
  // not_listed is what the lists leave out: 10 deleted keys and 3 past the count give lists of 8
  // and 3, so 2 are not listed.
  if (deleted == 0 && past == 0) return by;
  by.kind = past > 0 ? OrphanKind::kBehindKeysPastCount
                     : OrphanKind::kBehindDeletedKeys;
  by.deleted_keys = ListedAt(deleted_listed_, pointer);
  by.keys_past_count = ListedAt(past_listed_, pointer);
  by.not_listed =
      deleted + past - by.deleted_keys.size() - by.keys_past_count.size();
  return by;
}

Totals TotalsCounter::Finish(std::uint64_t export_bytes) {
  const auto by_pointer = [](const auto& a, const auto& b) {
    return a.first < b.first;
  };
  // A stable sort keeps the keys of one pointer in the order they were counted, so each list stays
  // in record order when the keys came in that order.
  std::stable_sort(deleted_listed_.begin(), deleted_listed_.end(), by_pointer);
  std::stable_sort(past_listed_.begin(), past_listed_.end(), by_pointer);
  // Works on a copy, leaving the running totals as counted.
  Totals totals = totals_;
  totals.export_bytes = export_bytes;
  totals.walked_in_key_file =
      totals.walked - totals.Count(KeyFate::kPastKeyFile);
  // Records 1 and 2 are never candidates for orphans; a file of one record has just 1 not read.
  totals.not_read = std::min<std::uint64_t>(totals.address_records, 2);
  for (const std::int16_t pointer : per_pointer_->touched) {
    const std::uint32_t keys =
        per_pointer_->live[static_cast<std::size_t>(pointer)];
    // Every key of a shared pointer counts, the first one too: three live keys at one record add
    // 3, although Visited reported only two of them as kShared.
    if (keys > 1) totals.shared += keys;
  }
  // Records no pointer can name are orphans no key points at.
  const std::uint64_t named =
      std::min<std::uint64_t>(totals.address_records, kPointers - 1);
  // Every record from 3 on is either reached or an orphan of exactly one kind, which the
  // identities depend on. With fewer than 3 records the loop does not run.
  for (std::uint64_t record = 3; record <= named; ++record) {
    const auto number = static_cast<std::int64_t>(record);
    if (Reached(number)) {
      ++totals.reached;
      continue;
    }
    ++totals.orphans_by_kind[IndexOf(KindAt(number))];
    totals.orphan_records.Add(number);
  }
  // Records above 32767 are added by arithmetic, not one by one. With 32770 records, 3 lie beyond,
  // all orphans without a key; the loop only fills what room is left in the list, and the count is
  // raised separately.
  if (totals.address_records > named) {
    const std::uint64_t beyond = totals.address_records - named;
    totals.orphans_by_kind[IndexOf(OrphanKind::kNoKey)] += beyond;
    for (std::uint64_t record = named + 1;
         record <= totals.address_records &&
         totals.orphan_records.first.size() < RecordList::kListed;
         ++record) {
      totals.orphan_records.first.push_back(static_cast<std::int64_t>(record));
    }
    totals.orphan_records.count += beyond;
  }
  // The guard keeps the unsigned subtraction from wrapping on a file of 0 or 1 records. The
  // orphans are worked out by subtraction, not from the counts by kind, so the identity between
  // the two is a real check: 10 records with 5 reached leave 3.
  if (totals.address_records > 2) {
    totals.orphans = totals.address_records - 2 - totals.reached;
  }
  return totals;
}

std::vector<std::string> Disagreements(const Totals& t) {
  std::vector<std::string> sentences;
  // One more than the key records, because the header is record 1: 97 key records end at record
  // 98.
  const std::uint64_t last = t.key_records + 1;  // NAME.KEY's last record
  // A key count that runs past the file is tested first, and only one of these two sentences is
  // given. The cut-record sentences below are independent and can follow either.
  if (t.Count(KeyFate::kPastKeyFile) > 0) {
    sentences.push_back(
        "key count " + std::to_string(t.key_count) + ", but NAME.KEY " +
        (t.key_records == 0 ? std::string("holds no key record")
                            : "ends at record " + std::to_string(last)));
  } else if (t.past_key_count > 0) {
    sentences.push_back("key count " + std::to_string(t.key_count) +
                        ", but NAME.KEY goes on to record " +
                        std::to_string(last));
  }
  if (t.key_remainder != 0) {
    sentences.push_back("NAME.KEY ends in " +
                        CountText(t.key_remainder, "byte", "bytes") +
                        " of a cut key record");
  }
  if (t.address_remainder != 0) {
    sentences.push_back("NAME.ADD ends in " +
                        CountText(t.address_remainder, "byte", "bytes") +
                        " of a cut address record");
  }
  return sentences;
}

bool Identity::Holds() const {
  std::uint64_t sum = 0;
  // An identity without parts sums to 0 and so holds only for a value of 0.
  for (const auto& part : parts) sum += part.second;
  return sum == value;
}

std::string Identity::Text() const {
  std::string text = name + " " + std::to_string(value) + " =";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += (i == 0 ? " " : " + ") + parts[i].first + " " +
            std::to_string(parts[i].second);
  }
  return text;
}

namespace {

// The identity "whole = the sum of parts", each member by its name in the
// summary.
Identity SumOf(const Totals& t, Total whole, std::vector<Total> parts) {
  const auto count = [&](Total member) {
    return static_cast<std::uint64_t>(ValueOf(t, member));
  };
  // Names come from the table of the totals, so the text of an identity uses the same words as the
  // report.
  Identity identity{std::string(MemberOf(whole).report), count(whole), {}};
  for (const Total part : parts) {
    identity.parts.emplace_back(MemberOf(part).report, count(part));
  }
  return identity;
}

}  // namespace

std::vector<Identity> IdentitiesOf(const Totals& t) {
  // Starts with the live keys so that walked = live + each fate that is not live. The loop sorts
  // the fates by IsLive, so a fate added to the walk's table joins the right identity by itself.
  std::vector<Total> not_live = {Total::kLive};
  std::vector<Total> live;
  for (const KeyFateRow& row : WalkFates()) {
    (IsLive(row.fate) ? live : not_live).push_back(MemberOf(row.fate).total);
  }
  std::vector<Total> orphans;
  for (const OrphanKindRow& row : kOrphanKinds) {
    orphans.push_back(MemberOf(row.kind).total);
  }
  return {
      SumOf(t, Total::kKeyRecords,
            {Total::kWalkedInKeyFile, Total::kPastKeyCount}),
      SumOf(t, Total::kWalked, {Total::kWalkedInKeyFile, Total::kPastKeyFile}),
      SumOf(t, Total::kWalked, not_live),
      SumOf(t, Total::kLive, live),
      SumOf(t, Total::kAddressRecords,
            {Total::kNotRead, Total::kReached, Total::kOrphans}),
      SumOf(t, Total::kOrphans, orphans)};
}

std::vector<std::string> Identities(const Totals& totals) {
  std::vector<std::string> texts;
  for (const Identity& identity : IdentitiesOf(totals)) {
    texts.push_back(identity.Text());
  }
  return texts;
}

// Stops at the first identity that fails, in the order given; no value means that all of them
// hold.
std::optional<std::string> BrokenIdentity(const std::vector<Identity>& all) {
  for (const Identity& identity : all) {
    if (!identity.Holds()) return identity.Text();
  }
  return std::nullopt;
}

std::string StrictFailure::Text() const {
  return std::string(NameOf(check)) + ": " + what;
}

std::vector<StrictFailure> StrictFailures(
    const Totals& t, const std::vector<StrictCheck>& checks) {
  std::vector<StrictFailure> failures;
  const auto fail = [&](StrictCheck check, std::string what) {
    failures.push_back({check, std::move(what)});
  };
  // Failures follow the order of `checks`, and a check given twice is reported twice.
  for (const StrictCheck check : checks) {
    switch (check) {
      case StrictCheck::kLiveNotExported:
        if (t.live_not_exported.count > 0) {
          fail(check, RecordListText("key", t.live_not_exported));
        }
        break;
      case StrictCheck::kLivePastKeyCount:
        if (t.live_past_key_count.count > 0) {
          fail(check, RecordListText("key", t.live_past_key_count));
        }
        break;
      case StrictCheck::kKeyCountPastEnd:
        if (t.walked_past_key_file.count > 0) {
          fail(check, "key count " + std::to_string(t.key_count) + ", " +
                          RecordListText("key", t.walked_past_key_file) +
                          " past the end of NAME.KEY");
        }
        break;
      case StrictCheck::kCutRecord:
        // Both files are tested, so this check can give two failures. The cut record is the last
        // one held: key_records + 1 for NAME.KEY, whose count leaves out the header, but
        // address_records as it stands for NAME.ADD.
        if (t.key_remainder > 0) {
          fail(check, "NAME.KEY ends in " +
                          CountText(t.key_remainder, "byte", "bytes") +
                          " of key record " +
                          std::to_string(t.key_records + 1));
        }
        if (t.address_remainder > 0) {
          fail(check, "NAME.ADD ends in " +
                          CountText(t.address_remainder, "byte", "bytes") +
                          " of address record " +
                          std::to_string(t.address_records));
        }
        break;
      case StrictCheck::kUnreferencedOrphan:
        // Finish leaves this list empty, so the check can fail only if the list has been filled
        // since.
        if (t.unreferenced_passing.count > 0) {
          fail(check, RecordListText("address", t.unreferenced_passing));
        }
        break;
      case StrictCheck::kOrphan:
        if (t.orphan_records.count > 0) {
          fail(check, RecordListText("address", t.orphan_records));
        }
        break;
      case StrictCheck::kLeftover:
        break;
    }
  }
  return failures;
}

namespace {

// A member's count and its words: "3 walked".
std::string SaidOf(const Totals& t, Total member) {
  return Said(static_cast<std::uint64_t>(ValueOf(t, member)), member);
}

// "3 not live (2 pointer 2 or less, 1 deleted)": the key records of one
// group of the walk's fates, each fate in its words.
std::string GroupText(const Totals& t, std::string_view group,
                      std::string_view words, std::uint64_t total) {
  // The total is the caller's and is not summed from the rows, so it matches the words in brackets
  // only if the rows of `group` are the fates that make it up.
  std::string text = std::to_string(total) + " " + std::string(words) + " (";
  bool first = true;
  for (const KeyFateRow& row : WalkFates()) {
    if (row.group != group) continue;
    text += (first ? "" : ", ") + SaidOf(t, MemberOf(row.fate).total);
    first = false;
  }
  return text + ")";
}

}  // namespace

std::string OrphanText(const Totals& t) {
  std::string text = SaidOf(t, Total::kOrphans) + " (";
  for (const OrphanKindRow& row : kOrphanKinds) {
    // The comma is left out for the kind in the table's first row, so the kinds appear in table
    // order, those with a count of 0 included.
    text += (row.kind == kOrphanKinds[0].kind ? "" : ", ") +
            SaidOf(t, MemberOf(row.kind).total);
  }
  return text + ")";
}

std::string TotalsText(const Totals& t) {
  // Exported keys are among the live ones, so the two groups come from subtraction: 10 walked, 7
  // live and 5 exported give 3 not live and 2 not exported.
  const std::uint64_t exported = t.Count(KeyFate::kExported);
  const auto said = [&](Total member) { return SaidOf(t, member); };
  std::string text =
      std::string(MemberOf(Total::kKeyCount).words.one) + " " +
      std::to_string(t.key_count) + ", " + said(Total::kKeyRecords) + "; " +
      said(Total::kWalked) + ": " + said(Total::kLive) + ", " +
      GroupText(t, "not_live", "not live", t.walked - t.live) + "; " +
      said(Total::kExported) + ", " +
      GroupText(t, "not_exported", "not exported", t.live - exported) + "; " +
      said(Total::kPastKeyCount) + " (" + said(Total::kPastKeyCountLive) +
      "); " + said(Total::kAddressRecords) + ": " + said(Total::kNotRead) +
      ", " + said(Total::kReached) + ", " + OrphanText(t) + ", " +
      said(Total::kShared) + "; " + said(Total::kExportBytes);
  // Disagreements go at the end of the same line, so a code whose header and files agree gets the
  // counts alone.
  for (const std::string& sentence : Disagreements(t)) text += "; " + sentence;
  return text;
}

}  // namespace batch
