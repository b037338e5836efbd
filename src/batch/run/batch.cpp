// The pool of jobs and the ordered output: each code's record is printed
// and handed to the run's sinks in the order of the codes as soon as every
// code before it is done, so nothing is interleaved and no output depends
// on the number of jobs. The jobs run at most a few codes per job ahead of
// the output, so that the records waiting behind a slow code stay few.
#include "batch/run/batch.hpp"

#include <signal.h>
#include <sysexits.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "batch/audit/ledger.hpp"
#include "batch/audit/run_total.hpp"
#include "batch/job/job.hpp"
#include "batch/job/record.hpp"
#include "batch/run/outputs.hpp"
#include "batch/run/progress.hpp"
#include "batch/run/run_ahead.hpp"
#include "batch/sinks/run_outputs.hpp"
#include "batch/sinks/sinks.hpp"
#include "batch/util/shown_text.hpp"
#include "batch/util/signal_name.hpp"
#include "batch/util/thread_annotations.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/file_error.hpp"
#include "services/files/output_target.hpp"

namespace batch {
namespace {

using Clock = std::chrono::steady_clock;
using services::files::FileError;

constexpr std::chrono::milliseconds kTick{50};
constexpr const char kEraseLine[] = "\r\x1b[K";

// Now, on the clock of files' times: what was changed before is older than
// the run.
std::int64_t RunStartNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// Every run-wide output the options name, the report's and the manifest's
// too, for the rules every output of the run obeys.
std::vector<SinkTarget> RunOutputTargets(const Options& options) {
  std::vector<SinkTarget> targets;
  if (options.report) targets.push_back({"--report", *options.report});
  if (options.manifest) targets.push_back({"--manifest", *options.manifest});
  if (options.database) targets.push_back({"--database", *options.database});
  if (options.html) targets.push_back({"--html", *options.html});
  return targets;
}

// What the run-wide outputs take of the command line, and the stop
// signals for the reading of an earlier report.
RunOutputOptions RunOutputOptionsOf(const Options& options,
                                    const Streams& streams) {
  return {options.report,    options.manifest,   options.database,
          options.html,      options.compare,    options.job.force,
          options.arguments, streams.stop_signal};
}

// Everything the batch prints, from any thread: one line at a time, its
// names' control bytes escaped, the progress line erased before it and
// drawn again after.
class Printer {
 public:
  Printer(const Streams& streams, bool progress, int total)
      : streams_(streams), progress_(progress), total_(total) {}

  void Line(std::FILE* stream, const std::string& text) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    EraseLocked();
    std::fputs(ShownText(text).c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
  }
  void Out(const std::string& text) { Line(streams_.out, text); }
  void Error(const std::string& text) {
    Line(streams_.err, "addrexport-batch: " + text);
  }

  void Redraw(const Progress& progress, Clock::time_point start)
      EXCLUDES(mutex_) {
    if (!progress_) return;
    ProgressState state;
    state.codes_done = progress.codes_done;
    state.codes_total = total_;
    state.codes_started = progress.codes_started;
    state.keys_walked = progress.keys_walked;
    state.keys_known = progress.keys_known;
    state.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::now() - start);
    const MutexLock lock(mutex_);
    std::fputs(("\r" + ProgressLine(state) + "\x1b[K").c_str(), streams_.err);
    std::fflush(streams_.err);
    shown_ = true;
  }
  void Erase() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    EraseLocked();
  }

 private:
  void EraseLocked() REQUIRES(mutex_) {
    if (!shown_) return;
    std::fputs(kEraseLine, streams_.err);
    std::fflush(streams_.err);
    shown_ = false;
  }

  const Streams& streams_;
  const bool progress_;  // whether the progress line is drawn
  const int total_;
  Mutex mutex_;  // one line at a time on either stream
  bool shown_ GUARDED_BY(mutex_) = false;
};

