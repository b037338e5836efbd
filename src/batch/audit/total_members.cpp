// Reading and adding up the members of the totals, and the checks that
// keep the table in step with the fates' and the orphan kinds' tables.
#include "batch/audit/total_members.hpp"

namespace batch {
namespace {

using Kind = TotalPlace::Kind;

// `name` is `first`, or `first` + "_" + `second`.
constexpr bool Joined(std::string_view name, std::string_view first,
                      std::string_view second) {
  if (second.empty()) return name == first;
  return name.size() == first.size() + 1 + second.size() &&
         name.starts_with(first) && name[first.size()] == '_' &&
         name.ends_with(second);
}

static_assert(
    [] {
      for (std::size_t i = 0; i < kTotalMembers.size(); ++i) {
        if (static_cast<std::size_t>(kTotalMembers[i].total) != i) return false;
      }
      return true;
    }(),
    "a member's row is found by its number");

// Every member has its one name, and no two the same: it is the member in
// the report and the column in the database.
static_assert(
    [] {
      for (std::size_t i = 0; i < kTotalMembers.size(); ++i) {
        if (kTotalMembers[i].report.empty()) return false;
        for (std::size_t j = 0; j < i; ++j) {
          if (kTotalMembers[j].report == kTotalMembers[i].report) return false;
        }
      }
      return true;
    }(),
    "each member is named once");

// Each fate of the walk is a member of its own, named by its group and
// reason as its key lines give them.
static_assert(
    [] {
      for (const KeyFateRow& fate : WalkFates()) {
        const TotalMember& member = MemberOf(fate.fate);
        if (member.place.kind != Kind::kFate ||
            member.place.fate != fate.fate ||
            !Joined(member.report, fate.group, fate.reason)) {
          return false;
        }
      }
      return MemberOf(KeyFate::kPastKeyCount).total == Total::kPastKeyCount;
    }(),
    "the members of the fates are named by the fates' table");

// Each kind of orphan is a member of its own, "orphans_" and the kind's
// name.
static_assert(
    [] {
      for (const OrphanKindRow& kind : kOrphanKinds) {
        const TotalMember& member = MemberOf(kind.kind);
        if (member.place.kind != Kind::kOrphanKind ||
            member.place.orphan_kind != kind.kind ||
            !Joined(member.report, "orphans", kind.name)) {
          return false;
        }
      }
      return true;
    }(),
    "the members of the orphan kinds are named by the kinds' table");

// Only the counts of the inputs' sizes are counted of the codes not
// walked.
static_assert(
    [] {
      for (const TotalMember& member : kTotalMembers) {
        const bool of_inputs = member.source == TotalSource::kKeyFile ||
                               member.source == TotalSource::kAddressFile;
        if (member.run == RunTotal::kEveryCode &&
            (!of_inputs || member.place.kind != Kind::kCount)) {
          return false;
        }
      }
      return true;
    }(),
    "the run's total of the codes not walked");

}  // namespace

std::int64_t ValueOf(const Totals& totals, const TotalMember& member) {
  const TotalPlace& place = member.place;
  switch (place.kind) {
    case Kind::kCount:
      return static_cast<std::int64_t>(totals.*place.count);
    case Kind::kKeyCount:
      return totals.key_count;
    case Kind::kFate:
      return static_cast<std::int64_t>(totals.Count(place.fate));
    case Kind::kOrphanKind:
      return static_cast<std::int64_t>(totals.Orphans(place.orphan_kind));
    case Kind::kList:
      return static_cast<std::int64_t>((totals.*place.list).count);
  }
  return 0;
}

void AddTotals(const Totals& more, Totals& sum) {
  for (const TotalMember& member : kTotalMembers) {
    const TotalPlace& place = member.place;
    switch (place.kind) {
      case Kind::kCount:
        sum.*place.count += more.*place.count;
        break;
      case Kind::kFate:
        sum.by_fate[IndexOf(place.fate)] += more.Count(place.fate);
        break;
      case Kind::kOrphanKind:
        sum.orphans_by_kind[IndexOf(place.orphan_kind)] +=
            more.Orphans(place.orphan_kind);
        break;
      case Kind::kKeyCount:
      case Kind::kList:
        break;
    }
  }
}

std::string Said(std::uint64_t count, Total member) {
  const TotalWords& words = MemberOf(member).words;
  return CountText(count, words.one, words.many);
}

KnownTotals::KnownTotals(const Totals& walked) : walked_(&walked) {
  known_.fill(true);
  known_[static_cast<std::size_t>(TotalSource::kScan)] = walked.scanned;
}

KnownTotals::KnownTotals(const std::optional<KeyFileFacts>& key_file,
                         const std::optional<AddressFileFacts>& address_file) {
  if (key_file) {
    PutFacts(*key_file, inputs_);
    known_[static_cast<std::size_t>(TotalSource::kKeyFile)] = true;
  }
  if (address_file) {
    PutFacts(*address_file, inputs_);
    known_[static_cast<std::size_t>(TotalSource::kAddressFile)] = true;
  }
}

std::optional<std::int64_t> KnownTotals::ValueOf(
    const TotalMember& member) const {
  if (!Knows(member.source)) return std::nullopt;
  return batch::ValueOf(totals(), member);
}

CodesTotals CodesTotals::Of(const KnownTotals& code) {
  CodesTotals one;
  (code.walked() ? one.walked : one.not_walked) = code.totals();
  return one;
}

void CodesTotals::Add(const KnownTotals& code) {
  AddTotals(code.totals(), code.walked() ? walked : not_walked);
}

void CodesTotals::Add(const CodesTotals& codes) {
  AddTotals(codes.walked, walked);
  AddTotals(codes.not_walked, not_walked);
}

std::uint64_t CodesTotals::Over(Total member) const {
  const TotalMember& row = MemberOf(member);
  std::int64_t value = batch::ValueOf(walked, row);
  if (row.run == RunTotal::kEveryCode) value += batch::ValueOf(not_walked, row);
  return static_cast<std::uint64_t>(value);
}

}  // namespace batch
