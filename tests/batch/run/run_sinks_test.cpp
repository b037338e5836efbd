// The run's events through its sinks, with sinks that fail where a test
// tells them: a failure in any event, of any sink, raised as the file
// services raise it or as a sink's own, is told once, stops the run, and
// ends every event after it, for every sink.
#include "batch/run/run_sinks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_run.hpp"
#include "services/files/file_error.hpp"

namespace batch {
namespace {

using services::errors::ErrorNumber;
using services::files::FileError;
using services::files::FileOperation;

enum class Event {
  kSkipped,
  kCode,
  kLeftover,
  kEndOfCodes,
  kTotal,
  kVerdict,
  kCommit
};

const char* NameOf(Event event) {
  switch (event) {
    case Event::kSkipped:
      return "skipped";
    case Event::kCode:
      return "code";
    case Event::kLeftover:
      return "leftover";
    case Event::kEndOfCodes:
      return "end of codes";
    case Event::kTotal:
      return "total";
    case Event::kVerdict:
      return "verdict";
    case Event::kCommit:
      break;
  }
  return "commit";
}

// How a sink fails.
enum class Failure { kFileService, kSinksOwn };

// Notes each event it takes in `log`, and fails at `fails_at`.
class ScriptedSink final : public RunSink {
 public:
  ScriptedSink(std::string name, std::vector<std::string>& log,
               std::optional<Event> fails_at, Failure failure)
      : name_(std::move(name)),
        log_(log),
        fails_at_(fails_at),
        failure_(failure) {}

 private:
  void Take(Event event) {
    log_.push_back(name_ + ": " + NameOf(event));
    if (event != fails_at_) return;
    if (failure_ == Failure::kFileService) {
      throw FileError(FileOperation::kWrite, ErrorNumber::kDiskFull, {}, ENOSPC,
                      name_);
    }
    throw SinkError(CodeError(ErrorKind::kInternal, name_, "refused"));
  }
  void TakeSkipped(const SkippedName&) override { Take(Event::kSkipped); }
  void TakeCode(const CodeRecord&) override { Take(Event::kCode); }
  void TakeLeftover(std::string_view, std::uint64_t) override {
    Take(Event::kLeftover);
  }
  void TakeEndOfCodes() override { Take(Event::kEndOfCodes); }
  void TakeRunTotal(const RunTotals&) override { Take(Event::kTotal); }
  void TakeVerdict(const RunVerdict&) override { Take(Event::kVerdict); }
  void PutInPlace() override { Take(Event::kCommit); }

