// Adding up the codes of a run.
#include "batch/audit/run_total.hpp"

#include "batch/audit/ledger.hpp"
#include "batch/util/json_text.hpp"

namespace batch {
namespace {

// After the name of a member the run's total carries of every code: the
// part of it of the codes whose walk did not complete.
constexpr std::string_view kOfCodesNotWalked = "_of_codes_not_walked";

std::string StatusMember(CodeStatus status) {
  return "codes_" + std::string(StatusName(status));
}

std::uint64_t CodesOf(const RunTotals& run, CodeStatus status) {
  return run.codes_by_status[IndexOf(status)];
}

// The value is signed because a key count may be below zero; the members asked for here are plain
// counts of the inputs' sizes, so the cast loses nothing.
std::uint64_t NotWalked(const RunTotals& run, Total member) {
  return static_cast<std::uint64_t>(ValueOf(run.summed.not_walked, member));
}

// "3 walked": a member of the codes walked and its words.
std::string SaidOf(const RunTotals& run, Total member) {
  return Said(run.summed.Over(member), member);
}

}  // namespace

const std::vector<RunTotalMember>& RunTotalMembers() {
  using Kind = RunTotalMember::Kind;
  // Built on the first call and kept for the rest of the program, so the reference returned stays
  // valid and the order is the same for every caller.
  static const std::vector<RunTotalMember> kMembers = [] {
    std::vector<RunTotalMember> members = {{Kind::kCodes, "codes"}};
    for (const CodeStatusRow& row : kCodeStatuses) {
      members.push_back({Kind::kCodesOf, StatusMember(row.status), row.status});
    }
    members.push_back({Kind::kSkippedNames, "skipped_names"});
    for (const TotalMember& member : kTotalMembers) {
      if (member.run == RunTotal::kNo) continue;
      // kExported only fills the field here; ValueOf reads the status for kCodesOf alone.
      members.push_back({Kind::kTotal, std::string(member.report),
                         CodeStatus::kExported, member.total});
      if (member.run == RunTotal::kEveryCode) {
        members.push_back(
            {Kind::kNotWalked,
             std::string(member.report) + std::string(kOfCodesNotWalked),
             CodeStatus::kExported, member.total});
      }
    }
    members.push_back({Kind::kLeftovers, "leftovers"});
    return members;
  }();
  return kMembers;
}

std::uint64_t ValueOf(const RunTotals& run, const RunTotalMember& member) {
  using Kind = RunTotalMember::Kind;
  switch (member.kind) {
    case Kind::kCodes:
      return run.codes;
    case Kind::kCodesOf:
      return CodesOf(run, member.status);
    case Kind::kSkippedNames:
      return run.skipped_names;
    case Kind::kTotal:
      return run.summed.Over(member.total);
    case Kind::kNotWalked:
      return NotWalked(run, member.total);
    case Kind::kLeftovers:
      return run.leftovers;
  }
  return 0;
}

void RunTotals::Add(CodeStatus status, const KnownTotals& totals,
                    bool fails_strict) {
  // The total and one status count rise together, which is what makes the codes identity in
  // IdentitiesOf hold. A strict failure is counted beside them and takes no code out of its
  // status.
  ++codes;
  if (fails_strict) ++codes_failing_strict;
  ++codes_by_status[IndexOf(status)];
  // The sums go to summed.walked or summed.not_walked, by whether this code's walk completed.
  summed.Add(totals);
}

std::vector<Identity> IdentitiesOf(const RunTotals& run) {
  std::vector<Identity> all = IdentitiesOf(run.summed.walked);
  // The records of the codes not walked are part of the run's.
  for (Identity& identity : all) {
    for (const TotalMember& member : kTotalMembers) {
      if (member.run != RunTotal::kEveryCode ||
          identity.name != member.report) {
        continue;
      }
      // Value and parts grow by the same amount, so the identity stays true: with 10 key records
      // of codes walked and 4 of codes not walked, the value turns from 10 to 14 and a part of 4
      // goes in front.
      identity.value = run.summed.Over(member.total);
      identity.parts.insert(
          identity.parts.begin(),
          {std::string(member.report) + std::string(kOfCodesNotWalked),
           NotWalked(run, member.total)});
    }
  }
  Identity codes{"codes", run.codes, {}};
  for (const CodeStatusRow& row : kCodeStatuses) {
    codes.parts.emplace_back(StatusMember(row.status),
                             CodesOf(run, row.status));
  }
  all.insert(all.begin(), codes);
  return all;
}

std::string RunTotalLedgerLine(const RunTotals& run) {
  std::string text;
  JsonObject line(&text);
  line.Add("type", "run_total").Add("version", kReportVersion);
  for (const RunTotalMember& member : RunTotalMembers()) {
    line.Add(member.name, ValueOf(run, member));
  }
  std::vector<std::string> identities;
  for (const Identity& identity : IdentitiesOf(run)) {
    identities.push_back(identity.Text());
  }
  line.Add("code_page", run.code_page);
  if (const auto hinted = MostHinted(run)) {
    std::uint64_t codes = 0;
    // Here codes counts every hinted code, codes_of_it only those of the winning page: with 3
    // codes at 850 and 2 at 852 the object says 5, "850" and 3.
    for (const auto& [code_page, count] : run.codes_by_hint) codes += count;
    std::string hint;
    JsonObject object(&hint);
    object.Add("codes", codes)
        .Add("code_page", std::to_string(hinted->first))
        .Add("codes_of_it", hinted->second);
    object.End();
    // End must come first, since it writes the line end; left in, it would split the ledger's one
    // line in two.
    hint.pop_back();  // the object's line end
    line.AddJson("code_page_hint", hint);
  }
  line.Add("identities", identities);
  line.End();
  return text;
}

std::optional<std::pair<int, std::uint64_t>> MostHinted(const RunTotals& run) {
  // The hint's own order among equals.
  const auto place = [](int code_page) {
    // Listed pages take 0 to 4 and any other 5 plus its number, so 437 gets 442 and loses a tie
    // with 866 at 3.
    constexpr int kFirst[] = {850, 852, 865, 866, 737};
    for (int i = 0; i < 5; ++i) {
      if (kFirst[i] == code_page) return i;
    }
    return 5 + code_page;
  };
  std::optional<std::pair<int, std::uint64_t>> best;
  for (const auto& [code_page, codes] : run.codes_by_hint) {
    // The first entry is taken as it comes; later ones need a higher count or, on a tie, an
    // earlier place, so the map's ascending order does not decide.
    if (!best || codes > best->second ||
        (codes == best->second && place(code_page) < place(best->first))) {
      best = {code_page, codes};
    }
  }
  return best;
}

std::string RunTotalText(const RunTotals& run) {
  // Totals of the codes whose walk completed; a code whose walk did not is counted among the codes
  // but adds nothing to the key counts below.
  const Totals& t = run.summed.walked;
  // "5 exported, 2 failed": the statuses that some code ended with.
  std::string statuses;
  for (const CodeStatusRow& row : kCodeStatuses) {
    if (const std::uint64_t n = CodesOf(run, row.status); n > 0) {
      statuses += (statuses.empty() ? "" : ", ") + std::to_string(n) + " " +
                  std::string(row.words);
    }
  }
  std::string text = CountText(run.codes, "code", "codes");
  if (!statuses.empty()) text += ": " + statuses;
  if (run.codes_failing_strict > 0) {
    text += "; " +
            CountText(run.codes_failing_strict, "code fails", "codes fail") +
            " --strict";
  }
  // The key records walked and past the key count: each exported, or left
  // out by the group of its fate.
  const std::uint64_t exported = t.Count(KeyFate::kExported);
  // Unsigned subtraction: it relies on live keys being among those walked and exported keys among
  // the live, or the counts would wrap to huge numbers.
  const std::uint64_t not_live = t.walked - t.live;
  const std::uint64_t not_exported = t.live - exported;
  text += "; " + CountText(t.walked, "key walked", "keys walked");
  if (t.past_key_count > 0) {
    text += " and " + SaidOf(run, Total::kPastKeyCount);
  }
  // With 10 walked, 7 live, 6 exported and 2 past the key count, 3 are not live and 1 is not
  // exported, so 6 are left out; exported and left out make 12, the walked and the past ones
  // together.
  const std::uint64_t left_out = not_live + not_exported + t.past_key_count;
  text += ": " + std::to_string(exported) + " exported, " +
          std::to_string(left_out) + " left out";
  std::string why;
  const auto part = [&why](std::uint64_t n, const std::string& words) {
    if (n > 0) why += (why.empty() ? "" : ", ") + std::to_string(n) + words;
  };
  part(not_live, " not live");
  part(not_exported, " not exported");
  part(t.past_key_count, " past the key count");
  if (!why.empty()) text += " (" + why + ")";
  // The orphans, by who points at them.
  text += "; " + SaidOf(run, Total::kOrphans);
  std::string kinds;
  // Kinds with no orphan are dropped, and with none at all the brackets go too, while the orphan
  // count itself is given even when it is 0.
  for (const OrphanKindRow& row : kOrphanKinds) {
    if (t.Orphans(row.kind) > 0) {
      kinds +=
          (kinds.empty() ? "" : ", ") + SaidOf(run, MemberOf(row.kind).total);
    }
  }
  if (!kinds.empty()) text += " (" + kinds + ")";
  if (run.skipped_names > 0) {
    text +=
        "; " + CountText(run.skipped_names, "name skipped", "names skipped");
  }
  if (run.leftovers > 0) {
    text += "; " + CountText(run.leftovers, "leftover", "leftovers");
  }
  return text;
}

}  // namespace batch
