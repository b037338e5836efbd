// The one table of what became of a key record: for each outcome of the
// walk, its names in the report and its words on standard output. The
// ledger's key lines, the summary's members and the totals line all take
// their names from here. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "converter/conversion.hpp"

namespace batch {

struct KeyOutcomeRow {
  converter::KeyOutcome outcome;
  std::string_view group;   // "outcome" in a key line
  std::string_view reason;  // "reason" in a key line; empty for "exported"
  std::string_view words;   // in the totals line
};

// In the order the summary and the totals line give them.
inline constexpr std::array<KeyOutcomeRow, 5> kKeyOutcomes = {{
    {converter::KeyOutcome::kPointerNotAbove2, "not_live", "pointer_at_most_2",
     "pointer 2 or less"},
    {converter::KeyOutcome::kDeleted, "not_live", "deleted_marker", "deleted"},
    {converter::KeyOutcome::kExported, "exported", "", "exported"},
    {converter::KeyOutcome::kBeyondAddressFile, "not_exported",
     "beyond_address_file", "beyond NAME.ADD"},
    {converter::KeyOutcome::kControlByte, "not_exported", "control_byte",
     "control byte"},
}};

// The summary's member for a row: "exported", or GROUP_REASON.
std::string MemberName(const KeyOutcomeRow& row);

// The row of `outcome`.
const KeyOutcomeRow& RowOf(converter::KeyOutcome outcome);

// The place of `outcome` in kKeyOutcomes, for counting by outcome.
std::size_t IndexOf(converter::KeyOutcome outcome);

}  // namespace batch
