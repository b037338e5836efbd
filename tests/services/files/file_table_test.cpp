// The file table on real files: the checks of every open, field binding,
// record reads, integer decoding and closing.
#include "services/files/file_table.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/files/file_error.hpp"
#include "services/files/posix_os.hpp"
#include "support/device_nodes.hpp"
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

// Passed as the statement of the calls below, so a test can check that a raised error carries the
// same location back in at().
constexpr StatementLocation kAt{266};

// The key file's layout: 57 bytes.
struct KeyFields {
  // The widths used by BindKeyLayout put these at offsets 0, 12, 14, 16, 18, 20, 22, 54 and 56,
  // which add up to 57 bytes.
  Field name, pointer, f2, f3, f4, f5, text, f7, flag;
};

// File 3 must be open already, with a record of at least 57 bytes. With a shorter one the binding
// ends in kFieldOverflow at the first field that crosses the end.
void BindKeyLayout(FileTable& files, KeyFields& k) {
  files.BindFields(kAt, 3,
                   {{12, &k.name},
                    {2, &k.pointer},
                    {2, &k.f2},
                    {2, &k.f3},
                    {2, &k.f4},
                    {2, &k.f5},
                    {32, &k.text},
                    {2, &k.f7},
                    {1, &k.flag}});
}

// Bytes 0, 1, 2, ... so every offset shows in the value.
std::string Counting(std::size_t n, int start = 0) {
  // Counting(w, o) equals the w bytes at offset o of a longer Counting(n), which is how the tests
  // name an expected slice. Values wrap after 255: Counting(3, 254) is 254, 255, 0.
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(static_cast<char>((start + static_cast<int>(i)) & 0xFF));
  }
  return s;
}

class RecordFileTest : public test_support::InTempDir {
 protected:
  // os_ must stay declared before files_: the table is built on a reference to it, and members are
  // destroyed in reverse order, so the table can still close its files through it.
  PosixOs os_;
  FileTable files_{os_};
};

// The name is given in lower case and the file appears in upper case. Reading record 1 of the
// empty file gives zeros in every bound field, and the final size check shows that these zeros
// were never written to disk.
TEST_F(RecordFileTest, MissingFileIsCreatedEmptyAndReadsAsZeros) {
  files_.OpenFile(kAt, "R", 3, "b17.key", 57);
  EXPECT_EQ(Listing(), "B17.KEY");
  EXPECT_EQ(std::filesystem::file_size("B17.KEY"), 0u);
  KeyFields k;
  BindKeyLayout(files_, k);
  files_.ReadRecord(kAt, 3, 1);
  EXPECT_EQ(k.name.value(), std::string(12, '\0'));
  EXPECT_EQ(k.text.value(), std::string(32, '\0'));
  EXPECT_EQ(DecodeInteger(kAt, k.pointer.value()), 0);
  files_.CloseAllFiles();
  EXPECT_EQ(std::filesystem::file_size("B17.KEY"), 0u);
}

TEST_F(RecordFileTest, KeyLayoutBindsTheFieldsAtTheirOffsets) {
  WriteFile("B17.KEY", Counting(57));
  files_.OpenFile(kAt, "R", 3, "B17.KEY", 57);
  KeyFields k;
  BindKeyLayout(files_, k);
  files_.ReadRecord(kAt, 3, 1);
  const struct {
    const Field* field;
    std::size_t offset, width;
  } expected[] = {{&k.name, 0, 12},  {&k.pointer, 12, 2}, {&k.f2, 14, 2},
                  {&k.f3, 16, 2},    {&k.f4, 18, 2},      {&k.f5, 20, 2},
                  {&k.text, 22, 32}, {&k.f7, 54, 2},      {&k.flag, 56, 1}};
  // The offset doubles as the expected first byte value, so a field bound one byte off is caught:
  // pointer must hold 12 and 13, f7 must hold 54 and 55.
  for (const auto& e : expected) {
    SCOPED_TRACE(e.offset);
    EXPECT_EQ(e.field->value(), Counting(e.width, static_cast<int>(e.offset)));
  }
}

// Binding takes effect field by field and is not undone on failure. The first eight fields end at
// byte 56; a ninth of width 2 would end at 58 in a 57-byte record, so it alone stays unbound.
TEST_F(RecordFileTest, LayoutPastTheRecordFailsAtTheCrossingField) {
  WriteFile("B17.KEY", Counting(57));
  files_.OpenFile(kAt, "R", 3, "B17.KEY", 57);
  KeyFields k;
  const std::optional<errors::RunError> raised = RunErrorOf([&] {
    files_.BindFields(kAt, 3,
                      {{12, &k.name},
                       {2, &k.pointer},
                       {2, &k.f2},
                       {2, &k.f3},
                       {2, &k.f4},
                       {2, &k.f5},
                       {32, &k.text},
                       {2, &k.f7},
                       {2, &k.flag}});  // 58: crosses the end
  });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->number(), ErrorNumber::kFieldOverflow);
  EXPECT_EQ(raised->at(), kAt);
  // Reading after the error proves that the fields before the crossing one are bound and follow
  // the record.
  files_.ReadRecord(kAt, 3, 1);
  EXPECT_EQ(k.name.value(), Counting(12));
  EXPECT_EQ(k.f7.value(), Counting(2, 54));
  EXPECT_EQ(k.flag.value(), "");  // never bound
}

