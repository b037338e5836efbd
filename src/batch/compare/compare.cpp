// The comparison of two runs: the earlier report indexed by code, then read
// code by code in step with this run's lines, both in record order.
#include "batch/compare/compare.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "batch/audit/ledger.hpp"
#include "batch/util/json_text.hpp"
#include "batch/util/shown_text.hpp"
#include "services/files/dos_names.hpp"

namespace batch {
namespace {

using nlohmann::json;

// Where a line is, for an error: "old.jsonl line 3".
std::string Where(std::string_view source, std::uint64_t line) {
  std::string text(source);
  text.append(" line ");
  AppendDecimal(line, &text);
  return text;
}

[[noreturn]] void Fail(std::string_view source, std::uint64_t line,
                       std::string_view what) {
  throw ReportFormatError(Where(source, line) + ": " + std::string(what));
}

// Lines of a stream, each at most kMaxReportLine bytes, with the offset of
// the next one, so a code's lines can be found again.
class LineReader {
 public:
  LineReader(std::istream& in, std::string_view source)
      : in_(in), source_(source), buffer_(kMaxReportLine + 1) {}

  // The next line without its line feed; false at the end.
  bool Next(std::string_view* line) {
    if (!in_.good()) return false;
    in_.getline(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    const auto got = static_cast<std::uint64_t>(in_.gcount());
    if (got == 0) return false;
    ++number_;
    offset_ += got;
    std::size_t length = static_cast<std::size_t>(got);
    if (!in_.eof()) {
      if (in_.fail()) Fail(source_, number_, "line too long for a report");
      --length;  // the line feed, extracted and not stored
    }
    *line = std::string_view(buffer_.data(), length);
    return true;
  }

  std::uint64_t offset() const { return offset_; }
  std::uint64_t number() const { return number_; }

  void Seek(std::uint64_t offset, std::uint64_t number) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) Fail(source_, number + 1, "cannot be read again");
    offset_ = offset;
    number_ = number;
  }

 private:
  std::istream& in_;
  std::string_view source_;
  std::vector<char> buffer_;
  std::uint64_t offset_ = 0;
  std::uint64_t number_ = 0;
};

// The objects a comparison keys on, in the order a code's lines hold them,
// and how the run was called; any other object (a skipped name, a
// leftover, the run's total, a change of an earlier comparison, a type it
// does not know) is passed over.
enum class Kind { kKey = 0, kOrphan = 1, kSummary = 2, kOther = 3, kCall = 4 };

bool OfACode(Kind kind) {
  return kind == Kind::kKey || kind == Kind::kOrphan || kind == Kind::kSummary;
}

struct Entry {
  Kind kind = Kind::kOther;
  bool report_object = false;  // the run object, a summary, the run total
  std::string code;
  std::int64_t record = 0;
  std::string status;  // summaries
  json members;        // all but type, code, record (and version)
  // A summary's "input_sha256": each input's name and hash, where the run
  // hashed it; compared as inputs, not as members of the code.
  InputHashes inputs;
};

bool HasString(const json& object, const char* name) {
  const auto at = object.find(name);
  return at != object.end() && at->is_string();
}

bool HasInteger(const json& object, const char* name) {
  const auto at = object.find(name);
  return at != object.end() && at->is_number_integer();
}

// A line's value as nlohmann-json's own parser builds it (the last of two
// members of one name wins), from its parser's events, refusing as it goes
// what a comparison could not hold: values nested deeper than
// kMaxReportDepth (each level a frame of every later walk over the value)
// and numbers no double holds (1e400), or integers past 64 bits, which
// would be held as inexact doubles and compared wrongly. The parser itself
// keeps its nesting in a list of its own, never in frames.
class BoundedValue final : public nlohmann::json_sax<json> {
 public:
  // The value, once the parse succeeded.
  json& value() { return root_; }
  // Why the parse stopped.
  const std::string& problem() const { return problem_; }

  bool null() override { return Put(nullptr); }
  bool boolean(bool value) override { return Put(value); }
  bool number_integer(number_integer_t value) override { return Put(value); }
  bool number_unsigned(number_unsigned_t value) override { return Put(value); }
  bool number_float(number_float_t value, const string_t& literal) override {
    // A literal without fraction or exponent that lands here is an
    // integer too large for 64 bits.
    if (!std::isfinite(value) ||
        literal.find_first_of(".eE") == string_t::npos) {
      return OutOfRange(literal);
    }
    return Put(value);
  }
  bool string(string_t& value) override { return Put(std::move(value)); }
  bool binary(binary_t& /*value*/) override {
    problem_ = "not JSON";
    return false;
  }
  bool start_object(std::size_t /*elements*/) override {
    return Open(json::object());
  }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*elements*/) override {
    return Open(json::array());
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& token,
                   const json::exception& error) override {
    // 406: a number past a double's range, as the parser reads it.
    if (error.id == 406) return OutOfRange(token);
    problem_ = "not JSON";
    return false;
  }

