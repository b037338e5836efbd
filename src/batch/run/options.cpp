// Parsing addrexport-batch's command line with getopt_long, and the texts
// of --help and --version.
#include "batch/run/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <variant>

#include "services/files/os.hpp"

namespace batch {
namespace {

// Long options without a short form.
enum LongOnly : int {
  // Starts above every value a char can hold, so these codes never meet a short option's letter,
  // the 1 of an operand, or getopt_long's ':' and '?' in the one switch of TakeOption. The rest
  // count up from here, so a new name can be added anywhere after it.
  kHelp = 256,
  kVersion,
  kFailFast,
  kReport,
  kManifest,
  kCheck,
  kStrict,
  kFormat,
  kBom,
  kDatabase,
  kHtml,
  kCompare,
  kExclude,
  kWithSource,
  kCodePage,
};

// "-": operands come back in order as option 1, so that options and
// operands may be mixed whatever POSIXLY_CORRECT says; ":": a missing
// argument comes back as ':'.
constexpr char kShortOptions[] = "-:ao:fj:q";

// With a null flag field getopt_long returns the last field of the row, so a long option that
// shares a letter with a short one lands in the same case: --jobs=4 and -j4 both come back as 'j'.
// getopt_long also takes an unambiguous beginning of a name, so --rep=x is --report=x, while --co
// could be --compare or --codepage and is refused. A new name can therefore make an abbreviation
// ambiguous. The row of zeros ends the table and must stay last.
const option kLongOptions[] = {
    {"all", no_argument, nullptr, 'a'},
    {"output-dir", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"jobs", required_argument, nullptr, 'j'},
    {"fail-fast", no_argument, nullptr, kFailFast},
    {"quiet", no_argument, nullptr, 'q'},
    {"report", required_argument, nullptr, kReport},
    {"manifest", required_argument, nullptr, kManifest},
    {"check", no_argument, nullptr, kCheck},
    {"strict", optional_argument, nullptr, kStrict},
    {"format", required_argument, nullptr, kFormat},
    {"bom", no_argument, nullptr, kBom},
    {"database", required_argument, nullptr, kDatabase},
    {"html", required_argument, nullptr, kHtml},
    {"compare", required_argument, nullptr, kCompare},
    {"exclude", required_argument, nullptr, kExclude},
    {"with-source", no_argument, nullptr, kWithSource},
    {"codepage", required_argument, nullptr, kCodePage},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The largest --jobs taken; more threads than this only cost memory.
constexpr int kMaxJobs = 1024;

// The number of jobs, or nothing unless the whole text is a decimal number from 1 to kMaxJobs. 0
// is refused although JobsFor would read it as one job per processor.
std::optional<int> ParseJobs(std::string_view text) {
  int value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars skips no blanks and takes no plus sign, and it stops quietly at the first character
  // that is no digit, so the end is compared too: "8x" parses as 8 but leaves the x and is
  // refused. Empty text and a number too large for int come back as errors. "1024" passes, "1025"
  // does not.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > kMaxJobs) {
    return std::nullopt;
  }
  return value;
}

// --format's forms go in the order given, each once.
void AddFormat(Format format, Options& options) {
  std::vector<Format>& formats = options.job.formats;
  // A form named again keeps its first place: csv, asc, csv gives csv, asc.
  if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
    formats.push_back(format);
  }
}

}  // namespace

// Stands between two unnamed namespaces because UsageFailure in batch.cpp prints it too; inside
// one of them it could not be linked from there.
const char* const kUsageLine =
    "usage: addrexport-batch [OPTION]... CODE... | --all DIR...";

