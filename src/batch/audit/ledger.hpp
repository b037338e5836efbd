// The report's lines, JSON Lines: first how the run was called; one object
// per key record of NAME.KEY (walked, or past the key count), one per
// orphan address record or run of empty ones, one summary per billing
// code; one per name --all skipped, and the run's total last. The names of the
// objects and their members are fixed (the summary's "version" says which set);
// the manual page lists them. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/audit/total_members.hpp"
#include "batch/audit/totals.hpp"
#include "batch/exports/forms.hpp"
#include "batch/util/json_text.hpp"
#include "converter/conversion.hpp"

namespace batch {

// The version of the report's objects, in the run object, every summary
// and the run total.
inline constexpr int kReportVersion = 3;

// The code page a report of version 2 had its names decoded from, and
// the one of a run without --codepage.
inline constexpr int kReportCodePage = 437;

// How the run was called, as far as it shapes the outputs but not what
// they say of the data: two runs called otherwise write other files of
// the same records.
struct RunCall {
  std::optional<std::string> output_dir;  // -o; none: beside the inputs
  std::vector<Format> formats;            // --format, each once
  bool check = false;                     // --check: no export written
  int code_page = kReportCodePage;
};

// {"type":"run","version":3,"output_dir":"out"|null,"forms":["asc",...],
//  "check":b,"code_page":437}: the report's first line. The forms in the
// order of their table, whatever the order given; the folder of -o as
// AddHostName writes a host name ("output_dir_bytes" beside it when it
// escapes).
std::string RunCallLedgerLine(const RunCall& call);

// {"type":"key","code":...,"record":n,"name":...,"pointer":p,
//  "outcome":"exported"|"not_live"|"not_exported", "reason":..., ...,
//  "reach":..., "address_xxh64":...} for a key record walked, `counted` as
// the totals counted it; an exported one has the digest of its address
// record (AppendAddressDigest). Appended to *out; `code_json` is the code as a
// JSON string (JsonString), made once for all its lines.
// The names of every line are read in `code_page`.
void AppendKeyLedgerLine(std::string_view code_json,
                         const converter::KeyVisit& visit,
                         const TotalsCounter::Counted& counted,
                         std::string* out,
                         services::codepage::CodePage code_page = {});

// {"type":"key",...,"outcome":"not_walked","reason":"past_key_count",
//  "would_be_live":b} for a key record past the key count.
void AppendPastCountLedgerLine(std::string_view code_json, std::int64_t record,
                               std::string_view name, std::int16_t pointer,
                               bool would_be_live, std::string* out,
                               services::codepage::CodePage code_page = {});

// {"type":"orphan","code":...,"record":n,"name":...,"passes_selection":b,
//  "kind":..., "deleted_keys":[...], "keys_past_count":[...],
//  "address_xxh64":...}
void AppendOrphanLedgerLine(std::string_view code_json, std::int64_t record,
                            const converter::AddressFields& fields,
                            const PointedAtBy& by, std::string* out,
                            services::codepage::CodePage code_page = {});

// The digest of an address record's stored bytes, its five fields in
// record order (128 bytes; a cut last record with its missing bytes as
// zeros, as the walk reads it): XXH64, seed 0, as 16 lower-case hex digits
// (what `xxhsum -H1` prints for the record's bytes), quoted. Of the bytes,
// not of their text, so that it names a record whose content changed
// whatever code page its names are shown in. Appended to *out.
void AppendAddressDigest(const converter::AddressFields& fields,
                         std::string* out);

// {"type":"orphan_run","code":...,"first":a,"last":b,"records":n,
//  "kind":"no_key","passes_selection":false}: address records a to b, all
// zero bytes, no key at any of them.
void AppendOrphanRunLedgerLine(std::string_view code_json, std::int64_t first,
                               std::int64_t last, std::string* out);

// The summary's members from "key_count" to "notes": every member of the
// code's totals it knows, in the order of their table; of a code whose
// walk completed, its identities and disagreements after them.
void AddTotalsMembers(const KnownTotals& totals, JsonObject& line);

// {"type":"skipped","name":...,"why":...}: a name --all did not take; the
// name as AddHostName writes it.
std::string SkippedLedgerLine(std::string_view name, std::string_view why);

// {"type":"leftover","path":...,"size":n}: an export-form file of an output
// folder that no code of the run wrote; the path as AddHostName writes it.
std::string LeftoverLedgerLine(std::string_view path, std::uint64_t size);

}  // namespace batch