 private:
  // Where a value goes: the line's own, the next of an open array, or the
  // member of an open object last named.
  json* Put(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& into = *open_.back();
    if (into.is_array()) {
      into.push_back(std::move(value));
      return &into.back();
    }
    json& member = into[key_];
    member = std::move(value);
    return &member;
  }
  bool Open(json container) {
    if (open_.size() == kMaxReportDepth) {
      problem_ = "values nested deeper than " +
                 std::to_string(kMaxReportDepth) + " levels";
      return false;
    }
    open_.push_back(Put(std::move(container)));
    return true;
  }
  bool OutOfRange(std::string_view literal) {
    problem_ = "a number out of range (" + std::string(literal.substr(0, 40)) +
               (literal.size() > 40 ? "...)" : ")");
    return false;
  }

  json root_;
  std::vector<json*> open_;  // the arrays and objects open, outermost first
  std::string key_;
  std::string problem_;
};

// A summary's own members, into `entry`: its report version, status and
// the inputs' hashes, each checked.
void TakeSummary(json& object, std::string_view source, std::uint64_t number,
                 Entry& entry) {
  if (!HasInteger(object, "version") ||
      object["version"].get<std::int64_t>() < 1 ||
      object["version"].get<std::int64_t>() > INT_MAX) {
    Fail(source, number, "a summary without a report version");
  }
  if (!HasString(object, "status")) {
    Fail(source, number, "a summary without a string \"status\"");
  }
  entry.status = object["status"].get<std::string>();
  object.erase("version");
  const auto hashes = object.find("input_sha256");
  if (hashes == object.end()) return;
  if (!hashes->is_object()) {
    Fail(source, number, "a summary whose \"input_sha256\" is no object");
  }
  for (const auto& [name, hash] : hashes->items()) {
    if (!hash.is_string()) {
      Fail(source, number, "an input hash that is no string");
    }
    entry.inputs[name] = hash.get<std::string>();
  }
  object.erase(hashes);
}

// A key's or an orphan's record number, into `entry`.
void TakeRecord(json& object, std::string_view source, std::uint64_t number,
                const std::string& type, Entry& entry) {
  if (!HasInteger(object, "record") ||
      object["record"].get<std::int64_t>() < 0) {
    Fail(source, number, "a " + type + " object without a record number");
  }
  entry.record = object["record"].get<std::int64_t>();
  object.erase("record");
}

// One line of a report as an entry: its kind, its code, and its members
// but those the entry holds apart. What is no object of a report fails,
// naming the line.
Entry Parse(std::string_view line, std::string_view source,
            std::uint64_t number) {
  if (line.empty()) Fail(source, number, "empty line");
  BoundedValue parsed;
  if (!json::sax_parse(line, &parsed)) Fail(source, number, parsed.problem());
  json object = std::move(parsed.value());
  if (!object.is_object()) Fail(source, number, "not a JSON object");
  if (!HasString(object, "type")) {
    Fail(source, number, "an object without a string \"type\"");
  }
  Entry entry;
  const std::string type = object["type"].get<std::string>();
  if (type == "key") {
    entry.kind = Kind::kKey;
  } else if (type == "orphan") {
    entry.kind = Kind::kOrphan;
  } else if (type == "summary") {
    entry.kind = Kind::kSummary;
    entry.report_object = true;
  } else if (type == "run") {
    // How the run was called: its members but type and version.
    entry.kind = Kind::kCall;
    entry.report_object = true;
    object.erase("type");
    object.erase("version");
    // The bytes of a folder that escapes: its text says the same.
    object.erase("output_dir_bytes");
    entry.members = std::move(object);
    return entry;
  } else {
    entry.report_object = type == "total" || type == "run_total";
    return entry;
  }
  if (!HasString(object, "code")) {
    Fail(source, number, "a " + type + " object without a string \"code\"");
  }
  entry.code = object["code"].get<std::string>();
  if (entry.kind == Kind::kSummary) {
    TakeSummary(object, source, number, entry);
  } else {
    TakeRecord(object, source, number, type, entry);
  }
  object.erase("type");
  object.erase("code");
  object.erase("code_bytes");
  entry.members = std::move(object);
  return entry;
}

