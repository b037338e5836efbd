// The break request flag, a sig_atomic_t so that a handler may set it.
#include "services/errors/break_request.hpp"

#include <csignal>

namespace services::errors {
namespace {

volatile std::sig_atomic_t g_break_request = 0;

}  // namespace

void RequestBreak() noexcept { g_break_request = 1; }

bool BreakRequested() noexcept { return g_break_request != 0; }

void ClearBreakRequest() noexcept { g_break_request = 0; }

}  // namespace services::errors
