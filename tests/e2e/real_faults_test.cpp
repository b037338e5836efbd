// File failures as a user meets them, made with the system's own means and
// no fault layer in the program: a disk that fills up (a small tmpfs in a
// mount namespace of its own), the file size limit, a read-only file system (a
// read-only bind mount), data errors (strace's fault injection), missing
// folders, read-only files, things that are no files, and device names. Every
// run must end with the mapped error number on the screen and as the exit
// status, with no closing text, the files as the failure leaves them and
// the terminal given back.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/dialogue_texts.hpp"
#include "e2e/run_checks.hpp"
#include "e2e/vterm_session.hpp"
#include "gtest/gtest.h"
#include "support/database_files.hpp"
#include "support/device_nodes.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::Database;
using test_support::DeviceClass;
using test_support::DriverlessMajor;
using test_support::MakeDeviceNode;
using test_support::PseudoTerminal;
using test_support::ReadFile;
using test_support::WriteFile;

// Runs a shell command line quietly; true when it exits with status 0.
bool Succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Whether this process may make a mount namespace and mount a tmpfs in it
// (root, and a kernel and container that allow it).
bool CanMountPrivately(const fs::path& scratch) {
  return Succeeds(
      "unshare --mount --propagation private sh -c \"mount -t "
      "tmpfs -o size=4096 addrexport-probe " +
      Quoted(scratch) + "\"");
}

// Whether strace can trace here.
bool CanTrace() {
  return Succeeds("strace -qq -o /dev/null -e trace=getpid true");
}

// Whether strace can trace here and make a call fail.
bool CanInjectFaults() {
  return Succeeds(
      "strace -qq -o /dev/null -e trace=getpid -e "
      "inject=getpid:error=EIO true");
}

// The unprivileged user the tests run the program as.
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534",
                                            "--regid=65534", "--clear-groups"};

// Whether the program can be run as that user here.
bool CanRunAsNobody() {
  return Succeeds(
      "setpriv --reuid=65534 --regid=65534 --clear-groups test -x " +
      std::string(ADDREXPORT_BINARY));
}

// A database whose `count` keys are all live and all exported, in key
// order; the records as they stand in the address file.
struct ExportedDatabase {
  explicit ExportedDatabase(int count) {
    for (int i = 1; i <= count; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "Customer %03d", i);
      db.AddAddress(name, "Main Street " + std::to_string(i));
      records.push_back(db.addresses.back());
    }
  }
  Database db;
  std::vector<std::string> records;
};

// The row of the report when a file fails before any echo row: below the
// two rows holding a single blank and an empty row.
constexpr int kReportRowBeforeTheWalk = 18;

// What every failed run must show and leave on the terminal; the error
// number as exit status too. Stores the report's statement location.
void ExpectFailedRun(VtermSession& session, int number, int report_row,
                     int* location = nullptr) {
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(number));
  EXPECT_TRUE(ShowsErrorReport(session, number, location));
  EXPECT_EQ(session.Cursor().row, report_row) << session.Dump();
  EXPECT_TRUE(ShowsNoClosingText(session));
  ExpectTerminalHandedBack(session);
}

class RealFaultsTest : public ::testing::Test {
 protected:
  fs::path At(std::string_view name) const { return dir_ / name; }
  fs::path MakeDir(std::string_view name) const {
    fs::create_directory(At(name));
    return At(name);
  }

  test_support::TempDir dir_;
};

