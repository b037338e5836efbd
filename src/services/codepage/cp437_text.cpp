// The upper half of code page 437 as text, and UTF-8 both ways.
#include "services/codepage/cp437_text.hpp"

#include <array>
#include <cstddef>

#include "services/codepage/code_page.hpp"
#include "services/codepage/cp437.hpp"
#include "services/codepage/utf8.hpp"

namespace services::codepage {
namespace {

// Only bytes 0x80..0xFF differ between CP437 text and its host form; the
// pictures of the control bytes are never used.
std::optional<unsigned char> ByteOf(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  const std::optional<unsigned char> byte = ByteFromCodePoint(cp);
  if (!byte || *byte < 0x80) return std::nullopt;
  return byte;
}

}  // namespace

char32_t Cp437CodePoint(unsigned char byte) {
  return byte < 0x80 ? char32_t{byte} : GlyphCodePoint(byte);
}

void AppendCp437AsUtf8(std::string_view cp437, std::string* out) {
  CodePage().AppendAsUtf8(cp437, out);
}

std::string Cp437ToUtf8(std::string_view cp437) {
  return CodePage().ToUtf8(cp437);
}

std::optional<std::string> Utf8ToCp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // A name cut off inside a character is no valid UTF-8 either.
    const Utf8Decoded decoded = DecodeUtf8(utf8.substr(pos));
    if (decoded.status != Utf8Decoded::Status::kCodePoint) {
      return std::nullopt;
    }
    const std::optional<unsigned char> byte = ByteOf(decoded.code_point);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
    pos += decoded.length;
  }
  return out;
}

}  // namespace services::codepage
