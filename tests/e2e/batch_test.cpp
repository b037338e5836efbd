// addrexport-batch as a user runs it: the built command on real files,
// from a script (no terminal), beside the dialogue run on a terminal; its
// statuses, what a kill at any moment leaves, the stop signals, the
// progress line on a terminal only, and the peak memory behind a slow code.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_checks.hpp"
#include "e2e/vterm_session.hpp"
#include "gtest/gtest.h"
#include "sample_db.hpp"
#include "support/database_files.hpp"
#include "support/random_database.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

SessionOptions Batch(const fs::path& dir, std::vector<std::string> args) {
  SessionOptions options;
  options.program = ADDREXPORT_BATCH_BINARY;
  options.working_dir = dir;
  options.args = std::move(args);
  return options;
}

// The batch started in the background with its output in files, for
// killing it while it runs, and its peak memory once it ended.
class Background : public BackgroundRun {
 public:
  Background(const fs::path& dir, const std::vector<std::string>& args)
      : BackgroundRun(dir, Words(args), {"PATH=/usr/bin:/bin"}) {}

 private:
  static std::vector<std::string> Words(const std::vector<std::string>& args) {
    std::vector<std::string> words{ADDREXPORT_BATCH_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }
};

// As large a database as the pointers reach: 32765 keys, each pointing at
// its own address record (3 to 32767), every one exported, as BASE in DIR.
constexpr std::size_t kLargestExport = 32765u * 135 + 2;
void WriteLargest(const fs::path& dir, std::string_view base) {
  test_support::Database db;
  for (int i = 0; i < 32765; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "Customer %05d", i);
    db.AddAddress(name, "Long Walk Road");
  }
  db.Write(dir, base);
}

class BatchE2eTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
};

TEST_F(BatchE2eTest, HelpVersionAndUsageErrors) {
  const DetachedRun help = RunWithoutTerminal(Batch(dir_.path(), {"--help"}));
  EXPECT_EQ(help.status, ExitStatus::Exited(0));
  EXPECT_EQ(help.out.rfind("Usage: addrexport-batch [OPTION]... CODE...\n", 0),
            0u);
  EXPECT_EQ(help.err, "");
  const DetachedRun version =
      RunWithoutTerminal(Batch(dir_.path(), {"--version"}));
  EXPECT_EQ(version.status, ExitStatus::Exited(0));
  EXPECT_EQ(version.out.rfind("addrexport-batch ", 0), 0u);
  EXPECT_EQ(version.err, "");

  struct Case {
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {{}, "addrexport-batch: no billing code given\n"},
      {{"-x", "b17"}, "addrexport-batch: invalid option -- 'x'\n"},
      {{"--jobs=none", "b17"},
       "addrexport-batch: invalid number of jobs: 'none'\n"},
      {{"b17.key"},
       "addrexport-batch: 'b17.key': a billing code holds no "
       "period\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    const DetachedRun run = RunWithoutTerminal(Batch(dir_.path(), c.args));
    EXPECT_EQ(run.status, ExitStatus::Exited(64));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              std::string(c.first_line) +
                  "usage: addrexport-batch [OPTION]... CODE... | --all "
                  "DIR...\n"
                  "Try 'addrexport-batch --help' for more information.\n");
  }
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
}

TEST_F(BatchE2eTest, TheSameBytesAsTheDialogue) {
  // The sample database, and random and damaged ones: the dialogue on a
  // terminal, then the batch into a folder of its own.
  struct Database {
    std::string name;
    std::string keys;
    std::string addresses;
  };
  std::vector<Database> databases;
  const tools::sample_db::SampleDatabase sample =
      tools::sample_db::MakeSampleDatabase();
  databases.push_back({"sample", sample.key_file, sample.address_file});
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    test_support::RandomDatabase random(seed * 7919);
    const std::size_t records = 5 + random.Below(30);
    std::string keys = random.KeyFile(records);
    // A key count that walks the whole file and exports something.
    keys.replace(12, 2, random.Pointer(static_cast<int>(keys.size() / 57)));
    databases.push_back({"seed " + std::to_string(seed), keys,
                         random.Damage(random.AddressFile(records))});
  }
  fs::create_directory(dir_ / "out");
  for (const Database& db : databases) {
    SCOPED_TRACE(db.name);
    WriteFile(dir_ / "B17.KEY", db.keys);
    WriteFile(dir_ / "B17.ADD", db.addresses);
    fs::remove(dir_ / "B17.ASC");
    {
      VtermSession session(ProgramIn(dir_.path()));
      ASSERT_TRUE(EnterBillingCode(session, "b17"));
      ASSERT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    }
    const std::string dialogue = ReadFile(dir_ / "B17.ASC");
    const DetachedRun batch =
        RunWithoutTerminal(Batch(dir_.path(), {"-f", "-o", "out", "b17"}));
    ASSERT_EQ(batch.status, ExitStatus::Exited(0)) << batch.err;
    EXPECT_EQ(ReadFile(dir_ / "out/B17.ASC"), dialogue);
    EXPECT_EQ(ReadFile(dir_ / "B17.KEY"), db.keys);
    EXPECT_EQ(ReadFile(dir_ / "B17.ADD"), db.addresses);
  }
}

