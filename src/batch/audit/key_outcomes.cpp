// Finding a fate and its row.
#include "batch/audit/key_outcomes.hpp"

namespace batch {

KeyFate FateOf(const converter::KeyVisit& visit) {
  using converter::KeyOutcome;
  switch (visit.outcome) {
    case KeyOutcome::kPointerNotAbove2:
      return visit.key_bytes_present == 0 ? KeyFate::kPastKeyFile
                                          : KeyFate::kPointerNotAbove2;
    case KeyOutcome::kDeleted:
      return KeyFate::kDeleted;
    case KeyOutcome::kExported:
      return KeyFate::kExported;
    case KeyOutcome::kBeyondAddressFile:
      return KeyFate::kBeyondAddressFile;
    case KeyOutcome::kControlByte:
      return KeyFate::kControlByte;
  }
  return KeyFate::kPointerNotAbove2;
}

std::string MemberName(const KeyFateRow& row) {
  if (row.reason.empty()) return std::string(row.group);
  return std::string(row.group) + "_" + std::string(row.reason);
}

namespace {

constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < kKeyFates.size(); ++i) {
    if (static_cast<std::size_t>(kKeyFates[i].fate) != i) return false;
  }
  return true;
}
static_assert(InEnumOrder(), "a fate's row is found by its number");

}  // namespace

std::size_t IndexOf(KeyFate fate) { return static_cast<std::size_t>(fate); }

const KeyFateRow& RowOf(KeyFate fate) { return kKeyFates[IndexOf(fate)]; }

}  // namespace batch