// The export is made on a tmpfs of one page, in a mount namespace of the
// run's own; the key and address files stay outside it (the tmpfs holds
// symbolic links to them, which take no page), and what the disk holds is
// copied out after the run.
TEST_F(RealFaultsTest, DiskThatFillsUpKeepsEveryByteItTook) {
  const fs::path in = MakeDir("in");
  const fs::path disk = MakeDir("disk");
  const fs::path out = MakeDir("out");
  if (!CanMountPrivately(disk)) {
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace of its own "
                    "(needs root and unshare)";
  }
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Enough lines to fill a page: 4 KiB hold 30 lines of 135 bytes and 46
  // bytes of the next, which ends inside its address line 1.
  const int lines = static_cast<int>(page / 135) + 10;
  ExportedDatabase exported(lines);
  exported.db.Write(in, "B17");
  const std::string good = ExportOf(exported.records);

  const std::string script =
      "set -e; disk=$1; out=$2; size=$3; inodes=$4; filler=$5; bin=$6\n"
      "mount -t tmpfs -o size=$size,nr_inodes=$inodes addrexport-disk "
      "\"$disk\"\n"
      "ln -s ../in/B17.KEY \"$disk/B17.KEY\"\n"
      "ln -s ../in/B17.ADD \"$disk/B17.ADD\"\n"
      "if [ \"$filler\" -gt 0 ]; then\n"
      "  head -c \"$filler\" /dev/zero >\"$disk/FILLER\"\n"
      "fi\n"
      "cd \"$disk\"; set +e; \"$bin\"; status=$?; cd /\n"
      "cp -a \"$disk/.\" \"$out/\"; exit $status\n";

  struct Case {
    const char* name;
    size_t filler;  // bytes taken on the disk before the run
    int inodes;     // files the disk can hold, its folder and links included
    bool created;   // whether the export file could be made at all
    size_t kept;    // bytes of the good export the disk holds after it
    int last_echo;  // the last echo row shown (0: none)
  };
  const Case cases[] = {
      {"the disk fills in the middle of a line", 0, 100, true, page,
       static_cast<int>(page / 135)},
      {"the disk is full before the first write", page, 100, true, 0, 0},
      {"no room on the disk for the export file itself", 0, 3, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry);
    SessionOptions options = Wrapped(
        ProgramIn(dir_.path()),
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
         "-c", script, "sh", disk.string(), out.string(), std::to_string(page),
         std::to_string(c.inodes), std::to_string(c.filler)});
    VtermSession session(options);
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    session.WaitExit();
    if (c.last_echo > 0) {
      // The last echo row is that of the last whole line, on row 22 once
      // the screen has scrolled; the line the disk cut off is not echoed.
      const std::string& last =
          exported.records[static_cast<size_t>(c.last_echo - 1)];
      EXPECT_EQ(session.Text(22, 15, 17 + 28),
                std::string(kEchoHead) + last.substr(0, 28))
          << session.Dump();
    }
    ExpectFailedRun(session, 61,
                    c.last_echo > 0 ? 24 : kReportRowBeforeTheWalk);

    ASSERT_TRUE(fs::is_symlink(out / "B17.KEY"))
        << "nothing copied off the disk";
    ASSERT_EQ(fs::exists(out / "B17.ASC"), c.created);
    if (!c.created) continue;
    const std::string kept = ReadFile(out / "B17.ASC");
    EXPECT_EQ(kept.size(), c.kept);
    EXPECT_EQ(kept, good.substr(0, c.kept)) << "not a prefix of the export";
    EXPECT_EQ(ReadFile(in / "B17.KEY"), exported.db.KeyFileBytes());
    EXPECT_EQ(ReadFile(in / "B17.ADD"), exported.db.AddressFileBytes());
  }
}

TEST_F(RealFaultsTest, ExportFileLinkedToDevFull) {
  ExportedDatabase exported(3);
  exported.db.Write(dir_.path(), "B17");
  fs::create_symlink("/dev/full", At("B17.ASC"));

  VtermSession session(ProgramIn(dir_.path()));
  ASSERT_TRUE(EnterBillingCode(session, "b17"));
  // A character device takes the export; the full one refuses the first
  // write, the name field of the first exported line.
  ExpectFailedRun(session, 61, kReportRowBeforeTheWalk);
  EXPECT_TRUE(fs::is_symlink(At("B17.ASC")));
  EXPECT_EQ(ReadFile(At("B17.KEY")), exported.db.KeyFileBytes());
  EXPECT_EQ(ReadFile(At("B17.ADD")), exported.db.AddressFileBytes());
}

