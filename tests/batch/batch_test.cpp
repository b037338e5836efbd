// Whole batches in this process, on real files: the exports byte for byte
// as the dialogue's conversion writes them, every exit status, what is
// printed and in which order, and every OS call of the batch failed in
// turn.
#include "batch/run/batch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "batch/batch_run.hpp"
#include "support/convert_files.hpp"
#include "support/database_files.hpp"
#include "support/export_model.hpp"
#include "support/faulty_os.hpp"
#include "support/random_database.hpp"
#include "support/run_test_util.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace batch {
namespace {

namespace fs = std::filesystem;
using services::files::OsCall;
using test_support::Database;
using test_support::ReadFile;
using test_support::WriteFile;

class BatchTest : public test_support::InTempDir {
 protected:
  // A small database with one exported address, as BASE in `dir`.
  Database Small(const fs::path& dir, std::string_view base) {
    Database db;
    db.AddAddress("SMITH JOHN", "12 HIGH STREET");
    db.AddAddress("JONES MARY", "3 LOW ROAD");
    db.Write(dir, base);
    return db;
  }
};

TEST_F(BatchTest, TheExportIsTheDialoguesByteForByte) {
  // Random and damaged databases of every shape: what the batch writes is
  // what the dialogue's conversion writes, and what the rules give.
  fs::create_directory("dialogue");
  fs::create_directory("batch");
  int exported = 0;
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test_support::RandomDatabase random(seed);
    const std::size_t records = random.Below(40);
    const std::string keys = random.Damage(random.KeyFile(records));
    const std::string addresses = random.Damage(random.AddressFile(records));
    for (const char* dir : {"dialogue", "batch"}) {
      WriteFile(fs::path(dir) / "B17.KEY", keys);
      WriteFile(fs::path(dir) / "B17.ADD", addresses);
    }
    fs::current_path("dialogue");
    services::files::PosixOs os;
    (void)test_support::ConvertFiles(os, "B17");
    fs::current_path("..");
    const Printed printed = RunBatchOf({"-f", "batch/b17"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const std::string expected = ReadFile("dialogue/B17.ASC");
    ASSERT_EQ(ReadFile("batch/B17.ASC"), expected);
    ASSERT_EQ(expected, test_support::ModelExport(keys, addresses));
    EXPECT_EQ(ReadFile("batch/B17.KEY"), keys);
    EXPECT_EQ(ReadFile("batch/B17.ADD"), addresses);
    exported += expected.empty() ? 0 : 1;
  }
  EXPECT_GT(exported, 40);
}

TEST_F(BatchTest, EveryExitStatus) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> words;
    int status;
    const char* message;  // on standard error; empty: nothing there
  };
  const Case cases[] = {
      {"every code exported",
       [this] { Small(".", "B17"); },
       {"b17"},
       EX_OK,
       ""},
      {"no key index file",
       [] {},
       {"b17"},
       EX_NOINPUT,
       "addrexport-batch: B17: cannot open B17.KEY: No such file or "
       "directory (error 53)\n"},
      {"no address file",
       [this] {
         Small(".", "B17");
         fs::remove("B17.ADD");
       },
       {"b17"},
       EX_NOINPUT,
       "addrexport-batch: B17: cannot open B17.ADD: No such file or "
       "directory (error 53)\n"},
      {"an address file that is a folder",
       [this] {
         Small(".", "B17");
         fs::remove("B17.ADD");
         fs::create_directory("B17.ADD");
       },
       {"b17"},
       EX_NOINPUT,
       "addrexport-batch: B17: cannot open B17.ADD: it is a folder, not a "
       "file (error 75)\n"},
      {"the export exists",
       [this] {
         Small(".", "B17");
         WriteFile("B17.ASC", "old");
       },
       {"b17"},
       EX_CANTCREAT,
       "addrexport-batch: B17: B17.ASC exists; --force replaces it\n"},
      // -o is made when missing, but not below a file.
      {"no output folder",
       [this] {
         Small(".", "B17");
         WriteFile("FILE", "");
       },
       {"-o", "FILE/nodir", "b17"},
       EX_CANTCREAT,
       "addrexport-batch: B17: cannot create FILE/nodir/"},
      {"an export that is a folder, replaced",
       [this] {
         Small(".", "B17");
         fs::create_directory("B17.ASC");
         WriteFile("B17.ASC/x", "");
       },
       {"-f", "b17"},
       EX_CANTCREAT,
       "addrexport-batch: B17: cannot write B17.ASC: it is a folder; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      fs::remove_all(entry.path());
    }
    c.arrange();
    const Printed printed = RunBatchOf(c.words);
    EXPECT_EQ(printed.status, c.status);
    if (*c.message == '\0') {
      EXPECT_EQ(printed.err, "");
    } else {
      EXPECT_EQ(printed.err.substr(0, std::strlen(c.message)), c.message)
          << printed.err;
    }
    EXPECT_EQ(test_support::HiddenFiles(dir_.path()),
              std::vector<std::string>{});
  }
}

