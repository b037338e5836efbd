// The audit page, written from its fragments: per code into spools as the
// codes arrive, the summary and the spools in page order at the end.
#include "batch/page/audit_page.hpp"

#include <numeric>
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

std::string_view StatusClass(PageStatus status) {
  switch (status) {
    case PageStatus::kExported:
      return "s-exported";
    case PageStatus::kFileEmpty:
      return "s-file_empty";
    case PageStatus::kChecked:
      return "s-checked";
    case PageStatus::kFailed:
      return "s-failed";
  }
  return "";
}

// The chart's class of each reason and kind, in their enumerations' order.
constexpr std::string_view kReasonClass[kLeftOutReasons] = {
    "o-pointer", "o-deleted", "o-past-end",
    "o-beyond",  "o-control", "o-past-count"};
constexpr std::string_view kOrphanClass[kPageOrphanKinds] = {
    "o-orphan-none", "o-orphan-deleted", "o-orphan-past"};

std::uint64_t Sum(const auto& counts) {
  return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
}

std::uint64_t LeftOutWhileWalked(const PageTotals& t) {
  return Sum(t.left_out) -
         t.left_out[static_cast<std::size_t>(LeftOutReason::kPastKeyCount)];
}

std::uint64_t Reason(const PageTotals& t, LeftOutReason reason) {
  return t.left_out[static_cast<std::size_t>(reason)];
}

}  // namespace

void AddTotals(const PageTotals& code, PageTotals* sum) {
  sum->key_records += code.key_records;
  sum->key_records_not_walked += code.key_records_not_walked;
  sum->walked += code.walked;
  sum->exported += code.exported;
  for (std::size_t i = 0; i < kLeftOutReasons; ++i) {
    sum->left_out[i] += code.left_out[i];
  }
  sum->past_count_live += code.past_count_live;
  sum->address_records += code.address_records;
  sum->address_records_not_walked += code.address_records_not_walked;
  sum->address_unread += code.address_unread;
  sum->reached += code.reached;
  for (std::size_t i = 0; i < kPageOrphanKinds; ++i) {
    sum->orphans[i] += code.orphans[i];
  }
}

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

void AppendStackedBar(std::string_view label, std::uint64_t y,
                      std::initializer_list<Segment> segments,
                      std::string* out) {
  Fragments().Append(
      "chart_label",
      {{"y", Decimal(y + kChartBarHeight * 2 / 3)}, {"text", label}}, out);
  std::uint64_t total = 0;
  for (const Segment& segment : segments) total += segment.count;
  if (total == 0) return;
  const std::uint64_t width = kChartWidth - kChartLabelWidth;
  std::uint64_t before = 0;
  for (const Segment& segment : segments) {
    const std::uint64_t x0 = before * width / total;
    before += segment.count;
    const std::uint64_t x1 = before * width / total;
    if (segment.count == 0) continue;
    Fragments().Append(
        "chart_rect",
        {{"x", Decimal(kChartLabelWidth + x0)},
         {"y", Decimal(y)},
         {"w", Decimal(std::max<std::uint64_t>(x1 - x0, 1))},
         {"h", Decimal(kChartBarHeight)},
         {"class", segment.css_class},
         {"title", std::string(segment.what) + ": " + Decimal(segment.count)}},
        out);
  }
}

}  // namespace

std::string_view LeftOutReasonText(LeftOutReason reason) {
  switch (reason) {
    case LeftOutReason::kPointerAtMost2:
      return "not live: address pointer 2 or less";
    case LeftOutReason::kDeletedMarker:
      return "not live: deleted key (name begins with ||||||)";
    case LeftOutReason::kPastKeyFileEnd:
      return "past the end of the key file (read as zeros)";
    case LeftOutReason::kPastAddressFile:
      return "address record past the end of the address file";
    case LeftOutReason::kControlByte:
      return "control byte in the address record";
    case LeftOutReason::kPastKeyCount:
      return "not walked: past the key count";
  }
  return "";
}

std::string_view OrphanKindText(PageOrphanKind kind) {
  switch (kind) {
    case PageOrphanKind::kNoKey:
      return "no key at all";
    case PageOrphanKind::kOnlyDeletedKeys:
      return "only keys that are not live";
    case PageOrphanKind::kOnlyPastCountKeys:
      return "only keys past the key count";
  }
  return "";
}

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
  }
  return "";
}