// How the run went, from which its exit status follows.
struct RunOutcome {
  int first_failure = 0;     // the first failing code's status, or 0
  std::string failed_first;  // and its label
  int failed = 0;            // codes that failed
  // The first failure of a sink (the report, the manifest).
  std::optional<CodeError> sink_error;
  // The first output folder that could not be flushed after the last code.
  std::optional<CodeError> sync_error;
  int stop_signal = 0;
  bool stdout_failed = false;
  // Every code's record added up as it was emitted.
  RunTotals totals;
  // Codes stopped before their conversion, and the others.
  int not_converted() const {
    return static_cast<int>(
        totals.codes_by_status[static_cast<std::size_t>(CodeStatus::kStopped)]);
  }
  int finished() const {
    return static_cast<int>(totals.codes) - not_converted();
  }
  // Export-form files of the output folders that no code of the run wrote,
  // for the run's total and --strict's leftover check.
  std::vector<Leftover> leftovers;
};

int ExitStatus(const RunOutcome& run) {
  if (run.stop_signal != 0) return 128 + run.stop_signal;
  // A report or manifest that failed during the run ended it: its status.
  if (run.sink_error && run.not_converted() != 0) {
    return run.sink_error->status();
  }
  if (run.first_failure != 0) return run.first_failure;
  if (run.sync_error) return run.sync_error->status();
  if (run.stdout_failed) return EX_IOERR;
  if (run.sink_error) return run.sink_error->status();
  return 0;
}

// What is done in the order of the codes: each code's lines printed, its
// record handed to every sink. Done by whichever worker finds the next
// code's record ready, one at a time, so that this serial part runs on the
// workers' own time instead of on a thread of its own that would compete
// with them for the processors.
class OrderedOutput {
 public:
  OrderedOutput(std::size_t codes, std::size_t window, bool audit,
                Printer& printer, std::vector<std::unique_ptr<RunSink>>& sinks,
                std::atomic<bool>& stop)
      : audit_(audit),
        printer_(printer),
        sinks_(sinks),
        stop_(stop),
        window_(window),
        records_(codes) {}

  // Waits until code `index` is within the window of the codes held.
  void WaitForTurn(std::size_t index) { window_.WaitForTurn(index); }

  // Keeps the record of code `index`, then does what is ready.
  void Store(std::size_t index, CodeRecord record) EXCLUDES(state_, emit_) {
    {
      const MutexLock lock(state_);
      records_[index] = std::move(record);
    }
    EmitReady();
  }

  // Whether every code's record has been dealt with, waiting at most
  // `wait` for it.
  bool WaitAllDone(std::chrono::milliseconds wait) EXCLUDES(state_) {
    std::unique_lock<Mutex> lock(state_);
    return all_done_.wait_for(
        lock, wait, [this]() REQUIRES(state_) { return AllDoneLocked(); });
  }

  // Where the codes' standard output lines go instead, when they are held.
  void HoldStdoutIn(services::files::Spool* held) { held_ = held; }

  // Once every worker has ended.
  RunOutcome& outcome() EXCLUDES(emit_) {
    const MutexLock lock(emit_);
    return outcome_;
  }

 private:
  bool AllDoneLocked() const REQUIRES(state_) {
    return next_ == records_.size();
  }
  bool NextReadyLocked() const REQUIRES(state_) {
    return !AllDoneLocked() && records_[next_].has_value();
  }

  // Emits every record that is next in turn, while no other worker does;
  // looks once more after letting go, for a record kept in between.
  void EmitReady() EXCLUDES(state_, emit_) {
    for (;;) {
      // Another worker is at it, and will find this record too.
      if (!emit_.try_lock()) return;
      EmitWhileReady();
      emit_.unlock();
      const MutexLock lock(state_);
      if (!NextReadyLocked()) return;
    }
  }

  // One record after the other, each taken out under state_ and emitted
  // without it.
  void EmitWhileReady() REQUIRES(emit_) EXCLUDES(state_) {
    for (;;) {
      std::optional<CodeRecord> record;
      {
        const MutexLock lock(state_);
        if (!NextReadyLocked()) return;
        record = std::move(records_[next_]);
        records_[next_].reset();
      }
      Emit(*record);
      record.reset();  // gone before the window lets another code begin
      {
        const MutexLock lock(state_);
        ++next_;
        if (AllDoneLocked()) all_done_.notify_all();
      }
      window_.Emitted();
    }
  }

