// The break request: one process-wide flag that a signal handler may set
// at any moment and that the main flow reads and clears. Setting it is
// async-signal-safe; nothing else is shared with a handler.
#pragma once

namespace services::errors {

// Sets the break request. Safe to call from a signal handler.
void RequestBreak() noexcept;

// Whether a break request is pending.
bool BreakRequested() noexcept;

// Clears the break request (it has been acted on, or a new run starts).
void ClearBreakRequest() noexcept;

}  // namespace services::errors
