// CSV rows and JSON Lines records of exported address records.
#include "batch/formats.hpp"

#include "batch/json_text.hpp"
#include "batch/ledger.hpp"
#include "services/codepage/cp437_text.hpp"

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

std::string_view Trimmed(std::string_view cp437_field) {
  const std::size_t end = cp437_field.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view()
                                       : cp437_field.substr(0, end + 1);
}

std::string CsvHeader() { return "name,line1,line2,line3,line4\r\n"; }

namespace {

// Whether RFC 4180 wants a field in quotes: it holds a comma, a quote, CR
// or LF. One pass without a branch per byte.
bool NeedsQuotes(std::string_view text) {
  bool special = false;
  for (const char c : text) {
    special |= c == ',' || c == '"' || c == '\r' || c == '\n';
  }
  return special;
}

}  // namespace

void AppendCsvRow(const converter::AddressFields& fields, std::string* out) {
  std::string& row = *out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row.push_back(',');
    // The characters that need quotes are ASCII: the same bytes in code
    // page 437 and in UTF-8.
    const std::string_view text = Trimmed(fields[i]);
    if (!NeedsQuotes(text)) {
      services::codepage::AppendCp437AsUtf8(text, out);
      continue;
    }
    row.push_back('"');
    for (std::size_t start = 0;;) {
      const std::size_t quote = text.find('"', start);
      services::codepage::AppendCp437AsUtf8(text.substr(start, quote - start),
                                            out);
      if (quote == std::string_view::npos) break;
      row.append("\"\"");
      start = quote + 1;
    }
    row.push_back('"');
  }
  row.append("\r\n");
}

void AppendJsonlRecord(std::string_view code_json, std::int32_t key_record,
                       const converter::AddressFields& fields,
                       std::string* out) {
  JsonObject record(out);
  record.AddJson("code", code_json)
      .Add("record", static_cast<std::int64_t>(key_record));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    record.AddCp437(AddressFieldName(i), Trimmed(fields[i]));
  }
  record.End();
}

}  // namespace batch
