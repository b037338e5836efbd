// What the console needs of the terminal it draws on and reads keys from.
// The real one is Tty (the controlling terminal); tests use a scripted one.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace services::console {

class Terminal {
 public:
  using Clock = std::chrono::steady_clock;

  struct Size {
    int rows = 24;
    int columns = 80;
  };

  enum class Event {
    kInput,    // bytes were typed (appended to the caller's string)
    kTimeout,  // the deadline passed
    kBreak,    // a break request is pending
    kHangUp,   // the terminal went away (end of input, EIO, hang-up)
    kResize,   // the display's size changed, or the display was someone
               // else's meanwhile (a stopped run resumed): draw it again
  };

  virtual ~Terminal() = default;

  // The display's size now; 24 rows by 80 columns when it cannot be read.
  virtual Size size() const = 0;
  // Whether glyphs may be sent as UTF-8; otherwise bytes outside 32..126
  // are drawn as '?'.
  virtual bool utf8() const = 0;
  // Whether the display may be asked about itself: its answers come back
  // among the typed bytes. One that never answers costs a bounded wait;
  // one that says false is never asked.
  virtual bool answers_queries() const { return false; }

  // Hands all the bytes to the display (one write where the OS allows).
  // A terminal that has gone away swallows them.
  virtual void Write(std::string_view bytes) = 0;

  // Waits until keys are typed (their bytes appended to *bytes), the
  // deadline passes (none: wait without end), a break request is pending,
  // the terminal goes away, or it is resized. Returns at once with kBreak
  // while a break request is pending.
  virtual Event Wait(std::optional<Clock::time_point> deadline,
                     std::string* bytes) = 0;

  // The break request, set asynchronously (SIGINT, SIGTERM, SIGHUP and
  // the other signals that would end the process).
  virtual bool break_pending() const = 0;
  // Clears the break request and discards every key still waiting.
  virtual void AcknowledgeBreak() = 0;
  // True once after each change of the display's size, and after the
  // display was someone else's: the whole view is to be drawn again.
  virtual bool TakeResize() = 0;

  virtual Clock::time_point Now() const = 0;
  virtual void SleepUntil(Clock::time_point when) = 0;
};

}  // namespace services::console
