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
    // A name cut off inside a character is no valid UTF-8 either.
    const codepage::Utf8Decoded decoded =
        codepage::DecodeUtf8(utf8.substr(pos));
    if (decoded.status != codepage::Utf8Decoded::Status::kCodePoint) {
      return std::nullopt;
    }
    const std::optional<unsigned char> byte = ByteOf(decoded.code_point);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
    pos += decoded.length;
  }
  return out;
}

}  // namespace services::files
