// Fuzz target: terminal bytes, split into reads at chosen moments, through
// the key decoder into the line editor on a screen of chosen width. Aborts
// when an entry grows past 255 bytes or holds a byte that acts as Enter,
// Backspace or Esc, when the cursor leaves the text area, when the bottom
// row is written, or when keys come out of nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz_inputs.hpp"
#include "services/console/key_decoder.hpp"
#include "services/console/line_editor.hpp"
#include "services/console/screen_model.hpp"

namespace {

using services::console::Cell;
using services::console::Key;
using services::console::KeyDecoder;
using services::console::LineEditor;
using services::console::Position;
using services::console::ScreenModel;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "key entry: %s\n", what);
  std::abort();
}

void CheckBounds(const LineEditor& editor, const ScreenModel& screen) {
  Check(editor.entry().size() <= services::console::kMaxEntryBytes,
        "an entry over 255 bytes");
  for (const char c : editor.entry()) {
    Check(c != '\r' && c != '\x08' && c != '\x1b',
          "an entry holding byte 8, 13 or 27");
  }
  const Position cursor = screen.cursor();
  Check(cursor.row >= 1 && cursor.row <= services::console::kTextAreaRows &&
            cursor.column >= 1 && cursor.column <= screen.width(),
        "the cursor outside the text area");
  for (int column = 1; column <= screen.width(); ++column) {
    Check(screen.At(services::console::kScreenRows, column) == Cell{},
          "the bottom row written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const fuzz::KeyEntryInput input = fuzz::DecodeKeyEntryInput(
      std::string_view(reinterpret_cast<const char*>(data), size));
  ScreenModel screen(input.width);
  screen.ClearScreen();
  screen.SetCursor({input.row, input.column});
  KeyDecoder decoder;
  std::optional<LineEditor> editor;
  editor.emplace(screen);
  std::size_t bytes_fed = 0;
  std::size_t keys_made = 0;
  const auto handle = [&](const std::vector<Key>& keys) {
    keys_made += keys.size();
    for (const Key& key : keys) {
      const bool done = editor->Handle(key);
      CheckBounds(*editor, screen);
      if (done) editor.emplace(screen);
    }
  };

  KeyDecoder::Clock::time_point now{};
  for (const fuzz::TimedChunk& chunk : input.chunks) {
    const KeyDecoder::Clock::time_point arrival = now + chunk.gap;
    // The console waits no longer than the decoder's deadline.
    if (const auto deadline = decoder.Deadline();
        deadline && *deadline <= arrival) {
      handle(decoder.Timeout(*deadline));
    }
    now = arrival;
    bytes_fed += chunk.bytes.size();
    handle(decoder.Feed(chunk.bytes, now));
  }
  handle(decoder.Timeout(now + KeyDecoder::kEscapeTimeout));
  Check(!decoder.Deadline(), "bytes still pending after the timeout");
  Check(keys_made <= bytes_fed, "more keys than bytes");
  return 0;
}
