// addrexport-batch at the edges of its process, as a user or an attacker
// starts it: closed standard descriptors, a file-size limit, every signal
// that ends a process, names that would lead it out of its folders or break
// the terminal's lines, case twins, device names. Each run from a shell
// script, so that the shell's own redirections and limits apply.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_checks.hpp"
#include "e2e/vterm_session.hpp"
#include "gtest/gtest.h"
#include "support/database_files.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

// A database of `keys` addresses, each exported, as DIR/BASE.KEY and .ADD.
void WriteCode(const fs::path& dir, std::string_view base, int keys = 1) {
  test_support::Database db;
  for (int i = 0; i < keys; ++i) {
    db.AddAddress("CUSTOMER " + std::to_string(i), "HIGH STREET");
  }
  db.Write(dir, base);
}

// A code whose NAME.ADD is a sparse file of several gigabytes, for a run
// that lasts while its manifest hashes it.
void WriteCodeWithHugeAddressFile(const fs::path& dir, std::string_view base) {
  WriteCode(dir, base);
  fs::resize_file(dir / (std::string(base) + ".ADD"), std::uintmax_t{6} << 30);
}

// Waits until a temporary file shows in `dir`: a conversion is under way.
bool WaitForTemporary(const fs::path& dir) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout();
  while (test_support::HiddenFiles(dir).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class BatchEdgesTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
};

TEST_F(BatchEdgesTest, ClosedStandardDescriptorsNeverReceiveAFileOfTheRun) {
  // The same folder converted with every descriptor open, with standard
  // output closed and with standard error closed: the same bytes in every
  // export, the report and the manifest. A code that fails gives standard
  // error something to say.
  const std::vector<std::string> redirections = {"", ">&-", "2>&-", "<&-"};
  std::vector<std::map<std::string, std::string>> results;
  for (const std::string& redirection : redirections) {
    SCOPED_TRACE(redirection);
    const fs::path root = dir_ / ("run" + std::to_string(results.size()));
    fs::create_directories(root / "in");
    for (int i = 0; i < 30; ++i) {
      WriteCode(root / "in", "M" + std::to_string(10 + i), 200);
    }
    WriteFile(root / "in/BAD.KEY", "");
    const Ended run = RunScript(root,
                                "exec \"$BATCH\" -j 8 --all -o in --report "
                                "report.jsonl --manifest manifest in " +
                                    redirection);
    EXPECT_EQ(run.status, ExitStatus::Exited(66)) << run.err;
    std::map<std::string, std::string> files = Contents(root / "in");
    files["report.jsonl"] = ReadFile(root / "report.jsonl");
    files["manifest"] = ReadFile(root / "manifest");
    results.push_back(std::move(files));
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    EXPECT_EQ(results[i].size(), results[0].size()) << redirections[i];
    for (const auto& [name, bytes] : results[0]) {
      EXPECT_TRUE(results[i][name] == bytes) << redirections[i] << ": " << name;
    }
  }
  EXPECT_EQ(results[0]["report.jsonl"].rfind("{", 0), 0u);
}

