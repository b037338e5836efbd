// The scripted terminal: steps are consumed by Wait, the clock moves only
// by pauses, timeouts and sleeps, and writes are recorded.
#include "support/fake_terminal.hpp"

#include <algorithm>
#include <stdexcept>

namespace test_support {

namespace {

// A console that keeps waiting while nothing can be read (after a hang-up,
// on a deadline already passed, on a break it ignores) is spinning: fail
// loudly instead of looping for ever.
constexpr int kMaxWaitsWithoutInput = 1000;

}  // namespace

FakeTerminal::FakeTerminal(Size size, bool utf8)
    : size_(size), utf8_(utf8), now_(start()) {}

// Lies one hour past the clock's epoch, so a deadline up to an hour before the start is still no
// negative time.
FakeTerminal::Clock::time_point FakeTerminal::start() {
  return Clock::time_point{} + std::chrono::hours(1);
}

FakeTerminal& FakeTerminal::Type(std::string_view bytes) {
  Step step;
  step.kind = Step::Kind::kInput;
  step.bytes = std::string(bytes);
  script_.push_back(std::move(step));
  return *this;
}

FakeTerminal& FakeTerminal::Pause(std::chrono::milliseconds duration) {
  Step step;
  step.kind = Step::Kind::kPause;
  step.pause = duration;
  script_.push_back(std::move(step));
  return *this;
}

FakeTerminal& FakeTerminal::Break() {
  Step step;
  step.kind = Step::Kind::kBreak;
  script_.push_back(std::move(step));
  return *this;
}

FakeTerminal& FakeTerminal::BreakAfterInputConsumed() {
  // Searches from the newest step back, so the break joins the last typed bytes even when other
  // steps follow them: after Type and then Pause, it comes before the pause.
  const auto last_input = std::find_if(
      script_.rbegin(), script_.rend(),
      [](const Step& step) { return step.kind == Step::Kind::kInput; });
  if (last_input == script_.rend()) {
    break_pending_ = true;
  } else {
    last_input->break_after = true;
  }
  return *this;
}

FakeTerminal& FakeTerminal::HangUp() {
  Step step;
  step.kind = Step::Kind::kHangUp;
  script_.push_back(std::move(step));
  return *this;
}

FakeTerminal& FakeTerminal::Resize(Size size) {
  Step step;
  step.kind = Step::Kind::kResize;
  step.size = size;
  script_.push_back(std::move(step));
  return *this;
}

FakeTerminal& FakeTerminal::AnswerQueries(int glyph_width, bool fence) {
  answers_queries_ = true;
  answer_glyph_width_ = glyph_width;
  answer_fence_ = fence;
  return *this;
}

void FakeTerminal::RequestBreak() { break_pending_ = true; }

void FakeTerminal::SetSize(Size size) {
  size_ = size;
  resized_ = true;
  // Two flags, because Wait and TakeResize each report the change once, and reading it through one
  // must not hide it from the other.
  resize_to_report_ = true;
}

void FakeTerminal::ClearOutput() {
  output_.clear();
  writes_.clear();
  write_times_.clear();
}

void FakeTerminal::Write(std::string_view bytes) {
  output_.append(bytes);
  writes_.emplace_back(bytes);
  write_times_.push_back(now_);
  if (!answers_queries_) return;
  constexpr std::string_view kAskPosition = "\x1b[6n";
  constexpr std::string_view kAskAttributes = "\x1b[c";
  // Looks at each escape character in turn, so several queries in one write are answered in their
  // order. A query split over two writes is not recognised.
  for (std::size_t at = bytes.find('\x1b'); at != std::string_view::npos;
       at = bytes.find('\x1b', at + 1)) {
    const std::string_view rest = bytes.substr(at);
    if (rest.starts_with(kAskPosition) && answer_glyph_width_ > 0) {
      // The cursor starts in column 1, so a glyph 2 cells wide is reported as column 3.
      answers_ += "\x1b[2;" + std::to_string(1 + answer_glyph_width_) + "R";
    } else if (rest.starts_with(kAskAttributes) && answer_fence_) {
      answers_ += "\x1b[?1;2c";
    }
  }
}

// Pending state is reported before the script goes on, in the order hang-up, break, resize,
// answers. Script steps that only change state go round the loop again, and the checks at its top
// then report them. A hang-up stays for good and a break stays until AcknowledgeBreak, so repeated
// calls return the same event.
FakeTerminal::Event FakeTerminal::Wait(
    std::optional<Clock::time_point> deadline, std::string* bytes) {
  ++waits_;
  // Only handing over bytes resets this count; timeouts, breaks and resizes all add to it.
  if (++waits_without_input_ > kMaxWaitsWithoutInput) {
    throw std::runtime_error(
        "FakeTerminal: Wait called again and again with nothing to read");
  }
  for (;;) {
    if (hung_up_) return Event::kHangUp;
    if (break_pending_) return Event::kBreak;
    if (resize_to_report_) {
      resize_to_report_ = false;
      return Event::kResize;
    }
    if (!answers_.empty()) {
      bytes->append(answers_);
      answers_.clear();
      waits_without_input_ = 0;
      return Event::kInput;
    }
    if (script_.empty()) {
      // Nothing will ever be typed again: a deadline still passes, and
      // then the terminal is as good as gone.
      if (deadline) {
        // A deadline already passed must not turn the clock back.
        now_ = std::max(now_, *deadline);
        return Event::kTimeout;
      }
      hung_up_ = true;
      continue;
    }
    Step& step = script_.front();
    switch (step.kind) {
      case Step::Kind::kInput:
        bytes->append(step.bytes);
        waits_without_input_ = 0;
        // The step is a reference to the front of the script, so its fields are read before
        // pop_front destroys it.
        if (step.break_after) break_pending_ = true;
        script_.pop_front();
        return Event::kInput;
      case Step::Kind::kPause:
        // With a pause of 500 ms and a deadline 200 ms ahead, the clock moves on 200 ms, 300 ms of
        // the pause stay in the script, and the call times out. A deadline exactly at the pause's
        // end times out as well and leaves a pause of zero, which a later call with a later
        // deadline steps over.
        if (deadline && *deadline <= now_ + step.pause) {
          // A deadline already reached times out at once and uses up none of the pause.
          if (*deadline > now_) {
            step.pause -= *deadline - now_;
            now_ = *deadline;
          }
          return Event::kTimeout;
        }
        now_ += step.pause;
        script_.pop_front();
        continue;
      case Step::Kind::kBreak:
        break_pending_ = true;
        script_.pop_front();
        continue;
      case Step::Kind::kHangUp:
        hung_up_ = true;
        script_.pop_front();
        continue;
      case Step::Kind::kResize:
        size_ = step.size;
        resized_ = true;
        resize_to_report_ = true;
        script_.pop_front();
        continue;
    }
  }
}

// A break tied to a discarded input step by BreakAfterInputConsumed is lost with that step.
// Answers to queries not yet read are kept.
void FakeTerminal::AcknowledgeBreak() {
  break_pending_ = false;
  ++breaks_acknowledged_;
  // Keys already typed (script input not yet read, up to the next pause or
  // other event) are thrown away.
  while (!script_.empty() && script_.front().kind == Step::Kind::kInput) {
    discarded_bytes_ += script_.front().bytes.size();
    script_.pop_front();
  }
}

bool FakeTerminal::TakeResize() {
  const bool resized = resized_;
  resized_ = false;
  return resized;
}

// Moves the clock without touching the script, so a pause still to come keeps its full length.
void FakeTerminal::SleepUntil(Clock::time_point when) {
  if (when <= now_) return;
  slept_ += when - now_;
  now_ = when;
}

}  // namespace test_support
