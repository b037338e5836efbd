// The upper half of code page 437 for file names, and UTF-8 both ways.
#include "services/files/cp437_names.hpp"

#include <array>
#include <cstddef>

#include "services/codepage/cp437.hpp"
#include "services/codepage/utf8.hpp"

namespace services::files {
namespace {

// Only bytes 0x80..0xFF differ between a CP437 name and its host form; the
// pictures of the control bytes are never used in names.
std::optional<unsigned char> ByteOf(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  const std::optional<unsigned char> byte = codepage::ByteFromCodePoint(cp);
  if (!byte || *byte < 0x80) return std::nullopt;
  return byte;
}

// Decodes one UTF-8 sequence at `pos`, advancing it; nothing for a sequence
// that is malformed, overlong or a surrogate.
std::optional<char32_t> DecodeOne(std::string_view s, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t extra;
  char32_t cp;
  char32_t least;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07u, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - pos <= extra) return std::nullopt;
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto unit = static_cast<unsigned char>(s[pos + i]);
    if ((unit & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (unit & 0x3Fu);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  pos += extra + 1;
  return cp;
}

}  // namespace

char32_t Cp437CodePoint(unsigned char byte) {
  return byte < 0x80 ? char32_t{byte} : codepage::GlyphCodePoint(byte);
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (const char c : cp437) {
    codepage::AppendUtf8(Cp437CodePoint(static_cast<unsigned char>(c)), &out);
  }
  return out;
}

std::optional<std::string> Utf8ToCp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::optional<char32_t> cp = DecodeOne(utf8, pos);
    if (!cp) return std::nullopt;
    const std::optional<unsigned char> byte = ByteOf(*cp);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

}  // namespace services::files