// Offsets restart at 0 in each call, and a field named again moves. Here a goes from bytes 0 to 9
// to bytes 3 and 4, while b, absent from the second list, keeps bytes 10 to 14.
TEST_F(RecordFileTest, LaterBindingStartsAgainAtOffsetZero) {
  WriteFile("B17.KEY", Counting(57));
  files_.OpenFile(kAt, "R", 3, "B17.KEY", 57);
  Field a, b, c;
  files_.BindFields(kAt, 3, {{10, &a}, {5, &b}});
  files_.BindFields(kAt, 3, {{3, &c}, {2, &a}});
  files_.ReadRecord(kAt, 3, 1);
  EXPECT_EQ(c.value(), Counting(3));
  EXPECT_EQ(a.value(), Counting(2, 3));
  EXPECT_EQ(b.value(), Counting(5, 10));  // still bound from the first call
  Field zero;
  // A zero width uses up no space, so the 57-byte field after it still starts at 0 and fits
  // exactly. Both values are there without another read, because the buffer already holds record
  // 1.
  files_.BindFields(kAt, 3, {{0, &zero}, {57, &a}});
  EXPECT_EQ(zero.value(), "");
  EXPECT_EQ(a.value(), Counting(57));
  // A negative width is an illegal value, not an overflow; taken as a step it would move the
  // offset backwards.
  EXPECT_RUN_ERROR(files_.BindFields(kAt, 3, {{-1, &a}}),
                   ErrorNumber::kIllegalValue);
}

// Record n starts at byte (n - 1) x 10. Record 4 starts at 30 with 4 bytes left, so its other 6
// come back as zeros, and a record wholly past the end is all zeros instead of an error.
TEST_F(RecordFileTest, RecordsReadByNumberWithZerosPastTheEnd) {
  // Three 10-byte records and a partial fourth of 4 bytes.
  const std::string bytes = Counting(34, 100);
  WriteFile("B17.ADD", bytes);
  files_.OpenFile(kAt, "R", 1, "B17.ADD", 10);
  Field record;
  files_.BindFields(kAt, 1, {{10, &record}});
  const struct Case {
    const char* name;
    std::int64_t number;
    std::string expected;
  } cases[] = {
      {"first", 1, bytes.substr(0, 10)},
      {"third", 3, bytes.substr(20, 10)},
      {"partial last", 4, bytes.substr(30, 4) + std::string(6, '\0')},
      {"beyond the end", 5, std::string(10, '\0')},
      {"far beyond", 32767, std::string(10, '\0')},
      {"first again", 1, bytes.substr(0, 10)},
  };
  // The order of the cases matters because they share one buffer. The partial record follows a
  // full one, so bytes left over from record 3 would show in its last 6 places.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_.ReadRecord(kAt, 1, c.number);
    EXPECT_EQ(record.value(), c.expected);
  }
  EXPECT_EQ(ReadFile("B17.ADD"), bytes);  // never extended
}

TEST_F(RecordFileTest, ReadingChangesEveryBoundFieldAndCachesNothing) {
  WriteFile("B17.ADD", Counting(20));
  files_.OpenFile(kAt, "R", 1, "B17.ADD", 10);
  Field left, right;
  files_.BindFields(kAt, 1, {{4, &left}, {6, &right}});
  files_.ReadRecord(kAt, 1, 1);
  // Kept as a view and not copied into a string: the check further down needs to see the bytes
  // beneath it change when record 2 is read.
  const std::string_view before = left.value();
  files_.ReadRecord(kAt, 1, 1);
  EXPECT_EQ(left.value(), Counting(4));
  files_.ReadRecord(kAt, 1, 2);
  EXPECT_EQ(left.value(), Counting(4, 10));
  EXPECT_EQ(right.value(), Counting(6, 14));
  EXPECT_EQ(before, Counting(4, 10));  // a view onto the one buffer
  // Another program changes record 2: the next read shows it.
  WriteFile("B17.ADD", Counting(10) + "ABCDEFGHIJ");
  // Record 2 was also the last record read, so this call would return the old bytes if the table
  // skipped reads of the record it already holds.
  files_.ReadRecord(kAt, 1, 2);
  EXPECT_EQ(left.value(), "ABCD");
}

// A record number is accepted from 1 up to the last one whose product with the record length fits
// in 32 bits. The bound therefore depends on the length, which is why two files with lengths 128
// and 57 are open.
TEST_F(RecordFileTest, RecordNumberBelowOneOrPast32BitsIsRefused) {
  files_.OpenFile(kAt, "R", 1, "B17.ADD", 128);
  files_.OpenFile(kAt, "R", 3, "B17.KEY", 57);
  const struct Case {
    const char* name;
    std::int16_t file;
    std::int64_t number;
    std::optional<ErrorNumber> expected;
  } cases[] = {
      {"zero", 1, 0, ErrorNumber::kBadRecordNumber},
      {"minus one", 1, -1, ErrorNumber::kBadRecordNumber},
      {"most negative", 1, INT64_MIN, ErrorNumber::kBadRecordNumber},
      {"one", 1, 1, std::nullopt},
      {"largest 16-bit", 1, 32767, std::nullopt},
      // 33554431 x 128 = 0xFFFFFF80 still fits; one more does not.
      {"last that fits, 128", 1, 33554431, std::nullopt},
      {"first past, 128", 1, 33554432, ErrorNumber::kBadRecordNumber},
      // 75350303 x 57 = 0xFFFFFFEF fits; 75350304 x 57 = 0x1_0000_0020.
      {"last that fits, 57", 3, 75350303, std::nullopt},
      {"first past, 57", 3, 75350304, ErrorNumber::kBadRecordNumber},
      {"largest", 1, INT64_MAX, ErrorNumber::kBadRecordNumber},
  };
  // INT64_MAX also tests the check's own arithmetic, since that number times 128 does not fit in
  // 64 bits and a wrapped product could look small. The accepted numbers read zeros, as both files
  // are empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorNumberOf([&] { files_.ReadRecord(kAt, c.file, c.number); }),
              c.expected);
  }
  // Reads close to 4 GiB past the end must not make the file grow.
  EXPECT_EQ(std::filesystem::file_size("B17.ADD"), 0u);
}

