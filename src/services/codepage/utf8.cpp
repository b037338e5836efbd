// UTF-8 both ways for single code points; the range checks of the second
// byte keep out overlong forms, surrogates and code points past U+10FFFF.
#include "services/codepage/utf8.hpp"

#include <optional>

namespace services::codepage {
namespace {

using Status = Utf8Decoded::Status;

constexpr unsigned char kContinuationMin = 0x80;
constexpr unsigned char kContinuationMax = 0xBF;

// The shape of a well-formed character from its first byte.
struct Lead {
  std::size_t continuations = 0;  // bytes after the first
  char32_t bits = 0;              // the code point bits the first byte holds
  unsigned char second_min = kContinuationMin;  // range of the second byte
  unsigned char second_max = kContinuationMax;
};

// Nothing for a byte that starts no character.
std::optional<Lead> LeadOf(unsigned char first) {
  if (first < 0x80) return Lead{0, first};
  if (first >= 0xC2 && first <= 0xDF) return Lead{1, first & 0x1Fu};
  Lead lead;
  if (first >= 0xE0 && first <= 0xEF) {
    lead = Lead{2, first & 0x0Fu};
    if (first == 0xE0) lead.second_min = 0xA0;  // below: overlong
    if (first == 0xED) lead.second_max = 0x9F;  // above: surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    lead = Lead{3, first & 0x07u};
    if (first == 0xF0) lead.second_min = 0x90;  // below: overlong
    if (first == 0xF4) lead.second_max = 0x8F;  // above: past U+10FFFF
  } else {
    return std::nullopt;
  }
  return lead;
}

}  // namespace

std::size_t EncodeUtf8(char32_t code_point, char* out) {
  std::size_t size = 0;
  auto unit = [out, &size](char32_t value) {
    out[size++] = static_cast<char>(static_cast<unsigned char>(value));
  };
  if (code_point < 0x80) {
    unit(code_point);
  } else if (code_point < 0x800) {
    unit(0xC0 | (code_point >> 6));
    unit(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    unit(0xE0 | (code_point >> 12));
    unit(0x80 | ((code_point >> 6) & 0x3F));
    unit(0x80 | (code_point & 0x3F));
  } else {
    unit(0xF0 | (code_point >> 18));
    unit(0x80 | ((code_point >> 12) & 0x3F));
    unit(0x80 | ((code_point >> 6) & 0x3F));
    unit(0x80 | (code_point & 0x3F));
  }
  return size;
}

void AppendUtf8(char32_t code_point, std::string* out) {
  char bytes[kMaxUtf8Length];
  out->append(bytes, EncodeUtf8(code_point, bytes));
}

Utf8Decoded DecodeUtf8(std::string_view bytes) {
  const std::optional<Lead> lead = LeadOf(static_cast<unsigned char>(bytes[0]));
  if (!lead) return Utf8Decoded{Status::kInvalid, 0, 1};
  char32_t code_point = lead->bits;
  for (std::size_t i = 1; i <= lead->continuations; ++i) {
    if (i >= bytes.size()) return Utf8Decoded{Status::kIncomplete, 0, i};
    const auto b = static_cast<unsigned char>(bytes[i]);
    const unsigned char low = i == 1 ? lead->second_min : kContinuationMin;
    const unsigned char high = i == 1 ? lead->second_max : kContinuationMax;
    if (b < low || b > high) return Utf8Decoded{Status::kInvalid, 0, i};
    code_point = (code_point << 6) | (b & 0x3Fu);
  }
  return Utf8Decoded{Status::kCodePoint, code_point, lead->continuations + 1};
}

}  // namespace services::codepage
