// What each key does to the entry buffer and to the screen while a line is
// entered. Works on the screen model only; reading keys is the caller's job.
#include "services/console/line_editor.hpp"

#include "services/console/control_bytes.hpp"

namespace services::console {

namespace {

constexpr unsigned char kNoCodeByte = 0;  // what a key without a code adds

// The key table goes by character code: a character key carrying 13, 8 or
// 27 acts as Enter, Backspace or Esc.
Key::Kind KindOf(const Key& key) {
  if (key.kind != Key::Kind::kCharacter) return key.kind;
  switch (key.code) {
    case control::kCarriageReturn:
      return Key::Kind::kEnter;
    case control::kBackspace:
      return Key::Kind::kBackspace;
    case control::kEscape:
      return Key::Kind::kEscape;
    default:
      return Key::Kind::kCharacter;
  }
}

}  // namespace

LineEditor::LineEditor(ScreenModel& screen) : screen_(screen) {}

bool LineEditor::Handle(const Key& key) {
  switch (KindOf(key)) {
    case Key::Kind::kEnter:
      screen_.NewLine();
      return true;
    case Key::Kind::kBackspace:
      if (!entry_.empty()) EraseLast();
      return false;
    case Key::Kind::kEscape:
      while (!entry_.empty()) EraseLast();
      return false;
    case Key::Kind::kCharacter:
      Append(key.code);
      return false;
    case Key::Kind::kNoCode:
      Append(kNoCodeByte);
      return false;
  }
  return false;
}

void LineEditor::Append(unsigned char byte) {
  if (entry_.size() >= kMaxEntryBytes) return;  // refused without a signal
  entry_.push_back(static_cast<char>(byte));
  screen_.PutByte(byte);
}

void LineEditor::EraseLast() {
  entry_.pop_back();
  // Left, blank, left: also reaches back over the start of a row.
  screen_.PutByte(control::kCursorLeft);
  screen_.PutByte(kBlank);
  screen_.PutByte(control::kCursorLeft);
}

}  // namespace services::console