TEST_F(BatchE2eTest, AllOfAFolderWithMixedCasesAndFailures) {
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "12 HIGH STREET");
  db.Write(dir_.path(), "a01");  // lower case
  db.Write(dir_.path(), "B17");  // upper case
  db.Write(dir_.path(), "C03");
  fs::rename(dir_ / "C03.ADD", dir_ / "c03.Add");  // mixed
  db.Write(dir_.path(), "D04");
  fs::remove(dir_ / "D04.ADD");  // a key index without addresses
  db.Write(dir_.path(), "E05");
  fs::permissions(dir_ / "E05.ADD", fs::perms::none);  // unreadable
  const DetachedRun run =
      RunWithoutTerminal(Batch(dir_.path(), {"--all", "."}));
  const bool root_reads_anything = geteuid() == 0;
  EXPECT_EQ(run.status, ExitStatus::Exited(66));
  // A count of one in the singular.
  std::string expected_out =
      "./A01: 1 key walked, 1 record exported, 137 bytes written\n"
      "./B17: 1 key walked, 1 record exported, 137 bytes written\n"
      "./C03: 1 key walked, 1 record exported, 137 bytes written\n";
  if (root_reads_anything) {
    expected_out +=
        "./E05: 1 key walked, 1 record exported, 137 bytes "
        "written\n";
  }
  EXPECT_EQ(run.out, expected_out);
  // Each failure as its code ends, then the failed codes named at the end.
  std::string expected_err =
      "addrexport-batch: ./D04: no address file beside D04.KEY\n";
  std::string closing = "  ./D04: no address file beside D04.KEY\n";
  if (!root_reads_anything) {
    expected_err +=
        "addrexport-batch: ./E05: cannot open ./E05.ADD: "
        "Permission denied (error 75)\n";
    closing += "  ./E05: cannot open ./E05.ADD: Permission denied (error 75)\n";
  }
  expected_err +=
      "addrexport-batch: " + std::string(root_reads_anything ? "1" : "2") +
      " of 5 codes failed:\n" + closing;
  EXPECT_EQ(run.err, expected_err);
  EXPECT_TRUE(fs::exists(dir_ / "A01.ASC"));
  EXPECT_TRUE(fs::exists(dir_ / "C03.ASC"));
  EXPECT_FALSE(fs::exists(dir_ / "D04.ASC"));
}

TEST_F(BatchE2eTest, AnUnreadableAddressFileFailsOnlyItsCode) {
  // As a user who may not read it (root reads everything).
  if (system("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0) {
    GTEST_SKIP() << "cannot run as user 65534 (setpriv)";
  }
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "12 HIGH STREET");
  db.Write(dir_.path(), "A01");
  db.Write(dir_.path(), "B17");
  fs::permissions(dir_.path(), fs::perms::all);
  fs::permissions(dir_ / "B17.ADD", fs::perms::owner_read);
  SessionOptions options = Batch(dir_.path(), {"--all", "."});
  options.args.insert(options.args.begin(),
                      {"--reuid=65534", "--regid=65534", "--clear-groups",
                       ADDREXPORT_BATCH_BINARY});
  options.program = "/usr/bin/setpriv";
  const DetachedRun run = RunWithoutTerminal(options);
  EXPECT_EQ(run.status, ExitStatus::Exited(66));
  EXPECT_EQ(run.out,
            "./A01: 1 key walked, 1 record exported, 137 bytes written\n");
  EXPECT_EQ(run.err,
            "addrexport-batch: ./B17: cannot open ./B17.ADD: Permission "
            "denied (error 75)\n"
            "addrexport-batch: 1 of 2 codes failed:\n"
            "  ./B17: cannot open ./B17.ADD: Permission denied (error 75)\n");
  EXPECT_FALSE(fs::exists(dir_ / "B17.ASC"));
}

