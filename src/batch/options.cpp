// Parsing addrexport-batch's command line with getopt_long, and the texts
// of --help and --version.
#include "batch/options.hpp"

#include <getopt.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace batch {
namespace {

// Long options without a short form.
enum LongOnly : int {
  // Starts above the character values, so that these codes cannot meet an option letter, the 1 of
  // an operand, or the ':' and '?' of an error. kVersion is 257 and kFailFast 258.
  kHelp = 256,
  kVersion,
  kFailFast,
};

// "-": operands come back in order as option 1, so that options and
// operands may be mixed whatever POSIXLY_CORRECT says; ":": a missing
// argument comes back as ':'.
constexpr char kShortOptions[] = "-:ao:fj:q";

// The last value of a row is what getopt_long returns, the null before it asking for that, so
// --force and -f reach the same case in ParseCommandLine. The row of zeros ends the table and has
// to stay last.
const option kLongOptions[] = {
    {"all", no_argument, nullptr, 'a'},
    {"output-dir", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"jobs", required_argument, nullptr, 'j'},
    {"fail-fast", no_argument, nullptr, kFailFast},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The largest --jobs taken; more threads than this only cost memory.
constexpr int kMaxJobs = 1024;

// Takes a whole decimal number from 1 to kMaxJobs: "8" gives 8, while "0", "1025", "+4", "4x" and
// an empty text give nothing.
std::optional<int> ParseJobs(std::string_view text) {
  int value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports success once it has read some digits, so "4x" is caught only by where it
  // stopped. A number too large for int comes back as an error.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > kMaxJobs) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

const char* const kUsageLine =
    "usage: addrexport-batch [OPTION]... CODE... | --all DIR...";

// Loops over getopt_long until it returns -1, filling Options as it goes. Help, version and usage
// errors return at once, so the first of them on the command line decides: --help before a bad
// option shows the help, after it the error wins. A repeated --jobs or --output-dir keeps the last
// value, and operands keep their order.
Command ParseCommandLine(int argc, char* const argv[]) {
  Options options;
  // getopt_long keeps its place in globals: start afresh, and say nothing
  // itself (the messages are ours).
  optind = 0;
  opterr = 0;
  for (;;) {
    int index = 0;
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, &index);
    if (c == -1) break;
    switch (c) {
      case 1:
        options.operands.emplace_back(optarg);
        break;
      case 'a':
        options.all = true;
        break;
      case 'o':
        // getopt_long counts the nothing after "--output-dir=" as an argument given, so an empty
        // one has to be refused here.
        if (*optarg == '\0') return UsageError{"empty folder for --output-dir"};
        options.output_dir = optarg;
        break;
      case 'f':
        options.force = true;
        break;
      case 'j': {
        const std::optional<int> jobs = ParseJobs(optarg);
        if (!jobs) {
          return UsageError{std::string("invalid number of jobs: '") + optarg +
                            "'"};
        }
        options.jobs = *jobs;
        break;
      }
      case kFailFast:
        options.fail_fast = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case kHelp:
        return ShowHelp{};
      case kVersion:
        return ShowVersion{};
      case ':':
      case '?': {
        // optind has moved past the offending word.
        const std::string word = argv[optind - 1];
        if (word.starts_with("--")) {
          return UsageError{
              c == ':' ? "option '" + word + "' requires an argument"
                       : "unrecognized or ambiguous option '" + word + "'"};
        }
        // A word may hold several letters, so the message names the one in optopt: "-fx" complains
        // of x alone.
        const std::string letter(1, static_cast<char>(optopt));
        return UsageError{c == ':' ? "option requires an argument -- '" +
                                         letter + "'"
                                   : "invalid option -- '" + letter + "'"};
      }
      default:
        // The values the two option tables yield each have a case above. An option added to a
        // table but not to this switch ends here as a usage error.
        return UsageError{"invalid option"};
    }
  }
  // What follows "--".
  for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
  // Tested only now because operands come both from the loop and from behind "--". With --all the
  // operands are folders, so --all by itself is still an error.
  if (options.operands.empty()) {
    return UsageError{options.all ? "no folder given"
                                  : "no billing code given"};
  }
  return options;
}

// Lines end where a line feed is written, not where a literal does: "per " and "core)" print
// together. Nothing ties this text to kLongOptions or to kMaxJobs, so an option added there has to
// be described here by hand.
std::string HelpText() {
  return "Usage: addrexport-batch [OPTION]... CODE...\n"
         "  or:  addrexport-batch [OPTION]... --all DIR...\n"
         "Convert the address database of each billing CODE (NAME.KEY and\n"
         "NAME.ADD) into NAME.ASC, byte for byte as the addrexport dialogue\n"
         "writes it, without a terminal. A CODE may name its folder: "
         "data/b17.\n"
         "\n"
         "  -a, --all             take every billing code found in each DIR\n"
         "  -o, --output-dir=DIR  write the exports into DIR (default: beside\n"
         "                          their inputs)\n"
         "  -f, --force           replace an existing NAME.ASC\n"
         "  -j, --jobs=N          convert N codes at once (default: one per "
         "core)\n"
         "      --fail-fast       stop at the first code that fails\n"
         "  -q, --quiet           show no progress line\n"
         "      --help            display this help and exit\n"
         "      --version         output version information and exit\n"
         "\n"
         "NAME.KEY and NAME.ADD are only read. Each NAME.ASC is written to a\n"
         "temporary file and renamed into place only when complete.\n"
         "\n"
         "Exit status: 0 every code exported; 64 usage; 66 an input missing\n"
         "or unreadable; 70 internal error; 73 an output that could not be\n"
         "created or replaced; 74 an I/O error while reading or writing. With\n"
         "several failures, the status of the first failing code. Stopped by\n"
         "SIGHUP, SIGINT or SIGTERM: 129, 130 or 143.\n"
         "\n"
         "Full documentation: man addrexport-batch\n";
}

std::string VersionText() {
  // Starting from a std::string is what lets + join the parts, as two string literals cannot be
  // added.
  return std::string("addrexport-batch ") + ADDREXPORT_VERSION + "\n";
}

}  // namespace batch
