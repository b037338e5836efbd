// The built program's command line: --help and --version on the standard
// output, a usage line for anything else (after a line naming the code
// pages known, for a --codepage that names none), and none of them
// touching the terminal or a file, with a terminal and without one. And
// the start that cannot be had: too little memory for it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_checks.hpp"
#include "e2e/vterm_session.hpp"
#include "gtest/gtest.h"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

constexpr const char* kUsageLine =
    "usage: addrexport [--codepage=CP | --help | --version]\n";

// What the standard error holds for a --codepage that names no code page
// known, shown as `shown`.
std::string UnknownCodePage(const std::string& shown) {
  return "addrexport: --codepage=" + shown +
         ": not a code page known here: 437, 737, 775, 850, 852, 855, 857, "
         "858, 860, 861, 862, 863, 865, 866 or 869 (written 850, cp850 or "
         "ibm850)\n" +
         kUsageLine;
}

// What the help must tell a new user, whatever its wording.
::testing::AssertionResult IsTheHelp(const std::string& text) {
  if (text.rfind("Usage: addrexport [--codepage=CP | --help | --version]\n",
                 0) != 0) {
    return ::testing::AssertionFailure() << "no usage line first:\n" << text;
  }
  for (const char* needed :
       {"NAME.KEY", "NAME.ASC", "no other arguments", "addrexport-batch",
        "without a terminal", "man addrexport\n", "--codepage=CP", "850", "869",
        "437 (the default)", "Without --codepage"}) {
    if (text.find(needed) == std::string::npos) {
      return ::testing::AssertionFailure()
             << "the help does not say \"" << needed << "\":\n"
             << text;
    }
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 79) {
      return ::testing::AssertionFailure() << "a line too long: " << line;
    }
  }
  if (text.back() != '\n') {
    return ::testing::AssertionFailure() << "no line end at the end";
  }
  return ::testing::AssertionSuccess();
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  enum class Out { kNothing, kHelp, kVersion } out;
  std::string err;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> kCases = {
      {"--help", {"--help"}, 0, Case::Out::kHelp, ""},
      {"--version", {"--version"}, 0, Case::Out::kVersion, ""},
      {"a billing code", {"b17"}, 64, Case::Out::kNothing, kUsageLine},
      {"a short form", {"-h"}, 64, Case::Out::kNothing, kUsageLine},
      {"an abbreviation", {"--hel"}, 64, Case::Out::kNothing, kUsageLine},
      {"an unknown option", {"--verbose"}, 64, Case::Out::kNothing, kUsageLine},
      {"the end of options", {"--"}, 64, Case::Out::kNothing, kUsageLine},
      {"an empty argument", {""}, 64, Case::Out::kNothing, kUsageLine},
      {"--help with more",
       {"--help", "b17"},
       64,
       Case::Out::kNothing,
       kUsageLine},
      {"both words",
       {"--version", "--help"},
       64,
       Case::Out::kNothing,
       kUsageLine},
      // The one option the dialogue takes, given wrong.
      {"a code page no one knows",
       {"--codepage=1252"},
       64,
       Case::Out::kNothing,
       UnknownCodePage("1252")},
      {"a code page as the next word",
       {"--codepage", "cp864"},
       64,
       Case::Out::kNothing,
       UnknownCodePage("cp864")},
      {"an empty code page",
       {"--codepage="},
       64,
       Case::Out::kNothing,
       UnknownCodePage("")},
      {"a code page of bytes not ASCII",
       {"--codepage=\x1B[2J\xC3\xA9"},
       64,
       Case::Out::kNothing,
       UnknownCodePage("\\x1B[2J\\xC3\\xA9")},
      {"--codepage without its value",
       {"--codepage"},
       64,
       Case::Out::kNothing,
       kUsageLine},
      {"--codepage twice",
       {"--codepage=850", "--codepage=850"},
       64,
       Case::Out::kNothing,
       kUsageLine},
      {"--codepage and a billing code",
       {"--codepage", "850", "b17"},
       64,
       Case::Out::kNothing,
       kUsageLine},
      {"--codepage and --help",
       {"--codepage=850", "--help"},
       64,
       Case::Out::kNothing,
       kUsageLine},
      {"--codepage in capitals",
       {"--CODEPAGE=850"},
       64,
       Case::Out::kNothing,
       kUsageLine},
      {"an abbreviated --codepage",
       {"--code=850"},
       64,
       Case::Out::kNothing,
       kUsageLine},
  };
  return kCases;
}

