// Random key streams into line entry (escape sequences and UTF-8 whole and
// broken, control bytes, bursts past 255 bytes, split at random moments):
// bounded entries, the cursor in the text area. Fixed seeds, named on failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "services/codepage/utf8.hpp"
#include "services/console/console_ops.hpp"
#include "services/console/key_decoder.hpp"
#include "services/console/line_editor.hpp"
#include "services/console/screen_model.hpp"
#include "services/errors/run_control.hpp"
#include "support/fake_terminal.hpp"

namespace services::console {
namespace {

using std::chrono::milliseconds;

// Input fragments a terminal or a confused user may send.
constexpr std::string_view kEscapeFragments[] = {
    "\x1b",
    "\x1b\x1b",
    "\x1b[",
    "\x1bO",
    "\x1b[A",
    "\x1b[D",
    "\x1b[1D",
    "\x1b[1;1D",
    "\x1b[1;5D",
    "\x1bOD",
    "\x1bOM",
    "\x1bOP",
    "\x1b[200~",
    "\x1b[201~",
    "\x1b[[A",
    "\x1b[[",
    "\x1b[3~",
    "\x1b[15;2~",
    "\x1b[1;",
    "\x1b[?25h",
    "\x1b"
    "a",
    "\x1b\r",
    "\x1b\x7f",
    "\x1b\xc3\xa4",
    "\x1b[\x03",
    "\x1b[1;\x1b[D",
    "\x1b[12\xc3\xa4",
    "\x1bO\x08",
    "\x1b[200~ab\r",
    "\x1b\x1b[D",
    "\x1b[<0;1;1M",
    "\x1b[M !!",
};
// Characters with a CP437 glyph, as UTF-8.
constexpr std::string_view kCp437Characters[] = {
    "\xc3\xa4",     "\xc3\x89", "\xc3\xb1",     "\xc3\x87",
    "\xc2\xb0",     "\xc3\x9f", "\xe2\x94\x80", "\xe2\x95\x90",
    "\xe2\x96\x88", "\xcf\x80", "\xe2\x88\x9e", "\xe2\x98\xba",
};

class KeyStream {
 public:
  explicit KeyStream(std::uint32_t seed) : engine_(seed) {
    enter_weight_ = Below(4);  // some streams hardly ever press Enter
  }

  std::size_t Below(std::size_t n) {
    return static_cast<std::size_t>(engine_()) % n;
  }
  unsigned char Byte(unsigned low, unsigned high) {
    return static_cast<unsigned char>(low + Below(high - low + 1));
  }

  // One fragment of input.
  std::string Fragment() {
    std::string out;
    const std::size_t roll = Below(100);
    if (roll < 30) {
      const std::size_t n = 1 + Below(8);
      for (std::size_t i = 0; i < n; ++i) out.push_back(Char(Byte(32, 126)));
    } else if (roll < 40) {
      unsigned char b = Byte(0, 31);
      if (b == '\r' && Below(2) == 0) b = '\n';
      out.push_back(Char(b));
    } else if (roll < 40 + enter_weight_) {
      out = "\r";
    } else if (roll < 48) {
      out = Below(2) == 0 ? "\x08" : "\x7f";
    } else if (roll < 62) {
      out = kEscapeFragments[Below(std::size(kEscapeFragments))];
    } else if (roll < 67) {
      out = RandomSequence();
    } else if (roll < 80) {
      out = Utf8Character();
    } else if (roll < 90) {
      out = BrokenUtf8();
    } else if (roll < 97) {
      const std::size_t n = 1 + Below(6);
      for (std::size_t i = 0; i < n; ++i) out.push_back(Char(Byte(0, 255)));
    } else {
      // A burst that runs past the 255-byte limit.
      const std::size_t n = 200 + Below(200);
      for (std::size_t i = 0; i < n; ++i) out.push_back(Char(Byte(32, 126)));
    }
    return out;
  }

