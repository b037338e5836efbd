// The live-key test and the selection rule, on their own.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "converter/address_file.hpp"
#include "converter/key_index.hpp"
#include "support/database_files.hpp"

namespace converter {
namespace {

// Checks the decisions behind an export: ClassifyKey judges a key by its pointer and name, while
// PassesSelection judges the address record by its bytes. Fields cuts a 128-byte record into the
// five views that PassesSelection and FindControlByte take.
TEST(ClassifyKey, LiveNeedsAPointerAboveTwoAndNoDeletedMarker) {
  struct Case {
    const char* name;
    std::int16_t pointer;
    std::string_view key_name;
    bool live;
  } cases[] = {
      {"pointer 3", 3, "SMITH       ", true},
      {"pointer 32767", 32767, "SMITH       ", true},
      {"pointer 2", 2, "SMITH       ", false},
      {"pointer 1", 1, "SMITH       ", false},
      {"pointer 0", 0, "SMITH       ", false},
      {"pointer -1", -1, "SMITH       ", false},
      {"pointer -32768", -32768, "SMITH       ", false},
      {"deleted marker", 5, "||||||SMITH ", false},
      {"marker then bars", 5, "||||||||||||", false},
      {"five bars and a letter", 5, "|||||XSMITH ", true},
      {"bar count right, letter first", 5, "X|||||||||||", true},
      {"marker only in the last six bytes", 5, "SMITH ||||||", true},
      {"deleted with low pointer", 2, "||||||SMITH ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only live or not is compared, so the row with both a low pointer and the marker holds
    // whichever reason ClassifyKey reports.
    EXPECT_EQ(ClassifyKey(c.pointer, c.key_name) == KeyState::kLive, c.live);
  }
}

// The views point into `record`, which must outlive them; a temporary lasts until the end of the
// full expression, enough for a direct call.
std::array<std::string_view, kAddressFieldCount> Fields(
    const std::string& record) {
  const std::string_view r(record);
  // Each start is the sum of the widths before it: 0, 28, 53, 78, 103, and 103 + 25 = 128.
  return {r.substr(0, 28), r.substr(28, 25), r.substr(53, 25), r.substr(78, 25),
          r.substr(103, 25)};
}

TEST(PassesSelection, SkipsEveryRecordWithAControlByte) {
  const std::string plain = test_support::AddressRecord(
      "SMITH JOHN", "12 HIGH STREET", "SPRINGFIELD");
  struct Case {
    const char* name;
    // Counted from the start of the record, not of a field: 127 is the last byte of the fifth
    // field.
    std::size_t offset;
    // Unsigned, because 128 and 255 must pass: as signed chars they would be negative and fall
    // below 32.
    unsigned char byte;
    bool exported;
  } cases[] = {
      {"tab in the name", 5, 9, false},
      {"line feed in line 1", 30, 10, false},
      {"carriage return in line 2", 60, 13, false},
      {"1Ah in line 3", 90, 26, false},
      {"zero byte first", 0, 0, false},
      {"control byte at record byte 127", 127, 31, false},
      {"byte 32 passes", 127, 32, true},
      {"byte 127 passes", 40, 127, true},
      {"byte 128 passes", 41, 128, true},
      {"byte 255 passes", 42, 255, true},
      {"vertical bar passes", 43, '|', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string record = plain;
    record[c.offset] = static_cast<char>(c.byte);
    EXPECT_EQ(PassesSelection(Fields(record)), c.exported);
  }
  EXPECT_TRUE(PassesSelection(Fields(std::string(128, ' '))));
  EXPECT_FALSE(PassesSelection(Fields(std::string(128, '\0'))));
}

TEST(FindControlByte, EveryByteValueAtEveryOffset) {
  // The rule looks at eight bytes at a time: every value at every place of
  // the record, beside neighbours of every kind, gives what one byte alone
  // gives.
  for (const char neighbour : {'A', '\x7f', '\xff', ' '}) {
    // None of the neighbours is below 32, so the byte placed in the loop is the only one that can
    // be found.
    std::string record(128, neighbour);
    for (std::size_t offset = 0; offset < 128; ++offset) {
      for (int value = 0; value < 256; ++value) {
        record[offset] = static_cast<char>(value);
        const std::optional<ControlByte> found =
            FindControlByte(Fields(record));
        if (value < 32) {
          ASSERT_TRUE(found) << offset << " " << value;
          // The offset must be record-wide: a hit on the first byte of the third field reports 53,
          // not 0.
          ASSERT_EQ(found->record_offset, offset);
          ASSERT_EQ(found->value, value);
        } else {
          ASSERT_FALSE(found) << offset << " " << value;
        }
      }
      // Without this the last value tried, 255, would stay behind and the later offsets would no
      // longer have uniform neighbours.
      record[offset] = neighbour;
    }
  }
}

}  // namespace
}  // namespace converter
