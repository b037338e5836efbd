// Sequential output on real files: the create, items and line ends byte for
// byte, one write each, short writes and the full disk, break requests
// during a write, CharFromCode.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "services/errors/break_request.hpp"
#include "services/files/file_table.hpp"
#include "services/files/posix_os.hpp"
#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;
using test_support::ErrorNumberOf;
using test_support::FaultyOs;
using test_support::OpenDescriptorCount;
using test_support::ReadFile;
using test_support::RunErrorOf;
using test_support::WriteFile;

// Every call passes this one location, so a raised error can be checked for carrying it back, as
// the disk full test does.
constexpr StatementLocation kAt{512};

// The counter is an int because a char could never reach 256 and the loop would not end. The last
// byte is FF, which the check on the end of the file relies on.
std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

class OutputTest : public test_support::InTempDir {
 protected:
  // Declared before the file table, which is built on it and makes its host calls through it;
  // members are destroyed in reverse order, so the table goes first.
  FaultyOs os_;
  FileTable files_{os_};
};

TEST_F(OutputTest, OpenEmptiesAnExistingFileAtOnce) {
  WriteFile("B17.ASC", "old export line\r\n");
  files_.OpenFile(kAt, "O", 2, "B17.ASC", 128);
  // Read before any item is written or the file closed, so the emptying can only come from the
  // open itself.
  EXPECT_EQ(ReadFile("B17.ASC"), "");
  files_.WriteItem(kAt, 2, "new");
  files_.CloseAllFiles();
  EXPECT_EQ(ReadFile("B17.ASC"), "new");  // written from the start
}

TEST_F(OutputTest, ItemsAndLineEndsGoOutUnchangedOneWriteEach) {
  files_.OpenFile(kAt, "o", 2, "b17.asc", 128);
  // Later counts are taken as differences from here, which leaves out whatever the open did.
  const int writes = os_.count(OsCall::kWrite);
  // An export line: five fields at full width, each followed by "|".
  const std::string fields[] = {std::string(28, 'N'), std::string(25, '1'),
                                std::string(25, '2'), std::string(25, '3'),
                                std::string(25, '4')};
  std::string line;
  for (const std::string& field : fields) {
    files_.WriteItem(kAt, 2, field);
    files_.WriteItem(kAt, 2, CharFromCode(kAt, 124));
    line += field + "|";
  }
  files_.EndLine(kAt, 2);
  // 28 + 4 * 25 = 128 bytes of fields and 5 bars make 133, so CR stands at offset 133 and the
  // whole line takes 135 bytes.
  ASSERT_EQ(line.size(), 133u);
  // Five fields, five bars and one line end: CR and LF go out together in a single write.
  EXPECT_EQ(os_.count(OsCall::kWrite) - writes, 11);
  // An empty item writes nothing, not even a call.
  files_.WriteItem(kAt, 2, "");
  files_.EndLine(kAt, 2);
  // Control bytes, 1A and 128..255 are written as they are.
  files_.WriteItem(kAt, 2, AllBytes());
  // The empty item adds no call, the second line end one and the 256 bytes one: 11 + 2 = 13.
  EXPECT_EQ(os_.count(OsCall::kWrite) - writes, 13);
  files_.CloseAllFiles();
  const std::string file = ReadFile("B17.ASC");
  EXPECT_EQ(file, line + "\r\n" + "\r\n" + AllBytes());
  EXPECT_EQ(file.substr(0, 135).find('\r'), 133u);
  // Nothing was added at close: the file ends with the last byte written.
  EXPECT_EQ(file.back(), '\xFF');
}

TEST_F(OutputTest, EmptyItemThenLineEndIsExactlyTwoBytes) {
  files_.OpenFile(kAt, "O", 2, "B17.ASC", 128);
  files_.WriteItem(kAt, 2, "");
  files_.EndLine(kAt, 2);
  files_.CloseAllFiles();
  EXPECT_EQ(ReadFile("B17.ASC"), "\r\n");
}

