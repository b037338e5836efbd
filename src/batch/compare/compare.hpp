// What changed since an earlier run: the earlier run's report set against
// this run's, keyed by code, then by key record (for keys) and address
// record (for orphans); the inputs of the two runs by their hashes where
// both manifests have them. Reads the report's objects as JSON, tolerant of
// members and object types it does not know, so a report of any version
// can be set against one of any other. Pure: it reads streams it is given.
//
// A code is the same code in both runs when its label, as a path, is the
// same once normalised lexically: "." and empty names dropped, ".." taken
// back over the name before it, and an absolute path under one of the
// current folders given taken relative to it ("./bristol/B17",
// "bristol//B17" and "/home/ann/bristol/B17" run in /home/ann are one).
// The inputs' names are matched the same way.
//
// Two objects of one key are compared member by member, but for type,
// code and record (and a summary's version and code_bytes, the bytes its
// code's text says again): a member only one side has
// (one a later version added) is no change by itself, and is shown beside
// one that changed. An exported key and an orphan carry the digest of
// their address record's bytes, so a record whose content changed is a
// change however its text reads. Key and orphan records are compared only
// between codes that failed in neither run; a code that failed in one is
// one code_changed.
//
// How each run was called (the report's "run" object: -o, the forms,
// --check, the code page; a report without one, of version 2 or before,
// says only its code page, 437) is set apart: where both reports say a
// setting and it differs, that is one call_changed, and what follows
// from it is no change of a code: a summary's "outputs" are compared only
// between runs called alike in -o, the forms and --check, "checked" is
// the status "exported" or "file_empty" of a run with --check, and with
// two code pages the names' text is not compared (the digests are).
//
// Memory: the earlier report is read through once to index it, keeping per
// code its place in the stream and its summary; after that it is read one
// code at a time, in step with this run's objects, one object of each side
// at a time. So what it holds is one index entry per code (its label, two
// offsets, the summary's members: well under 2 KiB) and two report lines
// (each at most kMaxReportLine bytes), however many records the codes have;
// and the two manifests' input hashes (about 100 bytes per input) when
// given.
//
// The change objects of the report, one per line:
//   {"type":"change","change":KIND,"code":...,"record":n,"name":...,
//    "members":[...],"was":{...},"now":{...}}
//   change   code_new, code_gone, code_changed, key_new, key_gone,
//            key_changed, orphan_new, orphan_gone, orphan_changed,
//            input_changed, call_changed
//   code     the code's label as the report names it (not for inputs and
//            the call)
//   record   key_*: the key record; orphan_*: the address record
//   name     input_changed: the file as the manifests name it
//   members  *_changed: the members whose values differ, in name order
//   was,now  the members as they were and are: for *_changed those that
//            differ, for *_new ("now") and *_gone ("was") all of the
//            object's but type, code and record; input_changed has
//            {"sha256":...} in each; call_changed the run objects'
//            members that differ
//   changes  code_changed only: how many key and orphan changes it has
// Members without a value for a kind are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

// A report line longer than this is no line of a ledger; reading stops.
inline constexpr std::size_t kMaxReportLine = 1 << 20;
// A line whose values nest deeper than this (a report's own go two deep: a
// summary and its list of identities) is no line of a ledger; nor is one
// with a number past a double's range or an integer past 64 bits.
inline constexpr std::size_t kMaxReportDepth = 64;

// A stream that is no report (or no manifest): what, and where. The
// message names the source as it was given and the line, for example
// "old.jsonl line 3: not JSON", "old.jsonl line 9: a number out of range
// (1e400)". Every line that cannot be held is one, whatever its type.
class ReportFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ChangeKind {
  kCodeNew,
  kCodeGone,
  kCodeChanged,
  kKeyNew,
  kKeyGone,
  kKeyChanged,
  kOrphanNew,
  kOrphanGone,
  kOrphanChanged,
  kInputChanged,
  kCallChanged,  // how the run was called
};

// "code_new", ...: the value of a change object's "change".
std::string_view ChangeKindName(ChangeKind kind);

// One change. Also a row of the database's `changes` table: kind (as its
// name), code, record, name, members (comma-separated), was, now, changes.
struct Change {
  ChangeKind kind = ChangeKind::kCodeChanged;
  std::string code;                  // empty for input_ and call_changed
  std::int64_t record = 0;           // key_* and orphan_* only
  std::string name;                  // input_changed only
  std::vector<std::string> members;  // *_changed: in name order
  std::string was;            // a JSON object's text; empty when it has none
  std::string now;            // likewise
  std::uint64_t changes = 0;  // code_changed: its key and orphan changes
};

