// The file that replaces its target only when complete, on real files: the
// bytes and the rename, the target untouched until then, and every host
// call failed in turn.
#include "services/files/atomic_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "services/files/error_mapping.hpp"
#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;
using test_support::FaultyOs;
using test_support::OpenDescriptorCount;
using test_support::ReadFile;
using test_support::RunErrorOf;
using test_support::WriteFile;

// More than two buffers' worth, so that the writes before the commit are
// seen too; every byte value, so that nothing is translated.
std::string LargeContent() {
  std::string bytes;
  for (std::size_t i = 0; i < 2 * AtomicFile::kBufferBytes + 1000; ++i) {
    bytes.push_back(static_cast<char>(i * 7 % 256));
  }
  return bytes;
}

// Appends `content` in pieces of odd sizes, then commits.
void WriteAndCommit(Os& os, RenameMode mode, const std::string& content) {
  AtomicFile file(os, HostPath("B17.ASC"), mode);
  for (std::size_t at = 0; at < content.size(); at += 4099) {
    file.Append(std::string_view(content).substr(at, 4099));
  }
  if (std::optional<FileError> not_durable = file.Commit()) {
    throw std::move(*not_durable);
  }
}

class AtomicFileTest : public test_support::InTempDir {};

// The one hidden file of the current directory, or "".
std::string TemporaryName() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) return name;
  }
  return "";
}

TEST_F(AtomicFileTest, CommitPutsTheWholeFileInPlaceAndLeavesNoTemporary) {
  const std::string content = LargeContent();
  for (RenameMode mode : {RenameMode::kNoReplace, RenameMode::kReplace}) {
    SCOPED_TRACE(mode == RenameMode::kReplace ? "replace" : "no replace");
    std::filesystem::remove("B17.ASC");
    PosixOs os;
    WriteAndCommit(os, mode, content);
    EXPECT_EQ(ReadFile("B17.ASC"), content);
    EXPECT_EQ(Listing(), "B17.ASC");
  }
}

TEST_F(AtomicFileTest, AnEmptyFileIsCommittedToo) {
  PosixOs os;
  WriteAndCommit(os, RenameMode::kNoReplace, "");
  EXPECT_EQ(Listing(), "B17.ASC");
  EXPECT_EQ(ReadFile("B17.ASC"), "");
}

TEST_F(AtomicFileTest, TheTargetIsUntouchedUntilTheCommit) {
  WriteFile("B17.ASC", "old export\r\n");
  PosixOs os;
  {
    AtomicFile file(os, HostPath("B17.ASC"), RenameMode::kReplace);
    file.Append(LargeContent());
    EXPECT_EQ(ReadFile("B17.ASC"), "old export\r\n");
    // The temporary file stands beside the target, hidden.
    const std::string temporary = TemporaryName();
    EXPECT_TRUE(IsTemporaryName(temporary)) << temporary;
    EXPECT_EQ(temporary.size(), 18u);
    EXPECT_EQ(Listing(), temporary + " B17.ASC");
  }
  // Never committed: the temporary file is gone, the target as it was.
  EXPECT_EQ(ReadFile("B17.ASC"), "old export\r\n");
  EXPECT_EQ(Listing(), "B17.ASC");
}

TEST_F(AtomicFileTest, WithoutReplaceAnExistingTargetStays) {
  WriteFile("B17.ASC", "old export\r\n");
  PosixOs os;
  const std::optional<services::errors::RunError> raised = RunErrorOf(
      [&] { WriteAndCommit(os, RenameMode::kNoReplace, "new export\r\n"); });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->host_errno(), EEXIST);
  EXPECT_EQ(ReadFile("B17.ASC"), "old export\r\n");
  EXPECT_EQ(Listing(), "B17.ASC");
}

TEST_F(AtomicFileTest, AFolderThatIsNotThereIsPathNotFound) {
  PosixOs os;
  EXPECT_RUN_ERROR(
      AtomicFile(os, HostPath("NODIR/B17.ASC"), RenameMode::kNoReplace),
      ErrorNumber::kPathNotFound);
  EXPECT_EQ(Listing(), "");
}

TEST_F(AtomicFileTest, ATakenTemporaryNameIsSteppedOver) {
  // A name some other file holds already: the next one is tried.
  FaultyOs os;
  os.FailCall(OsCall::kCreate, 1, EEXIST);
  WriteAndCommit(os, RenameMode::kNoReplace, "new\r\n");
  EXPECT_EQ(os.count(OsCall::kCreate), 2);
  EXPECT_EQ(ReadFile("B17.ASC"), "new\r\n");
  EXPECT_EQ(Listing(), "B17.ASC");
}