// A kill -9 at any moment of a large export: NAME.ASC is the old one or
// the complete new one, never a cut file.
TEST_F(BatchE2eTest, AKillAtAnyMomentLeavesTheOldExportOrTheNewOne) {
  WriteLargest(dir_.path(), "B17");
  const DetachedRun full = RunWithoutTerminal(Batch(dir_.path(), {"b17"}));
  ASSERT_EQ(full.status, ExitStatus::Exited(0)) << full.err;
  const std::string complete = ReadFile(dir_ / "B17.ASC");
  ASSERT_EQ(complete.size(), kLargestExport);
  const std::string old = "an export of an earlier run\r\n";
  std::mt19937 random(2026);
  int old_seen = 0;
  int new_seen = 0;
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    WriteFile(dir_ / "B17.ASC", old);
    Background one(dir_.path(), {"-f", "b17"});
    ASSERT_TRUE(one.started());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
    one.Signal(SIGKILL);
    (void)one.Wait();
    const std::string now = ReadFile(dir_ / "B17.ASC");
    if (now == old) {
      ++old_seen;
    } else {
      ASSERT_EQ(now.size(), complete.size());
      ASSERT_TRUE(now == complete);
      ++new_seen;
    }
    for (const std::string& name : test_support::HiddenFiles(dir_.path())) {
      fs::remove(dir_ / name);  // what a kill leaves: never NAME.ASC itself
    }
  }
  EXPECT_GT(old_seen + new_seen, 0);
}

