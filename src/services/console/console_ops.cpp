// The console operations: each one changes the screen model, then sends
// one frame to the terminal. Break requests are acted on here, at the
// start of PrintText and while EnterLine waits, nowhere else.
#include "services/console/console_ops.hpp"

#include <vector>

#include "services/console/line_editor.hpp"
#include "services/errors/run_control.hpp"

namespace services::console {

Console::Console(Terminal& terminal)
    : terminal_(terminal),
      size_(terminal.size()),
      screen_(size_.columns),
      renderer_(screen_.width()) {
  terminal_.Write(renderer_.Begin());
}

void Console::ActOnPendingBreak() {
  if (terminal_.break_pending()) ActOnBreak();
}

void Console::ClearScreen() {
  screen_.ClearScreen();
  Render();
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
}

void Console::Render() {
  if (terminal_.TakeResize()) {
    size_ = terminal_.size();
    renderer_.Invalidate();
  }
  const Effects effects = screen_.TakeEffects();
  const std::string& frame = renderer_.Frame(
      screen_, effects, FrameTarget{size_, terminal_.utf8(), cursor_shown_});
  if (!frame.empty()) terminal_.Write(frame);
  if (effects.bells > 0) last_bell_ = terminal_.Now();
}

void Console::AcknowledgeBreak() {
  if (terminal_.break_pending()) DiscardBreak();
}

void Console::DiscardBreak() {
  terminal_.AcknowledgeBreak();
  keys_.clear();
  decoder_ = KeyDecoder{};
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

Key Console::ReadKey() {
  while (keys_.empty()) {
    std::string bytes;
    std::vector<Key> keys;
    switch (terminal_.Wait(decoder_.Deadline(), &bytes)) {
      case Terminal::Event::kInput:
        keys = decoder_.Feed(bytes, terminal_.Now());
        break;
      case Terminal::Event::kTimeout:
        keys = decoder_.Timeout(terminal_.Now());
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
    keys_.insert(keys_.end(), keys.begin(), keys.end());
  }
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace services::console
