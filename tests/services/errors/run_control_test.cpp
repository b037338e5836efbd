// The report row's exact text and the two non-returning ends.
#include "services/errors/run_control.hpp"

#include <gtest/gtest.h>

namespace services::errors {
namespace {

// Builds rows from an error number and a 16-bit location and compares them byte for byte, then
// provokes the two ends and inspects the objects they throw.
TEST(ErrorReportText, WritesEachNumberBetweenBlanks) {
  struct Case {
    ErrorNumber number;
    std::uint16_t at;
    const char* expected;
  } cases[] = {
      {ErrorNumber::kFileNotFound, 266, "Error 53  at pgm-ctr: 266 "},
      {ErrorNumber::kIllegalValue, 0, "Error 5  at pgm-ctr: 0 "},
      {ErrorNumber::kPathNotFound, 65535, "Error 76  at pgm-ctr: 65535 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ErrorReportText(c.number, StatementLocation{c.at}), c.expected);
  }
  // Eight bytes of "Error 53", two blanks, "at", a blank, "pgm-ctr:", a blank, "266" and the
  // closing blank make 26.
  EXPECT_EQ(ErrorReportText(ErrorNumber::kFileNotFound, {266}).size(), 26u);
}

TEST(RaiseError, ThrowsNumberLocationAndHostDetail) {
  try {
    RaiseError(ErrorNumber::kDiskFull, StatementLocation{42}, 28, "B17.ASC");
    // Reached only if the call comes back; without it a plain return would pass the test.
    FAIL() << "RaiseError returned";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number(), ErrorNumber::kDiskFull);
    EXPECT_EQ(e.at(), StatementLocation{42});
    EXPECT_EQ(e.host_errno(), 28);
    EXPECT_EQ(e.detail(), "B17.ASC");
  }
}

TEST(EndRunByBreak, ThrowsTheBreakEnd) {
  EXPECT_THROW(EndRunByBreak(), BreakEnd);
}

}  // namespace
}  // namespace services::errors
