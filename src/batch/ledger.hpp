// The report's lines, JSON Lines: one object per key record walked, one per
// orphan address record, one summary per billing code. The names of the
// objects and their members are fixed (the summary's "version" says which
// set); the manual page lists them. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "batch/record.hpp"
#include "batch/totals.hpp"
#include "converter/conversion.hpp"

namespace batch {

// The version of the report's objects, in every summary.
inline constexpr int kReportVersion = 1;

// {"type":"key","code":...,"record":n,"name":...,"pointer":p,
//  "outcome":"exported"|"not_live"|"not_exported", "reason":..., ...}
// Appended to *out; `code_json` is the code as a JSON string (JsonString),
// made once for all its lines.
void AppendKeyLedgerLine(std::string_view code_json,
                         const converter::KeyVisit& visit, std::string* out);

// {"type":"orphan","code":...,"record":n,"name":...,"passes_selection":b}
// Appended to *out, `code_json` as for a key.
void AppendOrphanLedgerLine(std::string_view code_json, std::int64_t record,
                            const converter::AddressFields& fields,
                            std::string* out);

// {"type":"summary","version":1,"code":...,"status":..., the totals...,
//  "notes":[...]}; for a failed code the status, "error", the outputs it
// put in place ("outputs", when there are any) and no totals.
std::string SummaryLedgerLine(const CodeRecord& record);

// The name of field `field` (0..4) of an address record: "name",
// "line1".."line4".
std::string_view AddressFieldName(std::size_t field);

}  // namespace batch
