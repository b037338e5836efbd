// UTF-8: code points written as bytes, and characters read back by the
// rule of well-formed UTF-8, with what is reported for every kind of
// ill-formed input.
#include "services/codepage/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace services::codepage {

// Lets failures name the outcome.
void PrintTo(const Utf8Decoded& d, std::ostream* os) {
  switch (d.status) {
    case Utf8Decoded::Status::kCodePoint:
      *os << "code point U+" << std::hex << static_cast<unsigned>(d.code_point)
          << std::dec;
      break;
    case Utf8Decoded::Status::kIncomplete:
      *os << "incomplete";
      break;
    case Utf8Decoded::Status::kInvalid:
      *os << "invalid";
      break;
  }
  *os << ", " << d.length << " bytes";
}

namespace {

using Status = Utf8Decoded::Status;

TEST(AppendUtf8, EachFormAtItsBounds) {
  struct Case {
    char32_t code_point;
    const char* utf8;
  };
  const Case cases[] = {
      {U'\u007F', "\x7F"},
      {U'\u0080', "\xC2\x80"},
      {U'\u07FF', "\xDF\xBF"},
      {U'\u0800', "\xE0\xA0\x80"},
      {U'\uFFFF', "\xEF\xBF\xBF"},
      {U'\U00010000', "\xF0\x90\x80\x80"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.code_point));
    std::string out = "x";
    AppendUtf8(c.code_point, &out);
    EXPECT_EQ(out, std::string("x") + c.utf8);
  }
}

TEST(DecodeUtf8, EveryKindOfInput) {
  struct Case {
    const char* name;
    std::string bytes;
    Utf8Decoded expected;
  };
  const auto code_point = [](char32_t cp, std::size_t length) {
    return Utf8Decoded{Status::kCodePoint, cp, length};
  };
  const auto incomplete = [](std::size_t length) {
    return Utf8Decoded{Status::kIncomplete, 0, length};
  };
  const auto invalid = [](std::size_t length) {
    return Utf8Decoded{Status::kInvalid, 0, length};
  };
  const Case cases[] = {
      // The shortest forms, at the bounds of each length and range.
      {"nul", std::string(1, '\0'), code_point(0, 1)},
      {"ascii", "A", code_point(U'A', 1)},
      {"last of one byte", "\x7F", code_point(0x7F, 1)},
      {"first of two bytes", "\xC2\x80", code_point(0x80, 2)},
      {"a umlaut", "\xC3\xA4", code_point(0xE4, 2)},
      {"last of two bytes", "\xDF\xBF", code_point(0x7FF, 2)},
      {"first of three bytes", "\xE0\xA0\x80", code_point(0x800, 3)},
      {"euro sign", "\xE2\x82\xAC", code_point(0x20AC, 3)},
      {"last before the surrogates", "\xED\x9F\xBF", code_point(0xD7FF, 3)},
      {"first after the surrogates", "\xEE\x80\x80", code_point(0xE000, 3)},
      {"last of three bytes", "\xEF\xBF\xBF", code_point(0xFFFF, 3)},
      {"first of four bytes", "\xF0\x90\x80\x80", code_point(0x10000, 4)},
      {"emoji", "\xF0\x9F\x98\x80", code_point(0x1F600, 4)},
      {"plane 4", "\xF1\x80\x80\x80", code_point(0x40000, 4)},
      {"last code point", "\xF4\x8F\xBF\xBF", code_point(0x10FFFF, 4)},
      // Only the first character is read.
      {"followed by more", "\xC3\xA4z\x80", code_point(0xE4, 2)},
      {"ascii before a lead", "a\xC3", code_point(U'a', 1)},
      // Overlong forms: lead bytes C0 and C1 never start a character; E0
      // and F0 refuse the second bytes of the shorter forms.
      {"overlong nul", "\xC0\x80", invalid(1)},
      {"overlong A", "\xC1\x81", invalid(1)},
      {"overlong three bytes", "\xE0\x80\xAF", invalid(1)},
      {"overlong U+07FF", "\xE0\x9F\xBF", invalid(1)},
      {"overlong four bytes", "\xF0\x80\x80\x80", invalid(1)},
      {"overlong U+FFFF", "\xF0\x8F\xBF\xBF", invalid(1)},
      // Surrogates.
      {"first surrogate", "\xED\xA0\x80", invalid(1)},
      {"last surrogate", "\xED\xBF\xBF", invalid(1)},
      // Past U+10FFFF.
      {"U+110000", "\xF4\x90\x80\x80", invalid(1)},
      {"lead F5", "\xF5\x80\x80\x80", invalid(1)},
      {"lead F7", "\xF7\xBF\xBF\xBF", invalid(1)},
      {"lead F8", "\xF8\x88\x80\x80\x80", invalid(1)},
      {"lead FF", "\xFF", invalid(1)},
      // Stray continuation bytes.
      {"first continuation", "\x80", invalid(1)},
      {"last continuation", "\xBF", invalid(1)},
      {"continuations in a row", "\x80\x80", invalid(1)},
      // A start broken off by a byte that cannot go on: invalid up to it.
      {"two-byte start and ascii", "\xC3z", invalid(1)},
      {"two-byte start and lead", "\xC3\xC3\xA4", invalid(1)},
      {"three-byte start and ascii", "\xE2\x82z", invalid(2)},
      {"four-byte start and lead", "\xF0\x9F\x98\xF0", invalid(3)},
      {"four-byte start and ascii", "\xF0\x9Fz", invalid(2)},
      // A start that runs to the end: all of it, more bytes wanted.
      {"two-byte lead", "\xC3", incomplete(1)},
      {"three-byte lead", "\xE2", incomplete(1)},
      {"three bytes less one", "\xE2\x82", incomplete(2)},
      {"four bytes less two", "\xF0\x9F", incomplete(2)},
      {"four bytes less one", "\xF0\x9F\x98", incomplete(3)},
      {"surrogate lead alone", "\xED", incomplete(1)},
      {"last lead alone", "\xF4", incomplete(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeUtf8(c.bytes), c.expected);
  }
}

TEST(DecodeUtf8, ReadsBackEveryCodePointItsEncodingWrites) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string bytes;
    AppendUtf8(cp, &bytes);
    const Utf8Decoded decoded = DecodeUtf8(bytes);
    ASSERT_EQ(decoded, (Utf8Decoded{Status::kCodePoint, cp, bytes.size()}))
        << "U+" << std::hex << static_cast<unsigned>(cp);
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      ASSERT_EQ(DecodeUtf8(bytes.substr(0, cut)),
                (Utf8Decoded{Status::kIncomplete, 0, cut}))
          << "U+" << std::hex << static_cast<unsigned>(cp) << " cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace services::codepage