TEST_F(BatchE2eTest, AStopSignalAbandonsTheCodesInProgress) {
  fs::create_directory(dir_ / "in");
  for (int i = 0; i < 8; ++i) {
    WriteLargest(dir_ / "in", "C0" + std::to_string(i));
  }
  struct Case {
    int signal_number;
    int status;
    const char* name;
  } cases[] = {{SIGINT, 130, "SIGINT"},
               {SIGTERM, 143, "SIGTERM"},
               {SIGHUP, 129, "SIGHUP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    WriteFile(dir_ / "out/C07.ASC", "old");
    Background batch(dir_.path(),
                     {"-f", "-j", "2", "-o", "out", "--all", "in"});
    ASSERT_TRUE(batch.started());
    // Once the first exports are under way.
    const auto deadline = std::chrono::steady_clock::now() + Timeout();
    while (test_support::HiddenFiles(dir_ / "out").empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    batch.Signal(c.signal_number);
    EXPECT_EQ(batch.Wait(), ExitStatus::Exited(c.status));
    EXPECT_EQ(test_support::HiddenFiles(dir_ / "out"),
              std::vector<std::string>{});
    const std::string err = batch.err();
    EXPECT_NE(
        err.find(std::string("addrexport-batch: stopped by ") + c.name + ": "),
        std::string::npos)
        << err;
    // Each code either finished, with its line, or left nothing.
    const std::string out = batch.out();
    for (int i = 0; i < 8; ++i) {
      const std::string code = "C0" + std::to_string(i);
      const fs::path exported = dir_ / "out" / (code + ".ASC");
      const bool reported =
          out.find("in/" + code + ": 32765 keys walked") != std::string::npos;
      if (reported) {
        EXPECT_EQ(fs::file_size(exported), kLargestExport) << code;
      } else if (i == 7) {
        EXPECT_EQ(ReadFile(exported), "old");
      } else {
        EXPECT_FALSE(fs::exists(exported)) << code;
      }
    }
  }
}

TEST_F(BatchE2eTest, TheProgressLineIsForAPersonAtATerminalOnly) {
  // Codes enough for the run to outlast several of the line's redraws:
  // one largest database, under 40 names (hard links, no room taken).
  constexpr int kCodes = 40;
  fs::create_directory(dir_ / "in");
  WriteLargest(dir_ / "in", "C00");
  for (int i = 1; i < kCodes; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "C%02d", i);
    for (const char* extension : {".KEY", ".ADD"}) {
      fs::create_hard_link(dir_ / "in" / ("C00" + std::string(extension)),
                           dir_ / "in" / (name + std::string(extension)));
    }
  }
  struct Case {
    const char* name;
    std::string term;
    std::vector<std::string> extra;
    bool shown;
  } cases[] = {
      {"a terminal", "xterm-256color", {}, true},
      {"TERM=dumb", "dumb", {}, false},
      {"--quiet", "xterm-256color", {"--quiet"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    SessionOptions options =
        Batch(dir_.path(), {"-j", "1", "-o", "out", "--all", "in"});
    options.args.insert(options.args.end(), c.extra.begin(), c.extra.end());
    options.env["TERM"] = c.term;
    options.stdout_stream = StdStream::File(dir_ / "stdout.txt");
    VtermSession session(options);
    ASSERT_EQ(session.WaitExit(Timeout(Duration(30000))),
              ExitStatus::Exited(0));
    const bool drawn = session.output().find(" codes, ") != std::string::npos;
    EXPECT_EQ(drawn, c.shown) << session.output().substr(0, 200);
    // Cleared at the end: nothing of it stays on the screen.
    EXPECT_EQ(session.RowTrimmed(1), "");
    // Standard output a file: the codes' lines, nothing of the progress.
    const std::string out = ReadFile(dir_ / "stdout.txt");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kCodes) << out;
    EXPECT_EQ(out.find_first_of("\r\x1b"), std::string::npos) << out;
  }
  // Standard output on the terminal too: the progress line stays the last
  // line, each code's line printed above it and the progress line drawn
  // again in the same write, until it is cleared after the last code.
  fs::remove_all(dir_ / "out");
  fs::create_directory(dir_ / "out");
  SessionOptions options =
      Batch(dir_.path(), {"-j", "1", "-o", "out", "--all", "in"});
  options.env["TERM"] = "xterm-256color";
  VtermSession session(options);
  ASSERT_EQ(session.WaitExit(Timeout(Duration(30000))), ExitStatus::Exited(0));
  const std::string& bytes = session.output();
  const std::string erase = "\r\x1b[K";
  const std::size_t first = bytes.find(" codes, ");
  ASSERT_NE(first, std::string::npos) << bytes.substr(0, 300);
  const std::size_t cleared = bytes.rfind(erase);
  ASSERT_NE(cleared, std::string::npos);
  int lines = 0;
  for (std::size_t at = bytes.find('\n', first); at < cleared;
       at = bytes.find('\n', at + 1)) {
    ++lines;
    // The line feed ends a code's line; the progress line follows it.
    const std::size_t after = at + 1;
    const std::size_t slash = bytes.find('/', after);
    ASSERT_NE(slash, std::string::npos);
    EXPECT_EQ(bytes.substr(after, 1), "\r") << bytes.substr(after, 60);
    EXPECT_EQ(bytes.substr(slash, 3 + std::to_string(kCodes).size()),
              "/" + std::to_string(kCodes) + " c")
        << bytes.substr(after, 60);
    EXPECT_EQ(bytes.find_first_not_of("0123456789", after + 1), slash)
        << bytes.substr(after, 60);
  }
  EXPECT_GE(lines, kCodes - 1);
  // Cleared at the end, under the last code's line.
  EXPECT_EQ(session.RowTrimmed(25), "");
  EXPECT_EQ(session.RowTrimmed(24).rfind("in/C39: ", 0), 0u)
      << session.RowTrimmed(24);
  // Standard error a file: not a byte of it.
  const DetachedRun run = RunWithoutTerminal(
      Batch(dir_.path(), {"-f", "-o", "out", "--all", "in"}));
  EXPECT_EQ(run.status, ExitStatus::Exited(0));
  EXPECT_EQ(run.err, "");
}

TEST_F(BatchE2eTest, TheSameBytesWhateverTheLocaleAndTheJobs) {
  // Two folders alike, converted with other numbers of jobs and other
  // locales: every byte of every output, report and manifest, and of what
  // is printed, is the same.
  std::vector<std::string> locales = {"C", "C.UTF-8"};
  if (system("locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'") == 0) {
    locales.push_back("de_DE.UTF-8");
  }
  const std::vector<std::string> jobs = {"1", "8", "3"};
  std::vector<std::map<std::string, std::string>> results;
  for (std::size_t run = 0; run < locales.size(); ++run) {
    SCOPED_TRACE(locales[run]);
    const fs::path root = dir_ / ("run" + std::to_string(run));
    fs::create_directories(root / "in");
    fs::create_directories(root / "out");
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      test_support::RandomDatabase random(seed);
      const std::size_t records = random.Below(40);
      const std::string code = "C" + std::to_string(seed);
      WriteFile(root / "in" / (code + ".KEY"),
                random.Damage(random.KeyFile(records)));
      WriteFile(root / "in" / (code + ".add"), random.AddressFile(records));
    }
    WriteFile(root / "in" / "\u00c4RGER.KEY", "");  // a code page 437 name
    WriteFile(root / "in" / "\u00c4RGER.ADD", "");
    SessionOptions options = Batch(
        root, {"--all", "-j", jobs[run % jobs.size()], "-o", "out", "--report",
               "out/report.jsonl", "--manifest", "out/manifest", "--format",
               "asc", "--format", "csv", "--format", "jsonl", "in"});
    options.env["LC_ALL"] = locales[run];
    options.env["LANG"] = locales[run];
    const DetachedRun batch = RunWithoutTerminal(options);
    ASSERT_EQ(batch.status, ExitStatus::Exited(0)) << batch.err;
    std::map<std::string, std::string> result = Contents(root / "out");
    result["(stdout)"] = batch.out;
    result["(stderr)"] = batch.err;
    results.push_back(std::move(result));
  }
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results[0].size(), 2u + 9 * 3 + 2);
  for (std::size_t run = 1; run < results.size(); ++run) {
    for (const auto& [name, bytes] : results[0]) {
      EXPECT_EQ(results[run][name], bytes) << name << ", " << locales[run];
    }
    EXPECT_EQ(results[run].size(), results[0].size());
  }
  EXPECT_NE(results[0]["manifest"].find("out/\u00c4RGER.ASC"),
            std::string::npos);
}

