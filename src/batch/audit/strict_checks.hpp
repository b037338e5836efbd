// The checks --strict can make, each with its name on the command line and
// in a failure, and whether plain --strict makes it. The defaults pass an
// ordinary database: a deleted key leaves its address record behind, and
// that is no failure. Pure.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace batch {

enum class StrictCheck {
  kLiveNotExported,     // a live key whose record was not exported
  kLivePastKeyCount,    // a record past the key count that would be live
  kKeyCountPastEnd,     // the key count lies past the end of NAME.KEY
  kCutRecord,           // NAME.KEY or NAME.ADD is no whole number of records
  kUnreferencedOrphan,  // an orphan that passes the selection, no key at it
  kLeftover,            // an export no code of the run wrote, left over
  kOrphan,              // any orphan, behind a deleted key too
};

struct StrictCheckRow {
  StrictCheck check;
  std::string_view name;
  bool by_default;
  std::string_view help;  // what fails it, for --help
};

inline constexpr std::array<StrictCheckRow, 7> kStrictChecks = {{
    {StrictCheck::kLiveNotExported, "live_not_exported", true,
     "a live key's record not exported"},
    {StrictCheck::kLivePastKeyCount, "live_past_key_count", true,
     "a live key past the key count"},
    {StrictCheck::kKeyCountPastEnd, "key_count_past_end", true,
     "a key count past the end of NAME.KEY"},
    {StrictCheck::kCutRecord, "cut_record", true,
     "a file that is no whole number of records"},
    {StrictCheck::kUnreferencedOrphan, "unreferenced_orphan", true,
     "an orphan no key points at that would be exported"},
    {StrictCheck::kLeftover, "leftover", true,
     "an export in an output folder no code wrote"},
    {StrictCheck::kOrphan, "orphan", false,
     "any orphan, one behind a deleted key too"},
}};

std::string_view NameOf(StrictCheck check);

// The checks plain --strict makes.
std::vector<StrictCheck> DefaultStrictChecks();

// The checks of a --strict=LIST (names separated by commas, each once or
// more), or the name that is none.
std::variant<std::vector<StrictCheck>, std::string> ParseStrictChecks(
    std::string_view list);

bool Has(const std::vector<StrictCheck>& checks, StrictCheck check);

}  // namespace batch
