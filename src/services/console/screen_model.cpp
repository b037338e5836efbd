// Character output on the 25 x W grid: the control table, wrapping past W,
// scrolling of rows 1..24, the fit rule and the print zones. No I/O.
#include "services/console/screen_model.hpp"

#include <algorithm>
#include <cstddef>

#include "services/console/control_bytes.hpp"

namespace services::console {

namespace {

// Bytes enter through PutByte, which either acts on the cursor or passes the byte to Store;
// filling column W or a line break leads to NextRow, and from row 24 on to ScrollTextArea. Along
// the way effects_ gathers what a renderer cannot learn from the cells alone, until TakeEffects
// hands it over and starts afresh. The cursor stays within rows 1..24, so row 25 changes only when
// the whole screen is cleared.
constexpr std::uint32_t kTextAreaMarks = RowMarks(1, kTextAreaRows);

// The attribute byte's hex digits as DumpAttributes shows them: 07h is '7'.
char AttributeLetter(Colour colour) {
  switch (colour) {
    case Colour::kLightGreyOnBlack:
      return '7';
  }
  return '?';
}

// Rows 1..25 as strings of one character per cell, `letter` of each.
template <typename Letter>
std::vector<std::string> DumpRows(const ScreenModel& screen, Letter letter) {
  std::vector<std::string> rows;
  rows.reserve(kScreenRows);
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string text;
    text.reserve(static_cast<std::size_t>(screen.width()));
    for (const Cell& cell : screen.Row(row)) text.push_back(letter(cell));
    rows.push_back(std::move(text));
  }
  return rows;
}

}  // namespace

// The grid is sized from the clamped width_, not the argument, which relies on width_ being
// declared before cells_.
ScreenModel::ScreenModel(int width)
    : width_(std::max(width, 1)),
      cells_(static_cast<std::size_t>(kScreenRows * width_)) {}

void ScreenModel::SetCursor(Position position) {
  cursor_.row = std::clamp(position.row, 1, kTextAreaRows);
  cursor_.column = std::clamp(position.column, 1, width_);
}

// The index is not checked: a row or column out of range reads outside the grid or lands in
// another row.
const Cell& ScreenModel::At(int row, int column) const {
  return cells_[RowStart(row, width_) + ZeroBased(column)];
}

std::span<const Cell> ScreenModel::Row(int row) const {
  return std::span<const Cell>(cells_).subspan(
      RowStart(row, width_), static_cast<std::size_t>(width_));
}

Cell& ScreenModel::MutableAt(int row, int column) {
  return cells_[RowStart(row, width_) + ZeroBased(column)];
}

void ScreenModel::PutByte(unsigned char byte) {
  switch (byte) {
    case control::kBell:
      ++effects_.bells;
      return;
    case control::kTab: {
      // Column 5 gives 8 - 4 % 8 = 4 blanks, ending at column 9; a cursor already on a stop, such
      // as column 9, moves a full 8. The blanks go through Store, so they overwrite cells and may
      // wrap.
      const int blanks = kTabWidth - (cursor_.column - 1) % kTabWidth;
      for (int i = 0; i < blanks; ++i) Store(kBlank);
      return;
    }
    case control::kLineFeed:
    // Both bytes move to a new row, so the pair CR LF advances two rows.
    case control::kCarriageReturn:
      NextRow();
      return;
    case control::kHome:
      cursor_ = Position{1, 1};
      return;
    case control::kFormFeed:
      ClearScreen();
      return;
    case control::kCursorRight:
      // Cursor moves cross row ends but store nothing and never scroll: at row 24, column W, this
      // one does nothing.
      if (cursor_.column < width_) {
        ++cursor_.column;
      } else if (cursor_.row < kTextAreaRows) {
        ++cursor_.row;
        cursor_.column = 1;
      }
      return;
    case control::kCursorLeft:
      if (cursor_.column > 1) {
        --cursor_.column;
      } else if (cursor_.row > 1) {
        --cursor_.row;
        cursor_.column = width_;
      }
      return;
    case control::kCursorUp:
      if (cursor_.row > 1) --cursor_.row;
      return;
    case control::kCursorDown:
      if (cursor_.row < kTextAreaRows) ++cursor_.row;
      return;
    default:
      Store(byte);
      return;
  }
}