  void Emit(const CodeRecord& record) REQUIRES(emit_) {
    if (const std::string line = ErrorLine(record); !line.empty()) {
      printer_.Error(line);
    }
    if (const std::string line = StdoutLine(record, audit_); !line.empty()) {
      if (held_ != nullptr) {
        HoldLine(line);
      } else {
        printer_.Out(line);
      }
    }
    AddToRunTotals(record, outcome_.totals);
    if (record.status == CodeStatus::kStopped) return;
    if (const int status = ExitStatusOf(record);
        status != 0 && outcome_.failed++ == 0) {
      outcome_.first_failure = status;
      outcome_.failed_first = record.code.label;
    }
    if (outcome_.sink_error) return;
    try {
      for (const std::unique_ptr<RunSink>& sink : sinks_) sink->Add(record);
    } catch (const FileError& e) {
      outcome_.sink_error = ErrorOf(e);
      printer_.Error(outcome_.sink_error->message());
      stop_ = true;
    } catch (const SinkError& e) {
      outcome_.sink_error = e.error();
      printer_.Error(outcome_.sink_error->message());
      stop_ = true;
    }
  }

  void HoldLine(const std::string& line) REQUIRES(emit_) {
    try {
      held_->Append(line + "\n");
    } catch (const FileError&) {
      printer_.Out(line);
    }
  }

  const bool audit_;
  Printer& printer_;
  std::vector<std::unique_ptr<RunSink>>& sinks_;
  std::atomic<bool>& stop_;
  RunAhead window_;
  Mutex state_;  // the records kept and the next one due
  std::condition_variable_any all_done_;
  std::vector<std::optional<CodeRecord>> records_ GUARDED_BY(state_);
  std::size_t next_ GUARDED_BY(state_) = 0;
  Mutex emit_;  // one emitter at a time
  RunOutcome outcome_ GUARDED_BY(emit_);
  services::files::Spool* held_ = nullptr;  // set before the workers start
};

// Starts `jobs` workers that take the codes in turn and store each record.
std::vector<std::thread> StartWorkers(int jobs, services::files::Os& os,
                                      const CodeList& codes,
                                      const JobSettings& settings,
                                      bool fail_fast, std::atomic<bool>& stop,
                                      Progress& progress,
                                      OrderedOutput& ordered,
                                      std::atomic<std::size_t>& next) {
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&, fail_fast] {
      // Each worker: the next code not taken, until none is left, begun
      // once it is its turn.
      for (;;) {
        const std::size_t i = next++;
        if (i >= codes.codes.size()) return;
        ordered.WaitForTurn(i);
        CodeRecord record =
            ConvertCode(os, codes.codes[i], static_cast<std::int64_t>(i) + 1,
                        settings, stop, progress);
        if (fail_fast && ExitStatusOf(record) != 0) stop = true;
        ordered.Store(i, std::move(record));
      }
    });
  }
  return workers;
}

// Waits until every record is out, with a look for a stop signal and the
// progress line every tick. The stop signal that arrived, or 0.
int WaitForAll(OrderedOutput& ordered, const Streams& streams,
               std::atomic<bool>& stop, Printer& printer,
               const Progress& progress) {
  const Clock::time_point start = Clock::now();
  int stop_signal = 0;
  while (!ordered.WaitAllDone(kTick)) {
    if (stop_signal == 0) {
      stop_signal = streams.stop_signal();
      if (stop_signal != 0) stop = true;
    }
    printer.Redraw(progress, start);
  }
  return stop_signal;
}

// Each of the run's own lines for every sink, in order; the failure that
// stopped them, told on standard error.
std::optional<CodeError> AddRunLines(
    std::vector<std::unique_ptr<RunSink>>& sinks,
    const std::vector<std::string>& lines, Printer& printer) {
  std::optional<CodeError> failure;
  try {
    for (const std::string& line : lines) {
      for (const std::unique_ptr<RunSink>& sink : sinks) sink->AddRunLine(line);
    }
  } catch (const FileError& e) {
    failure = ErrorOf(e);
  } catch (const SinkError& e) {
    failure = e.error();
  }
  if (failure) printer.Error(failure->message());
  return failure;
}

