// A terminal model that draws characters of ambiguous East Asian width two
// cells wide, as xterm with -cjk_width, VTE with ambiguous width 2 and GNU
// screen with cjkwidth on do, for the width-aware check of the program's
// output. It knows what the program sends (cursor moves, erases, the
// scrolling region, scrolls, save and restore of the cursor, SGR) and
// ignores the rest; widths come from Unicode's data.
//
// Like those terminals: a wide character takes its cell and the next; one
// that finds a single cell left at the end of the row goes to the start of
// the next row; writing over either half of a wide character erases the
// whole of it; a combining mark joins the character before it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace e2e {

class WideTerminal {
 public:
  // `ambiguous`: the cells an ambiguous character takes (1 or 2).
  WideTerminal(int rows, int cols, int ambiguous = 2);

  void Feed(std::string_view bytes);

  // What cell (row, col), 1-based, shows: its character and any combining
  // marks (UTF-8), " " for a blank, "" for the right half of a wide
  // character.
  std::string Text(int row, int col) const;
  bool Reverse(int row, int col) const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  struct Cell {
    std::string text = " ";
    bool right_half = false;  // the second cell of a wide character
    bool wide = false;        // the first cell of one
    bool reverse = false;
  };

  void Print(char32_t c);
  void Control(unsigned char byte);
  void Csi(std::string_view parameters, char final);
  void LineFeed();
  void ReverseIndex();
  void ScrollUp(int top, int bottom);
  void ScrollDown(int top, int bottom);
  // Blanks cell (row, col), and the other half of a wide character there.
  void EraseCell(int row, int col);
  Cell& At(int row, int col);
  const Cell& At(int row, int col) const;

  int rows_;
  int cols_;
  int ambiguous_;
  std::vector<Cell> cells_;
  int row_ = 1;
  int col_ = 1;
  bool pending_wrap_ = false;
  int top_ = 1;
  int bottom_;
  bool reverse_ = false;
  int saved_row_ = 1;
  int saved_col_ = 1;
  // The cell the last printed character went to, for combining marks.
  int last_row_ = 0;
  int last_col_ = 0;
  std::string pending_;  // an escape sequence or UTF-8 character begun
};

}  // namespace e2e