TEST_F(RecordFileTest, EachReadIsOnePositionedReadAndNoWrite) {
  FaultyOs os;
  FileTable files(os);
  WriteFile("B17.ADD", Counting(300));
  files.OpenFile(kAt, "R", 1, "B17.ADD", 128);
  // The calls made by the open are left out, so the difference below belongs to the three reads
  // alone.
  const int calls_after_open = os.total();
  files.ReadRecord(kAt, 1, 1);
  // Record 3 starts at byte 256 of 300, so the host has just 44 of its 128 bytes. Even this short
  // read costs a single call, and asking for the same record again costs another.
  files.ReadRecord(kAt, 1, 3);
  files.ReadRecord(kAt, 1, 3);
  EXPECT_EQ(os.count(OsCall::kPRead), 3);
  // The total matches the positioned reads, so no size query or seek goes along with a read.
  EXPECT_EQ(os.total() - calls_after_open, 3);
  EXPECT_EQ(os.count(OsCall::kWrite), 0);
}

// A held front gives, record by record and byte by byte, what positioned
// reads give, and asks the host nothing more for what lies within it.
TEST_F(RecordFileTest, AHeldFrontGivesWhatTheFileGivesAndAsksTheHostOnce) {
  constexpr int kLength = 10;
  const struct Case {
    const char* name;
    std::size_t file_bytes;
    // The most bytes HoldFront may keep in memory; where the file is longer, the rest stays with
    // the host.
    std::uint64_t limit;
    std::size_t held;       // what HoldFront reports
    std::size_t grown = 0;  // bytes added once the file is open
  } cases[] = {
      {"file shorter than the limit, last record cut", 34, 100, 34},
      {"file of whole records, shorter", 30, 100, 30},
      {"file as long as the limit", 40, 40, 40},
      {"file longer: the limit ends a record", 55, 30, 30},
      {"file longer: the limit cuts a record", 55, 25, 25},
      {"empty file", 0, 100, 0},
      {"a limit of nothing", 55, 0, 0},
      {"more than one piece of a mebibyte", (1u << 20) * 2 + 7, (1u << 20) * 3,
       (1u << 20) * 2 + 7},
      // Held as far as the first size and one byte: the rest is read from
      // the file as it is.
      {"a file that grew since it was opened", 34, 100, 35, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("B17.ADD", Counting(c.file_bytes, 3));
    // plain is the reference and reads from the file throughout; held answers from its front where
    // it can. They have separate Os objects so that the counter sees the calls of held alone.
    FileTable plain(os_);
    FaultyOs counted;
    FileTable held(counted);
    plain.OpenFile(kAt, "I", 1, "B17.ADD", kLength);
    held.OpenFile(kAt, "I", 1, "B17.ADD", kLength);
    // The growth has to come after both opens, because the case is about a table whose first look
    // at the size is out of date.
    if (c.grown > 0) {
      WriteFile("B17.ADD", Counting(c.file_bytes + c.grown, 3));
    }
    Field plain_record, held_record;
    plain.BindFields(kAt, 1, {{kLength, &plain_record}});
    held.BindFields(kAt, 1, {{kLength, &held_record}});
    EXPECT_EQ(held.HoldFront(1, c.limit), c.held);
    // A second call with a larger limit must neither read more nor replace the front; it reports
    // the amount held from the first call.
    EXPECT_EQ(held.HoldFront(1, c.limit + 50), c.held);  // once only
    const int reads_before = counted.count(OsCall::kPRead);
    int reads_beyond = 0;  // of what the front does not settle
    // True when the end of the file was met inside the limit. The table then knows that nothing
    // follows, so even reads past the end cost no host call. With 34 bytes and limit 100 it is
    // true; with 40 and 40 it is false, as the front cannot tell whether more follows.
    const bool ends = c.held < c.limit && c.grown == 0;
    const std::size_t file_bytes = c.file_bytes + c.grown;
    // Goes at least two records past the end of the file. For 34 bytes the last number is 34 / 10
    // + 3 = 6, while the data stops inside record 4.
    const std::int64_t last =
        static_cast<std::int64_t>(file_bytes) / kLength + 3;
    for (std::int64_t n = 1; n <= last; ++n) {
      SCOPED_TRACE(n);
      const std::uint64_t end = static_cast<std::uint64_t>(n) * kLength;
      // A record is served from the front if it lies there whole. With 25 bytes held, record 2
      // ends at 20 and is free, but record 3 ends at 30 and costs one host read although its first
      // 5 bytes are held.
      if (end > c.held && !ends) ++reads_beyond;
      // The returned byte counts are compared as well as the contents, since a partial record and
      // one padded by real zeros would otherwise look alike.
      EXPECT_EQ(held.ReadRecord(kAt, 1, n), plain.ReadRecord(kAt, 1, n));
      EXPECT_EQ(held_record.value(), plain_record.value());
    }
    // The step gives about fourteen offsets whatever the file size, 2 apart for 34 bytes and about
    // 160,000 apart for the large case. The lower bound of 1 keeps the loop moving when the file
    // is empty or tiny.
    for (std::uint64_t offset = 0; offset <= file_bytes + 3;
         offset += std::max<std::size_t>(1, file_bytes / 13)) {
      SCOPED_TRACE(offset);
      // Both buffers start with the same filler, so the places after the last byte read must also
      // end up equal.
      std::string from_plain(17, '*');
      std::string from_held(17, '*');
      std::size_t got = 0;
      // Short counts are allowed; together they give the same bytes.
      while (got < from_held.size()) {
        // Each round asks for what is still missing, from where the last one stopped. With 25
        // bytes held and offset 20, the front gives 5 bytes and the next request starts at 25 and
        // goes to the host.
        const std::size_t more = held.ReadBytes(
            1, offset + got,
            std::span<char>(from_held.data() + got, from_held.size() - got));
        // Counted before the test for 0, because a request that finds the end of the file has
        // still cost a host read.
        if (offset + got >= c.held && !ends) ++reads_beyond;
        if (more == 0) break;
        got += more;
      }
      const std::size_t want = plain.ReadBytes(1, offset, from_plain);
      EXPECT_EQ(got, want);
      EXPECT_EQ(from_held, from_plain);
    }
    // Exact equality guards both ways: an extra read would mean the front was bypassed, a missing
    // one that bytes were given which the front does not settle.
    EXPECT_EQ(counted.count(OsCall::kPRead) - reads_before, reads_beyond);
  }
}

TEST_F(RecordFileTest, AFailingReadOfTheFrontIsAReadErrorAndHoldsNothing) {
  WriteFile("B17.ADD", Counting(300));
  FaultyOs os;
  FileTable files(os);
  files.OpenFile(kAt, "I", 1, "B17.ADD", 128);
  // Set after the open, so the first positioned read to come is the one HoldFront makes.
  os.FailCall(OsCall::kPRead, 1, EIO);
  try {
    files.HoldFront(1, 4096);
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    // The failure arrives as a FileError, which tells the operation and the host's errno.
    EXPECT_EQ(e.operation(), FileOperation::kRead);
    EXPECT_EQ(e.host_errno(), EIO);
  }
  // Nothing held: the next read goes to the file, and gives its bytes.
  Field record;
  files.BindFields(kAt, 1, {{128, &record}});
  // Record 2 covers bytes 128 to 255, inside the 4096 asked for. Had any failed front been kept,
  // the read below could be answered without the host and the count would not rise.
  const int reads = os.count(OsCall::kPRead);
  EXPECT_EQ(files.ReadRecord(kAt, 1, 2), 128u);
  EXPECT_EQ(record.value(), Counting(300).substr(128, 128));
  EXPECT_EQ(os.count(OsCall::kPRead), reads + 1);
  // Number 2 was never opened, so it is refused as a bad file number before any reading.
  EXPECT_RUN_ERROR(files.HoldFront(2, 10), ErrorNumber::kBadFileNumber);
}

TEST_F(RecordFileTest, OpenChecksRaiseTheirNumberAndLeaveNoEntry) {
  const struct Case {
    const char* name;
    std::string mode;
    std::string file_name;
    int record_length;
    std::optional<ErrorNumber> expected;
    const char* created;  // what the folder holds afterwards
  } cases[] = {
      {"empty mode", "", "B17.KEY", 57, ErrorNumber::kBadFileMode, ""},
      {"no mode letter", "X", "B17.KEY", 57, ErrorNumber::kBadFileMode, ""},
      {"blank first", " R", "B17.KEY", 57, ErrorNumber::kBadFileMode, ""},
      {"lower-case r", "r", "B17.KEY", 57, std::nullopt, "B17.KEY"},
      {"rest ignored", "Rubbish", "B17.KEY", 57, std::nullopt, "B17.KEY"},
      {"empty name", "R", "", 57, ErrorNumber::kBadFileName, ""},
      {"length 0", "R", "B17.KEY", 0, ErrorNumber::kIllegalValue, ""},
      {"length -1", "R", "B17.KEY", -1, ErrorNumber::kIllegalValue, ""},
      {"length 1", "R", "B17.KEY", 1, std::nullopt, "B17.KEY"},
      {"length 32735", "R", "B17.KEY", 32735, std::nullopt, "B17.KEY"},
      {"length 32736", "R", "B17.KEY", 32736, ErrorNumber::kIllegalValue, ""},
      {"output ignores length", "O", "B17.ASC", 0, std::nullopt, "B17.ASC"},
      // The checks run in their order: the first failing one is raised.
      {"mode before name", "", "", 0, ErrorNumber::kBadFileMode, ""},
      {"name before length", "R", "", 0, ErrorNumber::kBadFileName, ""},
      {"device with a bad length", "R", "LPT1:", 0, ErrorNumber::kIllegalValue,
       ""},
      {"length before the host", "R", "C:B17.KEY", 0,
       ErrorNumber::kIllegalValue, ""},
  };
  // Every case uses a new table and an empty folder, so number 3 is free and the listing shows
  // what this open alone created. Accepted record lengths run from 1 to 32735, and output mode
  // takes a length of 0 as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int descriptors = OpenDescriptorCount();
    {
      FileTable files(os_);
      EXPECT_EQ(ErrorNumberOf([&] {
                  files.OpenFile(kAt, c.mode, 3, c.file_name, c.record_length);
                }),
                c.expected);
      // Binding an empty list touches no field, which makes it a probe for the entry: it succeeds
      // if number 3 is open and raises kBadFileNumber if the failed open left nothing behind.
      EXPECT_EQ(ErrorNumberOf([&] { files.BindFields(kAt, 3, {}); }),
                c.expected ? std::optional(ErrorNumber::kBadFileNumber)
                           : std::nullopt);
      if (c.expected) {
        // Checked while the table still exists, because its destructor could hide a descriptor
        // that a failed open had left.
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
      }
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(Listing(), c.created);
    // Whatever the case created must go, or it would appear in the next case's listing.
    std::filesystem::remove_all("B17.KEY");
    std::filesystem::remove_all("B17.ASC");
  }
}

TEST_F(RecordFileTest, FileNumberInUseIsRefusedAlsoForTheSameName) {
  WriteFile("B17.KEY", Counting(57));
  files_.OpenFile(kAt, "R", 3, "B17.KEY", 57);
  // Counted after the first open, so that the refused ones must neither open anything nor close
  // the file in use.
  const int descriptors = OpenDescriptorCount();
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "R", 3, "B17.KEY", 57),
                   ErrorNumber::kFileAlreadyOpen);
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "O", 3, "OTHER.ASC", 128),
                   ErrorNumber::kFileAlreadyOpen);
  // The file number check comes before the host sees the name.
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "R", 3, "C:X.KEY", 57),
                   ErrorNumber::kFileAlreadyOpen);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(Listing(), "B17.KEY");
  Field all;
  files_.BindFields(kAt, 3, {{57, &all}});  // the first entry is intact
  files_.ReadRecord(kAt, 3, 1);
  EXPECT_EQ(all.value(), Counting(57));
  // Any 16-bit number is a file number.
  files_.OpenFile(kAt, "R", -32768, "B17.KEY", 57);
  // Two more entries on the same file: several record-mode numbers may share it, since it is the
  // number that must be free and not the name.
  files_.OpenFile(kAt, "R", 0, "B17.KEY", 57);
}