TEST_F(BatchEdgesTest, AFileSizeLimitIsAWriteErrorOfTheFileNamed) {
  WriteCode(dir_.path(), "B17", 2000);  // an export of 270 kB
  WriteFile(dir_ / "B17.ASC", "old");
  const Ended run =
      RunScript(dir_.path(), "ulimit -f 100; exec \"$BATCH\" -f b17");
  EXPECT_EQ(run.status, ExitStatus::Exited(74));
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("addrexport-batch: B17: cannot write "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("B17.ASC"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(": File too large (error 61)\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(dir_ / "B17.ASC"), "old");
  EXPECT_EQ(test_support::HiddenFiles(dir_.path()), std::vector<std::string>{});
}

// Every signal whose default ends the process and that a process may catch
// (the faults of the program itself apart): the run stops as on SIGINT,
// with 128 + the signal's number, every code in progress abandoned and its
// temporary files removed, also in the middle of the manifest's hashing of
// a large input.
TEST_F(BatchEdgesTest, EveryTerminatingSignalStopsTheRunAndLeavesNothing) {
  fs::create_directories(dir_ / "in");
  for (int i = 0; i < 3; ++i) {
    WriteCodeWithHugeAddressFile(dir_ / "in", "C0" + std::to_string(i));
  }
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT,      SIGUSR1,
                              SIGUSR2, SIGALRM,   SIGTERM,      SIGSTKFLT,
                              SIGXCPU, SIGVTALRM, SIGPROF,      SIGIO,
                              SIGPWR,  SIGRTMIN,  SIGRTMIN + 5, SIGRTMAX};
  for (const int signal_number : signals) {
    const std::string name =
        sigabbrev_np(signal_number) != nullptr
            ? std::string("SIG") + sigabbrev_np(signal_number)
            : std::to_string(signal_number);
    SCOPED_TRACE(name);
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    for (int i = 0; i < 3; ++i) {
      WriteFile(dir_ / "out" / ("C0" + std::to_string(i) + ".ASC"), "old");
    }
    Script batch(dir_.path(),
                 "exec \"$BATCH\" -f -j 2 -o out --manifest out/manifest "
                 "--report out/report --all in");
    ASSERT_TRUE(batch.started());
    ASSERT_TRUE(WaitForTemporary(dir_ / "out"));
    // The walk of these small key files is over at once: the hashing of
    // NAME.ADD is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    batch.Signal(signal_number);
    EXPECT_EQ(batch.Wait(Timeout(Duration(60000))),
              ExitStatus::Exited(128 + signal_number));
    EXPECT_NE(batch.err().find("addrexport-batch: stopped by "),
              std::string::npos)
        << batch.err();
    EXPECT_EQ(batch.out(), "");
    EXPECT_EQ(FilesIn(dir_ / "out"),
              (std::vector<std::string>{"C00.ASC", "C01.ASC", "C02.ASC"}));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ReadFile(dir_ / "out" / ("C0" + std::to_string(i) + ".ASC")),
                "old");
    }
  }
}

