// Turns the screen model into the bytes that make a terminal show it: one
// string per frame, holding only what changed since the last frame. Pure:
// it never writes, reads a clock or asks the terminal anything.
//
// Sent to the terminal (rows and columns 1-based, decimal):
//   ESC [ 0 ; 37 ; 40 m    SGR light grey on black, before anything is
//                          written, erased or scrolled
//   ESC [ 0 m              SGR default colours, at the end
//   ESC [ row ; col H      CUP, to place the cursor on another row
//   ESC [ col G            CHA, to place it on the row it is on
//   unchanged cells        rewritten as they stand, to bridge a short gap
//                          between changed cells when that costs fewer
//                          bytes than a move
//   ESC [ 2 J              ED, for ClearScreen and before a full redraw
//   ESC [ 1 ; 24 r         DECSTBM rows 1..24, on terminals of 24 rows or
//                          more, before the first scroll of the text area
//   ESC [ r                DECSTBM reset, before a full redraw and at the end
//   LF (0x0A)              at the bottom row of the scrolling region: scrolls
//                          the text area (or a small terminal's whole view),
//                          from any column of that row; the column is not
//                          relied on afterwards (a terminal in new-line mode
//                          also returns to column 1)
//   ESC M                  RI at the top row: scrolls a small terminal's view
//                          down when it follows the cursor upwards
//   ESC [ ? 25 l / h       DECTCEM hide / show the display's cursor
//   BEL (0x07)             for each byte 7 written
//   glyphs                 UTF-8 (the glyph of each byte in the renderer's
//                          code page, 437 unless told), or the byte itself
//                          for 32..126, a blank for byte 0 and '?' for the
//                          rest
//   stand-ins              for a terminal that draws glyphs of ambiguous
//                          East Asian width two cells wide: each such glyph
//                          as its one-cell stand-in (codepage::CodePage::
//                          GlyphStandIn), those marked reverse between
//                          ESC [ 7 m and ESC [ 27 m (SGR reverse video on,
//                          off); every other glyph as above
// No alternate screen, nothing else. Blanks from ED and scrolling take the
// current background (as xterm, the Linux console and libvterm do), which
// is why the colour is set before them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/codepage/code_page.hpp"
#include "services/console/screen_model.hpp"
#include "services/console/terminal.hpp"

namespace services::console {

// What a frame is drawn for.
struct FrameTarget {
  Terminal::Size size;       // the terminal's rows and columns now
  bool utf8 = true;          // glyphs as UTF-8; else '?' outside 32..126
  bool show_cursor = false;  // the display's cursor shown at the console
                             // cursor (only while a line is entered)
  // UTF-8 only: the glyphs of ambiguous width as their one-cell stand-ins.
  // Changing it needs an Invalidate to redraw what is shown.
  bool narrow_stand_ins = false;
};

class Renderer {
 public:
  // width: W, the model's columns; the glyphs are those of `code_page`.
  explicit Renderer(int width, codepage::CodePage code_page = {});

  // The bytes for the start of the run: the display's cursor hidden.
  std::string Begin();

  // The bytes that bring the terminal from the last frame to `screen`.
  // `effects` are what the model did since the last frame (taken from it):
  // while the terminal's rows follow the model's, only the rows they mark
  // are compared, so passing anything else may leave changes undrawn.
  // Until the model's first clear nothing is drawn: the terminal keeps what
  // it showed (only BEL and the cursor's visibility are sent). Empty when
  // nothing changed.
  // The string is the renderer's own, valid until the next call.
  const std::string& Frame(const ScreenModel& screen, const Effects& effects,
                           const FrameTarget& target);

  // Forgets what the terminal shows and which colours, scrolling region
  // and cursor visibility are in force: the next frame sets them again and
  // draws the view in full (after a resize, or anything else that spoiled
  // the display, such as a shell using the terminal while the run was
  // stopped).
  void Invalidate();

  // The bytes for the end: scrolling region and colours reset, the
  // display's cursor at the console cursor and shown. Nothing is cleared.
  std::string Close(const ScreenModel& screen);

 private:
  // How glyphs are sent, from the frame's target.
  enum class GlyphForm {
    kQuestionMarks,  // ASCII; '?' outside 32..126, a blank for byte 0
    kUtf8,           // the code page's glyphs as UTF-8
    kUtf8Narrow,     // the same, glyphs of ambiguous width as stand-ins
  };
  static GlyphForm FormFor(const FrameTarget& target);
  // The bytes that draw the glyph of `byte` in `form`: its text, with the
  // attribute changes around it.
  struct Glyph {
    std::string_view before;
    std::string_view text;
    std::string_view after;
  };
  Glyph GlyphBytes(unsigned char byte, GlyphForm form) const;
  // Those bytes appended to `out`, and their number.
  void AppendGlyph(std::string& out, unsigned char byte, GlyphForm form) const;
  std::size_t GlyphSize(unsigned char byte, GlyphForm form) const;