// Two different ways to the same error. Number 3 is not open at all, while number 2 is open but
// for output, which ReadRecord refuses and BindFields does not. With no record behind it, a field
// of width 0 fits and one of width 1 overflows.
TEST_F(RecordFileTest, NotOpenOrNotRecordModeIsError52) {
  files_.OpenFile(kAt, "O", 2, "B17.ASC", 128);
  Field f;
  EXPECT_RUN_ERROR(files_.BindFields(kAt, 3, {{1, &f}}),
                   ErrorNumber::kBadFileNumber);
  EXPECT_RUN_ERROR(files_.ReadRecord(kAt, 3, 1), ErrorNumber::kBadFileNumber);
  EXPECT_RUN_ERROR(files_.ReadRecord(kAt, 2, 1), ErrorNumber::kBadFileNumber);
  // Binding accepts any mode; an output file has no record to bind into.
  files_.BindFields(kAt, 2, {{0, &f}});
  EXPECT_RUN_ERROR(files_.BindFields(kAt, 2, {{1, &f}}),
                   ErrorNumber::kFieldOverflow);
}

TEST_F(RecordFileTest, NameIsCutTo255BytesAndUpperCased) {
  files_.OpenFile(kAt, "R", 1, std::string(300, 'a'), 10);
  EXPECT_EQ(Listing(), std::string(255, 'A'));
  files_.CloseAllFiles();
  // Cleared so that the second listing holds the other name alone.
  std::filesystem::remove(std::string(255, 'A'));
  // Only a..z change: the CP437 a umlaut (0x84) and the other bytes stay.
  files_.OpenFile(kAt, "R", 1, "b\x84{`~_.key", 10);
  // The single byte 0x84 reaches the host as the Unicode letter, while the ASCII letters around it
  // are raised to upper case.
  EXPECT_EQ(Listing(), "B\u00e4{`~_.KEY");
}

