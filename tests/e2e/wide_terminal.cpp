// The width-aware terminal model: a state machine over the output bytes,
// the cells of the screen, and Unicode's widths.
#include "e2e/wide_terminal.hpp"

#include <algorithm>
#include <charconv>

#include "services/codepage/utf8.hpp"
#include "support/unicode_data.hpp"

namespace e2e {

// The scrolling region starts as the whole screen, rows 1 to rows, and each cell starts as an
// unflagged blank.
WideTerminal::WideTerminal(int rows, int cols, int ambiguous)
    : rows_(rows),
      cols_(cols),
      ambiguous_(ambiguous),
      cells_(static_cast<std::size_t>(rows * cols)),
      bottom_(rows) {}

WideTerminal::Cell& WideTerminal::At(int row, int col) {
  // Cells lie row after row, so with 80 columns (2, 3) is index 80 + 2 = 82. There is no range
  // check here: row and col must already be on the screen.
  return cells_[static_cast<std::size_t>((row - 1) * cols_ + (col - 1))];
}

const WideTerminal::Cell& WideTerminal::At(int row, int col) const {
  return cells_[static_cast<std::size_t>((row - 1) * cols_ + (col - 1))];
}

std::string WideTerminal::Text(int row, int col) const {
  const Cell& cell = At(row, col);
  return cell.right_half ? std::string() : cell.text;
}

bool WideTerminal::Reverse(int row, int col) const {
  return At(row, col).reverse;
}

// An unfinished sequence or character stays in pending_ between calls, so the output may be split
// at any byte.
void WideTerminal::Feed(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (!pending_.empty() && pending_[0] == '\x1b') {
      pending_ += ch;
      // The second byte has to be handled before the final-byte test below, because '[' itself
      // lies in 0x40..0x7E and would end the sequence at once.
      if (pending_.size() == 2) {
        if (ch == '[') continue;
        if (ch == '7') {
          saved_row_ = row_;
          saved_col_ = col_;
        } else if (ch == '8') {
          row_ = saved_row_;
          col_ = saved_col_;
          pending_wrap_ = false;
        } else if (ch == 'M') {
          ReverseIndex();
        }
        pending_.clear();
        continue;
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        // Drops ESC, '[' and the final byte: ESC [ 5 ; 7 H is six bytes, so three are kept, "5;7".
        const std::string parameters = pending_.substr(2, pending_.size() - 3);
        pending_.clear();
        Csi(parameters, ch);
      }
      continue;
    }
    if (byte == 0x1b) {
      pending_ = "\x1b";
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      pending_.clear();
      Control(byte);
      continue;
    }
    pending_ += ch;
    // Decoding is tried again after each byte until the character is complete; malformed input
    // prints as U+FFFD.
    const services::codepage::Utf8Decoded decoded =
        services::codepage::DecodeUtf8(pending_);
    if (decoded.status ==
        services::codepage::Utf8Decoded::Status::kIncomplete) {
      continue;
    }
    pending_.clear();
    Print(decoded.status == services::codepage::Utf8Decoded::Status::kCodePoint
              ? decoded.code_point
              : U'\uFFFD');
  }
}

void WideTerminal::Control(unsigned char byte) {
  switch (byte) {
    case '\n':
      LineFeed();
      break;
    case '\r':
      col_ = 1;
      pending_wrap_ = false;
      break;
    case '\b':
      col_ = std::max(col_ - 1, 1);
      pending_wrap_ = false;
      break;
    default:
      break;  // the bell and the rest draw nothing
  }
}

