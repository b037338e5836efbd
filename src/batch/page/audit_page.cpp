// The audit page, written from its fragments: per code into spools as the
// codes arrive, the verdict, the totals and the spools in page order at
// the end.
#include "batch/page/audit_page.hpp"

#include <sysexits.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "batch/audit/totals.hpp"
#include "batch/exports/formats.hpp"
#include "batch/page/page_assets.hpp"
#include "batch/page/page_text.hpp"
#include "batch/page/page_totals.hpp"
#include "batch/util/html_text.hpp"
#include "batch/util/sha256.hpp"
#include "batch/util/shown_text.hpp"

namespace batch {
namespace {

using page_text::AppendInline;
using page_text::ArchiveText;
using page_text::Decimal;
using page_text::Fated;
using page_text::Fragments;
using page_text::KeysLeftOut;
using page_text::Orphans;
using page_text::Shown;
using page_text::Text;
using page_totals::StatusCounts;
using services::files::Spool;

// The columns of the codes' list, in characters: one line of fixed
// columns per code, its label last. Plain lines of text in one cell of a
// table whose head repeats on each printed page, so that a list of many
// thousands of codes opens and prints as fast as text does (a table's
// rows and cells cost a browser's print many times as much).
constexpr std::size_t kCountColumn[] = {11, 10, 10, 13, 9};
constexpr std::size_t kStatusColumn = 25;

// The stylesheet's hash as the Content-Security-Policy names it: the
// base64 of its SHA-256, so only this stylesheet applies.
std::string StyleHash() {
  Sha256 hash;
  hash.Update(kAuditPageCss);
  const std::string hex = hash.HexDigest();
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const auto nibble = [](char c) {
      return c <= '9' ? c - '0' : c - 'a' + 10;
    };
    bytes.push_back(
        static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  static constexpr char kBase64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t k = 0; k < 3; ++k) {
      group <<= 8;
      if (k < n) group |= static_cast<unsigned char>(bytes[i + k]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      text.push_back(k <= n ? kBase64[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return text;
}

// The page's head: the command line, the versions and the manifest.
void AppendPageStart(const PageRun& run, std::string* page) {
  const HtmlFragments& f = Fragments();
  std::string arguments;
  for (const std::string& argument : run.arguments) {
    f.Append("argument", {{"text", Text(argument)}}, &arguments);
  }
  std::string manifest;
  if (run.manifest_name.empty()) {
    f.Append("no_manifest", &manifest);
  } else {
    f.Append("argument", {{"text", Text(run.manifest_name)}}, &manifest);
  }
  f.Append("page_start",
           {{"style_hash", StyleHash()},
            {"style", kAuditPageCss},
            {"arguments", arguments},
            {"tool_version", Text(run.tool_version)},
            {"report_version", Decimal(std::int64_t{run.report_version})},
            {"code_page", run.code_page.name()},
            {"manifest", manifest}},
           page);
}

// The words of an exit status on the page, as --help gives them.
std::string_view ExitStatusWords(int status) {
  switch (status) {
    case 0:
      return "every code ended as it should (exported, file empty or checked)";
    case EX_USAGE:
      return "usage: an output of a code is an input or another output";
    case EX_DATAERR:
      return "a code or a leftover fails --strict's checks, or two names of "
             "a code differ only in letter case";
    case EX_NOINPUT:
      return "an input missing or unreadable, or --all converted nothing";
    case EX_SOFTWARE:
      return "an internal error, or no memory left";
    case EX_CANTCREAT:
      return "an output could not be created or replaced";
    case EX_IOERR:
      return "an I/O error while reading or writing";
    default:
      return status > 128 ? "stopped by a signal" : "a failure";
  }
}

// A check's place in kStrictChecks, for counting by check.
constexpr std::size_t CheckIndex(StrictCheck check) {
  return static_cast<std::size_t>(check);
}
static_assert(
    [] {
      for (std::size_t i = 0; i < kStrictChecks.size(); ++i) {
        if (CheckIndex(kStrictChecks[i].check) != i) return false;
      }
      return true;
    }(),
    "a check's row is found by its number");

// What needs a look is what a check of plain --strict fails a code on:
// its records (LookOf) and its files (a cut record). The leftover check is
// the run's, and leftovers are named apart.
static_assert(
    [] {
      for (const StrictCheckRow& row : kStrictChecks) {
        const bool look = row.check == StrictCheck::kLiveNotExported ||
                          row.check == StrictCheck::kLivePastKeyCount ||
                          row.check == StrictCheck::kKeyCountPastEnd ||
                          row.check == StrictCheck::kCutRecord ||
                          row.check == StrictCheck::kUnreferencedOrphan;
        if (look != (row.by_default && row.check != StrictCheck::kLeftover)) {
          return false;
        }
      }
      return true;
    }(),
    "what needs a look is what plain --strict fails a code on");

// The check of plain --strict a left-out key record fails, if any: one
// that needs a look. The others are ordinary: deleted keys, pointers of 2
// or less, keys past the count that are not live.
std::optional<StrictCheck> LookOf(const PageLeftOutKey& key) {
  switch (key.reason) {
    case KeyFate::kBeyondAddressFile:
    case KeyFate::kControlByte:
      return StrictCheck::kLiveNotExported;
    case KeyFate::kPastKeyFile:
      return StrictCheck::kKeyCountPastEnd;
    case KeyFate::kPastKeyCount:
      if (key.live) return StrictCheck::kLivePastKeyCount;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The same of an orphan: one no key points at that would be exported.
std::optional<StrictCheck> LookOf(const PageOrphan& orphan) {
  if (orphan.kind == OrphanKind::kNoKey && orphan.passes_selection) {
    return StrictCheck::kUnreferencedOrphan;
  }
  return std::nullopt;
}

// How many records an orphan's row stands for.
std::uint64_t RecordsOf(const PageOrphan& orphan) {
  return orphan.last > orphan.record
             ? static_cast<std::uint64_t>(orphan.last - orphan.record + 1)
             : 1;
}

// The ordinary left-outs by reason: key records by fate, orphans by who
// points at them (those with no key at them do not pass the selection).
struct Ordinary {
  std::array<std::uint64_t, kKeyFates.size()> keys{};
  std::array<std::uint64_t, kOrphanKinds.size()> orphans{};

  std::uint64_t Keys() const {
    std::uint64_t sum = 0;
    for (const std::uint64_t n : keys) sum += n;
    return sum;
  }
  std::uint64_t Orphans() const {
    std::uint64_t sum = 0;
    for (const std::uint64_t n : orphans) sum += n;
    return sum;
  }
  void Add(const Ordinary& more) {
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] += more.keys[i];
    for (std::size_t i = 0; i < orphans.size(); ++i) {
      orphans[i] += more.orphans[i];
    }
  }

  // "3 key records (2 deleted, 1 pointer 2 or less) and 1 orphan (1 no
  // key, not passing the selection)": the reasons that count any.
  std::string Text() const {
    std::string text = CountText(Keys(), "key record", "key records");
    std::string why;
    for (const KeyFate fate : {KeyFate::kDeleted, KeyFate::kPointerNotAbove2,
                               KeyFate::kPastKeyCount}) {
      const std::uint64_t n = keys[IndexOf(fate)];
      if (n == 0) continue;
      why.append(why.empty() ? "" : ", ")
          .append(Decimal(n))
          .append(" ")
          .append(RowOf(fate).words)
          .append(fate == KeyFate::kPastKeyCount ? ", not live" : "");
    }
    if (!why.empty()) text += " (" + why + ")";
    text += " and " + CountText(Orphans(), "orphan", "orphans");
    why.clear();
    for (const OrphanKindRow& row : kOrphanKinds) {
      const std::uint64_t n = orphans[IndexOf(row.kind)];
      if (n == 0) continue;
      why.append(why.empty() ? "" : ", ")
          .append(Decimal(n))
          .append(" ")
          .append(row.page_term)
          .append(row.kind == OrphanKind::kNoKey ? ", not passing the selection"
                                                 : "");
    }
    if (!why.empty()) text += " (" + why + ")";
    return text;
  }
};

// "3 records and 1 file", "2 files": those that count any.
std::string RecordsAndFiles(std::uint64_t records, std::uint64_t files) {
  std::string text;
  if (records != 0 || files == 0) {
    text = CountText(records, "record", "records");
  }
  if (files != 0) {
    text.append(text.empty() ? "" : " and ")
        .append(CountText(files, "file", "files"));
  }
  return text;
}

// Where every ordinary left-out is listed, whatever the page lists.
constexpr std::string_view kWhereEveryOne =
    "every one is a row of the database's key_records or orphans view "
    "(--database) and a line of the report (--report)";

// The records of one check a code fails, as the verdict names them: how
// many, and the first few as links to their rows.
struct CheckRecords {
  std::uint64_t count = 0;
  std::uint64_t linked = 0;  // the records the links stand for
  std::size_t links = 0;
  std::string html;

  void Add(std::uint64_t records, const std::string& id,
           const std::string& shown) {
    count += records;
    if (links == RecordList::kListed) return;
    if (links != 0) html.append(", ");
    AppendInline("record_link", {{"id", id}, {"text", shown}}, &html);
    ++links;
    linked += records;
  }

  // "key records 5, 9 and 3 more".
  std::string Text(std::string_view file_word) const {
    std::string text(file_word);
    text.append(count == 1 ? " record " : " records ").append(html);
    if (count > linked) text += " and " + Decimal(count - linked) + " more";
    return text;
  }
};

}  // namespace

std::string_view ChangeKindText(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kCodeNew:
      return "code new";
    case ChangeKind::kCodeGone:
      return "code gone";
    case ChangeKind::kCodeChanged:
      return "code changed";
    case ChangeKind::kKeyNew:
      return "key record new";
    case ChangeKind::kKeyGone:
      return "key record gone";
    case ChangeKind::kKeyChanged:
      return "key record changed";
    case ChangeKind::kOrphanNew:
      return "orphan appeared";
    case ChangeKind::kOrphanGone:
      return "orphan gone";
    case ChangeKind::kOrphanChanged:
      return "orphan changed";
    case ChangeKind::kInputChanged:
      return "input changed";
    case ChangeKind::kCallChanged:
      return "run called otherwise";
  }
  return "";
}

struct AuditPage::State {
  State(services::files::Os& os, const services::files::HostPath& folder,
        PageRun given)
      : run(std::move(given)),
        rows(os, folder),
        changes(os, folder),
        attention(os, folder),
        look(os, folder),
        details(os, folder) {}

  // Sends what gathered in `pending` to `spool`, which gathers it further
  // before it writes.
  static void Flush(Spool& spool, std::string* pending) {
    if (pending->empty()) return;
    spool.Append(*pending);
    pending->clear();
  }

  // What the code's row and the verdict call its status: the page's word,
  // and that it fails --strict's checks when it does.
  std::string StatusHtml() const {
    std::string html(Shown(code.status).page);
    if (FailsStrict()) AppendInline("fails_strict", {}, &html);
    return html;
  }
  bool FailsStrict() const {
    return code.strict_failures && !code.strict_failures->empty();
  }
  bool Failed() const {
    return Shown(code.status).status == CodeStatus::kFailed;
  }

  // The code's section, begun once: "attention" when anything in it needs
  // one, which the print keeps; "plain" when it holds only ordinary
  // left-outs, which the print leaves to the code's row.
  void OpenSection(std::string_view kind) {
    if (section_open) return;
    section_open = true;
    const CodesTotals& t = code.totals;
    const CodeStatusRow& status = Shown(code.status);
    Fragments().Append(
        "code_start",
        {{"kind", kind},
         {"index", Decimal(index)},
         {"label", label_html},
         {"status", StatusHtml()},
         {"status_class", status.page_class},
         {"key_count", Decimal(t.walked.key_count)},
         {"key_records", Decimal(t.Over(Total::kKeyRecords))},
         {"exported", Decimal(Fated(t, KeyFate::kExported))},
         {"left_out", Decimal(KeysLeftOut(t))},
         {"address_records", Decimal(t.Over(Total::kAddressRecords))},
         {"reached", Decimal(t.walked.reached)},
         {"orphans", Decimal(Orphans(t))}},
        &details_pending);
    if (Failed()) {
      Fragments().Append("code_error", {{"error", Text(code.error)}},
                         &details_pending);
    }
    if (!code.hint.empty()) {
      Fragments().Append(
          "code_hint",
          {{"code_page", run.code_page.name()}, {"hint", Text(code.hint)}},
          &details_pending);
    }
    if (FailsStrict()) {
      std::uint64_t n = 0;
      for (const StrictFailure& failure : *code.strict_failures) {
        Fragments().Append("strict_failure",
                           {{"index", Decimal(index)},
                            {"n", Decimal(++n)},
                            {"text", Text(failure.Text())}},
                           &details_pending);
      }
    }
    // The files that need a look: a cut last record of either file, in
    // --strict's words.
    const std::string_view check = NameOf(StrictCheck::kCutRecord);
    for (const Totals* files : {&t.walked, &t.not_walked}) {
      for (const StrictFailure& failure :
           StrictFailures(*files, {StrictCheck::kCutRecord})) {
        const std::string text = Text(failure.what);
        const std::string n = Decimal(++files_);
        Fragments().Append("look_file",
                           {{"index", Decimal(index)},
                            {"n", n},
                            {"check", check},
                            {"text", text}},
                           &details_pending);
        seen[CheckIndex(StrictCheck::kCutRecord)].Add(
            1, "c" + Decimal(index) + "-f" + n, text);
      }
    }
  }

  // Whether the code needs its section before any of its records comes.
  bool NeedsAttentionAtOnce() const {
    const Totals& w = code.totals.walked;
    const Totals& n = code.totals.not_walked;
    return Failed() || FailsStrict() || !code.hint.empty() ||
           w.key_remainder != 0 || w.address_remainder != 0 ||
           n.key_remainder != 0 || n.address_remainder != 0;
  }

  // The table of the records that need a look being written, if any.
  enum class LookList { kNone, kKeys, kOrphans };
  void OpenLookList(LookList list) {
    if (look_list == list) return;
    CloseLookList();
    look_list = list;
    Fragments().Append(
        list == LookList::kKeys ? "look_keys_start" : "look_orphans_start",
        {{"label", label_html}}, &details_pending);
  }
  void CloseLookList() {
    if (look_list == LookList::kNone) return;
    look_list = LookList::kNone;
    Fragments().Append("records_end", &details_pending);
  }

  // The control byte of a key record, as its row shows it.
  static std::string ControlHtml(const PageLeftOutKey& key) {
    std::string control;
    if (key.reason == KeyFate::kControlByte) {
      Fragments().Append(
          "control_byte",
          {{"shown", ByteShown(key.control_byte)},
           {"byte", Decimal(std::uint64_t{key.control_byte})},
           {"field", AddressFieldName(key.control_field)},
           {"offset", Decimal(std::uint64_t{key.control_offset})}},
          &control);
    }
    return control;
  }

  // A key record that needs a look, or the records past the end of
  // NAME.KEY from `key` to `last`, as one row.
  void LookKeyRow(const PageLeftOutKey& key, std::int64_t last,
                  StrictCheck check) {
    OpenSection("attention");
    OpenLookList(LookList::kKeys);
    const std::uint64_t records =
        static_cast<std::uint64_t>(last - key.record + 1);
    std::string shown = Decimal(key.record);
    if (last > key.record) shown += "–" + Decimal(last);
    std::string record = shown;
    if (last > key.record) {
      record += " (" + Decimal(records) + " records)";
    }
    Fragments().Append("look_key_row",
                       {{"index", Decimal(index)},
                        {"id", Decimal(key.record)},
                        {"record", record},
                        {"name", ArchiveText(key.name, run.code_page)},
                        {"pointer", Decimal(key.pointer)},
                        {"live", key.live ? "yes" : "no"},
                        {"reason", RowOf(key.reason).page},
                        {"check", NameOf(check)},
                        {"control", ControlHtml(key)}},
                       &details_pending);
    Flush(details, &details_pending);
    seen[CheckIndex(check)].Add(
        records, "c" + Decimal(index) + "-k" + Decimal(key.record), shown);
  }

  // The records past the end of NAME.KEY gathered so far, as their row.
  void EndPastEnd() {
    if (!past_end) return;
    LookKeyRow(*past_end, past_end_last, StrictCheck::kKeyCountPastEnd);
    past_end.reset();
  }

  // Whether one more ordinary left-out is listed: within the code's bound
  // and the page's.
  bool ListsOrdinary() const {
    return ordinary_listed < run.listed_per_code &&
           listed_in_all < run.listed_in_all;
  }
  void CountListed() {
    ++ordinary_listed;
    ++listed_in_all;
  }

  // A note when the records given and the code's totals disagree.
  void CheckGiven(std::uint64_t given, std::uint64_t counted,
                  std::string_view what) {
    if (given == counted) return;
    ++mismatches;
    OpenSection("attention");
    CloseLookList();
    Fragments().Append("listed_mismatch",
                       {{"listed", Decimal(given)},
                        {"what", what},
                        {"counted", Decimal(counted)}},
                       &details_pending);
  }

  // The code's ordinary left-outs: counted by reason, and those listed,
  // folded.
  void AppendOrdinary() {
    const std::uint64_t given = ordinary.Keys() + ordinary.Orphans();
    if (given == 0) return;
    if (!section_open && ordinary_listed == 0) return;
    OpenSection("plain");
    const HtmlFragments& f = Fragments();
    f.Append("ordinary_counts", {{"text", ordinary.Text()}}, &details_pending);
    if (ordinary_listed != 0) {
      std::string summary = "Listed here: ";
      summary += ordinary_listed == ordinary_rows
                     ? "every one"
                     : "the first " + Decimal(ordinary_listed) + " of " +
                           Decimal(ordinary_rows) + " rows (the page lists " +
                           Decimal(run.listed_per_code) + " of a code, " +
                           Decimal(run.listed_in_all) + " in all); " +
                           std::string(kWhereEveryOne);
      f.Append("ordinary_start", {{"summary", summary}}, &details_pending);
      if (!ordinary_keys_html.empty()) {
        f.Append("keys_start", {{"label", label_html}}, &details_pending);
        details_pending += ordinary_keys_html;
        f.Append("records_end", &details_pending);
      }
      if (!ordinary_orphans_html.empty()) {
        f.Append("orphans_start", {{"label", label_html}}, &details_pending);
        details_pending += ordinary_orphans_html;
        f.Append("records_end", &details_pending);
      }
      f.Append("ordinary_end", &details_pending);
    } else {
      f.Append("ordinary_unlisted",
               {{"text", "Not listed here: the page lists up to " +
                             Decimal(run.listed_in_all) +
                             " ordinary left-outs in all, and those of the "
                             "codes before this one took them; " +
                             std::string(kWhereEveryOne) + "."}},
               &details_pending);
    }
  }

  // The code's records and files that need a look, and whether it needs
  // attention: a row of each in the verdict.
  void AppendVerdictRows(const std::string& label) {
    std::string checks;
    const std::uint64_t records = AppendLookRows(label, checks);
    if (records != 0) ++codes_to_look_at;
    if (!Failed() && !FailsStrict() && records == 0 && mismatches_here == 0 &&
        code.hint.empty()) {
      return;
    }
    Fragments().Append("attention_row",
                       {{"name", label},
                        {"status", StatusHtml()},
                        {"status_class", Shown(code.status).page_class},
                        {"why", AttentionWhy(records, checks)}},
                       &attention_pending);
    Flush(attention, &attention_pending);
    ++attention_rows;
  }

  // A row of the verdict for each check the code's records fail; how many
  // records and files that is, and the checks' names into `checks`.
  std::uint64_t AppendLookRows(const std::string& label, std::string& checks) {
    std::uint64_t records = 0;
    for (const StrictCheckRow& row : kStrictChecks) {
      const CheckRecords& records_of = seen[CheckIndex(row.check)];
      if (records_of.count == 0) continue;
      records += records_of.count;
      checks.append(checks.empty() ? "" : ", ").append(row.name);
      const bool files = row.check == StrictCheck::kCutRecord;
      std::string cell;
      if (files) {
        cell = records_of.html;
      } else {
        cell = records_of.Text(
            row.check == StrictCheck::kUnreferencedOrphan ? "address" : "key");
      }
      Fragments().Append("look_row",
                         {{"code", label},
                          {"check", row.name},
                          {"words", row.help},
                          {"records", cell}},
                         &look_pending);
      ++look_rows;
      (files ? look_files : look_records) += records_of.count;
    }
    Flush(look, &look_pending);
    return records;
  }

  // Why the code needs attention, each reason after the other.
  std::string AttentionWhy(std::uint64_t records,
                           const std::string& checks) const {
    std::string why;
    const auto add = [&why](const std::string& what) {
      why.append(why.empty() ? "" : "; ").append(what);
    };
    if (Failed()) add(Text(code.error));
    if (FailsStrict()) {
      for (const StrictFailure& failure : *code.strict_failures) {
        add("fails --strict: " + Text(failure.Text()));
      }
    }
    if (records != 0 && !FailsStrict()) {
      const std::uint64_t files =
          seen[CheckIndex(StrictCheck::kCutRecord)].count;
      add(RecordsAndFiles(records - files, files) +
          (records == 1 ? " needs" : " need") + " a look (" + checks + ")");
    }
    if (mismatches_here != 0) {
      add("its records given and its totals disagree");
    }
    if (!code.hint.empty()) {
      add("its text, read in code page " + std::string(run.code_page.name()) +
          ": " + Text(code.hint));
    }
    return why;
  }

  // The end of the code: what it gave against its totals, its ordinary
  // left-outs, its section's end and its rows in the verdict.
  void CloseSection() {
    const CodesTotals& t = code.totals;
    EndPastEnd();
    CloseLookList();
    const std::uint64_t before = mismatches;
    CheckGiven(keys_given, KeysLeftOut(t), "left-out key records");
    CheckGiven(orphans_given, Orphans(t), "orphans");
    mismatches_here = mismatches - before;
    AppendOrdinary();
    if (section_open) Fragments().Append("code_end", &details_pending);
    Flush(details, &details_pending);
    std::string label = label_html;
    if (section_open) {
      label.clear();
      AppendInline("code_link",
                   {{"index", Decimal(index)}, {"label", label_html}}, &label);
    }
    AppendVerdictRows(label);
    AppendRow(label);
    ordinary_in_all.Add(ordinary);
    ordinary_rows_in_all += ordinary_rows;
  }

  // The code's line in the list of codes, linked to its section if it
  // has one.
  void AppendRow(const std::string& label) {
    const CodesTotals& t = code.totals;
    std::uint64_t to_look_at = 0;
    for (const CheckRecords& records : seen) to_look_at += records.count;
    const std::uint64_t counts[] = {t.Over(Total::kKeyRecords),
                                    Fated(t, KeyFate::kExported),
                                    KeysLeftOut(t), to_look_at, Orphans(t)};
    std::string line;
    for (std::size_t i = 0; i < std::size(counts); ++i) {
      const std::string number = Decimal(counts[i]);
      line.append(kCountColumn[i] - std::min(kCountColumn[i], number.size()),
                  ' ');
      if (i == 3 && to_look_at != 0) {
        AppendInline("look_count", {{"count", number}}, &line);
      } else {
        line += number;
      }
    }
    // The plain status of most codes is plain text: a marked word on each
    // of thousands of lines would cost the print more than the list.
    const CodeStatusRow& status = Shown(code.status);
    std::size_t width = status.page.size();
    if (status.status == CodeStatus::kExported) {
      line.append("  ").append(status.page);
    } else {
      AppendInline(
          "code_status",
          {{"status", status.page}, {"status_class", status.page_class}},
          &line);
    }
    if (FailsStrict()) {
      AppendInline("fails_strict", {}, &line);
      width += std::string_view(", fails --strict").size();
    }
    line.append(kStatusColumn - std::min(kStatusColumn - 1, width), ' ');
    Fragments().Append("code_row", {{"line", line}, {"label", label}},
                       &rows_pending);
    Flush(rows, &rows_pending);
  }

  // What gathered in `page`, then what `spool` holds, to `write`.
  static void WriteSpool(Spool& spool,
                         const std::function<void(std::string_view)>& write,
                         std::string* page) {
    write(*page);
    page->clear();
    spool.ReadBack(write);
  }

  // The verdict: the exit status in words, what needs attention and what
  // needs a look, and what became of the ordinary left-outs. `broken`
  // counts the identities of the totals that do not hold.
  void AppendVerdict(const PageRunEnd& end, std::uint64_t broken,
                     const std::function<void(std::string_view)>& write,
                     std::string* page) {
    const HtmlFragments& f = Fragments();
    const std::uint64_t attention_count = attention_rows + end.skipped.size();
    const std::uint64_t look_count = look_rows + end.leftovers.size();
    const bool fails = end.exit_status != 0 || broken != 0 || mismatches != 0;
    const bool to_look = attention_count != 0 || look_count != 0;
    f.Append(
        "verdict_start",
        {{"class", fails     ? "v-fail"
                   : to_look ? "v-look"
                             : "v-pass"},
         {"headline", fails     ? "not to be signed off as it stands"
                      : to_look ? "to be signed off only after a look at "
                                  "what is listed here"
                                : "nothing stands in the way of signing off"},
         {"status", Decimal(std::int64_t{end.exit_status})},
         {"status_words", ExitStatusWords(end.exit_status)}},
        page);
    for (const std::string& item : Tally(end, broken)) {
      f.Append("tally_item", {{"text", item}}, page);
    }
    f.Append("tally_end", page);
    if (attention_count != 0) {
      f.Append("attention_start", {{"count", Decimal(attention_count)}}, page);
      WriteSpool(attention, write, page);
      for (const PageSkipped& skipped : end.skipped) {
        f.Append("attention_row",
                 {{"name", Text(skipped.name)},
                  {"status", "skipped"},
                  {"status_class", "s-skipped"},
                  {"why", Text(skipped.why)}},
                 page);
      }
      f.Append("attention_end", page);
    }
    if (look_count != 0) {
      f.Append("look_start", {{"count", Decimal(look_count)}}, page);
      WriteSpool(look, write, page);
      const StrictCheckRow& leftover =
          kStrictChecks[CheckIndex(StrictCheck::kLeftover)];
      const bool checked = Has(end.strict_checks, StrictCheck::kLeftover);
      for (const std::string& name : end.leftovers) {
        std::string cell = Text(name);
        if (checked) AppendInline("leftover_fails", {}, &cell);
        f.Append("look_row",
                 {{"code", "output folder"},
                  {"check", leftover.name},
                  {"words", leftover.help},
                  {"records", cell}},
                 page);
      }
      f.Append("look_end", page);
    }
    f.Append("ordinary_note", {{"text", OrdinaryNote()}}, page);
    f.Append("verdict_end", page);
  }

  // The verdict's list: the codes by status, what needs a look, the
  // checks --strict made, and what does not add up.
  std::vector<std::string> Tally(const PageRunEnd& end,
                                 std::uint64_t broken) const {
    std::vector<std::string> items = {CodesLine(end), LookLine(end)};
    if (!end.strict_checks.empty()) {
      std::string checks;
      for (const StrictCheck check : end.strict_checks) {
        checks.append(checks.empty() ? "" : ", ").append(NameOf(check));
      }
      items.push_back("--strict made its checks: " + checks + ".");
    } else {
      items.push_back(
          "Without --strict: what needs a look is what plain --strict would "
          "fail the run on.");
    }
    if (broken != 0) {
      items.push_back(CountText(broken, "identity", "identities") +
                      " of the totals below " + (broken == 1 ? "does" : "do") +
                      " not hold.");
    }
    if (mismatches != 0) {
      items.push_back(CountText(mismatches, "list", "lists") +
                      " of records given " +
                      (mismatches == 1 ? "disagrees" : "disagree") +
                      " with the code's totals.");
    }
    return items;
  }

  // "7 codes: 5 exported, 2 failed; 1 of them exports and fails --strict's
  // checks."
  std::string CodesLine(const PageRunEnd& end) const {
    StatusCounts shown{};
    std::uint64_t all = 0;
    for (const CodeStatusRow& row : kCodeStatuses) {
      shown[IndexOf(row.on_page)] += end.codes_by_status[IndexOf(row.status)];
      all += end.codes_by_status[IndexOf(row.status)];
    }
    std::string line = CountText(all, "code", "codes");
    std::string by_status;
    for (const CodeStatusRow& row : kCodeStatuses) {
      if (!OnPage(row) || shown[IndexOf(row.status)] == 0) continue;
      by_status.append(by_status.empty() ? ": " : ", ")
          .append(Decimal(shown[IndexOf(row.status)]))
          .append(" ")
          .append(row.page);
    }
    line += by_status;
    if (strict_failing != 0) {
      line += "; " + Decimal(strict_failing) +
              (strict_failing == 1 ? " of them exports and fails"
                                   : " of them export and fail") +
              " --strict's checks";
    }
    return line + ".";
  }

  // What needs a look, the leftovers and the names skipped.
  std::string LookLine(const PageRunEnd& end) const {
    std::string line;
    if (look_records + look_files == 0) {
      line = "No record or file of a code needs a look";
    } else {
      line = RecordsAndFiles(look_records, look_files) + " of " +
             CountText(codes_to_look_at, "code", "codes") +
             (look_records + look_files == 1 ? " needs" : " need") + " a look";
    }
    return line + "; " +
           CountText(end.leftovers.size(), "leftover", "leftovers") +
           " in the output folders; " +
           CountText(end.skipped.size(), "name", "names") + " skipped.";
  }

  // What became of the ordinary left-outs, and where to find every one.
  std::string OrdinaryNote() const {
    if (ordinary_in_all.Keys() + ordinary_in_all.Orphans() == 0) {
      return "Left out, and ordinary: none.";
    }
    return "Left out, and ordinary (no look needed): " +
           ordinary_in_all.Text() +
           "; counted by reason in the totals and in each code's section; " +
           std::string(kWhereEveryOne) + ". " + ListedText() + ".";
  }

  // How many of the ordinary left-outs the page lists.
  std::string ListedText() const {
    return "This page lists " + Decimal(listed_in_all) + " of their " +
           Decimal(ordinary_rows_in_all) +
           " rows, folded under their codes and on screen only (at most " +
           Decimal(run.listed_per_code) + " of a code, " +
           Decimal(run.listed_in_all) + " in all, in the order of the codes)";
  }

  // The section of the changes since the earlier run, each one listed.
  void AppendChanges(const PageComparison& comparison,
                     const std::function<void(std::string_view)>& write,
                     std::string* page) {
    const HtmlFragments& f = Fragments();
    f.Append("changes_start",
             {{"old_report", Text(comparison.old_report)},
              {"line", Text(ChangeSummaryLine(comparison.counts))}},
             page);
    if (changes_listed != 0) {
      f.Append("changes_list", {{"count", Decimal(changes_listed)}}, page);
      WriteSpool(changes, write, page);
      f.Append("changes_list_end", page);
    }
    f.Append("changes_end", page);
  }

  // The table of codes and the codes' sections, to the end of the page.
  void AppendCodes(const std::function<void(std::string_view)>& write,
                   std::string* page) {
    const HtmlFragments& f = Fragments();
    std::string listed =
        "Each code's records that need a look are listed in its section, "
        "in full; its ordinary left-outs are counted there by reason";
    if (ordinary_rows_in_all != 0) {
      listed += ". " + ListedText() +
                "; a code with nothing else to show and none listed has no "
                "section";
    }
    f.Append("codes_start", {{"listed", listed + "."}}, page);
    if (codes == 0) f.Append("codes_none", page);
    WriteSpool(rows, write, page);
    f.Append("codes_end", page);
    WriteSpool(details, write, page);
    f.Append("page_end", page);
  }

  PageRun run;
  Spool rows;       // one table row per code
  Spool changes;    // one row per change since the earlier run
  Spool attention;  // one row per code that needs attention
  Spool look;       // one row per check a code's records fail
  Spool details;    // the codes' sections
  std::string rows_pending, attention_pending, look_pending, details_pending,
      changes_pending;
  std::uint64_t changes_listed = 0;

  // By the status the page shows a code as.
  std::array<std::uint64_t, kCodeStatuses.size()> codes_by_status{};
  CodesTotals codes_sum;
  std::uint64_t codes = 0;
  // Over the codes so far.
  std::uint64_t attention_rows = 0;
  std::uint64_t look_rows = 0;
  std::uint64_t look_records = 0;
  std::uint64_t look_files = 0;
  std::uint64_t codes_to_look_at = 0;
  std::uint64_t strict_failing = 0;
  std::uint64_t mismatches = 0;
  std::uint64_t listed_in_all = 0;  // ordinary left-outs listed
  std::uint64_t ordinary_rows_in_all = 0;
  Ordinary ordinary_in_all;

  // The code between BeginCode and EndCode.
  bool in_code = false;
  PageCode code;
  std::string label_html;
  std::uint64_t index = 0;  // 1.. in the order of the codes
  bool section_open = false;
  LookList look_list = LookList::kNone;
  std::array<CheckRecords, kStrictChecks.size()> seen;
  std::uint64_t files_ = 0;
  // A run of records past the end of NAME.KEY, shown as one row.
  std::optional<PageLeftOutKey> past_end;
  std::int64_t past_end_last = 0;
  std::uint64_t keys_given = 0;
  std::uint64_t orphans_given = 0;
  std::uint64_t mismatches_here = 0;
  Ordinary ordinary;
  std::uint64_t ordinary_rows = 0;    // rows given
  std::uint64_t ordinary_listed = 0;  // rows listed
  std::string ordinary_keys_html, ordinary_orphans_html;
};

AuditPage::AuditPage(services::files::Os& os,
                     services::files::HostPath spool_folder, PageRun run)
    : state_(std::make_unique<State>(os, spool_folder, std::move(run))) {}

AuditPage::~AuditPage() = default;

void AuditPage::BeginCode(const PageCode& code) {
  State& s = *state_;
  if (s.in_code) EndCode();
  s.in_code = true;
  s.code = code;
  s.label_html = Text(code.label);
  s.index = ++s.codes;
  s.section_open = false;
  s.look_list = State::LookList::kNone;
  s.seen = {};
  s.files_ = 0;
  s.past_end.reset();
  s.keys_given = 0;
  s.orphans_given = 0;
  s.mismatches_here = 0;
  s.ordinary = {};
  s.ordinary_rows = 0;
  s.ordinary_listed = 0;
  s.ordinary_keys_html.clear();
  s.ordinary_orphans_html.clear();
  const CodeStatus shown = Shown(code.status).status;
  ++s.codes_by_status[IndexOf(shown)];
  s.codes_sum.Add(code.totals);
  if (s.FailsStrict()) ++s.strict_failing;
  if (s.NeedsAttentionAtOnce()) s.OpenSection("attention");
}

void AuditPage::LeftOut(const PageLeftOutKey& key) {
  State& s = *state_;
  ++s.keys_given;
  const std::optional<StrictCheck> look = LookOf(key);
  if (look == StrictCheck::kKeyCountPastEnd) {
    if (s.past_end && s.past_end_last + 1 == key.record) {
      s.past_end_last = key.record;
      return;
    }
    s.EndPastEnd();
    s.past_end = key;
    s.past_end_last = key.record;
    return;
  }
  s.EndPastEnd();
  if (look) {
    s.LookKeyRow(key, key.record, *look);
    return;
  }
  ++s.ordinary.keys[IndexOf(key.reason)];
  ++s.ordinary_rows;
  if (!s.ListsOrdinary()) return;
  s.CountListed();
  Fragments().Append("key_row",
                     {{"record", Decimal(key.record)},
                      {"name", ArchiveText(key.name, s.run.code_page)},
                      {"pointer", Decimal(key.pointer)},
                      {"live", key.live ? "yes" : "no"},
                      {"reason", RowOf(key.reason).page}},
                     &s.ordinary_keys_html);
}

void AuditPage::Orphan(const PageOrphan& orphan) {
  State& s = *state_;
  s.EndPastEnd();
  const std::uint64_t records = RecordsOf(orphan);
  s.orphans_given += records;
  std::string record = Decimal(orphan.record);
  if (records > 1) {
    record += "–" + Decimal(orphan.last) + " (" + Decimal(records) +
              " empty records)";
  }
  std::string who(RowOf(orphan.kind).page);
  for (std::size_t i = 0; i < orphan.pointed_at_by.size(); ++i) {
    who.append(i == 0 ? " (key record " : ", ");
    who.append(Decimal(orphan.pointed_at_by[i]));
  }
  if (!orphan.pointed_at_by.empty()) who.push_back(')');
  const std::optional<StrictCheck> look = LookOf(orphan);
  if (look) {
    s.OpenSection("attention");
    s.OpenLookList(State::LookList::kOrphans);
    Fragments().Append("look_orphan_row",
                       {{"index", Decimal(s.index)},
                        {"id", Decimal(orphan.record)},
                        {"record", record},
                        {"name", ArchiveText(orphan.name, s.run.code_page)},
                        {"passes", orphan.passes_selection ? "yes" : "no"},
                        {"kind", who},
                        {"check", NameOf(*look)}},
                       &s.details_pending);
    State::Flush(s.details, &s.details_pending);
    std::string shown = Decimal(orphan.record);
    if (records > 1) shown += "–" + Decimal(orphan.last);
    s.seen[CheckIndex(*look)].Add(
        records, "c" + Decimal(s.index) + "-a" + Decimal(orphan.record), shown);
    return;
  }
  s.ordinary.orphans[IndexOf(orphan.kind)] += records;
  ++s.ordinary_rows;
  if (!s.ListsOrdinary()) return;
  s.CountListed();
  Fragments().Append("orphan_row",
                     {{"record", record},
                      {"name", ArchiveText(orphan.name, s.run.code_page)},
                      {"passes", orphan.passes_selection ? "yes" : "no"},
                      {"kind", who}},
                     &s.ordinary_orphans_html);
}

void AuditPage::EndCode() {
  State& s = *state_;
  if (!s.in_code) return;
  s.in_code = false;
  s.CloseSection();
}

void AuditPage::Changed(const Change& change) {
  State& s = *state_;
  ++s.changes_listed;
  std::string where;
  switch (change.kind) {
    case ChangeKind::kKeyNew:
    case ChangeKind::kKeyGone:
    case ChangeKind::kKeyChanged:
      where = "key record " + Decimal(change.record);
      break;
    case ChangeKind::kOrphanNew:
    case ChangeKind::kOrphanGone:
    case ChangeKind::kOrphanChanged:
      where = "address record " + Decimal(change.record);
      break;
    case ChangeKind::kInputChanged:
      where = Text(HostBytesOfText(change.name));
      break;
    default:
      break;
  }
  std::string members;
  for (const std::string& member : change.members) {
    if (!members.empty()) members.append(", ");
    members.append(Text(member));
  }
  Fragments().Append("change_row",
                     {{"what", ChangeKindText(change.kind)},
                      // As the reports write it: shown as the page's own
                      // names are, from its bytes.
                      {"code", Text(HostBytesOfText(change.code))},
                      {"where", where},
                      {"members", members},
                      {"was", Text(change.was)},
                      {"now", Text(change.now)}},
                     &s.changes_pending);
  State::Flush(s.changes, &s.changes_pending);
}

void AuditPage::Finish(const PageRunEnd& end,
                       const std::function<void(std::string_view)>& write) {
  State& s = *state_;
  EndCode();
  // The totals first, so that the verdict can say what in them does not
  // add up.
  std::uint64_t broken = 0;
  std::string totals;
  page_totals::AppendTotals(end, s.codes_by_status, s.codes, s.codes_sum,
                            broken, &totals);
  std::string page;
  AppendPageStart(s.run, &page);
  s.AppendVerdict(end, broken, write, &page);
  if (end.comparison) s.AppendChanges(*end.comparison, write, &page);
  Fragments().Append("summary_start", &page);
  page += totals;
  Fragments().Append("summary_end", &page);
  page_totals::AppendChart(end.totals, &page);
  s.AppendCodes(write, &page);
  write(page);
}

}  // namespace batch