// A name with a backslash in a folder of --all, absolute or relative, is
// that one file of the folder, never a path: skipped with one line, and
// nothing read or written outside the folder and -o. The same name in an
// operand is a usage error.
TEST_F(BatchEdgesTest, ABackslashInANameNeverLeadsOutOfTheFolder) {
  const fs::path elsewhere = dir_ / "srv/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(dir_ / "data/sub");
  fs::create_directories(dir_ / "out");
  WriteCode(elsewhere, "victim");
  WriteFile(elsewhere / "victim.asc", "precious");
  WriteCode(dir_ / "data/sub", "b17");
  const std::string absolute = (dir_ / "srv/elsewhere/victim").string();
  std::string dos_absolute = absolute;
  std::replace(dos_absolute.begin(), dos_absolute.end(), '/', '\\');
  WriteCode(dir_ / "data", dos_absolute);  // "\tmp\...\srv\elsewhere\victim"
  WriteCode(dir_ / "data", "sub\\b17");
  std::string shown_absolute;
  for (const char c : dos_absolute) {
    shown_absolute += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  const std::string reason =
      ": skipped: a backslash would make the name a path to other folders\n";
  const Ended all =
      RunScript(dir_.path(), "exec \"$BATCH\" --all -f -o out data");
  EXPECT_EQ(all.status, ExitStatus::Exited(66));
  EXPECT_EQ(all.out, "");
  EXPECT_EQ(all.err, "addrexport-batch: data/" + shown_absolute + ".ADD" +
                         reason + "addrexport-batch: data/" + shown_absolute +
                         ".KEY" + reason +
                         "addrexport-batch: data/sub\\\\b17.ADD" + reason +
                         "addrexport-batch: data/sub\\\\b17.KEY" + reason +
                         "addrexport-batch: --all: no billing code "
                         "converted: 4 names skipped\n");
  EXPECT_EQ(ReadFile(elsewhere / "victim.asc"), "precious");
  EXPECT_EQ(FilesIn(elsewhere), (std::vector<std::string>{
                                    "victim.ADD", "victim.KEY", "victim.asc"}));
  EXPECT_EQ(FilesIn(dir_ / "data/sub"),
            (std::vector<std::string>{"b17.ADD", "b17.KEY"}));
  EXPECT_EQ(FilesIn(dir_ / "out"), std::vector<std::string>{});

  // The operand form.
  for (const std::string& operand :
       {"data/" + dos_absolute, std::string("data/sub\\b17")}) {
    SCOPED_TRACE(operand);
    const Ended run =
        RunScript(dir_.path(), "exec \"$BATCH\" -f -o out '" + operand + "'");
    EXPECT_EQ(run.status, ExitStatus::Exited(64));
    EXPECT_NE(run.err.find(": a billing code holds no backslash; folders are "
                           "separated with '/', as in "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(elsewhere / "victim.asc"), "precious");
    EXPECT_EQ(FilesIn(dir_ / "out"), std::vector<std::string>{});
  }
}

TEST_F(BatchEdgesTest, ANewlineOrAnEscapeInANameIsShownEscapedOnOneLine) {
  fs::create_directories(dir_ / "in");
  WriteCode(dir_ / "in", "new\nline");
  WriteCode(dir_ / "in", "\x1b]0;owned\x07");
  WriteFile(dir_ / "in/lone\x1b[2J.KEY", "");  // no NAME.ADD beside it
  // A name that reads backwards past a right-to-left override, one with a
  // line separator, one with a C1 control and a byte that is no UTF-8:
  // each skipped, with a line of its own.
  WriteFile(dir_ / "in/rtl\u202Egnp.KEY", "");
  WriteFile(dir_ / "in/sep\u2028x.KEY", "");
  WriteFile(dir_ / "in/c1\u0085\xff\\.KEY", "");
  const Ended run = RunScript(
      dir_.path(),
      "exec \"$BATCH\" --all --report report.jsonl --manifest manifest in");
  EXPECT_EQ(run.status, ExitStatus::Exited(66));
  // One line each, its name escaped, then the run's total.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
  EXPECT_NE(run.out.find("\nrun: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.rfind("in/\\u{001B}]0;OWNED\\u{0007}: key count 2, ", 0),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("\nin/NEW\\u{000A}LINE: key count 2, "),
            std::string::npos)
      << run.out;
  // Each shown as the page shows it; a backslash doubled, so that no name
  // reads as another.
  EXPECT_NE(run.err.find("addrexport-batch: in/LONE\\u{001B}[2J: no address "
                         "file beside LONE\\u{001B}[2J.KEY\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("in/rtl\\u{202E}gnp.KEY: skipped"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("in/sep\\u{2028}x.KEY: skipped"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("in/c1\\u{0085}\\xFF\\\\.KEY: skipped"),
            std::string::npos)
      << run.err;
  for (const std::string_view raw : {"\x1b", "\u202E", "\u2028", "\u0085"}) {
    EXPECT_EQ(run.err.find(raw), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(raw), std::string::npos) << run.out;
  }
  EXPECT_NE(run.err.find("addrexport-batch: 1 of 3 codes failed:\n"
                         "  in/LONE\\u{001B}[2J: no address file beside "
                         "LONE\\u{001B}[2J.KEY\n"),
            std::string::npos)
      << run.err;
  // The exports have the names as they are; the report and the manifest
  // keep them exact in their own escaping.
  EXPECT_TRUE(fs::exists(dir_ / "in/NEW\nLINE.ASC"));
  EXPECT_TRUE(fs::exists(dir_ / "in/\x1b]0;OWNED\x07.ASC"));
  EXPECT_NE(ReadFile(dir_ / "report.jsonl").find("in/NEW\\nLINE"),
            std::string::npos);
  EXPECT_NE(ReadFile(dir_ / "manifest").find("in/NEW\\nLINE.ASC"),
            std::string::npos);
}

// Folders whose names are no UTF-8, as archives unpacked with code page 437
// or Latin-1 file names give them, and one whose name is the escape
// itself: every report line and every other text the run writes is UTF-8
// and parses, every row of every table and view reads in Python's
// sqlite3, the three stay three codes, and each name's bytes come back
// from what was written. A zero byte in a key's and an orphan's name is
// \u0000 in the database's text, its bytes in the BLOB beside it. A
// second run from a folder that is no UTF-8 either, naming the folders by
// their absolute paths, matches every code of the first.
TEST_F(BatchEdgesTest, NamesThatAreNoUtf8AreWrittenEscapedWithTheirBytes) {
  const fs::path here = dir_ / "here\xff";
  const std::vector<std::string> folders = {"bad\xffutf8", "bad\xfeutf8",
                                            "bad\\xFFutf8"};
  for (const std::string& folder : folders) {
    fs::create_directories(here / folder);
    test_support::Database db;
    db.AddAddress("SMITH", "HIGH STREET");
    db.keys.push_back(test_support::KeyRecord(std::string("NUL\0NAME", 8), 0));
    db.addresses.push_back(
        test_support::AddressRecord(std::string("ORPHAN\0X", 8), "LINE"));
    db.Write(here / folder, "B17");
  }
  WriteFile(here / "bad\xffutf8/c\xfe.KEY", "");
  fs::create_directories(here / "out\xff/bad\xffutf8");
  WriteFile(here / "out\xff/bad\xffutf8/OLD.ASC", "\r\n");
  const std::string operands = "'bad\xffutf8' 'bad\xfeutf8' 'bad\\xFFutf8'";
  const Ended first = RunScript(
      here, "exec \"$BATCH\" --all " + operands +
                " -o 'out\xff' --format asc --format csv --format jsonl"
                " --with-source --report r.jsonl --manifest m.sha256"
                " --database d.db --html p.html");
  EXPECT_EQ(first.status, ExitStatus::Exited(0)) << first.err;
  const Ended second =
      RunScript(here,
                "exec \"$BATCH\" -f --all \"$PWD\"/'bad\xffutf8' \"$PWD\"/'bad"
                "\xfeutf8' \"$PWD\"/'bad\\xFFutf8' --report r2.jsonl"
                " --manifest m2.sha256 --database d2.db --compare r.jsonl");
  EXPECT_EQ(second.status, ExitStatus::Exited(0)) << second.err;
  // What was read back from the report is shown as the terminal shows
  // every name.
  EXPECT_EQ(second.out.rfind(
                "no changes\ncalled otherwise than the earlier run: exports "
                "beside their inputs (earlier: -o out\\xFF);",
                0),
            0u)
      << second.out;

  WriteFile(here / "check.py", R"py(import glob, json, os, sqlite3

def unescape(text):
    # The escapes of a host name: "\\" one backslash, "\xNN" the byte NN.
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] == "\\" and text[i + 1] == "\\":
            out += b"\\"
            i += 2
        elif text[i] == "\\" and text[i + 1] == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += text[i].encode()
            i += 1
    return bytes(out)

folders = [b"bad\xffutf8", b"bad\xfeutf8", b"bad\\xFFutf8"]
codes = {f + b"/B17" for f in folders}
# Every text the runs wrote is UTF-8; every report line parses.
for name in glob.glob("*.jsonl") + glob.glob("out*/*/*.csv") + \
        glob.glob("out*/*/*.jsonl") + ["p.html"]:
    text = open(name, "rb").read().decode("utf-8")
    if name.endswith(".jsonl"):
        for line in text.splitlines():
            json.loads(line)
objects = [json.loads(l) for l in open("r.jsonl", encoding="utf-8")]
summaries = [o for o in objects if o["type"] == "summary"]
assert {bytes.fromhex(o["code_bytes"]) for o in summaries} == codes, summaries
assert {unescape(o["code"]) for o in summaries} == codes
for o in objects:
    if o["type"] == "key":
        assert unescape(o["code"]) in codes, o
    if o["type"] == "run":
        assert bytes.fromhex(o["output_dir_bytes"]) == b"out\xff", o
        assert unescape(o["output_dir"]) == b"out\xff", o
[skipped] = [o for o in objects if o["type"] == "skipped"]
assert bytes.fromhex(skipped["name_bytes"]) == b"bad\xffutf8/c\xfe.KEY"
[leftover] = [o for o in objects if o["type"] == "leftover"]
assert bytes.fromhex(leftover["path_bytes"]) == b"out\xff/bad\xffutf8/OLD.ASC"
for row in open("out\udcff/bad\udcffutf8/B17.jsonl", "rb"):
    assert json.loads(row)["code"] == "bad\\xFFutf8/B17", row
# The second run named the folders by their absolute paths.
absolute = {os.getcwdb() + b"/" + code for code in codes}
for database, want in [("d.db", codes), ("d2.db", absolute)]:
    db = sqlite3.connect(database)
    for (name,) in db.execute(
            "SELECT name FROM sqlite_master WHERE type IN ('table', 'view')"):
        db.execute("SELECT * FROM " + name).fetchall()
    rows = db.execute("SELECT code, code_raw, folder, folder_raw FROM codes")
    got = {}
    for code, raw, folder, folder_raw in rows:
        assert unescape(code) == raw and unescape(folder) == folder_raw
        got[raw] = folder_raw
    assert set(got) == want, got
assert db.execute("SELECT count(*) FROM changes WHERE change <> "
                  "'call_changed'").fetchone() == (0,)
db = sqlite3.connect("d.db")
assert db.execute("SELECT folder, folder_raw, name, name_raw FROM skipped"
                  ).fetchall() == [("bad\\xFFutf8", b"bad\xffutf8",
                                    "c\\xFE.KEY", b"c\xfe.KEY")]
assert db.execute("SELECT folder_raw, name FROM leftovers").fetchall() == [
    (b"out\xff/bad\xffutf8", "OLD.ASC")]
keys = db.execute("SELECT name, length(name), name_raw FROM key_records "
                  "WHERE name_raw = x'4e554c004e414d4520202020'").fetchall()
assert keys == [("NUL\\u0000NAME", 13, b"NUL\x00NAME    ")] * 3, keys
orphans = db.execute("SELECT name, length(name), substr(raw, 1, 8) "
                     "FROM orphans").fetchall()
assert orphans == [("ORPHAN\\u0000X", 13, b"ORPHAN\x00X")] * 3, orphans
print("ok")
)py");
  const Ended checked = RunScript(here, "exec python3 check.py");
  EXPECT_EQ(checked.status, ExitStatus::Exited(0)) << checked.err;
  EXPECT_EQ(checked.out, "ok\n") << checked.err;
}

TEST_F(BatchEdgesTest, NamesThatDifferOnlyInLetterCaseAreRefusedLoudly) {
  fs::create_directories(dir_ / "NORTH");
  test_support::Database other;
  other.AddAddress("OTHER CUSTOMER", "LOW ROAD");
  WriteCode(dir_ / "NORTH", "N016");
  other.Write(dir_ / "NORTH", "n016");
  WriteCode(dir_ / "NORTH", "B17");
  WriteFile(dir_ / "NORTH/b17.key", other.KeyFileBytes());  // one twin only
  WriteCode(dir_ / "NORTH", "C03");
  const Ended run = RunScript(
      dir_.path(), "exec \"$BATCH\" --all --report report.jsonl NORTH");
  EXPECT_EQ(run.status, ExitStatus::Exited(65));
  EXPECT_EQ(run.out.rfind("NORTH/C03: key count 2, ", 0), 0u) << run.out;
  // Its line, then the run's total, which counts the two failed codes.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
  EXPECT_NE(run.out.find("\nrun: 3 codes: 1 exported, 2 failed; "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err,
            "addrexport-batch: NORTH/B17: B17.KEY and b17.key differ only in "
            "letter case; neither converted\n"
            "addrexport-batch: NORTH/N016: N016.KEY and n016.KEY differ only "
            "in letter case; neither converted\n"
            "addrexport-batch: 2 of 3 codes failed:\n"
            "  NORTH/B17: B17.KEY and b17.key differ only in letter case; "
            "neither converted\n"
            "  NORTH/N016: N016.KEY and n016.KEY differ only in letter case; "
            "neither converted\n");
  EXPECT_EQ(FilesIn(dir_ / "NORTH"),
            (std::vector<std::string>{
                "B17.ADD", "B17.KEY", "C03.ADD", "C03.ASC", "C03.KEY",
                "N016.ADD", "N016.KEY", "b17.key", "n016.ADD", "n016.KEY"}));
  const std::string report = ReadFile(dir_ / "report.jsonl");
  EXPECT_NE(report.find("N016.KEY and n016.KEY differ only in letter case"),
            std::string::npos)
      << report;

  // Two operands that are one code.
  WriteCode(dir_.path(), "sample");
  const Ended twice =
      RunScript(dir_.path(), "exec \"$BATCH\" -f ./sample sample");
  EXPECT_EQ(twice.status, ExitStatus::Exited(64));
  EXPECT_EQ(twice.err.substr(0, twice.err.find('\n')),
            "addrexport-batch: './sample' and 'sample' are one billing code, "
            "given twice; neither converted");
  EXPECT_FALSE(fs::exists(dir_ / "SAMPLE.ASC"));
}

TEST_F(BatchEdgesTest, DeviceNamesAndFoldersAreNoCodes) {
  fs::create_directories(dir_ / "B17");
  WriteCode(dir_ / "B17", "A01");
  struct Case {
    const char* operand;
    const char* first_line;
  } cases[] = {
      {"NULL:",
       "'NULL:': NULL: is a DOS device, not a billing code; the batch opens "
       "files only"},
      {"COM1:",
       "'COM1:': COM1: is a DOS device, not a billing code; the batch opens "
       "files only"},
      {"com1",
       "'com1': COM1: is a DOS device, not a billing code; the batch opens "
       "files only"},
      {"data/Lpt2",
       "'data/Lpt2': LPT2: is a DOS device, not a billing code; the batch "
       "opens files only"},
      {"B17",
       "B17 is a folder; to convert every billing code in it: --all B17"},
      {"B17/",
       "B17/ is a folder; to convert every billing code in it: --all "
       "B17/"},
      {"a:b17",
       "'a:b17': a billing code holds no colon; no DOS drive or device is "
       "taken, name the folder as a host path, as in data/b17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operand);
    const Ended run = RunScript(
        dir_.path(), std::string("exec \"$BATCH\" '") + c.operand + "'");
    EXPECT_EQ(run.status, ExitStatus::Exited(64));
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              std::string("addrexport-batch: ") + c.first_line);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(FilesIn(dir_.path()),
            (std::vector<std::string>{"B17", "stderr.txt", "stdout.txt"}));
  EXPECT_EQ(FilesIn(dir_ / "B17"),
            (std::vector<std::string>{"A01.ADD", "A01.KEY"}));
}

TEST_F(BatchEdgesTest, AllThatConvertsNothingSaysWhy) {
  fs::create_directories(dir_ / "empty");
  const Ended run = RunScript(dir_.path(), "exec \"$BATCH\" --all empty");
  EXPECT_EQ(run.status, ExitStatus::Exited(66));
  EXPECT_EQ(run.err,
            "addrexport-batch: --all: no billing code converted: no folder "
            "holds a NAME.KEY with its NAME.ADD\n");
}

// --exclude in any letter case, its character classes kept ('[[:digit:]]*'
// leaves 2019 out), each code left out named once as skipped under the
// glob as given; a glob that leaves nothing out is named once (a typo).
TEST_F(BatchEdgesTest, ExcludedCodesAreLeftOutAndNamedOnceAsSkipped) {
  fs::create_directories(dir_ / "in");
  for (const char* code : {"A01", "b17", "B18", "TEST1", "C03", "2019"}) {
    WriteCode(dir_ / "in", code);
  }
  const Ended run = RunScript(
      dir_.path(),
      "exec \"$BATCH\" --all --exclude 'b1?' --exclude 'test*' "
      "--exclude '[[:digit:]]*' --exclude 'c3*' --report report.jsonl in");
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  // The two codes, then the run's total with the excluded ones as skipped.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
  EXPECT_NE(run.out.find("\nrun: 2 codes: 2 exported; "), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.rfind("in/A01: ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\nin/C03: "), std::string::npos) << run.out;
  EXPECT_EQ(run.err,
            "addrexport-batch: --exclude 'c3*': no billing code of this run "
            "matches it\n"
            "addrexport-batch: in/2019: skipped: excluded by --exclude "
            "'[[:digit:]]*'\n"
            "addrexport-batch: in/B17: skipped: excluded by --exclude 'b1?'\n"
            "addrexport-batch: in/B18: skipped: excluded by --exclude 'b1?'\n"
            "addrexport-batch: in/TEST1: skipped: excluded by --exclude "
            "'test*'\n");
  EXPECT_EQ(FilesIn(dir_ / "in"),
            (std::vector<std::string>{
                "2019.ADD", "2019.KEY", "A01.ADD", "A01.ASC", "A01.KEY",
                "B18.ADD", "B18.KEY", "C03.ADD", "C03.ASC", "C03.KEY",
                "TEST1.ADD", "TEST1.KEY", "b17.ADD", "b17.KEY"}));
  const Ended without_all =
      RunScript(dir_.path(), "exec \"$BATCH\" --exclude 'b*' in/a01");
  EXPECT_EQ(without_all.status, ExitStatus::Exited(64));
  EXPECT_EQ(without_all.err.substr(0, without_all.err.find('\n')),
            "addrexport-batch: --exclude goes with --all");
}

}  // namespace
}  // namespace e2e
