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

#include "support/database_files.hpp"
#include "support/device_nodes.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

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

struct Ran {
  int status = 0;
  std::string out;
  std::string err;
};

// The built command, run in `dir` with `arguments` (shell words).
Ran RunBatch(const fs::path& dir, const std::string& arguments) {
  const std::string command = "cd '" + dir.string() + "' && '" +
                              ADDREXPORT_BATCH_BINARY "' " + arguments +
                              " >stdout.txt 2>stderr.txt";
  const int raw = std::system(command.c_str());
  Ran ran;
  ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ran.out = ReadFile(dir / "stdout.txt");
  ran.err = ReadFile(dir / "stderr.txt");
  return ran;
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
    ASSERT_EQ(RunBatch(dir_.path(), "--database run.db in/A01").status, 0);
    fs::remove(dir_ / "in/A01.ASC");
    WaitForSqliteProgram(SqliteProgram(dir_ / "run.db", c.sql));
    ASSERT_TRUE(fs::exists(dir_ / c.left));
    const std::string before = Snapshot(dir_.path());
    // With --force or not (without it FILE's existence is refused first
    // when it exists).
    const Ran ran =
        RunBatch(dir_.path(), "-f --database run.db -o out --all in");
    EXPECT_EQ(ran.status, 73);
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
    const Ran gone = RunBatch(dir_.path(), "--database run.db -o out --all in");
    EXPECT_EQ(gone.status, 73);
    EXPECT_NE(gone.err.find(c.words), std::string::npos) << gone.err;
    ExpectNothingConverted();
    fs::rename(dir_ / "moved.db", dir_ / "run.db");
    // What the line says to do, then the run again.
    test_support::Command("cd '" + dir_.path().string() +
                          "' && sqlite3 run.db .tables");
    EXPECT_FALSE(fs::exists(dir_ / c.left));
    const Ran again =
        RunBatch(dir_.path(), "-f --database run.db -o out --all in");
    EXPECT_EQ(again.status, 0) << again.err;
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
  ASSERT_EQ(RunBatch(dir_.path(), "--database run.db in/A01").status, 0);
  SqliteHold hold;
  const pid_t holder = SqliteProgram(
      dir_ / "run.db", "BEGIN; SELECT count(*) FROM codes;", &hold);
  ASSERT_TRUE(hold.Ready());
  const std::string old_db = ReadFile(dir_ / "run.db");
  const auto start = std::chrono::steady_clock::now();
  const Ran ran = RunBatch(dir_.path(), "-f --database run.db -o out --all in");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(ran.status, 73);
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
      const Ran ran = RunBatch(dir_.path(), std::string(force) + "--database " +
                                                node.name + " -o out --all in");
      EXPECT_EQ(ran.status, 73);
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
  ASSERT_EQ(RunBatch(dir_.path(), "--database kept/run.db in/A01").status, 0);
  fs::create_symlink("kept/run.db", dir_ / "link.db");
  const Ran ran =
      RunBatch(dir_.path(), "-f --database link.db -o out --all in");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.db"));
  EXPECT_EQ(Query(dir_ / "kept/run.db", "SELECT code FROM codes"),
            (std::vector<Row>{{"in/A01"}, {"in/B17"}}));
  EXPECT_EQ(test_support::HiddenFiles(dir_ / "kept"),
            std::vector<std::string>{});
}

}  // namespace
