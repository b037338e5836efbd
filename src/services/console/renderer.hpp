// Turns the screen model into the bytes that make a terminal show it: one
// string per frame, holding only what changed since the last frame. Pure:
// it never writes, reads a clock or asks the terminal anything.
//
// Sent to the terminal (rows and columns 1-based, decimal):
//   ESC [ 0 ; 37 ; 40 m    SGR light grey on black, before anything is
//                          written, erased or scrolled
//   ESC [ 0 m              SGR default colours, at the end
//   ESC [ row ; col H      CUP, before each run of cells and for the cursor
//   ESC [ 2 J              ED, for ClearScreen and before a full redraw
//   ESC [ 1 ; 24 r         DECSTBM rows 1..24, on terminals of 24 rows or
//                          more, before the first scroll of the text area
//   ESC [ r                DECSTBM reset, before a full redraw and at the end
//   LF (0x0A)              at the bottom row of the scrolling region: scrolls
//                          the text area (or a small terminal's whole view)
//   ESC M                  RI at the top row: scrolls a small terminal's view
//                          down when it follows the cursor upwards
//   ESC [ ? 25 l / h       DECTCEM hide / show the display's cursor
//   BEL (0x07)             for each byte 7 written
//   glyphs                 UTF-8 (code page 437 glyph of each byte), or the
//                          byte itself for 32..126 and '?' for the rest
// No alternate screen, nothing else. Blanks from ED and scrolling take the
// current background (as xterm, the Linux console and libvterm do), which
// is why the colour is set before them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/console/screen_model.hpp"
#include "services/console/terminal.hpp"

namespace services::console {

// What a frame is drawn for.
struct FrameTarget {
  Terminal::Size size;       // the terminal's rows and columns now
  bool utf8 = true;          // glyphs as UTF-8; else '?' outside 32..126
  bool show_cursor = false;  // the display's cursor shown at the console
                             // cursor (only while a line is entered)
};

class Renderer {
 public:
  // width: W, the model's columns.
  explicit Renderer(int width);

  // The bytes for the start of the run: the display's cursor hidden.
  std::string Begin();

  // The bytes that bring the terminal from the last frame to `screen`.
  // `effects` are what the model did since the last frame (taken from it).
  // Until the model's first clear nothing is drawn: the terminal keeps what
  // it showed (only BEL and the cursor's visibility are sent). Empty when
  // nothing changed.
  std::string Frame(const ScreenModel& screen, const Effects& effects,
                    const FrameTarget& target);

  // Forgets what the terminal shows: the next frame draws the view in full
  // (after a resize, or anything else that spoiled the display).
  void Invalidate();

  // The bytes for the end: scrolling region and colours reset, the
  // display's cursor at the console cursor and shown. Nothing is cleared.
  std::string Close(const ScreenModel& screen);

  // The grid row shown on the terminal's first row (1 unless the terminal
  // has fewer than 24 rows and the view follows the console cursor).
  int view_top() const { return top_; }

 private:
  // A terminal position, 1-based.
  struct TerminalPosition {
    int row = 1;
    int column = 1;
    friend bool operator==(const TerminalPosition&,
                           const TerminalPosition&) = default;
  };
  // What one terminal cell shows, when known.
  struct ShownCell {
    Cell cell;
    bool known = false;
  };

  int ViewRows() const;
  int ViewColumns() const;
  int FollowCursor(int top, int cursor_row) const;
  void SetPen(std::string& out);
  void MoveTo(std::string& out, TerminalPosition position);
  void EraseAll(std::string& out);
  void ScrollUp(std::string& out, int bottom, int lines);
  void ScrollDown(std::string& out, int lines);
  void ShiftUp(int bottom, int lines);
  void ShiftDown(int lines);
  void DrawChanges(std::string& out, const ScreenModel& screen, bool utf8);
  void SetCursorVisible(std::string& out, bool visible);
  ShownCell& ShownAt(int terminal_row, int column);

  int width_;
  bool started_ = false;  // the model has been cleared once: drawing began
  bool valid_ = false;    // shown_ tells what the terminal shows
  Terminal::Size size_{};
  int top_ = 1;
  std::vector<ShownCell> shown_;  // ViewRows() x width_, terminal row-major
  bool pen_set_ = false;          // the colour is light grey on black
  bool region_set_ = false;       // DECSTBM 1..24 is in force
  std::optional<bool> cursor_visible_;
  // Where the terminal's cursor stands; none after writing the last column
  // (pending wrap) or any other move not tracked.
  std::optional<TerminalPosition> terminal_cursor_;
};

}  // namespace services::console
