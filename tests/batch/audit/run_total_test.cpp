// The run's line on standard output, as a person reads it at the end of a
// run: the codes by status in words, those failing --strict, the keys
// walked and past the count with those exported and left out, the orphans;
// a count of one in the singular, the counts of 0 that are only noise left
// out. And the members of the run's total, by which the report and the
// database name it.
#include "batch/audit/run_total.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace batch {
namespace {

// The totals of a walked code: `exported` and the other fates of its
// walk, keys past the count, orphans by kind; the members that follow
// from them (walked, live, orphans) made to agree.
struct Walk {
  std::uint64_t exported = 0;
  std::uint64_t deleted = 0;
  std::uint64_t control_byte = 0;
  std::uint64_t past_key_count = 0;
  std::uint64_t orphans_no_key = 0;
  std::uint64_t orphans_behind_deleted = 0;

  Totals Of() const {
    Totals t;
    t.by_fate[IndexOf(KeyFate::kExported)] = exported;
    t.by_fate[IndexOf(KeyFate::kDeleted)] = deleted;
    t.by_fate[IndexOf(KeyFate::kControlByte)] = control_byte;
    t.live = exported + control_byte;
    t.walked = t.live + deleted;
    t.walked_in_key_file = t.walked;
    t.past_key_count = past_key_count;
    t.key_records = t.walked + past_key_count;
    t.orphans_by_kind[IndexOf(OrphanKind::kNoKey)] = orphans_no_key;
    t.orphans_by_kind[IndexOf(OrphanKind::kBehindDeletedKeys)] =
        orphans_behind_deleted;
    t.orphans = orphans_no_key + orphans_behind_deleted;
    t.address_records = 2 + t.orphans + exported;
    t.not_read = 2;
    t.reached = exported;
    return t;
  }
};

struct Code {
  CodeStatus status;
  Walk walk;
  bool walked = true;
  bool fails_strict = false;
};

struct Case {
  const char* name;
  std::vector<Code> codes;
  std::uint64_t skipped_names = 0;
  std::uint64_t leftovers = 0;
  const char* line;
};

TEST(RunTotal, TheRunsLineSaysTheTotalsInFewWords) {
  const Case kCases[] = {
      {"nothing at all",
       {},
       0,
       0,
       "0 codes; 0 keys walked: 0 exported, 0 left out; 0 orphans"},
      {"a count of one is singular",
       {{CodeStatus::kExported, {.exported = 1, .orphans_no_key = 1}}},
       0,
       0,
       "1 code: 1 exported; 1 key walked: 1 exported, 0 left out; 1 orphan "
       "(1 no key)"},
      // Keys past the count are left out too, and said apart; a code that
      // fails --strict keeps its status.
      {"the statuses in words, --strict, past the count",
       {{CodeStatus::kExported,
         {.exported = 9,
          .deleted = 2,
          .control_byte = 1,
          .orphans_behind_deleted = 2},
         true,
         true},
        {CodeStatus::kExported,
         {.exported = 2, .past_key_count = 3},
         true,
         true},
        {CodeStatus::kFileEmpty, {}},
        {CodeStatus::kFailed, {}, false},
        {CodeStatus::kFailed, {.exported = 1}}},
       0,
       0,
       "5 codes: 2 exported, 1 file empty, 2 failed; 2 codes fail --strict; "
       "15 keys walked and 3 past the key count: 12 exported, 6 left out (2 "
       "not live, 1 not exported, 3 past the key count); 2 orphans (2 behind "
       "deleted keys)"},
      {"a dry run stopped by --fail-fast, names skipped and leftovers",
       {{CodeStatus::kChecked, {.exported = 4, .deleted = 4}},
        {CodeStatus::kStopped, {}, false}},
       1,
       2,
       "2 codes: 1 checked, 1 not converted (stopped); 8 keys walked: 4 "
       "exported, 4 left out (4 not live); 0 orphans; 1 name skipped; 2 "
       "leftovers"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunTotals run;
    std::vector<Totals> totals;
    totals.reserve(c.codes.size());
    for (const Code& code : c.codes) {
      totals.push_back(code.walk.Of());
      run.Add(code.status,
              code.walked ? KnownTotals(totals.back())
                          : KnownTotals(std::nullopt, std::nullopt),
              code.fails_strict);
    }
    run.skipped_names = c.skipped_names;
    run.leftovers = c.leftovers;
    EXPECT_EQ(RunTotalText(run), c.line);
    EXPECT_EQ(BrokenIdentity(IdentitiesOf(run)), std::nullopt);
  }
}

// The members of the run's total, each once, in the order of the report's
// object: the codes, by status, the names skipped, every member of the
// totals the run carries (those of every code followed by the part of the
// codes not walked), the leftovers.
TEST(RunTotal, ItsMembersAreTheCodesTheTotalsAndTheLeftovers) {
  std::vector<std::string> expected = {"codes"};
  for (const CodeStatusRow& row : kCodeStatuses) {
    expected.push_back("codes_" + std::string(row.name));
  }
  expected.push_back("skipped_names");
  for (const TotalMember& member : kTotalMembers) {
    if (member.run == RunTotal::kNo) continue;
    expected.emplace_back(member.report);
    if (member.run == RunTotal::kEveryCode) {
      expected.push_back(std::string(member.report) + "_of_codes_not_walked");
    }
  }
  expected.push_back("leftovers");
  std::vector<std::string> names;
  for (const RunTotalMember& member : RunTotalMembers()) {
    names.push_back(member.name);
  }
  EXPECT_EQ(names, expected);

  // Each member's value, of a run of a code walked and one not.
  const Totals walked = Walk{.exported = 3, .deleted = 1}.Of();
  RunTotals run;
  run.Add(CodeStatus::kExported, KnownTotals(walked));
  run.Add(CodeStatus::kFailed,
          KnownTotals(KeyFileFacts{5, 7, 0}, AddressFileFacts{9, 0}));
  run.skipped_names = 4;
  run.leftovers = 6;
  const std::map<std::string, std::uint64_t> kValues = {
      {"codes", 2},
      {"codes_exported", 1},
      {"codes_failed", 1},
      {"codes_stopped", 0},
      {"skipped_names", 4},
      {"walked", 4},
      {"exported", 3},
      {"key_records", 4 + 7},
      {"key_records_of_codes_not_walked", 7},
      {"address_records", 5 + 9},
      {"address_records_of_codes_not_walked", 9},
      {"leftovers", 6},
  };
  for (const RunTotalMember& member : RunTotalMembers()) {
    if (const auto value = kValues.find(member.name); value != kValues.end()) {
      EXPECT_EQ(ValueOf(run, member), value->second) << member.name;
    }
  }
}

}  // namespace
}  // namespace batch