  // The whole stream, split into reads at random points.
  std::vector<std::string> Chunks(std::size_t fragments) {
    std::string all;
    for (std::size_t i = 0; i < fragments; ++i) all += Fragment();
    std::vector<std::string> chunks;
    std::size_t at = 0;
    while (at < all.size()) {
      const std::size_t n = Below(3) == 0 ? 1 + Below(3) : 1 + Below(40);
      chunks.push_back(all.substr(at, n));
      at += n;
    }
    return chunks;
  }

  // The time between two reads: around the Esc timeout, or well past it.
  milliseconds Gap() {
    constexpr int kGaps[] = {0, 0, 0, 1, 20, 49, 50, 51, 120};
    return milliseconds(kGaps[Below(std::size(kGaps))]);
  }

 private:
  static char Char(unsigned char b) { return static_cast<char>(b); }

  // ESC [ or ESC O, up to 80 parameter and intermediate bytes, then a final
  // byte, a byte that cannot go on, or nothing.
  std::string RandomSequence() {
    std::string out = Below(4) == 0 ? "\x1bO" : "\x1b[";
    const std::size_t n = Below(5) == 0 ? Below(80) : Below(6);
    for (std::size_t i = 0; i < n; ++i) out.push_back(Char(Byte(0x20, 0x3F)));
    switch (Below(3)) {
      case 0:
        out.push_back(Char(Byte(0x40, 0x7E)));
        break;
      case 1:
        out.push_back(Char(Below(2) == 0 ? Byte(0, 31) : Byte(0x7F, 0xFF)));
        break;
      default:
        break;
    }
    return out;
  }

  std::string Utf8Character() {
    if (Below(2) == 0) {
      return std::string(kCp437Characters[Below(std::size(kCp437Characters))]);
    }
    char32_t cp = 0;
    switch (Below(3)) {
      case 0:
        cp = static_cast<char32_t>(0x80 + Below(0x800 - 0x80));
        break;
      case 1:
        do {
          cp = static_cast<char32_t>(0x800 + Below(0x10000 - 0x800));
        } while (cp >= 0xD800 && cp <= 0xDFFF);
        break;
      default:
        cp = static_cast<char32_t>(0x10000 + Below(0x110000 - 0x10000));
        break;
    }
    std::string bytes;
    codepage::AppendUtf8(cp, &bytes);
    return bytes;
  }

  std::string BrokenUtf8() {
    switch (Below(6)) {
      case 0: {  // a character cut short
        const std::string whole = Utf8Character();
        return whole.substr(0, 1 + Below(whole.size() - 1));
      }
      case 1:  // stray continuation bytes
        return std::string(1 + Below(3), Char(Byte(0x80, 0xBF)));
      case 2: {  // lead bytes that never begin a character
        constexpr unsigned char kBad[] = {0xC0, 0xC1, 0xF5, 0xF8, 0xFE, 0xFF};
        return std::string(1, Char(kBad[Below(std::size(kBad))]));
      }
      case 3:  // a surrogate
        return {Char(0xED), Char(Byte(0xA0, 0xBF)), Char(Byte(0x80, 0xBF))};
      case 4:  // overlong forms
        return Below(2) == 0
                   ? std::string{Char(0xE0), Char(Byte(0x80, 0x9F)), Char(0x80)}
                   : std::string{Char(0xF0), Char(Byte(0x80, 0x8F)), Char(0x80),
                                 Char(0x80)};
      default:  // a lead byte followed by another lead byte
        return {Char(Byte(0xC2, 0xF4)), Char(Byte(0xC2, 0xF4))};
    }
  }