TEST_F(OutputTest, NotOpenOrARecordFileIsError52) {
  WriteFile("B17.KEY", "index");
  files_.OpenFile(kAt, "R", 3, "B17.KEY", 57);
  // Number 2 was never opened and number 3 is open as a record file; both cases give the same
  // error.
  EXPECT_RUN_ERROR(files_.WriteItem(kAt, 2, "x"), ErrorNumber::kBadFileNumber);
  EXPECT_RUN_ERROR(files_.EndLine(kAt, 2), ErrorNumber::kBadFileNumber);
  // An empty item is refused too, so the file number is checked before the shortcut that skips the
  // write for empty text.
  EXPECT_RUN_ERROR(files_.WriteItem(kAt, 2, ""), ErrorNumber::kBadFileNumber);
  // A record file is never written.
  EXPECT_RUN_ERROR(files_.WriteItem(kAt, 3, "x"), ErrorNumber::kBadFileNumber);
  EXPECT_RUN_ERROR(files_.EndLine(kAt, 3), ErrorNumber::kBadFileNumber);
  EXPECT_EQ(os_.count(OsCall::kWrite), 0);
  files_.CloseAllFiles();
  EXPECT_EQ(ReadFile("B17.KEY"), "index");
}

TEST(CharFromCode, OneByteForCodesFrom0To255) {
  const struct Case {
    // The cases sit on both edges: 0 and 255 are the last codes accepted, -1 and 256 the first
    // refused, and the other two are the ends of the 16-bit range.
    int code;
    std::optional<std::string> expected;  // nothing: error 5
  } cases[] = {
      {124, "|"},
      {0, std::string(1, '\0')},
      {255, "\xFF"},
      {256, std::nullopt},
      {-1, std::nullopt},
      {32767, std::nullopt},
      {-32768, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (c.expected) {
      EXPECT_EQ(CharFromCode(kAt, c.code), *c.expected);
    } else {
      EXPECT_RUN_ERROR(CharFromCode(kAt, c.code), ErrorNumber::kIllegalValue);
    }
  }
}

TEST_F(OutputTest, ReadOnlyExportIsRefusedAndLeftUnchanged) {
  // 0444 lets nobody write; 0466 lets the group and others write but not the owner, so a write bit
  // somewhere in the mode is not enough.
  for (const mode_t mode : {0444, 0466}) {
    SCOPED_TRACE(mode);
    WriteFile("B17.ASC", "previous export");
    ASSERT_EQ(::chmod("B17.ASC", mode), 0);
    EXPECT_RUN_ERROR(files_.OpenFile(kAt, "O", 2, "B17.ASC", 128),
                     ErrorNumber::kPathFileAccessError);
    // The refusal comes before any call that could create, reopen or cut the file. The counts run
    // on over both rounds and must still be 0 in the second.
    EXPECT_EQ(os_.count(OsCall::kCreate) + os_.count(OsCall::kReopen) +
                  os_.count(OsCall::kTruncate),
              0);
    // The owner gets write permission back so that the next round can write the file again.
    ASSERT_EQ(::chmod("B17.ASC", 0644), 0);
    EXPECT_EQ(ReadFile("B17.ASC"), "previous export");
  }
}

TEST_F(OutputTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  std::filesystem::create_directory("DIR.ASC");
  // A plain open of a FIFO for writing waits until a reader comes, and here none ever does.
  ASSERT_EQ(::mkfifo("FIFO.ASC", 0666), 0);
  ::alarm(20);  // ends the test if the FIFO stops the open
  // Counted before both refused opens, to show that neither leaves a descriptor behind.
  const int descriptors = OpenDescriptorCount();
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "O", 2, "DIR.ASC", 128),
                   ErrorNumber::kPathFileAccessError);
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "O", 2, "FIFO.ASC", 128),
                   ErrorNumber::kPathFileAccessError);
  ::alarm(0);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_TRUE(std::filesystem::is_directory("DIR.ASC"));
}

TEST_F(OutputTest, ACharacterDeviceTakesTheExport) {
  std::filesystem::create_symlink("/dev/null", "NULL.ASC");
  files_.OpenFile(kAt, "O", 2, "NULL.ASC", 128);
  files_.WriteItem(kAt, 2, "a line");
  files_.EndLine(kAt, 2);
  files_.CloseAllFiles();
  // The full device refuses every write: the disk is full.
  std::filesystem::create_symlink("/dev/full", "FULL.ASC");
  files_.OpenFile(kAt, "O", 2, "FULL.ASC", 128);
  EXPECT_RUN_ERROR(files_.WriteItem(kAt, 2, "a line"), ErrorNumber::kDiskFull);
  // The link still stands, so the open wrote through it to the device and put no regular file in
  // its place.
  EXPECT_TRUE(std::filesystem::is_symlink("FULL.ASC"));
}