// The file size limit (ulimit -f; set here with prlimit, which counts in
// bytes) cuts the export in the middle of a line: the write that crosses
// it takes the bytes up to the limit, and the rest of it fails (EFBIG,
// SIGXFSZ being ignored), which is the full disk to the user.
TEST_F(RealFaultsTest, FileSizeLimitKeepsEveryByteUpToIt) {
  constexpr size_t kLimit = 2048;
  // 2048 bytes hold 15 lines of 135 and 23 bytes of the 16th line's name.
  ExportedDatabase exported(20);
  exported.db.Write(dir_.path(), "B17");
  const std::string good = ExportOf(exported.records);

  VtermSession session(
      Wrapped(ProgramIn(dir_.path()),
              {"/usr/bin/prlimit", "--fsize=" + std::to_string(kLimit), "--"}));
  ASSERT_TRUE(EnterBillingCode(session, "b17"));
  session.WaitExit();
  // The last echo row is that of the last whole line, on row 22 once the
  // screen has scrolled.
  EXPECT_EQ(session.Text(22, 15, 17 + 28),
            std::string(kEchoHead) + exported.records[14].substr(0, 28))
      << session.Dump();
  int location = 0;
  ExpectFailedRun(session, 61, 24, &location);
  // The failing write is that of the name field.
  EXPECT_EQ(location, 400);
  const std::string kept = ReadFile(At("B17.ASC"));
  EXPECT_EQ(kept.size(), kLimit);
  EXPECT_EQ(kept, good.substr(0, kLimit)) << "not a prefix of the export";
  EXPECT_EQ(ReadFile(At("B17.KEY")), exported.db.KeyFileBytes());
  EXPECT_EQ(ReadFile(At("B17.ADD")), exported.db.AddressFileBytes());
}

// The folder the run works in is bind-mounted read-only in the run's own
// mount namespace; the files below the mount stay as they are, so they can
// be looked at from here.
TEST_F(RealFaultsTest, ReadOnlyFileSystemIsAWriteProtectedDisk) {
  const fs::path scratch = MakeDir("probe");
  if (!CanMountPrivately(scratch)) {
    GTEST_SKIP() << "cannot mount in a mount namespace of its own "
                    "(needs root and unshare)";
  }
  const std::string script =
      "set -e; ro=$1; cwd=$2; bin=$3\n"
      "mount --bind \"$ro\" \"$ro\"\n"
      "mount -o remount,bind,ro \"$ro\"\n"
      "cd \"$cwd\"; exec \"$bin\"\n";

  struct Case {
    const char* name;
    bool database;      // B17.KEY and B17.ADD in the read-only folder
    bool export_there;  // B17.ASC (in a writable folder) links to a file in
                        // the read-only folder
    int echo_rows;
  };
  const Case cases[] = {
      {"a database on a read-only disk", true, false, 0},
      {"no database on a read-only disk: nothing can be created", false, false,
       0},
      {"the export file on a read-only disk", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path ro = dir / "ro";
    fs::create_directory(ro);
    ExportedDatabase exported(3);
    fs::path cwd = ro;
    if (c.database) exported.db.Write(ro, "B17");
    if (c.export_there) {
      cwd = dir / "work";
      fs::create_directory(cwd);
      exported.db.Write(cwd, "B17");
      WriteFile(ro / "OLD.ASC", "an old export\r\n");
      fs::create_symlink("../ro/OLD.ASC", cwd / "B17.ASC");
    }
    const std::vector<std::string> before = FilesIn(ro);

    SessionOptions options =
        Wrapped(ProgramIn(dir.path()),
                {"/usr/bin/unshare", "--mount", "--propagation", "private",
                 "/bin/sh", "-c", script, "sh", ro.string(), cwd.string()});
    VtermSession session(options);
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    ExpectFailedRun(session, 70, kReportRowBeforeTheWalk);
    EXPECT_EQ(FilesIn(ro), before);
    if (c.database) {
      EXPECT_EQ(ReadFile(ro / "B17.KEY"), exported.db.KeyFileBytes());
      EXPECT_EQ(ReadFile(ro / "B17.ADD"), exported.db.AddressFileBytes());
    }
    if (c.export_there) {
      EXPECT_EQ(ReadFile(ro / "OLD.ASC"), "an old export\r\n");
    }
  }
}

// Without /proc (a container or a chroot that does not mount it) a file
// that exists cannot be opened again through the descriptor it was judged
// by, and the program does not fall back to opening it by its name, which
// could reach something swapped in meanwhile: error 51 at the first open,
// nothing changed. Files that are missing are still made.
TEST_F(RealFaultsTest, WithoutProcAnExistingFileEndsWithError51) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer finds the bounds of the stack in /proc; without it,
  // it reports every thrown exception as a use of the stack after scope.
  GTEST_SKIP() << "AddressSanitizer needs /proc";
#endif
  const fs::path scratch = MakeDir("probe");
  if (!CanMountPrivately(scratch)) {
    GTEST_SKIP() << "cannot mount in a mount namespace of its own "
                    "(needs root and unshare)";
  }
  const std::string script =
      "set -e; cwd=$1; bin=$2\n"
      "mount -t tmpfs addrexport-no-proc /proc\n"
      "cd \"$cwd\"; exec \"$bin\"\n";
  for (const bool database : {true, false}) {
    SCOPED_TRACE(database ? "an existing database" : "no database");
    test_support::TempDir dir;
    ExportedDatabase exported(3);
    if (database) exported.db.Write(dir.path(), "B17");
    SessionOptions options =
        Wrapped(ProgramIn(dir.path()),
                {"/usr/bin/unshare", "--mount", "--propagation", "private",
                 "/bin/sh", "-c", script, "sh", dir.path().string()});
    VtermSession session(options);
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    if (database) {
      int location = 0;
      ExpectFailedRun(session, 51, kReportRowBeforeTheWalk, &location);
      EXPECT_EQ(location, 100);  // opening NAME.KEY
      EXPECT_EQ(FilesIn(dir.path()),
                (std::vector<std::string>{"B17.ADD", "B17.KEY"}));
      EXPECT_EQ(ReadFile(dir / "B17.KEY"), exported.db.KeyFileBytes());
      EXPECT_EQ(ReadFile(dir / "B17.ADD"), exported.db.AddressFileBytes());
    } else {
      EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
      EXPECT_EQ(session.Text(17, 15, 18), kFileEmpty) << session.Dump();
      EXPECT_EQ(Contents(dir.path()),
                (std::map<std::string, std::string>{
                    {"B17.ADD", ""}, {"B17.ASC", ""}, {"B17.KEY", ""}}));
    }
  }
}

