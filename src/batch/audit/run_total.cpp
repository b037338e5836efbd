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

std::uint64_t NotWalked(const RunTotals& run, Total member) {
  return static_cast<std::uint64_t>(ValueOf(run.summed.not_walked, member));
}

// "3 walked": a member of the codes walked and its words.
std::string SaidOf(const RunTotals& run, Total member) {
  return Said(run.summed.Over(member), member);
}

// "14 key records (2 of codes not walked)": a member of every code.
std::string SaidOfEveryCode(const RunTotals& run, Total member) {
  return SaidOf(run, member) + " (" + std::to_string(NotWalked(run, member)) +
         " of codes not walked)";
}

}  // namespace

void RunTotals::Add(CodeStatus status, const KnownTotals& totals) {
  ++codes;
  ++codes_by_status[IndexOf(status)];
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
  line.Add("type", "run_total")
      .Add("version", kReportVersion)
      .Add("codes", run.codes);
  for (const CodeStatusRow& row : kCodeStatuses) {
    line.Add(StatusMember(row.status), CodesOf(run, row.status));
  }
  line.Add("skipped_names", run.skipped_names);
  for (const TotalMember& member : kTotalMembers) {
    if (member.run == RunTotal::kNo) continue;
    line.Add(member.report, run.summed.Over(member.total));
    if (member.run == RunTotal::kEveryCode) {
      line.Add(std::string(member.report) + std::string(kOfCodesNotWalked),
               NotWalked(run, member.total));
    }
  }
  std::vector<std::string> identities;
  for (const Identity& identity : IdentitiesOf(run)) {
    identities.push_back(identity.Text());
  }
  line.Add("leftovers", run.leftovers).Add("code_page", run.code_page);
  if (const auto hinted = MostHinted(run)) {
    std::uint64_t codes = 0;
    for (const auto& [code_page, count] : run.codes_by_hint) codes += count;
    std::string hint;
    JsonObject object(&hint);
    object.Add("codes", codes)
        .Add("code_page", std::to_string(hinted->first))
        .Add("codes_of_it", hinted->second);
    object.End();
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
    constexpr int kFirst[] = {850, 852, 865, 866, 737};
    for (int i = 0; i < 5; ++i) {
      if (kFirst[i] == code_page) return i;
    }
    return 5 + code_page;
  };
  std::optional<std::pair<int, std::uint64_t>> best;
  for (const auto& [code_page, codes] : run.codes_by_hint) {
    if (!best || codes > best->second ||
        (codes == best->second && place(code_page) < place(best->first))) {
      best = {code_page, codes};
    }
  }
  return best;
}

std::string RunTotalText(const RunTotals& run) {
  const Totals& t = run.summed.walked;
  std::string text = CountText(run.codes, "code", "codes") + " (";
  for (const CodeStatusRow& row : kCodeStatuses) {
    text += (row.status == kCodeStatuses[0].status ? "" : ", ") +
            std::to_string(CodesOf(run, row.status)) + " " +
            std::string(row.name);
  }
  text += "), " +
          CountText(run.skipped_names, "name skipped", "names skipped") + "; " +
          SaidOfEveryCode(run, Total::kKeyRecords) + ", " +
          SaidOf(run, Total::kWalked) + ", " + SaidOf(run, Total::kExported) +
          ", " + std::to_string(t.walked - t.Count(KeyFate::kExported)) +
          " left out (";
  bool first = true;
  for (const KeyFateRow& row : WalkFates()) {
    if (row.fate == KeyFate::kExported) continue;
    text += (first ? "" : ", ") + SaidOf(run, MemberOf(row.fate).total);
    first = false;
  }
  text += "), " + SaidOf(run, Total::kPastKeyCount) + " (" +
          SaidOf(run, Total::kPastKeyCountLive) + "); " +
          SaidOfEveryCode(run, Total::kAddressRecords) + ", " +
          SaidOf(run, Total::kNotRead) + ", " + SaidOf(run, Total::kReached) +
          ", " + OrphanText(t);
  return text + "; " + CountText(run.leftovers, "leftover", "leftovers");
}

}  // namespace batch
