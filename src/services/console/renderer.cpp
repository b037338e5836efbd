// Builds each frame from the difference between the model and what the
// terminal was last sent. Grid row r is terminal row r - top + 1; grid
// column c is terminal column c. Writes nothing itself.
#include "services/console/renderer.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "services/codepage/code_page.hpp"
#include "services/codepage/narrow_glyphs.hpp"
#include "services/console/control_bytes.hpp"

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
constexpr std::string_view kReverseOn = "\x1b[7m";
constexpr std::string_view kReverseOff = "\x1b[27m";

static_assert(std::has_unique_object_representations_v<Cell>,
              "rows of cells are compared byte by byte");

bool SameCells(std::span<const Cell> a, std::span<const Cell> b) {
  return std::memcmp(a.data(), b.data(), a.size() * sizeof(Cell)) == 0;
}

void AppendNumber(std::string& out, int value) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) out += digits[--count];
}

std::size_t DigitCount(int value) {
  std::size_t count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

// The first index from `from` on (up to `count`) where the rows differ,
// comparing four cells at a time.
std::size_t NextDifference(std::span<const Cell> a, std::span<const Cell> b,
                           std::size_t from, std::size_t count) {
  constexpr std::size_t kCellsPerWord = sizeof(std::uint64_t) / sizeof(Cell);
  while (from + kCellsPerWord <= count) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + from, sizeof x);
    std::memcpy(&y, b.data() + from, sizeof y);
    if (x != y) break;
    from += kCellsPerWord;
  }
  while (from < count && a[from] == b[from]) ++from;
  return from;
}

// The grid row of the lowest mark set in `marks` (not 0).
int LowestMarkedRow(std::uint32_t marks) {
  return OneBased(static_cast<std::size_t>(std::countr_zero(marks)));
}

}  // namespace

Renderer::Glyph Renderer::GlyphBytes(unsigned char byte, GlyphForm form) const {
  // 32..126 are the same glyphs in every code page and ASCII.
  if (byte >= 32 && byte <= 126) return {{}, code_page_.GlyphUtf8(byte), {}};
  if (form == GlyphForm::kQuestionMarks) {
    return {{}, byte == 0 ? " " : "?", {}};  // byte 0 is a blank everywhere
  }
  const codepage::NarrowStandIn* stand_in =
      form == GlyphForm::kUtf8Narrow ? code_page_.GlyphStandIn(byte) : nullptr;
  if (!stand_in) return {{}, code_page_.GlyphUtf8(byte), {}};
  if (stand_in->reverse) return {kReverseOn, stand_in->text, kReverseOff};
  return {{}, stand_in->text, {}};
}

void Renderer::AppendGlyph(std::string& out, unsigned char byte,
                           GlyphForm form) const {
  const Glyph glyph = GlyphBytes(byte, form);
  out += glyph.before;
  out += glyph.text;
  out += glyph.after;
}

std::size_t Renderer::GlyphSize(unsigned char byte, GlyphForm form) const {
  const Glyph glyph = GlyphBytes(byte, form);
  return glyph.before.size() + glyph.text.size() + glyph.after.size();
}

Renderer::Renderer(int width, codepage::CodePage code_page)
    : width_(std::max(width, 1)), code_page_(code_page) {}

Renderer::GlyphForm Renderer::FormFor(const FrameTarget& target) {
  if (!target.utf8) return GlyphForm::kQuestionMarks;
  return target.narrow_stand_ins ? GlyphForm::kUtf8Narrow : GlyphForm::kUtf8;
}

std::string Renderer::Begin() {
  std::string out;
  SetCursorVisible(out, false);
  return out;
}

const std::string& Renderer::Frame(const ScreenModel& screen,
                                   const Effects& effects,
                                   const FrameTarget& target) {
  // One buffer for every frame: its memory is kept from frame to frame.
  std::string& out = frame_;
  out.clear();
  AdoptSize(target.size);
  if (!target.show_cursor) SetCursorVisible(out, false);
  if (effects.cleared) started_ = true;
  if (started_) {
    const std::uint32_t grid_rows = SyncView(out, screen, effects);
    DrawChanges(out, screen, FormFor(target), grid_rows);
  }
  if (target.show_cursor) ShowCursor(out, screen);
  out.append(static_cast<std::size_t>(std::max(effects.bells, 0)),
             control::kBell);
  return out;
}

void Renderer::AdoptSize(Terminal::Size size) {
  size = {std::max(size.rows, 1), std::max(size.columns, 1)};
  if (size.rows == size_.rows && size.columns == size_.columns) return;
  size_ = size;
  ForgetView();
}