TEST_F(RecordFileTest, ReadOnlyFileIsRefusedAndLeftUnchanged) {
  // The owner-write bit decides, for root too.
  for (const mode_t mode : {0444, 0466, 0000}) {
    SCOPED_TRACE(mode);
    WriteFile("B17.KEY", "keep me");
    ASSERT_EQ(::chmod("B17.KEY", mode), 0);
    const auto written = std::filesystem::last_write_time("B17.KEY");
    const int descriptors = OpenDescriptorCount();
    EXPECT_RUN_ERROR(files_.OpenFile(kAt, "R", 3, "B17.KEY", 57),
                     ErrorNumber::kPathFileAccessError);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_RUN_ERROR(files_.BindFields(kAt, 3, {}),
                     ErrorNumber::kBadFileNumber);
    // Write permission has to come back before the next round rewrites the file, and read
    // permission before ReadFile after mode 0000. A chmod leaves the last write time alone, so the
    // comparison below still holds.
    ASSERT_EQ(::chmod("B17.KEY", 0644), 0);
    EXPECT_EQ(ReadFile("B17.KEY"), "keep me");
    EXPECT_EQ(std::filesystem::last_write_time("B17.KEY"), written);
  }
  // Writable by its owner: opened.
  files_.OpenFile(kAt, "R", 3, "B17.KEY", 57);
}

