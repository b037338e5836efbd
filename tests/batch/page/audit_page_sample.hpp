// A small crafted run for the audit page, with plain --strict: every
// reason a key record is left out, every kind of orphan, a record of each
// check that needs a look, codes that export and fail --strict's checks,
// a failed code, a skipped name, a leftover, code page 437 letters, a
// code whose text looks like another code page, control bytes and names
// that look like markup; and the page the module writes of it.
#pragma once

#include <string>
#include <vector>

#include "batch/page/audit_page.hpp"
#include "services/files/posix_os.hpp"

namespace batch::page_sample {

struct CodeInput {
  PageCode code;
  std::vector<PageLeftOutKey> left_out;
  std::vector<PageOrphan> orphans;
};

struct Run {
  PageRun run;
  std::vector<CodeInput> codes;
  PageRunEnd end;
  std::vector<Change> changes;  // since an earlier run, with end.comparison
};

inline PageLeftOutKey Key(std::int64_t record, std::string name,
                          std::int64_t pointer, KeyFate reason, bool live) {
  PageLeftOutKey key;
  key.record = record;
  key.name = std::move(name);
  key.pointer = pointer;
  key.reason = reason;
  key.live = live;
  return key;
}

inline PageOrphan Orphan(std::int64_t record, std::string name, bool passes,
                         OrphanKind kind, std::vector<std::int64_t> keys) {
  return PageOrphan{record, std::move(name), passes, kind, std::move(keys)};
}

// The walked key records of `fate` in `t`.
inline void SetFate(Totals& t, KeyFate fate, std::uint64_t count) {
  t.by_fate[IndexOf(fate)] = count;
}

// The totals of a walk, as far as the page shows them: the key count, the
// key records NAME.KEY holds, those walked and exported; the address
// records NAME.ADD holds (records 1 and 2 not read) and those reached.
inline Totals Walk(std::int64_t key_count, std::uint64_t key_records,
                   std::uint64_t walked, std::uint64_t exported,
                   std::uint64_t address_records, std::uint64_t reached) {
  Totals t;
  t.key_count = key_count;
  t.key_records = key_records;
  t.walked = walked;
  SetFate(t, KeyFate::kExported, exported);
  t.address_records = address_records;
  t.not_read = 2;
  t.reached = reached;
  return t;
}

// The run's totals: the sum of its codes, as the batch states them.
inline CodesTotals SumOf(const std::vector<CodeInput>& codes) {
  CodesTotals sum;
  for (const CodeInput& input : codes) sum.Add(input.code.totals);
  return sum;
}

inline Run Sample() {
  using R = KeyFate;
  using K = OrphanKind;
  Run sample;
  sample.run.arguments = {"--all",        "--strict", "--report",
                          "ledger.jsonl", "--html",   "audit.html",
                          "/data/billing"};
  sample.run.tool_version = "1.0.0";
  sample.run.report_version = 2;
  sample.run.manifest_name = "SHA256SUMS";

  // B17: NAME.KEY holds records 1..12, the key count is 11: records
  // 2..11 walked, record 12 past the count. Five exported keys and the
  // control-byte key reach address records 3, 6, 8, 9, 11 and 12; 4, 5, 7
  // and 10 are orphans.
  CodeInput b17;
  b17.code.label = "B17";
  b17.code.status = CodeStatus::kExported;
  Totals& b = b17.code.totals.walked = Walk(11, 11, 10, 5, 12, 6);
  SetFate(b, R::kPointerNotAbove2, 1);
  SetFate(b, R::kDeleted, 2);
  SetFate(b, R::kBeyondAddressFile, 1);
  SetFate(b, R::kControlByte, 1);
  b.past_key_count = 1;
  b.past_key_count_would_be_live = 1;
  b.orphans = 4;
  b.orphans_by_kind = {2, 1, 1};
  b17.left_out = {
      Key(3, "||||||SMITH", 7, R::kDeleted, false),
      Key(5, "<script>", 2, R::kPointerNotAbove2, false),
      Key(6, "||||||JONES", 9, R::kDeleted, false),
      Key(8, "FAR AWAY", 90, R::kBeyondAddressFile, true),
      Key(9, "BELL\x07RING", 11, R::kControlByte, true),
      Key(12, "M\x8EHLER", 4, R::kPastKeyCount, true),
  };
  b17.left_out[4].control_byte = 7;
  b17.left_out[4].control_field = 2;
  b17.left_out[4].control_offset = 57;
  b17.code.strict_failures = std::vector<StrictFailure>{
      {StrictCheck::kLiveNotExported, "key records 8, 9"},
      {StrictCheck::kLivePastKeyCount, "key record 12"},
      {StrictCheck::kUnreferencedOrphan, "address record 5"}};
  b17.orphans = {
      Orphan(4, "M\x8EHLER GMBH", true, K::kBehindKeysPastCount, {12}),
      Orphan(5, "<img src=x onerror=alert(1)>", true, K::kNoKey, {}),
      Orphan(7, "SMITH & SONS", true, K::kBehindDeletedKeys, {3}),
      Orphan(10, "TAB\tIN NAME", false, K::kNoKey, {}),
  };

  // C20: the key count runs past the end of NAME.KEY: two phantom
  // records walked.
  CodeInput c20;
  c20.code.label = "C20";
  c20.code.status = CodeStatus::kExported;
  // Records 2..4 held, 5 and 6 past the end.
  c20.code.totals.walked = Walk(6, 3, 5, 3, 5, 3);
  SetFate(c20.code.totals.walked, R::kPastKeyFile, 2);
  c20.left_out = {Key(5, "", 0, R::kPastKeyFile, false),
                  Key(6, "", 0, R::kPastKeyFile, false)};
  c20.left_out[0].name.assign(12, '\0');
  c20.left_out[1].name.assign(12, '\0');
  c20.code.strict_failures = std::vector<StrictFailure>{
      {StrictCheck::kKeyCountPastEnd,
       "key count 6, key records 5, 6 past the end of NAME.KEY"}};
  c20.code.hint =
      "2 fields look like code page 850 (or 852, 775); try --codepage 850";

  // A clean code: nothing left out, no details.
  CodeInput d4;
  d4.code.label = "D4";
  d4.code.status = CodeStatus::kExported;
  d4.code.totals.walked = Walk(3, 2, 2, 2, 4, 2);
  d4.code.strict_failures.emplace();

  // A failed code: NAME.ADD missing, NAME.KEY counted as far as it goes.
  CodeInput e9;
  e9.code.label = "E9<script>alert(2)</script>";
  e9.code.status = CodeStatus::kFailed;
  e9.code.error = "cannot open E9.ADD (error 53: file not found)";
  Totals& e = e9.code.totals.walked;
  e.key_records = 4;
  e.past_key_count = 4;
  e.past_key_count_would_be_live = 1;
  e9.left_out = {Key(2, "ANNA", 3, R::kPastKeyCount, true),
                 Key(3, "||||||BEN", 4, R::kPastKeyCount, false),
                 Key(4, "CARL", 2, R::kPastKeyCount, false),
                 Key(5, "DORA", 1, R::kPastKeyCount, false)};

  sample.codes = {b17, c20, d4, e9};
  sample.end.totals = SumOf(sample.codes);
  sample.end.codes_by_status = {3, 0, 0, 1};
  sample.end.leftovers = {"OLD.CSV"};
  sample.end.skipped = {{"notes.txt", "not a key file"},
                        {"X1.KEY", "no X1.ADD beside it"}};
  // B17, the first code that fails, fails --strict.
  sample.end.exit_status = 65;
  sample.end.strict_checks = DefaultStrictChecks();
  return sample;
}

// A run of D4 alone, nothing left out, nothing outside the codes.
inline Run Clean() {
  Run sample = Sample();
  sample.codes = {sample.codes[2]};
  sample.end.totals = SumOf(sample.codes);
  sample.end.codes_by_status = {1, 0, 0, 0};
  sample.end.leftovers.clear();
  sample.end.skipped.clear();
  sample.end.exit_status = 0;
  return sample;
}

// The page of `sample`, its spools in `spool_folder`.
inline std::string Render(const Run& sample, const std::string& spool_folder) {
  services::files::PosixOs os;
  AuditPage page(os, services::files::HostPath(spool_folder), sample.run);
  for (const CodeInput& input : sample.codes) {
    page.BeginCode(input.code);
    for (const PageLeftOutKey& key : input.left_out) page.LeftOut(key);
    for (const PageOrphan& orphan : input.orphans) page.Orphan(orphan);
    page.EndCode();
  }
  for (const Change& change : sample.changes) page.Changed(change);
  std::string text;
  page.Finish(sample.end, [&](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace batch::page_sample
