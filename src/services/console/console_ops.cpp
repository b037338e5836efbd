// The console operations: each one changes the screen model, then sends
// one frame to the terminal. Break requests are acted on here, at the
// start of PrintText and while EnterLine waits, nowhere else.
#include "services/console/console_ops.hpp"

#include <algorithm>
#include <vector>

#include "services/codepage/cp437.hpp"
#include "services/console/line_editor.hpp"
#include "services/errors/run_control.hpp"

namespace services::console {
namespace {

// The probe's glyphs, code page 437 bytes whatever the console's code page,
// all of ambiguous width: a letter, a box piece, a shade and a Greek
// letter, in case a terminal draws only some kinds wide.
constexpr unsigned char kProbeGlyphs[] = {0x81, 0xCD, 0xB1, 0xE0};

constexpr char kSaveCursor[] = "\x1b\x37";     // DECSC
constexpr char kRestoreCursor[] = "\x1b\x38";  // DECRC
constexpr char kAskPosition[] = "\x1b[6n";     // DSR 6: cursor position
constexpr char kAskAttributes[] = "\x1b[c";    // DA: device attributes
constexpr char kEraseRow[] = "\x1b[2K";        // EL 2

}  // namespace

Console::Console(Terminal& terminal, codepage::CodePage code_page)
    : terminal_(terminal),
      code_page_(code_page),
      size_(terminal.size()),
      screen_(size_.columns),
      renderer_(screen_.width(), code_page),
      decoder_(code_page) {
  terminal_.Write(renderer_.Begin());
}

void Console::ActOnPendingBreak() {
  if (terminal_.break_pending()) ActOnBreak();
}

void Console::ClearScreen() {
  screen_.ClearScreen();
  Render();
  if (!probed_) ProbeGlyphWidth();
}

void Console::ProbeGlyphWidth() {
  probed_ = true;
  if (!terminal_.answers_queries() || !terminal_.utf8() ||
      size_.rows < kProbeRow || size_.columns < 3) {
    ambiguous_width_ = AmbiguousWidth::kOneCell;
    return;
  }
  const std::string at_row_start =
      "\x1b[" + std::to_string(kProbeRow) + ";1H";  // CUP
  std::string probe = kSaveCursor;
  for (const unsigned char glyph : kProbeGlyphs) {
    probe += at_row_start;
    probe += codepage::GlyphUtf8(glyph);
    probe += kAskPosition;
  }
  probe += kAskAttributes;
  probe += at_row_start;
  probe += kEraseRow;
  probe += kRestoreCursor;
  decoder_.ExpectReplies(kProbeRow);
  probe_deadline_ = terminal_.Now() + kProbeWait;
  terminal_.Write(probe);
}

void Console::TakeDecoded(const std::vector<Key>& keys) {
  keys_.insert(keys_.end(), keys.begin(), keys.end());
  // The deadline decides when no answer has by then; later answers are
  // still no keys, but decide nothing.
  if (ambiguous_width_ == AmbiguousWidth::kUnknown && probe_deadline_ &&
      terminal_.Now() >= *probe_deadline_) {
    ambiguous_width_ = AmbiguousWidth::kOneCell;
  }
  for (const TerminalReply& reply : decoder_.TakeReplies()) {
    // The glyph stood in column 1: the cursor after it tells its width.
    if (ambiguous_width_ == AmbiguousWidth::kUnknown &&
        reply.kind == TerminalReply::Kind::kCursorPosition &&
        reply.column > 2) {
      ambiguous_width_ = AmbiguousWidth::kTwoCells;
    }
  }
  if (!decoder_.expecting_replies()) {
    probe_deadline_.reset();
    if (ambiguous_width_ == AmbiguousWidth::kUnknown) {
      ambiguous_width_ = AmbiguousWidth::kOneCell;
    }
  }
}

void Console::AwaitProbeAnswers(bool until_decided) {
  while (probe_deadline_ && decoder_.expecting_replies() &&
         !(until_decided && ambiguous_width_ != AmbiguousWidth::kUnknown)) {
    if (terminal_.Now() >= *probe_deadline_) return;
    Terminal::Clock::time_point deadline = *probe_deadline_;
    if (const auto key_deadline = decoder_.Deadline()) {
      deadline = std::min(deadline, *key_deadline);
    }
    const Terminal::Event event = ReadInput(deadline);
    // Whoever reads keys next acts on a break or a hang-up; TakeResize
    // tells the next frame of a resize.
    if (event == Terminal::Event::kBreak || event == Terminal::Event::kHangUp) {
      return;
    }
  }
}

bool Console::HoldsAmbiguousGlyph() const {
  for (int row = 1; row <= kScreenRows; ++row) {
    const std::span<const Cell> cells = screen_.Row(row);
    if (std::any_of(cells.begin(), cells.end(), [this](const Cell& cell) {
          return code_page_.GlyphStandIn(cell.byte) != nullptr;
        })) {
      return true;
    }
  }
  return false;
}

void Console::PrintText(std::string_view text) {
  if (terminal_.break_pending()) ActOnBreak();
  screen_.PrintText(text);
  Render();
}

void Console::ZoneAdvance() {
  screen_.ZoneAdvance();
  Render();
}

void Console::NewLine() {
  screen_.NewLine();
  Render();
}

std::string Console::EnterLine(std::string_view prompt) {
  screen_.Write(prompt);
  cursor_shown_ = true;
  Render();
  LineEditor editor(screen_);
  for (;;) {
    const Key key = ReadKey();
    if (editor.Handle(key)) break;
    Render();
  }
  cursor_shown_ = false;
  Render();
  return editor.entry();
}

void Console::WriteReport(std::string_view text) {
  LetToneFinish();
  screen_.NewLine();
  screen_.Write(text);
  Render();
}

void Console::CloseConsole() {
  if (closed_) return;
  closed_ = true;
  LetToneFinish();
  terminal_.Write(renderer_.Close(screen_));
  AwaitProbeAnswers(/*until_decided=*/false);
}

void Console::Render() {
  if (terminal_.TakeResize()) {
    size_ = terminal_.size();
    renderer_.Invalidate();
  }
  if (probed_ && ambiguous_width_ == AmbiguousWidth::kUnknown &&
      HoldsAmbiguousGlyph()) {
    // The first frame that shows such a glyph needs the width; without an
    // answer by the deadline they are drawn as they are.
    AwaitProbeAnswers(/*until_decided=*/true);
    if (ambiguous_width_ == AmbiguousWidth::kUnknown) {
      ambiguous_width_ = AmbiguousWidth::kOneCell;
    }
  }
  const Effects effects = screen_.TakeEffects();
  const std::string& frame = renderer_.Frame(
      screen_, effects,
      FrameTarget{size_, terminal_.utf8(), cursor_shown_,
                  ambiguous_width_ == AmbiguousWidth::kTwoCells});
  if (!frame.empty()) terminal_.Write(frame);
  if (effects.bells > 0) last_bell_ = terminal_.Now();
}

void Console::AcknowledgeBreak() {
  if (terminal_.break_pending()) DiscardBreak();
}

void Console::DiscardBreak() {
  terminal_.AcknowledgeBreak();
  keys_.clear();
  decoder_.DropPending();
}

void Console::ActOnBreak() {
  DiscardBreak();
  cursor_shown_ = false;
  errors::EndRunByBreak();
}

void Console::EndOnHangUp() {
  // Nothing more can be typed: end as on a break request rather than wait
  // for ever on a terminal that is gone.
  cursor_shown_ = false;
  errors::EndRunByBreak();
}

void Console::LetToneFinish() {
  if (!last_bell_) return;
  const Terminal::Clock::time_point tone_end = *last_bell_ + kToneLength;
  last_bell_.reset();
  if (terminal_.Now() < tone_end) terminal_.SleepUntil(tone_end);
}

Terminal::Event Console::ReadInput(
    std::optional<Terminal::Clock::time_point> deadline) {
  std::string bytes;
  const Terminal::Event event = terminal_.Wait(deadline, &bytes);
  if (event == Terminal::Event::kInput) {
    TakeDecoded(decoder_.Feed(bytes, terminal_.Now()));
  } else if (event == Terminal::Event::kTimeout) {
    TakeDecoded(decoder_.Timeout(terminal_.Now()));
  }
  return event;
}

Key Console::ReadKey() {
  while (keys_.empty()) {
    switch (ReadInput(decoder_.Deadline())) {
      case Terminal::Event::kInput:
      case Terminal::Event::kTimeout:
        break;
      case Terminal::Event::kBreak:
        ActOnBreak();
        break;
      case Terminal::Event::kHangUp:
        EndOnHangUp();
        break;
      case Terminal::Event::kResize:
        Render();
        break;
    }
  }
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace services::console