// The checks every report passes, on either side: a code's lines stand
// together, keys then orphans each in record order, then one summary; no
// code twice (in two spellings neither); at least one run object, summary
// or run total.
class Grouping {
 public:
  Grouping(std::string_view source, const std::vector<std::string>& folders)
      : source_(source), folders_(folders) {}

  // Whether `entry` begins a code. Throws for one out of place.
  bool Next(const Entry& entry, std::uint64_t number) {
    if (entry.report_object) report_ = true;
    if (!OfACode(entry.kind)) return false;
    const bool begins = !open_ || entry.code != code_;
    if (begins) {
      End(number);
      key_ = NormalisedPath(entry.code, folders_);
      if (!seen_.insert(key_).second) {
        Fail(source_, number,
             "code " + json(entry.code).dump() + " appears in two places");
      }
      open_ = true;
      code_ = entry.code;
      summary_ = false;
      last_ = {-1, 0};
    }
    const std::pair<int, std::int64_t> at{static_cast<int>(entry.kind),
                                          entry.record};
    if (summary_ || at <= last_) {
      Fail(source_, number,
           "the objects of code " + json(entry.code).dump() +
               " are not in the order of a report");
    }
    last_ = at;
    summary_ = entry.kind == Kind::kSummary;
    return begins;
  }

  // Ends the open code; `number` is the line after it.
  void End(std::uint64_t number) {
    if (open_ && !summary_) {
      Fail(source_, number,
           "code " + json(code_).dump() + " has no summary before this line");
    }
    open_ = false;
  }

  void Finish(std::uint64_t lines) {
    End(lines + 1);
    if (!report_) {
      Fail(source_, lines, "not a report: no summary or run total in it");
    }
  }

  // The code begun last, as codes are matched (NormalisedPath).
  const std::string& key() const { return key_; }

 private:
  std::string_view source_;
  const std::vector<std::string>& folders_;
  std::string key_;
  std::set<std::string> seen_;
  bool report_ = false;
  bool open_ = false;
  std::string code_;
  bool summary_ = false;
  std::pair<int, std::int64_t> last_{-1, 0};
};

// Where one code of the earlier report stands, and its summary.
struct OldCode {
  std::string label;        // as the earlier report names it
  std::uint64_t begin = 0;  // offset of its first line
  std::uint64_t line = 0;   // the number of the line before it
  std::uint64_t end = 0;    // offset after its summary
  std::string status;
  json summary;
  bool seen = false;  // this run has it too
};

// The members that differ between `was` and `now` (objects), and those
// values, or nothing when none shared by both differs.
struct Difference {
  std::vector<std::string> members;
  json was = json::object();
  json now = json::object();
};

std::optional<Difference> Differ(const json& was, const json& now) {
  bool changed = false;
  for (const auto& [name, value] : was.items()) {
    const auto other = now.find(name);
    if (other != now.end() && *other != value) changed = true;
  }
  if (!changed) return std::nullopt;
  Difference difference;
  std::set<std::string> names;
  for (const auto& [name, value] : was.items()) {
    const auto other = now.find(name);
    if (other == now.end() || *other != value) names.insert(name);
  }
  for (const auto& [name, value] : now.items()) {
    if (!was.contains(name)) names.insert(name);
  }
  for (const std::string& name : names) {
    difference.members.push_back(name);
    if (was.contains(name)) difference.was[name] = was[name];
    if (now.contains(name)) difference.now[name] = now[name];
  }
  return difference;
}

bool Exported(const json& members) {
  const auto at = members.find("outcome");
  return at != members.end() && *at == "exported";
}

// The run object of a report that has none (version 2 and before): all it
// says of the call is the code page, the batch's one.
json CallOfAReportWithout() { return json{{"code_page", kReportCodePage}}; }

// A setting of the call as it is compared: the output folder normalised as
// codes are, the forms as a set.
json SettingCompared(const std::string& name, const json& value,
                     const std::vector<std::string>& folders) {
  if (name == "output_dir" && value.is_string()) {
    return NormalisedPath(value.get<std::string>(), folders);
  }
  if (name == "forms" && value.is_array()) {
    json forms = value;
    std::sort(forms.begin(), forms.end());
    return forms;
  }
  return value;
}

