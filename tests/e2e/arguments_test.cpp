// The built program's command line: --help and --version on the standard
// output, a usage line for anything else, and none of them touching the
// terminal or a file, with a terminal and without one.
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

constexpr const char* kUsageLine = "usage: addrexport [--help | --version]\n";

// What the help must tell a new user, whatever its wording.
::testing::AssertionResult IsTheHelp(const std::string& text) {
  if (text.rfind("Usage: addrexport [--help | --version]\n", 0) != 0) {
    return ::testing::AssertionFailure() << "no usage line first:\n" << text;
  }
  for (const char* needed :
       {"NAME.KEY", "NAME.ASC", "no other arguments", "addrexport-batch",
        "without a terminal", "man addrexport\n"}) {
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
  const char* err;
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

}  // namespace
}  // namespace e2e
