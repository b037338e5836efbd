// The command line of addrexport-batch: options in their short and long
// forms, mixed with operands, "--", and every usage error.
#include "batch/run/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace batch {
namespace {

// Parses the words after the program's name.
Command Parse(std::vector<std::string> words) {
  // The name goes in before any pointer is taken: inserting moves the strings and may reallocate
  // the vector, so pointers gathered earlier would dangle.
  words.insert(words.begin(), "addrexport-batch");
  std::vector<char*> argv;
  // These point into the local words, which die when Parse returns; whatever a Command keeps has
  // to be a copy.
  for (std::string& word : words) argv.push_back(word.data());
  // Ends the array with null as main's argv does; the count passed on leaves it out.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(words.size()), argv.data());
}

// Every row spells one command line, so one set of expectations serves them all: "-afq" is -a, -f
// and -q, "-j3" is three jobs, and "--al" is enough for --all. In the last row the options after
// the operand are still read.
TEST(ParseCommandLine, ShortAndLongFormsMeanTheSame) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
  } cases[] = {
      {"short", {"-a", "-o", "out", "-f", "-j", "3", "-q", "--fail-fast", "d"}},
      {"short, joined", {"-afq", "-oout", "-j3", "--fail-fast", "d"}},
      {"long",
       {"--all", "--output-dir", "out", "--force", "--jobs", "3", "--quiet",
        "--fail-fast", "d"}},
      {"long with =",
       {"--all", "--output-dir=out", "--force", "--jobs=3", "--quiet",
        "--fail-fast", "d"}},
      {"long, abbreviated",
       {"--al", "--out=out", "--forc", "--j=3", "--q", "--fail", "d"}},
      {"operand first",
       {"d", "--all", "-o", "out", "-f", "-j", "3", "-q", "--fail-fast"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Command command = Parse(c.words);
    // A refused row prints the parser's own message; stopping here also keeps std::get from
    // throwing on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<Options>(command))
        << (std::holds_alternative<UsageError>(command)
                ? std::get<UsageError>(command).message
                : "");
    const Options& o = std::get<Options>(command);
    EXPECT_TRUE(o.all);
    EXPECT_EQ(o.output_dir, "out");
    EXPECT_TRUE(o.job.force);
    EXPECT_EQ(o.jobs, 3);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.fail_fast);
    EXPECT_EQ(o.operands, std::vector<std::string>{"d"});
  }
}

TEST(ParseCommandLine, DefaultsAndOperandsInOrder) {
  // A lone "-" is an operand and keeps its place among the others.
  const Command command = Parse({"b17", "data/a01", "-", "x"});
  ASSERT_TRUE(std::holds_alternative<Options>(command));
  const Options& o = std::get<Options>(command);
  EXPECT_FALSE(o.all);
  EXPECT_FALSE(o.output_dir);
  EXPECT_FALSE(o.job.force);
  // 0 stands for no -j given; it can't be typed, since "-j 0" is a usage error.
  EXPECT_EQ(o.jobs, 0);
  EXPECT_FALSE(o.quiet);
  EXPECT_FALSE(o.fail_fast);
  EXPECT_EQ(o.operands,
            (std::vector<std::string>{"b17", "data/a01", "-", "x"}));
}

TEST(ParseCommandLine, DoubleDashEndsTheOptions) {
  // Without the "--", "-j" would take "--all" as its argument; after it both are plain operands,
  // and the "--" itself is dropped.
  const Command command = Parse({"-f", "--", "-j", "--all", "b17"});
  ASSERT_TRUE(std::holds_alternative<Options>(command));
  const Options& o = std::get<Options>(command);
  EXPECT_TRUE(o.job.force);
  EXPECT_FALSE(o.all);
  EXPECT_EQ(o.operands, (std::vector<std::string>{"-j", "--all", "b17"}));
}

TEST(ParseCommandLine, HelpAndVersion) {
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(Parse({"--help"})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(Parse({"b17", "--help"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(Parse({"--version"})));
  // No operand needed for either.
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(Parse({"-f", "--vers"})));
}

// What is missing depends on --all: a billing code without it, a folder with it. "--f" fails
// because it begins both --force and --fail-fast, and "-2" is read as the argument of -j, not as
// an option.
TEST(ParseCommandLine, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  } cases[] = {
      {{}, "no billing code given"},
      {{"--all"}, "no folder given"},
      {{"-x", "b17"}, "invalid option -- 'x'"},
      {{"--bogus", "b17"}, "unrecognized or ambiguous option '--bogus'"},
      {{"--f", "b17"}, "unrecognized or ambiguous option '--f'"},
      {{"b17", "-j"}, "option requires an argument -- 'j'"},
      {{"b17", "--jobs"}, "option '--jobs' requires an argument"},
      {{"-j", "0", "b17"}, "invalid number of jobs: '0'"},
      {{"-j", "-2", "b17"}, "invalid number of jobs: '-2'"},
      {{"-j", "3x", "b17"}, "invalid number of jobs: '3x'"},
      {{"-j", "99999", "b17"}, "invalid number of jobs: '99999'"},
      {{"-o", "", "b17"}, "empty folder for --output-dir"},
      {{"--force=yes", "b17"},
       "unrecognized or ambiguous option '--force=yes'"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    const Command command = Parse(c.words);
    // A row that parses ends the whole test here, so the rows after it are not tried.
    ASSERT_TRUE(std::holds_alternative<UsageError>(command));
    // Compared whole, so rewording a message in the parser means changing its row too.
    EXPECT_EQ(std::get<UsageError>(command).message, c.message);
  }
}

TEST(ParseCommandLine, ParsingTwiceGivesTheSame) {
  // getopt_long keeps state between calls; each parse starts afresh.
  for (int i = 0; i < 3; ++i) {
    // Each round passes a new argv, so a scan position left from the last one could skip "-f" or
    // lose "b17".
    const Command command = Parse({"-f", "b17"});
    ASSERT_TRUE(std::holds_alternative<Options>(command));
    EXPECT_EQ(std::get<Options>(command).operands,
              std::vector<std::string>{"b17"});
  }
}

TEST(HelpText, NamesEveryOptionAndStatus) {
  const std::string help = HelpText();
  // The statuses have a space on both sides so that digits within a longer number don't match.
  for (const char* word :
       {"--all", "--output-dir", "--force", "--jobs", "--fail-fast", "--quiet",
        "--help", "--version", " 64 ", " 66 ", " 70 ", " 73 ", " 74 ",
        "man addrexport-batch"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // Searching backwards from 0 can match only at the very start.
  EXPECT_EQ(VersionText().rfind("addrexport-batch ", 0), 0u);
  // Every form of the table, named where --format is told.
  const std::size_t format = help.find("--format=FORMAT");
  // From npos no search finds anything, so without this stop every form would be reported missing.
  ASSERT_NE(format, std::string::npos);
  // Taken from the table itself, so a form added there without a word in the help fails here.
  for (const FormRow& form : Forms()) {
    EXPECT_NE(help.find(std::string(form.name), format), std::string::npos)
        << form.name;
  }
}

}  // namespace
}  // namespace batch