::testing::AssertionResult StandardOutputIs(Case::Out out,
                                            const std::string& text) {
  switch (out) {
    case Case::Out::kNothing:
      if (text.empty()) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "standard output: " << text;
    case Case::Out::kHelp:
      return IsTheHelp(text);
    case Case::Out::kVersion:
      if (text == "addrexport " ADDREXPORT_VERSION "\n") {
        return ::testing::AssertionSuccess();
      }
      return ::testing::AssertionFailure() << "version: " << text;
  }
  return ::testing::AssertionFailure();
}

class ArgumentsTest : public ::testing::Test {
 protected:
  // The folder the program runs in: empty, and empty it must stay.
  test_support::TempDir dir_;
  // Where its standard output and error go when it has a terminal.
  test_support::TempDir streams_;
};

TEST_F(ArgumentsTest, OnATerminalNothingButTheStandardStreamsIsTouched) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    SessionOptions options = ProgramIn(dir_.path());
    options.args = c.args;
    // On the Linux console a started run writes the bell's pitch at once:
    // a terminal opened shows in the output.
    options.env["TERM"] = "linux";
    options.stdout_stream = StdStream::File(streams_ / "out.txt");
    options.stderr_stream = StdStream::File(streams_ / "err.txt");
    VtermSession session(options);
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(c.status));
    EXPECT_TRUE(
        StandardOutputIs(c.out, test_support::ReadFile(streams_ / "out.txt")));
    EXPECT_EQ(test_support::ReadFile(streams_ / "err.txt"), c.err);
    EXPECT_EQ(session.output(), "") << "drawn on the terminal";
    const std::optional<termios> after = session.Modes();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(SameModes(session.modes_before(), *after));
    EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
  }
}

TEST_F(ArgumentsTest, WithoutATerminalTheSame) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    SessionOptions options = ProgramIn(dir_.path());
    options.args = c.args;
    const DetachedRun run = RunWithoutTerminal(options);
    EXPECT_EQ(run.status, ExitStatus::Exited(c.status));
    EXPECT_TRUE(StandardOutputIs(c.out, run.out));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
  }
}

// A help that cannot be written is no success: a line on the standard
// error and status 1, as after any other failed start.
TEST_F(ArgumentsTest, AStandardOutputThatTakesNothingFails) {
  for (const char* word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    SessionOptions options = ProgramIn(dir_.path());
    options.args = {word};
    options.stdout_stream = StdStream::File("/dev/full");
    options.stderr_stream = StdStream::File(streams_ / "err.txt");
    VtermSession session(options);
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(1));
    EXPECT_EQ(test_support::ReadFile(streams_ / "err.txt"),
              "addrexport: cannot write the standard output: no space left "
              "on device\n");
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
  }
}

// The help or the version into a pipe whose reader has gone: the same
// failed start, not an end by SIGPIPE. The read end is closed before the
// program starts, so its first write meets no reader.
ExitStatus RunIntoClosedPipe(const std::string& word,
                             const std::filesystem::path& err) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return ExitStatus{};
  close(pipe_ends[0]);
  const std::string program = ADDREXPORT_BINARY;
  const pid_t pid = fork();
  if (pid == 0) {
    // As a shell starts a pipeline's command: SIGPIPE at its default
    // action, no signal blocked, no terminal.
    setsid();
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_in = open("/dev/null", O_RDONLY);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null_in < 0 || err_fd < 0 || dup2(null_in, 0) < 0 ||
        dup2(pipe_ends[1], 1) < 0 || dup2(err_fd, 2) < 0) {
      _exit(120);
    }
    execl(program.c_str(), program.c_str(), word.c_str(),
          static_cast<char*>(nullptr));
    _exit(121);
  }
  close(pipe_ends[1]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return ExitStatus{};
  if (WIFSIGNALED(status)) return ExitStatus::Signalled(WTERMSIG(status));
  return ExitStatus::Exited(WEXITSTATUS(status));
}

