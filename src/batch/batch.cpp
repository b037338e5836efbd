// The pool of jobs and the one thread that prints: outcomes are printed in
// the order of the codes as soon as every code before them is done, so
// nothing is interleaved and no output depends on the number of jobs.
#include "batch/batch.hpp"

#include <signal.h>
#include <sysexits.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/job.hpp"
#include "batch/messages.hpp"
#include "batch/progress.hpp"
#include "batch/sha256.hpp"
#include "services/errors/run_control.hpp"
#include "services/files/atomic_file.hpp"

namespace batch {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTick{50};
constexpr const char kEraseLine[] = "\r\x1b[K";

int DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

std::string SignalName(int signal_number) {
  if (const char* abbreviation = sigabbrev_np(signal_number)) {
    return std::string("SIG") + abbreviation;
  }
  return "signal " + std::to_string(signal_number);
}

// Everything the batch prints, from any thread: one line at a time, the
// progress line erased before it and drawn again after.
class Printer {
 public:
  Printer(const BatchIo& io, int total) : io_(io), total_(total) {}

  void Line(std::FILE* stream, const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    EraseLocked();
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
  }
  void Error(const std::string& text) {
    Line(io_.err, "addrexport-batch: " + text);
  }

  void Redraw(const Progress& progress, Clock::time_point start) {
    if (!io_.progress) return;
    ProgressState state;
    state.codes_done = progress.codes_done;
    state.codes_total = total_;
    state.codes_started = progress.codes_started;
    state.keys_walked = progress.keys_walked;
    state.keys_known = progress.keys_known;
    state.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::now() - start);
    const std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(("\r" + ProgressLine(state) + "\x1b[K").c_str(), io_.err);
    std::fflush(io_.err);
    shown_ = true;
  }
  void Erase() {
    const std::lock_guard<std::mutex> lock(mutex_);
    EraseLocked();
  }

 private:
  void EraseLocked() {
    if (!shown_) return;
    std::fputs(kEraseLine, io_.err);
    std::fflush(io_.err);
    shown_ = false;
  }

  const BatchIo& io_;
  int total_;
  std::mutex mutex_;
  bool shown_ = false;
};

// The report and the manifest: one file each for the whole batch, written
// in the order of the codes and put in place only when the batch is done.
class BatchFiles {
 public:
  BatchFiles(services::files::Os& os, const Options& options) : os_(os) {
    if (options.report) report_ = Open(*options.report);
    if (options.manifest) manifest_ = Open(*options.manifest);
  }

  // Adds a code's lines; false when a file could not take them (the
  // failure has been told to *error then, and *status set).
  bool Add(CodeOutcome& outcome, std::string* error, int* status) {
    try {
      if (report_ && outcome.ledger) {
        outcome.ledger->ReadBack(kAt, [this](std::string_view bytes) {
          report_->Append(kAt, bytes);
          if (manifest_) report_hash_.Update(bytes);
        });
      }
      if (manifest_) {
        for (const Checksum& sum : outcome.checksums) {
          manifest_->Append(kAt, ManifestLine(sum.hex_digest, sum.name));
        }
      }
      return true;
    } catch (const services::errors::RunError& e) {
      *error = RunErrorText("cannot write", e);
      *status = EX_IOERR;
      return false;
    }
  }

  // Puts the report in place, then the manifest with the report's line
  // last.
  bool Commit(std::string* error, int* status) {
    try {
      if (report_) {
        report_->Commit(kAt, kAt);
        if (manifest_) {
          manifest_->Append(kAt, ManifestLine(report_hash_.HexDigest(),
                                              report_->target().str()));
        }
      }
      if (manifest_) manifest_->Commit(kAt, kAt);
      return true;
    } catch (const services::errors::RunError& e) {
      *error = RunErrorText("cannot write", e);
      *status = EX_IOERR;
      return false;
    }
  }

 private:
  static constexpr services::errors::StatementLocation kAt{700};

  std::unique_ptr<services::files::AtomicFile> Open(const std::string& path) {
    return std::make_unique<services::files::AtomicFile>(
        os_, services::files::HostPath(path),
        services::files::RenameMode::kReplace, kAt);
  }

  services::files::Os& os_;
  std::unique_ptr<services::files::AtomicFile> report_;
  std::unique_ptr<services::files::AtomicFile> manifest_;
  Sha256 report_hash_;
};

// What is done in the order of the codes: each code's lines printed, its
// part of the report and of the manifest written. Done by whichever worker
// finds the next code's outcome ready, one at a time, so that this serial
// part runs on the workers' own time instead of on a thread of its own
// that would compete with them for the processors.
class OrderedOutput {
 public:
  OrderedOutput(const CodeList& codes, Printer& printer, std::FILE* out,
                BatchFiles& files, std::atomic<bool>& stop)
      : codes_(codes),
        printer_(printer),
        out_(out),
        files_(files),
        stop_(stop),
        outcomes_(codes.codes.size()) {}

  // Keeps the outcome of code `index`, then does what is ready.
  void Store(int index, CodeOutcome outcome) {
    {
      const std::lock_guard<std::mutex> lock(state_);
      outcomes_[static_cast<std::size_t>(index)] = std::move(outcome);
    }
    EmitReady();
  }

  // Whether every code's outcome has been dealt with, waiting at most
  // `wait` for it.
  bool WaitAllDone(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(state_);
    return all_done_.wait_for(lock, wait, [this] { return AllDoneLocked(); });
  }

  int first_failure() const { return first_failure_; }
  const std::string& failed_first() const { return failed_first_; }
  int finished() const { return finished_; }
  bool files_good() const { return files_good_; }
  int files_status() const { return files_status_; }