namespace {

// The usage error getopt_long's ':' (a missing argument) or '?' (an
// unknown option) stands for; optind has moved past the offending word.
UsageError UnknownOrIncomplete(int c, char* const argv[]) {
  const std::string word = argv[optind - 1];
  // A long option is told by its whole word: --report as the last word gives "option '--report'
  // requires an argument".
  if (word.starts_with("--")) {
    return UsageError{c == ':'
                          ? "option '" + word + "' requires an argument"
                          : "unrecognized or ambiguous option '" + word + "'"};
  }
  // getopt_long leaves a short option's letter in optopt, since the word itself may hold several
  // letters: -o as the last word gives "option requires an argument -- 'o'".
  const std::string letter(1, static_cast<char>(optopt));
  return UsageError{c == ':' ? "option requires an argument -- '" + letter + "'"
                             : "invalid option -- '" + letter + "'"};
}

// --database, --html and --compare: each a file. The comparison is made
// with this run's report lines, so it asks for them.
std::optional<Command> TakeRunOutput(int c, Options& options) {
  // The caller passes only these three codes, so whatever is not kDatabase or kHtml is kCompare,
  // here and in the assignment below.
  const char* const name = c == kDatabase ? "--database"
                           : c == kHtml   ? "--html"
                                          : "--compare";
  // Checked before anything is stored, so an option that is set always holds a name that is not
  // empty.
  if (*optarg == '\0') {
    return UsageError{std::string("empty file name for ") + name};
  }
  (c == kDatabase ? options.database
   : c == kHtml   ? options.html
                  : options.compare) = optarg;
  if (c == kCompare) options.job.ledger = true;
  return std::nullopt;
}

// What one option (or operand, c == 1) found by getopt_long sets: the
// settings the run uses, directly. A usage error, or --help or --version,
// ends the parse with that command instead.
std::optional<Command> TakeOption(int c, char* const argv[], Options& options) {
  // A reference, not a copy: what is set through it is set in the options that ParseCommandLine
  // returns.
  JobSettings& job = options.job;
  switch (c) {
    case 1:
      options.operands.emplace_back(optarg);
      return std::nullopt;
    case 'a':
      // Only noted here, since --all may follow its folders on the command line. Main decides by
      // it, after the parse, whether the operands are read as folders or as codes.
      options.all = true;
      return std::nullopt;
    case 'o':
      if (*optarg == '\0') return UsageError{"empty folder for --output-dir"};
      // Given more than once, the last folder holds; the operands, --exclude and --format gather
      // their values instead.
      options.output_dir = optarg;
      return std::nullopt;
    case 'f':
      // Kept with the job's settings, but it holds for the run-wide outputs as well:
      // RunOutputOptionsOf hands it on to them.
      job.force = true;
      return std::nullopt;
    case 'j': {
      const std::optional<int> jobs = ParseJobs(optarg);
      if (!jobs) {
        return UsageError{std::string("invalid number of jobs: '") + optarg +
                          "'"};
      }
      options.jobs = *jobs;
      return std::nullopt;
    }
    case kFailFast:
      options.fail_fast = true;
      return std::nullopt;
    case 'q':
      options.quiet = true;
      return std::nullopt;
    case kReport:
      if (*optarg == '\0') return UsageError{"empty file name for --report"};
      options.report = optarg;
      job.ledger = true;
      // The spools go into the report's own folder. This is only the first choice: SettingsOf
      // moves them to TMPDIR, or /tmp, once the report turns out to be a target written directly.
      job.spool_folder = services::files::HostPath(
          services::files::SplitHostPath(optarg).folder);
      return std::nullopt;
    case kManifest:
      if (*optarg == '\0') return UsageError{"empty file name for --manifest"};
      options.manifest = optarg;
      job.checksums = true;
      return std::nullopt;
    case kCheck:
      job.check = true;
      return std::nullopt;
    case kStrict: {
      // An optional argument is taken only when joined by '=': --strict=LIST brings LIST in
      // optarg, whereas in "--strict LIST" optarg is null and LIST comes back next as an operand.
      if (optarg == nullptr) {
        job.strict_checks = DefaultStrictChecks();
        return std::nullopt;
      }
      // Either the list of checks or, as a string, the name that was not recognised. One unknown
      // name refuses the whole option.
      auto checks = ParseStrictChecks(optarg);
      if (const auto* unknown = std::get_if<std::string>(&checks)) {
        return UsageError{"invalid check '" + *unknown +
                          "' for --strict (see --help)"};
      }
      // Replaces the list of an earlier --strict instead of adding to it, so the last one holds.
      job.strict_checks = std::get<std::vector<StrictCheck>>(checks);
      return std::nullopt;
    }
    case kFormat: {
      const std::optional<Format> format = FormatNamed(optarg);
      if (!format) {
        return UsageError{std::string("invalid format '") + optarg +
                          "' (asc, csv or jsonl)"};
      }
      AddFormat(*format, options);
      return std::nullopt;
    }
    case kBom:
      job.bom = true;
      return std::nullopt;
    case kDatabase:
    case kHtml:
    case kCompare:
      return TakeRunOutput(c, options);
    case kExclude:
      options.excludes.emplace_back(optarg);
      return std::nullopt;
    case kWithSource:
      job.with_source = true;
      return std::nullopt;
    case kCodePage: {
      // Resolved while parsing, so an unknown page is a usage error before any code is looked up.
      const auto code_page = services::codepage::CodePage::Named(optarg);
      if (!code_page) {
        return UsageError{std::string("--codepage=") + optarg + ": " +
                          services::codepage::CodePage::UnknownNameText()};
      }
      job.code_page = *code_page;
      return std::nullopt;
    }
    case kHelp:
      // Ends the parse on the spot, before the later words are read and without CheckTogether.
      // "--help --nonsense" therefore shows the help, while "--nonsense --help" is a usage error,
      // and --help needs no operand.
      return ShowHelp{};
    case kVersion:
      return ShowVersion{};
    case ':':
    case '?':
      return UnknownOrIncomplete(c, argv);
    default:
      // Every code of the two option tables has its own case above, so only an option added to a
      // table without a case comes here.
      return UsageError{"invalid option"};
  }
}

// What the options say together, once all are read.
std::optional<UsageError> CheckTogether(const Options& options) {
  // These rules wait for the end of the parse because options may come in any order. The first one
  // broken is the only one reported.
  if (options.database && options.job.check) {
    return UsageError{
        "--check writes no export, --database holds them: "
        "give one of the two"};
  }
  // Looks at the forms as given, before ParseCommandLine fills in the default. --bom alone is
  // refused all the same, as the default is asc and not csv.
  if (options.job.bom &&
      std::find(options.job.formats.begin(), options.job.formats.end(),
                Format::kCsv) == options.job.formats.end()) {
    return UsageError{"--bom goes with --format csv"};
  }
  if (!options.excludes.empty() && !options.all) {
    return UsageError{"--exclude goes with --all"};
  }
  // Counts the operands met among the options and those after "--" alike.
  if (options.operands.empty()) {
    return UsageError{options.all ? "no folder given"
                                  : "no billing code given"};
  }
  return std::nullopt;
}

}  // namespace

