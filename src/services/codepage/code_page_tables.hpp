// The tables make_code_page_tables writes at build time: the characters of
// bytes 128..255 of each DOS code page but 437 (whose table is cp437.cpp),
// and which of the code pages' characters are letters, of which script.
// Read only by code_page.cpp.
#pragma once

#include <array>
#include <span>

#include "services/codepage/code_page.hpp"

namespace services::codepage::tables {

struct GeneratedCodePage {
  int number;
  // Byte 128 + i is upper[i]; 0 where the code page leaves it undefined.
  std::array<char32_t, 128> upper;
};

// 737, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 865, 866, 869.
std::span<const GeneratedCodePage> CodePages();

struct LetterFact {
  char32_t code_point;
  Script script;  // never kNone or kUndefined
};

// Every character of bytes 128..255 of any code page, 437 included, that
// Unicode counts a letter (general category L*), sorted by code point.
std::span<const LetterFact> LetterFacts();

}  // namespace services::codepage::tables