// Arms `fault` for the spool's first write, which follows the making of
// its file.
std::function<void(test_support::FaultyOs&)> AtTheSpoolsFirstWrite(
    std::function<void(test_support::FaultyOs&)> fault) {
  return [fault](test_support::FaultyOs& os) {
    os.WatchCalls([&os, fault](const test_support::CallArguments& call) {
      if (call.kind == OsCall::kCreateTemporary) fault(os);
    });
  };
}

// Every message says why, where the error number alone would not: an
// input that is no file, a spool that has no room (and where it is), a
// host without /proc.
TEST_F(BatchTest, EveryMessageSaysWhatFailedAndWhy) {
  struct Case {
    const char* name;
    std::function<void(test_support::FaultyOs&)> arrange;
    int status;
    const char* message;
  } cases[] = {
      {"a key index file that is a FIFO",
       [](test_support::FaultyOs&) {
         fs::remove("B17.KEY");
         ASSERT_EQ(mkfifo("B17.KEY", 0600), 0);
       },
       EX_NOINPUT,
       "addrexport-batch: B17: cannot open B17.KEY: it is a FIFO, not a file "
       "(error 75)\n"},
      {"a key index file that is a folder",
       [](test_support::FaultyOs&) {
         fs::remove("B17.KEY");
         fs::create_directory("B17.KEY");
       },
       EX_NOINPUT,
       "addrexport-batch: B17: cannot open B17.KEY: it is a folder, not a "
       "file (error 75)\n"},
      {"a host without /proc",
       [](test_support::FaultyOs& os) {
         os.FailCall(OsCall::kReopen, 1, ENOSYS);
       },
       EX_NOINPUT,
       "addrexport-batch: B17: cannot open B17.KEY: /proc/self/fd is not "
       "there (is /proc mounted?); a file is opened through it once judged "
       "(error 51)\n"},
      {"a spool that cannot be made",
       [](test_support::FaultyOs& os) {
         os.FailCall(OsCall::kCreateTemporary, 1, ENOSPC);
       },
       EX_CANTCREAT,
       "addrexport-batch: B17: cannot create a temporary file in rep: No "
       "space left on device (error 61)\n"},
      {"a full spool", AtTheSpoolsFirstWrite([](test_support::FaultyOs& os) {
         os.FailCall(OsCall::kWrite, 1, ENOSPC);
       }),
       EX_IOERR,
       "addrexport-batch: B17: cannot write a temporary file in rep: No "
       "space left on device (error 61)\n"},
      {"a spool that takes nothing more",
       AtTheSpoolsFirstWrite(
           [](test_support::FaultyOs& os) { os.ShortenWrite(1, 0); }),
       EX_IOERR,
       "addrexport-batch: B17: cannot write a temporary file in rep: the "
       "file system took no more bytes (error 61)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      fs::remove_all(entry.path());
    }
    // Enough keys for the report's lines of the code to leave memory.
    Database db;
    for (int k = 0; k < 2000; ++k) {
      db.AddAddress("CUSTOMER " + std::to_string(k), "1 HIGH STREET");
    }
    db.Write(".", "B17");
    fs::create_directory("rep");
    test_support::FaultyOs os;
    c.arrange(os);
    const Printed printed =
        RunBatchOf(os, {"-j", "1", "--report", "rep/r.jsonl", "b17"});
    EXPECT_EQ(printed.status, c.status) << printed.out;
    EXPECT_EQ(printed.err, c.message);
    EXPECT_FALSE(fs::exists("B17.ASC"));
    for (const char* folder : {".", "rep"}) {
      EXPECT_EQ(test_support::HiddenFiles(folder), std::vector<std::string>{});
    }
  }
}

