// The console operations the converter and the end sequence use. Each one
// updates the screen model and has taken effect on the terminal when it
// returns.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "services/console/key.hpp"
#include "services/console/key_decoder.hpp"
#include "services/console/renderer.hpp"
#include "services/console/screen_model.hpp"
#include "services/console/terminal.hpp"

namespace services::console {

class Console {
 public:
  // How long the tone of byte 7 sounds; the end waits for it.
  static constexpr std::chrono::milliseconds kToneLength{250};

  // The screen width W is the terminal's width now; it never changes.
  // Hides the display's cursor; draws nothing else until the first
  // ClearScreen.
  explicit Console(Terminal& terminal);

  // Acts on a break request made before the run's first step: clears it and
  // ends the run by services::errors::EndRunByBreak(). Does nothing otherwise.
  void ActOnPendingBreak();

  void ClearScreen();
  // Acts on a pending break request (ends the run, writes nothing), applies
  // the fit rule (ScreenModel::PrintText) and writes the bytes.
  void PrintText(std::string_view text);
  // ScreenModel::ZoneAdvance.
  void ZoneAdvance();
  void NewLine();
  // Writes the prompt, reads one edited line (0..255 CP437 bytes), performs
  // NewLine. A break request, or the terminal going away, while it waits ends
  // the run by EndRunByBreak(). Keys read in one go with an earlier Enter
  // are kept, in order, for the next entry.
  std::string EnterLine(std::string_view prompt);

  // Clears a break request that was acted on outside the console (a write
  // to a slow device it interrupted) and discards the keys typed and not
  // yet read, as acting on it here does; the run is over then. Does nothing
  // when no break request is pending.
  void AcknowledgeBreak();

  // The error report row: lets a tone finish, NewLine, then the text by
  // character output, without the fit rule and ignoring any break request.
  void WriteReport(std::string_view text);

  // Lets a tone finish, then shows the display's cursor at the console
  // cursor. Changes nothing on the screen. Later calls do nothing.
  void CloseConsole();

  const ScreenModel& screen() const { return screen_; }

 private:
  // Sends one frame for what the model did since the last one.
  void Render();
  // Clears the break request and drops every key typed and not handled:
  // those the terminal still holds, those decoded, and a part-decoded one.
  void DiscardBreak();
  // Clears the break request, drops the keys already read, ends the run.
  [[noreturn]] void ActOnBreak();
  // Ends the run as a break does once the terminal has gone away; there is
  // no request to clear.
  [[noreturn]] void EndOnHangUp();
  // Waits until kToneLength after the last byte 7 sent.
  void LetToneFinish();
  // The next key, waiting for it; ends the run on a break or hang-up.
  Key ReadKey();

  Terminal& terminal_;
  // The display's size as last asked: at start and after each resize the
  // terminal reports, so that a frame costs no query of its own.
  Terminal::Size size_;
  ScreenModel screen_;
  Renderer renderer_;
  KeyDecoder decoder_;
  std::deque<Key> keys_;       // decoded but not yet handled (typed ahead)
  bool cursor_shown_ = false;  // wanted: only while EnterLine waits
  std::optional<Terminal::Clock::time_point> last_bell_;
  bool closed_ = false;
};

}  // namespace services::console