TEST_F(ArgumentsTest, AStandardOutputWhoseReaderHasGoneFails) {
  for (const char* word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(RunIntoClosedPipe(word, streams_ / "err.txt"),
              ExitStatus::Exited(1));
    EXPECT_EQ(test_support::ReadFile(streams_ / "err.txt"),
              "addrexport: cannot write the standard output: broken pipe\n");
  }
}

// --- Too little memory to start ----------------------------------------

// How a start under an address-space limit (in KiB) ended.
enum class LimitedStart {
  kNotLoaded,  // the loader could not set the program up
  kTooBig,     // "Program too big to fit in memory", as documented
  kPrompt,     // the dialogue reached its prompt
  kOther,      // anything else: a failure of the test
};

class LimitedStartTest : public ::testing::Test {
 protected:
  // Starts the program under `ulimit -v limit` on a terminal; checks what
  // each way of ending must leave.
  LimitedStart Start(int limit) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    SessionOptions options =
        Wrapped(ProgramIn(dir_.path()),
                {"/bin/sh", "-c",
                 "ulimit -v " + std::to_string(limit) + " && exec \"$0\""});
    options.stdout_stream = StdStream::File(streams_ / "out.txt");
    options.stderr_stream = StdStream::File(streams_ / "err.txt");
    VtermSession session(options);
    // The prompt, or an end before it.
    bool at_prompt = false;
    session.WaitFor(
        [&] {
          at_prompt = session.CursorVisible() && session.Cursor().row == 14 &&
                      session.Cursor().col == 51;
          return at_prompt;
        },
        "the prompt or an end");
    if (at_prompt) return LimitedStart::kPrompt;
    const ExitStatus status = session.WaitExit();
    const std::string out = test_support::ReadFile(streams_ / "out.txt");
    const std::string err = test_support::ReadFile(streams_ / "err.txt");
    // The loader's own failures ("error while loading shared libraries",
    // "cannot allocate TLS data structures"): status 127, before main.
    if (status == ExitStatus::Exited(127) && out.empty() &&
        err.rfind("addrexport: ", 0) != 0) {
      return LimitedStart::kNotLoaded;
    }
    if (status == ExitStatus::Exited(1) &&
        out == "Program too big to fit in memory" && err.empty()) {
      // Nothing drawn, the terminal as it was, no file touched.
      EXPECT_EQ(session.output(), "");
      const std::optional<termios> after = session.Modes();
      EXPECT_TRUE(after && SameModes(session.modes_before(), *after));
      EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
      return LimitedStart::kTooBig;
    }
    ADD_FAILURE() << "ended with " << status << ", standard output \"" << out
                  << "\", standard error \"" << err << "\"\n"
                  << session.Dump();
    return LimitedStart::kOther;
  }

  test_support::TempDir dir_;
  test_support::TempDir streams_;
};

// Every limit from where the libraries no longer load up to where the
// prompt is reached ends either way, with the documented line in between:
// the memory the start takes fails at different allocations at different
// limits (the terminal's hooks, the console, the exception itself).
TEST_F(LimitedStartTest, TooLittleMemoryGivesTheDocumentedLineAndStatus) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than any "
                  "limit that tells the start's memory apart";
#else
  // The lowest limit that reaches the prompt, to 16 KiB: the prompt below
  // `high` and not below `low`.
  int low = 1024;
  int high = 256 * 1024;
  ASSERT_EQ(Start(high), LimitedStart::kPrompt);
  while (high - low > 16) {
    const int middle = (low + high) / 2;
    const LimitedStart outcome = Start(middle);
    ASSERT_NE(outcome, LimitedStart::kOther);
    (outcome == LimitedStart::kPrompt ? high : low) = middle;
  }
  // Below it, in steps of 16 KiB, down to where the program no longer loads.
  int too_big = 0;
  for (int limit = high - 16; limit > high - 4096; limit -= 16) {
    const LimitedStart outcome = Start(limit);
    ASSERT_NE(outcome, LimitedStart::kOther);
    if (outcome == LimitedStart::kTooBig) ++too_big;
    if (outcome == LimitedStart::kNotLoaded) break;
  }
  EXPECT_GT(too_big, 0) << "no limit between loading and the prompt";
#endif
}

}  // namespace
}  // namespace e2e