TEST_F(BatchTest, ReadAndWriteErrorsAreIoErrors) {
  Small(".", "B17");
  struct Case {
    const char* name;
    OsCall call;
    int nth;
    int error;
    const char* message;
  } cases[] = {
      // Each input is read in one piece: NAME.KEY first.
      {"NAME.KEY cannot be read", OsCall::kPRead, 1, EIO,
       "addrexport-batch: B17: cannot read B17.KEY: Input/output error "
       "(error 72)\n"},
      {"NAME.ADD cannot be read", OsCall::kPRead, 2, EIO,
       "addrexport-batch: B17: cannot read B17.ADD: Input/output error "
       "(error 72)\n"},
      {"the disk is full", OsCall::kWrite, 1, ENOSPC,
       "addrexport-batch: B17: cannot write "},
      {"the file cannot be flushed", OsCall::kSync, 1, EIO,
       "addrexport-batch: B17: cannot write "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FaultyOs os;
    os.FailCall(c.call, c.nth, c.error);
    const Printed printed = RunBatchOf(os, {"b17"});
    EXPECT_EQ(printed.status, EX_IOERR);
    EXPECT_EQ(printed.err.substr(0, std::strlen(c.message)), c.message)
        << printed.err;
    EXPECT_FALSE(fs::exists("B17.ASC"));
    EXPECT_EQ(test_support::HiddenFiles(dir_.path()),
              std::vector<std::string>{});
  }
}

// An Os whose calls throw: a failure of the program itself.
class ThrowingOs : public test_support::FaultyOs {
 public:
  services::files::OsResult<std::size_t> PRead(int, std::span<char>,
                                               std::uint64_t) override {
    throw std::logic_error("unforeseen");
  }
};

TEST_F(BatchTest, AnUnforeseenFailureIsAnInternalError) {
  Small(".", "B17");
  ThrowingOs os;
  const Printed printed = RunBatchOf(os, {"b17"});
  EXPECT_EQ(printed.status, EX_SOFTWARE);
  EXPECT_EQ(printed.err, "addrexport-batch: B17: internal error: unforeseen\n");
  EXPECT_FALSE(fs::exists("B17.ASC"));
}

// An Os that throws when the earlier report is opened, once the report's
// temporary file is made: the failure reaches the entry, which unwinds.
class ThrowingOnOpenOs : public test_support::FaultyOs {
 public:
  services::files::OsResult<int> OpenPath(
      const services::files::HostPath& path) override {
    if (path.str() == "old.jsonl") throw std::logic_error("unforeseen");
    return FaultyOs::OpenPath(path);
  }
};

TEST_F(BatchTest, AnUnforeseenFailureOfTheRunLeavesNoTemporary) {
  Small(".", "B17");
  WriteFile("old.jsonl", "");
  ThrowingOnOpenOs os;
  const Printed printed =
      RunBatchOf(os, {"--report", "r.jsonl", "--compare", "old.jsonl", "b17"});
  EXPECT_EQ(printed.status, EX_SOFTWARE);
  EXPECT_EQ(printed.err, "addrexport-batch: internal error: unforeseen\n");
  EXPECT_FALSE(fs::exists("B17.ASC"));
  EXPECT_FALSE(fs::exists("r.jsonl"));
  EXPECT_EQ(test_support::HiddenFiles(dir_.path()), std::vector<std::string>{});
}

// The earlier report is read through before any code, and what ends the
// reading says so: a stop signal while a FIFO waits for its writer, a read
// of a pipe or a file that fails, a spool of a pipe's bytes that has no
// room. Nothing is converted, and no temporary file is left.
TEST_F(BatchTest, AnEarlierReportIsReadBeforeAnyCodeAndWhatEndsItSaysSo) {
  Small(".", "B17");
  {
    test_support::FaultyOs os;
    ASSERT_EQ(
        RunBatchOf(os, {"--check", "--report", "old.jsonl", "b17"}).status, 0);
  }
  // Lines enough to outgrow a spool's memory: a code gone since.
  std::string old = ReadFile("old.jsonl");
  for (int record = 2; record < 3000; ++record) {
    old.insert(0, "{\"type\":\"key\",\"code\":\"GONE\",\"record\":" +
                      std::to_string(5000 - record) + "}\n");
  }
  old.insert(old.find("{\"type\":\"key\",\"code\":\"B17\""),
             "{\"type\":\"summary\",\"version\":2,\"code\":\"GONE\","
             "\"status\":\"exported\"}\n");
  WriteFile("old.jsonl", old);
  ASSERT_EQ(::mkfifo("ff", 0600), 0);
  // A writer whose reader has gone learns it from its write, as the
  // batch's own process does.
  const auto previous_pipe = ::signal(SIGPIPE, SIG_IGN);
  // A pipe that holds the report: its reading end's name, a writer on
  // its own thread.
  struct Pipe {
    int ends[2] = {-1, -1};
    std::thread writer;
    explicit Pipe(const std::string& bytes) {
      EXPECT_EQ(::pipe(ends), 0);
      writer = std::thread([this, bytes] {
        (void)!::write(ends[1], bytes.data(), bytes.size());
        ::close(ends[1]);
      });
    }
    ~Pipe() {
      ::close(ends[0]);
      writer.join();
    }
    std::string name() const {
      return "/proc/self/fd/" + std::to_string(ends[0]);
    }
  };
  const struct Case {
    const char* name;
    bool pipe;
    std::optional<OsCall> failing;
    int error;
    int status;
    std::string message;  // after "addrexport-batch: ", NAME for the name
  } cases[] = {
      {"a FIFO no writer opens, then SIGTERM", false, std::nullopt, 0, 143,
       "stopped by SIGTERM while reading ff; nothing converted"},
      {"a pipe whose read fails", true, OsCall::kReadStream, EIO, EX_NOINPUT,
       "cannot read NAME: Input/output error"},
      {"a pipe whose spool has no room", true, OsCall::kCreateTemporary, ENOSPC,
       EX_CANTCREAT,
       "cannot create a temporary file in .: No space left on device (error "
       "61)"},
      {"a file whose read fails", false, OsCall::kPRead, EIO, EX_NOINPUT,
       "cannot read old.jsonl: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Pipe> pipe;
    if (c.pipe) pipe.emplace(old);
    const std::string name =
        pipe ? pipe->name() : (c.failing ? "old.jsonl" : "ff");
    test_support::FaultyOs os;
    if (c.failing) os.FailCall(*c.failing, 1, c.error);
    int polls = 0;
    const Printed printed =
        RunBatchOf(os, {"--report", "r.jsonl", "--compare", name, "b17"},
                   [&] { return ++polls == 3 ? SIGTERM : 0; });
    std::string message = c.message;
    if (const std::size_t at = message.find("NAME"); at != std::string::npos) {
      message.replace(at, 4, name);
    }
    EXPECT_EQ(printed.status, c.status);
    EXPECT_EQ(printed.err, "addrexport-batch: " + message + "\n");
    EXPECT_FALSE(fs::exists("B17.ASC"));
    EXPECT_FALSE(fs::exists("r.jsonl"));
    EXPECT_EQ(test_support::HiddenFiles(dir_.path()),
              std::vector<std::string>{});
  }
  // The same pipe read through: the run goes on, and the code gone is told.
  Pipe pipe(old);
  test_support::FaultyOs os;
  const Printed printed =
      RunBatchOf(os, {"--report", "r.jsonl", "--compare", pipe.name(), "b17"});
  EXPECT_EQ(printed.status, 0) << printed.err;
  // B17 is the same data; the earlier run was only called with --check.
  EXPECT_EQ(printed.out.substr(0, printed.out.find('\n')),
            "0 codes changed, 0 new, 1 gone: 0 records now exported, 0 now "
            "left out");
  ::signal(SIGPIPE, previous_pipe);
}

TEST_F(BatchTest, AFailingCodeDoesNotStopTheOthers) {
  Small(".", "A01");
  Small(".", "C03");
  WriteFile("C03.ASC", "old");
  const Printed printed = RunBatchOf({"a01", "b02", "c03"});
  // The first failing code in the order of the arguments: B02, 66.
  EXPECT_EQ(printed.status, EX_NOINPUT);
  EXPECT_EQ(printed.out,
            "A01: 2 keys walked, 2 records exported, 272 bytes written\n");
  // Each failure as the code ends, and again at the end of the run, where
  // a person reads first.
  EXPECT_EQ(printed.err,
            "addrexport-batch: B02: cannot open B02.KEY: No such file or "
            "directory (error 53)\n"
            "addrexport-batch: C03: C03.ASC exists; --force replaces it\n"
            "addrexport-batch: 2 of 3 codes failed:\n"
            "  B02: cannot open B02.KEY: No such file or directory (error "
            "53)\n"
            "  C03: C03.ASC exists; --force replaces it\n");
  EXPECT_TRUE(fs::exists("A01.ASC"));
  EXPECT_EQ(ReadFile("C03.ASC"), "old");
}

// The closing lines name a screenful of the failed codes, and say where
// the others are listed: the report, else the database, else above.
TEST_F(BatchTest, TheClosingLinesNameAScreenfulOfTheFailedCodes) {
  Small(".", "A00");
  std::vector<std::string> codes = {"a00"};
  for (int i = 1; i <= 23; ++i) {
    codes.push_back("M" + std::to_string(10 + i));  // no such files
  }
  const struct {
    std::vector<std::string> outputs;
    const char* where;
  } cases[] = {
      {{}, "each named above"},
      {{"--report", "r.jsonl"}, "listed in r.jsonl"},
      {{"--database", "d.db"}, "listed in d.db (codes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<std::string> words = {"-f"};
    words.insert(words.end(), c.outputs.begin(), c.outputs.end());
    words.insert(words.end(), codes.begin(), codes.end());
    const Printed printed = RunBatchOf(words);
    EXPECT_EQ(printed.status, EX_NOINPUT);
    const std::size_t head =
        printed.err.find("addrexport-batch: 23 of 24 codes failed:\n");
    ASSERT_NE(head, std::string::npos) << printed.err;
    std::string expected = "addrexport-batch: 23 of 24 codes failed:\n";
    for (int i = 1; i <= 20; ++i) {
      const std::string code = "M" + std::to_string(10 + i);
      expected += "  " + code + ": cannot open " + code +
                  ".KEY: No such file or directory (error 53)\n";
    }
    expected += "  and 3 more, " + std::string(c.where) + "\n";
    EXPECT_EQ(printed.err.substr(head), expected);
  }
}

TEST_F(BatchTest, FailFastStopsAtTheFirstFailure) {
  for (const char* code : {"A01", "C03", "D04"}) Small(".", code);
  const Printed printed =
      RunBatchOf({"--fail-fast", "-j", "1", "a01", "b02", "c03", "d04"});
  EXPECT_EQ(printed.status, EX_NOINPUT);
  EXPECT_TRUE(fs::exists("A01.ASC"));
  EXPECT_FALSE(fs::exists("C03.ASC"));
  EXPECT_FALSE(fs::exists("D04.ASC"));
  EXPECT_NE(printed.err.find("--fail-fast: stopped after B02; 2 of 4 codes "
                             "not converted"),
            std::string::npos)
      << printed.err;
}

TEST_F(BatchTest, AKeyCountBelowTwoGivesAnEmptyExport) {
  Database db;
  db.key_count = 1;
  db.Write(".", "B17");
  WriteFile("B17.ASC", "old");
  const Printed printed = RunBatchOf({"-f", "b17"});
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.out, "B17: file empty (key count 1), 0 bytes written\n");
  EXPECT_EQ(ReadFile("B17.ASC"), "");
}

TEST_F(BatchTest, InputsAreOnlyReadAndNeverCreated) {
  Small(".", "B17");
  fs::permissions("B17.KEY", fs::perms::owner_read);
  fs::permissions("B17.ADD", fs::perms::owner_read);
  const Printed printed = RunBatchOf({"b17", "new"});
  EXPECT_EQ(printed.out.substr(0, 4), "B17:");
  EXPECT_EQ(Listing(), "B17.ADD B17.ASC B17.KEY");
}

TEST_F(BatchTest, AnExportFoundIgnoringCaseIsTheOneReplaced) {
  Small(".", "B17");
  WriteFile("b17.asc", "old");
  fs::create_directory("out");
  WriteFile("out/B17.asc", "old");
  EXPECT_EQ(RunBatchOf({"-f", "b17"}).status, 0);
  EXPECT_EQ(RunBatchOf({"-f", "-o", "out", "b17"}).status, 0);
  EXPECT_EQ(Listing(), "B17.ADD B17.KEY b17.asc out");
  EXPECT_EQ(ReadFile("b17.asc"), ReadFile("out/B17.asc"));
  EXPECT_EQ(ReadFile("b17.asc").size(), 272u);
}

TEST_F(BatchTest, NothingPrintedDependsOnTheNumberOfJobs) {
  fs::create_directory("data");
  for (int i = 0; i < 12; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "C%02d", i);
    if (i % 4 == 1) {
      WriteFile(fs::path("data") / (std::string(code) + ".KEY"), "");
    } else {
      test_support::RandomDatabase random(static_cast<std::uint32_t>(i));
      WriteFile(fs::path("data") / (std::string(code) + ".KEY"),
                random.KeyFile(30));
      WriteFile(fs::path("data") / (std::string(code) + ".ADD"),
                random.AddressFile(30));
    }
  }
  Printed first;
  for (const char* jobs : {"1", "3", "8"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    fs::remove_all("out");
    fs::create_directory("out");
    const Printed printed =
        RunBatchOf({"--all", "-j", jobs, "-o", "out", "data"});
    EXPECT_EQ(printed.status, EX_NOINPUT);
    if (first.out.empty()) {
      first = printed;
      EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 9);
      continue;
    }
    EXPECT_EQ(printed.out, first.out);
    EXPECT_EQ(printed.err, first.err);
  }
}

// Every OS call a batch of two codes makes fails in turn, for each kind of
// failure: the inputs stay as they were, each NAME.ASC is the old one or
// the complete new one, no temporary file and no descriptor is left, and
// the status is the one its stage stands for.
TEST_F(BatchTest, EveryCallFailingInTurnLeavesNoCutExport) {
  const Database a01 = Small(".", "A01");
  const Database b02 = Small(".", "B02");
  WriteFile("B02.ASC", "old export\r\n");
  const std::vector<std::string> words = {"-f", "-j", "1", "a01", "b02"};
  std::string a01_export;
  int calls = 0;
  {
    test_support::FaultyOs os;
    ASSERT_EQ(RunBatchOf(os, words).status, 0);
    calls = os.total();
    a01_export = ReadFile("A01.ASC");
  }
  ASSERT_GT(calls, 20);
  for (const int error : {EIO, ENOSPC, EACCES, EMFILE}) {
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string(strerrorname_np(error)) + ", call " +
                   std::to_string(nth));
      fs::remove("A01.ASC");
      WriteFile("B02.ASC", "old export\r\n");
      const FaultedRun run = RunBatchFailing(words, nth, error);
      const Printed& printed = run.printed;
      const OsCall failed = run.failed;
      SCOPED_TRACE(test_support::OsCallName(failed));
      EXPECT_EQ(run.descriptors_kept, 0);
      EXPECT_EQ(ReadFile("A01.KEY"), a01.KeyFileBytes());
      EXPECT_EQ(ReadFile("A01.ADD"), a01.AddressFileBytes());
      EXPECT_EQ(ReadFile("B02.KEY"), b02.KeyFileBytes());
      EXPECT_EQ(ReadFile("B02.ADD"), b02.AddressFileBytes());
      if (fs::exists("A01.ASC")) {
        EXPECT_EQ(ReadFile("A01.ASC"), a01_export);
      }
      const std::string b02_now = ReadFile("B02.ASC");
      EXPECT_TRUE(b02_now == "old export\r\n" || b02_now == a01_export)
          << b02_now;
      if (failed == OsCall::kRemove && printed.status == 0) {
        // The replaced export, under its temporary name, could not go: a
        // leftover the next run removes.
        for (const std::string& name : test_support::HiddenFiles(dir_.path())) {
          fs::remove(dir_ / name);
        }
      }
      EXPECT_EQ(test_support::HiddenFiles(dir_.path()),
                std::vector<std::string>{});
      if (printed.status == 0) {
        // Only an input's close, the look at what an operand names or
        // what the outputs are before the run (and for stale temporary files),
        // or the removal of a replaced file, may fail unseen: both exports are
        // done.
        EXPECT_TRUE(failed == OsCall::kClose || failed == OsCall::kStat ||
                    failed == OsCall::kLStat || failed == OsCall::kRealPath ||
                    failed == OsCall::kListDirectory ||
                    failed == OsCall::kRemove)
            << test_support::OsCallName(failed);
        EXPECT_EQ(ReadFile("A01.ASC"), a01_export);
        EXPECT_EQ(b02_now, a01_export);
        continue;
      }
      EXPECT_TRUE(printed.status == EX_NOINPUT ||
                  printed.status == EX_CANTCREAT || printed.status == EX_IOERR)
          << printed.status;
      // The failure's line, and at the end of the run the same again
      // under how many codes failed, or, for the folder's flush, nothing
      // more.
      const std::size_t first_line = printed.err.find('\n') + 1;
      if (failed == OsCall::kSyncDirectory) {
        EXPECT_EQ(first_line, printed.err.size()) << printed.err;
      } else {
        const std::string line = printed.err.substr(0, first_line)
                                     .substr(std::strlen("addrexport-batch: "));
        EXPECT_EQ(printed.err.substr(first_line),
                  "addrexport-batch: 1 of 2 codes failed:\n  " + line)
            << printed.err;
      }
      if (failed != OsCall::kSyncDirectory) {
        // One code failed, the other went through.
        EXPECT_EQ(std::count(printed.out.begin(), printed.out.end(), '\n'), 1)
            << printed.out;
      }
    }
  }
}

