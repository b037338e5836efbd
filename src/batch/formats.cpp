// CSV rows and JSON Lines records of exported address records.
#include "batch/formats.hpp"

#include "batch/json_text.hpp"
#include "batch/ledger.hpp"
#include "services/files/cp437_names.hpp"

namespace batch {

std::string_view FormatExtension(Format format) {
  switch (format) {
    case Format::kAsc:
      return ".ASC";
    case Format::kCsv:
      return ".csv";
    case Format::kJsonl:
      return ".jsonl";
  }
  return "";
}

std::string TrimmedUtf8(std::string_view cp437_field) {
  const std::size_t end = cp437_field.find_last_not_of(' ');
  return services::files::Cp437ToUtf8(end == std::string_view::npos
                                          ? std::string_view()
                                          : cp437_field.substr(0, end + 1));
}

std::string CsvHeader() { return "name,line1,line2,line3,line4\r\n"; }

std::string CsvRow(const converter::AddressFields& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row.push_back(',');
    const std::string text = TrimmedUtf8(fields[i]);
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
      row += text;
      continue;
    }
    row.push_back('"');
    for (const char c : text) {
      if (c == '"') row.push_back('"');
      row.push_back(c);
    }
    row.push_back('"');
  }
  return row + "\r\n";
}

std::string JsonlRecord(std::string_view code, std::int32_t key_record,
                        const converter::AddressFields& fields) {
  JsonObject record;
  record.Add("code", code).Add("record", static_cast<std::int64_t>(key_record));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    record.Add(AddressFieldName(i), TrimmedUtf8(fields[i]));
  }
  return record.Line();
}

}  // namespace batch
