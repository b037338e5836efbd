// Draws a character screen (rows of UTF-8 text, one character per column,
// and the cursor) as an SVG picture in a monospace font, light grey on
// black. Knows nothing of terminals or of the program shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tools::screen_svg {

struct ScreenImage {
  std::vector<std::string> rows;  // UTF-8, character n is column n (1-based)
  int columns = 80;
  int cursor_row = 1;  // 1-based
  int cursor_col = 1;  // 1-based
  bool cursor_visible = false;
  std::string title;  // plain text, for the picture's <title>
};

// Pixel size of one character cell, and the margin around the grid.
inline constexpr int kCellWidth = 10;
inline constexpr int kCellHeight = 20;
inline constexpr int kMargin = 10;

// The whole SVG document. Every non-blank character is placed at its own
// cell, so the grid holds whatever the font's advance width is; the cursor
// is an underline in its cell.
std::string RenderSvg(const ScreenImage& screen);

// Splits UTF-8 text into characters (a byte that starts no well-formed
// character, services::codepage::DecodeUtf8, is a character of its own).
std::vector<std::string> Characters(std::string_view utf8);

}  // namespace tools::screen_svg
