// keycodes: puts the terminal in addrexport's raw mode and shows, for each
// read, the bytes received and the keys the key decoder makes of them.
// Ends when q is pressed twice in a row, or after 10 s without a key.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/console/control_bytes.hpp"
#include "services/console/key_decoder.hpp"
#include "services/console/tty.hpp"

namespace {

using services::console::DescribeKey;
using services::console::Key;
using services::console::KeyDecoder;
using services::console::Terminal;
using services::console::Tty;

// Counted from the last input: break requests, resizes and decoder timeouts do not restart it.
constexpr std::chrono::seconds kSilence{10};

constexpr std::string_view kUsageLine = "usage: keycodes [--help]\n";

constexpr std::string_view kHelpText =
    "Usage: keycodes [--help]\n"
    "Put the terminal in addrexport's raw mode and show, for each read, the\n"
    "bytes received and the keys addrexport's key decoder makes of them.\n"
    "Press q twice in a row to end; it also ends after 10 s without a key.\n"
    "\n"
    "      --help     display this help and exit\n"
    "\n"
    "Exit status: 0 ended; 1 no terminal; 64 usage.\n";

constexpr int kExitUsage = 64;

// Bytes as hex, then as text with ESC and control bytes spelled out:
// 1b 5b 44  "\e[D"
std::string ShowBytes(const std::string& bytes) {
  std::string hex;
  std::string text;
  // The longest text formatted here is "\x" with two hex digits, five bytes with its terminator.
  char buffer[8];
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xe9 would otherwise be negative: it would print as
    // ffffffe9 and pass the test for control bytes below 0x20.
    const auto b = static_cast<unsigned char>(c);
    std::snprintf(buffer, sizeof buffer, "%02x ", b);
    hex += buffer;
    // Tested before the control range, which would otherwise show ESC as a plain hex escape.
    if (b == services::console::control::kEscape) {
      text += "\\e";
    } else if (b < 0x20 || b >= 0x7f) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", b);
      text += buffer;
    } else {
      text += c;
    }
  }
  return hex + " \"" + text + "\"";
}

// The terminal is raw: a line ends with CR LF.
void Say(Tty& tty, const std::string& line) { tty.Write(line + "\r\n"); }

}  // namespace

int main(int argc, char** argv) {
  // Arguments are dealt with before the terminal is opened, so the help also works where there is
  // none.
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fwrite(kHelpText.data(), 1, kHelpText.size(), stdout);
    // Output to a file or pipe may sit in the buffer until now, so the flush is where a failed
    // write shows and turns the exit status to 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc > 1) {
    std::fwrite(kUsageLine.data(), 1, kUsageLine.size(), stderr);
    return kExitUsage;
  }
  std::string error;
  std::unique_ptr<Tty> tty = Tty::Open(&error);
  if (!tty) {
    std::fprintf(stderr, "keycodes: %s\n", error.c_str());
    return 1;
  }
  const Terminal::Size size = tty->size();
  Say(*tty, "keycodes: " + std::to_string(size.rows) + "x" +
                std::to_string(size.columns) +
                (tty->utf8() ? ", UTF-8" : ", not UTF-8") +
                ". Press keys; q twice, or 10 s without a key, ends.");

  KeyDecoder decoder;
  int q_in_a_row = 0;
  // Taken from the terminal's own clock, the same one read after each Wait, so the deadlines and
  // the current time can be compared.
  auto silence_ends = tty->Now() + kSilence;
  while (q_in_a_row < 2) {
    // While the decoder has a deadline of its own, the wait ends at whichever comes first. With a
    // decoder deadline 1 s away and 9 s of silence left, Wait gets the 1 s one, and Timeout can
    // then settle the keys held back.
    const auto pending = decoder.Deadline();
    const auto until =
        pending && *pending < silence_ends ? *pending : silence_ends;
    std::string bytes;
    const Terminal::Event event = tty->Wait(until, &bytes);
    const auto now = tty->Now();
    std::vector<Key> keys;
    std::string line;
    switch (event) {
      case Terminal::Event::kInput:
        line = ShowBytes(bytes);
        keys = decoder.Feed(bytes, now);
        silence_ends = now + kSilence;
        break;
      case Terminal::Event::kTimeout:
        keys = decoder.Timeout(now);
        // A timeout may be the decoder's deadline rather than the end of the silence, so the clock
        // is checked too. Keys the decoder gives up at that moment are still shown first; the
        // silence then ends the program on a later pass.
        if (keys.empty() && now >= silence_ends) {
          Say(*tty, "10 s without a key: done.");
          return 0;
        }
        line = "(timeout)";
        break;
      case Terminal::Event::kBreak:
        Say(*tty,
            "break request (SIGINT, SIGTERM or SIGHUP); keys waiting "
            "are discarded");
        tty->AcknowledgeBreak();
        // Skips the key report below, so the count of q presses and the silence deadline stay as
        // they were.
        continue;
      case Terminal::Event::kResize: {
        const Terminal::Size now_size = tty->size();
        Say(*tty, "resized to " + std::to_string(now_size.rows) + "x" +
                      std::to_string(now_size.columns));
        continue;
      }
      case Terminal::Event::kHangUp:
        // Nothing is written here, since the terminal has hung up.
        return 0;
    }
    // Input or a timeout that completes no key also leaves the count of q presses alone.
    if (keys.empty()) line += "  (waiting for more)";
    for (const Key& key : keys) {
      line += "  -> " + DescribeKey(key);
      const bool q = key.kind == Key::Kind::kCharacter && key.code == 'q';
      // Any other key starts the count again: q, x, q gives 1, 0, 1. The loop tests the count only
      // after the whole read, so "qq" in one read ends the program but "qqx" does not.
      q_in_a_row = q ? q_in_a_row + 1 : 0;
    }
    Say(*tty, line);
  }
  Say(*tty, "q twice: done.");
  return 0;
}
