// addrexport-batch's outputs as a user meets them, the built command on
// real files: a FIFO, a symbolic link and a character device as targets,
// the mode and owner of a replaced export kept, a read-only export
// refused, a code of 250 characters, the temporary files a killed run
// leaves (removed by the next run, never taken for an export or a
// leftover), leftovers named, and a file system without modes, exchanges
// or hard links.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_checks.hpp"
#include "e2e/vterm_session.hpp"
#include "gtest/gtest.h"
#include "support/database_files.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

class BatchOutputsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::Database db;
    db.AddAddress("SMITH JOHN", "12 HIGH STREET");
    db.AddAddress("JONES MARY", "3 LOW ROAD");
    db.Write(dir_.path(), "B17");
  }
  DetachedRun Run(std::vector<std::string> args) {
    return BatchIn(dir_.path(), std::move(args));
  }
  test_support::TempDir dir_;
};

TEST_F(BatchOutputsE2eTest, AFifoIsWrittenToAndStaysAFifo) {
  const fs::path fifo = dir_ / "report.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  std::thread reader([&] { read = ReadFile(fifo); });
  // The reader is waiting before the batch opens the FIFO.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const DetachedRun run = Run({"--report", "report.fifo", "b17"});
  reader.join();
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_NE(read.find("\"summary\""), std::string::npos) << read;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(test_support::HiddenFiles(dir_.path()), std::vector<std::string>{});
}

