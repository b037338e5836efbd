// UTF-8, the form text takes on the host: one code point written as its
// bytes, and one character read back from the start of a byte string, by
// the one rule of well-formed UTF-8. Pure; no locale, no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace services::codepage {

// The most bytes a character takes in UTF-8.
inline constexpr std::size_t kMaxUtf8Length = 4;

// Writes the UTF-8 form of `code_point` (at most U+10FFFF, no surrogate) to
// out[0], out[1], ...; returns how many bytes, 1 to kMaxUtf8Length.
std::size_t EncodeUtf8(char32_t code_point, char* out);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF, no surrogate) to
// *out.
void AppendUtf8(char32_t code_point, std::string* out);

// What the bytes at the start of a text make as UTF-8.
struct Utf8Decoded {
  enum class Status {
    kCodePoint,   // the character `code_point`, from the first `length` bytes
    kIncomplete,  // all `length` bytes (the whole text) begin a character
                  // that needs more bytes
    kInvalid,     // the first `length` bytes (1..3) begin no character:
                  // skip them and decode what follows afresh
  };
  Status status = Status::kInvalid;
  char32_t code_point = 0;  // U+0000..U+10FFFF, no surrogate; kCodePoint only
  std::size_t length = 0;   // bytes, at least 1
  friend bool operator==(const Utf8Decoded&, const Utf8Decoded&) = default;
};

// Decodes the character at the start of `bytes` (not empty). Accepts only
// the shortest form of a code point up to U+10FFFF that is no surrogate:
//   00..7F                       U+0000..U+007F
//   C2..DF 80..BF                U+0080..U+07FF
//   E0 A0..BF 80..BF             U+0800..U+0FFF
//   E1..EC 80..BF 80..BF         U+1000..U+CFFF
//   ED 80..9F 80..BF             U+D000..U+D7FF (ED A0..BF: surrogates)
//   EE..EF 80..BF 80..BF         U+E000..U+FFFF
//   F0 90..BF 80..BF 80..BF      U+10000..U+3FFFF
//   F1..F3 80..BF 80..BF 80..BF  U+40000..U+FFFFF
//   F4 80..8F 80..BF 80..BF      U+100000..U+10FFFF
// A byte that starts none of these (80..C1, F5..FF) is invalid alone; a
// start followed by a byte outside the range its place allows is invalid
// up to that byte, which is not part of it.
Utf8Decoded DecodeUtf8(std::string_view bytes);

}  // namespace services::codepage