// The settings both run objects have that differ, or nothing.
std::optional<Difference> CallDifference(
    const json& was, const json& now, const std::vector<std::string>& folders) {
  Difference difference;
  for (const auto& [name, value] : now.items()) {
    const auto other = was.find(name);
    if (other == was.end() || SettingCompared(name, *other, folders) ==
                                  SettingCompared(name, value, folders)) {
      continue;
    }
    difference.members.push_back(name);
    difference.was[name] = *other;
    difference.now[name] = value;
  }
  if (difference.members.empty()) return std::nullopt;
  std::sort(difference.members.begin(), difference.members.end());
  return difference;
}

// Whether both runs say they were called alike in `name`.
bool AlikeIn(const json& was, const json& now, const std::string& name,
             const std::vector<std::string>& folders) {
  const auto a = was.find(name);
  const auto b = now.find(name);
  return a != was.end() && b != now.end() &&
         SettingCompared(name, *a, folders) ==
             SettingCompared(name, *b, folders);
}

// Paths as codes are matched, in their order.
json NormalisedPaths(const json& paths,
                     const std::vector<std::string>& folders) {
  if (!paths.is_array()) return paths;
  json normalised = json::array();
  for (const json& path : paths) {
    normalised.push_back(
        path.is_string()
            ? json(NormalisedPath(path.get<std::string>(), folders))
            : path);
  }
  return normalised;
}

bool WentThrough(const json& status) {
  return status == "exported" || status == "file_empty";
}

// Two summaries of one code with what follows from how the runs were
// called set apart: "outputs" compared only between runs called alike in
// -o, the forms and --check, and by the paths normalised; "checked" (a
// run with --check) against "exported" or "file_empty" no change. What the
// code page the text was read in says of it ("code_page",
// "undefined_bytes", "code_page_hint") is the call's, and a change of the
// bytes shows in the records' digests.
void SetTheCallApart(json& was, json& now, bool outputs_comparable,
                     const std::vector<std::string>& folders) {
  for (const char* member :
       {"code_page", "undefined_bytes", "code_page_hint"}) {
    was.erase(member);
    now.erase(member);
  }
  const auto was_outputs = was.find("outputs");
  const auto now_outputs = now.find("outputs");
  if (!outputs_comparable ||
      (was_outputs != was.end() && now_outputs != now.end() &&
       NormalisedPaths(*was_outputs, folders) ==
           NormalisedPaths(*now_outputs, folders))) {
    was.erase("outputs");
    now.erase("outputs");
  }
  const auto was_status = was.find("status");
  const auto now_status = now.find("status");
  if (was_status != was.end() && now_status != now.end() &&
      ((*was_status == "checked" && WentThrough(*now_status)) ||
       (*now_status == "checked" && WentThrough(*was_status)))) {
    was.erase("status");
    now.erase("status");
  }
}

bool IsInputName(std::string_view name) {
  return services::files::HasExtension(name, "KEY") ||
         services::files::HasExtension(name, "ADD");
}

bool IsHexDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                  (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::string_view ChangeKindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kCodeNew:
      return "code_new";
    case ChangeKind::kCodeGone:
      return "code_gone";
    case ChangeKind::kCodeChanged:
      return "code_changed";
    case ChangeKind::kKeyNew:
      return "key_new";
    case ChangeKind::kKeyGone:
      return "key_gone";
    case ChangeKind::kKeyChanged:
      return "key_changed";
    case ChangeKind::kOrphanNew:
      return "orphan_new";
    case ChangeKind::kOrphanGone:
      return "orphan_gone";
    case ChangeKind::kOrphanChanged:
      return "orphan_changed";
    case ChangeKind::kInputChanged:
      return "input_changed";
    case ChangeKind::kCallChanged:
      return "call_changed";
  }
  return "";
}

void AppendChangeLine(const Change& change, std::string* out) {
  JsonObject line(out);
  line.Add("type", "change").Add("change", ChangeKindName(change.kind));
  const bool input = change.kind == ChangeKind::kInputChanged;
  const bool call = change.kind == ChangeKind::kCallChanged;
  const bool code_level = change.kind == ChangeKind::kCodeNew ||
                          change.kind == ChangeKind::kCodeGone ||
                          change.kind == ChangeKind::kCodeChanged;
  if (!input && !call) line.Add("code", change.code);
  if (!input && !call && !code_level) line.Add("record", change.record);
  if (input) line.Add("name", change.name);
  const bool changed = change.kind == ChangeKind::kCodeChanged ||
                       change.kind == ChangeKind::kKeyChanged ||
                       change.kind == ChangeKind::kOrphanChanged || call;
  if (changed) line.Add("members", change.members);
  if (change.kind == ChangeKind::kCodeChanged) {
    line.Add("changes", change.changes);
  }
  if (!change.was.empty()) line.AddJson("was", change.was);
  if (!change.now.empty()) line.AddJson("now", change.now);
  line.End();
}

