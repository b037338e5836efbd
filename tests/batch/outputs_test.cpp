// What a batch may write, as a table: each output (an export, the report,
// the manifest) against each relation it can have to another file of the
// run (the same path, another spelling, a symbolic or hard link, an input,
// another output, an earlier result with and without --force, a folder, a
// read-only file, a device). Each run leaves every byte of every file as
// it was unless the run was meant to write it; the status and the first
// line on standard error are the table's. And a code's forms put in place
// together, with every call of the commit failed in turn.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_run.hpp"
#include "support/database_files.hpp"
#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace batch {
namespace {

namespace fs = std::filesystem;
using services::files::OsCall;
using test_support::ReadFile;
using test_support::WriteFile;

// Every regular file under the current folder, by path, with its bytes.
std::map<std::string, std::string> Snapshot() {
  std::map<std::string, std::string> files;
  // The iterator does not follow links to folders by default, so a link such as sub/up to ".."
  // cannot send it round in circles.
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    // is_regular_file follows a link to its target, hence the second test. Without it a permitted
    // write to real.jsonl would also show up as a change of r.jsonl, the link to it.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      // Normalizing turns "./B17.ASC" into "B17.ASC", the spelling that the sets of written files
      // use.
      files[entry.path().lexically_normal().string()] = ReadFile(entry.path());
    }
  }
  return files;
}

class OutputsTest : public test_support::InTempDir {
 protected:
  void SetUp() override {
    test_support::Database db;
    db.AddAddress("SMITH JOHN", "12 HIGH STREET");
    db.AddAddress("JONES MARY", "3 LOW ROAD");
    db.Write(".", "B17");
  }
};