 private:
  bool AllDoneLocked() const {
    return next_ == static_cast<int>(outcomes_.size());
  }
  bool NextReadyLocked() const {
    return !AllDoneLocked() &&
           outcomes_[static_cast<std::size_t>(next_)].has_value();
  }

  void EmitReady() {
    for (;;) {
      std::unique_lock<std::mutex> emitting(emit_, std::try_to_lock);
      // Another worker is at it, and will find this outcome too.
      if (!emitting.owns_lock()) return;
      for (;;) {
        std::optional<CodeOutcome> outcome;
        int index = 0;
        {
          const std::lock_guard<std::mutex> lock(state_);
          if (!NextReadyLocked()) break;
          index = next_;
          outcome = std::move(outcomes_[static_cast<std::size_t>(index)]);
          outcomes_[static_cast<std::size_t>(index)].reset();
        }
        Emit(index, *outcome);
        {
          const std::lock_guard<std::mutex> lock(state_);
          ++next_;
          if (AllDoneLocked()) all_done_.notify_all();
        }
      }
      emitting.unlock();
      // An outcome kept after the last look and before the unlock, by a
      // worker that found the emitting taken, is looked for once more.
      const std::lock_guard<std::mutex> lock(state_);
      if (!NextReadyLocked()) return;
    }
  }

  void Emit(int index, CodeOutcome& outcome) {
    for (const std::string& error : outcome.errors) printer_.Error(error);
    if (!outcome.summary.empty()) printer_.Line(out_, outcome.summary);
    if (files_good_ && !outcome.stopped) {
      std::string error;
      files_good_ = files_.Add(outcome, &error, &files_status_);
      if (!files_good_) {
        printer_.Error(error);
        stop_ = true;
      }
    }
    if (!outcome.stopped) ++finished_;
    if (outcome.status != 0 && first_failure_ == 0) {
      first_failure_ = outcome.status;
      failed_first_ = codes_.codes[static_cast<std::size_t>(index)].label;
    }
  }

  const CodeList& codes_;
  Printer& printer_;
  std::FILE* out_;  // the summary lines
  BatchFiles& files_;
  std::atomic<bool>& stop_;
  std::mutex state_;  // outcomes_, next_
  std::condition_variable all_done_;
  std::vector<std::optional<CodeOutcome>> outcomes_;
  int next_ = 0;
  std::mutex emit_;  // one emitter at a time; guards what follows
  int first_failure_ = 0;
  std::string failed_first_;
  int finished_ = 0;
  bool files_good_ = true;
  int files_status_ = 0;
};

}  // namespace

int RunBatch(const Options& options, const CodeList& codes,
             services::files::Os& os, const BatchIo& io) {
  const int total = static_cast<int>(codes.codes.size());
  const int jobs = std::max(
      1, std::min(options.jobs > 0 ? options.jobs : DefaultJobs(), total));
  JobSettings settings;
  settings.force = options.force;
  settings.check = options.check;
  settings.strict = options.strict;
  settings.audit = options.Audit();
  settings.ledger = options.report.has_value();
  settings.checksums = options.manifest.has_value();
  settings.formats = options.Formats();
  settings.bom = options.bom;
  if (options.report) {
    settings.spool_folder = services::files::HostPath(
        services::files::SplitHostPath(*options.report).folder);
  }

  Printer printer(io, total);
  std::unique_ptr<BatchFiles> files;
  try {
    files = std::make_unique<BatchFiles>(os, options);
  } catch (const services::errors::RunError& e) {
    printer.Error(RunErrorText("cannot create", e));
    return EX_CANTCREAT;
  }
  for (const std::string& warning : codes.warnings) printer.Error(warning);

  std::atomic<bool> stop{false};
  std::atomic<int> next{0};
  Progress progress;
  OrderedOutput ordered(codes, printer, io.out, *files, stop);

  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      for (;;) {
        const int i = next++;
        if (i >= total) return;
        CodeOutcome outcome =
            ConvertCode(os, codes.codes[static_cast<std::size_t>(i)], settings,
                        stop, progress);
        if (outcome.status != 0 && options.fail_fast) stop = true;
        ordered.Store(i, std::move(outcome));
      }
    });
  }

  const Clock::time_point start = Clock::now();
  int stop_signal = 0;
  while (!ordered.WaitAllDone(kTick)) {
    if (stop_signal == 0) {
      stop_signal = io.stop_signal();
      if (stop_signal != 0) stop = true;
    }
    printer.Redraw(progress, start);
  }
  for (std::thread& worker : workers) worker.join();
  printer.Erase();
  const int first_failure = ordered.first_failure();
  const int finished = ordered.finished();
  int files_status = ordered.files_status();
  if (ordered.files_good() && stop_signal == 0) {
    std::string error;
    if (!files->Commit(&error, &files_status)) printer.Error(error);
  }

  if (stop_signal != 0) {
    printer.Error("stopped by " + SignalName(stop_signal) + ": " +
                  std::to_string(finished) + " of " + std::to_string(total) +
                  " codes finished");
  } else if (options.fail_fast && finished < total && first_failure != 0) {
    printer.Error("--fail-fast: stopped after " + ordered.failed_first() +
                  "; " + std::to_string(total - finished) + " of " +
                  std::to_string(total) + " codes not converted");
  }
  std::fflush(io.out);
  if (std::ferror(io.out)) {
    std::fputs("addrexport-batch: cannot write the standard output\n", io.err);
    if (stop_signal == 0 && first_failure == 0) return EX_IOERR;
  }
  if (stop_signal != 0) return 128 + stop_signal;
  if (first_failure == 0) return files_status;
  return first_failure;
}

}  // namespace batch
