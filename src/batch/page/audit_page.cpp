// The audit page, written from its fragments: per code into spools as the
// codes arrive, the summary and the spools in page order at the end.
#include "batch/page/audit_page.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "batch/exports/formats.hpp"
#include "batch/page/page_assets.hpp"
#include "batch/util/html_text.hpp"
#include "batch/util/json_text.hpp"
#include "batch/util/sha256.hpp"

namespace batch {
namespace {

using services::files::Spool;

// The chart's bars and each code's small bar, in pixels.
constexpr std::uint64_t kChartWidth = 640;
constexpr std::uint64_t kChartLabelWidth = 130;
constexpr std::uint64_t kChartBarHeight = 22;
constexpr std::uint64_t kCodeBarWidth = 120;

const HtmlFragments& Fragments() {
  static const HtmlFragments fragments(kAuditPageHtml);
  return fragments;
}

std::string Decimal(std::uint64_t value) {
  std::string text;
  AppendDecimal(value, &text);
  return text;
}

std::string Decimal(std::int64_t value) {
  std::string text;
  AppendDecimal(value, &text);
  return text;
}

std::string Text(std::string_view host) {
  std::string html;
  AppendHtmlText(host, &html);
  return html;
}

std::string Cp437Text(std::string_view cp437) {
  std::string html;
  AppendHtmlCp437(cp437, &html);
  return html;
}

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

// The status the page shows a code's as, and counts it under.
const CodeStatusRow& Shown(CodeStatus status) {
  return RowOf(RowOf(status).on_page);
}

// The fates in the order the page gives them: the exported keys, then
// every reason a key record is left out.
constexpr std::array<KeyFate, kKeyFates.size()> kPageFates = {
    KeyFate::kExported,    KeyFate::kPointerNotAbove2,  KeyFate::kDeleted,
    KeyFate::kPastKeyFile, KeyFate::kBeyondAddressFile, KeyFate::kControlByte,
    KeyFate::kPastKeyCount};
constexpr std::span<const KeyFate> kLeftOutFates =
    std::span(kPageFates).subspan(1);
static_assert(
    [] {
      std::array<int, kKeyFates.size()> seen{};
      for (const KeyFate fate : kPageFates) ++seen[IndexOf(fate)];
      for (const int times : seen) {
        if (times != 1) return false;
      }
      return kPageFates[0] == KeyFate::kExported;
    }(),
    "the page gives every fate once, the exported keys first");

// The totals as the page counts them: the key records of a fate, those
// left out (walked, or past the key count), the orphans of every kind.
std::uint64_t Fated(const CodesTotals& t, KeyFate fate) {
  return t.walked.Count(fate);
}

std::uint64_t KeysLeftOut(const CodesTotals& t) {
  std::uint64_t sum = 0;
  for (const KeyFate fate : kLeftOutFates) sum += Fated(t, fate);
  return sum;
}

std::uint64_t KeysLeftOutWhileWalked(const CodesTotals& t) {
  return KeysLeftOut(t) - Fated(t, KeyFate::kPastKeyCount);
}

std::uint64_t Orphans(const CodesTotals& t) {
  std::uint64_t sum = 0;
  for (const OrphanKindRow& row : kOrphanKinds)
    sum += t.walked.Orphans(row.kind);
  return sum;
}

// What the page calls a member of the totals.
std::string_view Label(Total member) { return MemberOf(member).page; }

}  // namespace

namespace {

// "A = B + C", and whether it holds.
struct PageIdentity {
  std::string text;
  bool holds = true;
};

void AppendIdentity(const PageIdentity& identity, std::string* out) {
  Fragments().Append("identity",
                     {{"check", identity.holds ? "holds" : "broken"},
                      {"text", identity.text},
                      {"verdict", identity.holds ? "✓" : "✗ does not hold"}},
                     out);
}

// "total = a + b + ...", the terms named; holds when the sum is the total.
PageIdentity SumIdentity(
    std::string_view total_name, std::uint64_t total,
    const std::vector<std::pair<std::string_view, std::uint64_t>>& terms) {
  PageIdentity identity;
  identity.text.append(total_name)
      .append(" ")
      .append(Decimal(total))
      .append(" =");
  std::uint64_t sum = 0;
  bool first = true;
  for (const auto& [name, count] : terms) {
    identity.text.append(first ? " " : " + ")
        .append(name)
        .append(" ")
        .append(Decimal(count));
    first = false;
    sum += count;
  }
  identity.holds = sum == total;
  return identity;
}

// The terms of an identity over the records of a file, with the records of
// the codes whose walk did not complete first when there are any.
std::vector<std::pair<std::string_view, std::uint64_t>> NotWalkedFirst(
    std::uint64_t not_walked,
    std::vector<std::pair<std::string_view, std::uint64_t>> terms) {
  if (not_walked != 0) {
    terms.insert(terms.begin(), {"of codes not walked", not_walked});
  }
  return terms;
}

// The run's total beside the sum of its codes.
PageIdentity CodesSumIdentity(std::uint64_t total, std::uint64_t codes_sum) {
  PageIdentity identity;
  identity.text = "sum of the codes " + Decimal(codes_sum);
  identity.holds = total == codes_sum;
  return identity;
}

class TotalsTable {
 public:
  TotalsTable(std::string_view caption, std::string* out) : out_(*out) {
    Fragments().Append("totals_start", {{"caption", caption}}, &out_);
  }
  ~TotalsTable() { Fragments().Append("totals_end", &out_); }
  TotalsTable(const TotalsTable&) = delete;
  TotalsTable& operator=(const TotalsTable&) = delete;

