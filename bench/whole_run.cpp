// The whole-run benchmark: the built program and the baseline converting the
// same databases under an 80x25 pseudo-terminal, side by side and
// alternating, medians of several runs; the terminal bytes and writes per
// echo row, the OS calls per exported record (strace), peak memory and the
// time to the first screen. Prints one table.
//
//   addrexport_bench [--program PATH] [--baseline PATH] [--runs N]
//                    [--strace PATH]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_database.hpp"
#include "e2e/vterm_session.hpp"
#include "pty_drain.hpp"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Five minutes. RunDrained spends it on the whole run, while RunUnderVterm grants it anew for the
// prompt, for the end and for the exit.
constexpr milliseconds kRunTimeout(300000);
constexpr std::string_view kKeys = "bench\r";  // upper-cased by both
// The first size is the small end of the growth and bytes-per-row figures. kLargest must stay in
// this list, because the table looks up samples and row counts under it.
constexpr int kSizes[] = {1000, 8000, 32767};
constexpr int kLargest = 32767;
// The strace runs: the difference of two key counts is the walk alone.
constexpr int kTraceSmall = 1000;
// Start-up and closing calls occur in both runs and cancel in the subtraction, which leaves the
// cost of the extra records.
constexpr int kTraceLarge = 2000;
// An echo row's own content: 14 blanks, the 17-byte head, the 28-byte name
// and the move to the next row (CR LF).
constexpr double kRowContentBytes = 14 + 17 + 28 + 2;

struct Options {
  std::string program = ADDREXPORT_BINARY;
  std::string baseline = ADDREXPORT_BASELINE;
  std::string strace = "/usr/bin/strace";
  std::string time = "/usr/bin/time";
  int runs = 5;
};

// What is run: the program, the baseline, and the baseline writing each
// echo row in as many writes as the console's operations that change the
// screen (the floor those writes set).
struct Contender {
  std::string name;
  std::string program;
  std::vector<std::string> args;
};
// The values index the contenders, samples and values arrays, so their order must match the
// initialiser in Main. The last enumerator is the count and has to stay last.
enum Who { kProgram = 0, kBaseline = 1, kSplitBaseline = 2, kContenders = 3 };
enum Mode { kVterm = 0, kDrained = 1, kModes = 2 };
constexpr const char* kModeNames[kModes] = {"read by libvterm",
                                            "output only drained"};

// The processor times stay 0 for a run under libvterm, since RunWithDrain alone fills them; that
// is why the table takes them from the drained mode.
struct Sample {
  double run_s = 0;
  double startup_s = 0;
  std::size_t bytes = 0;
  double user_s = 0;
  double system_s = 0;
};

// A failed run ends the whole benchmark here instead of being dropped from the medians.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "addrexport_bench: %s\n", what.c_str());
  std::exit(1);
}

// Takes a copy because it sorts. An odd count gives the middle value, an even one the mean of the
// middle two: {1, 2, 4, 9} gives 3. No values give 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// " ALL DONE " from column 15 on one of the last rows.
bool AllDoneShown(const e2e::VtermSession& session) {
  for (int row = 20; row <= session.rows(); ++row) {
    if (session.Text(row, 15, 10) == " ALL DONE ") return true;
  }
  return false;
}

// What went wrong with a drained run.
std::string Failure(const DrainedRun& run) {
  // Also called for a run that is ok but exited with a code other than 0. error is empty then, so
  // the code itself becomes the message.
  return run.ok ? "exit status " + std::to_string(run.exit_status) : run.error;
}

// Startup counts from before the session is built until the cursor waits at the prompt. The run
// counts from the typed keys until the closing screen is seen in the emulator, so it includes the
// emulator's work but not the wait for the exit. The drained mode measures to the closing of the
// terminal instead, so the two modes' times are not the same interval.
Sample RunUnderVterm(const Contender& who, const fs::path& dir) {
  e2e::SessionOptions options;
  options.program = who.program;
  options.args = who.args;
  options.working_dir = dir;
  options.rows = 25;
  options.cols = 80;
  const Clock::time_point start = Clock::now();
  e2e::VtermSession session(options);
  // All show the prompt at row 14 and wait in column 51.
  if (!session.WaitForCursor(14, 51, true, kRunTimeout)) {
    Die(who.name + ": no prompt\n" + session.Dump());
  }
  Sample sample;
  sample.startup_s =
      std::chrono::duration<double>(Clock::now() - start).count();
  if (!session.SendKeys(kKeys)) Die(who.name + ": cannot type");
  const Clock::time_point typed = Clock::now();
  if (!session.WaitFor(
          [&] { return session.CursorVisible() && AllDoneShown(session); },
          "the end of the run", kRunTimeout)) {
    Die(who.name + ": no end\n" + session.Dump());
  }
  sample.run_s = std::chrono::duration<double>(Clock::now() - typed).count();
  const e2e::ExitStatus status = session.WaitExit(kRunTimeout);
  if (status != e2e::ExitStatus::Exited(0)) Die(who.name + ": bad exit");
  sample.bytes = session.output().size();
  return sample;
}

