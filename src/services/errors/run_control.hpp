// The two ways a run ends from deep inside its procedure: an acted-on break
// request (EndRunByBreak) and a failing service (RaiseError). Neither
// returns; both throw. In the dialogue only the program entry catches,
// writes any report and performs the one end sequence; the batch catches
// where a code's job, or a run-wide file, turns the failure into a value.
// A run that reaches its end returns normally.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "services/errors/error_number.hpp"

namespace services::errors {

// Identifies one call site of the converter's procedure: a fixed value per
// call site, higher for call sites that stand later in the procedure.
struct StatementLocation {
  std::uint16_t value = 0;
  friend bool operator==(StatementLocation, StatementLocation) = default;
};

// Thrown by acting on a break request.
class BreakEnd : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Thrown by RaiseError. The host errno and path ride along for tests and
// debugging; the screen shows only the number and the location.
class RunError : public std::exception {
 public:
  RunError(ErrorNumber number, StatementLocation at, int host_errno,
           std::string detail);
  ErrorNumber number() const { return number_; }
  StatementLocation at() const { return at_; }
  int host_errno() const { return host_errno_; }
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  ErrorNumber number_;
  StatementLocation at_;
  int host_errno_;
  std::string detail_;
  std::string what_;
};

// The end by an acted-on break request. Throws BreakEnd.
[[noreturn]] void EndRunByBreak();

// Ends the run with the numbered error report. Throws RunError.
[[noreturn]] void RaiseError(ErrorNumber number, StatementLocation at,
                             int host_errno = 0, std::string detail = {});

// " 53 ": one blank, the decimal digits, one blank.
std::string NumberText(unsigned value);

// The report row: "Error" + NumberText(N) + " at pgm-ctr:" + NumberText(L).
std::string ErrorReportText(ErrorNumber number, StatementLocation at);

}  // namespace services::errors
