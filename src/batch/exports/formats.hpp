// The pieces of the modern forms of an export, beside the faithful
// NAME.ASC: NAME.csv (RFC 4180) and NAME.jsonl (one JSON object a record),
// both UTF-8 decoded from code page 437 by the project's one table, each
// field without its trailing blanks. The same records in the same order as
// NAME.ASC. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "converter/address_file.hpp"
#include "services/codepage/code_page.hpp"

namespace batch {

// The byte-order mark CSV gets with --bom.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Where an exported record comes from, for --with-source.
struct RecordSource {
  std::int32_t key_record = 0;
  std::int16_t address_record = 0;
};

// "name,line1,line2,line3,line4" and CR LF; with the source,
// "code,key_record,address_record," before it.
std::string CsvHeader(bool with_source);

// The code as the first field of a CSV row, made once for all its rows.
std::string CsvField(std::string_view utf8);

// One CSV row: with a source, the code (`code_csv`, made by CsvField), the
// key record and the address record first; then the five fields, trailing
// blanks cut, in quotes where RFC 4180 needs them (a comma, a quote, CR or
// LF; quotes doubled), CR LF. Appended to *out.
// The fields are read in `code_page`.
void AppendCsvRow(const converter::AddressFields& fields, std::string* out,
                  services::codepage::CodePage code_page = {});
void AppendCsvRow(std::string_view code_csv, const RecordSource& source,
                  const converter::AddressFields& fields, std::string* out,
                  services::codepage::CodePage code_page = {});

// {"code":...,"record":n,"name":...,"line1":...,...,"line4":...} and LF,
// with a source also "key_record" and "address_record" after "record".
// Appended to *out; `code_json` is the code as a JSON string (JsonString).
void AppendJsonlRecord(std::string_view code_json, const RecordSource& source,
                       bool with_source, const converter::AddressFields& fields,
                       std::string* out,
                       services::codepage::CodePage code_page = {});

// The name of field `field` (0..4) of an address record in every form that
// names the fields: "name", "line1".."line4".
std::string_view AddressFieldName(std::size_t field);

// A field without its trailing blanks (still code page 437).
std::string_view Trimmed(std::string_view cp437_field);

}  // namespace batch
