// A scripted terminal for driving the console without a real one: keys
// come from a script of steps, time is a fake clock, and every byte written
// is kept. Never blocks: a script that has run out reads as a hang-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/console/terminal.hpp"

namespace test_support {

class FakeTerminal : public services::console::Terminal {
 public:
  using Size = services::console::Terminal::Size;

  explicit FakeTerminal(Size size = Size{25, 80}, bool utf8 = true);

  // --- The script, consumed in order by Wait. ---

  // Bytes typed at once: one Wait hands them all over (one read).
  FakeTerminal& Type(std::string_view bytes);
  // Time passing with no key: a Wait whose deadline falls inside it times
  // out there; otherwise the clock moves on by it.
  FakeTerminal& Pause(std::chrono::milliseconds duration);
  // A break request, made when the script reaches this point (the console
  // is waiting for a key, all earlier bytes have been read).
  FakeTerminal& Break();
  // A break request made as soon as the bytes typed so far have been read
  // (the Wait that hands over the last of them sets it): the console sees it
  // at its next PrintText or its next wait for a key. With nothing typed so
  // far, the request is pending at once.
  FakeTerminal& BreakAfterInputConsumed();
  // The terminal goes away at this point: from then on Wait returns kHangUp.
  FakeTerminal& HangUp();
  // The display takes a new size at this point (Wait returns kResize).
  FakeTerminal& Resize(Size size);

  // The terminal answers queries (answers_queries() is true) from now on.
  // Each cursor-position request written (ESC [ 6 n) is answered by the
  // report of a cursor that a glyph `glyph_width` cells wide moved from
  // column 1 of row 2 (ESC [ 2 ; 1 + width R; nothing when 0), each
  // device-attributes request (ESC [ c) by ESC [ ? 1 ; 2 c when `fence`.
  // The answers are read at once: the next Wait hands them over before
  // the script goes on. Without a call, the terminal answers nothing and
  // says so; with `glyph_width` 0 and no `fence`, it says it answers but
  // leaves the answers to the script.
  FakeTerminal& AnswerQueries(int glyph_width, bool fence = true);

  // --- Changes made now, outside the script. ---

  // A break request pending from now on (until acknowledged).
  void RequestBreak();
  // A new size from now on, reported once by TakeResize (and by Wait).
  void SetSize(Size size);

  // --- What happened. ---

  // Every byte written, in order; each Write call on its own, and the fake
  // clock's time of each.
  const std::string& output() const { return output_; }
  const std::vector<std::string>& writes() const { return writes_; }
  const std::vector<Clock::time_point>& write_times() const {
    return write_times_;
  }
  // Forgets what was written so far.
  void ClearOutput();

  bool script_done() const { return script_.empty(); }
  bool hung_up() const { return hung_up_; }
  int breaks_acknowledged() const { return breaks_acknowledged_; }
  // Bytes of typed-ahead input thrown away by AcknowledgeBreak.
  std::size_t discarded_bytes() const { return discarded_bytes_; }
  // How often Wait was called, and the total time spent in SleepUntil.
  int waits() const { return waits_; }
  std::chrono::milliseconds slept() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(slept_);
  }
  // The fake clock's start: Now() - start() is the time that has passed.
  static Clock::time_point start();

  // --- Terminal ---
  Size size() const override { return size_; }
  bool utf8() const override { return utf8_; }
  bool answers_queries() const override { return answers_queries_; }
  void Write(std::string_view bytes) override;
  Event Wait(std::optional<Clock::time_point> deadline,
             std::string* bytes) override;
  bool break_pending() const override { return break_pending_; }
  void AcknowledgeBreak() override;
  bool TakeResize() override;
  Clock::time_point Now() const override { return now_; }
  void SleepUntil(Clock::time_point when) override;

 private:
  struct Step {
    enum class Kind { kInput, kPause, kBreak, kHangUp, kResize };
    Kind kind = Kind::kInput;
    std::string bytes;         // kInput
    bool break_after = false;  // kInput: break once handed over
    Clock::duration pause{0};  // kPause: what is left of it
    Size size;                 // kResize
  };

  Size size_;
  bool utf8_;
  bool answers_queries_ = false;
  int answer_glyph_width_ = 0;
  bool answer_fence_ = false;
  std::string answers_;  // answers written, not yet read
  std::deque<Step> script_;
  Clock::time_point now_;
  bool break_pending_ = false;
  bool hung_up_ = false;
  bool resized_ = false;           // for TakeResize
  bool resize_to_report_ = false;  // for Wait
  std::string output_;
  std::vector<std::string> writes_;
  std::vector<Clock::time_point> write_times_;
  int breaks_acknowledged_ = 0;
  std::size_t discarded_bytes_ = 0;
  int waits_ = 0;
  int waits_without_input_ = 0;
  Clock::duration slept_{0};
};

}  // namespace test_support
