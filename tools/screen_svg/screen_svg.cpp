// Lays the screen out cell by cell; blanks are left to the background.
#include "screen_svg.hpp"

#include <cstdio>

#include "services/codepage/utf8.hpp"

namespace tools::screen_svg {
namespace {

// RenderSvg builds the document front to back in one string: canvas size, title, background, then
// each row split by Characters and laid out by AppendRow, and last the cursor bar. The output
// depends on nothing but the ScreenImage and the constants, so equal screens give byte-equal text,
// which the --check comparison in screen_capture relies on. Changing even the whitespace here
// makes stored pictures differ.
constexpr const char* kForeground = "#aaaaaa";  // the console's light grey
constexpr const char* kBackground = "#000000";
constexpr int kBaseline = 15;  // from the top of a cell, for a 16 px font

// Working byte by byte keeps multi-byte characters whole, because their bytes are all 0x80 or
// above and match none of the cases.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Number(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return buffer;
}

// One <text> per run of non-blank characters, each character at its cell.
void AppendRow(std::string& svg, const std::vector<std::string>& chars, int row,
               int columns) {
  const int y = kMargin + (row - 1) * kCellHeight + kBaseline;
  std::size_t col = 0;
  const auto limit = static_cast<std::size_t>(columns);
  while (col < chars.size() && col < limit) {
    // Only a plain space ends a run; a no-break space is drawn like any other character.
    if (chars[col] == " ") {
      ++col;
      continue;
    }
    std::string xs;
    std::string text;
    while (col < chars.size() && col < limit && chars[col] != " ") {
      if (!xs.empty()) xs += ' ';
      // SVG gives the x values to the characters in turn, so an entity such as &amp; still uses
      // one value. Index col is 0-based: the third column is 10 + 2 * 10 = 30.
      xs += Number(kMargin + static_cast<int>(col) * kCellWidth);
      text += Escaped(chars[col]);
      ++col;
    }
    svg +=
        "<text x=\"" + xs + "\" y=\"" + Number(y) + "\">" + text + "</text>\n";
  }
}

}  // namespace

std::vector<std::string> Characters(std::string_view utf8) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const services::codepage::Utf8Decoded decoded =
        services::codepage::DecodeUtf8(utf8.substr(i));
    // A malformed byte advances by one, so the loop moves on and no input byte is lost.
    const std::size_t n =
        decoded.status == services::codepage::Utf8Decoded::Status::kCodePoint
            ? decoded.length
            : 1;
    out.emplace_back(utf8.substr(i, n));
    i += n;
  }
  return out;
}

std::string RenderSvg(const ScreenImage& screen) {
  const int rows = static_cast<int>(screen.rows.size());
  const int width = 2 * kMargin + screen.columns * kCellWidth;
  const int height = 2 * kMargin + rows * kCellHeight;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    Number(width) + "\" height=\"" + Number(height) +
                    "\" viewBox=\"0 0 " + Number(width) + " " + Number(height) +
                    "\">\n";
  svg += "<title>" + Escaped(screen.title) + "</title>\n";
  // SVG paints in document order, so the background must come before the text.
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"" +
         std::string(kBackground) + "\"/>\n";
  svg += "<g fill=\"" + std::string(kForeground) +
         "\" font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Consolas, "
         "Menlo, monospace\" font-size=\"16\">\n";
  for (int r = 1; r <= rows; ++r) {
    AppendRow(svg, Characters(screen.rows[static_cast<std::size_t>(r - 1)]), r,
              screen.columns);
  }
  svg += "</g>\n";
  if (screen.cursor_visible) {
    const int x = kMargin + (screen.cursor_col - 1) * kCellWidth;
    // For row 2 this is 10 + 2 * 20 - 4 = 46; the 3 px bar ends at 49, one pixel above the bottom
    // of the cell.
    const int y = kMargin + screen.cursor_row * kCellHeight - 4;
    svg += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" +
           Number(kCellWidth) + "\" height=\"3\" fill=\"" +
           std::string(kForeground) + "\"/>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace tools::screen_svg
