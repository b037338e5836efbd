// Names written with their controls, their backslashes and the bytes
// that are no UTF-8 as escapes.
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
  // Starting at 12 gives four digits at least; each further nonzero digit above adds 4. U+001B
  // stays at 12 and gives 001B, while 0x1F600 moves to 16 and gives five digits.
  int shift = 12;
  while (shift < 28 && (c >> (shift + 4)) != 0) shift += 4;
  for (; shift >= 0; shift -= 4) shown.push_back(kHex[(c >> shift) & 0xF]);
  shown.push_back('}');
  return shown;
}

std::string ByteShown(unsigned char byte) {
  return {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
}

namespace {

// Whether the batch shows a character by its number in the text being
// made: on the terminal, or nowhere (the report and the database).
enum class ByNumber { kShown, kAsItIs };

// `text` with every byte that is no UTF-8 as ByteShown gives it, a
// backslash doubled, and, on the terminal, each character IsShownByNumber
// names by its number.
std::string Escaped(std::string_view text, ByNumber by_number) {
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
    } else if (by_number == ByNumber::kShown &&
               IsShownByNumber(decoded.code_point)) {
      shown += CodePointShown(decoded.code_point);
    } else if (decoded.code_point == '\\') {
      // Without the doubling, a name holding the four characters \xFF would read the same as one
      // holding the byte FF.
      shown += "\\\\";
    } else {
      shown.append(bytes);
    }
  }
  return shown;
}

}  // namespace

std::string ShownText(std::string_view text) {
  return Escaped(text, ByNumber::kShown);
}

bool HostTextEscapes(std::string_view bytes) {
  using services::codepage::DecodeUtf8;
  using services::codepage::Utf8Decoded;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == '\\') return true;
    // ASCII other than the backslash passes without decoding, controls included, since
    // EscapedHostText leaves those as they are.
    if (byte < 0x80) {
      ++at;
      continue;
    }
    const Utf8Decoded decoded = DecodeUtf8(bytes.substr(at));
    if (decoded.status != Utf8Decoded::Status::kCodePoint) return true;
    at += decoded.length;
  }
  return false;
}

std::string EscapedHostText(std::string_view bytes) {
  if (!HostTextEscapes(bytes)) return std::string(bytes);
  return Escaped(bytes, ByNumber::kAsItIs);
}

std::string HostBytesOfText(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // The doubled backslash is tested first, so \\x41 reads as a backslash and the text x41, not
    // as the byte 41.
    if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == '\\') {
      bytes.push_back('\\');
      ++at;
    } else if (text[at] == '\\' && at + 3 < text.size() &&
               text[at + 1] == 'x' && hex(text[at + 2]) >= 0 &&
               hex(text[at + 3]) >= 0) {
      // For \x41 this is 4 * 16 + 1 = 65. Digits of either case are taken, though ByteShown writes
      // upper case.
      bytes.push_back(
          static_cast<char>(hex(text[at + 2]) * 16 + hex(text[at + 3])));
      // Skips three characters; the loop's own step passes the fourth.
      at += 3;
    } else {
      bytes.push_back(text[at]);
    }
  }
  return bytes;
}

void AppendHex(std::string_view bytes, std::string* out) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  for (const char c : bytes) {
    // Where char is signed, a byte above 127 would otherwise be negative and index outside the
    // digits.
    const auto byte = static_cast<unsigned char>(c);
    out->push_back(kLowerHex[byte >> 4]);
    out->push_back(kLowerHex[byte & 0xF]);
  }
}

}  // namespace batch