// The part of the options that says how the exports were made, for the run-wide outputs
// (RunOutputOptionsOf). It expects options that ParseCommandLine has finished, in which the forms
// are no longer empty.
RunCall RunCallOf(const Options& options) {
  RunCall call;
  call.output_dir = options.output_dir;
  call.formats = options.job.formats;
  call.check = options.job.check;
  call.code_page = options.job.code_page.number();
  return call;
}

// Reads the words into options, then checks them together, then fills in the default form. It
// returns the options, or the help, version or usage error that ended the parse. getopt_long works
// on global state, so two parses must not run at once.
Command ParseCommandLine(int argc, char* const argv[]) {
  Options options;
  // The words as typed, without the program's name. The min keeps the range valid when argc is 0:
  // it is then empty instead of starting past its end.
  options.arguments.assign(argv + std::min(argc, 1), argv + argc);
  // getopt_long keeps its place in globals: start afresh, and say nothing
  // itself (the messages are ours).
  optind = 0;
  opterr = 0;
  // Each option as getopt_long finds it, until the first that ends the
  // parse or the end of the options.
  for (;;) {
    int index = 0;
    // Operands come back as option 1, so -1 means that the words have run out or that "--" was
    // met.
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, &index);
    if (c == -1) break;
    // No value means that the option was stored and the parse goes on.
    if (std::optional<Command> ended = TakeOption(c, argv, options)) {
      return *ended;
    }
  }
  // What follows "--".
  for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
  if (std::optional<UsageError> problem = CheckTogether(options)) {
    return *problem;
  }
  // Filled in only now, so that --format=csv writes csv alone and not asc beside it.
  if (options.job.formats.empty()) options.job.formats = {Format::kAsc};
  return options;
}

namespace {

// One line for each check --strict makes, its name first.
std::string StrictHelp() {
  std::string text;
  for (const StrictCheckRow& row : kStrictChecks) {
    std::string name(row.name);
    // Pads the name to 22 characters so that the help texts line up; a longer name would be cut
    // off here without notice. With the indent and the mark, each help text begins after 30
    // characters.
    name.resize(22, ' ');
    text += "      " + std::string(row.by_default ? "* " : "  ") + name +
            std::string(row.help) + "\n";
  }
  return text;
}

}  // namespace

