// The errno table, row by row on its own and through the OS edge, and
// faults injected by count into every host call of the file operations.
#include "services/files/error_mapping.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "services/files/file_table.hpp"
#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;
using test_support::FaultyOs;
using test_support::OpenDescriptorCount;
using test_support::OsCallName;
using test_support::ReadFile;
using test_support::RunErrorOf;
using test_support::WriteFile;

constexpr StatementLocation kAt{300};

struct Row {
  int host_errno;
  OsCall call;
  ErrorNumber expected;
};

// One row per errno the table names, plus some it leaves to 51.
constexpr Row kRows[] = {
    {ENOENT, OsCall::kOpen, ErrorNumber::kFileNotFound},
    {ENOENT, OsCall::kStat, ErrorNumber::kFileNotFound},
    {ENOENT, OsCall::kCreate, ErrorNumber::kPathNotFound},
    {ENOTDIR, OsCall::kOpen, ErrorNumber::kPathNotFound},
    {ENOTDIR, OsCall::kCreate, ErrorNumber::kPathNotFound},
    {EACCES, OsCall::kOpen, ErrorNumber::kPathFileAccessError},
    {EPERM, OsCall::kCreate, ErrorNumber::kPathFileAccessError},
    {EISDIR, OsCall::kOpen, ErrorNumber::kPathFileAccessError},
    {ETXTBSY, OsCall::kOpen, ErrorNumber::kPathFileAccessError},
    {EROFS, OsCall::kOpen, ErrorNumber::kDiskWriteProtected},
    {EROFS, OsCall::kCreate, ErrorNumber::kDiskWriteProtected},
    {EMFILE, OsCall::kOpen, ErrorNumber::kTooManyFiles},
    {ENFILE, OsCall::kCreate, ErrorNumber::kTooManyFiles},
    {ENOMEM, OsCall::kOpen, ErrorNumber::kOutOfMemory},
    {EXDEV, OsCall::kOpen, ErrorNumber::kRenameAcrossDisks},
    {ENOSPC, OsCall::kWrite, ErrorNumber::kDiskFull},
    {EDQUOT, OsCall::kWrite, ErrorNumber::kDiskFull},
    {ENOSPC, OsCall::kCreate, ErrorNumber::kDiskFull},
    {EFBIG, OsCall::kWrite, ErrorNumber::kDiskFull},
    {EIO, OsCall::kPRead, ErrorNumber::kDiskMediaError},
    {EIO, OsCall::kWrite, ErrorNumber::kDiskMediaError},
    {ENXIO, OsCall::kOpen, ErrorNumber::kDiskNotReady},
    {ENODEV, OsCall::kOpen, ErrorNumber::kDiskNotReady},
    {EPIPE, OsCall::kWrite, ErrorNumber::kInternalError},
    {EINVAL, OsCall::kOpen, ErrorNumber::kInternalError},
    {ELOOP, OsCall::kCreate, ErrorNumber::kInternalError},
    {EBADF, OsCall::kPRead, ErrorNumber::kInternalError},
    {EINTR, OsCall::kWrite, ErrorNumber::kInternalError},
    {0x7FFF, OsCall::kOpen, ErrorNumber::kInternalError},
};

std::string RowName(const Row& row) {
  return std::string(std::strerror(row.host_errno)) + " on " +
         OsCallName(row.call);
}

TEST(ErrorFromErrno, OneNumberPerRow) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(RowName(row));
    EXPECT_EQ(ErrorFromErrno(row.host_errno, row.call), row.expected);
  }
}

// Each row again, as the host's refusal of a real file operation: the
// open of an existing record file, the create of an export, a write to it,
// a record read.
class ThroughTheEdgeTest : public test_support::InTempDir {};

TEST_F(ThroughTheEdgeTest, EachRowEndsTheOperationWithItsNumber) {
  WriteFile("B17.KEY", std::string(57, 'k'));
  for (const Row& row : kRows) {
    if (row.call == OsCall::kStat) continue;  // only looked at, below
    // ENOENT on the open is no failure: the record file is created.
    if (row.call == OsCall::kOpen && row.host_errno == ENOENT) continue;
    SCOPED_TRACE(RowName(row));
    const int descriptors = OpenDescriptorCount();
    FaultyOs os;
    FileTable files(os);
    std::optional<errors::RunError> raised;
    switch (row.call) {
      case OsCall::kOpen:
        os.FailCall(OsCall::kOpen, 1, row.host_errno);
        raised =
            RunErrorOf([&] { files.OpenFile(kAt, "R", 3, "B17.KEY", 57); });
        break;
      case OsCall::kCreate:
        os.FailCall(OsCall::kCreate, 1, row.host_errno);
        raised = RunErrorOf([&] { files.OpenFile(kAt, "O", 2, "B17.ASC", 1); });
        break;
      case OsCall::kWrite:
        files.OpenFile(kAt, "O", 2, "B17.ASC", 1);
        os.FailCall(OsCall::kWrite, 1, row.host_errno);
        raised = RunErrorOf([&] { files.WriteItem(kAt, 2, "line"); });
        break;
      default:
        files.OpenFile(kAt, "R", 3, "B17.KEY", 57);
        os.FailCall(row.call, 1, row.host_errno);
        raised = RunErrorOf([&] { files.ReadRecord(kAt, 3, 1); });
        break;
    }
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->number(), row.expected);
    EXPECT_EQ(raised->at(), kAt);
    EXPECT_EQ(raised->host_errno(), row.host_errno);
    files.CloseAllFiles();
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(ReadFile("B17.KEY"), std::string(57, 'k'));
    std::filesystem::remove("B17.ASC");
  }
}

