// One-cell stand-ins for the glyphs of the code pages whose Unicode width
// is East Asian Ambiguous: terminals set for CJK text draw those two cells
// wide, which pushes everything after them out of its column. Each
// stand-in takes one cell on every terminal. Pure table; no locale, no I/O.
#pragma once

#include <span>
#include <string_view>

namespace services::codepage {

struct NarrowStandIn {
  char32_t glyph;  // the glyph it stands in for
  // UTF-8: one character of narrow width, alone or followed by combining
  // marks (which take no cell of their own).
  std::string_view text;
  // Drawn in reverse video: the cell's colours swapped.
  bool reverse;
  // Why this stand-in, for whoever reads the table.
  std::string_view reason;
};

// The stand-in for `glyph`, or null when that glyph is one cell wide
// everywhere already (ASCII and the narrow glyphs) or is no glyph of any
// code page here. The pointer is into a static table.
const NarrowStandIn* FindNarrowStandIn(char32_t glyph);

// Every row of the table, by glyph.
std::span<const NarrowStandIn> NarrowStandIns();

}  // namespace services::codepage
