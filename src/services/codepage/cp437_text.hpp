// Code page 437 text and its UTF-8 form on the host, both ways: file names,
// and the fields of CSV and JSON. Bytes 0..127 are the same in both and
// need no table (a control byte stays itself, not its picture). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace services::codepage {

// The Unicode code point of byte 128..255; bytes below 128 give themselves.
char32_t Cp437CodePoint(unsigned char byte);

// CP437 text as UTF-8: bytes below 128 as they are, 128..255 as their
// code page 437 characters (0x8E "Ä" becomes C3 84): CodePage() for
// code page 437.
std::string Cp437ToUtf8(std::string_view cp437);
// The same, appended to *out.
void AppendCp437AsUtf8(std::string_view cp437, std::string* out);

// Host text back in CP437, or nothing when it is no valid UTF-8 or holds
// a character code page 437 does not have.
std::optional<std::string> Utf8ToCp437(std::string_view utf8);

}  // namespace services::codepage
