// Control bytes written as C escapes.
#include "batch/util/shown_text.hpp"

#include "services/codepage/utf8.hpp"

namespace batch {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

bool IsShownByNumber(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

std::string CodePointShown(char32_t c) {
  std::string shown = "\\u{";
  int shift = 12;
  while (shift < 28 && (c >> (shift + 4)) != 0) shift += 4;
  for (; shift >= 0; shift -= 4) shown.push_back(kHex[(c >> shift) & 0xF]);
  shown.push_back('}');
  return shown;
}

std::string ByteShown(unsigned char byte) {
  return {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
}

std::string ShownText(std::string_view text) {
  using services::codepage::DecodeUtf8;
  using services::codepage::Utf8Decoded;
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const Utf8Decoded decoded = DecodeUtf8(text);
    const std::string_view bytes = text.substr(0, decoded.length);
    text.remove_prefix(decoded.length);
    if (decoded.status != Utf8Decoded::Status::kCodePoint) {
      for (const char byte : bytes) {
        shown += ByteShown(static_cast<unsigned char>(byte));
      }
    } else if (IsShownByNumber(decoded.code_point)) {
      shown += CodePointShown(decoded.code_point);
    } else if (decoded.code_point == '\\') {
      shown += "\\\\";
    } else {
      shown.append(bytes);
    }
  }
  return shown;
}

}  // namespace batch
