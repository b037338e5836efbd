// The report's objects, member by member.
#include "batch/ledger.hpp"

#include "batch/json_text.hpp"
#include "services/files/cp437_names.hpp"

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

std::string KeyLedgerLine(std::string_view code,
                          const converter::KeyVisit& visit) {
  JsonObject line;
  line.Add("type", "key")
      .Add("code", code)
      .Add("record", static_cast<std::int64_t>(visit.record_number))
      .Add("name", services::files::Cp437ToUtf8(visit.key_name))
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
  return line.Line();
}

std::string OrphanLedgerLine(std::string_view code, std::int64_t record,
                             const converter::AddressFields& fields) {
  JsonObject line;
  line.Add("type", "orphan")
      .Add("code", code)
      .Add("record", record)
      .Add("name", services::files::Cp437ToUtf8(fields[0]))
      .Add("passes_selection", converter::PassesSelection(fields));
  return line.Line();
}

std::string SummaryLedgerLine(std::string_view code, CodeStatus status,
                              const Totals& t, std::string_view error) {
  JsonObject line;
  line.Add("type", "summary")
      .Add("version", kReportVersion)
      .Add("code", code)
      .Add("status", StatusName(status));
  if (status == CodeStatus::kFailed) {
    line.Add("error", error);
    return line.Line();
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
  return line.Line();
}

}  // namespace batch
