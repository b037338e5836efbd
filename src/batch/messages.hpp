// The words of addrexport-batch's messages: a failed host call as the host
// names it, with the error number the dialogue would report for it.
#pragma once

#include <string>
#include <string_view>

#include "services/errors/error_number.hpp"
#include "services/errors/run_control.hpp"
#include "services/files/os.hpp"

namespace batch {

// The host's text for `host_errno` ("No such file or directory"), the C
// library's own English text whatever the locale.
std::string HostErrorText(int host_errno);

// "(error 72)".
std::string ErrorNumberText(services::errors::ErrorNumber number);

// "VERB PATH: HOST TEXT (error N)" for a run error (the host's text only
// when it names an errno), as in "cannot read B17.ADD: Input/output error
// (error 72)".
std::string RunErrorText(std::string_view verb,
                         const services::errors::RunError& error);

// "WHAT: HOST TEXT (error N)", N the number `call` failing with
// `host_errno` maps to.
std::string HostFailure(std::string_view what, int host_errno,
                        services::files::OsCall call);

}  // namespace batch