std::uint32_t Renderer::SyncView(std::string& out, const ScreenModel& screen,
                                 const Effects& effects) {
  // While the terminal's rows move as the model's did, only the rows the
  // model marked can differ from what is shown; after an erase, or any
  // other move, every row on view is compared.
  bool rows_follow = false;
  if (!valid_) {
    RedrawView(out, screen.cursor().row);
  } else if (effects.cleared) {
    EraseAll(out);
  } else {
    rows_follow = FollowScrolls(out, effects.scrolls);
  }
  if (FollowCursor(out, screen.cursor().row)) rows_follow = false;
  return rows_follow ? effects.touched_rows : kEveryRowMark;
}

void Renderer::RedrawView(std::string& out, int cursor_row) {
  // Whatever the terminal did with its margins and contents (a resize may
  // reflow them), start from an erased view.
  ResetRegion(out);
  shown_.assign(static_cast<std::size_t>(ViewRows() * width_), Cell{});
  top_ = TopFollowing(top_, cursor_row);
  EraseAll(out);
  valid_ = true;
}

bool Renderer::FollowScrolls(std::string& out, int scrolls) {
  if (scrolls <= 0) return true;
  const int text_rows_shown = std::min(ViewRows(), kTextAreaRows);
  if (top_ + text_rows_shown - 1 != kTextAreaRows) return false;
  // Row 24 is in view: the text area's scroll is a scroll of the terminal
  // rows that show rows top..24.
  const int bottom = TerminalRow(kTextAreaRows);
  ScrollUp(out, bottom, std::min(scrolls, bottom));
  return true;
}

bool Renderer::FollowCursor(std::string& out, int cursor_row) {
  const int top = TopFollowing(top_, cursor_row);
  if (top == top_) return false;
  const int view_rows = ViewRows();
  const int delta = top - top_;
  if (std::abs(delta) >= view_rows) {
    EraseAll(out);
  } else if (delta > 0) {
    ScrollUp(out, view_rows, delta);
  } else {
    ScrollDown(out, -delta);
  }
  top_ = top;
  return true;
}

void Renderer::ShowCursor(std::string& out, const ScreenModel& screen) {
  if (started_) MoveTo(out, CursorOnView(screen));
  SetCursorVisible(out, true);
}

void Renderer::Invalidate() {
  ForgetView();
  // Another program may have used the terminal meanwhile: the colours, the
  // scrolling region and the cursor's visibility are set again too.
  pen_set_ = false;
  region_unknown_ = true;
  cursor_visible_.reset();
}

void Renderer::ForgetView() {
  valid_ = false;
  terminal_cursor_.reset();
}

std::string Renderer::Close(const ScreenModel& screen) {
  std::string out;
  ResetRegion(out);  // also homes the cursor, so it is placed after
  out += kResetPen;
  pen_set_ = false;
  if (started_) MoveTo(out, CursorOnView(screen));
  out += kShowCursor;
  cursor_visible_ = true;
  return out;
}

void Renderer::ResetRegion(std::string& out) {
  if (!region_set_ && !region_unknown_) return;
  out += kResetRegion;
  region_set_ = false;
  region_unknown_ = false;
  terminal_cursor_.reset();  // DECSTBM homes the cursor
}

Renderer::TerminalPosition Renderer::CursorOnView(
    const ScreenModel& screen) const {
  return {std::clamp(TerminalRow(screen.cursor().row), 1, ViewRows()),
          std::min(screen.cursor().column, size_.columns)};
}

int Renderer::ViewRows() const { return std::min(size_.rows, kScreenRows); }

int Renderer::ViewColumns() const { return std::min(size_.columns, width_); }

