// The console operations the converter and the end sequence use. Each one
// updates the screen model and has taken effect on the terminal when it
// returns.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/codepage/code_page.hpp"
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
  // ClearScreen. The screen shows the glyphs of `code_page`, and a typed
  // character enters its byte there.
  explicit Console(Terminal& terminal, codepage::CodePage code_page = {});

  // How long the answers to the width probe are waited for, from the probe.
  static constexpr std::chrono::milliseconds kProbeWait{1000};
  // The row the probe draws on and asks about (row 1 would make its
  // answer CSI 1 ; 2 R, which is xterm's Shift+F3).
  static constexpr int kProbeRow = 2;

  // Acts on a break request made before the run's first step: clears it and
  // ends the run by services::errors::EndRunByBreak(). Does nothing otherwise.
  void ActOnPendingBreak();

  // The first one also sends the width probe (see ProbeGlyphWidth).
  void ClearScreen();
  // Acts on a pending break request (ends the run, writes nothing), applies
  // the fit rule (ScreenModel::PrintText) and writes the bytes.
  void PrintText(std::string_view text);
  // ScreenModel::ZoneAdvance.
  void ZoneAdvance();
  void NewLine();
  // Writes the prompt, reads one edited line (0..255 bytes of the console's
  // code page), performs NewLine. A break request, or the terminal going
  // away, while it waits ends the run by EndRunByBreak(). Keys read in one
  // go with an earlier Enter are kept, in order, for the next entry.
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
  // cursor, then waits what is left of kProbeWait for the probe's last
  // answer if it has not come, so that none is left for the shell to read.
  // Changes nothing on the screen. Later calls do nothing.
  void CloseConsole();

  // How the display draws the glyphs of ambiguous East Asian width.
  enum class AmbiguousWidth {
    kUnknown,   // not decided yet: nothing of the kind has been drawn
    kOneCell,   // drawn as they are (the terminal is not asked, or says so)
    kTwoCells,  // the terminal said two cells: drawn as one-cell stand-ins
  };
  AmbiguousWidth ambiguous_width() const { return ambiguous_width_; }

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
  // Waits for the terminal until `deadline` and decodes what it gives
  // (TakeDecoded), or what the decoder's own deadline completes; returns
  // what the wait ended with.
  Terminal::Event ReadInput(
      std::optional<Terminal::Clock::time_point> deadline);

  // The width probe, sent once right after the first clear, in one write:
  // the cursor saved (ESC 7); for each probe glyph, the glyph at row
  // kProbeRow, column 1 and a cursor-position request (ESC [ 6 n); a
  // device-attributes request (ESC [ c) as the fence, answered after
  // them; row kProbeRow erased (ESC [ 2 K) and the cursor restored
  // (ESC 8). Not sent, and the glyphs drawn as they are, to a terminal
  // that answers nothing, that has fewer than 2 rows or 3 columns, or
  // that is not sent UTF-8. The answers never become keys (KeyDecoder).
  void ProbeGlyphWidth();
  // Keys the decoder made, kept for the entry; the probe's answers it took
  // out decide the width, if they come before kProbeWait has passed: two
  // cells when a position report puts the cursor past column 2, one when
  // the fence comes without one. After kProbeWait it is one.
  void TakeDecoded(const std::vector<Key>& keys);
  // Reads the terminal until the fence's answer has come (or, with
  // `until_decided`, until the width is decided), kProbeWait after the
  // probe has passed, or a break request or hang-up stops it. Keys read
  // meanwhile are kept.
  void AwaitProbeAnswers(bool until_decided);
  // Whether the model holds a glyph of ambiguous width anywhere.
  bool HoldsAmbiguousGlyph() const;

  Terminal& terminal_;
  codepage::CodePage code_page_;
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
  bool probed_ = false;  // the probe was sent, or left out for good
  AmbiguousWidth ambiguous_width_ = AmbiguousWidth::kUnknown;
  // kProbeWait after the probe: the end of any wait for its answers.
  std::optional<Terminal::Clock::time_point> probe_deadline_;
};

}  // namespace services::console