void ScreenModel::Write(std::string_view text) {
  for (const char c : text) PutByte(static_cast<unsigned char>(c));
}

void ScreenModel::ClearScreen() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
  cursor_ = Position{1, 1};
  effects_.cleared = true;
  // Scrolls before the clear no longer matter to what is shown.
  effects_.scrolls = 0;
  effects_.touched_rows = kEveryRowMark;
}

void ScreenModel::NewLine() { PutByte(control::kCarriageReturn); }

void ScreenModel::PrintText(std::string_view text) {
  const std::size_t length = text.size();               // L
  const auto width = static_cast<std::size_t>(width_);  // W
  // c + L - 1: the column the text's last byte would take on this row.
  const std::size_t last_column =
      static_cast<std::size_t>(cursor_.column) + length - 1;
  // With W = 80 and the cursor in column 75, 6 bytes end at column 80 and stay; 7 would reach 81
  // and start a new row. Empty text gives c - 1 and never moves.
  if (last_column > width && length <= width) NewLine();
  Write(text);
}

void ScreenModel::ZoneAdvance() {
  const int p = cursor_.column - 1;
  const int n = kZoneWidth - p % kZoneWidth;
  // With W = 80, column 43 gives 42 + 14 + 14 = 70, so 14 blanks lead to column 57; from column 57
  // the sum is 84 and a new row starts instead.
  if (p + n + kZoneWidth < width_) {
    for (int i = 0; i < n; ++i) Store(kBlank);
  } else {
    NewLine();
  }
}

Effects ScreenModel::TakeEffects() {
  const Effects taken = effects_;
  effects_ = Effects{};
  return taken;
}

std::vector<std::string> ScreenModel::DumpText() const {
  return DumpRows(
      *this, [](const Cell& cell) { return static_cast<char>(cell.byte); });
}

std::vector<std::string> ScreenModel::DumpAttributes() const {
  return DumpRows(
      *this, [](const Cell& cell) { return AttributeLetter(cell.colour); });
}

void ScreenModel::Store(unsigned char byte) {
  MutableAt(cursor_.row, cursor_.column) =
      Cell{byte, Colour::kLightGreyOnBlack};
  // Marked before the wrap, because a scroll in NextRow shifts this mark along with the row just
  // written.
  effects_.touched_rows |= RowMark(cursor_.row);
  // The wrap happens at once, so filling column W of row 24 scrolls immediately.
  if (++cursor_.column > width_) NextRow();
}

void ScreenModel::NextRow() {
  cursor_.column = 1;
  if (cursor_.row < kTextAreaRows) {
    ++cursor_.row;
  } else {
    ScrollTextArea();
  }
}

void ScreenModel::ScrollTextArea() {
  const auto row_start = [this](int row) {
    return cells_.begin() + static_cast<std::ptrdiff_t>(RowStart(row, width_));
  };
  // The ranges overlap, which is fine for a forward move to a lower position; the end, the start
  // of row 25, is excluded.
  std::move(row_start(2), row_start(kTextAreaRows + 1), row_start(1));
  std::fill(row_start(kTextAreaRows), row_start(kTextAreaRows + 1), Cell{});
  ++effects_.scrolls;
  // Rows 2..24 move up with their marks; row 1 leaves, row 24 is new and
  // blank (unmarked), row 25 stays.
  const std::uint32_t moved = effects_.touched_rows & kTextAreaMarks;
  // Marks on rows 1 and 5 (binary 10001) become row 4 alone (1000). Row 25's bit is masked out
  // first, or it would slide onto row 24.
  effects_.touched_rows =
      (effects_.touched_rows & ~kTextAreaMarks) | (moved >> 1);
}

}  // namespace services::console