Sample RunWithDrain(const Contender& who, const fs::path& dir) {
  const DrainedRun run =
      RunDrained(who.program, who.args, dir, kKeys, kRunTimeout);
  // RunDrained reports ok for any exit code, so a contender that exits with an error has to be
  // caught here.
  if (!run.ok || run.exit_status != 0) Die(who.name + ": " + Failure(run));
  Sample sample;
  sample.run_s = run.run.count();
  sample.startup_s = run.startup.count();
  sample.bytes = run.bytes;
  sample.user_s = run.user.count();
  sample.system_s = run.system.count();
  return sample;
}

fs::path ExportFile(const fs::path& dir) {
  return dir / (std::string(kBillingCode) + ".ASC");
}

// Compares the size alone, not the content, and then deletes the file. The contenders share a
// folder per size, so a file left behind could let a later run that wrote nothing pass the check.
// Call it once after each run, with the row count that WriteBenchDatabase returned for that
// folder.
void CheckExport(const std::string& name, const fs::path& dir, int rows) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(ExportFile(dir), error);
  if (error || size != ExpectedExportBytes(rows)) {
    Die(name + ": export file of " + std::to_string(size) +
        " bytes, expected " + std::to_string(ExpectedExportBytes(rows)));
  }
  fs::remove(ExportFile(dir));
}

// The peak resident memory of one run under GNU time, in KiB: time's own
// forked copy is small, unlike this program's.
long PeakMemory(const Options& options, const Contender& who,
                const fs::path& dir, const fs::path& report, int rows) {
  // With -o the figure goes to the report file rather than into the contender's terminal output.
  // GNU time passes on the exit status of the program it ran, so the test below still judges the
  // contender.
  std::vector<std::string> args = {"-f", "%M", "-o", report.string(),
                                   who.program};
  args.insert(args.end(), who.args.begin(), who.args.end());
  const DrainedRun run =
      RunDrained(options.time, args, dir, kKeys, kRunTimeout);
  if (!run.ok || run.exit_status != 0)
    Die("time " + who.name + ": " + Failure(run));
  CheckExport(who.name, dir, rows);
  std::ifstream in(report);
  long kib = 0;
  in >> kib;
  // A report that cannot be read as a number gives 0.
  return kib;
}

// The target of a traced call, from strace -y's "3</path>" first argument.
std::string TargetOf(std::string_view argument) {
  // "1</dev/pts/4>" is cut to "/dev/pts/4" and counted as the terminal. An argument without "<",
  // such as a plain number or an address, has no file to name and goes to "other".
  const std::size_t open = argument.find('<');
  if (open == std::string_view::npos) return "other";
  std::string_view path = argument.substr(open + 1);
  path = path.substr(0, path.find_first_of("<>"));
  auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends(".KEY")) return "key index file";
  if (ends(".ADD")) return "address file";
  if (ends(".ASC")) return "export file";
  if (path.starts_with("/dev/pts/") || path == "/dev/tty") return "terminal";
  return "other";
}

using CallKey = std::pair<std::string, std::string>;  // call, target
using CallCounts = std::map<CallKey, long>;

CallCounts CountCalls(const fs::path& trace) {
  CallCounts counts;
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    // When processes overlap, strace -f splits one call into an "unfinished" line and a "resumed"
    // line. Skipping the second counts the call once.
    if (line.find("resumed>") != std::string::npos) continue;
    std::size_t start = 0;
    // In "1234  read(..." the first blank is at index 4 and the name starts at index 6. A line
    // that is only a number has no name and is skipped.
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      // "PID  call(...)": the process number, then blanks.
      start = line.find_first_not_of(' ', line.find(' '));
      if (start == std::string::npos) continue;
    }
    const std::size_t paren = line.find('(', start);
    if (paren == std::string::npos) continue;
    const std::string name = line.substr(start, paren - start);
    // Text before a parenthesis that is not a plain identifier belongs to a message of strace, not
    // to a call.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        })) {
      continue;
    }
    std::string_view rest = std::string_view(line).substr(paren + 1);
    // The first argument ends at the first comma or closing parenthesis, so "read(3</x/A.KEY>,
    // ..." counts under read and the key index file. A call without arguments leaves an empty
    // string, which TargetOf sends to "other".
    ++counts[{name, TargetOf(rest.substr(0, rest.find_first_of(",)")))}];
  }
  return counts;
}