// Every host call of a whole write and commit fails in turn: the run error
// names the call's mapped number, no descriptor is left open, and the
// target is either the old file or the complete new one, never a cut one;
// no temporary file stays unless the target is already in place.
TEST_F(AtomicFileTest, EveryCallFailingLeavesTheOldTargetOrTheNewOne) {
  const std::string content = LargeContent();
  const std::string old_content = "old export\r\n";
  int calls = 0;
  {
    WriteFile("B17.ASC", old_content);
    FaultyOs counting;
    WriteAndCommit(counting, RenameMode::kReplace, content);
    calls = counting.total();
  }
  ASSERT_GT(calls, 5);
  struct Case {
    const char* name;
    int error;
    std::optional<ErrorNumber> number;  // none: any mapped number
  } cases[] = {
      {"disk full", ENOSPC, ErrorNumber::kDiskFull},
      {"device error", EIO, ErrorNumber::kDiskMediaError},
      {"read-only file system", EROFS, ErrorNumber::kDiskWriteProtected},
  };
  for (const Case& c : cases) {
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(nth));
      WriteFile("B17.ASC", old_content);
      const int fds = OpenDescriptorCount();
      FaultyOs os;
      os.FailCall(nth, c.error);
      const std::optional<services::errors::RunError> raised = RunErrorOf(
          [&] { WriteAndCommit(os, RenameMode::kReplace, content); });
      const OsCall failed = os.log()[static_cast<std::size_t>(nth - 1)];
      EXPECT_EQ(OpenDescriptorCount(), fds);
      const std::string now = ReadFile("B17.ASC");
      if (failed == OsCall::kRemove) {
        // The replaced file, under the temporary name, could not go: the
        // new one is in place, the old one a leftover for a later run.
        EXPECT_FALSE(raised);
        EXPECT_EQ(now, content);
        const std::string left = TemporaryName();
        EXPECT_EQ(ReadFile(left), old_content);
        std::filesystem::remove(left);
      } else if (failed == OsCall::kSyncDirectory) {
        ASSERT_TRUE(raised);
        EXPECT_EQ(now, content) << "the rename had been made";
      } else {
        ASSERT_TRUE(raised) << test_support::OsCallName(failed);
        if (c.number) {
          EXPECT_EQ(raised->number(), *c.number);
        }
        EXPECT_EQ(now, old_content);
      }
      EXPECT_EQ(Listing(), "B17.ASC");
    }
  }
}

// A file system that sets no owners or modes (FAT through FUSE: the call
// fails with ENOSYS, EPERM or EOPNOTSUPP) takes the file all the same, a
// new one and a replaced one, with RENAME_EXCHANGE or without it, and its
// folder is named once however many files went there. Any other failure
// of the call fails the file, which is then as it was.
TEST_F(AtomicFileTest, WhereModesCannotBeSetTheFileIsWrittenAllTheSame) {
  const std::string content = LargeContent();
  (void)TakeFoldersWithoutModes();
  const struct Ways {
    const char* name;
    bool exists;
    bool exchange;  // the file system knows RENAME_EXCHANGE
  } ways[] = {{"new", false, true},
              {"replaced", true, true},
              {"replaced without exchange", true, false}};
  for (const int error : {ENOSYS, EPERM, EOPNOTSUPP, EIO, EACCES}) {
    for (const Ways& way : ways) {
      SCOPED_TRACE(std::string(strerrorname_np(error)) + ", " + way.name);
      std::filesystem::remove("B17.ASC");
      std::filesystem::remove("A01.ASC");
      if (way.exists) WriteFile("B17.ASC", "old\r\n");
      FaultyOs os;
      os.FailCall(OsCall::kChangeMode, 1, error);
      os.FailCall(OsCall::kChangeMode, 2, error);
      // The exchange, the first rename; the rename that replaces follows.
      if (!way.exchange) os.FailCall(OsCall::kRename, 1, EINVAL);
      const std::optional<services::errors::RunError> raised = RunErrorOf([&] {
        WriteAndCommit(os, RenameMode::kReplace, content);
        AtomicFile second(os, HostPath("A01.ASC"), RenameMode::kReplace);
        second.Append("a01");
        EXPECT_EQ(second.Commit(), std::nullopt);
      });
      if (!ModesUnsupported(error)) {
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->number(), ErrorFromErrno(error, OsCall::kChangeMode));
        EXPECT_EQ(Listing(), way.exists ? "B17.ASC" : "");
        if (way.exists) {
          EXPECT_EQ(ReadFile("B17.ASC"), "old\r\n");
        }
        EXPECT_EQ(TakeFoldersWithoutModes(), std::vector<std::string>{});
        continue;
      }
      ASSERT_FALSE(raised) << raised->what();
      EXPECT_EQ(ReadFile("B17.ASC"), content);
      EXPECT_EQ(ReadFile("A01.ASC"), "a01");
      EXPECT_EQ(Listing(), "A01.ASC B17.ASC");
      EXPECT_EQ(TakeFoldersWithoutModes(), std::vector<std::string>{"."});
      EXPECT_EQ(TakeFoldersWithoutModes(), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace services::files
