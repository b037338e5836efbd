// Raising the two ways a run ends inside its procedure, and the report text.
#include "services/errors/run_control.hpp"

#include <utility>

namespace services::errors {

// Ends a run by throwing: EndRunByBreak throws a BreakEnd, and RaiseError a RunError whose what()
// text is put together once, at construction, from ErrorReportText with the detail appended.
const char* BreakEnd::what() const noexcept {
  return "run ended by a break request";
}

// detail_ is declared before what_, so it is already filled when what_ reads it; the parameter has
// been moved from by then.
RunError::RunError(ErrorNumber number, StatementLocation at, int host_errno,
                   std::string detail)
    : number_(number),
      at_(at),
      host_errno_(host_errno),
      detail_(std::move(detail)),
      what_(ErrorReportText(number, at) + detail_) {}

void EndRunByBreak() { throw BreakEnd(); }

void RaiseError(ErrorNumber number, StatementLocation at, int host_errno,
                std::string detail) {
  throw RunError(number, at, host_errno, std::move(detail));
}

std::string NumberText(unsigned value) {
  return " " + std::to_string(value) + " ";
}

std::string ErrorReportText(ErrorNumber number, StatementLocation at) {
  return "Error" + NumberText(static_cast<unsigned>(ToInt(number))) +
         " at pgm-ctr:" + NumberText(at.value);
}

}  // namespace services::errors
