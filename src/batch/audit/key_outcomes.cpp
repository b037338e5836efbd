// Finding a walked record's fate, and the order of the fates' table.
#include "batch/audit/key_outcomes.hpp"

namespace batch {
namespace {

// RowOf takes the fate's number as an index, so a row out of place would give a key another fate's
// words.
constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < kKeyFates.size(); ++i) {
    if (static_cast<std::size_t>(kKeyFates[i].fate) != i) return false;
  }
  return true;
}
static_assert(InEnumOrder(), "a fate's row is found by its number");
// WalkFates() returns the first kWalkFates rows, so a new walk fate must go before kPastKeyCount
// and raise that number.
static_assert(kKeyFates[kWalkFates].fate == KeyFate::kPastKeyCount &&
                  kWalkFates + 1 == kKeyFates.size(),
              "the walk's fates come first, the one past the count last");

}  // namespace

KeyFate FateOf(const converter::KeyVisit& visit) {
  using converter::KeyOutcome;
  switch (visit.outcome) {
    case KeyOutcome::kPointerNotAbove2:
      // A record that is only partly cut off still has bytes present and stays kPointerNotAbove2.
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

}  // namespace batch