bool ChangeCounts::None() const {
  return codes_changed == 0 && codes_new == 0 && codes_gone == 0 &&
         now_exported == 0 && now_left_out == 0 && exported_changed == 0 &&
         keys_other == 0 && orphans_new == 0 && orphans_gone == 0 &&
         orphans_changed == 0 && inputs_changed == 0;
}

std::string ChangeSummaryLine(const ChangeCounts& c) {
  if (c.None()) return "no changes";
  std::string text;
  const auto count = [&](std::uint64_t n, std::string_view one,
                         std::string_view many) {
    AppendDecimal(n, &text);
    text.push_back(' ');
    text.append(n == 1 ? one : many);
  };
  count(c.codes_changed, "code changed", "codes changed");
  text.append(", ");
  count(c.codes_new, "new", "new");
  text.append(", ");
  count(c.codes_gone, "gone", "gone");
  text.append(": ");
  count(c.now_exported, "record now exported", "records now exported");
  text.append(", ");
  count(c.now_left_out, "now left out", "now left out");
  if (c.exported_changed != 0) {
    text.append(", ");
    count(c.exported_changed, "exported record changed",
          "exported records changed");
  }
  if (c.keys_other != 0) {
    text.append(", ");
    count(c.keys_other, "other key record change", "other key record changes");
  }
  const char* separator = "; ";
  const auto orphans = [&](std::uint64_t n, std::string_view one,
                           std::string_view many) {
    if (n == 0) return;
    text.append(separator);
    separator = ", ";
    count(n, one, many);
  };
  orphans(c.orphans_new, "orphan appeared", "orphans appeared");
  orphans(c.orphans_gone, "gone", "gone");
  orphans(c.orphans_changed, "changed", "changed");
  if (c.inputs_changed != 0) {
    text.append("; ");
    count(c.inputs_changed, "input changed", "inputs changed");
  }
  return text;
}

namespace {

// A setting of the call in words, as `call` has it.
std::string SettingWords(const std::string& name, const json& call) {
  const auto at = call.find(name);
  if (at == call.end()) return "not said";
  const json& value = *at;
  if (name == "output_dir") {
    // The folder's bytes, for the line to show as it shows every name.
    return value.is_string() ? "-o " + HostBytesOfText(value.get<std::string>())
                             : "exports beside their inputs";
  }
  if (name == "forms" && value.is_array()) {
    std::string words = "forms ";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) words.append(", ");
      words.append(value[i].is_string() ? value[i].get<std::string>()
                                        : value[i].dump());
    }
    return words;
  }
  if (name == "check" && value.is_boolean()) {
    return value.get<bool>() ? "--check" : "exports written";
  }
  if (name == "code_page") return "code page " + value.dump();
  return name + " " + value.dump();
}

}  // namespace

std::string CallChangeLine(const Change& change) {
  const json was = json::parse(change.was.empty() ? "{}" : change.was);
  const json now = json::parse(change.now.empty() ? "{}" : change.now);
  // The settings in the order the run object has them, any other after.
  static constexpr std::array<std::string_view, 4> kOrder = {
      "output_dir", "forms", "check", "code_page"};
  std::vector<std::string> names = change.members;
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) {
                     return std::find(kOrder.begin(), kOrder.end(), a) <
                            std::find(kOrder.begin(), kOrder.end(), b);
                   });
  std::string text = "called otherwise than the earlier run: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text.append("; ");
    text += SettingWords(names[i], now) +
            " (earlier: " + SettingWords(names[i], was) + ")";
  }
  return text;
}

std::string NormalisedPath(std::string_view path,
                           const std::vector<std::string>& current_folders) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size()
                                                       : slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
        continue;
      }
      if (absolute) continue;  // the root's ".." is the root
    }
    names.push_back(name);
  }
  std::string normalised = absolute ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) normalised.push_back('/');
    normalised.append(names[i]);
  }
  if (absolute) {
    for (const std::string& folder : current_folders) {
      const std::string under = NormalisedPath(folder, {});
      if (under.empty() || under.front() != '/') continue;
      if (normalised == under) return ".";
      const std::string prefix = under == "/" ? under : under + "/";
      if (normalised.starts_with(prefix))
        return normalised.substr(prefix.size());
    }
  }
  return normalised.empty() ? "." : normalised;
}

