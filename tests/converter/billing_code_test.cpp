// The period test and the upper-casing of the entered billing code.
#include "converter/billing_code.hpp"

#include <gtest/gtest.h>

namespace converter {
namespace {

// Table-driven checks of two steps on a typed entry: ContainsPeriod decides whether it is refused,
// and UpperCaseBillingCode turns it into the billing code. Each loop sets SCOPED_TRACE, so a
// failure names its row.
TEST(ContainsPeriod, FindsAPeriodAnywhereAndNothingElse) {
  struct Case {
    const char* name;
    // The control-byte row passes length 3 itself; a view built from the bare literal would stop
    // at the zero byte.
    std::string_view entry;
    bool refused;
  } cases[] = {
      {"single period", ".", true},
      {"extension", "ABC.D", true},
      {"trailing period", "B17.", true},
      {"empty entry", "", false},
      {"colon and backslash", "A:\\DATA\\B17", false},
      {"slash path", "data/b17", false},
      {"blanks", "  b17 ", false},
      {"control bytes", std::string_view("\x0c\x03\x00", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ContainsPeriod(c.entry), c.refused);
  }
}

TEST(UpperCaseBillingCode, MapsLettersAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string entry;
    std::string code;
  } cases[] = {
      {"ascii letters", "b17", "B17"},
      {"already upper", "B17", "B17"},
      {"blanks stay", " ab c ", " AB C "},
      {"path stays", "data\\x/y:z", "DATA\\X/Y:Z"},
      {"cp437 pairs", "\x84\x94\x81\x82\xA4\x86\x87",
       "\x8E\x99\x9A\x90\xA5\x8F\x80"},
      {"cp437 letters without a partner stay", "\x83\x85\x88\xA0\xE1",
       "\x83\x85\x88\xA0\xE1"},
      {"upper cp437 stays", "\x8E\x99\x9A", "\x8E\x99\x9A"},
      {"bytes around the ascii letters stay", "@[`{", "@[`{"},
  };
  // The last row guards the range ends: '@' and '[' border A to Z, '`' and '{' border a to z, so
  // an off-by-one would change one of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpperCaseBillingCode(c.entry), c.code);
  }
}

}  // namespace
}  // namespace converter