std::string_view PageStatusText(PageStatus status) {
  switch (status) {
    case PageStatus::kExported:
      return "exported";
    case PageStatus::kFileEmpty:
      return "file empty";
    case PageStatus::kChecked:
      return "checked";
    case PageStatus::kFailed:
      return "failed";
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
    const PageTotals& t = code.totals;
    Fragments().Append("code_start",
                       {{"index", Decimal(index)},
                        {"label", label_html},
                        {"status", PageStatusText(code.status)},
                        {"status_class", StatusClass(code.status)},
                        {"key_count", Decimal(code.key_count)},
                        {"key_records", Decimal(t.key_records)},
                        {"exported", Decimal(t.exported)},
                        {"left_out", Decimal(Sum(t.left_out))},
                        {"address_records", Decimal(t.address_records)},
                        {"reached", Decimal(t.reached)},
                        {"orphans", Decimal(Sum(t.orphans))}},
                       &details_pending);
    if (code.status == PageStatus::kFailed) {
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

  PageRun run;
  Spool rows;     // one table row per code
  Spool changes;  // one row per change since the earlier run
  Spool failed;   // one row per failed code
  Spool details;  // the sections of the codes with anything left out
  std::string rows_pending, failed_pending, details_pending, changes_pending;
  std::uint64_t changes_listed = 0;

  std::array<std::uint64_t, kPageStatuses> codes_by_status{};
  PageTotals codes_sum;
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
  ++s.codes_by_status[static_cast<std::size_t>(code.status)];
  AddTotals(code.totals, &s.codes_sum);
  if (code.status == PageStatus::kFailed) {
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
                        {"count", Decimal(Sum(s.code.totals.left_out))}},
                       &s.details_pending);
    s.list_open = true;
  }
  ++s.keys_listed;
  std::string control;
  if (key.reason == LeftOutReason::kControlByte) {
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
                      {"reason", LeftOutReasonText(key.reason)},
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
    Fragments().Append("orphans_start",
                       {{"label", s.label_html},
                        {"count", Decimal(Sum(s.code.totals.orphans))}},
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
  std::string who(OrphanKindText(orphan.kind));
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
  const PageTotals& t = s.code.totals;
  s.CloseList();
  s.CheckListed(s.keys_listed, Sum(t.left_out), "left-out key records");
  s.CheckListed(s.orphans_listed, Sum(t.orphans), "orphans");
  if (s.section_open) {
    Fragments().Append("code_end", &s.details_pending);
  }
  State::Flush(s.details, &s.details_pending);

  // The row, and its bar: exported, left out, orphans.
  const std::uint64_t left_out = Sum(t.left_out);
  const std::uint64_t orphans = Sum(t.orphans);
  std::string bar;
  Fragments().Append(
      "bar_start",
      {{"width", Decimal(kCodeBarWidth)},
       {"title", Decimal(t.exported) + " exported, " + Decimal(left_out) +
                     " left out, " + Decimal(orphans) + " orphans"}},
      &bar);
  const std::uint64_t whole = t.exported + left_out + orphans;
  std::uint64_t before = 0;
  for (const Segment& segment : {Segment{"exported", "o-exported", t.exported},
                                 Segment{"left out", "o-left-out", left_out},
                                 Segment{"orphans", "o-orphan", orphans}}) {
    const std::uint64_t x0 = whole == 0 ? 0 : before * kCodeBarWidth / whole;
    before += segment.count;
    const std::uint64_t x1 = whole == 0 ? 0 : before * kCodeBarWidth / whole;
    if (segment.count == 0) continue;
    Fragments().Append(
        "chart_rect",
        {{"x", Decimal(x0)},
         {"y", "0"},
         {"w", Decimal(std::max<std::uint64_t>(x1 - x0, 1))},
         {"h", "10"},
         {"class", segment.css_class},
         {"title", std::string(segment.what) + ": " + Decimal(segment.count)}},
        &bar);
  }
  Fragments().Append("bar_end", &bar);
  std::string label = s.label_html;
  if (s.section_open) {
    label.clear();
    Fragments().Append("code_link",
                       {{"index", Decimal(s.index)}, {"label", s.label_html}},
                       &label);
  }
  Fragments().Append("code_row",
                     {{"label", label},
                      {"status", PageStatusText(s.code.status)},
                      {"status_class", StatusClass(s.code.status)},
                      {"key_records", Decimal(t.key_records)},
                      {"exported", Decimal(t.exported)},
                      {"left_out", Decimal(left_out)},
                      {"orphans", Decimal(orphans)},
                      {"bar", bar}},
                     &s.rows_pending);
  State::Flush(s.rows, &s.rows_pending);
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
  const HtmlFragments& f = Fragments();
  const PageTotals& t = end.totals;
  const PageTotals& c = s.codes_sum;

  std::string page;
  std::string arguments;
  for (const std::string& argument : s.run.arguments) {
    f.Append("argument", {{"text", Text(argument)}}, &arguments);
  }
  std::string manifest;
  if (s.run.manifest_name.empty()) {
    f.Append("no_manifest", &manifest);
  } else {
    f.Append("argument", {{"text", Text(s.run.manifest_name)}}, &manifest);
  }
  f.Append("page_start",
           {{"style_hash", StyleHash()},
            {"style", kAuditPageCss},
            {"arguments", arguments},
            {"tool_version", Text(s.run.tool_version)},
            {"report_version", Decimal(std::int64_t{s.run.report_version})},
            {"manifest", manifest}},
           &page);
  if (end.comparison) {
    f.Append("changes_start",
             {{"old_report", Text(end.comparison->old_report)},
              {"line", Text(ChangeSummaryLine(end.comparison->counts))}},
             &page);
    if (s.changes_listed != 0) {
      f.Append("changes_list", {{"count", Decimal(s.changes_listed)}}, &page);
      write(page);
      page.clear();
      s.changes.ReadBack(write);
      f.Append("changes_list_end", &page);
    }
    f.Append("changes_end", &page);
  }
  f.Append("summary_start", &page);

  {
    TotalsTable table("Codes by status", &page);
    const std::uint64_t all = Sum(end.codes_by_status);
    table.Row("All codes", all,
              {SumIdentity("codes", all,
                           {{"exported", end.codes_by_status[0]},
                            {"file empty", end.codes_by_status[1]},
                            {"checked", end.codes_by_status[2]},
                            {"failed", end.codes_by_status[3]}}),
               CodesSumIdentity(all, s.codes)});
    for (std::size_t i = 0; i < kPageStatuses; ++i) {
      table.Row(
          PageStatusText(static_cast<PageStatus>(i)), end.codes_by_status[i],
          {CodesSumIdentity(end.codes_by_status[i], s.codes_by_status[i])},
          true);
    }
  }
  {
    using R = LeftOutReason;
    TotalsTable table("Key records", &page);
    table.Row(
        "Key records in the key files", t.key_records,
        {SumIdentity("key records", t.key_records,
                     NotWalkedFirst(t.key_records_not_walked,
                                    {{"walked inside the file",
                                      t.walked - Reason(t, R::kPastKeyFileEnd)},
                                     {"past the key count",
                                      Reason(t, R::kPastKeyCount)}})),
         CodesSumIdentity(t.key_records, c.key_records)});
    table.Row("Walked (records 2 to the key count)", t.walked,
              {SumIdentity("walked", t.walked,
                           {{"exported", t.exported},
                            {"left out while walked", LeftOutWhileWalked(t)}}),
               CodesSumIdentity(t.walked, c.walked)});
    table.Row("Exported", t.exported,
              {CodesSumIdentity(t.exported, c.exported)});
    const std::uint64_t left_out = Sum(t.left_out);
    table.Row(
        "Left out", left_out,
        {SumIdentity("left out", left_out,
                     {{"while walked", LeftOutWhileWalked(t)},
                      {"past the key count", Reason(t, R::kPastKeyCount)}}),
         CodesSumIdentity(left_out, Sum(c.left_out))});
    for (std::size_t i = 0; i < kLeftOutReasons; ++i) {
      table.Row(LeftOutReasonText(static_cast<R>(i)), t.left_out[i],
                {CodesSumIdentity(t.left_out[i], c.left_out[i])}, true);
    }
    PageIdentity live_past;
    live_past.text =
        "of " + Decimal(Reason(t, R::kPastKeyCount)) + " past the key count";
    live_past.holds = t.past_count_live <= Reason(t, R::kPastKeyCount);
    table.Row(
        "Past the key count and live", t.past_count_live,
        {live_past, CodesSumIdentity(t.past_count_live, c.past_count_live)},
        true);
  }
  {
    TotalsTable table("Address records", &page);
    const std::uint64_t orphans = Sum(t.orphans);
    table.Row(
        "Address records in the address files", t.address_records,
        {SumIdentity(
             "address records", t.address_records,
             NotWalkedFirst(t.address_records_not_walked,
                            {{"not read (records 1 and 2)", t.address_unread},
                             {"reached", t.reached},
                             {"orphans", orphans}})),
         CodesSumIdentity(t.address_records, c.address_records)});
    table.Row("Not read (records 1 and 2)", t.address_unread,
              {CodesSumIdentity(t.address_unread, c.address_unread)}, true);
    table.Row("Reached by a live key", t.reached,
              {CodesSumIdentity(t.reached, c.reached)}, true);
    table.Row("Orphans", orphans,
              {SumIdentity("orphans", orphans,
                           {{"no key", t.orphans[0]},
                            {"only keys not live", t.orphans[1]},
                            {"only keys past the count", t.orphans[2]}}),
               CodesSumIdentity(orphans, Sum(c.orphans))},
              true);
    for (std::size_t i = 0; i < kPageOrphanKinds; ++i) {
      table.Row(std::string("pointed at by ") +
                    std::string(OrphanKindText(static_cast<PageOrphanKind>(i))),
                t.orphans[i], {CodesSumIdentity(t.orphans[i], c.orphans[i])},
                true);
    }
  }
  {
    TotalsTable table("Outside the codes", &page);
    table.Row("Leftovers in the output folder", end.leftovers.size(), {});
    table.Row("Names skipped", end.skipped.size(), {});
  }
  if (end.leftovers.empty()) {
    f.Append("names_none", {{"text", "No leftover in the output folder."}},
             &page);
  } else {
    f.Append("names_start",
             {{"caption", "Leftovers in the output folder"},
              {"second", "What it is"}},
             &page);
    for (const std::string& name : end.leftovers) {
      f.Append("names_row",
               {{"name", Text(name)}, {"second", "not written by this run"}},
               &page);
    }
    f.Append("names_end", &page);
  }
  if (end.skipped.empty()) {
    f.Append("names_none", {{"text", "No name was skipped."}}, &page);
  } else {
    f.Append("names_start", {{"caption", "Names skipped"}, {"second", "Why"}},
             &page);
    for (const PageSkipped& skipped : end.skipped) {
      f.Append("names_row",
               {{"name", Text(skipped.name)}, {"second", Text(skipped.why)}},
               &page);
    }
    f.Append("names_end", &page);
  }
  f.Append("summary_end", &page);

  // The chart: every key record by its outcome, every address record by
  // what became of it.
  const std::uint64_t chart_height = kChartBarHeight * 2 + 14;
  f.Append("chart_start",
           {{"width", Decimal(kChartWidth)}, {"height", Decimal(chart_height)}},
           &page);
  using R = LeftOutReason;
  const auto reason = [&](R r) {
    const auto i = static_cast<std::size_t>(r);
    return Segment{LeftOutReasonText(r), kReasonClass[i], t.left_out[i]};
  };
  const auto kind = [&](PageOrphanKind k) {
    const auto i = static_cast<std::size_t>(k);
    return Segment{OrphanKindText(k), kOrphanClass[i], t.orphans[i]};
  };
  const std::initializer_list<Segment> keys = {
      {"exported", "o-exported", t.exported},
      reason(R::kPointerAtMost2),
      reason(R::kDeletedMarker),
      reason(R::kPastKeyFileEnd),
      reason(R::kPastAddressFile),
      reason(R::kControlByte),
      reason(R::kPastKeyCount)};
  const std::initializer_list<Segment> addresses = {
      {"not read (records 1 and 2)", "o-unread", t.address_unread},
      {"reached", "o-reached", t.reached},
      kind(PageOrphanKind::kNoKey),
      kind(PageOrphanKind::kOnlyDeletedKeys),
      kind(PageOrphanKind::kOnlyPastCountKeys)};
  AppendStackedBar("Key records", 0, keys, &page);
  AppendStackedBar("Address records", kChartBarHeight + 14, addresses, &page);
  f.Append("chart_middle", &page);
  for (const Segment& segment : keys) {
    f.Append("legend_item",
             {{"class", segment.css_class},
              {"what", segment.what},
              {"count", Decimal(segment.count)}},
             &page);
  }
  for (const Segment& segment : addresses) {
    const bool orphan = segment.css_class.starts_with("o-orphan");
    f.Append(
        "legend_item",
        {{"class", segment.css_class},
         {"what", orphan ? "orphan, pointed at by " + std::string(segment.what)
                         : std::string(segment.what)},
         {"count", Decimal(segment.count)}},
        &page);
  }
  f.Append("chart_end", &page);

  const auto write_spool = [&](Spool& spool) {
    write(page);
    page.clear();
    spool.ReadBack(write);
  };
  if (s.codes_by_status[static_cast<std::size_t>(PageStatus::kFailed)] == 0) {
    f.Append("failed_none", &page);
  } else {
    f.Append("failed_start", &page);
    write_spool(s.failed);
    f.Append("failed_end", &page);
  }
  f.Append("codes_start", &page);
  if (s.codes == 0) f.Append("codes_none", &page);
  write_spool(s.rows);
  f.Append("codes_end", &page);
  write_spool(s.details);
  f.Append("page_end", &page);
  write(page);
}

}  // namespace batch