InputHashes ReadManifestInputs(std::istream& manifest,
                               std::string_view source) {
  InputHashes hashes;
  LineReader reader(manifest, source);
  for (std::string_view line; reader.Next(&line);) {
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    if (line.size() < 67 || !IsHexDigest(line.substr(0, 64)) ||
        line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) {
      Fail(source, reader.number(), "not a manifest line (HASH  NAME)");
    }
    std::string name;
    for (std::size_t i = 66; i < line.size(); ++i) {
      if (escaped && line[i] == '\\' && i + 1 < line.size()) {
        const char next = line[++i];
        name.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
      } else {
        name.push_back(line[i]);
      }
    }
    if (!IsInputName(name)) continue;
    std::string hash(line.substr(0, 64));
    std::transform(hash.begin(), hash.end(), hash.begin(), [](char c) {
      return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c;
    });
    // By its name as the reports write it, which the changes name.
    hashes[EscapedHostText(name)] = std::move(hash);
  }
  return hashes;
}

struct ReportComparison::State {
  State(std::istream& old_report, std::string old_name, std::string now_name,
        Sink given, std::vector<std::string> current_folders)
      : old_source(std::move(old_name)),
        now_source(std::move(now_name)),
        folders(std::move(current_folders)),
        old_reader(old_report, old_source),
        now_grouping(now_source, folders),
        sink(std::move(given)) {
    Index();
  }

  // The earlier report through once: how it was called, where each code
  // stands, its summary.
  void Index() {
    Grouping grouping(old_source, folders);
    OldCode* code = nullptr;
    std::uint64_t begin = 0;
    for (std::string_view line; old_reader.Next(&line);
         begin = old_reader.offset()) {
      Entry entry = Parse(line, old_source, old_reader.number());
      if (grouping.Next(entry, old_reader.number())) {
        old_order.push_back(grouping.key());
        code = &old_codes[grouping.key()];
        code->label = entry.code;
        code->begin = begin;
        code->line = old_reader.number() - 1;
      }
      if (entry.kind == Kind::kCall) old_call = std::move(entry.members);
      if (entry.kind == Kind::kSummary) {
        code->end = old_reader.offset();
        code->status = entry.status;
        code->summary = std::move(entry.members);
        reported_was.merge(entry.inputs);
      }
    }
    grouping.Finish(old_reader.number());
  }

  // What follows from how the two runs were called, once both are known
  // (this run's object comes first, before its codes).
  void JudgeTheCalls() {
    if (calls_judged) return;
    calls_judged = true;
    outputs_comparable = AlikeIn(old_call, now_call, "output_dir", folders) &&
                         AlikeIn(old_call, now_call, "forms", folders) &&
                         AlikeIn(old_call, now_call, "check", folders);
    const auto was = old_call.find("code_page");
    const auto now = now_call.find("code_page");
    names_comparable =
        was == old_call.end() || now == now_call.end() || *was == *now;
  }

  void Emit(Change change) {
    if (change.kind != ChangeKind::kCodeNew &&
        change.kind != ChangeKind::kCodeGone &&
        change.kind != ChangeKind::kCodeChanged &&
        change.kind != ChangeKind::kInputChanged &&
        change.kind != ChangeKind::kCallChanged) {
      ++code_changes;
    }
    sink(change);
  }

  // The next key or orphan of the earlier run's open code, if any.
  void AdvanceOld() {
    old_entry.reset();
    if (old_code == nullptr) return;
    for (std::string_view line;
         old_reader.offset() < old_code->end && old_reader.Next(&line);) {
      Entry entry = Parse(line, old_source, old_reader.number());
      if (entry.kind == Kind::kKey || entry.kind == Kind::kOrphan) {
        old_entry = std::move(entry);
        old_line.assign(line);
        return;
      }
    }
  }

  void Begin(const std::string& code, const std::string& key) {
    JudgeTheCalls();
    now_code = code;
    now_key = key;
    now_summary.reset();
    code_changes = 0;
    old_code = nullptr;
    const auto at = old_codes.find(key);
    if (at == old_codes.end()) {
      now_is_new = true;
      return;
    }
    now_is_new = false;
    at->second.seen = true;
    if (at->second.status == "failed") return;  // no records to set against
    old_code = &at->second;
    old_reader.Seek(old_code->begin, old_code->line);
    AdvanceOld();
  }

