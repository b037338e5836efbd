// The billing code's period test and upper-casing, on CP437 bytes.
#include "converter/billing_code.hpp"

namespace converter {

bool ContainsPeriod(std::string_view entry) {
  return entry.find('.') != std::string_view::npos;
}

unsigned char UpperCaseCp437(unsigned char byte) {
  if (byte >= 'a' && byte <= 'z') {
    return static_cast<unsigned char>(byte - 'a' + 'A');
  }
  switch (byte) {
    case 0x84:
      return 0x8E;  // ä -> Ä
    case 0x94:
      return 0x99;  // ö -> Ö
    case 0x81:
      return 0x9A;  // ü -> Ü
    case 0x82:
      return 0x90;  // é -> É
    case 0xA4:
      return 0xA5;  // ñ -> Ñ
    case 0x86:
      return 0x8F;  // å -> Å
    case 0x87:
      return 0x80;  // ç -> Ç
    default:
      return byte;
  }
}

std::string UpperCaseBillingCode(std::string_view entry) {
  std::string code(entry);
  for (char& c : code) {
    c = static_cast<char>(UpperCaseCp437(static_cast<unsigned char>(c)));
  }
  return code;
}

}  // namespace converter