// strace makes the N-th call of one kind on one file fail with EIO, as a
// bad sector would; the program is run unchanged under it.
TEST_F(RealFaultsTest, DataErrorOnReadOrWriteEndsWithError72) {
  if (!CanInjectFaults()) {
    GTEST_SKIP() << "strace cannot trace or inject faults here";
  }
  struct Case {
    const char* name;
    const char* file;
    const char* call;
    int when;   // the failing call, counting the calls of that kind on it
    int lines;  // whole export lines written before it
  };
  // An export line is eleven writes (five fields, five bars, the line end);
  // the key file is read at record 1 first, then at each key record.
  const Case cases[] = {
      {"reading the address file", "B17.ADD", "pread64", 3, 2},
      {"writing the export file", "B17.ASC", "write", 12, 1},
      {"reading the key index file", "B17.KEY", "pread64", 4, 2},
  };
  std::vector<int> locations;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    ExportedDatabase exported(5);
    exported.db.Write(dir.path(), "B17");
    // strace resolves the path once, at its start: the export must exist.
    WriteFile(dir / "B17.ASC", "");
    const std::string inject = std::string("inject=") + c.call +
                               ":error=EIO:when=" + std::to_string(c.when);
    SessionOptions options = Wrapped(
        ProgramIn(dir.path()), {"/usr/bin/strace", "-qq", "-o", "/dev/null",
                                "-P", (dir / c.file).string(), "-e",
                                std::string("trace=") + c.call, "-e", inject});
    // LeakSanitizer cannot work under ptrace; the leak check is left to
    // the runs without strace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] =
        std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    VtermSession session(options);
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    int location = 0;
    // One echo row for each whole line, then the empty row and the report.
    ExpectFailedRun(session, 72, kReportRowBeforeTheWalk + c.lines, &location);
    locations.push_back(location);

    std::string expected;
    for (int i = 0; i < c.lines; ++i) {
      expected +=
          test_support::ExportLine(exported.records[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(ReadFile(dir / "B17.ASC"), expected);
    EXPECT_EQ(ReadFile(dir / "B17.KEY"), exported.db.KeyFileBytes());
    EXPECT_EQ(ReadFile(dir / "B17.ADD"), exported.db.AddressFileBytes());
  }
  // Each report names the call that failed: three different call sites.
  ASSERT_EQ(locations.size(), 3u);
  EXPECT_NE(locations[0], locations[1]);
  EXPECT_NE(locations[0], locations[2]);
  EXPECT_NE(locations[1], locations[2]);
}

TEST_F(RealFaultsTest, PathThatDoesNotExistEndsWithError76) {
  WriteFile(At("PLAIN"), "a file, not a folder");
  struct Case {
    const char* name;
    const char* entry;
  };
  const Case cases[] = {
      {"missing folder, backslash", "nodir\\b17"},
      {"missing folder, slash", "nodir/b17"},
      {"missing folder two deep", "a\\b\\b17"},
      {"a file where a folder should be", "plain\\b17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VtermSession session(ProgramIn(dir_.path()));
    ASSERT_TRUE(EnterBillingCode(session, c.entry));
    ExpectFailedRun(session, 76, kReportRowBeforeTheWalk);
    EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{"PLAIN"});
  }
}

// Root may write any file; the program still treats a file whose owner may
// not write it as read-only, and leaves it as it is.
TEST_F(RealFaultsTest, ReadOnlyFileEndsWithError75AndStaysUnchanged) {
  struct Case {
    const char* name;
    const char* file;  // made read-only
    fs::perms mode;
    bool as_nobody;  // run as an unprivileged user (setpriv)
    std::vector<std::string> files_after;
  };
  const Case cases[] = {
      {"read-only key index file",
       "B17.KEY",
       fs::perms(0444),
       false,
       {"B17.KEY", "OTHER.ADD"}},
      {"read-only address file",
       "B17.ADD",
       fs::perms(0444),
       false,
       {"B17.ADD", "B17.KEY", "OTHER.ADD"}},
      {"export file that only group and others may write",
       "B17.ASC",
       fs::perms(0466),
       false,
       {"B17.ADD", "B17.ASC", "B17.KEY", "OTHER.ADD"}},
      {"key index file of another user, run unprivileged",
       "B17.KEY",
       fs::perms(0644),
       true,
       {"B17.KEY", "OTHER.ADD"}},
  };
  std::vector<int> locations;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0777));
    ExportedDatabase exported(3);
    // Only the file under test exists of the three; the others are made by
    // the run when it gets that far. OTHER.ADD shows nothing else changes.
    const std::string bytes = std::string(c.file) == "B17.KEY"
                                  ? exported.db.KeyFileBytes()
                                  : exported.db.AddressFileBytes();
    if (std::string(c.file) == "B17.ASC") {
      exported.db.Write(dir.path(), "B17");
    }
    WriteFile(dir / c.file, bytes);
    WriteFile(dir / "OTHER.ADD", "other");
    fs::permissions(dir / c.file, c.mode);

    SessionOptions options = ProgramIn(dir.path());
    if (c.as_nobody) {
      if (!CanRunAsNobody()) {
        GTEST_SKIP() << "cannot run the program as user 65534 (setpriv)";
      }
      options = Wrapped(options, kAsNobody);
    }
    VtermSession session(options);
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    int location = 0;
    ExpectFailedRun(session, 75, kReportRowBeforeTheWalk, &location);
    locations.push_back(location);
    EXPECT_EQ(ReadFile(dir / c.file), bytes);
    EXPECT_EQ(fs::status(dir / c.file).permissions(), c.mode);
    EXPECT_EQ(FilesIn(dir.path()), c.files_after);
    EXPECT_EQ(ReadFile(dir / "OTHER.ADD"), "other");
  }
  // The report names the open that failed: key index, address, export, in
  // the order of the run.
  ASSERT_EQ(locations.size(), 4u);
  EXPECT_LT(locations[0], locations[1]);
  EXPECT_LT(locations[1], locations[2]);
  EXPECT_EQ(locations[3], locations[0]);
}