// The leftovers for every sink, after the last code.
void AddLeftovers(std::vector<std::unique_ptr<RunSink>>& sinks,
                  Printer& printer, RunOutcome& run) {
  if (run.sink_error || run.stop_signal != 0) return;
  std::vector<std::string> lines;
  for (const Leftover& leftover : run.leftovers) {
    lines.push_back(LeftoverLedgerLine(leftover.path, leftover.size));
  }
  run.sink_error = AddRunLines(sinks, lines, printer);
}

// Puts the sinks in place, in order, until one fails.
void CommitSinks(std::vector<std::unique_ptr<RunSink>>& sinks, Printer& printer,
                 RunOutcome& run) {
  if (run.sink_error || run.stop_signal != 0) return;
  try {
    for (const std::unique_ptr<RunSink>& sink : sinks) {
      if (std::optional<FileError> not_durable = sink->Commit()) {
        run.sink_error = ErrorOf(*not_durable);
        break;
      }
    }
  } catch (const FileError& e) {
    run.sink_error = ErrorOf(e);
  } catch (const SinkError& e) {
    run.sink_error = e.error();
  }
  if (run.sink_error) printer.Error(run.sink_error->message());
}

// The run's end, once every code is emitted and unless a signal stopped
// it: --strict's leftover check, the run's total checked, its line on
// standard output in an audit and its object last in the report.
void FinishRun(const Options& options, std::uint64_t skipped,
               std::vector<std::unique_ptr<RunSink>>& sinks, Printer& printer,
               RunOutcome& run) {
  if (run.stop_signal != 0) return;
  run.totals.skipped_names = skipped;
  run.totals.leftovers = run.leftovers.size();
  if (Has(options.job.strict_checks, StrictCheck::kLeftover) &&
      !run.leftovers.empty()) {
    std::string names;
    for (std::size_t i = 0; i < run.leftovers.size() && i < 8; ++i) {
      names += (i == 0 ? "" : ", ") + run.leftovers[i].path;
    }
    const CodeError error(
        ErrorKind::kStrict, "",
        std::string(NameOf(StrictCheck::kLeftover)) + ": " + names);
    printer.Error(error.message());
    if (run.first_failure == 0) run.first_failure = error.status();
  }
  if (const std::optional<std::string> broken =
          BrokenIdentity(IdentitiesOf(run.totals))) {
    run.sink_error = CodeError(ErrorKind::kInternal, "",
                               "the run's totals do not add up: " + *broken);
    printer.Error(run.sink_error->message());
    return;
  }
  if (options.Audit()) printer.Out("run: " + RunTotalText(run.totals));
  if (run.sink_error) return;
  run.sink_error =
      AddRunLines(sinks, {RunTotalLedgerLine(run.totals)}, printer);
}

// The line that says why the run ended before its last code, if it did.
void TellEarlyEnd(const RunOutcome& run, bool fail_fast, int total,
                  Printer& printer) {
  if (run.sink_error && run.stop_signal == 0 && run.not_converted() != 0) {
    printer.Error("the run stopped: " + std::to_string(run.not_converted()) +
                  " of " + std::to_string(total) +
                  (total == 1 ? " code" : " codes") + " not converted");
  } else if (run.stop_signal != 0) {
    printer.Error("stopped by " + SignalName(run.stop_signal) + ": " +
                  std::to_string(run.finished()) + " of " +
                  std::to_string(total) + " codes finished");
  } else if (fail_fast && run.finished() < total && run.first_failure != 0) {
    printer.Error("--fail-fast: stopped after " + run.failed_first + "; " +
                  std::to_string(total - run.finished()) + " of " +
                  std::to_string(total) + " codes not converted");
  }
}

// --all that converted no code: the line that says why, and 66 unless a
// code's failure gives the status.
void TellNothingConverted(const CodeList& codes, RunOutcome& run,
                          Printer& printer) {
  std::string why;
  if (run.failed > 0) {
    why = std::to_string(run.failed) + (run.failed == 1 ? " code" : " codes") +
          " failed";
  }
  if (!codes.skipped.empty()) {
    why += (why.empty() ? "" : ", ") + std::to_string(codes.skipped.size()) +
           (codes.skipped.size() == 1 ? " name" : " names") + " skipped";
  }
  if (why.empty()) why = "no folder holds a NAME.KEY with its NAME.ADD";
  printer.Error("--all: no billing code converted: " + why);
  if (run.first_failure == 0) run.first_failure = EX_NOINPUT;
}

