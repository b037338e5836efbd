// The page's totals beside their identities, and its chart.
#include "batch/page/page_totals.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/page/page_text.hpp"

namespace batch::page_totals {
namespace {

using page_text::Decimal;
using page_text::Fated;
using page_text::Fragments;
using page_text::KeysLeftOut;
using page_text::KeysLeftOutWhileWalked;
using page_text::kLeftOutFates;
using page_text::kPageFates;
using page_text::Label;
using page_text::Orphans;

// The chart's bars, in pixels.
constexpr std::uint64_t kChartWidth = 640;
constexpr std::uint64_t kChartLabelWidth = 130;
constexpr std::uint64_t kChartBarHeight = 22;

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

// A table of totals; each identity in it that does not hold is counted in
// `broken`, for the verdict.
class TotalsTable {
 public:
  TotalsTable(std::string_view caption, std::uint64_t& broken, std::string* out)
      : out_(*out), broken_(broken) {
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
      if (!identity.holds) ++broken_;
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
  std::uint64_t& broken_;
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

using Terms = std::vector<std::pair<std::string_view, std::uint64_t>>;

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
                        std::uint64_t codes, std::uint64_t& broken,
                        std::string* page) {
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
  TotalsTable table("Codes by status", broken, page);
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
                     std::uint64_t& broken, std::string* page) {
  const std::uint64_t walked = t.walked.walked;
  const std::uint64_t exported = Fated(t, KeyFate::kExported);
  const std::uint64_t past = Fated(t, KeyFate::kPastKeyCount);
  const std::uint64_t left_out = KeysLeftOut(t);
  TotalsTable table("Key records", broken, page);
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
                         std::uint64_t& broken, std::string* page) {
  const std::uint64_t not_read = t.walked.not_read;
  const std::uint64_t reached = t.walked.reached;
  const std::uint64_t orphans = Orphans(t);
  TotalsTable table("Address records", broken, page);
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

// What the run found outside its codes: the leftovers and the names
// skipped, counted (the verdict lists them).
void AppendOutside(const PageRunEnd& end, std::uint64_t& broken,
                   std::string* page) {
  TotalsTable table("Outside the codes", broken, page);
  table.Row("Leftovers in the output folder", end.leftovers.size(), {});
  table.Row("Names skipped", end.skipped.size(), {});
}

}  // namespace

void AppendTotals(const PageRunEnd& end, const StatusCounts& given,
                  std::uint64_t codes, const CodesTotals& codes_sum,
                  std::uint64_t& broken, std::string* page) {
  AppendStatusTotals(end.codes_by_status, given, codes, broken, page);
  AppendKeyTotals(end.totals, codes_sum, broken, page);
  AppendAddressTotals(end.totals, codes_sum, broken, page);
  AppendOutside(end, broken, page);
}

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

}  // namespace batch::page_totals