  // A row; `identities` shown one after the other; `sub` indents it.
  void Row(std::string_view what, std::uint64_t count,
           std::initializer_list<PageIdentity> identities, bool sub = false) {
    std::string cell;
    for (const PageIdentity& identity : identities) {
      if (!cell.empty()) cell.append("<br>");
      AppendIdentity(identity, &cell);
    }
    Fragments().Append("totals_row",
                       {{"class", sub ? "sub" : "total"},
                        {"what", what},
                        {"count", Decimal(count)},
                        {"identity", cell}},
                       &out_);
  }

 private:
  std::string& out_;
};

// One horizontal stacked bar of the chart.
struct Segment {
  std::string_view what;
  std::string_view css_class;
  std::uint64_t count;
};

// The segments side by side in `width` pixels from `x`, each as wide as
// its share of their sum (at least a pixel); none that counts nothing.
void AppendSegments(std::span<const Segment> segments, std::uint64_t x,
                    std::uint64_t width, std::uint64_t y, std::uint64_t height,
                    std::string* out) {
  std::uint64_t total = 0;
  for (const Segment& segment : segments) total += segment.count;
  if (total == 0) return;
  std::uint64_t before = 0;
  for (const Segment& segment : segments) {
    const std::uint64_t x0 = before * width / total;
    before += segment.count;
    const std::uint64_t x1 = before * width / total;
    if (segment.count == 0) continue;
    Fragments().Append(
        "chart_rect",
        {{"x", Decimal(x + x0)},
         {"y", Decimal(y)},
         {"w", Decimal(std::max<std::uint64_t>(x1 - x0, 1))},
         {"h", Decimal(height)},
         {"class", segment.css_class},
         {"title", std::string(segment.what) + ": " + Decimal(segment.count)}},
        out);
  }
}

void AppendStackedBar(std::string_view label, std::uint64_t y,
                      std::span<const Segment> segments, std::string* out) {
  Fragments().Append(
      "chart_label",
      {{"y", Decimal(y + kChartBarHeight * 2 / 3)}, {"text", label}}, out);
  AppendSegments(segments, kChartLabelWidth, kChartWidth - kChartLabelWidth, y,
                 kChartBarHeight, out);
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
            {"manifest", manifest}},
           page);
}

using Terms = std::vector<std::pair<std::string_view, std::uint64_t>>;
using StatusCounts = std::array<std::uint64_t, kCodeStatuses.size()>;

// The row of a member the run counts of every code (the records a file
// holds), `t`'s beside its codes' `c`: it is `terms`, after the part of the
// codes whose walk did not complete when there is one.
void EveryCodeRow(TotalsTable& table, Total member, std::string_view name,
                  Terms terms, const CodesTotals& t, const CodesTotals& c) {
  const std::uint64_t total = t.Over(member);
  const auto not_walked =
      static_cast<std::uint64_t>(ValueOf(t.not_walked, member));
  table.Row(
      Label(member), total,
      {SumIdentity(name, total, NotWalkedFirst(not_walked, std::move(terms))),
       CodesSumIdentity(total, c.Over(member))});
}