// Where files were written without the owner and permissions they were
// to have (the file system keeps none, or this user may not give them):
// one line for the run.
void TellFoldersWithoutModes(Printer& printer) {
  const std::vector<std::string> folders =
      services::files::TakeFoldersWithoutModes();
  if (folders.empty()) return;
  std::string also;
  if (folders.size() > 1) {
    also = " (and " + std::to_string(folders.size() - 1) +
           (folders.size() == 2 ? " other folder)" : " other folders)");
  }
  printer.Error("warning: modes and owners could not be set in " +
                folders.front() + also +
                "; the files written there have those the file system gives "
                "every file");
}

// Whether standard output took every line; says so on standard error
// when not.
bool FlushedWhole(const Streams& streams) {
  std::fflush(streams.out);
  if (!std::ferror(streams.out)) return true;
  std::fputs("addrexport-batch: cannot write the standard output\n",
             streams.err);
  return false;
}

int UsageFailure(const Streams& streams, const std::string& message) {
  std::fprintf(streams.err,
               "addrexport-batch: %s\n%s\n"
               "Try 'addrexport-batch --help' for more information.\n",
               ShownText(message).c_str(), kUsageLine);
  return EX_USAGE;
}

int PrintText(std::FILE* out, const std::string& text) {
  std::fputs(text.c_str(), out);
  return std::fflush(out) == 0 && !std::ferror(out) ? EX_OK : EX_IOERR;
}

}  // namespace