// Something that is no file, made where a file of the database should be.
struct NoFile {
  const char* name;
  std::function<bool(const fs::path&)> make;  // false: cannot be made here
};

bool MakeFolder(const fs::path& p) { return fs::create_directory(p); }
bool MakeFifo(const fs::path& p) { return mkfifo(p.c_str(), 0666) == 0; }
bool MakeNode(const fs::path& p, DeviceClass device_class,
              std::optional<unsigned> major, unsigned minor) {
  return major && MakeDeviceNode(p, device_class, makedev(*major, minor));
}
bool LinkTo(const fs::path& p, const std::string& target) {
  fs::create_symlink(target, p);
  return true;
}

const NoFile kFolder{"a folder", MakeFolder};
const NoFile kFifo{"a FIFO", MakeFifo};
const NoFile kSocket{"a socket", test_support::MakeSocketFile};
const NoFile kNullNode{"a character device node (the null device's)",
                       [](const fs::path& p) {
                         return MakeNode(p, DeviceClass::kCharacter, 1u, 3);
                       }};
const NoFile kDriverlessNode{
    "a character device node no driver serves", [](const fs::path& p) {
      return MakeNode(p, DeviceClass::kCharacter,
                      DriverlessMajor(DeviceClass::kCharacter), 0);
    }};