CallCounts TraceRun(const Options& options, const Contender& who,
                    const fs::path& dir, const fs::path& trace, int rows) {
  // -y prints the path behind each descriptor, which TargetOf depends on, and -f follows child
  // processes. -qq and signal=none keep lines that are not calls out of the trace, and -o keeps
  // the trace off the terminal. The "--" ends strace's own options, so a contender's "--split"
  // reaches the contender.
  std::vector<std::string> args = {"-f",           "-qq",         "-y",
                                   "-e",           "signal=none", "-o",
                                   trace.string(), "--",          who.program};
  args.insert(args.end(), who.args.begin(), who.args.end());
  const DrainedRun run =
      RunDrained(options.strace, args, dir, kKeys, kRunTimeout);
  if (!run.ok || run.exit_status != 0) {
    Die("strace " + who.name + ": " + Failure(run));
  }
  CheckExport(who.name, dir, rows);
  return CountCalls(trace);
}

// Calls per exported record: the larger run's counts less the smaller's.
std::map<CallKey, double> PerRecord(const CallCounts& small,
                                    const CallCounts& large, int rows) {
  // With 1,020 reads in the smaller run and 2,020 in the larger, 1,000 rows apart, the 20 fixed
  // reads cancel and the result is 1 per record. rows is the difference of the row counts and must
  // not be 0.
  std::map<CallKey, double> per;
  for (const auto& [key, count] : large) {
    const auto it = small.find(key);
    per[key] =
        static_cast<double>(count - (it == small.end() ? 0 : it->second));
  }
  // A call seen in the smaller run alone counts as a decrease, so its figure is negative.
  for (const auto& [key, count] : small) {
    if (!large.contains(key)) per[key] = -static_cast<double>(count);
  }
  for (auto& [key, value] : per) value /= rows;
  return per;
}

// format must hold exactly one conversion for a double. Text beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Count(double value) {
  // 0.0005 is half of the last decimal printed, so a value that would end in .000 is shown as a
  // whole number: 1.0003 gives "1" and 1.25 gives "1.250".
  return std::fabs(value - std::round(value)) < 0.0005 ? Format("%.0f", value)
                                                       : Format("%.3f", value);
}

// One row of the table: the program, the baseline and the ratio, the
// three-write baseline and the program's ratio to it.
void Row(const std::string& label, const std::string& program,
         const std::string& baseline, const std::string& ratio,
         const std::string& split, const std::string& split_ratio) {
  std::printf("| %-46s | %10s | %10s | %5s | %10s | %5s |\n", label.c_str(),
              program.c_str(), baseline.c_str(), ratio.c_str(), split.c_str(),
              split_ratio.c_str());
}

// Each width is the column width in Row plus its two blanks: 46 + 2, 10 + 2 and 5 + 2. Change both
// functions together.
void Rule() {
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(48, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str(),
              std::string(7, '-').c_str(), std::string(12, '-').c_str(),
              std::string(7, '-').c_str());
}

// A row of three values in one format, with the ratios to the program.
void Figures(const std::string& label, const char* format,
             const double (&values)[kContenders], bool ratios = true) {
  // The program is the numerator, so 2 s against a baseline of 4 s prints 0.50, and a ratio below
  // 1 means the program needed less.
  Row(label, Format(format, values[kProgram]),
      Format(format, values[kBaseline]),
      ratios ? Format("%.2f", values[kProgram] / values[kBaseline]) : "",
      Format(format, values[kSplitBaseline]),
      ratios ? Format("%.2f", values[kProgram] / values[kSplitBaseline]) : "");
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Every option takes a value, so a last word standing alone is reported as lacking one, even
    // if the option is unknown.
    if (i + 1 >= argc) Die("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--program") {
      options.program = value;
    } else if (arg == "--baseline") {
      options.baseline = value;
    } else if (arg == "--runs") {
      // atoi gives 0 for text that is not a number, and the floor of 1 makes sure each sample list
      // has an entry; the bytes-per-row figure reads the first one unchecked.
      options.runs = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--strace") {
      options.strace = value;
    } else if (arg == "--time") {
      options.time = value;
    } else {
      Die("unknown option " + std::string(arg));
    }
  }
  return options;
}