  // A cell of the terminal.
  struct TerminalPosition {
    int row = 1;
    int column = 1;
  };
  // What is known of where the terminal's cursor stands.
  struct TerminalCursor {
    int row = 1;
    std::optional<int> column;  // none: the row is known, the column not
  };

  // The steps of a frame, in order.
  // Takes the terminal's size for this frame (at least 1 x 1); a new size
  // forgets the view.
  void AdoptSize(Terminal::Size size);
  // Brings the terminal's view to where the model's rows now stand: a full
  // redraw when the view is not known, an erase after a clear, else the
  // text area's scrolls; then the view follows the console cursor. Returns
  // the grid rows, by RowMark, whose cells may differ from what is shown.
  std::uint32_t SyncView(std::string& out, const ScreenModel& screen,
                         const Effects& effects);
  // Draws the cells that differ from what is shown, on the rows of view
  // whose grid row has its RowMark set in `grid_rows`.
  void DrawChanges(std::string& out, const ScreenModel& screen, GlyphForm form,
                   std::uint32_t grid_rows);
  // Places the display's cursor at the console cursor (once drawing began)
  // and shows it.
  void ShowCursor(std::string& out, const ScreenModel& screen);

  // The parts of SyncView.
  // Starts the view afresh: scrolling region reset, the view's top placed
  // to show `cursor_row`, everything erased.
  void RedrawView(std::string& out, int cursor_row);
  // Scrolls the terminal rows that show the text area by `scrolls` lines;
  // false when row 24 is not in view, so the shown rows no longer match
  // the model's.
  bool FollowScrolls(std::string& out, int scrolls);
  // Moves the view so that it shows grid row `cursor_row`; true when it
  // moved.
  bool FollowCursor(std::string& out, int cursor_row);
  // The view's top grid row that shows `cursor_row` with the least move
  // from `top` (always 1 on a terminal of 24 rows or more).
  int TopFollowing(int top, int cursor_row) const;

  // Forgets what the terminal shows, keeping what is known of its modes.
  void ForgetView();
  int ViewRows() const;
  int ViewColumns() const;
  void SetPen(std::string& out);
  // Resets the scrolling region if one may be in force.
  void ResetRegion(std::string& out);
  // Where the console cursor is on the terminal, kept on the view.
  TerminalPosition CursorOnView(const ScreenModel& screen) const;
  // Whether the terminal's cursor is known to stand at `position`, or at
  // least on row `row`.
  bool CursorAt(TerminalPosition position) const;
  bool CursorOnRow(int row) const;
  void MoveTo(std::string& out, TerminalPosition position);
  // The bytes MoveTo would send.
  std::size_t MoveCost(TerminalPosition position) const;
  // Places the cursor at `column` of terminal row `row` before a changed
  // cell: rewrites the unchanged cells `cells` shows before it when that
  // is cheaper than a move.
  void PlaceForCell(std::string& out, int row, int column,
                    std::span<const Cell> cells, GlyphForm form);
  void EraseAll(std::string& out);
  void ScrollUp(std::string& out, int bottom, int lines);
  void ScrollDown(std::string& out, int lines);
  void ShiftUp(int bottom, int lines);
  void ShiftDown(int lines);
  void SetCursorVisible(std::string& out, bool visible);
  // The width_ cells terminal row 1..ViewRows() shows.
  std::span<Cell> ShownRow(int terminal_row);
  // Where in shown_ terminal row 1..ViewRows() + 1 begins (the last: the
  // end).
  std::vector<Cell>::iterator ShownRowStart(int terminal_row);
  // The terminal row that shows grid row `grid_row` (either may be off the
  // other's range).
  int TerminalRow(int grid_row) const { return grid_row - top_ + 1; }

  int width_;
  codepage::CodePage code_page_;
  std::string frame_;     // the bytes of the last frame
  bool started_ = false;  // the model has been cleared once: drawing began
  bool valid_ = false;    // shown_ tells what the terminal shows
  Terminal::Size size_{};
  int top_ = 1;
  // What the terminal shows, once drawing began: ViewRows() x width_,
  // terminal row-major.
  std::vector<Cell> shown_;
  bool pen_set_ = false;     // the colour is light grey on black
  bool region_set_ = false;  // DECSTBM 1..24 is in force
  // Some scrolling region may be in force (after Invalidate): reset it
  // before the full redraw.
  bool region_unknown_ = false;
  std::optional<bool> cursor_visible_;
  // Where the terminal's cursor stands; none after writing the last column
  // (pending wrap) or any other move not tracked; without its column after
  // a scroll by LF.
  std::optional<TerminalCursor> terminal_cursor_;
};

}  // namespace services::console