const NoFile kBlockNode{
    "a block device node (the first loop device's)",
    [](const fs::path& p) { return MakeNode(p, DeviceClass::kBlock, 7u, 0); }};
const NoFile kDriverlessBlockNode{
    "a block device node no driver serves", [](const fs::path& p) {
      return MakeNode(p, DeviceClass::kBlock,
                      DriverlessMajor(DeviceClass::kBlock), 0);
    }};
const NoFile kTerminalLink{"a link to the terminal", [](const fs::path& p) {
                             return LinkTo(p, "/dev/tty");
                           }};

// Where the thing stands and what it is.
struct NoFileCase {
  const char* file;  // B17.KEY, B17.ADD or B17.ASC
  NoFile what;
};

// The run of one case: the database written, the thing made in place of
// `c.file`, the program run with `options` (from ProgramIn of the folder).
// Checks that the run ends with 75 before the walk and that nothing was
// made, removed or changed. False when the thing cannot be made here.
bool RunWithNoFile(const test_support::TempDir& dir, const NoFileCase& c,
                   SessionOptions options) {
  ExportedDatabase exported(3);
  exported.db.Write(dir.path(), "B17");
  fs::remove(dir / c.file);
  if (!c.what.make(dir / c.file)) {
    // Device nodes need the right to make them (root, as in CI).
    std::printf("[  SKIPPED ] %s as %s: cannot be made here\n", c.what.name,
                c.file);
    return false;
  }
  const fs::file_type type = fs::symlink_status(dir / c.file).type();
  const std::vector<std::string> before = FilesIn(dir.path());

  VtermSession session(options);
  EXPECT_TRUE(EnterBillingCode(session, "b17"));
  ExpectFailedRun(session, 75, kReportRowBeforeTheWalk);
  EXPECT_EQ(fs::symlink_status(dir / c.file).type(), type);
  // Nothing is made or removed: the export file is not created when the
  // key index or address file is refused.
  EXPECT_EQ(FilesIn(dir.path()), before);
  if (std::string(c.file) != "B17.KEY") {
    EXPECT_EQ(ReadFile(dir / "B17.KEY"), exported.db.KeyFileBytes());
  }
  if (std::string(c.file) != "B17.ADD") {
    EXPECT_EQ(ReadFile(dir / "B17.ADD"), exported.db.AddressFileBytes());
  }
  return true;
}

// A folder, a FIFO, a socket or a device where a file of the database
// should be: the open must not wait for a writer or a device, and the run
// ends with a number. A device node no driver serves is refused like any
// other: it is never opened, so its missing driver never shows.
TEST_F(RealFaultsTest, SomethingThatIsNoFileEndsWithError75) {
  PseudoTerminal terminal;
  const NoFile pty_link{"a link to a pseudo-terminal", [&](const fs::path& p) {
                          return LinkTo(p, terminal.slave_path());
                        }};
  const NoFileCase cases[] = {
      {"B17.KEY", kFolder},
      {"B17.KEY", kFifo},
      {"B17.KEY", kSocket},
      {"B17.KEY", kNullNode},
      {"B17.KEY", kDriverlessNode},
      {"B17.KEY", kBlockNode},
      {"B17.KEY", kDriverlessBlockNode},
      {"B17.KEY", kTerminalLink},
      {"B17.KEY", pty_link},
      {"B17.ADD", kFifo},
      {"B17.ADD", kDriverlessNode},
      {"B17.ADD", pty_link},
      {"B17.ASC", kFolder},
      {"B17.ASC", kFifo},
      {"B17.ASC", kSocket},
      {"B17.ASC", kDriverlessBlockNode},
  };
  for (const NoFileCase& c : cases) {
    SCOPED_TRACE(std::string(c.what.name) + " named " + c.file);
    test_support::TempDir dir;
    RunWithNoFile(dir, c, ProgramIn(dir.path()));
  }
}