int Renderer::TopFollowing(int top, int cursor_row) const {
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

bool Renderer::CursorAt(TerminalPosition position) const {
  return CursorOnRow(position.row) &&
         terminal_cursor_->column == position.column;
}

bool Renderer::CursorOnRow(int row) const {
  return terminal_cursor_ && terminal_cursor_->row == row;
}

void Renderer::MoveTo(std::string& out, TerminalPosition position) {
  if (CursorAt(position)) return;
  out += "\x1b[";
  if (CursorOnRow(position.row)) {
    AppendNumber(out, position.column);
    out += 'G';
  } else {
    AppendNumber(out, position.row);
    out += ';';
    AppendNumber(out, position.column);
    out += 'H';
  }
  terminal_cursor_ = TerminalCursor{position.row, position.column};
}

std::size_t Renderer::MoveCost(TerminalPosition position) const {
  if (CursorAt(position)) return 0;
  const std::size_t cha = 3 + DigitCount(position.column);
  if (CursorOnRow(position.row)) return cha;
  return cha + 1 + DigitCount(position.row);
}

void Renderer::PlaceForCell(std::string& out, int row, int column,
                            std::span<const Cell> cells, GlyphForm form) {
  if (CursorOnRow(row) && terminal_cursor_->column &&
      *terminal_cursor_->column < column) {
    // The cells in between show what the model holds: writing them again
    // changes nothing on the screen and may cost less than a move.
    const int from = *terminal_cursor_->column;
    const std::size_t move = MoveCost({row, column});
    std::size_t bridge = 0;
    for (int c = from; c < column && bridge <= move; ++c) {
      bridge += GlyphSize(cells[ZeroBased(c)].byte, form);
    }
    if (bridge <= move) {
      for (int c = from; c < column; ++c) {
        AppendGlyph(out, cells[ZeroBased(c)].byte, form);
      }
      terminal_cursor_->column = column;
      return;
    }
  }
  MoveTo(out, {row, column});
}

void Renderer::EraseAll(std::string& out) {
  SetPen(out);
  out += kEraseDisplay;
  std::fill(shown_.begin(), shown_.end(), Cell{});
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
  // A line feed scrolls from any column of the bottom row.
  if (!CursorOnRow(bottom)) MoveTo(out, {bottom, 1});
  out.append(static_cast<std::size_t>(lines), control::kLineFeed);
  terminal_cursor_ = TerminalCursor{bottom, std::nullopt};
  ShiftUp(bottom, lines);
}

void Renderer::ScrollDown(std::string& out, int lines) {
  // Only a view of fewer than 24 rows moves up; its region is the whole
  // terminal.
  SetPen(out);
  // A reverse index scrolls from any column of the top row.
  if (!CursorOnRow(1)) MoveTo(out, {1, 1});
  for (int i = 0; i < lines; ++i) out += kReverseIndex;
  ShiftDown(lines);
}

void Renderer::ShiftUp(int bottom, int lines) {
  lines = std::clamp(lines, 0, bottom);
  std::move(ShownRowStart(1 + lines), ShownRowStart(bottom + 1),
            ShownRowStart(1));
  std::fill(ShownRowStart(bottom - lines + 1), ShownRowStart(bottom + 1),
            Cell{});
}

void Renderer::ShiftDown(int lines) {
  const int rows = ViewRows();
  lines = std::clamp(lines, 0, rows);
  std::move_backward(ShownRowStart(1), ShownRowStart(rows - lines + 1),
                     ShownRowStart(rows + 1));
  std::fill(ShownRowStart(1), ShownRowStart(lines + 1), Cell{});
}

void Renderer::DrawChanges(std::string& out, const ScreenModel& screen,
                           GlyphForm form, std::uint32_t grid_rows) {
  const auto view_columns = static_cast<std::size_t>(ViewColumns());
  // The grid rows on view, top_..top_ + ViewRows() - 1 (at most 25).
  const std::uint32_t on_view =
      RowMarks(top_, std::min(top_ + ViewRows() - 1, kScreenRows));
  for (std::uint32_t rows = grid_rows & on_view; rows != 0; rows &= rows - 1) {
    const int grid_row = LowestMarkedRow(rows);
    const int row = TerminalRow(grid_row);
    const std::span<const Cell> cells =
        screen.Row(grid_row).first(view_columns);
    const std::span<Cell> shown = ShownRow(row).first(view_columns);
    if (SameCells(cells, shown)) continue;
    for (std::size_t index = NextDifference(cells, shown, 0, view_columns);
         index < view_columns;
         index = NextDifference(cells, shown, index, view_columns)) {
      // A run of changed cells, written from where the cursor is placed.
      SetPen(out);
      PlaceForCell(out, row, OneBased(index), cells, form);
      do {
        AppendGlyph(out, cells[index].byte, form);
        shown[index] = cells[index];
        ++index;
      } while (index < view_columns && shown[index] != cells[index]);
      if (index == view_columns) {
        // The last column may leave the terminal waiting to wrap: the next
        // thing drawn is placed explicitly.
        terminal_cursor_.reset();
      } else {
        terminal_cursor_ = TerminalCursor{row, OneBased(index)};
      }
    }
  }
}

void Renderer::SetCursorVisible(std::string& out, bool visible) {
  if (cursor_visible_ == visible) return;
  out += visible ? kShowCursor : kHideCursor;
  cursor_visible_ = visible;
}

std::span<Cell> Renderer::ShownRow(int terminal_row) {
  return std::span<Cell>(shown_).subspan(RowStart(terminal_row, width_),
                                         static_cast<std::size_t>(width_));
}

std::vector<Cell>::iterator Renderer::ShownRowStart(int terminal_row) {
  return shown_.begin() +
         static_cast<std::ptrdiff_t>(RowStart(terminal_row, width_));
}

}  // namespace services::console
