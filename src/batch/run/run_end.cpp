// The run's last steps, in the order their lines come, and the one rule of
// its exit status.
#include "batch/run/run_end.hpp"

#include <sysexits.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "batch/audit/run_total.hpp"
#include "batch/util/signal_name.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/file_error.hpp"

namespace batch {
namespace {

int ExitStatus(const RunOutcome& run,
               const std::optional<CodeError>& sink_error) {
  if (run.stop_signal != 0) return 128 + run.stop_signal;
  // A run-wide output that failed during the run ended it: its status.
  if (sink_error && run.not_converted() != 0) return sink_error->status();
  if (run.first_failure != 0) return run.first_failure;
  if (run.sync_error) return run.sync_error->status();
  if (run.stdout_failed) return EX_IOERR;
  if (sink_error) return sink_error->status();
  return 0;
}

// Every export put in place is on the disk before the run reports on it.
void SyncExportFolders(const RunEnd& end, RunOutcome& run) {
  if (const std::optional<services::files::FileError> not_durable =
          end.folder_syncs.SyncAll(end.os)) {
    run.sync_error = ErrorOf(*not_durable);
    end.printer.Error(run.sync_error->message() +
                      "; the exports renamed into it may not be on the disk");
  }
}

// --strict's leftover check: a failure of the run, named by its first
// leftovers.
void CheckLeftovers(const RunEnd& end, RunOutcome& run) {
  if (!Has(end.options.job.strict_checks, StrictCheck::kLeftover) ||
      run.leftovers.empty()) {
    return;
  }
  std::string names;
  for (std::size_t i = 0; i < run.leftovers.size() && i < 8; ++i) {
    names += (i == 0 ? "" : ", ") + run.leftovers[i].path;
  }
  const CodeError error(
      ErrorKind::kStrict, "",
      std::string(NameOf(StrictCheck::kLeftover)) + ": " + names);
  end.printer.Error(error.message());
  if (run.first_failure == 0) run.first_failure = error.status();
}

// --all that converted no code: said at the end, and 66 unless a code's
// failure gives the status.
bool NothingConverted(const RunEnd& end, const RunOutcome& run) {
  return end.options.all && run.stop_signal == 0 && run.converted() == 0;
}

// Unless a signal stopped the run: --strict's leftover check, the status
// of --all that converted nothing, the run's total checked, its line on
// standard output in an audit, and its events last for the sinks: the
// total, and the verdict as the run stands.
void FinishRun(const RunEnd& end, RunOutcome& run) {
  if (run.stop_signal != 0) return;
  run.totals.skipped_names = end.codes.skipped.size();
  run.totals.code_page = end.options.job.code_page.number();
  run.totals.leftovers = run.leftovers.size();
  CheckLeftovers(end, run);
  if (NothingConverted(end, run) && run.first_failure == 0) {
    run.first_failure = EX_NOINPUT;
  }
  if (const std::optional<std::string> broken =
          BrokenIdentity(IdentitiesOf(run.totals))) {
    end.sinks.Fail(CodeError(ErrorKind::kInternal, "",
                             "the run's totals do not add up: " + *broken));
    return;
  }
  if (end.options.Audit()) end.printer.Out("run: " + RunTotalText(run.totals));
  end.sinks.AddRunTotal(run.totals);
  end.sinks.AddVerdict(RunVerdict{ExitStatus(run, end.sinks.failure()),
                                  end.options.job.strict_checks});
}

// "3 of 7 codes", "0 of 1 code".
std::string OfCodes(std::uint64_t some, std::uint64_t total) {
  return std::to_string(some) + " of " + CountText(total, "code", "codes");
}

// The closing lines of the failed codes, when the run has more than one:
// how many failed, then each by name and what failed, up to a screenful;
// where the others are listed. The line each failed code got as it ended
// has scrolled away in a long run.
void TellTheFailures(const RunEnd& end, const RunOutcome& run) {
  const std::size_t total = end.codes.codes.size();
  if (run.failed == 0 || total < 2 || run.stop_signal != 0) return;
  const auto failed = static_cast<std::uint64_t>(run.failed);
  std::string head = OfCodes(failed, total) + " failed";
  if (run.failed_strict > 0) {
    // "(on --strict, ...)" of one, "(all on --strict, ...)", "(2 on ...)".
    const std::string how_many = run.failed_strict != run.failed
                                     ? std::to_string(run.failed_strict) + " "
                                 : failed > 1 ? "all "
                                              : "";
    head += " (" + how_many + "on --strict, exported all the same)";
  }
  end.printer.Error(head + ":");
  for (const std::string& line : run.named_failures) {
    end.printer.Line(end.streams.err, "  " + line);
  }
  if (failed > run.named_failures.size()) {
    const Options& options = end.options;
    const std::string where =
        options.report     ? "listed in " + *options.report
        : options.database ? "listed in " + *options.database + " (codes)"
                           : "each named above";
    end.printer.Line(end.streams.err,
                     "  and " +
                         std::to_string(failed - run.named_failures.size()) +
                         " more, " + where);
  }
}

// The line that says why the run ended before its last code, if it did.
void TellEarlyEnd(const RunEnd& end, const RunOutcome& run, bool sink_failed) {
  const auto total = static_cast<std::uint64_t>(end.codes.codes.size());
  const auto finished = static_cast<std::uint64_t>(run.finished());
  if (sink_failed && run.stop_signal == 0 && run.not_converted() != 0) {
    end.printer.Error(
        "the run stopped: " +
        OfCodes(static_cast<std::uint64_t>(run.not_converted()), total) +
        " not converted");
  } else if (run.stop_signal != 0) {
    end.printer.Error("stopped by " + SignalName(run.stop_signal) + ": " +
                      OfCodes(finished, total) + " finished");
  } else if (end.options.fail_fast && finished < total &&
             run.first_failure != 0) {
    end.printer.Error("--fail-fast: stopped after " + run.failed_first + "; " +
                      OfCodes(total - finished, total) + " not converted");
  }
}

// --all that converted no code (a code that fails --strict is converted):
// the line that says why.
void TellNothingConverted(const RunEnd& end, const RunOutcome& run) {
  const CodeList& codes = end.codes;
  std::string why;
  if (run.failed > 0) {
    why = CountText(static_cast<std::uint64_t>(run.failed), "code", "codes") +
          " failed";
  }
  if (!codes.skipped.empty()) {
    why += (why.empty() ? "" : ", ") +
           CountText(codes.skipped.size(), "name", "names") + " skipped";
  }
  if (why.empty()) why = "no folder holds a NAME.KEY with its NAME.ADD";
  end.printer.Error("--all: no billing code converted: " + why);
}

// The closing lines: how many leftovers, the failed codes, why the run
// ended early, and --all that converted nothing.
void TellTheEnd(const RunEnd& end, RunOutcome& run, bool sink_failed) {
  if (!run.leftovers.empty() && run.stop_signal == 0) {
    end.printer.Out(
        CountText(run.leftovers.size(), "leftover file", "leftover files") +
        " in the output folders, named above");
  }
  TellTheFailures(end, run);
  TellEarlyEnd(end, run, sink_failed);
  if (NothingConverted(end, run)) TellNothingConverted(end, run);
}

// Where files were written without the owner and permissions they were
// to have (the file system keeps none, or this user may not give them):
// one line for the run.
void TellFoldersWithoutModes(const RunEnd& end) {
  const std::vector<std::string> folders =
      services::files::TakeFoldersWithoutModes();
  if (folders.empty()) return;
  std::string also;
  if (folders.size() > 1) {
    also = " (and " + std::to_string(folders.size() - 1) +
           (folders.size() == 2 ? " other folder)" : " other folders)");
  }
  end.printer.Error("warning: modes and owners could not be set in " +
                    folders.front() + also +
                    "; the files written there have those the file system "
                    "gives every file");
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

}  // namespace

int EndRun(const RunEnd& end, RunOutcome& run) {
  SyncExportFolders(end, run);
  if (run.stop_signal == 0) {
    end.sinks.AddLeftovers(run.leftovers);
    end.sinks.EndCodes();
  }
  end.outputs.PrintHeld(
      [&end](const std::string& line) { end.printer.Out(line); });
  FinishRun(end, run);
  if (run.stop_signal == 0) end.sinks.Commit();
  TellFoldersWithoutModes(end);
  const std::optional<CodeError> sink_error = end.sinks.failure();
  TellTheEnd(end, run, sink_error.has_value());
  run.stdout_failed = !FlushedWhole(end.streams);
  return ExitStatus(run, sink_error);
}

}  // namespace batch
