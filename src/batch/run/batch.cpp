// The run from its options and codes to its exit status, in named steps:
// the outputs judged and made, the codes converted by the pool of jobs
// through the ordered output, and the end of the run; and the command's
// one entry.
#include "batch/run/batch.hpp"

#include <sysexits.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "batch/run/job_pool.hpp"
#include "batch/run/ordered_output.hpp"
#include "batch/run/outputs.hpp"
#include "batch/run/printer.hpp"
#include "batch/run/progress.hpp"
#include "batch/run/run_ahead.hpp"
#include "batch/run/run_end.hpp"
#include "batch/run/run_outcome.hpp"
#include "batch/run/run_sinks.hpp"
#include "batch/sinks/run_outputs.hpp"
#include "batch/util/shown_text.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/output_target.hpp"

namespace batch {
namespace {

// Now, on the clock of files' times: what was changed before is older than
// the run.
std::int64_t RunStartNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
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
  return {options.report,    options.manifest,    options.database,
          options.html,      options.compare,     options.job.force,
          options.arguments, streams.stop_signal, options.job.strict_checks,
          RunCallOf(options)};
}

// The outputs judged before anything is converted or written: the status
// of the refusal that stops the run, or 0 once the new output folders are
// made and the temporary files of killed runs removed.
int PrepareOutputs(services::files::Os& os, const OutputPlan& plan,
                   Printer& printer) {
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
  return 0;
}

// Every job's settings: each output folder flushed once in `folder_syncs`,
// after the last rename into it; the spools beside the report, or in
// TMPDIR for a report written to a device, which has nothing beside it.
JobSettings SettingsOf(const Options& options, services::files::Os& os,
                       services::files::FolderSyncs& folder_syncs) {
  JobSettings settings = options.job;
  settings.folder_syncs = &folder_syncs;
  if (options.report && services::files::JudgeTarget(
                            os, services::files::HostPath(*options.report))
                                .way == services::files::TargetWay::kDirect) {
    const char* tmp = std::getenv("TMPDIR");
    settings.spool_folder =
        services::files::HostPath(tmp && *tmp ? tmp : "/tmp");
  }
  return settings;
}

// Told before the first code: the globs of --exclude that left nothing
// out, the names skipped, the leftovers found.
void TellBeforeTheCodes(const CodeList& codes, const OutputPlan& plan,
                        Printer& printer) {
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
  const int jobs = JobsFor(options.jobs, total);
  Printer printer(
      streams,
      WantProgress(streams.err_is_terminal, streams.term, options.quiet),
      total);
  const OutputPlan plan = PlanOutputs(
      os, RunOutputTargets(options), codes, options.job,
      options.output_dir.has_value() || options.all, options.output_dir);
  if (const int refused = PrepareOutputs(os, plan, printer)) return refused;
  services::files::FolderSyncs folder_syncs;
  JobSettings settings = SettingsOf(options, os, folder_syncs);
  RunOutputs outputs;
  std::vector<std::unique_ptr<RunSink>> made;
  if (const auto refusal =
          outputs.Make(os, RunOutputOptionsOf(options, streams), jobs,
                       settings.spool_folder, made)) {
    printer.Error(refusal->message);
    return refusal->status;
  }
  settings.new_parts = outputs.part_maker();
  std::atomic<bool> stop{false};
  RunSinks sinks(std::move(made), printer, stop);
  TellBeforeTheCodes(codes, plan, printer);
  if (!sinks.AddSkipped(codes.skipped)) return sinks.failure()->status();

  OrderedOutput ordered(codes.codes.size(),
                        kCodesAheadPerJob * static_cast<std::size_t>(jobs),
                        options.Audit(), printer, sinks);
  ordered.HoldStdoutIn(outputs.held_stdout());
  const int stop_signal =
      ConvertAll({os, codes, settings, jobs, options.fail_fast, stop}, ordered,
                 printer, streams);
  RunOutcome run = ordered.TakeOutcome();
  run.stop_signal = stop_signal;
  run.leftovers = plan.leftovers;
  return EndRun(
      {options, codes, os, folder_syncs, outputs, sinks, printer, streams},
      run);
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