  void Gone(const Entry& was) {
    Change change;
    change.kind =
        was.kind == Kind::kKey ? ChangeKind::kKeyGone : ChangeKind::kOrphanGone;
    change.code = now_code;
    change.record = was.record;
    change.was = was.members.dump();
    if (was.kind == Kind::kOrphan) {
      ++counts.orphans_gone;
    } else if (Exported(was.members)) {
      ++counts.now_left_out;
    } else {
      ++counts.keys_other;
    }
    Emit(std::move(change));
  }

  // The two objects' members as they are compared: with two code pages,
  // without the names' text.
  std::optional<Difference> RecordDifference(const Entry& was,
                                             const Entry& now) const {
    if (names_comparable) return Differ(was.members, now.members);
    json a = was.members, b = now.members;
    a.erase("name");
    b.erase("name");
    return Differ(a, b);
  }

  void Record(const Entry& now) {
    if (now_is_new) return;
    if (old_code == nullptr) return;  // the earlier run failed this code
    const auto key = [](const Entry& e) {
      return std::pair{static_cast<int>(e.kind), e.record};
    };
    while (old_entry && key(*old_entry) < key(now)) {
      Gone(*old_entry);
      AdvanceOld();
    }
    Change change;
    change.code = now_code;
    change.record = now.record;
    const bool is_key = now.kind == Kind::kKey;
    if (old_entry && key(*old_entry) == key(now)) {
      const std::optional<Difference> difference =
          RecordDifference(*old_entry, now);
      const bool was_exported = Exported(old_entry->members);
      AdvanceOld();
      if (!difference) return;
      change.kind =
          is_key ? ChangeKind::kKeyChanged : ChangeKind::kOrphanChanged;
      change.members = difference->members;
      change.was = difference->was.dump();
      change.now = difference->now.dump();
      const bool now_exported = Exported(now.members);
      if (!is_key) {
        ++counts.orphans_changed;
      } else if (!was_exported && now_exported) {
        ++counts.now_exported;
      } else if (was_exported && !now_exported) {
        ++counts.now_left_out;
      } else if (was_exported && difference->now.contains("address_xxh64") &&
                 difference->was.contains("address_xxh64")) {
        ++counts.exported_changed;
      } else {
        ++counts.keys_other;
      }
    } else {
      change.kind = is_key ? ChangeKind::kKeyNew : ChangeKind::kOrphanNew;
      change.now = now.members.dump();
      if (!is_key) {
        ++counts.orphans_new;
      } else if (Exported(now.members)) {
        ++counts.now_exported;
      } else {
        ++counts.keys_other;
      }
    }
    Emit(std::move(change));
  }

  void End() {
    if (now_code.empty() || !now_summary) return;
    Change change;
    change.code = now_code;
    if (now_is_new) {
      change.kind = ChangeKind::kCodeNew;
      change.now = now_summary->members.dump();
      ++counts.codes_new;
      Emit(std::move(change));
      return;
    }
    if (now_summary->status != "failed") {
      while (old_entry) {
        Gone(*old_entry);
        AdvanceOld();
      }
    }
    old_entry.reset();
    json was = old_codes.at(now_key).summary;
    json now = now_summary->members;
    SetTheCallApart(was, now, outputs_comparable, folders);
    const std::optional<Difference> difference = Differ(was, now);
    if (!difference && code_changes == 0) return;
    change.kind = ChangeKind::kCodeChanged;
    change.changes = code_changes;
    if (difference) {
      change.members = difference->members;
      change.was = difference->was.dump();
      change.now = difference->now.dump();
    }
    ++counts.codes_changed;
    Emit(std::move(change));
  }

  // How the runs were called, where both say and it differs.
  void Calls() {
    const std::optional<Difference> difference =
        CallDifference(old_call, now_call, folders);
    if (!difference) return;
    Change change;
    change.kind = ChangeKind::kCallChanged;
    change.members = difference->members;
    change.was = difference->was.dump();
    change.now = difference->now.dump();
    counts.called_otherwise = CallChangeLine(change);
    Emit(std::move(change));
  }

  // The inputs of `hashes` by their names normalised as codes are.
  InputHashes Normalised(const InputHashes& hashes) const {
    InputHashes normalised;
    for (const auto& [name, hash] : hashes) {
      normalised.emplace(NormalisedPath(name, folders), hash);
    }
    return normalised;
  }

  std::string old_source, now_source;
  std::vector<std::string> folders;  // the current folders
  LineReader old_reader;
  std::map<std::string, OldCode> old_codes;  // by NormalisedPath
  std::vector<std::string> old_order;        // likewise
  json old_call = CallOfAReportWithout();
  json now_call = CallOfAReportWithout();
  bool calls_judged = false;
  // Whether the summaries' "outputs" and the records' names are compared.
  bool outputs_comparable = false;
  bool names_comparable = true;

