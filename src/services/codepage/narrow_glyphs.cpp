// The stand-in table: the 112 glyphs of code page 437 whose East Asian
// Width in Unicode is Ambiguous, each with a character that takes one cell
// however the terminal draws ambiguous glyphs. Accented letters become
// their base letter and a combining accent; where a narrow look-alike
// exists it is used; the rest fall back to ASCII.
#include "services/codepage/narrow_glyphs.hpp"

#include <algorithm>
#include <array>

namespace services::codepage {
namespace {

// Sorted by byte.
constexpr std::array<NarrowStandIn, 112> kStandIns = {{
    {0x03, "\u2764", false, "heavy black heart, narrow"},
    {0x05, "&", false, "ASCII: no narrow club suit"},
    {0x06, "^", false, "ASCII: no narrow spade suit, the point of one"},
    {0x07, "\u2219", false, "bullet operator, narrow"},
    {0x09, "\u25E6", false, "white bullet, a smaller white circle"},
    {0x0B, "m", false, "ASCII: no narrow male sign"},
    {0x0C, "f", false, "ASCII: no narrow female sign"},
    {0x0D, "d", false, "ASCII: no narrow single note, a head and a stem"},
    {0x12, "|", false, "ASCII: the up-down arrow's shaft"},
    {0x14, "P", false, "ASCII: the pilcrow's letter"},
    {0x15, "S", false, "ASCII: the section sign's letter"},
    {0x18, "^", false, "ASCII: up arrow"},
    {0x19, "v", false, "ASCII: down arrow"},
    {0x1A, ">", false, "ASCII: right arrow"},
    {0x1B, "<", false, "ASCII: left arrow"},
    {0x1C, "L", false, "ASCII: the right angle's shape"},
    {0x1D, "-", false, "ASCII: the left-right arrow's shaft"},
    {0x1E, "\u25B4", false, "small black up triangle, narrow"},
    {0x1F, "\u25BE", false, "small black down triangle, narrow"},
    {0x81, "u\u0308", false, "u with a combining diaeresis"},
    {0x82, "e\u0301", false, "e with a combining acute"},
    {0x85, "a\u0300", false, "a with a combining grave"},
    {0x88, "e\u0302", false, "e with a combining circumflex"},
    {0x8A, "e\u0300", false, "e with a combining grave"},
    {0x8D, "i\u0300", false, "i with a combining grave"},
    {0x91, "\u04D5", false, "Cyrillic ae ligature, the same shape"},
    {0x92, "\u04D4", false, "Cyrillic capital ae ligature, the same shape"},
    {0x95, "o\u0300", false, "o with a combining grave"},
    {0x97, "u\u0300", false, "u with a combining grave"},
    {0xA0, "a\u0301", false, "a with a combining acute"},
    {0xA1, "i\u0301", false, "i with a combining acute"},
    {0xA2, "o\u0301", false, "o with a combining acute"},
    {0xA3, "u\u0301", false, "u with a combining acute"},
    {0xA6, "\u1D43", false, "modifier letter small a, a raised a"},
    {0xA7, "\u1D52", false, "modifier letter small o, a raised o"},
    {0xA8, "?", false, "ASCII: the question mark it inverts"},
    {0xAB, "2", false, "ASCII: the fraction's denominator"},
    {0xAC, "4", false, "ASCII: the fraction's denominator"},
    {0xAD, "!", false, "ASCII: the exclamation mark it inverts"},
    {0xB1, "#", false, "ASCII: a half-filled cell"},
    {0xB2, "\u2591", true, "light shade in reverse video is a dark shade"},
    {0xB3, "|", false, "ASCII: vertical box piece"},
    {0xB4, "+", false, "ASCII: box junction"},
    {0xB5, "+", false, "ASCII: box junction"},
    {0xB6, "+", false, "ASCII: box junction"},
    {0xB7, "+", false, "ASCII: box corner"},
    {0xB8, "+", false, "ASCII: box corner"},
    {0xB9, "+", false, "ASCII: box junction"},
    {0xBA, "|", false, "ASCII: vertical box piece"},
    {0xBB, "+", false, "ASCII: box corner"},
    {0xBC, "+", false, "ASCII: box corner"},
    {0xBD, "+", false, "ASCII: box corner"},
    {0xBE, "+", false, "ASCII: box corner"},
    {0xBF, "+", false, "ASCII: box corner"},
    {0xC0, "+", false, "ASCII: box corner"},
    {0xC1, "+", false, "ASCII: box junction"},
    {0xC2, "+", false, "ASCII: box junction"},
    {0xC3, "+", false, "ASCII: box junction"},
    {0xC4, "-", false, "ASCII: horizontal box piece"},
    {0xC5, "+", false, "ASCII: box junction"},
    {0xC6, "+", false, "ASCII: box junction"},
    {0xC7, "+", false, "ASCII: box junction"},
    {0xC8, "+", false, "ASCII: box corner"},
    {0xC9, "+", false, "ASCII: box corner"},
    {0xCA, "+", false, "ASCII: box junction"},
    {0xCB, "+", false, "ASCII: box junction"},
    {0xCC, "+", false, "ASCII: box junction"},
    {0xCD, "=", false, "ASCII: double horizontal box piece"},
    {0xCE, "+", false, "ASCII: box junction"},
    {0xCF, "+", false, "ASCII: box junction"},
    {0xD0, "+", false, "ASCII: box junction"},
    {0xD1, "+", false, "ASCII: box junction"},
    {0xD2, "+", false, "ASCII: box junction"},
    {0xD3, "+", false, "ASCII: box corner"},
    {0xD4, "+", false, "ASCII: box corner"},
    {0xD5, "+", false, "ASCII: box corner"},
    {0xD6, "+", false, "ASCII: box corner"},
    {0xD7, "+", false, "ASCII: box junction"},
    {0xD8, "+", false, "ASCII: box junction"},
    {0xD9, "+", false, "ASCII: box corner"},
    {0xDA, "+", false, "ASCII: box corner"},
    {0xDB, " ", true, "a blank in reverse video is a full block"},
    {0xDC, "_", false, "ASCII: the low half"},
    {0xDD, "\u2590", true, "right half block in reverse video is a left half"},
    {0xDF, "\"", false, "ASCII: the high half"},
    {0xE0, "\u237A", false, "APL alpha, narrow"},
    {0xE1, "\u1E9E", false, "capital sharp s, narrow"},
    {0xE2, "\u1D26", false, "small capital gamma, narrow"},
    {0xE3, "\u1D28", false, "small capital pi, narrow"},
    {0xE4, "\u01A9", false, "Latin esh, the shape of a capital sigma"},
    {0xE5, "o", false, "ASCII: no narrow small sigma"},
    {0xE7, "\u1D1B", false, "small capital t, the shape of a tau"},
    {0xE8, "\u0278", false, "Latin phi, narrow"},
    {0xE9, "\u04E8", false, "Cyrillic barred o, the shape of a theta"},
    {0xEA, "\u01B1", false, "Latin upsilon, the shape of an omega"},
    {0xEB, "\u1E9F", false, "Latin small delta, narrow"},
    {0xEC, "8", false, "ASCII: infinity on its side"},
    {0xED, "\u03D5", false, "Greek phi symbol, narrow"},
    {0xEE, "\u025B", false, "Latin open e, the shape of an epsilon"},
    {0xEF, "n", false, "ASCII: the intersection's shape"},
    {0xF0, "=", false, "ASCII: equality"},
    {0xF1, "+", false, "ASCII: the plus of plus-minus"},
    {0xF2, ">", false, "ASCII: greater than"},
    {0xF3, "<", false, "ASCII: less than"},
    {0xF6, "/", false, "ASCII: division"},
    {0xF7, "~", false, "ASCII: approximately"},
    {0xF8, "o", false, "ASCII: a raised ring"},
    {0xFA, ".", false, "ASCII: a dot"},
    {0xFB, "V", false, "ASCII: the root sign's shape"},
    {0xFC, "n", false, "ASCII: the letter n"},
    {0xFD, "2", false, "ASCII: the digit two"},
    {0xFE, "\u25AA", false, "small black square, narrow"},
}};

// Compares each row with the one before it, so one pass proves the order of the whole table. Being
// constexpr, it can run inside the static_assert below and costs nothing at run time.
constexpr bool SortedByByte() {
  // Starts at 1 because each step looks back at row i - 1; a table of no rows or one row would
  // pass without a comparison.
  for (std::size_t i = 1; i < kStandIns.size(); ++i) {
    // Equal bytes fail as well as falling ones, which is what rules out a second row for the same
    // byte: 0x03 then 0x05 passes, 0x05 then 0x05 does not.
    if (kStandIns[i - 1].byte >= kStandIns[i].byte) return false;
  }
  return true;
}
// A misplaced or repeated row stops the build. Without this, RowOfByte would let the later of two
// rows for one byte silently win, and NarrowStandIns would hand out rows out of order. It also
// catches an array size larger than the number of rows written: the rows left over are
// zero-initialized, so their byte 0 would follow 0xFE and break the order.
static_assert(SortedByByte(), "one row a byte, in byte order");

// For each byte, its row's index plus one, or 0: the renderer asks for
// every cell it draws, so the answer is one look.
constexpr std::array<std::uint8_t, 256> RowOfByte() {
  std::array<std::uint8_t, 256> rows{};
  // Walks the rows rather than the 256 bytes, so a byte that has no row keeps its 0.
  for (std::size_t i = 0; i < kStandIns.size(); ++i) {
    // The shift by one keeps row 0 apart from "no row": byte 0x03 at index 0 stores 1, byte 0x81
    // at index 19 stores 20, and the last row, 0xFE at index 111, stores 112. An entry holds at
    // most 255, so the table could grow to 255 rows before the cast wrapped a number to 0.
    rows[kStandIns[i].byte] = static_cast<std::uint8_t>(i + 1);
  }
  return rows;
}
// Worked out at compile time, so a lookup needs no first-use set-up and does not depend on the
// order in which static objects are initialized.
constexpr std::array<std::uint8_t, 256> kRowOfByte = RowOfByte();

}  // namespace

// The console also calls this just to test for null, to learn whether the screen holds a glyph of
// ambiguous width. Adding or removing a row therefore changes when a frame waits for the
// terminal's width answer, not only what is drawn.
const NarrowStandIn* FindNarrowStandIn(unsigned char byte) {
  // An unsigned char indexes all 256 entries and nothing beyond them, so no range check is needed.
  const std::uint8_t row = kRowOfByte[byte];
  // Zero must be ruled out before the subtraction, since 0 - 1u wraps to a huge index. Byte 0x41
  // finds 0 and gives null; byte 0x81 finds 20 and gives the row at index 19, "u" with its
  // combining diaeresis.
  return row == 0 ? nullptr : &kStandIns[row - 1u];
}

// The span views the constant array itself without copying it, so it stays valid for the whole run
// and the caller owns nothing.
std::span<const NarrowStandIn> NarrowStandIns() { return kStandIns; }

}  // namespace services::codepage
