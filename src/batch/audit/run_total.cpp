// Adding up the codes of a run.
#include "batch/audit/run_total.hpp"

#include "batch/audit/ledger.hpp"
#include "batch/util/json_text.hpp"

namespace batch {
namespace {

constexpr auto& kStatuses = kCodeStatuses;

void AddInto(Totals& sum, const Totals& t) {
  sum.key_records += t.key_records;
  sum.key_remainder += t.key_remainder;
  sum.walked += t.walked;
  sum.walked_in_key_file += t.walked_in_key_file;
  sum.live += t.live;
  sum.exported += t.exported;
  for (std::size_t i = 0; i < sum.by_fate.size(); ++i) {
    sum.by_fate[i] += t.by_fate[i];
  }
  sum.past_key_count += t.past_key_count;
  sum.past_key_count_would_be_live += t.past_key_count_would_be_live;
  sum.address_records += t.address_records;
  sum.address_remainder += t.address_remainder;
  sum.not_read += t.not_read;
  sum.reached += t.reached;
  sum.orphans += t.orphans;
  for (std::size_t i = 0; i < sum.orphans_by_kind.size(); ++i) {
    sum.orphans_by_kind[i] += t.orphans_by_kind[i];
  }
  sum.shared += t.shared;
  sum.export_bytes += t.export_bytes;
}

std::string StatusMember(CodeStatus status) {
  return "codes_" + std::string(StatusName(status));
}

}  // namespace

void RunTotals::Add(CodeStatus status, const std::optional<Totals>& totals,
                    const std::optional<KeyFileFacts>& key_file,
                    const std::optional<AddressFileFacts>& address_file) {
  ++codes;
  ++codes_by_status[static_cast<std::size_t>(status)];
  if (totals) {
    AddInto(walked, *totals);
    return;
  }
  if (key_file) key_records_of_codes_not_walked += key_file->key_records;
  if (address_file) {
    address_records_of_codes_not_walked += address_file->address_records;
  }
}

std::vector<Identity> IdentitiesOf(const RunTotals& run) {
  std::vector<Identity> all = IdentitiesOf(run.walked);
  // The records of the codes not walked are part of the run's.
  for (Identity& identity : all) {
    if (identity.name == "key_records") {
      identity.value = run.key_records();
      identity.parts.insert(identity.parts.begin(),
                            {"key_records_of_codes_not_walked",
                             run.key_records_of_codes_not_walked});
    } else if (identity.name == "address_records") {
      identity.value = run.address_records();
      identity.parts.insert(identity.parts.begin(),
                            {"address_records_of_codes_not_walked",
                             run.address_records_of_codes_not_walked});
    }
  }
  Identity codes{"codes", run.codes, {}};
  for (const CodeStatus status : kStatuses) {
    codes.parts.emplace_back(
        StatusMember(status),
        run.codes_by_status[static_cast<std::size_t>(status)]);
  }
  all.insert(all.begin(), codes);
  return all;
}

std::string RunTotalLedgerLine(const RunTotals& run) {
  const Totals& t = run.walked;
  std::string text;
  JsonObject line(&text);
  line.Add("type", "run_total")
      .Add("version", kReportVersion)
      .Add("codes", run.codes);
  for (const CodeStatus status : kStatuses) {
    line.Add(StatusMember(status),
             run.codes_by_status[static_cast<std::size_t>(status)]);
  }
  line.Add("skipped_names", run.skipped_names)
      .Add("key_records", run.key_records())
      .Add("key_records_of_codes_not_walked",
           run.key_records_of_codes_not_walked);
  AddWalkMembers(t, line);
  line.Add("address_records", run.address_records())
      .Add("address_records_of_codes_not_walked",
           run.address_records_of_codes_not_walked);
  AddAddressMembers(t, line);
  std::vector<std::string> identities;
  for (const Identity& identity : IdentitiesOf(run)) {
    identities.push_back(identity.Text());
  }
  line.Add("keys_sharing_a_record", t.shared)
      .Add("export_bytes", t.export_bytes)
      .Add("leftovers", run.leftovers)
      .Add("identities", identities);
  line.End();
  return text;
}

std::string RunTotalText(const RunTotals& run) {
  const Totals& t = run.walked;
  std::string text = CountText(run.codes, "code", "codes") + " (";
  for (const CodeStatus status : kStatuses) {
    text +=
        (status == kStatuses[0] ? "" : ", ") +
        std::to_string(run.codes_by_status[static_cast<std::size_t>(status)]) +
        " " + std::string(StatusName(status));
  }
  text += "), " +
          CountText(run.skipped_names, "name skipped", "names skipped") + "; " +
          CountText(run.key_records(), "key record", "key records") + " (" +
          std::to_string(run.key_records_of_codes_not_walked) +
          " of codes not walked), " + std::to_string(t.walked) + " walked, " +
          std::to_string(t.exported) + " exported, " +
          std::to_string(t.walked - t.exported) + " left out (";
  bool first = true;
  for (std::size_t i = 0; i < kKeyFates.size(); ++i) {
    if (kKeyFates[i].fate == KeyFate::kExported) continue;
    text += (first ? "" : ", ") + std::to_string(t.by_fate[i]) + " " +
            std::string(kKeyFates[i].words);
    first = false;
  }
  text +=
      "), " + std::to_string(t.past_key_count) + " past the key count (" +
      std::to_string(t.past_key_count_would_be_live) + " would be live); " +
      CountText(run.address_records(), "address record", "address records") +
      " (" + std::to_string(run.address_records_of_codes_not_walked) +
      " of codes not walked), " + std::to_string(t.not_read) + " not read, " +
      std::to_string(t.reached) + " reached, " + OrphanText(t);
  return text + "; " + CountText(run.leftovers, "leftover", "leftovers");
}

}  // namespace batch
