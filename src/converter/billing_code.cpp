// The billing code's period test and upper-casing, on CP437 bytes.
#include "converter/billing_code.hpp"

#include "services/codepage/cp437.hpp"

namespace converter {

bool ContainsPeriod(std::string_view entry) {
  return entry.find('.') != std::string_view::npos;
}

std::string UpperCaseBillingCode(std::string_view entry) {
  return services::codepage::UpperCased(entry);
}

}  // namespace converter