TEST_F(RecordFileTest, OutputOverAFileOpenAlreadyIsRefusedAndLeavesItWhole) {
  struct Case {
    const char* name;
    const char* export_name;
    // Makes the second name for the key file. It runs after B17.KEY is written because a hard link
    // needs an existing target.
    void (*link)();
  } cases[] = {
      {"the same name", "B17.KEY", [] {}},
      {"a symbolic link to it", "B17.ASC",
       [] { std::filesystem::create_symlink("B17.KEY", "B17.ASC"); }},
      {"a hard link to it", "B17.ASC",
       [] { std::filesystem::create_hard_link("B17.KEY", "B17.ASC"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's link and not the file it leads to; a name left in place would
    // make the next link creation fail.
    std::filesystem::remove("B17.ASC");
    WriteFile("B17.KEY", "key records");
    c.link();
    files_.OpenFile(kAt, "R", 3, "B17.KEY", 57);
    // The file itself is compared and not its name, so a link is no way around the check. The
    // refusal must come before any emptying, which the content check after closing confirms.
    EXPECT_RUN_ERROR(files_.OpenFile(kAt, "O", 2, c.export_name, 128),
                     ErrorNumber::kPathFileAccessError);
    files_.CloseAllFiles();
    EXPECT_EQ(ReadFile("B17.KEY"), "key records");
  }
  // Once the record file is closed, the same name may be written.
  files_.OpenFile(kAt, "O", 2, "B17.ASC", 128);
}

// Another program puts a symbolic link to the key index in place of the
// export while the export is being opened: right before each call of the
// open in turn, the name is swapped. The key index is never emptied: a
// swap up to the call that opens the name leads the open to the key index,
// which it refuses (75); a later one comes too late to matter, and the
// export goes to the file that was judged.
TEST_F(RecordFileTest, ExportNameSwappedDuringItsOpenLeavesTheKeyIndexWhole) {
  const std::string key_bytes = Counting(57 * 3);
  const auto fresh_files = [&] {
    // The old name must go first. After a swapped run it is a link to the key index, and writing
    // the earlier export through it would overwrite B17.KEY.
    std::filesystem::remove("B17.ASC");
    WriteFile("B17.KEY", key_bytes);
    WriteFile("B17.ASC", "an earlier export");
  };
  // The calls of the export's open when nothing gets in its way.
  std::vector<OsCall> calls;
  {
    fresh_files();
    FaultyOs os;
    FileTable files(os);
    files.OpenFile(kAt, "R", 3, "B17.KEY", 57);
    // The log already holds the calls that opened the key index; from here on it records those of
    // the export.
    const std::size_t before = os.log().size();
    files.OpenFile(kAt, "O", 2, "B17.ASC", 128);
    calls.assign(os.log().begin() + static_cast<std::ptrdiff_t>(before),
                 os.log().end());
  }
  // The call that opens the name (as a path, or by a create).
  const auto opening =
      std::find_if(calls.begin(), calls.end(),
                   [](OsCall call) {
                     return call == OsCall::kOpen || call == OsCall::kCreate;
                   }) -
      calls.begin();
  // Without an opening call in the list, the split between early and late swaps below would have
  // no meaning.
  ASSERT_LT(opening, static_cast<std::ptrdiff_t>(calls.size()));
  // One run for each call in the list, counted from 1 as BeforeCall counts.
  for (std::size_t nth = 1; nth <= calls.size(); ++nth) {
    SCOPED_TRACE("swapped before call " + std::to_string(nth) + " (" +
                 test_support::OsCallName(calls[nth - 1]) + ")");
    fresh_files();
    const int descriptors = OpenDescriptorCount();
    FaultyOs os;
    {
      FileTable files(os);
      files.OpenFile(kAt, "R", 3, "B17.KEY", 57);
      // Set after the key index is open, so nth counts the calls of the export's open and matches
      // the recorded list.
      os.BeforeCall(static_cast<int>(nth), [] {
        std::filesystem::remove("B17.ASC");
        std::filesystem::create_symlink("B17.KEY", "B17.ASC");
      });
      const std::optional<errors::RunError> raised =
          RunErrorOf([&] { files.OpenFile(kAt, "O", 2, "B17.ASC", 128); });
      // opening is counted from 0 and nth from 1, so the opening call itself is number opening +
      // 1. If it stood at index 1, swaps before calls 1 and 2 would be refused and those from call
      // 3 on would come too late.
      if (static_cast<std::ptrdiff_t>(nth) <= opening + 1) {
        EXPECT_TRUE(raised);
        if (raised) {
          EXPECT_EQ(raised->number(), ErrorNumber::kPathFileAccessError);
          EXPECT_EQ(raised->at(), kAt);
        }
      } else {
        EXPECT_FALSE(raised);
        // By now the name leads to the key index, but the write must follow the descriptor opened
        // earlier. The check of the key bytes below would fail if it followed the name.
        files.WriteItem(kAt, 2, "new export");
      }
    }
    // The table's scope has ended, so this covers the refused opens as well as the files closed by
    // its destructor.
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(ReadFile("B17.KEY"), key_bytes);
  }
}

// A missing export that appears, as a link to the key index, between the
// look for it and its create is judged like any existing file.
TEST_F(RecordFileTest, ExportAppearingBeforeItsCreateIsJudgedToo) {
  WriteFile("B17.KEY", "key records");
  FaultyOs os;
  FileTable files(os);
  files.OpenFile(kAt, "R", 3, "B17.KEY", 57);
  // The key index exists and needs no create, so the first create is the one for the export. The
  // link slips in after the lookup found the name missing and before the create runs.
  os.BeforeCall(OsCall::kCreate, 1,
                [] { std::filesystem::create_symlink("B17.KEY", "B17.ASC"); });
  EXPECT_RUN_ERROR(files.OpenFile(kAt, "O", 2, "B17.ASC", 128),
                   ErrorNumber::kPathFileAccessError);
  // The create found the name taken and was not tried a second time; the file at the end of the
  // link was judged instead.
  EXPECT_EQ(os.count(OsCall::kCreate), 1);
  files.CloseAllFiles();
  EXPECT_EQ(ReadFile("B17.KEY"), "key records");
}

TEST_F(RecordFileTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  std::filesystem::create_directory("DIR.KEY");
  // Nobody holds the other end, so an ordinary blocking open for reading alone or writing alone
  // would wait without end.
  ASSERT_EQ(::mkfifo("FIFO.KEY", 0666), 0);
  // A FIFO must not stop the open; the alarm ends the test if it does.
  ::alarm(20);
  const int descriptors = OpenDescriptorCount();
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "R", 3, "DIR.KEY", 57),
                   ErrorNumber::kPathFileAccessError);
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "R", 3, "FIFO.KEY", 57),
                   ErrorNumber::kPathFileAccessError);
  ::alarm(0);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// What is no regular file is judged by a path-only descriptor and refused