// The program's opens as strace saw them: for each open of `name`, its
// flags, and whether the descriptor it gave was later opened again through
// /proc/self/fd (before the next open of that name).
struct TracedOpen {
  std::string line;
  bool path_only = false;
  bool reopened = false;
};
std::vector<TracedOpen> OpensOf(const std::string& log,
                                const std::string& name) {
  std::vector<TracedOpen> opens;
  std::optional<std::string> descriptor;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("open") == std::string::npos) continue;
    if (line.find("\"" + name + "\"") != std::string::npos) {
      TracedOpen open{line, line.find("O_PATH") != std::string::npos, false};
      const size_t equals = line.rfind("= ");
      descriptor.reset();
      if (equals != std::string::npos && line[equals + 2] != '-') {
        descriptor = line.substr(equals + 2);
      }
      opens.push_back(open);
    } else if (descriptor && !opens.empty() &&
               line.find("\"/proc/self/fd/" + *descriptor + "\"") !=
                   std::string::npos) {
      opens.back().reopened = true;
    }
  }
  return opens;
}

// The same things where a file of the database should be, with the
// program run under strace: its one open of the name is an open as a path
// only, and the thing behind it is never opened again for reading or
// writing.
TEST_F(RealFaultsTest, NoDeviceOrFifoOfTheDatabaseIsOpenedForData) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  PseudoTerminal terminal;
  const NoFile pty_link{"a link to a pseudo-terminal", [&](const fs::path& p) {
                          return LinkTo(p, terminal.slave_path());
                        }};
  const NoFileCase cases[] = {
      {"B17.KEY", kNullNode},  {"B17.KEY", kDriverlessNode},
      {"B17.KEY", kBlockNode}, {"B17.KEY", kTerminalLink},
      {"B17.KEY", pty_link},   {"B17.KEY", kFifo},
      {"B17.ADD", kNullNode},  {"B17.ADD", pty_link},
      {"B17.ADD", kFifo},      {"B17.ASC", kFifo},
      {"B17.ASC", kBlockNode}, {"B17.ASC", kSocket},
  };
  for (const NoFileCase& c : cases) {
    SCOPED_TRACE(std::string(c.what.name) + " named " + c.file);
    test_support::TempDir dir;
    const fs::path log = dir / "trace";
    SessionOptions options =
        Wrapped(ProgramIn(dir.path()),
                {"/usr/bin/strace", "-f", "-qq", "-o", log.string(), "-e",
                 "trace=open,openat,openat2"});
    // LeakSanitizer cannot work under ptrace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] =
        std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    WriteFile(log, "");  // so that the folder holds it before and after
    if (!RunWithNoFile(dir, c, options)) continue;
    const std::vector<TracedOpen> opens = OpensOf(ReadFile(log), c.file);
    EXPECT_EQ(opens.size(), 1u) << ReadFile(log);
    for (const TracedOpen& open : opens) {
      EXPECT_TRUE(open.path_only) << open.line;
      EXPECT_FALSE(open.reopened) << open.line;
    }
  }
}

// A billing code that begins with a device name opens no disk file: the
// six character devices give a one-byte record that the key index layout
// does not fit (50); a serial port gives 64 when the host has a usable one
// and 68 when not.
TEST_F(RealFaultsTest, DeviceNameAsBillingCode) {
  // The serial port's device node as the program judges it.
  auto usable = [](const char* node) {
    struct stat st;
    return stat(node, &st) == 0 && S_ISCHR(st.st_mode) &&
           access(node, R_OK | W_OK) == 0;
  };
  const int com1 = usable("/dev/ttyS0") ? 64 : 68;
  const int com2 = usable("/dev/ttyS1") ? 64 : 68;
  struct Case {
    const char* name;
    const char* entry;
    bool as_nobody;
    int error;
  };
  const Case cases[] = {
      {"keyboard", "KYBD:", false, 50},
      {"screen, lower case", "scrn:", false, 50},
      {"null device", "NULL:", false, 50},
      {"printer with more after it", "lpt1:b17", false, 50},
      {"printer 3", "LPT3:", false, 50},
      {"serial port 1", "COM1:", false, com1},
      {"serial port 2", "com2:", false, com2},
      {"serial port 1 for a user who may not use it", "COM1:", true, 68},
  };
  fs::permissions(dir_.path(), fs::perms(0777));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOptions options = ProgramIn(dir_.path());
    if (c.as_nobody) {
      if (!CanRunAsNobody()) {
        GTEST_SKIP() << "cannot run the program as user 65534 (setpriv)";
      }
      options = Wrapped(options, kAsNobody);
    }
    VtermSession session(options);
    ASSERT_TRUE(EnterBillingCode(session, c.entry));
    ExpectFailedRun(session, c.error, kReportRowBeforeTheWalk);
    EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace e2e
