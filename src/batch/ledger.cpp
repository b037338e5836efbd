// The report's objects, member by member.
#include "batch/ledger.hpp"

#include "batch/json_text.hpp"

namespace batch {
namespace {

using converter::KeyOutcome;

constexpr std::string_view kFieldNames[] = {"name", "line1", "line2", "line3",
                                            "line4"};

std::string_view StatusName(CodeStatus status) {
  switch (status) {
    case CodeStatus::kExported:
      return "exported";
    case CodeStatus::kFileEmpty:
      return "file_empty";
    case CodeStatus::kChecked:
      return "checked";
    case CodeStatus::kFailed:
      return "failed";
  }
  return "";
}

}  // namespace

std::string_view AddressFieldName(std::size_t field) {
  return field < std::size(kFieldNames) ? kFieldNames[field] : "";
}

void AppendKeyLedgerLine(std::string_view code_json,
                         const converter::KeyVisit& visit, std::string* out) {
  // The one line written for every key walked, up to two million in a
  // batch: its fixed parts go out as whole pieces.
  out->append(R"({"type":"key","code":)");
  out->append(code_json);
  out->append(R"(,"record":)");
  AppendDecimal(visit.record_number, out);
  out->append(R"(,"name":)");
  AppendJsonCp437String(visit.key_name, out);
  out->append(R"(,"pointer":)");
  AppendDecimal(visit.address_pointer, out);
  switch (visit.outcome) {
    case KeyOutcome::kExported:
      out->append(R"(,"outcome":"exported"})");
      break;
    case KeyOutcome::kPointerNotAbove2:
      out->append(R"(,"outcome":"not_live","reason":"pointer_at_most_2"})");
      break;
    case KeyOutcome::kDeleted:
      out->append(R"(,"outcome":"not_live","reason":"deleted_marker"})");
      break;
    case KeyOutcome::kPastAddressFile:
      out->append(
          R"(,"outcome":"not_exported","reason":"beyond_address_file","bytes_present":)");
      AppendDecimal(visit.address_bytes_present, out);
      out->push_back('}');
      break;
    case KeyOutcome::kControlByte:
      out->append(
          R"(,"outcome":"not_exported","reason":"control_byte","offset":)");
      AppendDecimal(visit.control_byte->record_offset, out);
      out->append(R"(,"field":")");
      out->append(AddressFieldName(visit.control_byte->field));
      out->append(R"(","byte":)");
      AppendDecimal(visit.control_byte->value, out);
      out->push_back('}');
      break;
  }
  out->push_back('\n');
}

void AppendOrphanLedgerLine(std::string_view code_json, std::int64_t record,
                            const converter::AddressFields& fields,
                            std::string* out) {
  JsonObject line(out);
  line.Add("type", "orphan")
      .AddJson("code", code_json)
      .Add("record", record)
      .AddCp437("name", fields[0])
      .Add("passes_selection", converter::PassesSelection(fields));
  line.End();
}

std::string SummaryLedgerLine(std::string_view code, CodeStatus status,
                              const Totals& t, std::string_view error) {
  std::string text;
  JsonObject line(&text);
  line.Add("type", "summary")
      .Add("version", kReportVersion)
      .Add("code", code)
      .Add("status", StatusName(status));
  if (status == CodeStatus::kFailed) {
    line.Add("error", error);
    line.End();
    return text;
  }
  line.Add("key_count", t.key_count)
      .Add("key_records", t.key_records)
      .Add("key_remainder_bytes", t.key_remainder)
      .Add("walked", t.walked)
      .Add("live", t.live)
      .Add("not_live_pointer_at_most_2", t.not_live_pointer)
      .Add("not_live_deleted_marker", t.not_live_deleted)
      .Add("exported", t.exported)
      .Add("not_exported_beyond_address_file", t.beyond_address_file)
      .Add("not_exported_control_byte", t.control_byte)
      .Add("address_records", t.address_records)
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
