// The one table of what became of a key record the walk visited: for each
// fate, its names in the report and its words on standard output. The
// conversion's own outcome, with one distinction the conversion does not
// need: a record past the end of NAME.KEY (the walk reads it as zero bytes,
// so its pointer is 0) is not counted as a key whose pointer is 2 or less.
// The ledger's key lines, the summary's members and the totals line all
// take their names from here. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "converter/conversion.hpp"

namespace batch {

enum class KeyFate {
  kPointerNotAbove2,
  kPastKeyFile,  // not live: NAME.KEY holds no byte of the record
  kDeleted,
  kExported,
  kBeyondAddressFile,
  kControlByte,
};

// The fate of a record as the conversion reports it.
KeyFate FateOf(const converter::KeyVisit& visit);

struct KeyFateRow {
  KeyFate fate;
  std::string_view group;   // "outcome" in a key line
  std::string_view reason;  // "reason" in a key line; empty for "exported"
  std::string_view words;   // in the totals line
};

// In the order the summary and the totals line give them.
inline constexpr std::array<KeyFateRow, 6> kKeyFates = {{
    {KeyFate::kPointerNotAbove2, "not_live", "pointer_at_most_2",
     "pointer 2 or less"},
    {KeyFate::kPastKeyFile, "not_live", "past_key_file",
     "past the end of NAME.KEY"},
    {KeyFate::kDeleted, "not_live", "deleted_marker", "deleted"},
    {KeyFate::kExported, "exported", "", "exported"},
    {KeyFate::kBeyondAddressFile, "not_exported", "beyond_address_file",
     "beyond NAME.ADD"},
    {KeyFate::kControlByte, "not_exported", "control_byte", "control byte"},
}};

// Whether a fate is that of a live key.
constexpr bool IsLive(KeyFate fate) {
  return fate == KeyFate::kExported || fate == KeyFate::kBeyondAddressFile ||
         fate == KeyFate::kControlByte;
}

// The summary's member for a row: "exported", or GROUP_REASON.
std::string MemberName(const KeyFateRow& row);

// The row of `fate`.
const KeyFateRow& RowOf(KeyFate fate);

// The place of `fate` in kKeyFates, for counting by fate.
std::size_t IndexOf(KeyFate fate);

}  // namespace batch
