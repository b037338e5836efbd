// The console's truth: a 25-row by W-column grid of CP437 bytes and colour,
// the console cursor, and every rule of character output. Pure: no I/O, no
// escape sequences, no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace services::console {

inline constexpr int kScreenRows = 25;    // rows 1..25
inline constexpr int kTextAreaRows = 24;  // rows 1..24: writing and scrolling
inline constexpr int kZoneWidth = 14;     // print zones at columns 1 + 14k
inline constexpr int kTabWidth = 8;       // tab stops at columns 9, 17, ...

// The one colour of this console: light grey on black (attribute 07h).
enum class Colour : std::uint8_t { kLightGreyOnBlack = 0x07 };

// What a blank cell holds, and what erasing a character writes.
inline constexpr unsigned char kBlank = ' ';

struct Cell {
  unsigned char byte = kBlank;  // CP437
  Colour colour = Colour::kLightGreyOnBlack;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Rows and columns count from 1, as the console's rules count them; stored
// cells are indexed from 0. Every `row` and `column` in the console is
// 1-based, every `index` 0-based, and these two are the one conversion.
constexpr std::size_t ZeroBased(int row_or_column) {
  return static_cast<std::size_t>(row_or_column - 1);
}
constexpr int OneBased(std::size_t index) {
  return static_cast<int>(index) + 1;
}

// The index of the first cell of row `row` in a grid stored row by row,
// `width` cells to a row.
constexpr std::size_t RowStart(int row, int width) {
  return ZeroBased(row) * static_cast<std::size_t>(width);
}

// A place on the grid.
struct Position {
  int row = 1;     // 1..24 for the console cursor
  int column = 1;  // 1..W
  friend bool operator==(const Position&, const Position&) = default;
};

// The mark of row 1..25 in Effects::touched_rows: bit row - 1.
constexpr std::uint32_t RowMark(int row) {
  return std::uint32_t{1} << ZeroBased(row);
}
// The marks of rows first..last (1..25, first <= last + 1).
constexpr std::uint32_t RowMarks(int first, int last) {
  return (RowMark(last + 1) - 1) & ~(RowMark(first) - 1);
}
inline constexpr std::uint32_t kEveryRowMark = RowMarks(1, kScreenRows);

// What happened since the renderer last looked, beyond cell contents.
struct Effects {
  bool cleared = false;  // ClearScreen (or byte 12) happened
  int scrolls = 0;       // text-area scrolls since the last clear
  int bells = 0;         // byte 7 outputs
  // Rows whose cells were stored into, by their RowMark, marked where
  // those rows stand now: a scroll moves the marks of rows 2..24 up with
  // their rows. Every row after a clear. A row not marked holds what
  // it held before, moved by the scrolls.
  std::uint32_t touched_rows = 0;
};

class ScreenModel {
 public:
  // width: W, the display's columns (at least 1). All cells start blank,
  // cursor at row 1, column 1.
  explicit ScreenModel(int width);

  int width() const { return width_; }
  Position cursor() const { return cursor_; }
  // Places the console cursor (clamped to the text area); used at start.
  void SetCursor(Position position);

  // row 1..25, column 1..W.
  const Cell& At(int row, int column) const;
  // The W cells of row 1..25, column 1 first; valid until the model
  // changes. Lets the renderer compare a whole row at once.
  std::span<const Cell> Row(int row) const;

  // Character output of one byte: the control table (7, 9, 10, 11, 12, 13,
  // 28..31) or store-and-advance, wrapping past W and scrolling from row 24.
  void PutByte(unsigned char byte);
  // Character output of each byte in turn; no fit rule (see PrintText).
  void Write(std::string_view text);

  // Every cell of rows 1..25 blank; cursor to row 1, column 1.
  void ClearScreen();
  // Exactly the action of byte 13.
  void NewLine();
  // The fit rule, then character output of the bytes. The fit rule: a text
  // of length L that does not fit in the rest of the row (c + L - 1 > W,
  // with the cursor in column c) but fits in a row (L <= W) first moves to
  // the next row by NewLine. Break requests are the caller's business.
  void PrintText(std::string_view text);
  // The advance to the next print zone: with the cursor in column c it
  // takes p = c - 1 (the columns before the cursor) and n = 14 - (p mod 14)
  // (the blanks up to the next zone start, at column 1 + 14k), and writes
  // the n blanks when p + n + 14 < W, else performs NewLine.
  void ZoneAdvance();

  // Returns and resets what happened since the last call.
  Effects TakeEffects();

  // 25 strings of W CP437 bytes each, row 1 first.
  std::vector<std::string> DumpText() const;
  // 25 strings of W characters, one per cell: '7' for light grey on black.
  std::vector<std::string> DumpAttributes() const;

 private:
  // Stores the byte at the cursor and advances, wrapping past W.
  void Store(unsigned char byte);
  void NextRow();
  void ScrollTextArea();
  Cell& MutableAt(int row, int column);

  int width_;
  Position cursor_;
  std::vector<Cell> cells_;  // row-major, kScreenRows * width_
  Effects effects_;
};

}  // namespace services::console
