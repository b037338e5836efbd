// Checks the bytes of the sample database against the record layouts: the
// 57-byte key records with the key count in record 1, and the 128-byte
// blank-padded address records.
#include "sample_db.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools::sample_db {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a byte
// mismatch wherever the expected content is not empty. Binary mode keeps the bytes exactly as they
// are on disk.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh, empty folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sample_db.XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of `pattern`, and only
    // after it succeeds does `path_` name a real folder. If the constructor throws, the destructor
    // does not run and there is no folder to remove.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload reports file system errors instead of throwing them; an exception
    // leaving the destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would hold the same path, and whichever object died first would remove the folder under
  // the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const char* name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// Fills with blanks on the right: "OBERG" at width 12 gets seven. A text longer than `width` is
// cut to it, so expected values must fit their field.
std::string Padded(std::string bytes, std::size_t width) {
  bytes.resize(width, ' ');
  return bytes;
}

// Reads bytes 12 and 13 as a signed little-endian 16-bit number: 0F 00 gives 15, FF FF gives -1.
// In the header record the same two bytes are the key count. The casts to unsigned char matter
// where char is signed, since a low byte of 0x81 would otherwise turn negative and overwrite the
// high byte. The record must hold at least 14 bytes.
int Pointer(const std::string& record) {
  const auto low = static_cast<unsigned char>(record[12]);
  const auto high = static_cast<unsigned char>(record[13]);
  return static_cast<std::int16_t>(low | (high << 8));
}

// `n` counts from 1, as the pointers and the header do: record 1 starts at byte 0, record 3 at
// byte 114. An offset past the end of the file makes substr throw.
std::string KeyRecord(const SampleDatabase& db, int n) {
  return db.key_file.substr(static_cast<std::size_t>(n - 1) * kKeyRecordLength,
                            kKeyRecordLength);
}

// Also counted from 1, so a key's pointer can be passed as it stands: pointer 3 is the record at
// byte 256.
std::string AddressRecord(const SampleDatabase& db, int n) {
  return db.address_file.substr(
      static_cast<std::size_t>(n - 1) * kAddressRecordLength,
      kAddressRecordLength);
}

bool HasControlByte(const std::string& bytes) {
  for (char c : bytes) {
    // The cast keeps code page letters out: 0x81 must compare as 129, not as a negative number
    // below 32.
    if (static_cast<unsigned char>(c) < 32) return true;
  }
  return false;
}

TEST(SampleDatabase, FilesHoldWholeRecords) {
  const SampleDatabase db = MakeSampleDatabase();
  EXPECT_EQ(db.key_file.size(), 15 * kKeyRecordLength);
  EXPECT_EQ(db.address_file.size(), 14 * kAddressRecordLength);
}

TEST(SampleDatabase, HeaderRecordHoldsTheKeyCount) {
  const std::string header = KeyRecord(MakeSampleDatabase(), 1);
  EXPECT_EQ(header.substr(0, 12), std::string(12, ' '));
  // The count includes the header record itself: 15 stands for this record and 14 keys.
  EXPECT_EQ(header[12], '\x0F');  // 15, little-endian
  EXPECT_EQ(header[13], '\x00');
}

TEST(SampleDatabase, KeyRecords) {
  struct Case {
    const char* name;
    int record;
    std::string key_name;
    int pointer;
  };
  const Case cases[] = {
      {"first key", 2, "SCHAEFER", 3},
      {"plain key", 3, "OBERG", 4},
      {"deleted key", 4, "||||||SMITH", 5},
      {"key without address", 6, "NEWCUSTOMER", 0},
      {"key to the record with a tab", 8, "TABBERT", 8},
      {"deleted key with pointer 2", 10, "||||||OLD", 2},
      {"second deleted key", 13, "||||||BRAUN", 12},
      {"last key", 15, "MUELLER", 14},
  };
  const SampleDatabase db = MakeSampleDatabase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string record = KeyRecord(db, c.record);
    EXPECT_EQ(record.substr(0, 12), Padded(c.key_name, 12));
    EXPECT_EQ(Pointer(record), c.pointer);
  }
}

