// The one table of the totals against the outputs that render it: the
// summary gives every member it knows once, in the table's order, with its
// own value; the run's total adds up every member it carries over every
// code, those of the codes not walked apart; standard output says every
// member it has words for once. Each member holds a value of its own, so
// two rows that read or write one place show.
#include "batch/audit/total_members.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/audit/ledger.hpp"
#include "batch/audit/run_total.hpp"
#include "batch/util/json_text.hpp"

namespace batch {
namespace {

using json = nlohmann::ordered_json;
using Kind = TotalPlace::Kind;

// Totals whose members each hold `first` + their place in the table (a
// member kept as another holds that one's), the read of NAME.ADD for its
// orphans made or not.
Totals Distinct(std::uint64_t first, bool scanned = true) {
  Totals t;
  t.scanned = scanned;
  for (std::size_t i = 0; i < kTotalMembers.size(); ++i) {
    const TotalPlace& place = kTotalMembers[i].place;
    const std::uint64_t value = first + i;
    switch (place.kind) {
      case Kind::kCount:
        t.*place.count = value;
        break;
      case Kind::kKeyCount:
        t.key_count = static_cast<std::int64_t>(value);
        break;
      case Kind::kFate:
        t.by_fate[IndexOf(place.fate)] = value;
        break;
      case Kind::kOrphanKind:
        t.orphans_by_kind[IndexOf(place.orphan_kind)] = value;
        break;
      case Kind::kList:
        (t.*place.list).count = value;
        break;
    }
  }
  return t;
}

// The value Distinct(first) gives `member`.
std::int64_t DistinctValue(std::uint64_t first, const TotalMember& member) {
  return static_cast<std::int64_t>(first +
                                   static_cast<std::size_t>(member.total));
}

json ObjectOf(const std::function<void(JsonObject&)>& add) {
  std::string text;
  JsonObject line(&text);
  add(line);
  line.End();
  return json::parse(text);
}

std::vector<std::string> NamesOf(const json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

TEST(TotalMembers, TheSummaryGivesWhatItKnowsOfACodeOnceInTheTablesOrder) {
  const Totals walked = Distinct(100);
  const Totals walked_unscanned = Distinct(100, false);
  const KeyFileFacts keys{-3, 40, 7};
  const AddressFileFacts addresses{50, 9};
  struct Case {
    const char* name;
    KnownTotals totals;
    std::set<TotalSource> known;
  };
  const Case cases[] = {
      {"walked, NAME.ADD read for its orphans",
       KnownTotals(walked),
       {TotalSource::kKeyFile, TotalSource::kAddressFile, TotalSource::kWalk,
        TotalSource::kScan}},
      {"walked",
       KnownTotals(walked_unscanned),
       {TotalSource::kKeyFile, TotalSource::kAddressFile, TotalSource::kWalk}},
      {"not walked, both inputs read",
       KnownTotals(keys, addresses),
       {TotalSource::kKeyFile, TotalSource::kAddressFile}},
      {"not walked, NAME.KEY read",
       KnownTotals(keys, std::nullopt),
       {TotalSource::kKeyFile}},
      {"not walked, NAME.ADD read",
       KnownTotals(std::nullopt, addresses),
       {TotalSource::kAddressFile}},
      {"not walked, neither read", KnownTotals(std::nullopt, std::nullopt), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json summary =
        ObjectOf([&](JsonObject& line) { AddTotalsMembers(c.totals, line); });
    std::vector<std::string> expected;
    for (const TotalMember& member : kTotalMembers) {
      if (member.report.empty() || !c.known.contains(member.source)) continue;
      expected.emplace_back(member.report);
      SCOPED_TRACE(member.report);
      if (c.totals.walked()) {
        EXPECT_EQ(summary.at(member.report).get<std::int64_t>(),
                  DistinctValue(100, member));
      }
    }
    if (c.totals.walked()) {
      expected.insert(expected.end(), {"identities", "notes"});
    }
    EXPECT_EQ(NamesOf(summary), expected);
  }
  // What a code not walked is known to hold is its inputs' facts.
  const json facts = ObjectOf([&](JsonObject& line) {
    AddTotalsMembers(KnownTotals(keys, addresses), line);
  });
  EXPECT_EQ(facts, json::parse(R"({"key_count":-3,"key_records":40,
      "key_remainder_bytes":7,"address_records":50,
      "address_remainder_bytes":9})"));
}

// Two codes walked and one not: each member the run's total carries is
// their sum, once, in the table's order; of a member of every code, the
// part of the code not walked follows it.
TEST(TotalMembers, TheRunsTotalAddsUpEveryMemberItCarries) {
  const Totals first = Distinct(100);
  const Totals second = Distinct(1000);
  RunTotals run;
  run.Add(CodeStatus::kExported, KnownTotals(first));
  run.Add(CodeStatus::kChecked, KnownTotals(second));
  run.Add(CodeStatus::kFailed,
          KnownTotals(KeyFileFacts{9, 30, 1}, AddressFileFacts{20, 5}));
  const json total = json::parse(RunTotalLedgerLine(run));
  std::vector<std::string> members;
  for (const TotalMember& member : kTotalMembers) {
    if (member.run == RunTotal::kNo) {
      if (!member.report.empty()) {
        EXPECT_FALSE(total.contains(member.report)) << member.report;
      }
      continue;
    }
    SCOPED_TRACE(member.report);
    const std::string name(member.report);
    members.push_back(name);
    std::int64_t sum = DistinctValue(100, member) + DistinctValue(1000, member);
    if (member.run == RunTotal::kEveryCode) {
      const std::int64_t not_walked =
          member.total == Total::kKeyRecords ? 30 : 20;
      members.push_back(name + "_of_codes_not_walked");
      EXPECT_EQ(total.at(members.back()).get<std::int64_t>(), not_walked);
      sum += not_walked;
    }
    EXPECT_EQ(total.at(name).get<std::int64_t>(), sum);
  }
  // The members of the table in its order, between the run's own.
  std::vector<std::string> in_object;
  for (const std::string& name : NamesOf(total)) {
    if (std::find(members.begin(), members.end(), name) != members.end()) {
      in_object.push_back(name);
    }
  }
  EXPECT_EQ(in_object, members);
  // The key count, no count, is not added up at all.
  EXPECT_EQ(run.summed.walked.key_count, 0);
  EXPECT_EQ(run.codes, 3u);
}

// Each member with words on standard output, as "VALUE WORDS", once in the
// code's line (the run's line, in fewer words, has tests of its own).
TEST(TotalMembers, StandardOutputSaysEveryMemberItHasWordsFor) {
  // How often `text` says `part`, a number first: not after a digit.
  const auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + 1)) {
      if (at == 0 ||
          std::isdigit(static_cast<unsigned char>(text[at - 1])) == 0) {
        ++n;
      }
    }
    return n;
  };
  const Totals totals = Distinct(100);
  const std::string line = TotalsText(totals);
  for (const TotalMember& member : kTotalMembers) {
    if (member.words.one.empty()) continue;
    SCOPED_TRACE(member.words.one);
    const std::string value = std::to_string(DistinctValue(100, member));
    if (member.total == Total::kKeyCount) {
      EXPECT_TRUE(line.starts_with("key count " + value + ", ")) << line;
      continue;
    }
    const std::string said = value + " " + std::string(member.words.many);
    EXPECT_EQ(count(line, said), 1u) << line;
  }
}

}  // namespace
}  // namespace batch