// Appends the change's report object and its line feed to *out.
void AppendChangeLine(const Change& change, std::string* out);

// What the comparison found, counted.
struct ChangeCounts {
  std::uint64_t codes_changed = 0;
  std::uint64_t codes_new = 0;
  std::uint64_t codes_gone = 0;
  // Key records of codes in both runs, as a person counts the exports:
  // exported now, not before (or not there before); exported before, not
  // now (left out, past the key count, or gone); exported in both with
  // another address record's content; the other key changes (outcome not
  // crossing "exported").
  std::uint64_t now_exported = 0;
  std::uint64_t now_left_out = 0;
  std::uint64_t exported_changed = 0;
  std::uint64_t keys_other = 0;
  std::uint64_t orphans_new = 0;
  std::uint64_t orphans_gone = 0;
  std::uint64_t orphans_changed = 0;
  std::uint64_t inputs_changed = 0;
  // How the runs were called otherwise, in a line of its own for standard
  // output (CallChangeLine); empty when alike. No change of the data, so
  // not in None().
  std::string called_otherwise;

  bool None() const;
};

// The first line of standard output (no line feed):
//   "no changes", or
//   C code[s] changed, N new, G gone: E record[s] now exported, L now left out
//   followed, each only when not 0, in this order, by
//   ", X exported record[s] changed"
//   ", K other key record change[s]"
//   "; A orphan[s] appeared" / ", D gone" / ", M changed" (after "; " the
//   first of them that is not 0)
//   "; I input[s] changed"
// for example "2 codes changed, 1 new, 0 gone: 3 records now exported, 1
// now left out; 1 orphan appeared".
std::string ChangeSummaryLine(const ChangeCounts& counts);

// The line of a call_changed: each setting that differs as this run has it
// and, in brackets, as the earlier run had it, for example "called
// otherwise than the earlier run: -o out (earlier: exports beside their
// inputs); forms asc, csv (earlier: asc)". The folder of -o as its bytes
// (HostBytesOfText), for the line to be shown as every host name is.
std::string CallChangeLine(const Change& change);

// The hashes of a manifest (as --manifest writes it, "HASH  NAME" lines as
// sha256sum reads them), of its inputs only: NAME.KEY and NAME.ADD by
// their names' last four characters in any letter case, each by its name
// as the reports write host names (EscapedHostText). Throws
// ReportFormatError, naming `source`, for a line of another form.
using InputHashes = std::map<std::string, std::string>;  // name -> hex
InputHashes ReadManifestInputs(std::istream& manifest, std::string_view source);

// The comparison, fed this run's report line by line.
class ReportComparison {
 public:
  using Sink = std::function<void(const Change&)>;

  // Reads `old_report` through once to index it; it must stay readable
  // and seekable while the comparison lasts. `old_source` and
  // `now_source` name the two reports in errors. `sink` receives each
  // change as it is found: a code's record changes and its code_changed
  // while its lines are fed, the call's change, gone codes and input
  // changes in Finish. `current_folders` (absolute, normalised or not):
  // where an absolute path of a code or an input is taken relative to.
  // Throws ReportFormatError.
  ReportComparison(std::istream& old_report, std::string old_source,
                   std::string now_source, Sink sink,
                   std::vector<std::string> current_folders = {});
  ~ReportComparison();
  ReportComparison(const ReportComparison&) = delete;
  ReportComparison& operator=(const ReportComparison&) = delete;

  // The next line of this run's report (its line feed may be there or
  // not), in the order the report holds them. Throws ReportFormatError.
  void Add(std::string_view line);

  // The inputs of both runs, from their manifests; once, before Finish.
  void Inputs(const InputHashes& was, const InputHashes& now);

  // Ends the comparison: how the runs were called, the codes of the
  // earlier run that this one does not have, the input changes; then the
  // counts.
  ChangeCounts Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Two reports from streams, both as the comparison reads them; the
// manifests' inputs when given (both, or neither compared).
ChangeCounts CompareReports(std::istream& old_report,
                            std::string_view old_source,
                            std::istream& new_report,
                            std::string_view new_source, const InputHashes* was,
                            const InputHashes* now,
                            const ReportComparison::Sink& sink,
                            std::vector<std::string> current_folders = {});

// `path` normalised lexically as codes are matched: without empty and "."
// names, each ".." taken back over the name before it (at the root, none),
// and when absolute and under one of `current_folders` relative to it
// ("." for the folder itself).
std::string NormalisedPath(std::string_view path,
                           const std::vector<std::string>& current_folders);

}  // namespace batch
