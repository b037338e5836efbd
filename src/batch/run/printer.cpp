// The batch's lines on its two streams, and the progress line between
// them.
#include "batch/run/printer.hpp"

#include "batch/run/progress.hpp"
#include "batch/util/shown_text.hpp"

namespace batch {
namespace {

constexpr const char kEraseLine[] = "\r\x1b[K";

}  // namespace

void Printer::Line(std::FILE* stream, const std::string& text) {
  const MutexLock lock(mutex_);
  EraseLocked();
  std::fputs(ShownText(text).c_str(), stream);
  std::fputc('\n', stream);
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
  std::fputs(("\r" + ProgressLine(state) + "\x1b[K").c_str(), streams_.err);
  std::fflush(streams_.err);
  shown_ = true;
}

void Printer::Erase() {
  const MutexLock lock(mutex_);
  EraseLocked();
}

void Printer::EraseLocked() {
  if (!shown_) return;
  std::fputs(kEraseLine, streams_.err);
  std::fflush(streams_.err);
  shown_ = false;
}

}  // namespace batch