  Grouping now_grouping;
  std::uint64_t now_lines = 0;
  std::string now_code;  // its label
  std::string now_key;   // as codes are matched
  bool now_is_new = false;
  std::optional<Entry> now_summary;
  OldCode* old_code = nullptr;  // set while its records are compared
  std::optional<Entry> old_entry;
  std::string old_line;  // old_entry's line as the report holds it
  std::uint64_t code_changes = 0;

  bool inputs_given = false;
  InputHashes inputs_was, inputs_now;
  // The hashes the two reports' summaries carry, where a run hashed them.
  InputHashes reported_was, reported_now;

  Sink sink;
  ChangeCounts counts;
};

ReportComparison::ReportComparison(std::istream& old_report,
                                   std::string old_source,
                                   std::string now_source, Sink sink,
                                   std::vector<std::string> current_folders)
    : state_(std::make_unique<State>(old_report, std::move(old_source),
                                     std::move(now_source), std::move(sink),
                                     std::move(current_folders))) {}

ReportComparison::~ReportComparison() = default;

void ReportComparison::Add(std::string_view line) {
  State& s = *state_;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (line.size() > kMaxReportLine) {
    Fail(s.now_source, s.now_lines + 1, "line too long for a report");
  }
  ++s.now_lines;
  if (s.old_entry && line == s.old_line) {
    // The same bytes as the earlier run's next record of this code: the
    // same object, unchanged, and nothing to parse.
    s.now_grouping.Next(*s.old_entry, s.now_lines);
    s.AdvanceOld();
    return;
  }
  Entry entry = Parse(line, s.now_source, s.now_lines);
  if (s.now_grouping.Next(entry, s.now_lines)) {
    s.End();
    s.Begin(entry.code, s.now_grouping.key());
  }
  switch (entry.kind) {
    case Kind::kKey:
    case Kind::kOrphan:
      s.Record(entry);
      break;
    case Kind::kSummary:
      s.reported_now.merge(entry.inputs);
      s.now_summary = std::move(entry);
      break;
    case Kind::kCall:
      s.now_call = std::move(entry.members);
      break;
    case Kind::kOther:
      break;
  }
}

void ReportComparison::Inputs(const InputHashes& was, const InputHashes& now) {
  State& s = *state_;
  s.inputs_given = true;
  s.inputs_was = was;
  s.inputs_now = now;
}

ChangeCounts ReportComparison::Finish() {
  State& s = *state_;
  s.now_grouping.Finish(s.now_lines);
  s.End();
  s.now_code.clear();
  s.Calls();
  for (const std::string& key : s.old_order) {
    const OldCode& old = s.old_codes.at(key);
    if (old.seen) continue;
    Change change;
    change.kind = ChangeKind::kCodeGone;
    change.code = old.label;
    change.was = old.summary.dump();
    ++s.counts.codes_gone;
    s.Emit(std::move(change));
  }
  // The manifests' hashes where given, else the reports' own; matched by
  // their names normalised.
  if (!s.inputs_given) {
    s.inputs_was = std::move(s.reported_was);
    s.inputs_now = std::move(s.reported_now);
  }
  const InputHashes was_by_name = s.Normalised(s.inputs_was);
  for (const auto& [name, hash] : s.inputs_now) {
    const auto was = was_by_name.find(NormalisedPath(name, s.folders));
    if (was == was_by_name.end() || was->second == hash) continue;
    Change change;
    change.kind = ChangeKind::kInputChanged;
    change.name = name;
    change.was = json{{"sha256", was->second}}.dump();
    change.now = json{{"sha256", hash}}.dump();
    ++s.counts.inputs_changed;
    s.Emit(std::move(change));
  }
  return s.counts;
}

ChangeCounts CompareReports(std::istream& old_report,
                            std::string_view old_source,
                            std::istream& new_report,
                            std::string_view new_source, const InputHashes* was,
                            const InputHashes* now,
                            const ReportComparison::Sink& sink,
                            std::vector<std::string> current_folders) {
  ReportComparison comparison(old_report, std::string(old_source),
                              std::string(new_source), sink,
                              std::move(current_folders));
  LineReader reader(new_report, new_source);
  for (std::string_view line; reader.Next(&line);) comparison.Add(line);
  if (was != nullptr && now != nullptr) comparison.Inputs(*was, *now);
  return comparison.Finish();
}

}  // namespace batch