// The run's codes by the status the page shows each as, beside the codes
// given: codes = the sum over the statuses.
void AppendStatusTotals(const StatusCounts& run, const StatusCounts& given,
                        std::uint64_t codes, std::string* page) {
  StatusCounts shown{};
  std::uint64_t all = 0;
  for (const CodeStatusRow& row : kCodeStatuses) {
    shown[IndexOf(row.on_page)] += run[IndexOf(row.status)];
    all += run[IndexOf(row.status)];
  }
  Terms terms;
  for (const CodeStatusRow& row : kCodeStatuses) {
    if (OnPage(row)) terms.emplace_back(row.page, shown[IndexOf(row.status)]);
  }
  TotalsTable table("Codes by status", page);
  table.Row("All codes", all,
            {SumIdentity("codes", all, terms), CodesSumIdentity(all, codes)});
  for (const CodeStatusRow& row : kCodeStatuses) {
    if (!OnPage(row)) continue;
    const std::size_t i = IndexOf(row.status);
    table.Row(row.page, shown[i], {CodesSumIdentity(shown[i], given[i])}, true);
  }
}

// The run's key records (`t`) beside the sum of its codes (`c`), with
// their identities:
//   key records = of codes not walked + walked inside the file + past the
//                 key count
//   walked      = exported + left out while walked
//   left out    = while walked + past the key count
void AppendKeyTotals(const CodesTotals& t, const CodesTotals& c,
                     std::string* page) {
  const std::uint64_t walked = t.walked.walked;
  const std::uint64_t exported = Fated(t, KeyFate::kExported);
  const std::uint64_t past = Fated(t, KeyFate::kPastKeyCount);
  const std::uint64_t left_out = KeysLeftOut(t);
  TotalsTable table("Key records", page);
  EveryCodeRow(
      table, Total::kKeyRecords, "key records",
      {{"walked inside the file", walked - Fated(t, KeyFate::kPastKeyFile)},
       {"past the key count", past}},
      t, c);
  table.Row(
      Label(Total::kWalked), walked,
      {SumIdentity("walked", walked,
                   {{"exported", exported},
                    {"left out while walked", KeysLeftOutWhileWalked(t)}}),
       CodesSumIdentity(walked, c.walked.walked)});
  table.Row(Label(Total::kExported), exported,
            {CodesSumIdentity(exported, Fated(c, KeyFate::kExported))});
  table.Row("Left out", left_out,
            {SumIdentity("left out", left_out,
                         {{"while walked", KeysLeftOutWhileWalked(t)},
                          {"past the key count", past}}),
             CodesSumIdentity(left_out, KeysLeftOut(c))});
  for (const KeyFate fate : kLeftOutFates) {
    table.Row(Label(MemberOf(fate).total), Fated(t, fate),
              {CodesSumIdentity(Fated(t, fate), Fated(c, fate))}, true);
  }
  const std::uint64_t live = t.walked.past_key_count_would_be_live;
  PageIdentity live_past;
  live_past.text = "of " + Decimal(past) + " past the key count";
  live_past.holds = live <= past;
  table.Row(Label(Total::kPastKeyCountLive), live,
            {live_past,
             CodesSumIdentity(live, c.walked.past_key_count_would_be_live)},
            true);
}

// The run's address records (`t`) beside the sum of its codes (`c`), with
// their identities:
//   address records = of codes not walked + not read + reached + orphans
//   orphans         = the sum over who points at them
void AppendAddressTotals(const CodesTotals& t, const CodesTotals& c,
                         std::string* page) {
  const std::uint64_t not_read = t.walked.not_read;
  const std::uint64_t reached = t.walked.reached;
  const std::uint64_t orphans = Orphans(t);
  TotalsTable table("Address records", page);
  EveryCodeRow(table, Total::kAddressRecords, "address records",
               {{"not read (records 1 and 2)", not_read},
                {"reached", reached},
                {"orphans", orphans}},
               t, c);
  table.Row(Label(Total::kNotRead), not_read,
            {CodesSumIdentity(not_read, c.walked.not_read)}, true);
  table.Row(Label(Total::kReached), reached,
            {CodesSumIdentity(reached, c.walked.reached)}, true);
  Terms kinds;
  for (const OrphanKindRow& row : kOrphanKinds) {
    kinds.emplace_back(row.page_term, t.walked.Orphans(row.kind));
  }
  table.Row(Label(Total::kOrphans), orphans,
            {SumIdentity("orphans", orphans, kinds),
             CodesSumIdentity(orphans, Orphans(c))},
            true);
  for (const OrphanKindRow& row : kOrphanKinds) {
    const std::uint64_t count = t.walked.Orphans(row.kind);
    table.Row("pointed at by " + std::string(Label(MemberOf(row.kind).total)),
              count, {CodesSumIdentity(count, c.walked.Orphans(row.kind))},
              true);
  }
}