// Works in stages: make one database per size, collect the timed samples, print the rows derived
// from them, then run each contender again under time and strace. The later stages reuse the
// folders or the row counts of the first, and a missing tool drops its part of the report without
// failing the benchmark.
int Main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // Made absolute because each run changes to its database folder before the program is started,
  // where a relative path would no longer lead to it.
  const std::string baseline = fs::absolute(options.baseline).string();
  const Contender contenders[kContenders] = {
      {"program", fs::absolute(options.program).string(), {}},
      {"baseline", baseline, {}},
      {"baseline, 3 writes", baseline, {"--split"}}};
  std::string work_template =
      (fs::temp_directory_path() / "addrexport-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the string holds the real folder name only after this
  // call.
  if (mkdtemp(work_template.data()) == nullptr) Die("cannot make a folder");
  const fs::path work = work_template;

  std::map<int, fs::path> dirs;
  std::map<int, int> rows;
  for (int keys : kSizes) {
    dirs[keys] = work / ("keys-" + std::to_string(keys));
    fs::create_directories(dirs[keys]);
    // The returned row count, not the key count, is what the export size is checked against and
    // what the per-row figures divide by.
    rows[keys] = WriteBenchDatabase(dirs[keys], keys);
  }

  // samples[who][mode][keys], taken in turns: each round runs every
  // contender once per size and mode, in an order that rotates.
  std::map<int, std::vector<Sample>> samples[kContenders][kModes];
  for (int round = 0; round < options.runs; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round + 1, options.runs);
    for (int keys : kSizes) {
      for (int mode = 0; mode < kModes; ++mode) {
        for (int turn = 0; turn < kContenders; ++turn) {
          // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1, so no contender
          // always has the first place or always follows the same state of the machine.
          const int who = (turn + round) % kContenders;
          const Contender& contender = contenders[who];
          const Sample sample = mode == kVterm
                                    ? RunUnderVterm(contender, dirs[keys])
                                    : RunWithDrain(contender, dirs[keys]);
          // Done after the sample is complete, so neither the check nor the deletion is part of a
          // measured time.
          CheckExport(contender.name, dirs[keys], rows[keys]);
          samples[who][mode][keys].push_back(sample);
        }
      }
    }
  }

  // field picks the member of Sample to compare, so one helper serves run time, start-up and
  // processor times. It reads one value per round.
  const auto median = [&](int who, int mode, int keys, auto field) {
    std::vector<double> values;
    for (const Sample& s : samples[who][mode][keys]) values.push_back(field(s));
    return Median(values);
  };
  const auto run_time = [](const Sample& s) { return s.run_s; };
  // Fills out[who] for each contender. The table reuses a single values array, so a for_all must
  // come before each Figures call or the previous row's numbers are printed again.
  const auto for_all = [](auto value, double(&out)[kContenders]) {
    for (int who = 0; who < kContenders; ++who) out[who] = value(who);
  };

  std::printf(
      "\naddrexport: %d keys, %d echo rows, 80x25 pseudo-terminal; "
      "contenders in turns, median of %d runs\n\n",
      kLargest, rows[kLargest], options.runs);
  Row("", "program", "baseline", "ratio", "3 writes", "ratio");
  Rule();
  double values[kContenders];
  for (int mode = 0; mode < kModes; ++mode) {
    for_all([&](int who) { return median(who, mode, kLargest, run_time); },
            values);
    Figures(std::string("Enter to exit, ") + kModeNames[mode], "%.3f s",
            values);
  }
  for_all(
      [&](int who) {
        return median(who, kDrained, kLargest,
                      [](const Sample& s) { return s.user_s; });
      },
      values);
  Figures("processor time in user mode, drained", "%.3f s", values);
  for_all(
      [&](int who) {
        return median(who, kDrained, kLargest,
                      [](const Sample& s) { return s.system_s; });
      },
      values);
  Figures("processor time in the kernel, drained", "%.3f s", values);
  for (int mode = 0; mode < kModes; ++mode) {
    for (int keys : kSizes) {
      for_all(
          [&](int who) {
            // Seconds over rows, in microseconds: 0.5 s for 10,000 rows is 50 us. Fixed costs of
            // the run are included, so they weigh more at the small size.
            return median(who, mode, keys, run_time) / rows[keys] * 1e6;
          },
          values);
      Figures("per echo row, " + std::to_string(keys) + " keys, " +
                  (mode == kVterm ? "libvterm" : "drained"),
              "%.1f us", values);
    }
    for_all(
        [&](int who) {
          // Time at the largest size over time at the smallest. A result near the row ratio in the
          // label means time grows in step with the rows; well above it means the cost per row
          // rises.
          return median(who, mode, kLargest, run_time) /
                 median(who, mode, kSizes[0], run_time);
        },
        values);
    const double row_ratio =
        static_cast<double>(rows[kLargest]) / rows[kSizes[0]];
    // The values are already ratios, so the ratio columns are left blank.
    Figures(Format("growth 1000 -> 32767 keys (rows x%.1f), ", row_ratio) +
                (mode == kVterm ? "libvterm" : "drained"),
            "x%.1f", values, /*ratios=*/false);
  }
  for_all(
      [&](int who) {
        const auto bytes = [&](int keys) {
          // Takes the byte count of the first round, not a median.
          return static_cast<double>(samples[who][kVterm][keys].front().bytes);
        };
        // Subtracting the small run removes the bytes that both runs send whatever their size,
        // such as the prompt screen, and leaves the cost of the extra rows.
        return (bytes(kLargest) - bytes(kSizes[0])) /
               (rows[kLargest] - rows[kSizes[0]]);
      },
      values);
  // The content is 14 + 17 + 28 + 2 = 61 bytes; what a contender sends above that is cursor
  // movement, attributes and other overhead.
  Figures(
      Format("terminal bytes per echo row (content %.0f)", kRowContentBytes),
      "%.1f", values);
  for_all(
      [&](int who) {
        return median(who, kVterm, kLargest,
                      [](const Sample& s) { return s.startup_s; }) *
               1e3;
      },
      values);
  Figures("start to the first screen, libvterm", "%.1f ms", values);

  if (access(options.time.c_str(), X_OK) == 0) {
    for_all(
        [&](int who) {
          // One run per contender, not a median. The report is in KiB, so 1024 turns it into MiB.
          return static_cast<double>(
                     PeakMemory(options, contenders[who], dirs[kLargest],
                                work / "time.out", rows[kLargest])) /
                 1024;
        },
        values);
    Figures("peak resident memory, 32767 keys", "%.2f MiB", values);
  } else {
    std::printf("(no %s: peak memory not measured)\n", options.time.c_str());
  }

  if (access(options.strace.c_str(), X_OK) == 0) {
    const fs::path small_dir = work / "trace-small";
    const fs::path large_dir = work / "trace-large";
    fs::create_directories(small_dir);
    fs::create_directories(large_dir);
    const int small_rows = WriteBenchDatabase(small_dir, kTraceSmall);
    const int large_rows = WriteBenchDatabase(large_dir, kTraceLarge);
    std::map<CallKey, double> per[kContenders];
    for (int who = 0; who < kContenders; ++who) {
      // Both traces of a contender use databases of their own sizes, and TraceRun removes the
      // export each time, so the next contender starts from the same folder contents.
      const CallCounts small = TraceRun(options, contenders[who], small_dir,
                                        work / "small.trace", small_rows);
      const CallCounts large = TraceRun(options, contenders[who], large_dir,
                                        work / "large.trace", large_rows);
      per[who] = PerRecord(small, large, large_rows - small_rows);
    }
    std::map<CallKey, bool> seen;
    for (int who = 0; who < kContenders; ++who) {
      for (const auto& [key, value] : per[who]) {
        // Keeps a call if at least one contender has a figure that shows in three decimals. Calls
        // made a fixed number of times per run cancel to 0 and stay out of the table.
        if (std::fabs(value) >= 0.0005) seen[key] = true;
      }
    }
    std::printf(
        "\nOS calls per exported record inside the walk (strace -f; a run "
        "of %d keys less one of %d keys):\n\n",
        kTraceLarge, kTraceSmall);
    Row("call, target", "program", "baseline", "", "3 writes", "");
    Rule();
    for (const auto& [key, unused] : seen) {
      // The lookup with [] adds a 0 for a call this contender did not make, so every row has three
      // figures; it is also why per is not const.
      Row(key.first + ", " + key.second, Count(per[kProgram][key]),
          Count(per[kBaseline][key]), "", Count(per[kSplitBaseline][key]), "");
    }
  } else {
    std::printf("\n(no %s: OS calls not counted)\n", options.strace.c_str());
  }
  // Reached when no run has called Die; otherwise the databases and traces stay in the temporary
  // folder.
  fs::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