TEST_F(ThroughTheEdgeTest, MissingRecordFileIsCreatedWithoutEmptyingOne) {
  // The open finds nothing; by the create, the file exists: kept as it is.
  FaultyOs os;
  FileTable files(os);
  WriteFile("B17.KEY", "appeared meanwhile");
  os.FailCall(OsCall::kOpen, 1, ENOENT);
  files.OpenFile(kAt, "R", 3, "B17.KEY", 57);
  EXPECT_EQ(os.count(OsCall::kCreate), 1);
  files.CloseAllFiles();
  EXPECT_EQ(ReadFile("B17.KEY"), "appeared meanwhile");
}

// Fail call 1, then call 2, ... of an open until it succeeds: each run
// raises the failed call's number (EIO: 72) or, for a failed lookup that
// the open itself makes up for, succeeds; no descriptor is left open, a
// failed open leaves no entry, and no file is emptied before its checks.
class FaultByCountTest : public test_support::InTempDir {};

TEST_F(FaultByCountTest, EveryHostCallOfAnOpenMayFail) {
  const struct Case {
    const char* name;
    const char* mode;
    const char* file_name;
    const char* existing;  // content of the file beforehand, or null
  } cases[] = {
      {"record, existing", "R", "B17.KEY", "index bytes"},
      {"record, missing", "R", "B17.KEY", nullptr},
      {"output, existing", "O", "B17.ASC", "old export"},
      {"output, missing", "O", "B17.ASC", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path host = c.file_name;
    int clean_calls = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      std::filesystem::remove(host);
      if (c.existing) WriteFile(host, c.existing);
      const int descriptors = OpenDescriptorCount();
      FaultyOs os;
      os.FailCall(nth, EIO);
      FileTable files(os);
      const std::optional<errors::RunError> raised =
          RunErrorOf([&] { files.OpenFile(kAt, c.mode, 3, c.file_name, 57); });
      if (!raised) {
        clean_calls = os.total();
        const bool faulted_lookup =
            nth <= os.total() &&
            (os.log()[static_cast<std::size_t>(nth - 1)] == OsCall::kLStat ||
             os.log()[static_cast<std::size_t>(nth - 1)] ==
                 OsCall::kListDirectory);
        files.CloseAllFiles();
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        if (faulted_lookup) continue;
        EXPECT_GT(nth, clean_calls);  // every other fault was reported
        break;
      }
      EXPECT_EQ(raised->number(), ErrorNumber::kDiskMediaError)
          << OsCallName(os.log()[static_cast<std::size_t>(nth - 1)]);
      EXPECT_EQ(OpenDescriptorCount(), descriptors);
      EXPECT_EQ(RunErrorOf([&] { files.BindFields(kAt, 3, {}); })->number(),
                ErrorNumber::kBadFileNumber);
      // An existing export is emptied only by its create.
      const bool created = std::find(os.log().begin(), os.log().end(),
                                     OsCall::kCreate) != os.log().end();
      if (c.existing && !(created && c.mode[0] == 'O')) {
        EXPECT_EQ(ReadFile(host), c.existing);
      }
      ASSERT_LT(nth, 50);
    }
    EXPECT_GT(clean_calls, 1);
  }
}

TEST_F(FaultByCountTest, EveryHostCallOfReadAndWriteMayFail) {
  WriteFile("B17.KEY", std::string(57, 'k'));
  const int descriptors = OpenDescriptorCount();
  {
    FaultyOs os;
    FileTable files(os);
    files.OpenFile(kAt, "R", 3, "B17.KEY", 57);
    files.OpenFile(kAt, "O", 2, "B17.ASC", 128);
    os.FailCall(1, EIO);
    EXPECT_RUN_ERROR(files.ReadRecord(kAt, 3, 1), ErrorNumber::kDiskMediaError);
    os.FailCall(1, EIO);
    EXPECT_RUN_ERROR(files.WriteItem(kAt, 2, "x"),
                     ErrorNumber::kDiskMediaError);
    os.FailCall(1, EIO);
    EXPECT_RUN_ERROR(files.EndLine(kAt, 2), ErrorNumber::kDiskMediaError);
    // The run goes on to its end sequence: the files still close.
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(ReadFile("B17.ASC"), "");
}

}  // namespace
}  // namespace services::files
