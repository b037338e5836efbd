// Finding an outcome's row.
#include "batch/key_outcomes.hpp"

namespace batch {

// Finds an outcome's row in kKeyOutcomes by linear search, and joins a row's group and reason into
// names such as not_live_deleted_marker.
std::string MemberName(const KeyOutcomeRow& row) {
  if (row.reason.empty()) return std::string(row.group);
  return std::string(row.group) + "_" + std::string(row.reason);
}

std::size_t IndexOf(converter::KeyOutcome outcome) {
  // The search stops at the last row without comparing it, so the index stays within the table for
  // whatever outcome is given.
  std::size_t i = 0;
  while (i + 1 < kKeyOutcomes.size() && kKeyOutcomes[i].outcome != outcome) ++i;
  return i;
}

const KeyOutcomeRow& RowOf(converter::KeyOutcome outcome) {
  return kKeyOutcomes[IndexOf(outcome)];
}

}  // namespace batch
