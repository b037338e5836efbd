// The one table of what became of a key record of NAME.KEY: for each fate,
// its names in the report and its words on standard output and on the
// audit page. A walked record's fate is the conversion's own outcome, with
// one distinction the conversion does not need: a record past the end of
// NAME.KEY (the walk reads it as zero bytes, so its pointer is 0) is not
// counted as a key whose pointer is 2 or less. One fate is no walk's: a
// record NAME.KEY holds past the key count, never walked. The ledger's key
// lines, the summary's members, the totals line, the database's key rows
// and the page's reasons all take their words from here. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <span>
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
  kPastKeyCount,  // not walked: NAME.KEY holds it past the key count
};

// The fate of a walked record as the conversion reports it.
KeyFate FateOf(const converter::KeyVisit& visit);

struct KeyFateRow {
  KeyFate fate;
  std::string_view group;       // "outcome" in a key line
  std::string_view reason;      // "reason" in a key line; empty for "exported"
  std::string_view words;       // on standard output
  std::string_view page;        // on the page: why the key was left out
  std::string_view page_class;  // its colour in the page's chart
};

// The walk's fates in the order the summary and the totals line give
// them, then the one of the records past the key count.
inline constexpr std::array<KeyFateRow, 7> kKeyFates = {{
    {KeyFate::kPointerNotAbove2, "not_live", "pointer_at_most_2",
     "pointer 2 or less", "not live: address pointer 2 or less", "o-pointer"},
    {KeyFate::kPastKeyFile, "not_live", "past_key_file",
     "past the end of NAME.KEY", "past the end of the key file (read as zeros)",
     "o-past-end"},
    {KeyFate::kDeleted, "not_live", "deleted_marker", "deleted",
     "not live: deleted key (name begins with ||||||)", "o-deleted"},
    {KeyFate::kExported, "exported", "", "exported", "exported", "o-exported"},
    {KeyFate::kBeyondAddressFile, "not_exported", "beyond_address_file",
     "beyond NAME.ADD", "address record past the end of the address file",
     "o-beyond"},
    {KeyFate::kControlByte, "not_exported", "control_byte", "control byte",
     "control byte in the address record", "o-control"},
    {KeyFate::kPastKeyCount, "not_walked", "past_key_count",
     "past the key count", "not walked: past the key count", "o-past-count"},
}};

// How many fates a walk gives: the first rows of kKeyFates.
inline constexpr std::size_t kWalkFates = 6;

// The rows of the fates a walk gives.
constexpr std::span<const KeyFateRow, kWalkFates> WalkFates() {
  return std::span(kKeyFates).first<kWalkFates>();
}

// Whether a fate is that of a live key.
constexpr bool IsLive(KeyFate fate) {
  return fate == KeyFate::kExported || fate == KeyFate::kBeyondAddressFile ||
         fate == KeyFate::kControlByte;
}

// The place of `fate` in kKeyFates, for counting by fate.
constexpr std::size_t IndexOf(KeyFate fate) {
  return static_cast<std::size_t>(fate);
}

// The row of `fate`.
constexpr const KeyFateRow& RowOf(KeyFate fate) {
  return kKeyFates[IndexOf(fate)];
}

}  // namespace batch
