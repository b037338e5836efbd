// Code page 437 bytes 128..255 in file names and their UTF-8 form on the
// host. Bytes 0..127 are the same in both and need no table. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace services::files {

// The Unicode code point of byte 128..255; bytes below 128 give themselves.
char32_t Cp437CodePoint(unsigned char byte);

// A CP437 name as UTF-8: bytes below 128 as they are, 128..255 as their
// code page 437 characters (0x8E "Ä" becomes C3 84).
std::string Cp437ToUtf8(std::string_view cp437);
// The same, appended to *out.
void AppendCp437AsUtf8(std::string_view cp437, std::string* out);

// A host name back in CP437, or nothing when it is no valid UTF-8 or holds
// a character code page 437 does not have.
std::optional<std::string> Utf8ToCp437(std::string_view utf8);

}  // namespace services::files