  std::mt19937 engine_;
  std::size_t enter_weight_;
};

// What must hold of an entry however it was typed: at most 255 bytes, and
// none of the bytes that act as Enter, Backspace or Esc.
std::optional<std::string> EntryProblem(const std::string& entry) {
  if (entry.size() > kMaxEntryBytes) {
    return "an entry of " + std::to_string(entry.size()) + " bytes";
  }
  for (const char c : entry) {
    if (c == '\r' || c == '\x08' || c == '\x1b') {
      return "an entry holding byte " +
             std::to_string(static_cast<unsigned char>(c));
    }
  }
  return std::nullopt;
}

std::optional<std::string> CursorProblem(const ScreenModel& screen) {
  const Position cursor = screen.cursor();
  if (cursor.row < 1 || cursor.row > kTextAreaRows || cursor.column < 1 ||
      cursor.column > screen.width()) {
    return "the cursor at row " + std::to_string(cursor.row) + ", column " +
           std::to_string(cursor.column);
  }
  return std::nullopt;
}

// The cursor in the text area, and the bottom row still blank (only a
// clear touches it).
std::optional<std::string> ScreenProblem(const ScreenModel& screen) {
  if (std::optional<std::string> cursor = CursorProblem(screen)) return cursor;
  for (int column = 1; column <= screen.width(); ++column) {
    if (!(screen.At(kScreenRows, column) == Cell{})) {
      return "the bottom row written at column " + std::to_string(column);
    }
  }
  return std::nullopt;
}

// The decoder and the line editor on their own: the entry's length and the
// cursor checked after every key, the entry's bytes at every Enter, the
// bottom row after every read.
TEST(RandomKeysTest, DecoderAndLineEditorKeepTheirBoundsAfterEveryKey) {
  constexpr int kWidths[] = {1, 7, 40, 80, 133};
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    KeyStream stream(seed);
    const int width = kWidths[stream.Below(std::size(kWidths))];
    ScreenModel screen(width);
    screen.ClearScreen();
    screen.SetCursor(
        {1 + static_cast<int>(stream.Below(kTextAreaRows)),
         1 + static_cast<int>(stream.Below(static_cast<std::size_t>(width)))});
    KeyDecoder decoder;
    std::optional<LineEditor> editor;
    editor.emplace(screen);
    KeyDecoder::Clock::time_point now{};
    std::size_t bytes_fed = 0;
    std::size_t keys_made = 0;
    std::size_t entries = 0;
    std::optional<std::string> problem;

    const auto handle = [&](const std::vector<Key>& keys) {
      keys_made += keys.size();
      for (const Key& key : keys) {
        const bool done = editor->Handle(key);
        if (!problem && editor->entry().size() > kMaxEntryBytes) {
          problem = EntryProblem(editor->entry());
        }
        if (!problem) problem = CursorProblem(screen);
        if (done) {
          if (!problem) problem = EntryProblem(editor->entry());
          ++entries;
          editor.emplace(screen);  // the next entry begins where this ended
        }
      }
    };
    for (const std::string& chunk : stream.Chunks(1200)) {
      const KeyDecoder::Clock::time_point arrival = now + stream.Gap();
      // The console waits no longer than the decoder's deadline.
      if (const auto deadline = decoder.Deadline();
          deadline && *deadline <= arrival) {
        handle(decoder.Timeout(*deadline));
      }
      now = arrival;
      bytes_fed += chunk.size();
      handle(decoder.Feed(chunk, now));
      if (!problem) problem = ScreenProblem(screen);
      if (problem) break;
    }
    if (!problem) handle(decoder.Timeout(now + KeyDecoder::kEscapeTimeout));
    ASSERT_FALSE(problem) << *problem << " after " << keys_made << " keys";
    // No key comes out of nothing, and nothing stays pending.
    EXPECT_LE(keys_made, bytes_fed);
    EXPECT_FALSE(decoder.Deadline());
    EXPECT_GT(entries, 0u);
  }
}

// Whether every cursor position sent (CUP "ESC [ row ; col H", CHA
// "ESC [ col G"; a missing number is 1) lies on a terminal of `size`.
std::optional<std::string> PositionProblem(std::string_view out,
                                           Terminal::Size size) {
  for (std::size_t at = out.find("\x1b["); at != std::string_view::npos;
       at = out.find("\x1b[", at + 2)) {
    std::size_t end = at + 2;
    while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7E)) ++end;
    if (end >= out.size()) return "a sequence cut off at the end";
    if (out[end] != 'H' && out[end] != 'G') continue;
    const std::string parameters(out.substr(at + 2, end - at - 2));
    int first = 1;
    int second = 1;
    std::sscanf(parameters.c_str(), "%d;%d", &first, &second);
    const bool on_terminal = out[end] == 'H'
                                 ? first >= 1 && first <= size.rows &&
                                       second >= 1 && second <= size.columns
                                 : first >= 1 && first <= size.columns;
    if (!on_terminal) {
      return "cursor sent by ESC [" + parameters + out[end];
    }
  }
  return std::nullopt;
}