// The checks of --strict are set in from their table by StrictHelp, so a new row shows up by
// itself. Everything else is plain text: a new option, code page, form or exit status has to be
// written in here by hand.
std::string HelpText() {
  return "Usage: addrexport-batch [OPTION]... CODE...\n"
         "  or:  addrexport-batch [OPTION]... --all DIR...\n"
         "Convert the address database of each billing CODE (NAME.KEY and\n"
         "NAME.ADD) into NAME.ASC, byte for byte as the addrexport dialogue\n"
         "writes it, without a terminal. A CODE may name its folder: "
         "data/b17.\n"
         "\n"
         "  -a, --all             take every billing code found in each DIR\n"
         "      --exclude=PATTERN with --all, leave out the billing codes "
         "that\n"
         "                          match the glob PATTERN, in any letter "
         "case,\n"
         "                          by code page 437's letters and classes\n"
         "                          (may be given more than once)\n"
         "  -o, --output-dir=DIR  write the exports into DIR (default: beside\n"
         "                          their inputs), made when missing; with\n"
         "                          --all and several folders, into\n"
         "                          DIR/FOLDER for each FOLDER as given (a\n"
         "                          leading / or ./ dropped, .. refused),\n"
         "                          made as needed\n"
         "  -f, --force           replace an existing export, report,\n"
         "                          manifest, database or page\n"
         "  -j, --jobs=N          convert N codes at once (default: one per "
         "core)\n"
         "      --fail-fast       stop at the first code that fails\n"
         "  -q, --quiet           show no progress line\n"
         "\n"
         "Auditing:\n"
         "      --report=FILE     write the ledger of every key record, "
         "orphan\n"
         "                          address record and code to FILE (JSON "
         "Lines)\n"
         "      --check           convert and count, but write no export\n"
         "      --strict[=LIST]   fail a code (status 65) on the checks of "
         "LIST\n"
         "                          (names separated by commas; default: "
         "those\n"
         "                          marked *):\n" +
         StrictHelp() +
         "      --manifest=FILE   write the SHA-256 of every input and output "
         "to\n"
         "                          FILE, as sha256sum -c reads it\n"
         "      --format=FORMAT   write the export as asc (NAME.ASC, the "
         "default),\n"
         "                          csv (NAME.csv) or jsonl (NAME.jsonl); may "
         "be\n"
         "                          given more than once\n"
         "      --bom             begin NAME.csv with a byte-order mark\n"
         "      --with-source     begin every CSV row and JSON Lines object "
         "with\n"
         "                          its code, key record and address record\n"
         "      --codepage=CP     read the archive's bytes as DOS code page "
         "CP\n"
         "                          in every text form (default 437; NAME.ASC\n"
         "                          keeps the bytes as stored): 437, 737, "
         "775,\n"
         "                          850, 852, 855, 857, 858, 860, 861, 862,\n"
         "                          863, 865, 866 or 869, as 850, cp850 or\n"
         "                          ibm850\n"
         "\n"
         "The database, the audit page and the comparison:\n"
         "      --database=FILE   write every address, key record, orphan and\n"
         "                          code's totals to the SQLite database "
         "FILE,\n"
         "                          put in place whole when the run ends (not\n"
         "                          with --check)\n"
         "      --html=FILE       write the audit page of the run to FILE, "
         "one\n"
         "                          self-contained HTML file\n"
         "      --compare=OLD_REPORT  set this run against an earlier run's\n"
         "                          report: what changed, first on standard\n"
         "                          output, then in the report, page and\n"
         "                          database\n"
         "      --help            display this help and exit\n"
         "      --version         output version information and exit\n"
         "\n"
         "NAME.KEY and NAME.ADD are only read. Each NAME.ASC is written to a\n"
         "temporary file (.addrexport-XXXXXX) and renamed into place only "
         "when\n"
         "complete; a code's forms change together or not at all. No output\n"
         "may be an input or another output (64). An existing report or\n"
         "manifest, like an export, is replaced only with --force (73), a\n"
         "read-only one never; a symbolic link is written through, a device\n"
         "or FIFO written directly (never the database), a folder refused.\n"
         "Leftover exports in an output folder are named, never removed (the\n"
         "batch's own files are none); a killed run's temporary files are\n"
         "removed by the next run. A CODE's billing code is a plain name (no\n"
         "\\, : or control byte, no DOS device); with --all each name listed\n"
         "is that one file of its folder, and two names of a code that\n"
         "differ only in letter case fail it (65). Nothing is read or\n"
         "written outside the folder of a code and -o. Control characters\n"
         "of names are shown by number (\\u{001B}), bytes that are no\n"
         "UTF-8 as bytes (\\xFF).\n"
         "\n"
         "Exit status: 0 every code exported; 64 usage; 65 a code --strict\n"
         "fails (exported all the same), or case twins; 66 an input missing\n"
         "or unreadable, or --all converted nothing; 70 internal error; 73 an\n"
         "output that could not be created or replaced; 74 an I/O error while\n"
         "reading or writing. With several failures, the status of the first\n"
         "failing code; the closing lines name the failed codes.\n"
         "Stopped by SIGHUP, SIGINT, SIGTERM or another signal that ends a\n"
         "process: 128 + its number (129, 130, 143).\n"
         "\n"
         "Full documentation: man addrexport-batch\n";
}

std::string VersionText() {
  // Begins as a std::string because two string literals cannot be joined with +.
  return std::string("addrexport-batch ") + ADDREXPORT_VERSION + "\n";
}

}  // namespace batch