// before anything is opened for reading or writing: a device is never
// opened, so a node no driver serves gives 75 like any other.
TEST_F(RecordFileTest, NoDeviceOrFifoIsOpenedForReadingOrWriting) {
  using test_support::DeviceClass;
  // Returns a maker that creates the node when called. For the driverless kind the major number is
  // looked up at run time; if none is found, or the node cannot be made, the maker returns false
  // and the case is skipped.
  const auto node = [](DeviceClass device_class, bool driverless) {
    return [=](const char* name) {
      const std::optional<unsigned> major =
          driverless ? test_support::DriverlessMajor(device_class)
                     : std::optional<unsigned>(
                           device_class == DeviceClass::kCharacter ? 1 : 7);
      return major && test_support::MakeDeviceNode(name, device_class,
                                                   makedev(*major, 3));
    };
  };
  const struct Case {
    const char* name;
    std::function<bool(const char*)> make;  // false: cannot be made here
    bool export_may_be_it;                  // a character device
  } cases[] = {
      {"folder", [](const char* p) { return ::mkdir(p, 0777) == 0; }, false},
      {"FIFO", [](const char* p) { return ::mkfifo(p, 0666) == 0; }, false},
      {"socket", test_support::MakeSocketFile, false},
      {"symbolic link to a folder",
       [](const char* p) { return ::symlink("/", p) == 0; }, false},
      {"the null device's node", node(DeviceClass::kCharacter, false), true},
      {"a character node no driver serves", node(DeviceClass::kCharacter, true),
       true},
      {"a block node (a loop device's)", node(DeviceClass::kBlock, false),
       false},
      {"a block node no driver serves", node(DeviceClass::kBlock, true), false},
      {"symbolic link to the terminal",
       [](const char* p) { return ::symlink("/dev/tty", p) == 0; }, true},
  };
  ::alarm(20);  // ends the test if an open waits for a FIFO's other end
  for (const Case& c : cases) {
    // Mode matters for character devices: they are refused as record files but may take an export.
    for (const char* mode : {"R", "O"}) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + mode);
      // remove_all deletes a symbolic link itself and does not follow it. The cases that link to
      // the root folder and the terminal depend on this.
      std::filesystem::remove_all("THING");
      if (!c.make("THING")) {
        std::printf("[  SKIPPED ] %s: cannot be made here\n", c.name);
        continue;
      }
      // Read without following links, so the later comparison shows that THING itself was neither
      // replaced nor turned into a regular file.
      const auto type = std::filesystem::symlink_status("THING").type();
      const int descriptors = OpenDescriptorCount();
      FaultyOs os;
      {
        FileTable files(os);
        // Whether such a device opens depends on the machine, so success and kDiskNotReady both
        // pass; what must not happen in either case is a truncate.
        if (mode[0] == 'O' && c.export_may_be_it) {
          // A character device takes an export: it is opened then, for
          // writing, and never emptied. One that is not there is 71.
          const std::optional<ErrorNumber> opened =
              ErrorNumberOf([&] { files.OpenFile(kAt, mode, 2, "THING", 1); });
          EXPECT_TRUE(opened == std::nullopt ||
                      opened == ErrorNumber::kDiskNotReady);
          EXPECT_EQ(os.count(OsCall::kTruncate), 0);
        } else {
          EXPECT_RUN_ERROR(files.OpenFile(kAt, mode, 2, "THING", 57),
                           ErrorNumber::kPathFileAccessError);
          // Adding the three counts shows that none of these calls was made: nothing was reopened
          // for data, created or emptied. The count of kOpen is left out because the open that
          // judges the name uses it.
          EXPECT_EQ(os.count(OsCall::kReopen) + os.count(OsCall::kCreate) +
                        os.count(OsCall::kTruncate),
                    0);
        }
      }
      EXPECT_EQ(OpenDescriptorCount(), descriptors);
      EXPECT_EQ(std::filesystem::symlink_status("THING").type(), type);
      EXPECT_EQ(Listing(), "THING");
    }
  }
  ::alarm(0);
}

// Both names exist as links while their targets do not. A create that followed the link would make
// a file under the ELSEWHERE name, so each open is refused and the listing must still show just
// the two links.
TEST_F(RecordFileTest, LinkThatLeadsNowhereMakesNoFileAtItsOtherEnd) {
  std::filesystem::create_symlink("ELSEWHERE.KEY", "B17.KEY");
  std::filesystem::create_symlink("ELSEWHERE.ASC", "B17.ASC");
  const int descriptors = OpenDescriptorCount();
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "R", 3, "B17.KEY", 57),
                   ErrorNumber::kPathFileAccessError);
  EXPECT_RUN_ERROR(files_.OpenFile(kAt, "O", 2, "B17.ASC", 128),
                   ErrorNumber::kPathFileAccessError);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(Listing(), "B17.ASC B17.KEY");
  EXPECT_TRUE(std::filesystem::is_symlink("B17.KEY"));
}

