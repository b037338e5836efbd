// The console operations the converter and the end sequence use. Each one
// updates the screen model and has taken effect on the terminal when it
// returns.
#pragma once

#include <string>
#include <string_view>

#include "services/console/screen_model.hpp"
#include "services/console/terminal.hpp"

namespace services::console {

class Console {
 public:
  // The screen width W is the terminal's width now; it never changes.
  explicit Console(Terminal& terminal);

  // Acts on a break request made before the run's first step: clears it and
  // ends the run by services::run::EndRunByBreak(). Does nothing otherwise.
  void ActOnPendingBreak();

  void ClearScreen();
  // Acts on a pending break request (ends the run, writes nothing), applies
  // the fit rule and writes the bytes.
  void PrintText(std::string_view text);
  void ZoneAdvance();
  void NewLine();
  // Writes the prompt, reads one edited line (0..255 CP437 bytes), performs
  // NewLine. A break request, or the terminal going away, while it waits ends
  // the run by EndRunByBreak().
  std::string EnterLine(std::string_view prompt);

  // The error report row: lets a tone finish, NewLine, then the text by
  // character output, without the fit rule and ignoring any break request.
  void WriteReport(std::string_view text);

  // Lets a tone finish, then shows the display's cursor at the console
  // cursor. Changes nothing on the screen.
  void CloseConsole();

  const ScreenModel& screen() const { return screen_; }

 private:
  Terminal& terminal_;
  ScreenModel screen_;
};

}  // namespace services::console
