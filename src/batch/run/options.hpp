// The command line of addrexport-batch, parsed in the getopt_long style.
// Pure apart from getopt_long's own state, which it resets: no file is
// looked at here.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "batch/audit/ledger.hpp"
#include "batch/exports/forms.hpp"
#include "batch/job/settings.hpp"

namespace batch {

struct Options {
  // The operands: billing codes (each optionally with a folder), or with
  // --all the folders to take every billing code of.
  std::vector<std::string> operands;
  bool all = false;
  // --exclude: globs on the billing code (any letter case), for --all.
  std::vector<std::string> excludes;
  // -o/--output-dir: where the exports go; none: beside their inputs.
  std::optional<std::string> output_dir;
  int jobs = 0;            // -j: codes converted at once; 0: one per core
  bool fail_fast = false;  // stop at the first failing code
  bool quiet = false;      // -q: no progress line
  // --report FILE: the ledger of every key, orphan and code (JSON Lines).
  std::optional<std::string> report;
  // --manifest FILE: the SHA-256 of every input and output.
  std::optional<std::string> manifest;
  // --database FILE: the run as one SQLite database.
  std::optional<std::string> database;
  // --html FILE: the audit page of the run.
  std::optional<std::string> html;
  // --compare OLD_REPORT: what changed since the run that wrote it.
  std::optional<std::string> compare;
  // The command line as given, argv[1] on, for the database and the page.
  std::vector<std::string> arguments;
  // What each code's conversion does, filled by the parser as it goes.
  JobSettings job;

  // Whether the totals of an audit are shown.
  bool Audit() const { return report || job.check || job.strict(); }
};

// How the run is called, as the report says it and --compare sets it
// against the earlier run's: -o, the forms, --check (the code page is the
// batch's one).
RunCall RunCallOf(const Options& options);

// What the command line asks for.
struct ShowHelp {};
struct ShowVersion {};
struct UsageError {
  std::string message;  // one line, without the program's name
};
using Command = std::variant<Options, ShowHelp, ShowVersion, UsageError>;

// Parses argv (argv[0] the program's name). Options and operands may be
// mixed; "--" ends the options. --help and --version win over everything
// after them as getopt_long finds them.
Command ParseCommandLine(int argc, char* const argv[]);

// The one-line usage, for standard error after a usage error.
extern const char* const kUsageLine;
// The text of --help, for standard output.
std::string HelpText();
// The text of --version, for standard output.
std::string VersionText();

}  // namespace batch
