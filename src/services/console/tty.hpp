// The real terminal edge: the controlling terminal in raw mode, the
// process's signals, the Linux console's bell pitch, and byte I/O. The only
// code that touches termios, terminal ioctls, signal dispositions and the
// signal mask; it knows nothing of the screen's contents, and of escape
// sequences only the bell's and those that give the terminal back when a
// signal stops or ends the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/console/terminal.hpp"

struct termios;

namespace services::console {

// Holds back every signal that can be held (all but SIGKILL and SIGSTOP)
// from its construction on, so that a signal sent during start-up waits
// instead of finding its default action in force: a Tty opened while it
// holds lets the held signals through once its handlers are in place, and a
// break request among them is then acted on before the first screen. The
// destructor puts the signal mask back as it was at construction (its
// signals pending by then meet whatever disposition is in force). Made
// first thing in main; at most one exists at a time.
class StartupSignalHold {
 public:
  StartupSignalHold();
  ~StartupSignalHold();
  StartupSignalHold(const StartupSignalHold&) = delete;
  StartupSignalHold& operator=(const StartupSignalHold&) = delete;
};

// The controlling terminal. At most one Tty exists at a time (the signal
// handlers are process-wide).
//
// While it lives, the terminal is in raw mode, set with TCSANOW (keys typed
// ahead are kept):
//   input     no line editing, echo, flow control, CR-to-NL or other
//             translation, nor signal keys: Ctrl+S, Ctrl+Q, Ctrl+C,
//             Ctrl+Z and Ctrl+\ are keys; 8-bit characters; BRKINT on, so
//             a BREAK on the line (the Linux console's Ctrl+Break) raises
//             SIGINT
//   output    no processing: bytes reach the terminal as they are (a line
//             feed moves down only)
//
// and the signals have these dispositions. No handler restarts an
// interrupted call (no SA_RESTART); those that set a flag only set it and
// write a byte to the self-pipe.
//   signals                              disposition
//   SIGINT SIGTERM SIGHUP SIGQUIT        set the break request
//   SIGUSR1 SIGUSR2 SIGALRM SIGVTALRM
//   SIGPROF SIGXCPU SIGPWR SIGSTKFLT
//   SIGIO, SIGRTMIN..SIGRTMAX
//   SIGWINCH                             sets the resize flag
//   SIGPIPE SIGXFSZ                      ignored: the write fails with
//                                        EPIPE or EFBIG instead
//   SIGSEGV SIGBUS SIGILL SIGFPE         on the alternate signal stack (a
//   SIGABRT SIGTRAP SIGSYS               stack overflow too): give the
//                                        terminal back, then the default
//                                        action (the process ends by the
//                                        signal, with its core dump where
//                                        the system makes one)
//   SIGTSTP                              gives the terminal back, then
//                                        stops the process by SIGSTOP
//                                        (which no process group discards)
//   SIGCONT                              the next Wait reports kResize and
//                                        TakeResize is true once; the next
//                                        Wait, Write or TakeResize first
//                                        applies raw mode and the bell's
//                                        pitch again (the terminal may have
//                                        been changed and drawn on)
//
// On the Linux console (TERM=linux) the bell sounds at 800 Hz for 250 ms:
// ESC [ 10 ; 800 ] ESC [ 11 ; 250 ] at open.
//
// A handler gives the terminal back with async-signal-safe calls only,
// writing without waiting (the descriptor is non-blocking), and not at all
// while another process group is in the foreground (a job in the
// background leaves the terminal alone). It sends
//   bytes                   effect
//   ESC 7  ESC [ r  ESC 8   scrolling region reset, the cursor kept where
//                           it stands (DECSTBM homes it: DECSC, DECRC)
//   ESC [ 0 m               default colours
//   ESC [ ? 25 h            the cursor shown
//   ESC [ 10 ] ESC [ 11 ]   the bell's defaults (Linux console only)
// then restores the settings saved at open with TCSANOW (nothing waits for
// output the terminal may never take).
//
// The destructor undoes open in reverse order:
//   step                    how
//   the bell's pitch        ESC [ 10 ] ESC [ 11 ] (Linux console only)
//   the settings            restored byte for byte, TCSADRAIN (after the
//                           output written)
//   the signal mask         held again, if a StartupSignalHold held it at
//                           open
//   the dispositions        the previous ones, and the previous alternate
//                           signal stack
// The scrolling region, colours and cursor visibility are the console's:
// CloseConsole gives them back before the Tty goes.
class Tty final : public Terminal {
 public:
  static constexpr const char* kControllingTerminal = "/dev/tty";

  // Opens the controlling terminal, /dev/tty, so that redirected standard
  // input and output change nothing. On failure returns null and sets
  // *error to one lower-case line saying what failed, meant to follow
  // "addrexport: " on standard error, for example
  //   "needs a terminal: cannot open /dev/tty: no such device or address"
  // (no controlling terminal), or
  //   "needs a terminal: cannot read the settings of /dev/tty: ..."
  // Nothing is left changed after a failure.
  static std::unique_ptr<Tty> Open(std::string* error);

  // As Open, for the terminal device at `path` (tests: a pseudo-terminal's
  // slave). The device does not become the controlling terminal.
  static std::unique_ptr<Tty> OpenDevice(const std::string& path,
                                         std::string* error);

