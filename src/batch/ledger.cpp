// The report's objects, member by member.
#include "batch/ledger.hpp"

#include "batch/json_text.hpp"
#include "batch/key_outcomes.hpp"

namespace batch {
namespace {

using converter::KeyOutcome;

// Turns key visits, orphan address records and finished code records into lines of JSON. Key lines
// are put together from literal pieces, orphan and summary lines through JsonObject. Key lines and
// the summary both take their outcome names from kKeyOutcomes, so the two agree. Key and orphan
// lines are appended to the caller's buffer, while the summary is returned as a string of its own.
constexpr std::string_view kFieldNames[] = {"name", "line1", "line2", "line3",
                                            "line4"};

}  // namespace

std::string_view AddressFieldName(std::size_t field) {
  // A field past 4 gives an empty name instead of a read past the table.
  return field < std::size(kFieldNames) ? kFieldNames[field] : "";
}

void AppendKeyLedgerLine(std::string_view code_json,
                         const converter::KeyVisit& visit, std::string* out) {
  // The one line written for every key walked, up to two million in a
  // batch: its fixed parts go out as whole pieces.
  out->append(R"({"type":"key","code":)");
  // Goes in as it is, since code_json brings its own quotes and escapes.
  out->append(code_json);
  out->append(R"(,"record":)");
  AppendDecimal(visit.record_number, out);
  out->append(R"(,"name":)");
  AppendJsonCp437String(visit.key_name, out);
  out->append(R"(,"pointer":)");
  AppendDecimal(visit.address_pointer, out);
  const KeyOutcomeRow& row = RowOf(visit.outcome);
  out->append(R"(,"outcome":")");
  out->append(row.group);
  // The exported row alone has an empty reason. The piece below first closes the outcome's quote,
  // and the single quote pushed after this branch closes whichever value came last.
  if (!row.reason.empty()) {
    out->append(R"(","reason":")");
    out->append(row.reason);
  }
  out->push_back('"');
  // What each reason says besides.
  if (visit.outcome == KeyOutcome::kBeyondAddressFile) {
    out->append(R"(,"bytes_present":)");
    AppendDecimal(visit.address_bytes_present, out);
  } else if (visit.outcome == KeyOutcome::kControlByte) {
    out->append(R"(,"offset":)");
    // Read without a test: a visit whose outcome is kControlByte must have control_byte set.
    AppendDecimal(visit.control_byte->record_offset, out);
    out->append(R"(,"field":")");
    out->append(AddressFieldName(visit.control_byte->field));
    out->append(R"(","byte":)");
    AppendDecimal(visit.control_byte->value, out);
  }
  out->push_back('}');
  out->push_back('\n');
}

void AppendOrphanLedgerLine(std::string_view code_json, std::int64_t record,
                            const converter::AddressFields& fields,
                            std::string* out) {
  JsonObject line(out);
  // The code goes through AddJson because Add would quote and escape it a second time.
  line.Add("type", "orphan")
      .AddJson("code", code_json)
      .Add("record", record)
      .AddCp437("name", fields[0])
      .Add("passes_selection", converter::PassesSelection(fields));
  line.End();
}

std::string SummaryLedgerLine(const CodeRecord& record) {
  std::string text;
  JsonObject line(&text);
  line.Add("type", "summary")
      .Add("version", kReportVersion)
      .Add("code", record.code.label)
      .Add("status", StatusName(record.status));
  // Missing totals are enough for this short form, whatever the status, because the members
  // further down dereference them.
  if (record.status == CodeStatus::kFailed || !record.totals) {
    line.Add("error", record.error ? record.error->message() : "");
    if (!record.placed.empty()) {
      std::vector<std::string> outputs;
      for (const PlacedFile& file : record.placed) outputs.push_back(file.path);
      line.Add("outputs", outputs);
    }
    line.End();
    return text;
  }
  const Totals& t = *record.totals;
  line.Add("key_count", t.key_count)
      .Add("key_records", t.key_records)
      .Add("key_remainder_bytes", t.key_remainder)
      .Add("walked", t.walked)
      .Add("live", t.live);
  // by_outcome has to be counted in the table's order, the place IndexOf gives: row 1 writes
  // by_outcome[1] as not_live_deleted_marker. Moving a row moves its member in the line too.
  for (std::size_t i = 0; i < kKeyOutcomes.size(); ++i) {
    line.Add(MemberName(kKeyOutcomes[i]), t.by_outcome[i]);
  }
  line.Add("address_records", t.address_records)
      .Add("address_remainder_bytes", t.address_remainder)
      .Add("reached", t.reached)
      .Add("orphans", t.orphans)
      .Add("keys_sharing_a_record", t.shared)
      .Add("export_bytes", t.export_bytes)
      .Add("notes", Disagreements(t));
  line.End();
  return text;
}

}  // namespace batch