TEST_F(BatchOutputsE2eTest, ASymbolicLinkStaysAndTheFileItNamesIsReplaced) {
  fs::create_directory(dir_ / "kept");
  WriteFile(dir_ / "kept/B17.ASC", "old\r\n");
  fs::create_symlink("kept/B17.ASC", dir_ / "B17.ASC");
  const DetachedRun run = Run({"-f", "b17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "B17.ASC"));
  EXPECT_EQ(ReadFile(dir_ / "kept/B17.ASC").size(), 272u);
}

TEST_F(BatchOutputsE2eTest, ACharacterDeviceIsWrittenNeverReplaced) {
  // /dev/null as the report needs no --force, and stays a device.
  DetachedRun run = Run({"--report", "/dev/null", "b17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  if (geteuid() != 0) GTEST_SKIP() << "mknod needs root";
  const fs::path node = dir_ / "null";
  ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  run = Run({"-f", "--report", "null", "--manifest", "null", "b17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  struct stat st;
  ASSERT_EQ(lstat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(test_support::HiddenFiles(dir_.path()), std::vector<std::string>{});
}

TEST_F(BatchOutputsE2eTest, AReplacedExportKeepsItsModeAndOwner) {
  WriteFile(dir_ / "B17.ASC", "old\r\n");
  ASSERT_EQ(chmod((dir_ / "B17.ASC").c_str(), 0600), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir_ / "B17.ASC").c_str(), 65534, 65534), 0);
  }
  const DetachedRun run = Run({"-f", "b17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  struct stat st;
  ASSERT_EQ(stat((dir_ / "B17.ASC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(st.st_size, 272);
}

TEST_F(BatchOutputsE2eTest, AReadOnlyExportIsRefusedForceOrNot) {
  WriteFile(dir_ / "B17.ASC", "old\r\n");
  ASSERT_EQ(chmod((dir_ / "B17.ASC").c_str(), 0444), 0);
  for (const char* force : {"-q", "-f"}) {
    const DetachedRun run = Run({force, "b17"});
    EXPECT_EQ(run.status, ExitStatus::Exited(73));
    EXPECT_EQ(run.err,
              "addrexport-batch: B17: cannot replace B17.ASC: it is read-only "
              "(its owner may not write it), and is never replaced, --force "
              "or not; make it writable (chmod u+w) to have it replaced\n");
    EXPECT_EQ(ReadFile(dir_ / "B17.ASC"), "old\r\n");
  }
}

TEST_F(BatchOutputsE2eTest, ACodeOf250CharactersIsExported) {
  const std::string code(250, 'L');
  fs::rename(dir_ / "B17.KEY", dir_ / (code + ".KEY"));
  fs::rename(dir_ / "B17.ADD", dir_ / (code + ".ADD"));
  const DetachedRun run = Run({code});
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_EQ(ReadFile(dir_ / (code + ".ASC")).size(), 272u);
}

TEST_F(BatchOutputsE2eTest, AKilledRunsTemporaryIsRemovedByTheNextRun) {
  // A killed run's temporary: older than the next run, locked by no one.
  WriteFile(dir_ / ".addrexport-Ab3dEf", "half an export");
  const fs::path stale = dir_ / ".addrexport-Ab3dEf";
  fs::last_write_time(stale,
                      fs::last_write_time(stale) - std::chrono::hours(1));
  // One still held by a running batch: locked, left alone.
  WriteFile(dir_ / ".addrexport-Zz9yYx", "being written");
  const int held = open((dir_ / ".addrexport-Zz9yYx").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  fs::last_write_time(dir_ / ".addrexport-Zz9yYx", fs::last_write_time(stale));
  // And a file that only looks like one.
  WriteFile(dir_ / ".addrexport-notours", "someone else's");
  fs::create_directory(dir_ / "out");
  const DetachedRun run = Run({"-o", ".", "--all", "."});
  close(held);
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_EQ(run.err,
            "addrexport-batch: removed ./.addrexport-Ab3dEf: a temporary file "
            "left by an earlier run that was killed\n");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(dir_ / ".addrexport-Zz9yYx"));
  EXPECT_TRUE(fs::exists(dir_ / ".addrexport-notours"));
  // Never a leftover, never an export.
  EXPECT_EQ(run.out.find("leftover"), std::string::npos) << run.out;
}

TEST_F(BatchOutputsE2eTest, LeftoversAreNamedCountedAndNeverRemoved) {
  fs::create_directory(dir_ / "out");
  WriteFile(dir_ / "out/N017.ASC", "a retired code\r\n");
  WriteFile(dir_ / "out/n018.csv", "another\n");
  WriteFile(dir_ / "out/notes.txt", "not an export");
  DetachedRun run = Run({"-o", "out", "--report", "r.jsonl", "b17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_EQ(run.err,
            "addrexport-batch: out/N017.ASC: leftover: no billing code of this "
            "run writes it; it is left as it is (remove it if its code is "
            "retired)\n"
            "addrexport-batch: out/n018.csv: leftover: no billing code of this "
            "run writes it; it is left as it is (remove it if its code is "
            "retired)\n");
  EXPECT_NE(run.out.find("2 leftover files in the output folders"),
            std::string::npos)
      << run.out;
  const std::string report = ReadFile(dir_ / "r.jsonl");
  EXPECT_NE(
      report.find(R"({"type":"leftover","path":"out/N017.ASC","size":16})"),
      std::string::npos)
      << report;
  EXPECT_EQ(ReadFile(dir_ / "out/N017.ASC"), "a retired code\r\n");
  // --strict fails on them.
  run = Run({"-f", "--strict", "-o", "out", "b17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(65)) << run.err;
}

// The files the batch writes are never leftovers, whatever they are named:
// this run's own outputs, and an earlier run's report, manifest, database
// and page known by how they begin; nor the earlier export of a code the
// run was told to leave out. A file of an export form that is none of
// these still is one.
TEST_F(BatchOutputsE2eTest, TheBatchsOwnFilesAreNeverLeftovers) {
  fs::create_directories(dir_ / "in");
  fs::rename(dir_ / "B17.KEY", dir_ / "in/B17.KEY");
  fs::rename(dir_ / "B17.ADD", dir_ / "in/B17.ADD");
  fs::copy_file(dir_ / "in/B17.KEY", dir_ / "in/X01.KEY");
  fs::copy_file(dir_ / "in/B17.ADD", dir_ / "in/X01.ADD");
  // -o's folder made for them all, named as exports are.
  const std::vector<std::string> outputs = {
      "--report",   "out/report.jsonl", "--manifest", "out/sums.csv",
      "--database", "out/db.jsonl",     "--html",     "out/page.ASC"};
  std::vector<std::string> first = {"--strict=leftover", "-o", "out", "--all",
                                    "in"};
  first.insert(first.end(), outputs.begin(), outputs.end());
  DetachedRun run = Run(first);
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_EQ(run.err, "");
  // Run again: this run's own outputs are the same files; then leaving
  // X01 out, with the outputs of the run before under other names.
  first.insert(first.begin(), "-f");
  run = Run(first);
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_EQ(run.err, "");
  WriteFile(dir_ / "out/N017.ASC", "a retired code\r\n");
  run = Run({"-f", "--strict=leftover", "-o", "out", "--all", "in", "--exclude",
             "x01", "--report", "out/report2.jsonl"});
  EXPECT_EQ(run.status, ExitStatus::Exited(65)) << run.err;
  EXPECT_EQ(run.err,
            "addrexport-batch: in/X01: skipped: excluded by --exclude 'x01'\n"
            "addrexport-batch: out/N017.ASC: leftover: no billing code of this "
            "run writes it; it is left as it is (remove it if its code is "
            "retired)\n"
            "addrexport-batch: --strict: leftover: out/N017.ASC\n");
  EXPECT_TRUE(fs::exists(dir_ / "out/X01.ASC"));
  EXPECT_TRUE(fs::exists(dir_ / "out/sums.csv"));
}

// -o's folder is made when missing, with the folders above it, before the
// run's own files are placed in it; with --check, only when one of them
// goes into it.
TEST_F(BatchOutputsE2eTest, OutputDirMakesItsFolderBeforeTheRunsFiles) {
  DetachedRun run = Run({"-o", "new/er", "--report", "new/er/report.jsonl",
                         "--html", "new/er/page.html", "b17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  for (const char* file : {"B17.ASC", "report.jsonl", "page.html"}) {
    EXPECT_TRUE(fs::exists(dir_ / "new/er" / file)) << file;
  }
  run = Run({"--check", "-o", "dry", "b17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_FALSE(fs::exists(dir_ / "dry"));
  run = Run({"--check", "-o", "dry", "--report", "dry/report.jsonl", "b17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_TRUE(fs::exists(dir_ / "dry/report.jsonl"));
  // Below a file it cannot be: the exports' failure says so, and nothing
  // is made.
  WriteFile(dir_ / "plain", "");
  run = Run({"-o", "plain/sub", "b17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(73)) << run.err;
  EXPECT_EQ(run.err.rfind("addrexport-batch: B17: cannot create plain/sub/", 0),
            0u)
      << run.err;
}

// A code whose name is no ASCII (Ä17: one code page 437 byte, two UTF-8
// ones) finds its own export again: no leftover. A leftover's name with a
// control byte is shown escaped once, in its own line as in --strict's.
TEST_F(BatchOutputsE2eTest, ACodesOwnExportIsNoLeftoverWhateverItsLetters) {
  fs::create_directory(dir_ / "out");
  fs::rename(dir_ / "B17.KEY", dir_ /
                                   "\xC3\x84"
                                   "17.KEY");
  fs::rename(dir_ / "B17.ADD", dir_ /
                                   "\xC3\x84"
                                   "17.ADD");
  ASSERT_EQ(Run({"-o", "out",
                 "\xC3\x84"
                 "17"})
                .status,
            ExitStatus::Exited(0));
  WriteFile(dir_ / "out/A\tB.ASC", "a retired code\r\n");
  const DetachedRun run = Run({"-f", "--strict=leftover", "-o", "out",
                               "\xC3\x84"
                               "17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(65)) << run.err;
  EXPECT_EQ(run.err.find("17.ASC"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("\\\\u{0009}"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--strict: leftover: out/A\\u{0009}B.ASC"),
            std::string::npos)
      << run.err;
}

// A killed run's temporary beside a CODE given without a folder, in the
// current one: removed too.
TEST_F(BatchOutputsE2eTest, AKilledRunsTemporaryInTheCurrentFolderIsRemoved) {
  const fs::path stale = dir_ / ".addrexport-Ab3dEf";
  WriteFile(stale, "half an export");
  fs::last_write_time(stale,
                      fs::last_write_time(stale) - std::chrono::hours(1));
  const DetachedRun run = Run({"b17"});
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_EQ(run.err,
            "addrexport-batch: removed ./.addrexport-Ab3dEf: a temporary file "
            "left by an earlier run that was killed\n");
  EXPECT_FALSE(fs::exists(stale));
}

// A file system that sets no modes or owners, exchanges no two names, and
// has neither a rename that never replaces nor hard links, as FAT through
// FUSE, made by strace's fault injection on the built command: every
// output, replaced or new, comes out byte for byte as here, and the run
// says once that modes and owners could not be set.
TEST_F(BatchOutputsE2eTest, WithoutModesExchangesOrLinksEveryOutputIsWritten) {
  if (std::system("strace -qq -o /dev/null -e trace=getpid -e "
                  "inject=getpid:error=EIO true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot inject faults here";
  }
  const std::string outputs =
      " -f --report r.jsonl --manifest m.txt --database d.db --html p.html "
      "--format asc --format csv b17";
  // (LeakSanitizer, in a build with it, cannot work under a tracer.)
  const std::string fat =
      "ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -o /dev/null -e "
      "trace=fchmod,fchown,renameat2,link "
      "-e inject=fchmod,fchown:error=ENOSYS -e inject=renameat2:error=EINVAL "
      "-e inject=link:error=EPERM \"$BATCH\"" +
      outputs;
  const std::vector<std::string> files = {"B17.ASC", "B17.csv", "r.jsonl",
                                          "m.txt", "p.html"};
  for (const char* folder : {"here", "fat"}) {
    fs::create_directory(dir_ / folder);
    for (const char* input : {"B17.KEY", "B17.ADD"}) {
      fs::copy_file(dir_ / input, dir_ / folder / input);
    }
  }
  const Ended here = RunScript(dir_ / "here", "exec \"$BATCH\"" + outputs);
  ASSERT_EQ(here.status, ExitStatus::Exited(0)) << here.err;
  // New outputs first, then each replaced.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "new" : "replaced");
    const Ended ended = RunScript(dir_ / "fat", fat);
    EXPECT_EQ(ended.status, ExitStatus::Exited(0)) << ended.err;
    EXPECT_EQ(ended.out, here.out);
    EXPECT_EQ(ended.err,
              "addrexport-batch: warning: modes and owners could not be set "
              "in .; the files written there have those the file system "
              "gives every file\n");
    for (const std::string& file : files) {
      EXPECT_EQ(ReadFile(dir_ / "fat" / file), ReadFile(dir_ / "here" / file))
          << file;
    }
    EXPECT_EQ(test_support::Sha3(dir_ / "fat" / "d.db"),
              test_support::Sha3(dir_ / "here" / "d.db"));
    EXPECT_EQ(test_support::HiddenFiles(dir_ / "fat"),
              std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace e2e