TEST_F(OutputsTest, EveryOutputAgainstEveryRelation) {
  struct Case {
    const char* name;
    // Runs after the clean-up and before the first snapshot, so what it creates counts as there
    // before the run.
    std::function<void()> arrange;
    std::vector<std::string> words;
    int status;
    const char* message;            // standard error begins so; "": empty
    // Permission, not duty: a file listed here that stays unchanged does not fail the row.
    std::set<std::string> written;  // the files that may change
  };
  // Two kinds of refusal: an output that is also an input or another output is EX_USAGE, and
  // --force does not lift it; a target that exists or cannot be replaced is EX_CANTCREAT.
  // /dev/null is the exception to the first, as two outputs may share it.
  const Case cases[] = {
      {"the report is the export",
       [] {},
       {"--report", "B17.ASC", "b17"},
       EX_USAGE,
       "addrexport-batch: cannot write B17.ASC: it is the same file as "
       "B17.ASC (--report); give each output a file of its own\n",
       {}},
      {"the manifest is the report spelt ./",
       [] {},
       {"--report", "r", "--manifest", "./r", "b17"},
       EX_USAGE,
       "addrexport-batch: cannot write --manifest ./r: it is the same file "
       "as r (--report); give each output a file of its own\n",
       {}},
      {"a path two options name",
       [] {},
       {"--report", "x", "--manifest", "x", "b17"},
       EX_USAGE,
       "addrexport-batch: cannot write --manifest x: it is the same file as "
       "x (--report)",
       {}},
      {"the manifest is a key index file, in a dry run",
       [] {},
       {"--check", "--manifest", "B17.KEY", "b17"},
       EX_USAGE,
       "addrexport-batch: cannot write --manifest B17.KEY: it is the same "
       "file as B17.KEY (the key index file of B17), which the run only "
       "reads; name another file\n",
       {}},
      {"the report is an address file, with --force",
       [] {},
       {"-f", "--report", "B17.ADD", "b17"},
       EX_USAGE,
       "addrexport-batch: cannot write --report B17.ADD: it is the same file "
       "as B17.ADD (the address file of B17)",
       {}},
      {"a symbolic link to an input",
       [] { fs::create_symlink("B17.KEY", "link"); },
       {"-f", "--report", "link", "b17"},
       EX_USAGE,
       "addrexport-batch: cannot write --report link: it is the same file as "
       "B17.KEY (the key index file of B17)",
       {}},
      {"a hard link to an input",
       [] { fs::create_hard_link("B17.ADD", "hard"); },
       {"-f", "--manifest", "hard", "b17"},
       EX_USAGE,
       "addrexport-batch: cannot write --manifest hard: it is the same file "
       "as B17.ADD (the address file of B17)",
       {}},
      {"an export into the input's folder by another path",
       [] {
         // sub/up leads back to the starting folder, so sub/up/B17.ASC and B17.ASC are one file.
         // Neither exists yet, so the clash has to be found through their folders, not by
         // comparing the text of the paths or two existing files.
         fs::create_directory("sub");
         fs::create_symlink("..", "sub/up");
       },
       {"-o", "sub/up", "--report", "B17.ASC", "b17"},
       EX_USAGE,
       "addrexport-batch: cannot write sub/up/B17.ASC: it is the same file "
       "as B17.ASC (--report)",
       {}},
      {"an earlier report, without --force",
       [] { WriteFile("r.jsonl", "earlier evidence\n"); },
       {"--report", "r.jsonl", "b17"},
       EX_CANTCREAT,
       "addrexport-batch: --report r.jsonl exists; --force replaces it\n",
       {}},
      {"an earlier manifest, without --force",
       [] { WriteFile("m", "earlier evidence\n"); },
       {"--manifest", "m", "b17"},
       EX_CANTCREAT,
       "addrexport-batch: --manifest m exists; --force replaces it\n",
       {}},
      {"an earlier report, with --force",
       [] { WriteFile("r.jsonl", "earlier evidence\n"); },
       {"-f", "--report", "r.jsonl", "b17"},
       EX_OK,
       "",
       {"r.jsonl", "B17.ASC"}},
      {"a report through a symbolic link: the file it names is replaced",
       [] {
         WriteFile("real.jsonl", "earlier\n");
         fs::create_symlink("real.jsonl", "r.jsonl");
       },
       {"-f", "--report", "r.jsonl", "b17"},
       EX_OK,
       "",
       {"real.jsonl", "B17.ASC"}},
      {"a report that is a link to nothing",
       [] { fs::create_symlink("nowhere", "r.jsonl"); },
       {"--report", "r.jsonl", "b17"},
       EX_CANTCREAT,
       "addrexport-batch: cannot write --report r.jsonl: it is a symbolic "
       "link to nothing;",
       {}},
      {"an earlier export, without --force",
       [] { WriteFile("B17.ASC", "earlier\r\n"); },
       {"b17"},
       EX_CANTCREAT,
       "addrexport-batch: B17: B17.ASC exists; --force replaces it\n",
       {}},
      {"a report that is a folder",
       [] { fs::create_directory("DIR"); },
       {"--report", "DIR", "b17"},
       EX_CANTCREAT,
       "addrexport-batch: cannot write --report DIR: it is a folder; an "
       "output goes to a file, a character device or a FIFO\n",
       {}},
      {"a read-only report, with --force",
       [] {
         // The bytes go in first, since the mode set next would refuse an ordinary user's write.
         // The next row's clean-up can still delete the file: that takes write permission on the
         // folder, not on the file.
         WriteFile("r.jsonl", "earlier\n");
         fs::permissions("r.jsonl", fs::perms::owner_read);
       },
       {"-f", "--report", "r.jsonl", "b17"},
       EX_CANTCREAT,
       "addrexport-batch: cannot replace --report r.jsonl: it is read-only "
       "(its owner may not write it), and is never replaced, --force or "
       "not; make it writable (chmod u+w) to have it replaced\n",
       {}},
      {"a read-only export, with --force",
       [] {
         // csv is asked for first and nothing stands in its way, yet this row permits no writes:
         // the refusal of B17.ASC must keep B17.csv from appearing too.
         WriteFile("B17.ASC", "earlier\r\n");
         fs::permissions("B17.ASC", fs::perms::owner_read);
       },
       {"-f", "--format", "csv", "--format", "asc", "b17"},
       EX_CANTCREAT,
       "addrexport-batch: B17: cannot replace B17.ASC: it is read-only",
       {}},
      {"the report and the manifest to /dev/null",
       [] {},
       {"--report", "/dev/null", "--manifest", "/dev/null", "b17"},
       EX_OK,
       "",
       {"B17.ASC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one folder, so each starts from the two input files alone. Removing a
    // symbolic or hard link to an input takes away that name only, and the input stays.
    for (const auto& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name != "B17.KEY" && name != "B17.ADD") fs::remove_all(entry.path());
    }
    c.arrange();
    const std::map<std::string, std::string> before = Snapshot();
    const Printed printed = RunBatchOf(c.words);
    // A wrong status does not end the row, so the checks on the files below still run.
    EXPECT_EQ(printed.status, c.status) << printed.err;
    EXPECT_EQ(printed.err.substr(0, std::strlen(c.message)), c.message)
        << printed.err;
    // An empty message is a prefix of whatever was printed, so the comparison above proves nothing
    // for it; silence needs a check of its own.
    if (*c.message == '\0') {
      EXPECT_EQ(printed.err, "");
    }
    const std::map<std::string, std::string> after = Snapshot();
    // This pass finds files that vanished or changed, the next one files that are new. Both are
    // needed, as a new path is not in before and a deleted one is not in after.
    for (const auto& [path, bytes] : before) {
      if (c.written.count(path)) continue;
      ASSERT_TRUE(after.count(path)) << path << " is gone";
      EXPECT_EQ(after.at(path), bytes) << path << " changed";
    }
    for (const auto& [path, bytes] : after) {
      EXPECT_TRUE(before.count(path) || c.written.count(path))
          << path << " was written";
    }
    // Holds for successful rows as well as refused ones: no hidden file may be left in the folder.
    EXPECT_EQ(test_support::HiddenFiles(fs::current_path()),
              std::vector<std::string>{});
    // The link must still name its old target. Had it become a plain file, this block would be
    // skipped, but the loop above would already have reported r.jsonl as written.
    if (fs::is_symlink("r.jsonl") && fs::exists("real.jsonl")) {
      EXPECT_EQ(fs::read_symlink("r.jsonl"), "real.jsonl");
    }
  }
}

// A code in three forms, each an earlier export replaced with --force,
// and every call of the run failed in turn: the three hold their old bytes
// or all three their new ones, never a mix.
TEST_F(OutputsTest, AllFormsOrNone) {
  const std::vector<std::string> names = {"B17.ASC", "B17.csv", "B17.jsonl"};
  const std::vector<std::string> words = {
      "-f", "--format", "asc", "--format", "csv", "--format", "jsonl", "b17"};
  auto write_old = [&] {
    // Each file gets old bytes of its own, so one form's old content put under another's name
    // counts as neither old nor new.
    for (const std::string& name : names) WriteFile(name, "old " + name);
  };
  // The counting run must also start from earlier exports: replacing a file can take other calls
  // than creating one, and the numbers used below have to fit.
  write_old();
  std::vector<std::string> fresh;
  int calls = 0;
  {
    // A run without failures gives the number of calls to go through and the new bytes to compare
    // with.
    test_support::FaultyOs os;
    ASSERT_EQ(RunBatchOf(os, words).status, 0);
    calls = os.total();
    for (const std::string& name : names) fresh.push_back(ReadFile(name));
  }
  // EXDEV is what a rename or link across file systems reports, so it can lead down another path
  // than a full or failing disk.
  for (const int error : {EIO, ENOSPC, EXDEV}) {
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string(strerrorname_np(error)) + ", call " +
                   std::to_string(nth));
      // The pass before may have ended with the new bytes in place.
      write_old();
      // A new object for each pass, so that calls are counted from 1 again.
      test_support::FaultyOs os;
      os.FailCall(nth, error);
      const Printed printed = RunBatchOf(os, words);
      // nth counts from 1 and the log from 0: call 1 is log()[0]. The name of the failed call is
      // known only after the run, hence this second trace.
      SCOPED_TRACE(test_support::OsCallName(
          os.log()[static_cast<std::size_t>(nth - 1)]));
      int old_count = 0;
      int new_count = 0;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string now = ReadFile(names[i]);
        if (now == "old " + names[i]) ++old_count;
        if (now == fresh[i]) ++new_count;
      }
      // A truncated or missing file matches neither text, so two new files and a damaged one give
      // 0 old, 2 new, and fail just as a mix does.
      EXPECT_TRUE(old_count == 3 || new_count == 3)
          << old_count << " old, " << new_count << " new; " << printed.err;
      // Old bytes everywhere mean that nothing was exported, which may not pass for success. The
      // reverse is not asked: new bytes with a failing status are accepted, as a call can fail
      // after the files are in place.
      if (old_count == 3) {
        EXPECT_NE(printed.status, 0);
      }
      for (const std::string& name :
           test_support::HiddenFiles(fs::current_path())) {
        // Only a replaced file whose removal failed stays behind.
        EXPECT_EQ(printed.status, 0) << name;
        // Removed so that the next pass does not find it and blame its own failed call.
        fs::remove(name);
      }
    }
  }
}

}  // namespace
}  // namespace batch
