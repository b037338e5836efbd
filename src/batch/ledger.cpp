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
  JsonObject line(out);
  line.Add("type", "key")
      .AddJson("code", code_json)
      .Add("record", static_cast<std::int64_t>(visit.record_number))
      .AddCp437("name", visit.key_name)
      .Add("pointer", static_cast<std::int64_t>(visit.address_pointer));
  switch (visit.outcome) {
    case KeyOutcome::kExported:
      line.Add("outcome", "exported");
      break;
    case KeyOutcome::kPointerNotAbove2:
      line.Add("outcome", "not_live").Add("reason", "pointer_at_most_2");
      break;
    case KeyOutcome::kDeleted:
      line.Add("outcome", "not_live").Add("reason", "deleted_marker");
      break;
    case KeyOutcome::kPastAddressFile:
      line.Add("outcome", "not_exported")
          .Add("reason", "beyond_address_file")
          .Add("bytes_present",
               static_cast<std::uint64_t>(visit.address_bytes_present));
      break;
    case KeyOutcome::kControlByte:
      line.Add("outcome", "not_exported")
          .Add("reason", "control_byte")
          .Add("offset",
               static_cast<std::uint64_t>(visit.control_byte->record_offset))
          .Add("field", AddressFieldName(visit.control_byte->field))
          .Add("byte", static_cast<int>(visit.control_byte->value));
      break;
  }
  line.End();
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
