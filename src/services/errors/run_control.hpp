// How a run ends: EndRun for the normal end and for an acted-on break
// request, RaiseError for a failing service. Neither returns; both throw,
// and only the program entry catches, writes any report and performs the
// one end sequence.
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

// Thrown by EndRun and by acting on a break request.
class RunEnd : public std::exception {
 public:
  enum class Reason { kNormal, kBreak };
  explicit RunEnd(Reason reason) : reason_(reason) {}
  Reason reason() const { return reason_; }
  const char* what() const noexcept override;

 private:
  Reason reason_;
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

// The normal end of a run. Throws RunEnd(kNormal).
[[noreturn]] void EndRun();

// The end by an acted-on break request. Throws RunEnd(kBreak).
[[noreturn]] void EndRunByBreak();

// Ends the run with the numbered error report. Throws RunError.
[[noreturn]] void RaiseError(ErrorNumber number, StatementLocation at,
                             int host_errno = 0, std::string detail = {});

// " 53 ": one blank, the decimal digits, one blank.
std::string NumberText(unsigned value);

// The report row: "Error" + NumberText(N) + " at pgm-ctr:" + NumberText(L).
std::string ErrorReportText(ErrorNumber number, StatementLocation at);

}  // namespace services::errors