// A list of names of the run, or the sentence that there is none.
void AppendNames(std::string_view caption, std::string_view second,
                 std::string_view none,
                 const std::vector<std::pair<std::string, std::string>>& rows,
                 std::string* page) {
  const HtmlFragments& f = Fragments();
  if (rows.empty()) {
    f.Append("names_none", {{"text", none}}, page);
    return;
  }
  f.Append("names_start", {{"caption", caption}, {"second", second}}, page);
  for (const auto& [name, what] : rows) {
    f.Append("names_row", {{"name", Text(name)}, {"second", what}}, page);
  }
  f.Append("names_end", page);
}

// What the run found outside its codes: the leftovers and the names
// skipped, counted and listed.
void AppendOutside(const PageRunEnd& end, std::string* page) {
  {
    TotalsTable table("Outside the codes", page);
    table.Row("Leftovers in the output folder", end.leftovers.size(), {});
    table.Row("Names skipped", end.skipped.size(), {});
  }
  std::vector<std::pair<std::string, std::string>> rows;
  for (const std::string& name : end.leftovers) {
    rows.emplace_back(name, "not written by this run");
  }
  AppendNames("Leftovers in the output folder", "What it is",
              "No leftover in the output folder.", rows, page);
  rows.clear();
  for (const PageSkipped& skipped : end.skipped) {
    rows.emplace_back(skipped.name, Text(skipped.why));
  }
  AppendNames("Names skipped", "Why", "No name was skipped.", rows, page);
}

