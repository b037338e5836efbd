// Turns the bytes a terminal sends into keys. Pure: it is given the bytes
// and the time they arrived, and never reads a descriptor or a clock.
//
// Accepted input, tried in this order at the start of what is pending
// (CSI is ESC [, SS3 is ESC O; P is a parameter byte 0x30..0x3F or an
// intermediate byte 0x20..0x2F; F is a final byte 0x40..0x7E):
//   0x0D                   Enter (also Ctrl+M)
//   0x08, 0x7F             Backspace (Ctrl+H; DEL is what Linux terminals
//                          send for the Backspace key)
//   other 0x00..0x7E       that character, control characters included
//                          (Ctrl+C is 0x03, Tab 0x09, Ctrl+J 0x0A)
//   ESC                    Esc, once kEscapeTimeout has passed with nothing
//                          after it
//   ESC ESC                Esc for the first ESC; the second starts anew
//   CSI D, CSI 1 D,        Left arrow -> Backspace
//   CSI 1 ; 1 D, SS3 D
//   CSI P... D (other)     Left arrow with Shift, Ctrl or Alt (CSI 1 ; 5 D)
//                          -> no character code, as a separate key
//   CSI 200 ~, CSI 201 ~   bracketed paste start and end: dropped, the
//                          pasted bytes in between are ordinary keys
//   CSI [ F                Linux console F1..F5 -> no character code
//   CSI P... F             every other CSI sequence (cursor keys, Home, End,
//                          Insert, Delete, Page Up/Down, F1..F12, with or
//                          without modifiers) -> no character code
//   SS3 M                  keypad Enter in application mode -> Enter
//   SS3 P... F             every other SS3 sequence (F1..F4, cursor keys,
//                          keypad) -> no character code
//   ESC x                  Alt combination: ESC followed by any other key
//                          (a character, Enter, Backspace or a UTF-8
//                          character) -> one key with no character code;
//                          ESC [ and ESC O followed by nothing for
//                          kEscapeTimeout, or by a byte that cannot go on
//                          a sequence, are Alt+[ and Alt+O likewise
//   UTF-8 character        its byte in the decoder's code page
//                          (codepage::CodePage::ByteOfTyped; in 437, U+00E4
//                          -> 0x84, in 850 U+00E3 -> 0xC6), or no character
//                          code when the code page has none
//   invalid UTF-8          one key with no character code for each maximal
//                          invalid part (a stray continuation byte, a
//                          lead byte not followed by its continuations, a
//                          byte 0xC0, 0xC1, 0xF5..0xFF, an overlong form or
//                          a surrogate); a character cut off by the timeout
//                          likewise
//
// Broken sequences give no key and leak none of their bytes:
//   - a CSI or SS3 sequence with parameter bytes that is interrupted by a
//     byte that cannot go on it (a control byte, ESC, DEL, 0x80..0xFF) is
//     dropped; the interrupting byte is decoded afresh;
//   - one that has not ended kEscapeTimeout after its ESC is dropped;
//   - one that runs to kMaxSequenceBytes without a final byte is dropped.
//   In the last two cases parameter bytes and one final byte that still
//   follow within kEscapeTimeout (of the deadline, or of the previous such
//   byte) are dropped too, as the rest of the broken sequence.
//
// The terminal's answers to the console's own queries are no keys: once
// ExpectReplies has been called, and until the device-attributes answer
// has come, each of these is taken out of the input, whenever it comes,
// and kept for TakeReplies:
//   CSI row ; column R     a cursor-position report on the row asked about
//                          (another row is a key: CSI 1 ; 2 R is Shift+F3)
//   CSI ? P... c           the device-attributes answer; it ends the
//                          expectation (a terminal answers in order, so no
//                          position report is still to come)
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/codepage/code_page.hpp"
#include "services/console/key.hpp"

namespace services::console {

// A terminal's answer to a query of the console.
struct TerminalReply {
  enum class Kind {
    kCursorPosition,    // where the cursor stood: `row`, `column` (1-based)
    kDeviceAttributes,  // the answer to the last query sent
  };
  Kind kind = Kind::kCursorPosition;
  int row = 0;
  int column = 0;
  friend bool operator==(const TerminalReply&, const TerminalReply&) = default;
};

class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  // Typed characters become their bytes in `code_page`.
  explicit KeyDecoder(codepage::CodePage code_page = {})
      : code_page_(code_page) {}

  // How long an ESC waits for the rest of an escape sequence.
  static constexpr std::chrono::milliseconds kEscapeTimeout{50};
  // The longest escape sequence waited for, ESC included.
  static constexpr std::size_t kMaxSequenceBytes = 64;

  // Adds bytes that arrived at `now`; returns the keys they complete, in
  // order. A pending unit whose deadline `now` has reached is resolved
  // first, as by Timeout(now). `now` never goes backwards between calls.
  std::vector<Key> Feed(std::string_view bytes, Clock::time_point now);
  // Returns the keys that time alone completes by `now` (a lone Esc, Alt+[,
  // a cut-off UTF-8 character), dropping an unfinished sequence.
  std::vector<Key> Timeout(Clock::time_point now);
  // When Timeout should next be called, if anything is pending.
  std::optional<Clock::time_point> Deadline() const;

  // From now on, takes the cursor-position reports for `row` and the
  // device-attributes answer out of the input, until that answer comes.
  void ExpectReplies(int row);
  // Whether the device-attributes answer is still to come.
  bool expecting_replies() const { return reply_row_ > 0; }
  // The replies taken out of the input since the last call, in order.
  std::vector<TerminalReply> TakeReplies();
  // Drops what is pending of an unfinished key (a break request discards
  // every key), keeping the replies expected.
  void DropPending();

 private:
  void Decode(Clock::time_point now, bool final, std::size_t old_size,
              std::vector<Key>* keys);

  codepage::CodePage code_page_;
  std::string pending_;                // bytes of an unfinished key
  Clock::time_point pending_since_{};  // arrival of pending_'s first byte
  bool discarding_ = false;  // swallowing the rest of a dropped sequence
  Clock::time_point discard_since_{};  // start of the current discard window
  int reply_row_ = 0;  // the row of the reports expected; 0: none expected
  std::vector<TerminalReply> replies_;
};

// A short English description of a key for tools and test output:
// "Enter", "Backspace", "Esc", "no code", "character 0x61 'a'".
std::string DescribeKey(const Key& key);

}  // namespace services::console
