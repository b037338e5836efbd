// The batch's lines on its two streams, and the progress line below them.
#include "batch/run/printer.hpp"

#include "batch/run/progress.hpp"
#include "batch/util/shown_text.hpp"

namespace batch {
namespace {

// Back to the row's start, the row erased.
constexpr const char kEraseLine[] = "\r\x1b[K";

}  // namespace

void Printer::Line(std::FILE* stream, const std::string& text) {
  const MutexLock lock(mutex_);
  // On the progress line's terminal, the line goes with the erase before
  // it and the progress line after it, in one write, so that the terminal
  // never shows the one without the other.
  const bool below = !shown_.empty() && OnTheTerminal(stream);
  std::string bytes = below ? kEraseLine : "";
  bytes += ShownText(text);
  bytes += '\n';
  if (below) bytes += shown_;
  std::fputs(bytes.c_str(), stream);
  std::fflush(stream);
}

void Printer::Redraw(const Progress& progress,
                     std::chrono::steady_clock::time_point start) {
  if (!progress_) return;
  ProgressState state;
  state.codes_done = progress.codes_done;
  state.codes_total = total_;
  state.codes_started = progress.codes_started;
  state.keys_walked = progress.keys_walked;
  state.keys_known = progress.keys_known;
  state.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const MutexLock lock(mutex_);
  shown_ = "\r" + ProgressLine(state) + "\x1b[K";
  std::fputs(shown_.c_str(), streams_.err);
  std::fflush(streams_.err);
}

void Printer::Erase() {
  const MutexLock lock(mutex_);
  if (shown_.empty()) return;
  std::fputs(kEraseLine, streams_.err);
  std::fflush(streams_.err);
  shown_.clear();
}

}  // namespace batch
