// Raising the two ways a run ends inside the procedure, and the report text.
#include "services/errors/run_control.hpp"

#include <utility>

namespace services::errors {

const char* RunEnd::what() const noexcept {
  return reason_ == Reason::kBreak ? "run ended by a break request"
                                   : "run ended";
}

RunError::RunError(ErrorNumber number, StatementLocation at, int host_errno,
                   std::string detail)
    : number_(number),
      at_(at),
      host_errno_(host_errno),
      detail_(std::move(detail)),
      what_(ErrorReportText(number, at) + detail_) {}

void EndRun() { throw RunEnd(RunEnd::Reason::kNormal); }

void EndRunByBreak() { throw RunEnd(RunEnd::Reason::kBreak); }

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