int RunBatch(const Options& options, const CodeList& codes,
             services::files::Os& os, const Streams& streams) {
  // Only this run's files are told of at its end.
  (void)services::files::TakeFoldersWithoutModes();
  const int total = static_cast<int>(codes.codes.size());
  const int jobs = std::max(
      1, std::min(options.jobs > 0 ? options.jobs : DefaultJobs(), total));

  Printer printer(
      streams,
      WantProgress(streams.err_is_terminal, streams.term, options.quiet),
      total);
  // Every output judged before anything is converted or written.
  const OutputPlan plan =
      PlanOutputs(os, RunOutputTargets(options), codes, options.job,
                  options.output_dir.has_value() || options.all);
  if (plan.refusal) {
    printer.Error(plan.refusal->message());
    return plan.refusal->status();
  }
  if (const std::optional<CodeError> refusal = MakeNewFolders(os, plan)) {
    printer.Error(refusal->message());
    return refusal->status();
  }
  for (const std::string& folder : plan.folders) {
    for (const std::string& name : services::files::RemoveStaleTemporaries(
             os, services::files::HostPath(folder), RunStartNs())) {
      printer.Error("removed " + services::files::JoinHostPath(folder, name) +
                    ": a temporary file left by an earlier run that was "
                    "killed");
    }
  }
  JobSettings settings = options.job;
  // Each output folder flushed once, after the last rename into it.
  services::files::FolderSyncs folder_syncs;
  settings.folder_syncs = &folder_syncs;
  if (options.report && services::files::JudgeTarget(
                            os, services::files::HostPath(*options.report))
                                .way == services::files::TargetWay::kDirect) {
    // A report written to a device spools beside nothing of its own.
    const char* tmp = std::getenv("TMPDIR");
    settings.spool_folder =
        services::files::HostPath(tmp && *tmp ? tmp : "/tmp");
  }
  std::vector<std::unique_ptr<RunSink>> sinks;
  try {
    sinks = MakeSinks(os, options.report, options.manifest);
  } catch (const FileError& e) {
    const CodeError error = ErrorOf(e);
    printer.Error(error.message());
    return error.status();
  }
  RunOutputs outputs;
  if (const auto refusal =
          outputs.Make(os, RunOutputOptionsOf(options, streams), jobs,
                       settings.spool_folder, sinks)) {
    printer.Error(refusal->message);
    return refusal->status;
  }
  settings.new_parts = outputs.part_maker();
  for (const std::string& exclude : codes.unused_excludes) {
    printer.Error("--exclude '" + exclude +
                  "': no billing code of this run matches it");
  }
  for (const SkippedName& skipped : codes.skipped) {
    printer.Error(skipped.path + ": skipped: " + skipped.reason);
  }
  for (const Leftover& leftover : plan.leftovers) {
    printer.Error(LeftoverLine(leftover));
  }
  std::vector<std::string> skipped_lines;
  for (const SkippedName& name : codes.skipped) {
    skipped_lines.push_back(SkippedLedgerLine(name.path, name.reason));
  }
  if (const std::optional<CodeError> failure =
          AddRunLines(sinks, skipped_lines, printer)) {
    return failure->status();
  }

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> next{0};
  Progress progress;
  OrderedOutput ordered(codes.codes.size(),
                        kCodesAheadPerJob * static_cast<std::size_t>(jobs),
                        options.Audit(), printer, sinks, stop);
  ordered.HoldStdoutIn(outputs.held_stdout());
  std::vector<std::thread> workers =
      StartWorkers(jobs, os, codes, settings, options.fail_fast, stop, progress,
                   ordered, next);

  const int stop_signal = WaitForAll(ordered, streams, stop, printer, progress);
  for (std::thread& worker : workers) worker.join();
  printer.Erase();

  RunOutcome& run = ordered.outcome();
  run.stop_signal = stop_signal;
  // Every export put in place is on the disk before the run reports on it.
  if (const std::optional<FileError> not_durable = folder_syncs.SyncAll(os)) {
    run.sync_error = ErrorOf(*not_durable);
    printer.Error(run.sync_error->message() +
                  "; the exports renamed into it may not be on the disk");
  }
  run.leftovers = plan.leftovers;
  AddLeftovers(sinks, printer, run);
  if (!run.sink_error && run.stop_signal == 0) {
    run.sink_error = outputs.FinishComparison();
    if (run.sink_error) printer.Error(run.sink_error->message());
  }
  outputs.PrintHeld([&printer](const std::string& line) { printer.Out(line); });
  FinishRun(options, codes.skipped.size(), sinks, printer, run);
  CommitSinks(sinks, printer, run);
  TellFoldersWithoutModes(printer);
  if (!run.leftovers.empty() && run.stop_signal == 0) {
    printer.Out(
        std::to_string(run.leftovers.size()) +
        (run.leftovers.size() == 1 ? " leftover file" : " leftover files") +
        " in the output folders, named above");
  }
  TellEarlyEnd(run, options.fail_fast, total, printer);
  if (options.all && run.stop_signal == 0 && run.finished() == run.failed) {
    TellNothingConverted(codes, run, printer);
  }
  run.stdout_failed = !FlushedWhole(streams);
  return ExitStatus(run);
}

int Main(const std::vector<std::string>& arguments, services::files::Os& os,
         const Streams& streams) {
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const Command command =
      ParseCommandLine(static_cast<int>(words.size()), argv.data());
  if (std::holds_alternative<ShowHelp>(command)) {
    return PrintText(streams.out, HelpText());
  }
  if (std::holds_alternative<ShowVersion>(command)) {
    return PrintText(streams.out, VersionText());
  }
  if (const auto* usage = std::get_if<UsageError>(&command)) {
    return UsageFailure(streams, usage->message);
  }
  const Options& options = std::get<Options>(command);
  const std::variant<CodeList, std::string> codes =
      options.all ? CodesOfFolders(os, options.operands, options.output_dir,
                                   options.excludes)
                  : CodesOfOperands(os, options.operands, options.output_dir);
  if (const auto* problem = std::get_if<std::string>(&codes)) {
    return UsageFailure(streams, *problem);
  }
  try {
    return RunBatch(options, std::get<CodeList>(codes), os, streams);
  } catch (const std::exception& e) {
    // Caught here so that every output's destructor runs on the way out
    // and no temporary file is left: a failure of the program itself.
    std::fprintf(streams.err, "addrexport-batch: internal error: %s\n",
                 ShownText(e.what()).c_str());
    return EX_SOFTWARE;
  }
}

}  // namespace batch
