// Reading screen rows by 1-based row and column, placing expected texts,
// and printing two screens side by side when they differ.
#include "support/screen_text.hpp"

#include <stdexcept>

namespace test_support {
namespace {

// "    1234567890..." over the columns, so a misplaced text shows its column.
std::string Ruler(int cols) {
  // Four blanks stand over the two-character row number and the two-character mark that Numbered
  // puts before each row. Only the last digit of a column shows, so column 10 prints as 0 and
  // column 11 as 1.
  std::string ruler = "    ";
  for (int col = 1; col <= cols; ++col) {
    ruler.push_back(static_cast<char>('0' + col % 10));
  }
  return ruler + "\n";
}

std::string Numbered(const ScreenText& screen, int row, bool marked) {
  std::string number = std::to_string(row);
  // Row 9 becomes " 9", so rows 1 to 99 keep their text lined up under the ruler.
  if (number.size() < 2) number.insert(0, 1, ' ');
  return number + (marked ? "*|" : " |") + screen.Row(row) + "|\n";
}

}  // namespace

ScreenText::ScreenText(const services::console::ScreenModel& screen)
    : rows_(screen.DumpText()) {}

ScreenText::ScreenText(int cols, int rows)
    : rows_(static_cast<std::size_t>(rows),
            std::string(static_cast<std::size_t>(cols), ' ')) {}

int ScreenText::cols() const {
  return rows_.empty() ? 0 : static_cast<int>(rows_.front().size());
}

const std::string& ScreenText::Row(int row) const {
  if (row < 1 || row > rows()) {
    throw std::out_of_range("no row " + std::to_string(row));
  }
  return rows_[static_cast<std::size_t>(row - 1)];
}

std::string ScreenText::RowTrimmed(int row) const {
  std::string text = Row(row);
  // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string ScreenText::Text(int row, int col, int count) const {
  const std::string& text = Row(row);
  const auto from = static_cast<std::size_t>(col - 1);
  // A column below 1 has already wrapped to a huge index, but it returns here before substr sees
  // it. A start beyond the row's end must also stop here, since substr would throw; a start
  // exactly at the end yields an empty string.
  if (col < 1 || from > text.size()) return {};
  return text.substr(from, static_cast<std::size_t>(count));
}

int ScreenText::RowsHolding(std::string_view text) const {
  int holding = 0;
  for (const std::string& row : rows_) {
    // A row counts once however often it holds the text, and a text that wraps over two rows is
    // not found.
    if (row.find(text) != std::string::npos) ++holding;
  }
  return holding;
}

std::string ScreenText::Dump() const {
  std::string out = Ruler(cols());
  for (int row = 1; row <= rows(); ++row) out += Numbered(*this, row, false);
  return out;
}

services::console::Position ExpectedScreenText::Put(int row, int col,
                                                    std::string_view text) {
  for (const char byte : text) {
    // A byte that falls off the screen is dropped, yet the position still moves on, so the result
    // does not depend on what was visible.
    if (row >= 1 && row <= rows() && col >= 1 && col <= cols()) {
      rows_[static_cast<std::size_t>(row - 1)]
           [static_cast<std::size_t>(col - 1)] = byte;
    }
    // On 80 columns, two bytes put at (3, 80) land at (3, 80) and (4, 1), and the result is {4,
    // 2}.
    if (++col > cols()) {
      col = 1;
      ++row;
    }
  }
  return {row, col};
}

::testing::AssertionResult ScreenMatches(const ScreenText& actual,
                                         const ScreenText& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::string out = "the screen differs (rows marked *)\nexpected:\n" +
                    Ruler(expected.cols());
  for (int row = 1; row <= expected.rows(); ++row) {
    // The row count is tested first because Row throws for a row the actual screen lacks; such a
    // row is marked as differing.
    const bool differs =
        row > actual.rows() || actual.Row(row) != expected.Row(row);
    out += Numbered(expected, row, differs);
  }
  out += "actual:\n" + actual.Dump();
  return ::testing::AssertionFailure() << out;
}

}  // namespace test_support
