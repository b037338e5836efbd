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

class Printer {
 public:
  Printer(const BatchIo& io, int total) : io_(io), total_(total) {}

  void Line(std::FILE* stream, const std::string& text) {
    Erase();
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
    std::fputs(("\r" + ProgressLine(state) + "\x1b[K").c_str(), io_.err);
    std::fflush(io_.err);
    shown_ = true;
  }
  void Erase() {
    if (!shown_) return;
    std::fputs(kEraseLine, io_.err);
    std::fflush(io_.err);
    shown_ = false;
  }

 private:
  const BatchIo& io_;
  int total_;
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
          report_hash_.Update(bytes);
        });
      }
      if (manifest_) {
        for (const Checksum& sum : outcome.checksums) {
          manifest_->Append(kAt, ManifestLine(sum.hex_digest, sum.name));
        }
      }
      return true;
    } catch (const services::errors::RunError& e) {
      *error = Failure("cannot write", e);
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
      *error = Failure("cannot write", e);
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

  static std::string Failure(const char* verb,
                             const services::errors::RunError& e) {
    std::string text = std::string(verb) + " " + e.detail();
    if (e.host_errno() != 0) text += ": " + HostErrorText(e.host_errno());
    return text + " " + ErrorNumberText(e.number());
  }

  services::files::Os& os_;
  std::unique_ptr<services::files::AtomicFile> report_;
  std::unique_ptr<services::files::AtomicFile> manifest_;
  Sha256 report_hash_;
};

// The folder part of a file's path ("" for a bare name).
services::files::HostPath FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return services::files::HostPath(path.substr(0, slash == 0 ? 1 : slash));
}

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
  if (options.report) settings.spool_folder = FolderOf(*options.report);

  Printer printer(io, total);
  std::unique_ptr<BatchFiles> files;
  try {
    files = std::make_unique<BatchFiles>(os, options);
  } catch (const services::errors::RunError& e) {
    std::string text = "cannot create " + e.detail();
    if (e.host_errno() != 0) text += ": " + HostErrorText(e.host_errno());
    printer.Error(text + " " + ErrorNumberText(e.number()));
    return EX_CANTCREAT;
  }
  bool files_good = true;
  int files_status = 0;
  for (const std::string& warning : codes.warnings) printer.Error(warning);

  std::atomic<bool> stop{false};
  std::atomic<int> next{0};
  Progress progress;
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::optional<CodeOutcome>> outcomes(codes.codes.size());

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
        {
          const std::lock_guard<std::mutex> lock(mutex);
          outcomes[static_cast<std::size_t>(i)] = std::move(outcome);
        }
        done.notify_one();
      }
    });
  }

  const Clock::time_point start = Clock::now();
  int printed = 0;
  int first_failure = 0;
  int stop_signal = 0;
  int finished = 0;
  std::string failed_first;
  while (printed < total) {
    std::vector<std::pair<int, CodeOutcome>> ready;
    {
      std::unique_lock<std::mutex> lock(mutex);
      done.wait_for(lock, kTick, [&] {
        return outcomes[static_cast<std::size_t>(printed)].has_value();
      });
      for (; printed < total; ++printed) {
        std::optional<CodeOutcome>& outcome =
            outcomes[static_cast<std::size_t>(printed)];
        if (!outcome) break;
        ready.emplace_back(printed, std::move(*outcome));
        outcome.reset();
      }
    }
    for (auto& [index, outcome] : ready) {
      for (const std::string& error : outcome.errors) printer.Error(error);
      if (!outcome.summary.empty()) printer.Line(io.out, outcome.summary);
      if (files_good && !outcome.stopped) {
        std::string error;
        files_good = files->Add(outcome, &error, &files_status);
        if (!files_good) {
          printer.Error(error);
          stop = true;
        }
      }
      if (!outcome.stopped) ++finished;
      if (outcome.status != 0 && first_failure == 0) {
        first_failure = outcome.status;
        failed_first = codes.codes[static_cast<std::size_t>(index)].label;
      }
    }
    if (stop_signal == 0) {
      stop_signal = io.stop_signal();
      if (stop_signal != 0) stop = true;
    }
    printer.Redraw(progress, start);
  }
  for (std::thread& worker : workers) worker.join();
  printer.Erase();
  if (files_good && stop_signal == 0) {
    std::string error;
    files_good = files->Commit(&error, &files_status);
    if (!files_good) printer.Error(error);
  }

  if (stop_signal != 0) {
    printer.Error("stopped by " + SignalName(stop_signal) + ": " +
                  std::to_string(finished) + " of " + std::to_string(total) +
                  " codes finished");
  } else if (options.fail_fast && finished < total && first_failure != 0) {
    printer.Error("--fail-fast: stopped after " + failed_first + "; " +
                  std::to_string(total - finished) + " of " +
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
