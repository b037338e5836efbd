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

std::string CsvHeader(bool with_source) {
  return std::string(with_source ? "code,key_record,address_record," : "") +
         "name,line1,line2,line3,line4\r\n";
}

namespace {

// Whether any byte of `text` is one `special` picks (it answers 1 or 0).
// One pass without a branch, which the compiler can make a vector loop.
template <typename Special>
bool AnyByte(std::string_view text, Special special) {
  unsigned any = 0;
  for (const char c : text) any |= special(static_cast<unsigned char>(c));
  return any != 0;
}

// Whether RFC 4180 wants a byte in quotes: a comma, a quote, CR or LF.
unsigned Quoted(unsigned byte) {
  return static_cast<unsigned>(byte == ',') |
         static_cast<unsigned>(byte == '"') |
         static_cast<unsigned>(byte == '\r') |
         static_cast<unsigned>(byte == '\n');
}
bool NeedsQuotes(std::string_view text) { return AnyByte(text, Quoted); }

// Whether a field of code page 437 goes out as it is: no quotes wanted,
// and no byte of 128 or more, the only ones UTF-8 writes differently.
bool AsItIs(std::string_view cp437) {
  return !AnyByte(cp437,
                  [](unsigned byte) { return Quoted(byte) | (byte >> 7); });
}

}  // namespace

namespace {

// One field, quoted where RFC 4180 wants it; `convert` appends a piece of
// the field's text as UTF-8.
template <typename Convert>
void AppendCsvField(std::string_view text, Convert&& convert,
                    std::string& row) {
  if (!NeedsQuotes(text)) {
    convert(text);
    return;
  }
  row.push_back('"');
  for (std::size_t start = 0;;) {
    const std::size_t quote = text.find('"', start);
    convert(text.substr(start, quote - start));
    if (quote == std::string_view::npos) break;
    row.append("\"\"");
    start = quote + 1;
  }
  row.push_back('"');
}

}  // namespace

std::string CsvField(std::string_view utf8) {
  std::string field;
  AppendCsvField(
      utf8, [&](std::string_view piece) { field.append(piece); }, field);
  return field;
}

void AppendCsvRow(const converter::AddressFields& fields, std::string* out) {
  std::string& row = *out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row.push_back(',');
    const std::string_view text = Trimmed(fields[i]);
    // Most fields, two million rows of them in a large batch.
    if (AsItIs(text)) {
      row.append(text);
      continue;
    }
    // The characters that need quotes are ASCII: the same bytes in code
    // page 437 and in UTF-8.
    AppendCsvField(
        text,
        [out](std::string_view piece) {
          services::codepage::AppendCp437AsUtf8(piece, out);
        },
        row);
  }
  row.append("\r\n");
}

void AppendCsvRow(std::string_view code_csv, const RecordSource& source,
                  const converter::AddressFields& fields, std::string* out) {
  out->append(code_csv);
  out->push_back(',');
  AppendDecimal(source.key_record, out);
  out->push_back(',');
  AppendDecimal(source.address_record, out);
  out->push_back(',');
  AppendCsvRow(fields, out);
}

void AppendJsonlRecord(std::string_view code_json, const RecordSource& source,
                       bool with_source, const converter::AddressFields& fields,
                       std::string* out) {
  JsonObject record(out);
  record.AddJson("code", code_json)
      .Add("record", static_cast<std::int64_t>(source.key_record));
  if (with_source) {
    record.Add("key_record", static_cast<std::int64_t>(source.key_record))
        .Add("address_record",
             static_cast<std::int64_t>(source.address_record));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    record.AddCp437(AddressFieldName(i), Trimmed(fields[i]));
  }
  record.End();
}

}  // namespace batch
