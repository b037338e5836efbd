// The progress line's text and when it is drawn.
#include "batch/run/progress.hpp"

#include <gtest/gtest.h>

namespace batch {
namespace {

using std::chrono::milliseconds;

TEST(ProgressLine, CodesRateAndTimeLeft) {
  struct Case {
    const char* name;
    ProgressState state;
    const char* line;
  } cases[] = {
      {"nothing yet",
       {0, 64, 0, 0, 0, milliseconds(0)},
       "0/64 codes, 0 records/s, --:-- left"},
      // 2 codes begun with 1000 keys each, 500 walked in 1 s: 62 codes
      // left at 1000 keys each, 1500 to go for the two.
      {"one second in",
       {0, 64, 2, 500, 2000, milliseconds(1000)},
       "0/64 codes, 500 records/s, 2:07 left"},
      {"all begun",
       {3, 4, 4, 3000, 4000, milliseconds(2000)},
       "3/4 codes, 1500 records/s, 0:01 left"},
      {"an hour and more",
       {0, 10, 1, 1, 36000, milliseconds(10000)},
       "0/10 codes, 0 records/s, --:-- left"},
      {"hours",
       {0, 10, 1, 100, 40000, milliseconds(1000)},
       "0/10 codes, 100 records/s, 1:06:39 left"},
      {"done",
       {4, 4, 4, 4000, 4000, milliseconds(2000)},
       "4/4 codes, 2000 records/s, 0:00 left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressLine(c.state), c.line);
  }
}

TEST(WantProgress, OnlyForAPersonAtATerminal) {
  EXPECT_TRUE(WantProgress(true, "xterm-256color", false));
  EXPECT_FALSE(WantProgress(false, "xterm-256color", false));
  EXPECT_FALSE(WantProgress(true, "xterm-256color", true));
  EXPECT_FALSE(WantProgress(true, "dumb", false));
  EXPECT_FALSE(WantProgress(true, nullptr, false));
  EXPECT_FALSE(WantProgress(true, "", false));
}

}  // namespace
}  // namespace batch
