// Control bytes written as C escapes.
#include "batch/util/shown_text.hpp"

#include "services/codepage/utf8.hpp"

namespace batch {
namespace {

void AppendOctal(unsigned char byte, std::string* out) {
  out->push_back('\\');
  out->push_back(static_cast<char>('0' + (byte >> 6)));
  out->push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
  out->push_back(static_cast<char>('0' + (byte & 7)));
}

// The escape of a byte below 0x80 that needs one, or 0.
char NamedEscape(char c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\v':
      return 'v';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

}  // namespace

std::string ShownText(std::string_view text) {
  using services::codepage::DecodeUtf8;
  using services::codepage::Utf8Decoded;
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const Utf8Decoded decoded = DecodeUtf8(text);
    const std::string_view bytes = text.substr(0, decoded.length);
    text.remove_prefix(decoded.length);
    const bool control =
        decoded.status != Utf8Decoded::Status::kCodePoint ||
        decoded.code_point < 0x20 ||
        (decoded.code_point >= 0x7f && decoded.code_point <= 0x9f);
    if (decoded.status == Utf8Decoded::Status::kCodePoint &&
        decoded.code_point < 0x80) {
      if (const char escape = NamedEscape(bytes[0])) {
        shown.push_back('\\');
        shown.push_back(escape);
        continue;
      }
    }
    if (!control) {
      shown.append(bytes);
      continue;
    }
    for (const char byte : bytes) {
      AppendOctal(static_cast<unsigned char>(byte), &shown);
    }
  }
  return shown;
}

}  // namespace batch