void WideTerminal::Csi(std::string_view parameters, char final) {
  if (!parameters.empty() && parameters[0] == '?') return;  // modes
  std::vector<int> numbers;
  std::size_t start = 0;
  // With <= even an empty string gives one number, 0, so numbers[0] below always exists.
  while (start <= parameters.size()) {
    const std::size_t end =
        std::min(parameters.find(';', start), parameters.size());
    int value = 0;
    std::from_chars(parameters.data() + start, parameters.data() + end, value);
    numbers.push_back(value);
    start = end + 1;
  }
  // A missing or zero parameter takes the default, so ESC [ H goes to (1, 1).
  auto number = [&numbers](std::size_t i, int fallback) {
    return i < numbers.size() && numbers[i] > 0 ? numbers[i] : fallback;
  };
  switch (final) {
    case 'H':
      row_ = std::clamp(number(0, 1), 1, rows_);
      col_ = std::clamp(number(1, 1), 1, cols_);
      pending_wrap_ = false;
      break;
    case 'G':
      col_ = std::clamp(number(0, 1), 1, cols_);
      pending_wrap_ = false;
      break;
    case 'J':
      if (numbers[0] == 2) {
        for (int r = 1; r <= rows_; ++r) {
          for (int c = 1; c <= cols_; ++c) At(r, c) = Cell{};
        }
      }
      break;
    case 'K': {
      // 0 erases from the cursor to the end of the row, 1 from the start through the cursor, 2 the
      // whole row.
      const int from = numbers[0] == 0 ? col_ : 1;
      const int to = numbers[0] == 1 ? col_ : cols_;
      for (int c = from; c <= to; ++c) EraseCell(row_, c);
      break;
    }
    case 'r':
      top_ = std::clamp(number(0, 1), 1, rows_);
      // The lower bound is top_, so the region is never upside down; without parameters it is the
      // whole screen again.
      bottom_ = std::clamp(number(1, rows_), top_, rows_);
      row_ = 1;
      col_ = 1;
      pending_wrap_ = false;
      break;
    case 'm':
      // A bare ESC [ m arrives as the single number 0 and so turns reverse off.
      for (const int n : numbers) {
        if (n == 0 || n == 27) reverse_ = false;
        if (n == 7) reverse_ = true;
      }
      break;
    default:
      break;  // queries and the rest change no cell
  }
}

void WideTerminal::EraseCell(int row, int col) {
  Cell& cell = At(row, col);
  // The neighbours go first, while this cell's flags still tell which half it is.
  if (cell.right_half && col > 1) At(row, col - 1) = Cell{};
  if (cell.wide && col < cols_) At(row, col + 1) = Cell{};
  cell = Cell{};
}

void WideTerminal::Print(char32_t c) {
  const int width = test_support::UnicodeData::Get().Cells(c, ambiguous_);
  std::string text;
  services::codepage::AppendUtf8(c, &text);
  if (width == 0) {
    // The mark joins the last printed cell, not the one under the cursor, which does not move; row
    // 0 means there is no such cell.
    if (last_row_ > 0) At(last_row_, last_col_).text += text;
    return;
  }
  if (pending_wrap_ || (width == 2 && col_ == cols_)) {
    // Autowrap; a wide character that finds one cell left wraps too.
    pending_wrap_ = false;
    col_ = 1;
    LineFeed();
  }
  // Erasing before writing removes the other half of any wide character that is partly
  // overwritten, on either side.
  EraseCell(row_, col_);
  if (width == 2) EraseCell(row_, col_ + 1);
  Cell& cell = At(row_, col_);
  cell.text = text;
  cell.wide = width == 2;
  cell.reverse = reverse_;
  if (width == 2) {
    Cell& right = At(row_, col_ + 1);
    right.right_half = true;
    right.text.clear();
    right.reverse = reverse_;
  }
  last_row_ = row_;
  last_col_ = col_;
  col_ += width;
  // A full row leaves the cursor on the last column and puts the wrap off until the next character
  // of nonzero width. On 80 columns, a narrow character at 80 gives 81, which becomes 80 with the
  // wrap pending.
  if (col_ > cols_) {
    col_ = cols_;
    pending_wrap_ = true;
  }
}

void WideTerminal::LineFeed() {
  pending_wrap_ = false;
  // Only the region's bottom row scrolls; on the screen's last row below the region the cursor
  // stays put.
  if (row_ == bottom_) {
    ScrollUp(top_, bottom_);
  } else if (row_ < rows_) {
    ++row_;
  }
}

void WideTerminal::ReverseIndex() {
  pending_wrap_ = false;
  if (row_ == top_) {
    ScrollDown(top_, bottom_);
  } else if (row_ > 1) {
    --row_;
  }
}

void WideTerminal::ScrollUp(int top, int bottom) {
  // Rows are copied from the top down, so each is read before it is overwritten.
  for (int r = top; r < bottom; ++r) {
    for (int c = 1; c <= cols_; ++c) At(r, c) = At(r + 1, c);
  }
  for (int c = 1; c <= cols_; ++c) At(bottom, c) = Cell{};
  if (last_row_ >= top && last_row_ <= bottom) --last_row_;
}

void WideTerminal::ScrollDown(int top, int bottom) {
  // The reverse order of ScrollUp, from the bottom up, for the same reason.
  for (int r = bottom; r > top; --r) {
    for (int c = 1; c <= cols_; ++c) At(r, c) = At(r - 1, c);
  }
  for (int c = 1; c <= cols_; ++c) At(top, c) = Cell{};
  if (last_row_ >= top && last_row_ <= bottom) ++last_row_;
}

}  // namespace e2e
