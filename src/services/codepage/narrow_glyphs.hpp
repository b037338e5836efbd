// One-cell stand-ins for the code page 437 glyphs whose Unicode width is
// East Asian Ambiguous: terminals set for CJK text draw those two cells
// wide, which pushes everything after them out of its column. Each stand-in
// takes one cell on every terminal. Pure table; no locale, no I/O.
#pragma once

#include <span>
#include <string_view>

namespace services::codepage {

struct NarrowStandIn {
  unsigned char byte;
  // UTF-8: one character of narrow width, alone or followed by combining
  // marks (which take no cell of their own).
  std::string_view text;
  // Drawn in reverse video: the cell's colours swapped.
  bool reverse;
  // Why this stand-in, for whoever reads the table.
  std::string_view reason;
};

// The stand-in for the glyph of `byte`, or null when that glyph is one cell
// wide everywhere already (ASCII, byte 0 and the narrow glyphs). The
// pointer is into a static table.
const NarrowStandIn* FindNarrowStandIn(unsigned char byte);

// Every row of the table, by byte.
std::span<const NarrowStandIn> NarrowStandIns();

}  // namespace services::codepage