// Whole entries through the console on a scripted terminal of random size,
// some narrower or shorter than the screen, some without UTF-8, until the
// script runs out (a hang-up ends the run as a break request does).
TEST(RandomKeysTest, ConsoleEntriesOnTerminalsOfEverySize) {
  constexpr Terminal::Size kSizes[] = {
      {25, 80}, {24, 80}, {50, 132}, {10, 40}, {1, 1}, {3, 20}, {25, 7},
  };
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    KeyStream stream(seed * 7919);
    const Terminal::Size size = kSizes[stream.Below(std::size(kSizes))];
    const bool utf8 = stream.Below(3) != 0;
    test_support::FakeTerminal terminal(size, utf8);
    for (const std::string& chunk : stream.Chunks(400)) {
      terminal.Pause(stream.Gap());
      terminal.Type(chunk);
    }
    Console console(terminal);
    std::optional<std::string> problem;
    int entries = 0;
    bool ended = false;
    try {
      console.ClearScreen();
      for (;;) {
        const std::string entry = console.EnterLine("Code?  ");
        ++entries;
        problem = EntryProblem(entry);
        if (!problem) problem = ScreenProblem(console.screen());
        if (problem) break;
      }
    } catch (const errors::BreakEnd&) {
      ended = true;
    }
    console.CloseConsole();
    ASSERT_FALSE(problem) << *problem << " at entry " << entries;
    EXPECT_TRUE(ended);
    EXPECT_TRUE(terminal.script_done());
    const std::string& out = terminal.output();
    EXPECT_TRUE(out.ends_with("\x1b[?25h"));
    const std::optional<std::string> position = PositionProblem(out, size);
    EXPECT_FALSE(position) << *position;
    if (!utf8) {
      for (const char c : out) {
        ASSERT_LT(static_cast<unsigned char>(c), 0x80)
            << "a byte outside ASCII on a terminal without UTF-8";
      }
    }
  }
}

// The same with the terminal resized at random moments in between.
TEST(RandomKeysTest, ConsoleEntriesWhileTheTerminalIsResized) {
  constexpr Terminal::Size kSizes[] = {
      {25, 80}, {1, 1}, {10, 40}, {60, 200}, {24, 79}, {2, 100},
  };
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    KeyStream stream(seed * 104729);
    test_support::FakeTerminal terminal(kSizes[0]);
    for (const std::string& chunk : stream.Chunks(300)) {
      if (stream.Below(10) == 0) {
        terminal.Resize(kSizes[stream.Below(std::size(kSizes))]);
      }
      terminal.Pause(stream.Gap());
      terminal.Type(chunk);
    }
    Console console(terminal);
    std::optional<std::string> problem;
    try {
      console.ClearScreen();
      while (!problem) {
        problem = EntryProblem(console.EnterLine("Code?  "));
        if (!problem) problem = ScreenProblem(console.screen());
      }
    } catch (const errors::BreakEnd&) {
    }
    console.CloseConsole();
    ASSERT_FALSE(problem) << *problem;
    EXPECT_TRUE(terminal.output().ends_with("\x1b[?25h"));
  }
}

}  // namespace
}  // namespace services::console
