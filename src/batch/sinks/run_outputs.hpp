// The run-wide outputs the command line names, made as RunSinks: --report,
// --manifest, --database (the run as one SQLite database), --html (the
// audit page) and --compare (what changed since an earlier report). The
// database and the page ask every code for a part, filled while its job
// walks it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/audit/strict_checks.hpp"
#include "batch/job/code_part.hpp"
#include "batch/job/codes.hpp"
#include "batch/sinks/sinks.hpp"
#include "services/files/os.hpp"
#include "services/files/spool.hpp"

namespace batch {

// The run-wide outputs the command line names, and what they take of it.
struct RunOutputOptions {
  std::optional<std::string> report;    // --report FILE
  std::optional<std::string> manifest;  // --manifest FILE
  std::optional<std::string> database;  // --database FILE
  std::optional<std::string> html;      // --html FILE
  std::optional<std::string> compare;   // --compare OLD_REPORT
  bool force = false;                   // -f: an existing output is replaced
  // The command line as given, argv[1] on, for the database and the page.
  std::vector<std::string> arguments;
  // The stop signal that has arrived, or 0 (Streams::stop_signal), looked
  // for while the earlier report is read, before the first code.
  std::function<int()> stop_signal = [] { return 0; };
  // --strict's checks, none without it, for the database's run.
  std::vector<StrictCheck> strict_checks = {};
  // How the run was called: the report's first line, and what the
  // comparison sets against the earlier run's.
  RunCall call;
};

class CompareSink;
class DatabaseSink;
class PageSink;

class RunOutputs {
 public:
  RunOutputs();
  ~RunOutputs();
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  // Makes the outputs the options ask for into `sinks`, in the order they
  // take the run's events: the comparison, the report, the manifest, the
  // database, the page (the comparison before the report, so that its
  // change objects follow each code's lines there). Refuses an output
  // whose file cannot be begun, an existing database or page without
  // --force, an earlier report that cannot be read (66) or is no report
  // (65); a stop signal while the earlier report is read ends it (128 +
  // the signal's number); nothing is left of the outputs made before. The
  // comparison and the held lines spool in `spool_folder`, as the report's
  // lines do. With more than one of `jobs`, each code's rows of the database
  // are built by its own job.
  std::optional<RunOutputRefusal> Make(
      services::files::Os& os, const RunOutputOptions& options, int jobs,
      const services::files::HostPath& spool_folder,
      std::vector<std::unique_ptr<RunSink>>& sinks);

  // Makes each code's parts; empty when no output asks for them.
  PartMaker part_maker() const;

  // With --compare the codes' lines for standard output are held here
  // until the comparison's summary line, which comes first; else null.
  services::files::Spool* held_stdout() { return held_.get(); }
  // The summary line (once every code was in the comparison), then the
  // lines held, each to `out`.
  void PrintHeld(const std::function<void(const std::string&)>& out);

 private:
  struct Slot;
  // Each output with a part of its own, or null when the options do not
  // ask for it; each raises RunOutputRefusal or services::files::FileError.
  std::unique_ptr<CompareSink> MakeComparison(
      const RunOutputOptions& options,
      const services::files::HostPath& spool_folder);
  std::unique_ptr<DatabaseSink> MakeDatabase(const RunOutputOptions& options,
                                             int jobs);
  std::unique_ptr<PageSink> MakePage(const RunOutputOptions& options,
                                     const CompareSink* compare);

  services::files::Os* os_ = nullptr;
  std::vector<std::unique_ptr<Slot>> slots_;  // who asked for a part
  CompareSink* compare_ = nullptr;
  std::unique_ptr<services::files::Spool> held_;
};

}  // namespace batch