// A missing record file is normally created, but a missing folder is not. Backslash and slash both
// separate folders, and a regular file used as a folder gives the same error as one that is
// absent.
TEST_F(RecordFileTest, MissingDirectoryIsPathNotFoundAndCreatesNothing) {
  WriteFile("B17.KEY", "");
  const struct Case {
    const char* name;
    const char* file_name;
  } cases[] = {
      {"missing directory", "NODIR\\X.KEY"},
      {"missing directory, slash", "NODIR/X.KEY"},
      {"missing inner directory", "NODIR\\SUB\\X.KEY"},
      {"a file as directory", "B17.KEY\\X.KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<errors::RunError> raised =
        RunErrorOf([&] { files_.OpenFile(kAt, "R", 3, c.file_name, 57); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->number(), ErrorNumber::kPathNotFound);
    EXPECT_EQ(raised->at(), kAt);
    EXPECT_EQ(Listing(), "B17.KEY");
  }
}

// Closing frees the numbers and ends the bindings, but a field keeps the bytes it last showed. The
// test reads first, closes, checks the old values, then reuses the numbers to show that later
// reads no longer reach these fields.
TEST_F(RecordFileTest, CloseAllFilesFreesTheNumbersAndFieldsKeepTheirBytes) {
  const int descriptors = OpenDescriptorCount();
  WriteFile("B17.KEY", Counting(57 * 2));
  // Starts at 7 so that the two files differ at every offset they share, and a field showing the
  // wrong file's bytes would be noticed.
  WriteFile("B17.ADD", Counting(128, 7));
  KeyFields k;
  Field name;
  files_.OpenFile(kAt, "R", 3, "B17.KEY", 57);
  files_.OpenFile(kAt, "R", 1, "B17.ADD", 128);
  files_.OpenFile(kAt, "O", 2, "B17.ASC", 128);
  BindKeyLayout(files_, k);
  files_.BindFields(kAt, 1, {{28, &name}});
  files_.ReadRecord(kAt, 3, 2);
  files_.ReadRecord(kAt, 1, 1);
  files_.CloseAllFiles();
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  // Record 2 of the key file starts at byte 57, so its first field holds the values from 57 up,
  // even after the close.
  EXPECT_EQ(k.name.value(), Counting(12, 57));
  EXPECT_EQ(name.value(), Counting(28, 7));
  files_.CloseAllFiles();  // harmless
  EXPECT_EQ(ReadFile("B17.KEY"), Counting(57 * 2));
  EXPECT_EQ(ReadFile("B17.ASC"), "");
  // The numbers are free again; the old fields are bound to nothing.
  files_.OpenFile(kAt, "R", 3, "B17.ADD", 57);
  files_.OpenFile(kAt, "R", 1, "B17.ADD", 128);
  files_.OpenFile(kAt, "O", 2, "B17.ASC", 128);
  // Number 3 now stands for B17.ADD, whose first byte is 7. If k.name were still bound, this read
  // would change it from the values starting at 57.
  files_.ReadRecord(kAt, 3, 1);
  EXPECT_EQ(k.name.value(), Counting(12, 57));
  EXPECT_EQ(name.value(), Counting(28, 7));
}

TEST_F(RecordFileTest, DestroyingTheTableClosesEveryFile) {
  const int descriptors = OpenDescriptorCount();
  // Declared outside the block so that it outlives the table, and its value can be read after the
  // destructor has closed the files.
  Field f;
  {
    FileTable files(os_);
    files.OpenFile(kAt, "R", 3, "B17.KEY", 57);
    files.OpenFile(kAt, "O", 2, "B17.ASC", 128);
    files.BindFields(kAt, 3, {{57, &f}});
    files.ReadRecord(kAt, 3, 1);
    EXPECT_EQ(OpenDescriptorCount(), descriptors + 2);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  // The key file was new and empty, so the 57 bytes kept are the zeros of the record read.
  EXPECT_EQ(f.value(), std::string(57, '\0'));
}

TEST_F(RecordFileTest, CloseFailuresAreNotReportedAndTheOthersAreClosed) {
  FaultyOs os;
  const int descriptors = OpenDescriptorCount();
  FileTable files(os);
  files.OpenFile(kAt, "R", 3, "B17.KEY", 57);
  files.OpenFile(kAt, "R", 1, "B17.ADD", 128);
  files.OpenFile(kAt, "O", 2, "B17.ASC", 128);
  // Hits the first of the three closes, so the two that follow show whether the table carries on
  // after a failure.
  os.FailCall(OsCall::kClose, 1, EIO);
  files.CloseAllFiles();
  EXPECT_EQ(os.count(OsCall::kClose), 3);
  // Holds for the failed one too, because FaultyOs closes the real descriptor even when it reports
  // an error.
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// The first byte is the low one: 03 01 gives 3 + 1 x 256 = 259, and 00 80 gives 0x8000, which is
// -32768 as a signed 16-bit number. Text shorter than two bytes is an illegal value, not a number
// padded with zeros.
TEST(DecodeInteger, LittleEndianTwosComplementOfTheFirstTwoBytes) {
  const struct Case {
    const char* name;
    // Texts that contain a zero byte are built with an explicit length, since a plain literal
    // would end at that byte and leave too few to decode.
    std::string text;
    std::optional<std::int16_t> expected;  // nothing: error 5
  } cases[] = {
      {"259", std::string("\x03\x01", 2), 259},
      {"most negative", std::string("\x00\x80", 2), -32768},
      {"minus one", "\xFF\xFF", -1},
      {"largest", "\xFF\x7F", 32767},
      {"zero", std::string(2, '\0'), 0},
      {"third byte ignored", "\x03\x01\x7F", 259},
      {"one byte", "\x03", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected) {
      EXPECT_EQ(DecodeInteger(kAt, c.text), *c.expected);
    } else {
      EXPECT_RUN_ERROR(DecodeInteger(kAt, c.text), ErrorNumber::kIllegalValue);
    }
  }
}

}  // namespace
}  // namespace services::files