TEST_F(OutputTest, MissingDirectoryIsPathNotFoundAndCreatesNothing) {
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "O", 2, "NODIR\\B17.ASC", 128),
                   ErrorNumber::kPathNotFound);
  // Neither the directory nor a file with the backslash in its name may appear.
  EXPECT_EQ(Listing(), "");
}

TEST_F(OutputTest, ShortWriteIsRetriedForTheRest) {
  files_.OpenFile(kAt, "O", 2, "B17.ASC", 128);
  // The first number counts writes from this point, the second is how many bytes that write takes.
  // Write 1 takes "ABC", write 2 "DEFGHIJ", write 3 the CR alone and write 4 the LF, hence the
  // count of 4.
  os_.ShortenWrite(1, 3);
  os_.ShortenWrite(3, 1);
  files_.WriteItem(kAt, 2, "ABCDEFGHIJ");
  files_.EndLine(kAt, 2);
  EXPECT_EQ(os_.count(OsCall::kWrite), 4);
  files_.CloseAllFiles();
  EXPECT_EQ(ReadFile("B17.ASC"), "ABCDEFGHIJ\r\n");
}

TEST_F(OutputTest, NoSpaceAfterAShortWriteIsDiskFullAndTheBytesTakenStay) {
  for (const int no_space : {ENOSPC, EDQUOT}) {
    SCOPED_TRACE(no_space);
    // Each round has its own host and table, so call counts and planned failures start afresh; the
    // open empties what the round before left in the file.
    FaultyOs os;
    FileTable files(os);
    files.OpenFile(kAt, "O", 2, "B17.ASC", 128);
    files.WriteItem(kAt, 2, "first line");
    files.EndLine(kAt, 2);
    // Counted from here, after the first line's writes: write 1 takes "seco", and write 2, for the
    // remaining "nd line", fails.
    os.ShortenWrite(1, 4);
    os.FailCall(OsCall::kWrite, 2, no_space);
    const std::optional<errors::RunError> raised =
        RunErrorOf([&] { files.WriteItem(kAt, 2, "second line"); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->number(), ErrorNumber::kDiskFull);
    EXPECT_EQ(raised->at(), kAt);
    // The mapped number is the same for both causes; the host's own error code still tells them
    // apart.
    EXPECT_EQ(raised->host_errno(), no_space);
    files.CloseAllFiles();
    EXPECT_EQ(ReadFile("B17.ASC"), "first line\r\nseco");
  }
}

TEST_F(OutputTest, WriteThatTakesNothingIsDiskFull) {
  files_.OpenFile(kAt, "O", 2, "B17.ASC", 128);
  files_.WriteItem(kAt, 2, "kept");
  // A write that takes 0 bytes reports no error code, and retrying it could go on forever, so it
  // has to count as a failure.
  os_.ShortenWrite(1, 0);
  EXPECT_RUN_ERROR(files_.EndLine(kAt, 2), ErrorNumber::kDiskFull);
  // "x" is taken, then the retry for "y" takes nothing. The table still accepts items after the
  // first disk full error, so the file ends as "keptx".
  os_.ShortenWrite(1, 1);
  os_.ShortenWrite(2, 0);
  EXPECT_RUN_ERROR(files_.WriteItem(kAt, 2, "xy"), ErrorNumber::kDiskFull);
  files_.CloseAllFiles();
  EXPECT_EQ(ReadFile("B17.ASC"), "keptx");
}

TEST_F(OutputTest, RefusedWriteAndRefusedCreateGiveTheMappedNumber) {
  files_.OpenFile(kAt, "O", 2, "B17.ASC", 128);
  os_.FailCall(OsCall::kWrite, 1, EIO);
  EXPECT_RUN_ERROR(files_.WriteItem(kAt, 2, "x"), ErrorNumber::kDiskMediaError);
  os_.FailCall(OsCall::kCreate, 1, EACCES);
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "O", 4, "OTHER.ASC", 128),
                   ErrorNumber::kPathFileAccessError);
  os_.FailCall(OsCall::kCreate, 1, EMFILE);
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "O", 4, "OTHER.ASC", 128),
                   ErrorNumber::kTooManyFiles);
  // Neither refused create left OTHER.ASC behind.
  EXPECT_EQ(Listing(), "B17.ASC");
}