// The chart: every key record by its fate, every address record by what
// became of it, and their legend.
void AppendChart(const CodesTotals& t, std::string* page) {
  const HtmlFragments& f = Fragments();
  const std::uint64_t chart_height = kChartBarHeight * 2 + 14;
  f.Append("chart_start",
           {{"width", Decimal(kChartWidth)}, {"height", Decimal(chart_height)}},
           page);
  std::vector<Segment> keys;
  for (const KeyFate fate : kPageFates) {
    keys.push_back({RowOf(fate).page, RowOf(fate).page_class, Fated(t, fate)});
  }
  std::vector<Segment> addresses = {
      {"not read (records 1 and 2)", "o-unread", t.walked.not_read},
      {"reached", "o-reached", t.walked.reached}};
  for (const OrphanKindRow& row : kOrphanKinds) {
    addresses.push_back({row.page, row.page_class, t.walked.Orphans(row.kind)});
  }
  AppendStackedBar("Key records", 0, keys, page);
  AppendStackedBar("Address records", kChartBarHeight + 14, addresses, page);
  f.Append("chart_middle", page);
  for (const Segment& segment : keys) {
    f.Append("legend_item",
             {{"class", segment.css_class},
              {"what", segment.what},
              {"count", Decimal(segment.count)}},
             page);
  }
  for (const Segment& segment : addresses) {
    const bool orphan = segment.css_class.starts_with("o-orphan");
    f.Append(
        "legend_item",
        {{"class", segment.css_class},
         {"what", orphan ? "orphan, pointed at by " + std::string(segment.what)
                         : std::string(segment.what)},
         {"count", Decimal(segment.count)}},
        page);
  }
  f.Append("chart_end", page);
}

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
        failed(os, folder),
        details(os, folder) {}

  // Sends what gathered in `pending` to `spool`, which gathers it further
  // before it writes.
  static void Flush(Spool& spool, std::string* pending) {
    if (pending->empty()) return;
    spool.Append(*pending);
    pending->clear();
  }

  void OpenSection() {
    if (section_open) return;
    section_open = true;
    const CodesTotals& t = code.totals;
    const CodeStatusRow& status = Shown(code.status);
    Fragments().Append(
        "code_start",
        {{"index", Decimal(index)},
         {"label", label_html},
         {"status", status.page},
         {"status_class", status.page_class},
         {"key_count", Decimal(t.walked.key_count)},
         {"key_records", Decimal(t.Over(Total::kKeyRecords))},
         {"exported", Decimal(Fated(t, KeyFate::kExported))},
         {"left_out", Decimal(KeysLeftOut(t))},
         {"address_records", Decimal(t.Over(Total::kAddressRecords))},
         {"reached", Decimal(t.walked.reached)},
         {"orphans", Decimal(Orphans(t))}},
        &details_pending);
    if (status.status == CodeStatus::kFailed) {
      Fragments().Append("code_error", {{"error", Text(code.error)}},
                         &details_pending);
    }
  }

  void CloseList() {
    if (!list_open) return;
    list_open = false;
    Fragments().Append("records_end", &details_pending);
  }

  // A note when the records listed and the code's totals disagree.
  void CheckListed(std::uint64_t listed, std::uint64_t counted,
                   std::string_view what) {
    if (listed == counted) return;
    OpenSection();
    Fragments().Append("listed_mismatch",
                       {{"listed", Decimal(listed)},
                        {"what", what},
                        {"counted", Decimal(counted)}},
                       &details_pending);
  }

  // The end of the code's section, if it has one: the notes of what its
  // lists and its totals disagree on.
  void CloseSection() {
    const CodesTotals& t = code.totals;
    CloseList();
    CheckListed(keys_listed, KeysLeftOut(t), "left-out key records");
    CheckListed(orphans_listed, Orphans(t), "orphans");
    if (section_open) Fragments().Append("code_end", &details_pending);
    Flush(details, &details_pending);
  }

  // The code's small bar: exported, left out, orphans.
  std::string CodeBar() const {
    const CodesTotals& t = code.totals;
    const std::array<Segment, 3> segments = {
        Segment{"exported", "o-exported", Fated(t, KeyFate::kExported)},
        Segment{"left out", "o-left-out", KeysLeftOut(t)},
        Segment{"orphans", "o-orphan", Orphans(t)}};
    std::string bar;
    Fragments().Append(
        "bar_start",
        {{"width", Decimal(kCodeBarWidth)},
         {"title", Decimal(segments[0].count) + " exported, " +
                       Decimal(segments[1].count) + " left out, " +
                       Decimal(segments[2].count) + " orphans"}},
        &bar);
    AppendSegments(segments, 0, kCodeBarWidth, 0, 10, &bar);
    Fragments().Append("bar_end", &bar);
    return bar;
  }

  // The code's row in the table of codes, linked to its section if it has
  // one.
  void AppendRow() {
    const CodesTotals& t = code.totals;
    const CodeStatusRow& status = Shown(code.status);
    std::string label = label_html;
    if (section_open) {
      label.clear();
      Fragments().Append("code_link",
                         {{"index", Decimal(index)}, {"label", label_html}},
                         &label);
    }
    Fragments().Append("code_row",
                       {{"label", label},
                        {"status", status.page},
                        {"status_class", status.page_class},
                        {"key_records", Decimal(t.Over(Total::kKeyRecords))},
                        {"exported", Decimal(Fated(t, KeyFate::kExported))},
                        {"left_out", Decimal(KeysLeftOut(t))},
                        {"orphans", Decimal(Orphans(t))},
                        {"bar", CodeBar()}},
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

  // The failed codes, the table of codes and the codes' sections, to the
  // end of the page.
  void AppendCodes(const std::function<void(std::string_view)>& write,
                   std::string* page) {
    const HtmlFragments& f = Fragments();
    if (codes_by_status[IndexOf(CodeStatus::kFailed)] == 0) {
      f.Append("failed_none", page);
    } else {
      f.Append("failed_start", page);
      WriteSpool(failed, write, page);
      f.Append("failed_end", page);
    }
    f.Append("codes_start", page);
    if (codes == 0) f.Append("codes_none", page);
    WriteSpool(rows, write, page);
    f.Append("codes_end", page);
    WriteSpool(details, write, page);
    f.Append("page_end", page);
  }

  PageRun run;
  Spool rows;     // one table row per code
  Spool changes;  // one row per change since the earlier run
  Spool failed;   // one row per failed code
  Spool details;  // the sections of the codes with anything left out
  std::string rows_pending, failed_pending, details_pending, changes_pending;
  std::uint64_t changes_listed = 0;

  // By the status the page shows a code as.
  std::array<std::uint64_t, kCodeStatuses.size()> codes_by_status{};
  CodesTotals codes_sum;
  std::uint64_t codes = 0;

  // The code between BeginCode and EndCode.
  bool in_code = false;
  PageCode code;
  std::string label_html;
  std::uint64_t index = 0;  // 1.. in the order of the codes
  bool section_open = false;
  bool list_open = false;
  bool orphans_begun = false;
  std::uint64_t keys_listed = 0;
  std::uint64_t orphans_listed = 0;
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
  s.list_open = false;
  s.orphans_begun = false;
  s.keys_listed = 0;
  s.orphans_listed = 0;
  const CodeStatus shown = Shown(code.status).status;
  ++s.codes_by_status[IndexOf(shown)];
  s.codes_sum.Add(code.totals);
  if (shown == CodeStatus::kFailed) {
    Fragments().Append("failed_row",
                       {{"label", s.label_html}, {"error", Text(code.error)}},
                       &s.failed_pending);
    State::Flush(s.failed, &s.failed_pending);
  }
}

void AuditPage::LeftOut(const PageLeftOutKey& key) {
  State& s = *state_;
  s.OpenSection();
  if (s.keys_listed == 0) {
    s.CloseList();
    Fragments().Append("keys_start",
                       {{"label", s.label_html},
                        {"count", Decimal(KeysLeftOut(s.code.totals))}},
                       &s.details_pending);
    s.list_open = true;
  }
  ++s.keys_listed;
  std::string control;
  if (key.reason == KeyFate::kControlByte) {
    Fragments().Append("control_byte",
                       {{"shown", ByteShown(key.control_byte)},
                        {"byte", Decimal(std::uint64_t{key.control_byte})},
                        {"field", AddressFieldName(key.control_field)},
                        {"offset", Decimal(std::uint64_t{key.control_offset})}},
                       &control);
  }
  Fragments().Append("key_row",
                     {{"record", Decimal(key.record)},
                      {"name", Cp437Text(key.name)},
                      {"pointer", Decimal(key.pointer)},
                      {"live", key.live ? "yes" : "no"},
                      {"reason", RowOf(key.reason).page},
                      {"control", control}},
                     &s.details_pending);
  State::Flush(s.details, &s.details_pending);
}

void AuditPage::Orphan(const PageOrphan& orphan) {
  State& s = *state_;
  s.OpenSection();
  if (!s.orphans_begun) {
    s.orphans_begun = true;
    s.CloseList();
    Fragments().Append(
        "orphans_start",
        {{"label", s.label_html}, {"count", Decimal(Orphans(s.code.totals))}},
        &s.details_pending);
    s.list_open = true;
  }
  const bool run = orphan.last > orphan.record;
  s.orphans_listed +=
      run ? static_cast<std::uint64_t>(orphan.last - orphan.record + 1) : 1;
  std::string record = Decimal(orphan.record);
  if (run) {
    record += "–" + Decimal(orphan.last) + " (" +
              Decimal(orphan.last - orphan.record + 1) + " empty records)";
  }
  std::string who(RowOf(orphan.kind).page);
  for (std::size_t i = 0; i < orphan.pointed_at_by.size(); ++i) {
    who.append(i == 0 ? " (key record " : ", ");
    who.append(Decimal(orphan.pointed_at_by[i]));
  }
  if (!orphan.pointed_at_by.empty()) who.push_back(')');
  Fragments().Append("orphan_row",
                     {{"record", record},
                      {"name", Cp437Text(orphan.name)},
                      {"passes", orphan.passes_selection ? "yes" : "no"},
                      {"kind", who}},
                     &s.details_pending);
  State::Flush(s.details, &s.details_pending);
}

void AuditPage::EndCode() {
  State& s = *state_;
  if (!s.in_code) return;
  s.in_code = false;
  s.CloseSection();
  s.AppendRow();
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
      where = Text(change.name);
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
                      {"code", Text(change.code)},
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
  std::string page;
  AppendPageStart(s.run, &page);
  if (end.comparison) s.AppendChanges(*end.comparison, write, &page);
  Fragments().Append("summary_start", &page);
  AppendStatusTotals(end.codes_by_status, s.codes_by_status, s.codes, &page);
  AppendKeyTotals(end.totals, s.codes_sum, &page);
  AppendAddressTotals(end.totals, s.codes_sum, &page);
  AppendOutside(end, &page);
  Fragments().Append("summary_end", &page);
  AppendChart(end.totals, &page);
  s.AppendCodes(write, &page);
  write(page);
}

}  // namespace batch
