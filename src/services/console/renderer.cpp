// Builds each frame from the difference between the model and what the
// terminal was last sent. Grid row r is terminal row r - top + 1; grid
// column c is terminal column c. Writes nothing itself.
#include "services/console/renderer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "services/codepage/cp437.hpp"

namespace services::console {

namespace {

constexpr char kSetPen[] = "\x1b[0;37;40m";
constexpr char kResetPen[] = "\x1b[0m";
constexpr char kEraseDisplay[] = "\x1b[2J";
constexpr char kSetTextAreaRegion[] = "\x1b[1;24r";
constexpr char kResetRegion[] = "\x1b[r";
constexpr char kReverseIndex[] = "\x1bM";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kBell = '\a';
constexpr char kLineFeed = '\n';

void AppendGlyph(std::string& out, unsigned char byte, bool utf8) {
  if (utf8) {
    out += codepage::GlyphUtf8(byte);
  } else if (byte == 0) {
    out += ' ';  // byte 0 shows as a blank on every display
  } else if (byte >= 32 && byte <= 126) {
    out += static_cast<char>(byte);
  } else {
    out += '?';
  }
}

}  // namespace

Renderer::Renderer(int width) : width_(std::max(width, 1)) {}

std::string Renderer::Begin() {
  std::string out;
  SetCursorVisible(out, false);
  return out;
}

std::string Renderer::Frame(const ScreenModel& screen, const Effects& effects,
                            const FrameTarget& target) {
  std::string out;
  const Terminal::Size size{std::max(target.size.rows, 1),
                            std::max(target.size.columns, 1)};
  if (size.rows != size_.rows || size.columns != size_.columns) {
    size_ = size;
    Invalidate();
  }
  if (!target.show_cursor) SetCursorVisible(out, false);

  if (!started_ && effects.cleared) started_ = true;
  if (started_) {
    bool blank = false;  // the terminal's view was just erased
    if (!valid_) {
      // Full redraw: whatever the terminal did with its margins and
      // contents (a resize may reflow them), start from an erased view.
      if (region_set_) {
        out += kResetRegion;
        region_set_ = false;
        terminal_cursor_.reset();
      }
      shown_.assign(static_cast<std::size_t>(ViewRows() * width_), ShownCell{});
      top_ = FollowCursor(top_, screen.cursor().row);
      EraseAll(out);
      valid_ = true;
      blank = true;
    } else if (effects.cleared) {
      EraseAll(out);
      blank = true;
    }

    const int view_rows = ViewRows();
    const int text_rows_shown = std::min(view_rows, kTextAreaRows);
    if (!blank && effects.scrolls > 0 &&
        top_ + text_rows_shown - 1 == kTextAreaRows) {
      // Row 24 is in view: the text area's scroll is a scroll of the
      // terminal rows that show rows top..24.
      const int bottom = kTextAreaRows - top_ + 1;
      ScrollUp(out, bottom, std::min(effects.scrolls, bottom));
    }

    const int top = FollowCursor(top_, screen.cursor().row);
    if (top != top_) {
      const int delta = top - top_;
      if (std::abs(delta) >= view_rows) {
        EraseAll(out);
      } else if (delta > 0) {
        ScrollUp(out, view_rows, delta);
      } else {
        ScrollDown(out, -delta);
      }
      top_ = top;
    }

    DrawChanges(out, screen, target.utf8);
  }

  if (target.show_cursor) {
    if (started_) {
      MoveTo(out, {screen.cursor().row - top_ + 1,
                   std::min(screen.cursor().column, size_.columns)});
    }
    SetCursorVisible(out, true);
  }
  out.append(static_cast<std::size_t>(std::max(effects.bells, 0)), kBell);
  return out;
}

void Renderer::Invalidate() {
  valid_ = false;
  terminal_cursor_.reset();
}

std::string Renderer::Close(const ScreenModel& screen) {
  std::string out;
  if (region_set_) {
    out += kResetRegion;  // also homes the cursor, so it is placed after
    region_set_ = false;
    terminal_cursor_.reset();
  }
  out += kResetPen;
  pen_set_ = false;
  if (started_) {
    const int row = std::clamp(screen.cursor().row - top_ + 1, 1, ViewRows());
    MoveTo(out, {row, std::min(screen.cursor().column, size_.columns)});
  }
  out += kShowCursor;
  cursor_visible_ = true;
  return out;
}

int Renderer::ViewRows() const { return std::min(size_.rows, kScreenRows); }

int Renderer::ViewColumns() const { return std::min(size_.columns, width_); }

int Renderer::FollowCursor(int top, int cursor_row) const {
  const int view_rows = ViewRows();
  if (view_rows >= kTextAreaRows) return 1;
  if (cursor_row < top) top = cursor_row;
  if (cursor_row > top + view_rows - 1) top = cursor_row - view_rows + 1;
  return std::clamp(top, 1, kTextAreaRows - view_rows + 1);
}

void Renderer::SetPen(std::string& out) {
  if (pen_set_) return;
  out += kSetPen;
  pen_set_ = true;
}

void Renderer::MoveTo(std::string& out, TerminalPosition position) {
  if (terminal_cursor_ == position) return;
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", position.row,
                position.column);
  out += sequence;
  terminal_cursor_ = position;
}

