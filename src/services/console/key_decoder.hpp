// Turns the bytes a terminal sends into keys. Pure: it is given the bytes
// and the time they arrived, and never reads a descriptor or a clock.
//
// Accepted input (everything else is a key with no character code, or is
// dropped when it cannot be told apart from a broken sequence):
//   0x0D                 Enter
//   0x08, 0x7F           Backspace
//   ESC [ D, ESC O D     Left arrow -> Backspace
//   ESC alone            Esc, once kEscapeTimeout has passed with nothing after
//   ESC [ ... final      CSI sequence (cursor keys, Home, End, Insert, Delete,
//                        function keys, ...) -> no character code
//   ESC O x              SS3 sequence (F1..F4, keypad) -> no character code
//   ESC x                Alt combination -> no character code
//   other 0x00..0x7E     that character
//   UTF-8 sequences      the CP437 byte of the character, or no character
//                        code when CP437 has none; invalid bytes -> no code
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/console/key.hpp"

namespace services::console {

class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  // How long an ESC waits for the rest of an escape sequence.
  static constexpr std::chrono::milliseconds kEscapeTimeout{50};

  // Adds bytes that arrived at `now`; returns the keys they complete.
  std::vector<Key> Feed(std::string_view bytes, Clock::time_point now);
  // Returns the keys that time alone completes by `now` (a lone Esc, or an
  // unfinished sequence given up on).
  std::vector<Key> Timeout(Clock::time_point now);
  // When Timeout should next be called, if anything is pending.
  std::optional<Clock::time_point> Deadline() const;

 private:
  std::string pending_;
  Clock::time_point pending_since_{};
};

}  // namespace services::console