// A folder that cannot be flushed after the rename: the export is in
// place, and the record says so beside the error.
TEST_F(BatchTest, AFolderThatCannotBeFlushedLeavesTheExportInPlace) {
  Small(".", "B17");
  test_support::FaultyOs os;
  os.FailCall(OsCall::kSyncDirectory, 1, EIO);
  const Printed printed = RunBatchOf(os, {"b17"});
  EXPECT_EQ(printed.status, EX_IOERR);
  EXPECT_EQ(printed.err,
            "addrexport-batch: cannot sync .: Input/output error (error 72); "
            "the exports renamed into it may not be on the disk\n");
  EXPECT_EQ(printed.out,
            "B17: 2 keys walked, 2 records exported, 272 bytes written\n");
  EXPECT_EQ(ReadFile("B17.ASC").size(), 272u);
}

// Each output folder is flushed once, after the last rename into it, and
// before the report that tells of its exports is put in place; every
// folder is flushed even when one fails.
TEST_F(BatchTest, EachOutputFolderIsFlushedOnceAfterItsLastRename) {
  fs::create_directory("north");
  fs::create_directory("south");
  fs::create_directory("out");
  for (const char* code : {"N001", "N002", "N003"}) Small("north", code);
  for (const char* code : {"S001", "S002"}) Small("south", code);
  test_support::FaultyOs os;
  std::vector<std::string> calls;  // renames into a folder, and flushes
  os.WatchCalls([&](const test_support::CallArguments& call) {
    if (call.kind == OsCall::kSyncDirectory) {
      calls.push_back("sync " + call.path->str());
    } else if (call.kind == OsCall::kRename) {
      calls.push_back("rename");
    }
  });
  Printed printed = RunBatchOf(os, {"-j", "1", "--report", "r.jsonl", "--all",
                                    "north", "south", "-o", "out"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "rename", "rename", "rename", "rename", "rename",
                       "sync out/north", "sync out/south",  // the exports
                       "rename", "sync ",                   // the report
                   }));
  // One folder refused: the other is flushed all the same, the report
  // still put in place; the run's status is the flush's.
  calls.clear();
  os.FailCall(OsCall::kSyncDirectory, 1, EIO);
  printed = RunBatchOf(os, {"-f", "-j", "1", "--report", "r.jsonl", "--all",
                            "north", "south", "-o", "out"});
  EXPECT_EQ(printed.status, EX_IOERR);
  EXPECT_EQ(printed.err,
            "addrexport-batch: cannot sync out/north: Input/output error "
            "(error 72); the exports renamed into it may not be on the "
            "disk\n");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sync out/south"), 1);
  EXPECT_NE(ReadFile("r.jsonl").find("\"code\":\"south/S002\""),
            std::string::npos);
}

