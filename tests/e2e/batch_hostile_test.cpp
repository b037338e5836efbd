// The built batch against what other programs leave behind or put in its
// way: another SQLite program's journal, log or lock beside the database,
// nodes and links where the database goes, and earlier reports that are
// hostile, endless, or come through a pipe, a FIFO or a folder. Every
// refusal comes before anything is converted and leaves every file as it
// was, with no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_checks.hpp"
#include "support/database_files.hpp"
#include "support/device_nodes.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::IntegrityCheck;
using test_support::Query;
using test_support::ReadFile;
using test_support::Row;
using test_support::SqliteHold;
using test_support::SqliteProgram;
using test_support::TempDir;
using test_support::WaitForSqliteProgram;

// The built command, run in `dir` with `arguments` (shell words), to its
// end.
Ended RunBatch(const fs::path& dir, const std::string& arguments) {
  return RunScript(dir, "exec \"$BATCH\" " + arguments);
}

// Every file below `dir` with its bytes (a node or link by what it is),
// to show that a run changed nothing.
std::string Snapshot(const fs::path& dir) {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (name == "stdout.txt" || name == "stderr.txt") continue;
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    all += name + " " + std::to_string(st.st_mode) + " " +
           std::to_string(st.st_ino) + "\n";
    if (S_ISREG(st.st_mode)) all += ReadFile(entry.path()) + "\n";
    if (S_ISLNK(st.st_mode)) all += fs::read_symlink(entry.path()).string();
  }
  return all;
}

class Hostile : public testing::Test {
 protected:
  Hostile() {
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "out");
    for (const char* code : {"A01", "B17"}) {
      test_support::Database db;
      db.AddAddress("SMITH JOHN", "1 HIGH STREET");
      db.AddAddress(std::string("JONES ") + code, "2 LOW ROAD");
      db.Write(dir_ / "in", code);
    }
  }
  // No export and no temporary file in out/: nothing was converted.
  void ExpectNothingConverted() {
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    EXPECT_EQ(test_support::HiddenFiles(dir_.path()),
              std::vector<std::string>{});
  }
  TempDir dir_;
};

