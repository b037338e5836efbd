// CSV rows and JSON Lines records of exported address records.
#include "batch/exports/formats.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "batch/util/json_text.hpp"
#include "services/codepage/cp437_text.hpp"

namespace batch {

namespace {

// Eight bytes at a time: the high bit of each byte of the answer is set
// where `word` holds `byte` (and nowhere else, as long as the answer is
// only asked whether it is zero).
constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;
std::uint64_t Where(std::uint64_t word, unsigned char byte) {
  const std::uint64_t zero_where_byte = word ^ (kEveryByte * byte);
  return (zero_where_byte - kEveryByte) & ~zero_where_byte & kHighBits;
}
std::uint64_t WordAt(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

std::string_view AddressFieldName(std::size_t field) {
  static constexpr std::string_view kFieldNames[] = {"name", "line1", "line2",
                                                     "line3", "line4"};
  return field < std::size(kFieldNames) ? kFieldNames[field] : "";
}

std::string_view Trimmed(std::string_view cp437_field) {
  // Fields are mostly blanks at their end: eight at a time, then one.
  constexpr std::uint64_t kBlanks = kEveryByte * ' ';
  std::size_t end = cp437_field.size();
  while (end >= 8 && WordAt(cp437_field.data() + end - 8) == kBlanks) end -= 8;
  while (end > 0 && cp437_field[end - 1] == ' ') --end;
  return cp437_field.substr(0, end);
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

// Whether a field goes out as it is: no quotes wanted, and no byte of 128
// or more, the only ones UTF-8 writes differently in any code page.
// Eight bytes at a time, then the rest one by one.
bool AsItIs(std::string_view cp437) {
  std::size_t at = 0;
  for (; at + 8 <= cp437.size(); at += 8) {
    const std::uint64_t word = WordAt(cp437.data() + at);
    if (((word & kHighBits) | Where(word, ',') | Where(word, '"') |
         Where(word, '\r') | Where(word, '\n')) != 0) {
      return false;
    }
  }
  return !AnyByte(cp437.substr(at),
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

void AppendCsvRow(const converter::AddressFields& fields, std::string* out,
                  services::codepage::CodePage code_page) {
  // Most rows, two million of them in a large batch, hold nothing but
  // fields that go out as they are: such a row is put in place at once.
  std::array<std::string_view, converter::kAddressFieldCount> texts;
  std::size_t length = texts.size() - 1 + 2;  // the commas and CR LF
  bool as_it_is = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    texts[i] = Trimmed(fields[i]);
    length += texts[i].size();
    as_it_is = as_it_is && AsItIs(texts[i]);
  }
  std::string& row = *out;
  if (as_it_is) {
    const std::size_t start = row.size();
    row.resize(start + length);
    char* at = row.data() + start;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) *at++ = ',';
      std::memcpy(at, texts[i].data(), texts[i].size());
      at += texts[i].size();
    }
    *at++ = '\r';
    *at = '\n';
    return;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) row.push_back(',');
    const std::string_view text = texts[i];
    if (AsItIs(text)) {
      row.append(text);
      continue;
    }
    // The characters that need quotes are ASCII: the same bytes in code
    // page 437 and in UTF-8.
    AppendCsvField(
        text,
        [out, code_page](std::string_view piece) {
          code_page.AppendAsUtf8(piece, out);
        },
        row);
  }
  row.append("\r\n");
}

void AppendCsvRow(std::string_view code_csv, const RecordSource& source,
                  const converter::AddressFields& fields, std::string* out,
                  services::codepage::CodePage code_page) {
  out->append(code_csv);
  out->push_back(',');
  AppendDecimal(source.key_record, out);
  out->push_back(',');
  AppendDecimal(source.address_record, out);
  out->push_back(',');
  AppendCsvRow(fields, out, code_page);
}

void AppendJsonlRecord(std::string_view code_json, const RecordSource& source,
                       bool with_source, const converter::AddressFields& fields,
                       std::string* out,
                       services::codepage::CodePage code_page) {
  JsonObject record(out);
  record.AddJson("code", code_json)
      .Add("record", static_cast<std::int64_t>(source.key_record));
  if (with_source) {
    record.Add("key_record", static_cast<std::int64_t>(source.key_record))
        .Add("address_record",
             static_cast<std::int64_t>(source.address_record));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    record.AddText(AddressFieldName(i), Trimmed(fields[i]), code_page);
  }
  record.End();
}

}  // namespace batch