  ~Tty() override;
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  // TIOCGWINSZ now; 24 by 80 when it fails or reports 0.
  Size size() const override;
  // Decided at open from the locale variables (LocaleSpeaksUtf8).
  bool utf8() const override { return utf8_; }
  // True: a terminal answers on the line it is read from.
  bool answers_queries() const override { return true; }

  // Writes all bytes, retrying partial writes and EINTR. A terminal that
  // has gone away (EIO and the like) swallows them and Wait reports
  // kHangUp from then on. After a SIGCONT, raw mode is applied again
  // before the next byte goes out.
  void Write(std::string_view bytes) override;

  // In this order: kBreak while a break request is pending; kResize once
  // after each SIGWINCH or SIGCONT; kHangUp, at once and every time, once the
  // terminal has gone away (end of input, EIO, POLLHUP, POLLERR, POLLNVAL);
  // kInput with the bytes there are (appended to *bytes, without waiting for
  // more); kTimeout at `deadline`. A signal wakes a waiting call at once.
  Event Wait(std::optional<Clock::time_point> deadline,
             std::string* bytes) override;

  bool break_pending() const override;
  // Clears the break request and discards the keys typed and not yet read
  // (TCIFLUSH). The Tty itself holds no keys back.
  void AcknowledgeBreak() override;
  // True once after each SIGWINCH or SIGCONT, independently of Wait's
  // kResize: the display is to be drawn again in full.
  bool TakeResize() override;

  // steady_clock.
  Clock::time_point Now() const override;
  void SleepUntil(Clock::time_point when) override;

 private:
  // The undo steps of the changes made at open, each pushed as its change
  // is made. Unwind runs them last first, each once.
  class UndoStack {
   public:
    void Push(std::function<void()> step);
    void Unwind();

   private:
    std::vector<std::function<void()>> steps_;
  };

  Tty() = default;

  // The stages of OpenDevice, in the order it runs them. Each makes its
  // change and pushes the step that undoes it (none for those that change
  // nothing or decide to change nothing); one that returns false has
  // changed nothing and set *error to its line.
  //
  // Marks the one Tty of the process as open ("the terminal is already in
  // use" when one is).
  [[nodiscard]] bool Claim(std::string* error);
  // Opens the terminal at `path`, non-blocking.
  [[nodiscard]] bool OpenFile(const std::string& path, std::string* error);
  // The settings to restore at the end: *saved.
  [[nodiscard]] bool ReadSettings(const std::string& path, ::termios* saved,
                                  std::string* error);
  // What the stop and fault handlers give back: the settings and the reset
  // bytes (the Linux console decided from TERM).
  void KeepForHandlers(const ::termios& saved);
  // The self-pipe, with the break request and the signal flags cleared.
  [[nodiscard]] bool CreateSignalPipe(std::string* error);
  // The fault handlers' alternate stack, unless the process has one or none
  // can be had.
  void InstallAlternateStack();
  // Every disposition, one undo step each.
  [[nodiscard]] bool InstallHandlers(std::string* error);
  // The signal mask a StartupSignalHold found, when one holds.
  void ReleaseStartupHold();
  [[nodiscard]] bool EnterRawMode(const std::string& path,
                                  const ::termios& saved, std::string* error);
  // Reads the keys typed before raw mode and undoes their CR-to-NL.
  void TakeTypedAhead(const ::termios& saved);
  // The bell's pitch, on the Linux console.
  void SetBellPitch();

  // Takes what the resize and continue handlers flagged; after a continue,
  // applies raw mode again and flags a redraw.
  void CollectSignals();
  void TakeTerminalBack();
  void DrainWakePipe();
  void WriteAll(std::string_view bytes);
  bool WaitWritable();

  int fd_ = -1;       // the terminal, non-blocking
  int wake_fd_ = -1;  // read end of the self-pipe the handlers write to
  bool utf8_ = true;
  bool hung_up_ = false;
  // Set once a break request was seen while output waited: a terminal that
  // then takes nothing for kStuckOutputLimit counts as gone.
  bool stopping_ = false;
  static constexpr std::chrono::milliseconds kStuckOutputLimit{1000};
  // Keys typed before raw mode, read at open: the line discipline had
  // already turned their Enter into a line feed, which is turned back.
  std::string typed_ahead_;
  bool resize_for_wait_ = false;  // also set by a continue
  bool resize_for_take_ = false;
  bool linux_console_ = false;  // the bell's pitch is set
  // The memory of the alternate signal stack while it is installed.
  std::vector<char> alternate_stack_;
  // Applies the raw mode of open again (after a stop); errors ignored.
  // Empty outside raw mode.
  std::function<void()> reapply_raw_mode_;
  UndoStack undo_;
};

// Whether the terminal is taken to speak UTF-8, from the values of LC_ALL,
// LC_CTYPE and LANG (empty when unset): the first non-empty one decides;
// it is false only when it names a codeset other than UTF-8, as in
// "de_DE.ISO-8859-1". No locale, "C", "POSIX", "de_DE" and "C.UTF-8" all
// count as UTF-8.
bool LocaleSpeaksUtf8(std::string_view lc_all, std::string_view lc_ctype,
                      std::string_view lang);

// Whether TERM names the Linux console ("linux", "linux-16color", ...).
bool IsLinuxConsole(std::string_view term);

}  // namespace services::console