// A break request that comes while an item is written. A character device
// may hold a write for as long as nobody takes the data, so once a break is
// pending it gets no further write and the run ends as a break ends it,
// keeping what was taken. A regular file gets the whole item; the break
// waits for the next screen output.
TEST_F(OutputTest, BreakRequestDuringAWriteEndsTheRunOnlyOnADevice) {
  // How the item's WriteItem ends.
  constexpr std::string_view kWritten = "written";
  constexpr std::string_view kEndedByBreak = "run ended by the break";
  constexpr std::string_view kError51 = "error 51";
  // What is arranged for the item's first write; the break is requested either just before that
  // host call or before WriteItem is entered.
  enum class During {
    kNothing,
    kBreakThenInterrupted,
    kBreakThenShort,
    kInterruptedWithoutBreak,
    kBreakBeforeTheItem
  };
  const struct Case {
    const char* name;
    bool device;
    During during;  // what happens to the item's first write
    std::string_view expected;
    int writes;  // the write calls the item gets
  } cases[] = {
      {"device, interrupted", true, During::kBreakThenInterrupted,
       kEndedByBreak, 1},
      {"device, short write", true, During::kBreakThenShort, kEndedByBreak, 1},
      {"device, break already pending", true, During::kBreakBeforeTheItem,
       kEndedByBreak, 0},
      {"device, interrupted without a break", true,
       During::kInterruptedWithoutBreak, kError51, 1},
      {"device, nothing", true, During::kNothing, kWritten, 1},
      {"file, interrupted", false, During::kBreakThenInterrupted, kWritten, 2},
      {"file, short write", false, During::kBreakThenShort, kWritten, 2},
      {"file, break already pending", false, During::kBreakBeforeTheItem,
       kWritten, 1},
  };
  std::filesystem::create_symlink("/dev/null", "NULL.ASC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request outlives a table: the file rows finish with it still pending, and it would
    // otherwise end the next row's first item.
    errors::ClearBreakRequest();
    FaultyOs os;
    FileTable files(os);
    files.OpenFile(kAt, "O", 2, c.device ? "NULL.ASC" : "B17.ASC", 128);
    files.WriteItem(kAt, 2, "first ");
    const int writes = os.count(OsCall::kWrite);
    switch (c.during) {
      case During::kNothing:
        break;
      case During::kBreakThenInterrupted:
        // The request arrives after WriteItem has begun but before the host answers, as from a
        // signal during the write. The device then gets no second write; the file gets one for the
        // whole item.
        os.BeforeCall(OsCall::kWrite, 1, [] { errors::RequestBreak(); });
        os.FailCall(OsCall::kWrite, 1, EINTR);
        break;
      case During::kBreakThenShort:
        os.BeforeCall(OsCall::kWrite, 1, [] { errors::RequestBreak(); });
        // Three bytes, "sec", are taken. On the file a second write brings "ond item"; on the
        // device the run ends with those three.
        os.ShortenWrite(1, 3);
        break;
      case During::kInterruptedWithoutBreak:
        // With no break pending, an interrupted write on the device is not retried but raised as
        // an error.
        os.FailCall(OsCall::kWrite, 1, EINTR);
        break;
      case During::kBreakBeforeTheItem:
        errors::RequestBreak();
        break;
    }
    std::string_view outcome = kWritten;
    try {
      files.WriteItem(kAt, 2, "second item");
    } catch (const errors::BreakEnd&) {
      outcome = kEndedByBreak;
    } catch (const errors::RunError& error) {
      EXPECT_EQ(error.number(), ErrorNumber::kInternalError);
      outcome = kError51;
    }
    EXPECT_EQ(outcome, c.expected);
    EXPECT_EQ(os.count(OsCall::kWrite) - writes, c.writes);
    files.CloseAllFiles();
    if (!c.device) {
      // The item is there once and whole: a retry neither repeats nor drops bytes.
      EXPECT_EQ(ReadFile("B17.ASC"), "first second item");
    }
  }
  // The last row leaves its request pending, which would reach later tests in the same process.
  errors::ClearBreakRequest();
}

}  // namespace
}  // namespace services::files
