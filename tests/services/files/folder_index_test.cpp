// The index of a folder's names on real folders: the lookup ignoring case
// answered from one listing, the index following this Os's own creates,
// renames and removes, files made behind its back never replaced, and many
// jobs sharing one index at once.
#include "services/files/folder_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "services/files/atomic_file.hpp"
#include "services/files/dos_names.hpp"
#include "services/files/posix_os.hpp"
#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace services::files {
namespace {

using test_support::FaultyOs;
using test_support::ReadFile;
using test_support::RunErrorOf;
using test_support::WriteFile;

// A folder "out" in a fresh current folder, reached through an index over
// a FaultyOs that counts the listings.
class FolderIndexTest : public test_support::InTempDir {
 protected:
  FolderIndexTest() { std::filesystem::create_directory("out"); }

  // The host path of DOS name `name` in `folder`, as an export's target
  // is found.
  std::string Resolve(const std::string& name,
                      const std::string& folder = "out") {
    LookupFailure failure;
    const HostPath path =
        ResolveHostPath(index_, SplitDosPath(name), &failure, HostPath(folder));
    EXPECT_EQ(failure.host_errno, 0) << name;
    return path.str();
  }
  // Writes `bytes` to `target` as the batch writes an export.
  void Commit(const std::string& target, RenameMode mode,
              const std::string& bytes = "new") {
    AtomicFile file(index_, HostPath(target), mode);
    file.Append(bytes);
    EXPECT_FALSE(file.Commit().has_value());
  }
  int listings() const { return host_.count(OsCall::kListDirectory); }

