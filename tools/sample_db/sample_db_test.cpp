// Checks the bytes of the sample database against the record layouts: the
// 57-byte key records with the key count in record 1, and the 128-byte
// blank-padded address records.
#include "sample_db.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tools::sample_db {
namespace {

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
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const char* name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

std::string Padded(std::string bytes, std::size_t width) {
  bytes.resize(width, ' ');
  return bytes;
}

int Pointer(const std::string& record) {
  const auto low = static_cast<unsigned char>(record[12]);
  const auto high = static_cast<unsigned char>(record[13]);
  return static_cast<std::int16_t>(low | (high << 8));
}

std::string KeyRecord(const SampleDatabase& db, int n) {
  return db.key_file.substr(static_cast<std::size_t>(n - 1) * kKeyRecordLength,
                            kKeyRecordLength);
}

std::string AddressRecord(const SampleDatabase& db, int n) {
  return db.address_file.substr(
      static_cast<std::size_t>(n - 1) * kAddressRecordLength,
      kAddressRecordLength);
}

bool HasControlByte(const std::string& bytes) {
  for (char c : bytes) {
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
    EXPECT_EQ(HasControlByte(AddressRecord(db, n)), n == 8);
  }
  // The tab stands inside address line 1.
  EXPECT_EQ(AddressRecord(db, 8).substr(28, 25), Padded("Hauptstrasse\t7", 25));
}

TEST(SampleDatabase, Records1And2ArePresent) {
  const SampleDatabase db = MakeSampleDatabase();
  EXPECT_EQ(AddressRecord(db, 1).substr(0, kNameWidth),
            Padded("Reserved record 1", kNameWidth));
  EXPECT_EQ(AddressRecord(db, 2).substr(0, kNameWidth),
            Padded("Reserved record 2", kNameWidth));
}

TEST(Cp437FromUtf8, RejectsLettersOutsideItsTable) {
  EXPECT_EQ(Cp437FromUtf8("a\u00E4"), "a\x84");
  EXPECT_THROW(Cp437FromUtf8("\u00F8"), std::invalid_argument);  // ø
}

class SampleDbTool : public ::testing::Test {
 protected:
  int Run() {
    const std::string command = std::string("'") + SAMPLE_DB_BINARY + "' '" +
                                dir_.path().string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  TempDir dir_;
};

TEST_F(SampleDbTool, WritesBothFilesUnderTheBillingCode) {
  ASSERT_EQ(Run(), 0);
  const SampleDatabase db = MakeSampleDatabase();
  EXPECT_EQ(ReadFile(dir_ / "SAMPLE.KEY"), db.key_file);
  EXPECT_EQ(ReadFile(dir_ / "SAMPLE.ADD"), db.address_file);
}

TEST_F(SampleDbTool, LeavesExistingFilesAlone) {
  std::ofstream(dir_ / "SAMPLE.KEY") << "mine";
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ReadFile(dir_ / "SAMPLE.KEY"), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "SAMPLE.ADD"));
}

}  // namespace
}  // namespace tools::sample_db
