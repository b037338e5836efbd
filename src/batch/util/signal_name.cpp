// Signal names from the C library's table of abbreviations.
#include "batch/util/signal_name.hpp"

#include <string.h>

namespace batch {

std::string SignalName(int signal_number) {
  if (const char* abbreviation = sigabbrev_np(signal_number)) {
    return std::string("SIG") + abbreviation;
  }
  return "signal " + std::to_string(signal_number);
}

}  // namespace batch