  FaultyOs host_;
  FolderIndexOs index_{host_};
};

TEST_F(FolderIndexTest, EveryLookupInAFolderIsAnsweredFromOneListing) {
  WriteFile("out/b17.key", "");
  WriteFile("out/b18.asc", "");
  EXPECT_EQ(Resolve("B17.KEY"), "out/b17.key");
  EXPECT_EQ(Resolve("B18.ASC"), "out/b18.asc");
  EXPECT_EQ(Resolve("B19.ASC"), "out/B19.ASC");
  // The same folder spelled otherwise is the same index.
  EXPECT_EQ(Resolve("B17.KEY", "./out/"), "./out/b17.key");
  EXPECT_EQ(listings(), 1);
  // A listing asked for outright goes to the host, and stands as the index.
  WriteFile("out/b20.asc", "");
  ASSERT_TRUE(index_.ListDirectory(HostPath("out")).ok());
  EXPECT_EQ(Resolve("B20.ASC"), "out/b20.asc");
  EXPECT_EQ(listings(), 2);
}

TEST_F(FolderIndexTest, FollowsTheRunsOwnCommitsRenamesAndRemoves) {
  EXPECT_EQ(Resolve("B17.ASC"), "out/B17.ASC");  // listed: nothing there
  // An earlier code wrote its export in lower case: a later lookup of the
  // same export finds it ignoring case, without listing again.
  Commit("out/b17.asc", RenameMode::kNoReplace);
  EXPECT_EQ(Resolve("B17.ASC"), "out/b17.asc");
  ASSERT_EQ(index_.Rename(HostPath("out/b17.asc"), HostPath("out/B17.old"),
                          RenameMode::kNoReplace),
            0);
  EXPECT_EQ(Resolve("B17.ASC"), "out/B17.ASC");
  EXPECT_EQ(Resolve("b17.OLD"), "out/B17.old");
  ASSERT_EQ(index_.Remove(HostPath("out/B17.old")), 0);
  EXPECT_EQ(Resolve("B17.OLD"), "out/B17.OLD");
  // A file created outright, as the dialogue creates one.
  const OsResult<int> created =
      index_.Create(HostPath("out/b19.asc"), Access::kWriteOnly);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(index_.Close(created.value), 0);
  EXPECT_EQ(Resolve("B19.ASC"), "out/b19.asc");
  // A folder made in it, as the batch makes one for each folder of --all.
  ASSERT_EQ(index_.CreateFolder(HostPath("out/north")), 0);
  EXPECT_EQ(Resolve("NORTH"), "out/north");
  EXPECT_EQ(index_.CreateFolder(HostPath("out/north")), EEXIST);
  EXPECT_EQ(listings(), 1);
  // A failed call changes nothing.
  host_.FailCall(OsCall::kRename, 1, EIO);
  EXPECT_TRUE(RunErrorOf([&] { Commit("out/b18.asc", RenameMode::kReplace); }));
  EXPECT_EQ(Resolve("B18.ASC"), "out/B18.ASC");
}

TEST_F(FolderIndexTest, AFolderThatCannotBeToldIsListedAgain) {
  EXPECT_EQ(Resolve("B17.ASC"), "out/B17.ASC");
  // The status of the folder of a create refused: the index cannot say
  // which folder gained the name, so every index is listed again. (The
  // folder under a spelling not seen before, whose status is asked then;
  // the first status is the target's own, before the create.)
  host_.FailCall(OsCall::kStat, 2, EIO);
  Commit("./out/b17.asc", RenameMode::kNoReplace);
  EXPECT_EQ(Resolve("B17.ASC"), "out/b17.asc");
  EXPECT_EQ(listings(), 2);
  // A listing refused: the lookup fails as without the index, and the
  // next one lists again.
  std::filesystem::create_directory("in");
  WriteFile("in/b17.key", "");
  host_.FailCall(OsCall::kListDirectory, 1, EACCES);
  LookupFailure failure;
  EXPECT_EQ(
      ResolveHostPath(index_, SplitDosPath("B17.KEY"), &failure, HostPath("in"))
          .str(),
      "in/B17.KEY");
  EXPECT_EQ(failure.host_errno, EACCES);
  EXPECT_EQ(failure.call, OsCall::kListDirectory);
  EXPECT_EQ(Resolve("B17.KEY", "in"), "in/b17.key");
  // No such folder: the listing's own failure, as without the index.
  for (const char* folder : {"nodir", "in/b17.key"}) {
    SCOPED_TRACE(folder);
    LookupFailure plain_failure;
    PosixOs plain;
    (void)ResolveHostPath(plain, SplitDosPath("B17.KEY"), &plain_failure,
                          HostPath(folder));
    (void)ResolveHostPath(index_, SplitDosPath("B17.KEY"), &failure,
                          HostPath(folder));
    EXPECT_NE(failure.host_errno, 0);
    EXPECT_EQ(failure.host_errno, plain_failure.host_errno);
    EXPECT_EQ(failure.call, plain_failure.call);
  }
}

TEST_F(FolderIndexTest, AFileMadeBehindTheIndexIsNeverReplaced) {
  EXPECT_EQ(Resolve("B17.ASC"), "out/B17.ASC");
  // Another process makes a lower-case export after the listing: not
  // found, so the run's export goes under the name as given, beside it.
  WriteFile("out/b17.asc", "theirs");
  EXPECT_EQ(Resolve("B17.ASC"), "out/B17.ASC");
  Commit("out/B17.ASC", RenameMode::kNoReplace);
  EXPECT_EQ(ReadFile("out/b17.asc"), "theirs");
  EXPECT_EQ(ReadFile("out/B17.ASC"), "new");
  // It makes the very target between the lookup and the commit: the
  // rename that does not replace refuses, and their file stays.
  EXPECT_EQ(Resolve("B18.ASC"), "out/B18.ASC");
  host_.BeforeCall(OsCall::kRename, 1,
                   [] { WriteFile("out/B18.ASC", "theirs"); });
  const auto refused =
      RunErrorOf([&] { Commit("out/B18.ASC", RenameMode::kNoReplace); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->host_errno(), EEXIST);
  EXPECT_EQ(ReadFile("out/B18.ASC"), "theirs");
  // A create is exclusive whatever the index says.
  WriteFile("out/B19.ASC", "theirs");
  EXPECT_EQ(index_.Create(HostPath("out/B19.ASC"), Access::kWriteOnly).error,
            EEXIST);
  // A name the index holds that someone removed is found, and made anew.
  std::filesystem::remove("out/b17.asc");
  EXPECT_EQ(Resolve("B17.ASC"), "out/B17.ASC");  // exact name first
  std::filesystem::remove("out/B17.ASC");
  EXPECT_EQ(Resolve("B17.ASC"), "out/B17.ASC");
  EXPECT_TRUE(test_support::HiddenFiles("out").empty());
}

TEST_F(FolderIndexTest, AnswersAsAListingDoesForEveryCaseRule) {
  // Code page 437 letter pairs, names it cannot write, several matches.
  const char* names[] = {"caf\xC3\xA9.key", "CAF\xC3\x89.KEY",
                         "Caf\xC3\xA9.kEy", "\xE6\x97\xA5.key",
                         "a\xC3\xBF.asc",   "bad\xFF.key",
                         "plain.asc"};
  for (const char* name : names) WriteFile(std::string("out/") + name, "");
  const char* queries[] = {"CAF\x90.KEY", "caf\x82.key", "A\x98.ASC",
                           "PLAIN.ASC",   "PLAIN.AS",    "BAD.KEY"};
  PosixOs plain;
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    auto expected = plain.ListMatchingIgnoringCase(HostPath("out"), query);
    auto found = index_.ListMatchingIgnoringCase(HostPath("out"), query);
    ASSERT_TRUE(expected.ok() && found.ok());
    std::sort(expected.value.begin(), expected.value.end());
    std::sort(found.value.begin(), found.value.end());
    EXPECT_EQ(found.value, expected.value);
  }
  EXPECT_EQ(index_.ListMatchingIgnoringCase(HostPath("out"), "CAF\x90.KEY")
                .value.size(),
            3u);
}

// The real Os with its listings counted, safe to share among threads (a
// FaultyOs is not).
class CountedListings : public PosixOs {
 public:
  OsResult<std::vector<std::string>> ListDirectory(
      const HostPath& directory) override {
    ++listings;
    return PosixOs::ListDirectory(directory);
  }
  std::atomic<int> listings{0};
};

// Many jobs at once, each writing its own exports in lower case into one
// folder and looking up every name, its own and the others'.
TEST(FolderIndexJobs, ManyJobsShareOneIndex) {
  test_support::TempDir dir;
  const std::string out = (dir / "out").string();
  std::filesystem::create_directory(out);
  CountedListings counted;
  FolderIndexOs index(counted);
  constexpr int kJobs = 16;
  constexpr int kCodesEach = 40;
  std::vector<std::thread> jobs;
  std::vector<int> misses(kJobs, 0);
  for (int job = 0; job < kJobs; ++job) {
    jobs.emplace_back([&, job] {
      for (int code = 0; code < kCodesEach; ++code) {
        const std::string name =
            "c" + std::to_string(job) + "_" + std::to_string(code);
        const std::string upper = NameForOpen(name) + ".ASC";
        if (ResolveHostPath(index, SplitDosPath(upper), nullptr, HostPath(out))
                .str() != JoinHostPath(out, upper)) {
          ++misses[job];
        }
        AtomicFile file(index, HostPath(JoinHostPath(out, name + ".asc")),
                        RenameMode::kNoReplace);
        file.Append(name);
        EXPECT_FALSE(file.Commit().has_value());
        if (ResolveHostPath(index, SplitDosPath(upper), nullptr, HostPath(out))
                .str() != JoinHostPath(out, name + ".asc")) {
          ++misses[job];
        }
        // Another job's name, written or not yet: never half of a rename.
        const std::string other =
            NameForOpen("c" + std::to_string((job + 1) % kJobs) + "_" +
                        std::to_string(code)) +
            ".ASC";
        const std::string found =
            ResolveHostPath(index, SplitDosPath(other), nullptr, HostPath(out))
                .str();
        if (found != JoinHostPath(out, other) &&
            !std::filesystem::exists(found)) {
          ++misses[job];
        }
      }
    });
  }
  for (std::thread& job : jobs) job.join();
  EXPECT_EQ(misses, std::vector<int>(kJobs, 0));
  EXPECT_EQ(counted.listings, 1);
  // The index holds what a fresh listing holds: the exports, no temporary.
  PosixOs plain;
  for (int job = 0; job < kJobs; ++job) {
    for (int code = 0; code < kCodesEach; ++code) {
      const std::string upper =
          NameForOpen("c" + std::to_string(job) + "_" + std::to_string(code)) +
          ".ASC";
      EXPECT_EQ(index.ListMatchingIgnoringCase(HostPath(out), upper).value,
                plain.ListMatchingIgnoringCase(HostPath(out), upper).value);
    }
  }
  EXPECT_TRUE(test_support::HiddenFiles(out).empty());
}

}  // namespace
}  // namespace services::files