  std::string name_;
  std::vector<std::string>& log_;
  std::optional<Event> fails_at_;
  Failure failure_;
};

// The run's side of its sinks: its two streams captured, its printer and
// its stop request.
struct RunSide {
  RunSide() {
    streams.out = out.stream();
    streams.err = err.stream();
  }
  Capture out, err;
  Streams streams;
  Printer printer{streams, false, 1};
  std::atomic<bool> stop{false};
};

// Every event of a run, in order, as the run hands them to its sinks; what
// each call returned, in order.
std::vector<bool> FeedARun(RunSinks& sinks) {
  const std::vector<SkippedName> skipped = {{"in/X", "no period"}};
  const std::vector<Leftover> leftovers = {{"out/Z.ASC", 3}};
  const CodeRecord record;
  return {sinks.AddSkipped(skipped),
          sinks.Add(record),
          sinks.Add(record),
          sinks.AddLeftovers(leftovers),
          sinks.EndCodes(),
          sinks.AddRunTotal(RunTotals{}),
          sinks.AddVerdict(RunVerdict{65, {StrictCheck::kLeftover}}),
          sinks.Commit()};
}

// The log of two sinks that take every event of FeedARun, in order.
std::vector<std::string> WholeLog() {
  std::vector<std::string> log;
  for (const Event event :
       {Event::kSkipped, Event::kCode, Event::kCode, Event::kLeftover,
        Event::kEndOfCodes, Event::kTotal, Event::kVerdict, Event::kCommit}) {
    for (const char* sink : {"first", "second"}) {
      log.push_back(std::string(sink) + ": " + NameOf(event));
    }
  }
  return log;
}

TEST(RunSinksTest, AFailureAnywhereIsToldOnceAndEndsEveryEventAfterIt) {
  const std::vector<std::string> whole = WholeLog();
  for (const Failure failure : {Failure::kFileService, Failure::kSinksOwn}) {
    for (const char* failing : {"first", "second"}) {
      for (const Event event :
           {Event::kSkipped, Event::kCode, Event::kLeftover, Event::kEndOfCodes,
            Event::kTotal, Event::kVerdict, Event::kCommit}) {
        SCOPED_TRACE(std::string(failing) + " fails at " + NameOf(event) +
                     (failure == Failure::kSinksOwn ? ", its own failure"
                                                    : ", a file's"));
        std::vector<std::string> log;
        std::vector<std::unique_ptr<RunSink>> made;
        for (const char* sink : {"first", "second"}) {
          made.push_back(std::make_unique<ScriptedSink>(
              sink, log,
              std::string(sink) == failing ? std::optional(event)
                                           : std::nullopt,
              failure));
        }
        RunSide run;
        RunSinks sinks(std::move(made), run.printer, run.stop);

        const std::vector<bool> took = FeedARun(sinks);
        // Every sink took every event up to the failing call, and none
        // took anything after it.
        const std::string failing_call =
            std::string(failing) + ": " + NameOf(event);
        const auto end = std::find(whole.begin(), whole.end(), failing_call);
        ASSERT_NE(end, whole.end());
        EXPECT_EQ(log, std::vector<std::string>(whole.begin(), end + 1));
        // Each call said whether it went through: every one before the
        // failing event did, none from it on.
        const std::size_t calls_before =
            static_cast<std::size_t>(end - whole.begin()) / 2;
        for (std::size_t i = 0; i < took.size(); ++i) {
          EXPECT_EQ(took[i], i < calls_before) << "call " << i;
        }
        // Told as the run tells every failure of its outputs.
        const std::string message =
            failure == Failure::kFileService
                ? "cannot write " + std::string(failing) +
                      ": No space left on device (error 61)"
                : CodeError(ErrorKind::kInternal, failing, "refused").message();
        ASSERT_TRUE(sinks.failure().has_value());
        EXPECT_EQ(sinks.failure()->message(), message);
        EXPECT_EQ(run.err.Text(), "addrexport-batch: " + message + "\n");
        EXPECT_EQ(run.out.Text(), "");
        EXPECT_TRUE(run.stop);
      }
    }
  }
}

// A failure of the run that is no sink's (its totals not adding up) is
// told, ends every event after it, and is the run's failure.
TEST(RunSinksTest, AFailureOfTheRunEndsTheSinksAsOneOfTheirs) {
  std::vector<std::string> log;
  std::vector<std::unique_ptr<RunSink>> made;
  made.push_back(std::make_unique<ScriptedSink>("only", log, std::nullopt,
                                                Failure::kSinksOwn));
  RunSide run;
  RunSinks sinks(std::move(made), run.printer, run.stop);
  ASSERT_TRUE(sinks.Add(CodeRecord{}));
  const CodeError broken(ErrorKind::kInternal, "", "the totals do not add up");
  sinks.Fail(broken);
  EXPECT_FALSE(sinks.AddRunTotal(RunTotals{}));
  EXPECT_FALSE(sinks.AddVerdict(RunVerdict{}));
  EXPECT_FALSE(sinks.Commit());
  EXPECT_EQ(log, std::vector<std::string>{"only: code"});
  ASSERT_TRUE(sinks.failure().has_value());
  EXPECT_EQ(sinks.failure()->message(), broken.message());
  EXPECT_EQ(run.err.Text(), "addrexport-batch: " + broken.message() + "\n");
}

}  // namespace
}  // namespace batch
