// The page's totals: the run's codes by status, its key and address
// records and what it found outside its codes, each total beside the
// identities it satisfies and the sum of its codes; and the chart of the
// outcomes. Internal to the page; pure.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "batch/audit/code_status.hpp"
#include "batch/audit/total_members.hpp"
#include "batch/page/audit_page.hpp"

namespace batch::page_totals {

using StatusCounts = std::array<std::uint64_t, kCodeStatuses.size()>;

// The tables of the totals of `end` beside what the page was given: its
// codes (`codes` of them) by status and their totals' sum. Each identity
// that does not hold is shown as such and counted in `broken`.
void AppendTotals(const PageRunEnd& end, const StatusCounts& given,
                  std::uint64_t codes, const CodesTotals& codes_sum,
                  std::uint64_t& broken, std::string* page);

// The chart: every key record by its fate, every address record by what
// became of it, and their legend.
void AppendChart(const CodesTotals& t, std::string* page);

}  // namespace batch::page_totals
