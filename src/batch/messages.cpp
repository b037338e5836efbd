// Host error texts and error numbers in messages.
#include "batch/messages.hpp"

#include <cstring>

#include "services/files/error_mapping.hpp"

namespace batch {

std::string HostErrorText(int host_errno) {
  // The description alone, in English whatever the locale, and safe from
  // any thread (strerror may share one buffer).
  if (const char* text = strerrordesc_np(host_errno)) return text;
  return "error " + std::to_string(host_errno);
}

std::string ErrorNumberText(services::errors::ErrorNumber number) {
  return "(error " + std::to_string(services::errors::ToInt(number)) + ")";
}

std::string RunErrorText(std::string_view verb,
                         const services::errors::RunError& error) {
  std::string text = std::string(verb) + " " + error.detail();
  if (error.host_errno() != 0) text += ": " + HostErrorText(error.host_errno());
  return text + " " + ErrorNumberText(error.number());
}

std::string HostFailure(std::string_view what, int host_errno,
                        services::files::OsCall call) {
  return std::string(what) + ": " + HostErrorText(host_errno) + " " +
         ErrorNumberText(services::files::ErrorFromErrno(host_errno, call));
}

}  // namespace batch
