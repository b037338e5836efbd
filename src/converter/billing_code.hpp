// The billing code: the entry's period test and its upper-casing.
#pragma once

#include <string>
#include <string_view>

namespace converter {

// True when the entered text holds a period (byte 46) anywhere.
bool ContainsPeriod(std::string_view entry);

// The entry with a..z and the code page 437 lower-case letters that have an
// upper-case partner (ä ö ü é ñ å ç) upper-cased; every other byte, the
// length and any blanks stay as they are.
std::string UpperCaseBillingCode(std::string_view entry);

}  // namespace converter
