// The progress line addrexport-batch redraws on a terminal: codes done of
// the total, records per second and the time left. Pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace batch {

struct ProgressState {
  int codes_done = 0;
  int codes_total = 0;
  int codes_started = 0;
  std::uint64_t keys_walked = 0;
  // Key records to walk of the codes whose key count has been read.
  std::uint64_t keys_known = 0;
  std::chrono::milliseconds elapsed{0};
};

// The time left, from the walk's speed so far and the key records still to
// walk (those of codes not yet begun taken as the average of the others);
// nothing before there is a speed to go by.
std::optional<std::chrono::seconds> TimeLeft(const ProgressState& state);

// "3/64 codes, 412345 records/s, 0:12 left" (the time as M:SS, or H:MM:SS
// from an hour on; "--:--" while unknown). No line end, no escape.
std::string ProgressLine(const ProgressState& state);

// Whether the progress line is drawn: standard error is a terminal, TERM
// is set and not "dumb", and it was not turned off.
bool WantProgress(bool stderr_is_terminal, const char* term, bool quiet);

}  // namespace batch