// Another SQLite program died in a transaction (its journal left hot), or
// left changes in its log: the run that would replace the database stops
// with 73 before anything is converted, saying what the file is and what
// to do; nothing is changed or removed. Once sqlite3 has opened the
// database as the line says, the run goes through and the database is
// sound.
TEST_F(Hostile, AJournalOrALogBesideTheDatabaseStopsTheRun) {
  const struct Case {
    const char* name;
    const char* sql;
    const char* left;
    const char* words;
  } cases[] = {
      {"a transaction never ended",
       "PRAGMA cache_size = 1; BEGIN; DELETE FROM address_rows;"
       " DELETE FROM key_record_rows; UPDATE codes SET status = 'reviewed';",
       "run.db-journal",
       "run.db-journal is a transaction another SQLite program left "
       "unfinished, which SQLite would roll back into the new database"},
      {"changes in the log",
       "PRAGMA journal_mode = WAL; UPDATE codes SET status = 'reviewed';",
       "run.db-wal",
       "run.db-wal holds changes another SQLite program has not written into "
       "run.db yet, which SQLite would apply to the new database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    std::error_code ignored;
    for (const char* name :
         {"run.db", "run.db-journal", "run.db-wal", "run.db-shm"}) {
      fs::remove(dir_ / name, ignored);
    }
    ASSERT_EQ(RunBatch(dir_.path(), "--database run.db in/A01").status,
              ExitStatus::Exited(0));
    fs::remove(dir_ / "in/A01.ASC");
    WaitForSqliteProgram(SqliteProgram(dir_ / "run.db", c.sql));
    ASSERT_TRUE(fs::exists(dir_ / c.left));
    const std::string before = Snapshot(dir_.path());
    // With --force or not (without it FILE's existence is refused first
    // when it exists).
    const Ended ran =
        RunBatch(dir_.path(), "-f --database run.db -o out --all in");
    EXPECT_EQ(ran.status, ExitStatus::Exited(73));
    EXPECT_EQ(ran.err,
              "addrexport-batch: cannot write run.db: " + std::string(c.words) +
                  "; open run.db once with sqlite3 (sqlite3 run.db "
                  ".tables) so that SQLite finishes its work, then "
                  "run again\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(Snapshot(dir_.path()), before);
    ExpectNothingConverted();
    // The stale one beside a database that has gone is refused the same.
    fs::rename(dir_ / "run.db", dir_ / "moved.db");
    const Ended gone =
        RunBatch(dir_.path(), "--database run.db -o out --all in");
    EXPECT_EQ(gone.status, ExitStatus::Exited(73));
    EXPECT_NE(gone.err.find(c.words), std::string::npos) << gone.err;
    ExpectNothingConverted();
    fs::rename(dir_ / "moved.db", dir_ / "run.db");
    // What the line says to do, then the run again.
    test_support::Command("cd '" + dir_.path().string() +
                          "' && sqlite3 run.db .tables");
    EXPECT_FALSE(fs::exists(dir_ / c.left));
    const Ended again =
        RunBatch(dir_.path(), "-f --database run.db -o out --all in");
    EXPECT_EQ(again.status, ExitStatus::Exited(0)) << again.err;
    EXPECT_EQ(IntegrityCheck(dir_ / "run.db"), "ok\n");
    EXPECT_EQ(Query(dir_ / "run.db", "SELECT code FROM codes"),
              (std::vector<Row>{{"in/A01"}, {"in/B17"}}));
  }
}

// A program that holds the database open through SQLite when the run is
// to replace it: the run waits a moment, then refuses (73) rather than
// replace the file under it; the exports are in place, the database is
// the old one, and nothing is left beside it.
TEST_F(Hostile, ADatabaseAnotherProgramHoldsIsNotReplacedUnderIt) {
  ASSERT_EQ(RunBatch(dir_.path(), "--database run.db in/A01").status,
            ExitStatus::Exited(0));
  SqliteHold hold;
  const pid_t holder = SqliteProgram(
      dir_ / "run.db", "BEGIN; SELECT count(*) FROM codes;", &hold);
  ASSERT_TRUE(hold.Ready());
  const std::string old_db = ReadFile(dir_ / "run.db");
  const auto start = std::chrono::steady_clock::now();
  const Ended ran =
      RunBatch(dir_.path(), "-f --database run.db -o out --all in");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(ran.status, ExitStatus::Exited(73));
  EXPECT_EQ(ran.err,
            "addrexport-batch: cannot write run.db: another program holds it "
            "open (SQLite's lock on it, to read or to write) and did not let "
            "go of it within 2 seconds; it is not replaced under that "
            "program: close it, then run again\n");
  EXPECT_EQ(ReadFile(dir_ / "run.db"), old_db);
  EXPECT_EQ(test_support::HiddenFiles(dir_.path()), std::vector<std::string>{});
  hold.Release();
  WaitForSqliteProgram(holder);
}

// The database onto nodes and links: a symbolic link is written through
// (the file it names replaced, the link kept); a character device, FIFO or
// socket, and a link to nothing, is refused with 73 and one line saying
// so, --force or not, before anything is converted, and stays as it was.
TEST_F(Hostile, TheDatabaseOnNodesAndLinks) {
  const struct Node {
    const char* name;
    std::function<bool(const fs::path&)> make;
    const char* words;
  } nodes[] = {
      {"null",
       [](const fs::path& p) {
         return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
       },
       "it is a character device"},
      {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; },
       "it is a FIFO"},
      {"socket", test_support::MakeSocketFile, "it is a socket"},
      {"dangling.db",
       [](const fs::path& p) {
         fs::create_symlink("gone.db", p);
         return true;
       },
       "it is a symbolic link to nothing"},
  };
  // A device node needs the right to make one (root here).
  const bool devices = ::geteuid() == 0;
  for (const Node& node : nodes) {
    if (std::string(node.name) == "null" && !devices) continue;
    ASSERT_TRUE(node.make(dir_ / node.name)) << node.name;
  }
  const std::string before = Snapshot(dir_.path());
  for (const Node& node : nodes) {
    if (std::string(node.name) == "null" && !devices) continue;
    for (const char* force : {"", "-f "}) {
      SCOPED_TRACE(std::string(force) + node.name);
      const Ended ran =
          RunBatch(dir_.path(), std::string(force) + "--database " + node.name +
                                    " -o out --all in");
      EXPECT_EQ(ran.status, ExitStatus::Exited(73));
      EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
      EXPECT_NE(ran.err.find(node.words), std::string::npos) << ran.err;
      EXPECT_TRUE(ran.err.find("a database needs a regular file") !=
                      std::string::npos ||
                  ran.err.find("an output goes to a file") != std::string::npos)
          << ran.err;
      EXPECT_EQ(Snapshot(dir_.path()), before);
      ExpectNothingConverted();
    }
  }
  fs::create_directory(dir_ / "kept");
  ASSERT_EQ(RunBatch(dir_.path(), "--database kept/run.db in/A01").status,
            ExitStatus::Exited(0));
  fs::create_symlink("kept/run.db", dir_ / "link.db");
  const Ended ran =
      RunBatch(dir_.path(), "-f --database link.db -o out --all in");
  EXPECT_EQ(ran.status, ExitStatus::Exited(0)) << ran.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.db"));
  EXPECT_EQ(Query(dir_ / "kept/run.db", "SELECT code FROM codes"),
            (std::vector<Row>{{"in/A01"}, {"in/B17"}}));
  EXPECT_EQ(test_support::HiddenFiles(dir_ / "kept"),
            std::vector<std::string>{});
}

// The earlier report of this archive, as --report wrote it, at
// dir/old.txt (its exports removed again, so that out/ stays empty).
std::string WriteOldReport(const fs::path& dir) {
  const Ended ran = RunBatch(dir, "--report old.txt -o out --all in");
  EXPECT_EQ(ran.status, ExitStatus::Exited(0)) << ran.err;
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");
  return ReadFile(dir / "old.txt");
}

// `report` with `line` put before its line `at` (1-based).
std::string WithLine(const std::string& report, std::size_t at,
                     const std::string& line) {
  std::size_t begin = 0;
  for (std::size_t n = 1; n < at; ++n) begin = report.find('\n', begin) + 1;
  return report.substr(0, begin) + line + "\n" + report.substr(begin);
}

// `report` with its line `at` (1-based) changed by `change`.
std::string WithChangedLine(
    const std::string& report, std::size_t at,
    const std::function<std::string(std::string)>& change) {
  std::size_t begin = 0;
  for (std::size_t n = 1; n < at; ++n) begin = report.find('\n', begin) + 1;
  const std::size_t end = report.find('\n', begin);
  return report.substr(0, begin) + change(report.substr(begin, end - begin)) +
         report.substr(end);
}

// A hostile earlier report (a number no double holds, a member 100,000
// deep: once an abort and a crash after the exports were in place, a
// temporary file left behind), in any kind of line: refused with 65 and
// the line's number before anything is converted, the earlier report and
// this run's outputs as they were, no temporary file.
TEST_F(Hostile, AHostileEarlierReportIsRefusedBeforeAnythingIsConverted) {
  const std::string old = WriteOldReport(dir_.path());
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto with_member = [](const std::string& member) {
    return [member](std::string line) {
      line.insert(line.size() - 1, "," + member);
      return line;
    };
  };
  const std::size_t summary =
      static_cast<std::size_t>(std::count(
          old.begin(),
          old.begin() + static_cast<std::ptrdiff_t>(old.find("\"summary\"")),
          '\n')) +
      1;
  const struct Case {
    const char* name;
    std::string report;
    std::string line;  // the message after "addrexport-batch: bad.txt "
  } cases[] = {
      {"1e400 in a key", WithChangedLine(old, 1, with_member("\"x\":1e400")),
       "line 1: a number out of range (1e400)"},
      {"a member 100,000 deep in a key",
       WithChangedLine(old, 1, with_member("\"deep\":" + deep)),
       "line 1: values nested deeper than 64 levels"},
      {"a member 100,000 deep in a summary",
       WithChangedLine(old, summary, with_member("\"deep\":" + deep)),
       "line " + std::to_string(summary) +
           ": values nested deeper than 64 levels"},
      {"an integer past 64 bits in an orphan",
       WithChangedLine(old, summary - 1,
                       with_member("\"x\":99999999999999999999999")),
       "line " + std::to_string(summary - 1) +
           ": a number out of range (99999999999999999999999)"},
      {"a kind of line no version wrote",
       WithLine(old, 2, "{\"type\":\"later\",\"v\":" + deep + "}"),
       "line 2: values nested deeper than 64 levels"},
  };
  test_support::WriteFile(dir_ / "new.txt", "an earlier new report\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each line under the limit of a report line.
    ASSERT_LT(c.report.size(), std::size_t{1} << 20);
    test_support::WriteFile(dir_ / "bad.txt", c.report);
    const std::string before = Snapshot(dir_.path());
    const Ended ran = RunBatch(
        dir_.path(), "-f --report new.txt --compare bad.txt -o out --all in");
    EXPECT_EQ(ran.status, ExitStatus::Exited(65));
    EXPECT_EQ(ran.err, "addrexport-batch: bad.txt " + c.line +
                           ": no report to compare with\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(Snapshot(dir_.path()), before);
    ExpectNothingConverted();
  }
}

// An earlier report through a pipe, a FIFO (its writer late, or never
// there until a stop signal), a folder, a device: read and judged before
// anything is converted, the pipe's bytes copied to a spool as they come;
// a stop signal ends the wait for a writer; a folder is 66.
TEST_F(Hostile, AnEarlierReportThroughAPipeAFifoAFolderOrADevice) {
  const std::string old = WriteOldReport(dir_.path());
  const std::string run = "-o out --all in";
  // Through a pipe, and a FIFO whose writer comes late: the same as the
  // file itself.
  const Ended from_file =
      RunScript(dir_.path(), "exec \"$BATCH\" --compare old.txt " + run);
  ASSERT_EQ(from_file.status, ExitStatus::Exited(0)) << from_file.err;
  EXPECT_EQ(from_file.out.substr(0, from_file.out.find('\n')), "no changes");
  ASSERT_EQ(::mkfifo((dir_ / "ff").c_str(), 0600), 0);
  for (const std::string& script :
       {"cat old.txt | exec \"$BATCH\" -f --compare /dev/stdin " + run,
        "exec \"$BATCH\" -f --compare /dev/stdin " + run + " <old.txt",
        "(sleep 0.3; cat old.txt >ff) & exec \"$BATCH\" -f --compare ff " +
            run}) {
    SCOPED_TRACE(script);
    const Ended ended = RunScript(dir_.path(), script);
    EXPECT_EQ(ended.status, ExitStatus::Exited(0)) << ended.err;
    EXPECT_EQ(ended.out, from_file.out);
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(test_support::HiddenFiles(dir_.path()),
              std::vector<std::string>{});
  }
  fs::remove_all(dir_ / "out");
  fs::create_directory(dir_ / "out");
  // A FIFO no writer opens: the run waits for one until a stop signal.
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    Script waiting(dir_.path(), "exec \"$BATCH\" --compare ff " + run);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    waiting.Signal(signal_number);
    EXPECT_EQ(waiting.Wait(Timeout(Duration(10000))),
              ExitStatus::Exited(128 + signal_number));
    EXPECT_EQ(waiting.err(),
              std::string("addrexport-batch: stopped by ") +
                  (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                  " while reading ff; nothing converted\n");
    ExpectNothingConverted();
  }
  // A hostile report through a pipe is judged as it comes.
  test_support::WriteFile(dir_ / "bad.txt",
                          WithLine(old, 2, "{\"type\":\"key\",\"x\":-1e400}"));
  const struct Case {
    std::string script;
    int status;
    std::string err;
  } cases[] = {
      {"cat bad.txt | exec \"$BATCH\" --compare /dev/stdin " + run, 65,
       "addrexport-batch: /dev/stdin line 2: a number out of range (-1e400): "
       "no report to compare with\n"},
      {"mkdir -p dd; exec \"$BATCH\" --compare dd " + run, 66,
       "addrexport-batch: cannot read dd: it is a folder, not a report\n"},
      {"exec \"$BATCH\" --compare /dev/zero " + run, 65,
       "addrexport-batch: /dev/zero line 1: line too long for a report: no "
       "report to compare with\n"},
      {"exec \"$BATCH\" --compare /dev/null " + run, 65,
       "addrexport-batch: /dev/null line 0: not a report: no summary or run "
       "total in it: no report to compare with\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Ended ended = RunScript(dir_.path(), c.script);
    EXPECT_EQ(ended.status, ExitStatus::Exited(c.status));
    EXPECT_EQ(ended.err, c.err);
    ExpectNothingConverted();
  }
}

// An earlier report of tens of megabytes through a pipe is copied to a
// spool as it comes, never held: the run holds far less than the report.
TEST_F(Hostile, AReportThroughAPipeIsNeverHeldWhole) {
  (void)WriteOldReport(dir_.path());
  // A code the archive no longer has, with a great many key records, then
  // the archive's own report; made by a script, so that this process,
  // whose memory a child holds until it runs the program (and the peak
  // counts), stays small.
  const Ended made = RunScript(
      dir_.path(),
      R"(awk 'BEGIN { for (r = 2; r < 400000; r++) printf )"
      R"("{\"type\":\"key\",\"code\":\"in/GONE\",\"record\":%d,)"
      R"(\"name\":\"CUSTOMER    \",\"pointer\":%d,)"
      R"(\"outcome\":\"exported\",\"reach\":\"first\"}\n", r, r + 1 }')"
      R"( >big.txt && echo '{"type":"summary","version":2,)"
      R"("code":"in/GONE","status":"exported"}' >>big.txt &&)"
      R"( cat old.txt >>big.txt)");
  ASSERT_EQ(made.status, ExitStatus::Exited(0)) << made.err;
  const std::uintmax_t size = fs::file_size(dir_ / "big.txt");
  ASSERT_GT(size, std::uintmax_t{40} << 20);
  Script piped(dir_.path(),
               "cat big.txt | exec \"$BATCH\" --compare /dev/stdin -o out "
               "--all in");
  ASSERT_EQ(piped.Wait(Timeout(Duration(120000))), ExitStatus::Exited(0))
      << piped.err();
  EXPECT_EQ(piped.out().substr(0, piped.out().find('\n')),
            "0 codes changed, 0 new, 1 gone: 0 records now exported, 0 now "
            "left out");
#if !defined(__SANITIZE_ADDRESS__)
  // (AddressSanitizer keeps freed memory: no peak to judge there.)
  EXPECT_LT(static_cast<std::uintmax_t>(piped.peak_rss_kib()) * 1024, size / 2)
      << piped.peak_rss_kib() << " KiB";
#endif
  EXPECT_EQ(test_support::HiddenFiles(dir_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
