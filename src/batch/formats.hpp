// The modern forms of an export, beside the faithful NAME.ASC: NAME.csv
// (RFC 4180) and NAME.jsonl (one JSON object a record), both UTF-8 decoded
// from code page 437 by the project's one table, each field without its
// trailing blanks. The same records in the same order as NAME.ASC. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "converter/address_file.hpp"

namespace batch {

enum class Format { kAsc, kCsv, kJsonl };

// The file name's extension for each form: ".ASC", ".csv", ".jsonl".
std::string_view FormatExtension(Format format);

// The byte-order mark CSV gets with --bom.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// "name,line1,line2,line3,line4" and CR LF.
std::string CsvHeader();

// One CSV row: the five fields, trailing blanks cut, in quotes where RFC
// 4180 needs them (a comma, a quote, CR or LF; quotes doubled), CR LF.
// Appended to *out.
void AppendCsvRow(const converter::AddressFields& fields, std::string* out);

// {"code":...,"record":n,"name":...,"line1":...,...,"line4":...} and LF.
// Appended to *out; `code_json` is the code as a JSON string (JsonString).
void AppendJsonlRecord(std::string_view code_json, std::int32_t key_record,
                       const converter::AddressFields& fields,
                       std::string* out);

// A field without its trailing blanks (still code page 437).
std::string_view Trimmed(std::string_view cp437_field);

}  // namespace batch