// The summary line counts the bytes of the files written, whichever forms
// they are.
TEST_F(BatchTest, TheBytesWrittenAreThoseOfTheFilesWritten) {
  Small(".", "B17");
  const Printed printed = RunBatchOf({"--format", "csv", "b17"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_FALSE(fs::exists("B17.ASC"));
  EXPECT_EQ(printed.out, "B17: 2 keys walked, 2 records exported, " +
                             std::to_string(ReadFile("B17.csv").size()) +
                             " bytes written\n");
}

// A report that fails during the run (its disk full after a few codes)
// ends the run loudly: one line for the report, one saying how many codes
// were not converted, the report's status; no file of the run is left half
// written, and the earlier report stays as it was.
TEST_F(BatchTest, AReportThatFailsMidRunEndsTheRunLoudly) {
  constexpr int kCodes = 12;
  fs::create_directory("in");
  fs::create_directory("out");
  fs::create_directory("rep");
  for (int i = 0; i < kCodes; ++i) {
    Database db;
    for (int k = 0; k < 150; ++k) {
      db.AddAddress("CUSTOMER " + std::to_string(k), "1 HIGH STREET");
    }
    db.Write("in", "C" + std::to_string(10 + i));
  }
  WriteFile("rep/r.jsonl", "the earlier report\n");
  test_support::FaultyOs os;
  // The report's temporary is the first file made in rep/, and locked
  // next: its first write, when the first codes' lines fill a piece of the
  // report, finds the disk full.
  bool report_made = false;
  int report_fd = -1;
  int report_writes = 0;
  os.WatchCalls([&](const test_support::CallArguments& call) {
    if (call.kind == OsCall::kCreate && call.path != nullptr &&
        call.path->str().starts_with("rep/.addrexport-")) {
      report_made = true;
    } else if (call.kind == OsCall::kLock && report_made && report_fd < 0) {
      report_fd = call.fd;
    } else if (call.kind == OsCall::kWrite && call.fd == report_fd &&
               ++report_writes == 1) {
      os.FailCall(OsCall::kWrite, 1, ENOSPC);
    }
  });
  const Printed printed = RunBatchOf(
      os,
      {"-f", "-j", "1", "--report", "rep/r.jsonl", "--all", "in", "-o", "out"});
  EXPECT_EQ(printed.status, EX_IOERR);
  ASSERT_GE(report_writes, 1);
  // The codes converted, each with its line and its complete export; the
  // others have nothing.
  int converted = 0;
  for (int i = 0; i < kCodes; ++i) {
    const std::string code = "C" + std::to_string(10 + i);
    const bool printed_line =
        printed.out.find("in/" + code + ": ") != std::string::npos;
    converted += printed_line ? 1 : 0;
    EXPECT_EQ(fs::exists("out/" + code + ".ASC"), printed_line) << code;
    if (printed_line) {
      EXPECT_EQ(ReadFile("out/" + code + ".ASC"), ReadFile("out/C10.ASC"))
          << code;
    }
  }
  ASSERT_GT(converted, 0);
  ASSERT_LT(converted, kCodes);
  EXPECT_EQ(printed.err,
            "addrexport-batch: cannot write rep/r.jsonl: No space left on "
            "device (error 61)\n"
            "addrexport-batch: the run stopped: " +
                std::to_string(kCodes - converted) + " of " +
                std::to_string(kCodes) + " codes not converted\n");
  EXPECT_EQ(ReadFile("rep/r.jsonl"), "the earlier report\n");
  for (const char* folder : {".", "in", "out", "rep"}) {
    EXPECT_EQ(test_support::HiddenFiles(folder), std::vector<std::string>{})
        << folder;
  }
}

// A file system as FAT is through FUSE: it sets no owners or permissions
// (the call fails with `mode_error`), exchanges no two names in one step,
// and has no files without a name.
class NoModesOs : public test_support::FaultyOs {
 public:
  explicit NoModesOs(int mode_error) : mode_error_(mode_error) {}
  int ChangeOwnerAndMode(int, const services::files::FileStatus*) override {
    return mode_error_;
  }
  int Rename(const services::files::HostPath& from,
             const services::files::HostPath& to,
             services::files::RenameMode mode) override {
    if (mode == services::files::RenameMode::kExchange) return EINVAL;
    return FaultyOs::Rename(from, to, mode);
  }
  services::files::OsResult<int> CreateNameless(
      const services::files::HostPath&) override {
    return {-1, EOPNOTSUPP};
  }

 private:
  int mode_error_;
};

// On such a file system every output of a run (exports new and replaced,
// report, manifest, database, page) comes out byte for byte as where modes
// can be set, and the run says once, as a warning, that they could not be
// set there; any other failure to set them fails the file.
TEST_F(BatchTest, WhereModesCannotBeSetEveryOutputIsWrittenAllTheSame) {
  const std::vector<std::string> words = {
      "-f",    "-j",         "2",    "--report", "r.jsonl", "--manifest",
      "m.txt", "--database", "d.db", "--html",   "p.html",  "--format",
      "asc",   "--format",   "csv",  "a01",      "b02"};
  const std::vector<std::string> outputs = {
      "A01.ASC", "A01.csv", "B02.ASC", "B02.csv", "r.jsonl", "m.txt", "p.html"};
  // Each folder with the same inputs, and earlier outputs to replace.
  const auto prepare = [&](const fs::path& folder) {
    fs::create_directory(folder);
    Small(folder, "A01");
    Small(folder, "B02");
    for (const char* earlier : {"B02.ASC", "r.jsonl", "m.txt", "p.html"}) {
      WriteFile(folder / earlier, "earlier\n");
    }
  };
  prepare("ext4");
  prepare("fat");
  fs::current_path("ext4");
  const Printed ext4 = RunBatchOf(words);
  fs::current_path("../fat");
  for (const int error : {ENOSYS, EPERM, EOPNOTSUPP}) {
    SCOPED_TRACE(strerrorname_np(error));
    NoModesOs os(error);
    const Printed fat = RunBatchOf(os, words);
    EXPECT_EQ(fat.status, 0) << fat.err;
    EXPECT_EQ(fat.out, ext4.out);
    EXPECT_EQ(fat.err,
              "addrexport-batch: warning: modes and owners could not be set "
              "in .; the files written there have those the file system "
              "gives every file\n");
    for (const std::string& output : outputs) {
      EXPECT_EQ(ReadFile(output), ReadFile(fs::path("../ext4") / output))
          << output;
    }
    EXPECT_EQ(test_support::Sha3("d.db"), test_support::Sha3("../ext4/d.db"));
    EXPECT_EQ(test_support::HiddenFiles("."), std::vector<std::string>{});
  }
  // Any other failure of the call: the files fail as before.
  NoModesOs os(EIO);
  const Printed failed = RunBatchOf(os, words);
  EXPECT_EQ(failed.status, EX_CANTCREAT);
  EXPECT_NE(failed.err.find("cannot replace"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find("warning"), std::string::npos) << failed.err;
  EXPECT_EQ(test_support::HiddenFiles("."), std::vector<std::string>{});
  fs::current_path("..");
}

}  // namespace
}  // namespace batch
