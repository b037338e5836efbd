// The names of --strict's checks.
#include "batch/audit/strict_checks.hpp"

#include <algorithm>

namespace batch {

// The view points into the constexpr table, so it stays valid for the whole program.
std::string_view NameOf(StrictCheck check) {
  for (const StrictCheckRow& row : kStrictChecks) {
    if (row.check == check) return row.name;
  }
  return "";
}

std::vector<StrictCheck> DefaultStrictChecks() {
  std::vector<StrictCheck> checks;
  for (const StrictCheckRow& row : kStrictChecks) {
    if (row.by_default) checks.push_back(row.check);
  }
  return checks;
}

std::variant<std::vector<StrictCheck>, std::string> ParseStrictChecks(
    std::string_view list) {
  std::vector<StrictCheck> checks;
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    // Without a comma left, comma is npos and substr cuts the huge length to the end of the list.
    // In "orphan,leftover" the first name is characters 0 to 5 and the next starts at 7.
    const std::string_view name = list.substr(start, comma - start);
    const auto row =
        std::find_if(kStrictChecks.begin(), kStrictChecks.end(),
                     [&](const StrictCheckRow& r) { return r.name == name; });
    // Stops at the first unknown name; an empty one, from an empty list or a trailing comma,
    // counts as unknown too.
    if (row == kStrictChecks.end()) return std::string(name);
    if (!Has(checks, row->check)) checks.push_back(row->check);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // In the order of the table, whatever the order given.
  std::vector<StrictCheck> ordered;
  // So "orphan,leftover" gives leftover, then orphan.
  for (const StrictCheckRow& row : kStrictChecks) {
    if (Has(checks, row.check)) ordered.push_back(row.check);
  }
  return ordered;
}

bool Has(const std::vector<StrictCheck>& checks, StrictCheck check) {
  return std::find(checks.begin(), checks.end(), check) != checks.end();
}

}  // namespace batch