TEST(SampleDatabase, UnreadKeyFieldsAreZeroIntegersAndBlankText) {
  const SampleDatabase db = MakeSampleDatabase();
  // Covers the rest of the record after the pointer: 8 + 32 + 2 + 1 = 43 bytes, which with the
  // first 14 make 57. The zero runs use the count constructor because a string literal would end
  // at its first zero byte.
  const std::string tail =
      std::string(8, '\0') + std::string(32, ' ') + std::string(2, '\0') + " ";
  for (int n = 1; n <= 15; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(KeyRecord(db, n).substr(14), tail);
  }
}

TEST(SampleDatabase, AddressNamesAreCodePage437) {
  struct Case {
    const char* name;
    int record;
    std::string name_field;
  };
  // Some literals are split because a hex escape swallows every hex digit after it: "\x84"
  // directly followed by "fer" would take in the f and the e as well. "J\x81rgen" needs no split,
  // as r is not a hex digit.
  const Case cases[] = {
      {"u and a umlaut", 3,
       "J\x81rgen Sch\x84"
       "fer"},
      {"o and O umlaut", 4,
       "Bj\x94rn \x99"
       "berg"},
      {"e acute", 6,
       "Ren\x82"
       "e Dubois"},
      {"e acute and n tilde", 7, "Jos\x82 Mu\xA4oz"},
      {"c cedilla", 9, "Fran\x87ois Gar\x87on"},
      {"plain ASCII", 10, "Mary Jones"},
  };
  const SampleDatabase db = MakeSampleDatabase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AddressRecord(db, c.record).substr(0, kNameWidth),
              Padded(c.name_field, kNameWidth));
  }
}

// The four address lines start at bytes 28, 53, 78 and 103, each 25 wide, and so end exactly at
// byte 128. An unused line is all blanks.
TEST(SampleDatabase, AddressLinesAreBlankPaddedToTheirWidth) {
  const std::string record = AddressRecord(MakeSampleDatabase(), 3);
  EXPECT_EQ(record.substr(28, 25), Padded("Lindenstra\xE1"
                                          "e 12",
                                          25));
  EXPECT_EQ(record.substr(53, 25), Padded("80331 M\x81nchen", 25));
  EXPECT_EQ(record.substr(78, 25), Padded("Germany", 25));
  EXPECT_EQ(record.substr(103, 25), std::string(25, ' '));
}

TEST(SampleDatabase, OnlyRecord8HoldsAControlByte) {
  const SampleDatabase db = MakeSampleDatabase();
  for (int n = 1; n <= 14; ++n) {
    SCOPED_TRACE(n);
    // Comparing the two truth values checks both directions: record 8 must hold a control byte and
    // the other thirteen must not.
    EXPECT_EQ(HasControlByte(AddressRecord(db, n)), n == 8);
  }
  // The tab stands inside address line 1.
  EXPECT_EQ(AddressRecord(db, 8).substr(28, 25), Padded("Hauptstrasse\t7", 25));
}

// These two records fill the first 256 bytes, which is what puts the address of the first key,
// pointer 3, in its place.
TEST(SampleDatabase, Records1And2ArePresent) {
  const SampleDatabase db = MakeSampleDatabase();
  EXPECT_EQ(AddressRecord(db, 1).substr(0, kNameWidth),
            Padded("Reserved record 1", kNameWidth));
  EXPECT_EQ(AddressRecord(db, 2).substr(0, kNameWidth),
            Padded("Reserved record 2", kNameWidth));
}

TEST(Cp437FromUtf8, RejectsLettersOutsideItsTable) {
  // ASCII passes unchanged and the two-byte UTF-8 letter becomes one byte. A letter missing from
  // the table throws instead of being replaced, so text cannot be altered unnoticed.
  EXPECT_EQ(Cp437FromUtf8("a\u00E4"), "a\x84");
  EXPECT_THROW(Cp437FromUtf8("\u00F8"), std::invalid_argument);    // ø
  EXPECT_THROW(Cp437FromUtf8("S\u00E3o"), std::invalid_argument);  // ã
}

