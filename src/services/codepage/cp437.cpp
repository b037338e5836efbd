// Code page 437 and Unicode: the glyph table of the 256 bytes and its
// reverse. Pure; built once on first use.
#include "services/codepage/cp437.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "services/codepage/utf8.hpp"

namespace services::codepage {
namespace {

// The glyph of every byte, by code point.
constexpr std::array<char32_t, 256> kGlyphs = {
    // 0x00..0x1F: byte 0 shows as a blank, 1..31 as the CP437 pictures.
    U'\u0020',
    U'\u263A',
    U'\u263B',
    U'\u2665',
    U'\u2666',
    U'\u2663',
    U'\u2660',
    U'\u2022',
    U'\u25D8',
    U'\u25CB',
    U'\u25D9',
    U'\u2642',
    U'\u2640',
    U'\u266A',
    U'\u266B',
    U'\u263C',
    U'\u25BA',
    U'\u25C4',
    U'\u2195',
    U'\u203C',
    U'\u00B6',
    U'\u00A7',
    U'\u25AC',
    U'\u21A8',
    U'\u2191',
    U'\u2193',
    U'\u2192',
    U'\u2190',
    U'\u221F',
    U'\u2194',
    U'\u25B2',
    U'\u25BC',
    // 0x20..0x7E: ASCII (filled in below), 0x7F: the house.
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,  //
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,  //
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,  //
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,  //
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,  //
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    U'\u2302',
    // 0x80..0x8F
    U'\u00C7',
    U'\u00FC',
    U'\u00E9',
    U'\u00E2',
    U'\u00E4',
    U'\u00E0',
    U'\u00E5',
    U'\u00E7',
    U'\u00EA',
    U'\u00EB',
    U'\u00E8',
    U'\u00EF',
    U'\u00EE',
    U'\u00EC',
    U'\u00C4',
    U'\u00C5',
    // 0x90..0x9F
    U'\u00C9',
    U'\u00E6',
    U'\u00C6',
    U'\u00F4',
    U'\u00F6',
    U'\u00F2',
    U'\u00FB',
    U'\u00F9',
    U'\u00FF',
    U'\u00D6',
    U'\u00DC',
    U'\u00A2',
    U'\u00A3',
    U'\u00A5',
    U'\u20A7',
    U'\u0192',
    // 0xA0..0xAF
    U'\u00E1',
    U'\u00ED',
    U'\u00F3',
    U'\u00FA',
    U'\u00F1',
    U'\u00D1',
    U'\u00AA',
    U'\u00BA',
    U'\u00BF',
    U'\u2310',
    U'\u00AC',
    U'\u00BD',
    U'\u00BC',
    U'\u00A1',
    U'\u00AB',
    U'\u00BB',
    // 0xB0..0xBF: shades and box drawing
    U'\u2591',
    U'\u2592',
    U'\u2593',
    U'\u2502',
    U'\u2524',
    U'\u2561',
    U'\u2562',
    U'\u2556',
    U'\u2555',
    U'\u2563',
    U'\u2551',
    U'\u2557',
    U'\u255D',
    U'\u255C',
    U'\u255B',
    U'\u2510',
    // 0xC0..0xCF
    U'\u2514',
    U'\u2534',
    U'\u252C',
    U'\u251C',
    U'\u2500',
    U'\u253C',
    U'\u255E',
    U'\u255F',
    U'\u255A',
    U'\u2554',
    U'\u2569',
    U'\u2566',
    U'\u2560',
    U'\u2550',
    U'\u256C',
    U'\u2567',
    // 0xD0..0xDF: box drawing and blocks
    U'\u2568',
    U'\u2564',
    U'\u2565',
    U'\u2559',
    U'\u2558',
    U'\u2552',
    U'\u2553',
    U'\u256B',
    U'\u256A',
    U'\u2518',
    U'\u250C',
    U'\u2588',
    U'\u2584',
    U'\u258C',
    U'\u2590',
    U'\u2580',
    // 0xE0..0xEF: Greek and mathematics
    U'\u03B1',
    U'\u00DF',
    U'\u0393',
    U'\u03C0',
    U'\u03A3',
    U'\u03C3',
    U'\u00B5',
    U'\u03C4',
    U'\u03A6',
    U'\u0398',
    U'\u03A9',
    U'\u03B4',
    U'\u221E',
    U'\u03C6',
    U'\u03B5',
    U'\u2229',
    // 0xF0..0xFF
    U'\u2261',
    U'\u00B1',
    U'\u2265',
    U'\u2264',
    U'\u2320',
    U'\u2321',
    U'\u00F7',
    U'\u2248',
    U'\u00B0',
    U'\u2219',
    U'\u00B7',
    U'\u221A',
    U'\u207F',
    U'\u00B2',
    U'\u25A0',
    U'\u00A0',
};

// Characters typed as look-alikes of a glyph of the table.
constexpr std::pair<char32_t, unsigned char> kLookAlikes[] = {
    {U'\u03B2', 0xE1},  // beta, read as sharp s
    {U'\u03BC', 0xE6},  // Greek mu, read as micro sign
    {U'\u2126', 0xEA},  // ohm sign, read as omega
    {U'\u2211', 0xE4},  // n-ary sum, read as sigma
    {U'\u2205', 0xED},  // empty set, read as phi
    {U'\u03D5', 0xED},  // phi symbol
    {U'\u2208', 0xEE},  // element of, read as epsilon
};

char32_t CodePointOf(std::size_t byte) {
  if (byte >= 0x20 && byte <= 0x7E) return static_cast<char32_t>(byte);
  return kGlyphs[byte];
}

struct Utf8Glyph {
  char text[4];
  std::size_t size;
};

const std::array<Utf8Glyph, 256>& Utf8Glyphs() {
  static const std::array<Utf8Glyph, 256> table = [] {
    std::array<Utf8Glyph, 256> t{};
    for (std::size_t b = 0; b < t.size(); ++b) {
      std::string s;
      AppendUtf8(CodePointOf(b), &s);
      std::copy(s.begin(), s.end(), t[b].text);
      t[b].size = s.size();
    }
    return t;
  }();
  return table;
}

// Code point -> byte for everything outside U+0000..U+007F, sorted by code
// point.
using ReverseEntry = std::pair<char32_t, unsigned char>;
const std::vector<ReverseEntry>& ReverseTable() {
  static const std::vector<ReverseEntry> table = [] {
    std::vector<ReverseEntry> t;
    for (std::size_t b = 0; b < 256; ++b) {
      char32_t cp = CodePointOf(b);
      if (cp >= 0x80) t.emplace_back(cp, static_cast<unsigned char>(b));
    }
    for (const auto& entry : kLookAlikes) t.push_back(entry);
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

}  // namespace

std::string_view GlyphUtf8(unsigned char byte) {
  const Utf8Glyph& g = Utf8Glyphs()[byte];
  return std::string_view(g.text, g.size);
}

char32_t GlyphCodePoint(unsigned char byte) { return CodePointOf(byte); }

std::optional<unsigned char> ByteFromCodePoint(char32_t code_point) {
  if (code_point < 0x80) return static_cast<unsigned char>(code_point);
  const std::vector<ReverseEntry>& table = ReverseTable();
  auto it = std::lower_bound(
      table.begin(), table.end(), code_point,
      [](const ReverseEntry& e, char32_t cp) { return e.first < cp; });
  if (it == table.end() || it->first != code_point) return std::nullopt;
  return it->second;
}

unsigned char UpperCase(unsigned char byte) {
  if (byte >= 'a' && byte <= 'z') {
    return static_cast<unsigned char>(byte - 'a' + 'A');
  }
  switch (byte) {
    case 0x84:
      return 0x8E;  // ä -> Ä
    case 0x94:
      return 0x99;  // ö -> Ö
    case 0x81:
      return 0x9A;  // ü -> Ü
    case 0x82:
      return 0x90;  // é -> É
    case 0xA4:
      return 0xA5;  // ñ -> Ñ
    case 0x86:
      return 0x8F;  // å -> Å
    case 0x87:
      return 0x80;  // ç -> Ç
    default:
      return byte;
  }
}

std::string UpperCased(std::string_view cp437) {
  std::string upper(cp437);
  for (char& c : upper) {
    c = static_cast<char>(UpperCase(static_cast<unsigned char>(c)));
  }
  return upper;
}

bool IsLetter(unsigned char byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
    return true;
  }
  return (byte >= 0x80 && byte <= 0x9A) || byte == 0x9F ||
         (byte >= 0xA0 && byte <= 0xA7) || (byte >= 0xE0 && byte <= 0xEB) ||
         byte == 0xED || byte == 0xEE || byte == 0xFC;
}

}  // namespace services::codepage
