// The text of a console screen read by row and column as the console counts
// them (rows 1..25, columns 1..W), and screens a test expects, built by
// placing texts, for whole-screen comparisons. Bytes stay CP437.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/console/screen_model.hpp"

namespace test_support {

// The rows of a screen as they stood when it was read: a copy, so it
// outlives the model it came from.
class ScreenText {
 public:
  // The 25 rows the model holds now.
  explicit ScreenText(const services::console::ScreenModel& screen);
  // Blank rows of `cols` columns.
  explicit ScreenText(int cols, int rows = services::console::kScreenRows);

  int rows() const { return static_cast<int>(rows_.size()); }
  int cols() const;

  // Row `row` (1-based), every column; throws std::out_of_range for a row
  // the screen does not have.
  const std::string& Row(int row) const;
  // The same without trailing blanks.
  std::string RowTrimmed(int row) const;
  // `count` bytes of `row` from column `col` (1-based) on; fewer where the
  // row ends first.
  std::string Text(int row, int col, int count) const;
  // How many rows hold `text` anywhere.
  int RowsHolding(std::string_view text) const;
  // Every row numbered under a column ruler, for failure messages.
  std::string Dump() const;

  friend bool operator==(const ScreenText&, const ScreenText&) = default;

 protected:
  std::vector<std::string> rows_;  // [row - 1], CP437 bytes
};

// A screen as a test expects it: blank, then texts put in place.
class ExpectedScreenText : public ScreenText {
 public:
  explicit ExpectedScreenText(int cols = 80,
                              int rows = services::console::kScreenRows)
      : ScreenText(cols, rows) {}

  // Writes `text` from (row, col); past the last column it goes on at
  // column 1 of the next row. Returns the position after its last byte,
  // wrapped the same way. Text below the last row is dropped.
  services::console::Position Put(int row, int col, std::string_view text);
};

// Every row of `actual` against `expected`; on a difference, both screens
// with the differing rows marked.
::testing::AssertionResult ScreenMatches(const ScreenText& actual,
                                         const ScreenText& expected);

}  // namespace test_support