TEST(Cp850FromUtf8, PortugueseLettersAndNoOthers) {
  EXPECT_EQ(Cp850FromUtf8("S\u00E3o Jo\u00E3o"), "S\xC6o Jo\xC6o");
  EXPECT_EQ(Cp850FromUtf8("\u00D3scar Sim\u00F5es 2\u00BA"),
            "\xE0scar Sim\xE4"
            "es 2\xA7");
  EXPECT_EQ(Cp850FromUtf8("\u00C1\u00C2\u00C3\u00C7\u00C9\u00CA"),
            "\xB5\xB6\xC7\x80\x90\xD2");
  // Code page 850 itself has both of these letters; the function's table is narrower than the code
  // page and refuses them all the same.
  EXPECT_THROW(Cp850FromUtf8("\u00F8"), std::invalid_argument);  // ø
  EXPECT_THROW(Cp850FromUtf8("\u00E4"), std::invalid_argument);  // ä
}

// --- The sample archive ------------------------------------------------

const ArchiveFile* FindFile(const std::vector<ArchiveFile>& files,
                            const std::string& path) {
  // Paths are compared with their case, which keeps wien/KUNDEN.KEY apart from wien/kunden.key.
  // The result points into `files`, so it is valid only while that vector lives unchanged; nullptr
  // means no such path.
  for (const ArchiveFile& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

// One billing code of the archive as its two files lay it out: the record
// counts and cut bytes, the key walk's damage.
struct CodeShape {
  // The number stored in the header, which may be above or below the records really present.
  int key_count = 0;
  std::size_t key_records = 0;      // whole records, header included
  std::size_t key_cut_bytes = 0;    // bytes after the last whole record
  std::size_t address_records = 0;  // whole records
  std::size_t address_cut_bytes = 0;
  int deleted = 0;            // walked keys with the "||||||" mark
  int past_address_file = 0;  // walked live keys past the whole records
  int control_byte = 0;       // walked live keys to such a record
};

// Splits both files into whole records and a remainder, then follows the keys to their addresses.
// For 201 key bytes that gives 3 records and 30 cut bytes. `keys` must hold at least the 14 bytes
// that Pointer reads.
CodeShape ShapeOf(const std::string& keys, const std::string& addresses) {
  CodeShape shape;
  shape.key_records = keys.size() / kKeyRecordLength;
  shape.key_cut_bytes = keys.size() % kKeyRecordLength;
  shape.address_records = addresses.size() / kAddressRecordLength;
  shape.address_cut_bytes = addresses.size() % kAddressRecordLength;
  shape.key_count = Pointer(keys.substr(0, kKeyRecordLength));
  // The smaller number ends the walk. A count of 3 over 6 records stops at record 3; a count of 9
  // over 5 records stops at record 5, before substr could reach past the file.
  const int walked =
      std::min<int>(shape.key_count, static_cast<int>(shape.key_records));
  for (int n = 2; n <= walked; ++n) {
    const std::string record = keys.substr(
        static_cast<std::size_t>(n - 1) * kKeyRecordLength, kKeyRecordLength);
    const int pointer = Pointer(record);
    // The mark is tested first, so a deleted key counts once, as deleted, wherever its pointer
    // leads.
    if (record.rfind("||||||", 0) == 0) {
      ++shape.deleted;
    } else if (pointer > 2 &&
               static_cast<std::size_t>(pointer) > shape.address_records) {
      ++shape.past_address_file;
    } else if (pointer > 2 &&
               HasControlByte(addresses.substr(
                   static_cast<std::size_t>(pointer - 1) * kAddressRecordLength,
                   kAddressRecordLength))) {
      ++shape.control_byte;
    }
  }
  return shape;
}

TEST(SampleArchive, EachCodeHoldsItsDamage) {
  struct Case {
    const char* code;  // folder/NAME, the files NAME.KEY and NAME.ADD
    const char* key_ext;
    const char* address_ext;
    int key_count;
    std::size_t key_records, key_cut, address_records, address_cut;
    int deleted, past_end, control;
  };
  // The columns follow the fields of Case. In the first row, the 3 deleted keys are SMITH, OLD and
  // BRAUN, and the 1 under `control` is TABBERT, whose address holds the tab.
  const Case cases[] = {
      {"bristol/SAMPLE", "KEY", "ADD", 15, 15, 0, 14, 0, 3, 0, 1},
      // a count below the records present
      {"bristol/LEDGER", "KEY", "ADD", 3, 6, 0, 7, 0, 0, 0, 0},
      // a count above the records present, a pointer past the end
      {"lyon/CLIENTS", "KEY", "ADD", 9, 5, 0, 5, 0, 1, 1, 0},
      // both files cut inside a record, a key to the cut record
      {"lyon/ARCHIVE", "KEY", "ADD", 4, 3, 30, 3, 60, 0, 1, 0},
      {"wien/KUNDEN", "KEY", "ADD", 3, 3, 0, 4, 0, 0, 0, 0},
      {"wien/kunden", "key", "add", 2, 2, 0, 3, 0, 0, 0, 0},
      // control bytes other than a tab
      {"wien/STEUER", "KEY", "ADD", 4, 4, 0, 5, 0, 0, 0, 2},
      // stored in code page 850, a deleted key and nothing else
      {"lisboa/CLIENTES", "KEY", "ADD", 7, 7, 0, 8, 0, 1, 0, 0},
      {"lisboa/FORNECED", "KEY", "ADD", 3, 3, 0, 4, 0, 0, 0, 0},
  };
  const std::vector<ArchiveFile> files = MakeSampleArchive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const ArchiveFile* keys =
        FindFile(files, std::string(c.code) + "." + c.key_ext);
    const ArchiveFile* addresses =
        FindFile(files, std::string(c.code) + "." + c.address_ext);
    // ASSERT leaves the test at once, which the dereferences below depend on; the remaining cases
    // are then not run.
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(addresses, nullptr);
    const CodeShape shape = ShapeOf(keys->bytes, addresses->bytes);
    EXPECT_EQ(shape.key_count, c.key_count);
    EXPECT_EQ(shape.key_records, c.key_records);
    EXPECT_EQ(shape.key_cut_bytes, c.key_cut);
    EXPECT_EQ(shape.address_records, c.address_records);
    EXPECT_EQ(shape.address_cut_bytes, c.address_cut);
    EXPECT_EQ(shape.deleted, c.deleted);
    EXPECT_EQ(shape.past_address_file, c.past_end);
    EXPECT_EQ(shape.control_byte, c.control);
  }
}

TEST(SampleArchive, SeveralOfficesTwinsAndALoneKeyFile) {
  const std::vector<ArchiveFile> files = MakeSampleArchive();
  std::set<std::string> offices;
  std::map<std::string, int> spellings;  // upper-cased path: how many
  for (const ArchiveFile& f : files) {
    offices.insert(f.path.substr(0, f.path.find('/')));
    std::string upper = f.path;
    for (char& c : upper) {
      // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    ++spellings[upper];
  }
  EXPECT_EQ(offices,
            (std::set<std::string>{"bristol", "lisboa", "lyon", "wien"}));
  // The office lisboa, which the dialogue's tests take alone, is the
  // archive's.
  std::set<std::string> lisboa;
  for (const ArchiveFile& f : MakeLisboaOffice()) {
    lisboa.insert(f.path);
    EXPECT_EQ(FindFile(files, f.path)->bytes, f.bytes) << f.path;
  }
  EXPECT_EQ(lisboa, (std::set<std::string>{
                        "lisboa/CLIENTES.KEY", "lisboa/CLIENTES.ADD",
                        "lisboa/FORNECED.KEY", "lisboa/FORNECED.ADD"}));
  // Both spellings fold to one upper-cased path, so the twins show as a count of 2.
  EXPECT_EQ(spellings["WIEN/KUNDEN.KEY"], 2);
  EXPECT_EQ(spellings["WIEN/KUNDEN.ADD"], 2);
  EXPECT_NE(FindFile(files, "wien/ALT.KEY"), nullptr);
  // Looking in the folded paths rules out the address file in any mix of upper and lower case.
  EXPECT_EQ(spellings.count("WIEN/ALT.ADD"), 0u);
  // The one sample the dialogue starts with is the archive's too.
  const SampleDatabase sample = MakeSampleDatabase();
  EXPECT_EQ(FindFile(files, "bristol/SAMPLE.KEY")->bytes, sample.key_file);
}

// googletest builds a new fixture for each test, so both folders start empty. The captured output
// has a folder of its own, apart from the one the tool writes to.
class SampleDbTool : public ::testing::Test {
 protected:
  // The tool with `arguments` (each quoted), its standard output and
  // error kept.
  int Run(const std::vector<std::string>& arguments) {
    std::string command = std::string("'") + SAMPLE_DB_BINARY + "'";
    // Single quotes keep the shell from splitting or expanding an argument, so the arguments must
    // not contain a single quote themselves.
    for (const std::string& a : arguments) command += " '" + a + "'";
    command += " >'" + (streams_ / "out").string() + "' 2>'" +
               (streams_ / "err").string() + "'";
    const int status = std::system(command.c_str());
    out_ = ReadFile(streams_ / "out");
    err_ = ReadFile(streams_ / "err");
    // std::system returns a wait status, from which the exit code must be unpacked. If the shell
    // did not end normally the result is -1, which matches no expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Run() { return Run({dir_.path().string()}); }
  TempDir dir_;
  TempDir streams_;
  std::string out_;
  std::string err_;
};

// Twice into two folders: the same files, byte for byte.
TEST_F(SampleDbTool, WritesTheArchiveTheSameEveryTime) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Made inside the loop, so each run gets its own empty folder, removed before the next one
    // starts.
    const TempDir dir;
    ASSERT_EQ(Run({"--archive", dir.path().string()}), 0);
    std::vector<std::string> written;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(dir.path())) {
      // The recursive walk also yields the office folders, which are not in the expected list.
      if (entry.is_regular_file()) {
        written.push_back(
            std::filesystem::relative(entry.path(), dir.path()).string());
      }
    }
    // Directory order is unspecified, so both lists are sorted before they are compared. The twins
    // under wien need a case-sensitive file system to appear as separate files.
    std::sort(written.begin(), written.end());
    const std::vector<ArchiveFile> files = MakeSampleArchive();
    std::vector<std::string> expected;
    for (const ArchiveFile& f : files) {
      expected.push_back(f.path);
      EXPECT_EQ(ReadFile(dir.path() / f.path), f.bytes) << f.path;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
    // A second archive over the first replaces nothing.
    const std::string before = ReadFile(dir.path() / "bristol/SAMPLE.KEY");
    EXPECT_EQ(Run({"--archive", dir.path().string()}), 1);
    EXPECT_EQ(ReadFile(dir.path() / "bristol/SAMPLE.KEY"), before);
  }
}

// A command line the tool does not accept ends with 64, apart from the 1 it gives when files
// already exist. Help wins even after --archive, while -h is no short form of it, and a repeated
// or unknown option is not taken for a folder name.
TEST_F(SampleDbTool, CommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    bool help_out;   // the help on the standard output
    bool usage_err;  // the usage line on the standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, true, false},
      {{"--archive", "--help"}, 0, true, false},
      {{"-h"}, 64, false, true},
      {{"--verbose"}, 64, false, true},
      {{"--archive", "--archive"}, 64, false, true},
      {{"--archive", "--lisboa"}, 64, false, true},
      {{"one", "two"}, 64, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " ...");
    EXPECT_EQ(Run(c.arguments), c.status);
    if (c.help_out) {
      // rfind with position 0 can match only at the very start, so this tests that the help begins
      // with the usage line.
      EXPECT_EQ(out_.rfind("Usage: sample_db [--archive] [FOLDER]\n", 0), 0u)
          << out_;
      EXPECT_NE(out_.find("--archive"), std::string::npos);
      EXPECT_NE(out_.find("code page 850"), std::string::npos);
    } else {
      EXPECT_EQ(out_, "");
    }
    // The whole stream is compared, so any further message on the standard error fails the case.
    EXPECT_EQ(err_,
              c.usage_err ? "usage: sample_db [--archive] [FOLDER]\n" : "");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "a file written";
  }
}

// Without --archive the pair lies directly in the given folder, with no office folder above it.
TEST_F(SampleDbTool, WritesBothFilesUnderTheBillingCode) {
  ASSERT_EQ(Run(), 0);
  const SampleDatabase db = MakeSampleDatabase();
  EXPECT_EQ(ReadFile(dir_ / "SAMPLE.KEY"), db.key_file);
  EXPECT_EQ(ReadFile(dir_ / "SAMPLE.ADD"), db.address_file);
}

TEST_F(SampleDbTool, LeavesExistingFilesAlone) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // tool starts.
  std::ofstream(dir_ / "SAMPLE.KEY") << "mine";
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ReadFile(dir_ / "SAMPLE.KEY"), "mine");
  // One existing file must stop the pair as a whole: a new SAMPLE.ADD beside a foreign SAMPLE.KEY
  // would not belong to it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "SAMPLE.ADD"));
}

}  // namespace
}  // namespace tools::sample_db