void Renderer::EraseAll(std::string& out) {
  SetPen(out);
  out += kEraseDisplay;
  std::fill(shown_.begin(), shown_.end(), ShownCell{Cell{}, true});
  terminal_cursor_.reset();
}

void Renderer::ScrollUp(std::string& out, int bottom, int lines) {
  if (size_.rows >= kTextAreaRows && !region_set_) {
    // Rows 1..24 scroll alone; row 25 (and any below) stays.
    out += kSetTextAreaRegion;
    region_set_ = true;
    terminal_cursor_.reset();  // DECSTBM homes the cursor
  }
  SetPen(out);
  MoveTo(out, {bottom, 1});
  out.append(static_cast<std::size_t>(lines), kLineFeed);
  ShiftUp(bottom, lines);
}

void Renderer::ScrollDown(std::string& out, int lines) {
  // Only a view of fewer than 24 rows moves up; its region is the whole
  // terminal.
  SetPen(out);
  MoveTo(out, {1, 1});
  for (int i = 0; i < lines; ++i) out += kReverseIndex;
  ShiftDown(lines);
}

void Renderer::ShiftUp(int bottom, int lines) {
  for (int row = 1; row <= bottom; ++row) {
    for (int column = 1; column <= width_; ++column) {
      ShownAt(row, column) = row + lines <= bottom
                                 ? ShownAt(row + lines, column)
                                 : ShownCell{Cell{}, true};
    }
  }
}

void Renderer::ShiftDown(int lines) {
  for (int row = ViewRows(); row >= 1; --row) {
    for (int column = 1; column <= width_; ++column) {
      ShownAt(row, column) = row - lines >= 1 ? ShownAt(row - lines, column)
                                              : ShownCell{Cell{}, true};
    }
  }
}

void Renderer::DrawChanges(std::string& out, const ScreenModel& screen,
                           bool utf8) {
  const int view_rows = ViewRows();
  const int view_columns = ViewColumns();
  for (int row = 1; row <= view_rows; ++row) {
    const int grid_row = top_ + row - 1;
    if (grid_row > kScreenRows) break;
    for (int column = 1; column <= view_columns; ++column) {
      const Cell& cell = screen.At(grid_row, column);
      ShownCell& shown = ShownAt(row, column);
      if (shown.known && shown.cell == cell) continue;
      SetPen(out);
      MoveTo(out, {row, column});
      AppendGlyph(out, cell.byte, utf8);
      shown = ShownCell{cell, true};
      if (column == view_columns) {
        // The last column may leave the terminal waiting to wrap: the next
        // thing drawn is placed explicitly.
        terminal_cursor_.reset();
      } else {
        terminal_cursor_ = TerminalPosition{row, column + 1};
      }
    }
  }
}

void Renderer::SetCursorVisible(std::string& out, bool visible) {
  if (cursor_visible_ == visible) return;
  out += visible ? kShowCursor : kHideCursor;
  cursor_visible_ = visible;
}

Renderer::ShownCell& Renderer::ShownAt(int terminal_row, int column) {
  return shown_[static_cast<std::size_t>((terminal_row - 1) * width_ +
                                         (column - 1))];
}

}  // namespace services::console
