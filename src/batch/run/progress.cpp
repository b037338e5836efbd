// Formatting the progress line.
#include "batch/run/progress.hpp"

#include <cstdio>
#include <cstring>

namespace batch {
namespace {

// Minutes run up to 59 before the hour form takes over: 3599 seconds gives "59:59", 3600 gives
// "1:00:00".
std::string Clock(std::chrono::seconds time) {
  const long long total = time.count();
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600,
                  total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

// The average speed since the run began, not a recent one. Multiplying before dividing keeps runs
// under a second exact: 500 keys in 250 ms give 2000. Zero elapsed time gives 0 instead of a
// division by zero.
std::uint64_t RecordsPerSecond(const ProgressState& state) {
  if (state.elapsed.count() <= 0) return 0;
  return state.keys_walked * 1000 /
         static_cast<std::uint64_t>(state.elapsed.count());
}

}  // namespace

std::optional<std::chrono::seconds> TimeLeft(const ProgressState& state) {
  const std::uint64_t rate = RecordsPerSecond(state);
  // Both values are divisors below.
  if (rate == 0 || state.codes_started == 0) return std::nullopt;
  const std::uint64_t per_code =
      state.keys_known / static_cast<std::uint64_t>(state.codes_started);
  const int not_begun = state.codes_total - state.codes_started;
  // With 2 of 5 codes started and 300 keys known, the average is 150, so the 3 others add 450 and
  // 750 are expected.
  const std::uint64_t expected =
      state.keys_known +
      (not_begun > 0 ? per_code * static_cast<std::uint64_t>(not_begun) : 0);
  // The operands are unsigned: without the comparison, a walk past the estimate would wrap to a
  // huge count.
  const std::uint64_t left =
      expected > state.keys_walked ? expected - state.keys_walked : 0;
  // Rounds up, so 501 keys at 100 a second show 6 seconds, and 0 appears only when nothing is
  // left.
  return std::chrono::seconds((left + rate - 1) / rate);
}

std::string ProgressLine(const ProgressState& state) {
  const std::optional<std::chrono::seconds> left = TimeLeft(state);
  return std::to_string(state.codes_done) + "/" +
         std::to_string(state.codes_total) + " codes, " +
         std::to_string(RecordsPerSecond(state)) + " records/s, " +
         (left ? Clock(*left) : std::string("--:--")) + " left";
}

bool WantProgress(bool stderr_is_terminal, const char* term, bool quiet) {
  if (quiet || !stderr_is_terminal) return false;
  // Without TERM nothing says the terminal knows how to clear a line.
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace batch