// One slow code first (its NAME.ADD a long run of orphan records, each a
// line of the report) and thousands of small codes after it: the small
// codes are done long before the slow one, and their records may not all
// wait in memory for it.
TEST_F(BatchE2eTest, RecordsBehindASlowCodeDoNotPileUpInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory: no peak to judge";
#endif
  // The same 3000 small codes, alone or behind one slow code: what the slow
  // code makes wait is the difference, whatever the codes cost in any case
  // (their list, the index of the folder's names).
  constexpr int kSmall = 3000;
  for (const char* folder : {"alone", "behind"}) {
    fs::create_directory(dir_ / folder);
  }
  test_support::Database slow;
  slow.AddAddress("SMITH JOHN", "12 HIGH STREET");
  slow.Write(dir_ / "behind", "A0000");
  {
    // 256 Ki address records of letters that no key points at: as many
    // orphan lines of the report, which take the slow code a while.
    std::ofstream add(dir_ / "behind" / "A0000.ADD",
                      std::ios::binary | std::ios::app);
    const std::string records(1024 * 128, 'A');
    for (int i = 0; i < 256; ++i) add << records;
  }
  for (int i = 0; i < kSmall; ++i) {
    test_support::Database db;
    for (int k = 0; k < 2 + i % 20; ++k) {
      db.AddAddress("CUSTOMER " + std::to_string(k), "1 HIGH STREET");
    }
    const std::string name = "C" + std::to_string(10000 + i);
    db.Write(dir_ / "alone", name);
    db.Write(dir_ / "behind", name);
  }
  long peak_kib[2] = {0, 0};
  for (int run = 0; run < 2; ++run) {
    const std::string folder = run == 0 ? "alone" : "behind";
    Background batch(dir_.path(), {"-q", "-j", "4", "--check", "--report",
                                   folder + ".report", "--all", folder});
    ASSERT_TRUE(batch.started());
    ASSERT_EQ(batch.Wait(), ExitStatus::Exited(0)) << batch.err();
    peak_kib[run] = batch.peak_rss_kib();
  }
  // At most four codes a job are held at once, each with at most 64 KiB of
  // its report in memory: 1 MiB here, with the slow code's own reading.
  // Each record left waiting would add some 3 KiB: 9 MiB for 3000.
  EXPECT_LT(peak_kib[1] - peak_kib[0], 4 * 1024)
      << "peak " << peak_kib[0] << " KiB for " << kSmall << " codes alone, "
      << peak_kib[1] << " KiB behind a slow one";
}

}  // namespace
}  // namespace e2e
