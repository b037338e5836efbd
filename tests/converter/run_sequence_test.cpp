// Whole runs of the converter on real files in a temporary folder, with the
// keys typed on a scripted terminal: what lands in NAME.ASC, what the screen
// shows (rows and columns counted from 1, as the console counts them), and
// how the run ends.
#include "converter/run_sequence.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "converter/statements.hpp"
#include "e2e/dialogue_texts.hpp"
#include "program/entry.hpp"
#include "services/files/posix_os.hpp"
#include "support/database_files.hpp"
#include "support/fake_terminal.hpp"
#include "support/run_test_util.hpp"
#include "support/screen_text.hpp"
#include "support/temp_dir.hpp"

namespace converter {
namespace {

using services::errors::ErrorNumber;
using test_support::AddressRecord;
using test_support::Database;
using test_support::ExpectedScreenText;
using test_support::ExportLine;
using test_support::KeyRecord;
using test_support::ReadFile;
using test_support::ScreenMatches;
using test_support::WriteFile;

struct RunResult {
  program::Ending ended = program::Ending::kAllDone;
  std::optional<ErrorNumber> error;
  std::optional<services::errors::StatementLocation> error_at;
  test_support::ScreenText screen{80};  // as the run left it
  services::console::Position cursor;
};

// " ALL DONE " or "*** FILE EMPTY ***": the run reached one of its ends.
bool EndedNormally(const RunResult& r) {
  return r.ended == program::Ending::kAllDone ||
         r.ended == program::Ending::kFileEmpty;
}

// The dialogue's first screen on 80 columns with `entry` typed at the
// prompt: the intro from row 2, the banner on row 12, the prompt on row 14,
// each from column 15, and the entry right after the prompt.
ExpectedScreenText FirstScreen(std::string_view entry) {
  ExpectedScreenText screen;
  for (std::size_t i = 0; i < e2e::kIntroLines.size(); ++i) {
    screen.Put(2 + static_cast<int>(i), 15, e2e::kIntroLines[i]);
  }
  screen.Put(12, 15, e2e::kBanner);
  screen.Put(14, 15, e2e::kPrompt);
  screen.Put(14, 51, entry);
  return screen;
}

// Where an echo row shows the name field's 28 bytes as stored: right after
// its head, which begins at column 15.
constexpr int kEchoNameColumn = 15 + static_cast<int>(e2e::kEchoHead.size());

class RunSequenceTest : public test_support::InTempDir {
 protected:
  // Types `keys` at the prompt and runs the program to its end.
  RunResult Run(std::string_view keys,
                services::console::Terminal::Size size = {25, 80}) {
    test_support::FakeTerminal terminal(size);
    terminal.Type(keys);
    services::files::PosixOs os;
    program::Run run(terminal, os);
    const program::ProgramResult outcome = run.Perform();
    RunResult result;
    result.ended = outcome.ending;
    if (outcome.error) {
      result.error = outcome.error->number();
      result.error_at = outcome.error->at();
    }
    result.screen = test_support::ScreenText(run.screen());
    result.cursor = run.screen().cursor();
    return result;
  }

  std::filesystem::path Path(std::string_view name) const {
    return dir_ / name;
  }
  bool Exists(std::string_view name) const {
    return std::filesystem::exists(Path(name));
  }
  std::string Export() const { return ReadFile(Path("B17.ASC")); }
};

TEST_F(RunSequenceTest, TypicalRunExportsOneAddressAndEndsWithAllDone) {
  Database db;
  db.keys.push_back(KeyRecord("JONES", 0));  // key 2: no address
  const std::string smith =
      AddressRecord("SMITH JOHN", "12 HIGH STREET", "SPRINGFIELD", "IL 62701");
  db.addresses = {AddressRecord("ONE"),
                  AddressRecord("TWO"),
                  AddressRecord("THREE"),
                  AddressRecord("FOUR"),
                  AddressRecord("FIVE"),
                  AddressRecord("SIX"),
                  smith};
  db.keys.push_back(KeyRecord("SMITH", 7));       // key 3
  db.keys.push_back(KeyRecord("||||||GONE", 4));  // key 4: deleted
  db.keys.push_back(KeyRecord("BROWN", 2));       // key 5: no address
  db.Write(dir_.path(), "B17");

  const RunResult r = Run("b17\r");
  ASSERT_TRUE(EndedNormally(r));
  EXPECT_EQ(Export(), ExportLine(smith) + "\r\n");
  EXPECT_EQ(ExportLine(smith).size(), 135u);
  // Rows 14 to 20: the entry, two single blanks, one echo row, a single
  // blank, the completion message, and the cursor on the row below.
  ExpectedScreenText expected = FirstScreen("b17");
  expected.Put(17, 15, e2e::kEchoHead);
  expected.Put(17, kEchoNameColumn, smith.substr(0, 28));
  expected.Put(19, 15, e2e::kAllDone);
  EXPECT_TRUE(ScreenMatches(r.screen, expected));
  EXPECT_EQ(r.cursor, (services::console::Position{20, 1}));
}

TEST_F(RunSequenceTest, KeyIndexCases) {
  const std::string a3 = AddressRecord("ADDRESS THREE", "LINE ONE");
  const std::string a4 = AddressRecord("ADDRESS FOUR", "LINE ONE");
  const std::string addresses =
      AddressRecord("ONE") + AddressRecord("TWO") + a3 + a4;
  struct Case {
    const char* name;
    std::string key_file;
    std::string expected_export;
  } cases[] = {
      {"key count 2 visits key 2",
       test_support::HeaderRecord(2) + KeyRecord("K", 3) + KeyRecord("K", 4),
       ExportLine(a3) + "\r\n"},
      {"key count beyond the file's end",
       test_support::HeaderRecord(40) + KeyRecord("K", 3),
       ExportLine(a3) + "\r\n"},
      {"pointers 0, 1, 2, -1, -32768 are skipped",
       test_support::HeaderRecord(6) + KeyRecord("K", 0) + KeyRecord("K", 1) +
           KeyRecord("K", 2) + KeyRecord("K", -1) + KeyRecord("K", -32768),
       "\r\n"},
      {"pointer beyond the address file's end",
       test_support::HeaderRecord(2) + KeyRecord("K", 99), "\r\n"},
      {"deleted marker in the first six bytes",
       test_support::HeaderRecord(2) + KeyRecord("||||||X", 3), "\r\n"},
      {"five bars and one other byte is live",
       test_support::HeaderRecord(2) + KeyRecord("|||||X", 3),
       ExportLine(a3) + "\r\n"},
      {"marker only in the last six bytes is live",
       test_support::HeaderRecord(2) + KeyRecord("ABCDEF||||||", 3),
       ExportLine(a3) + "\r\n"},
      {"two keys with one pointer export it twice, in key order",
       test_support::HeaderRecord(4) + KeyRecord("K", 4) + KeyRecord("K", 3) +
           KeyRecord("K", 4),
       ExportLine(a4) + ExportLine(a3) + ExportLine(a4) + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("B17.KEY"), c.key_file);
    WriteFile(Path("B17.ADD"), addresses);
    const RunResult r = Run("B17\r");
    EXPECT_TRUE(EndedNormally(r));
    EXPECT_EQ(Export(), c.expected_export);
    // Exactly one echo row per exported line.
    const std::size_t lines = (c.expected_export.size() - 2) / 135;
    EXPECT_EQ(static_cast<std::size_t>(r.screen.RowsHolding(e2e::kEchoHead)),
              lines);
    // The key index and the address file are never changed.
    EXPECT_EQ(ReadFile(Path("B17.KEY")), c.key_file);
    EXPECT_EQ(ReadFile(Path("B17.ADD")), addresses);
  }
}

TEST_F(RunSequenceTest, KeyCountsBelowTwoShowFileEmptyAndLeaveTheExportEmpty) {
  struct Case {
    const char* name;
    std::string key_file;
  } cases[] = {
      {"key count 1", test_support::HeaderRecord(1) + KeyRecord("K", 3)},
      {"key count 0", test_support::HeaderRecord(0) + KeyRecord("K", 3)},
      {"key count -1", test_support::HeaderRecord(-1) + KeyRecord("K", 3)},
      {"empty file", ""},
      {"12-byte file", std::string(12, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("B17.KEY"), c.key_file);
    WriteFile(Path("B17.ADD"),
              AddressRecord("X") + AddressRecord("Y") + AddressRecord("Z"));
    WriteFile(Path("B17.ASC"), "old export content\r\n");
    const RunResult r = Run("B17\r");
    EXPECT_TRUE(EndedNormally(r));
    EXPECT_EQ(Export(), "");
    // The message on row 17, from column 15, where the first echo row
    // would stand; nothing below it.
    ExpectedScreenText expected = FirstScreen("B17");
    expected.Put(17, 15, e2e::kFileEmpty);
    EXPECT_TRUE(ScreenMatches(r.screen, expected));
  }
}

TEST_F(RunSequenceTest, ThirteenByteKeyFileGivesTheCountOfByteTwelve) {
  std::string key_file(12, 'A');
  key_file.push_back('\x03');  // count 3; the high byte reads as 0
  WriteFile(Path("B17.KEY"), key_file);
  const RunResult r = Run("B17\r");
  EXPECT_TRUE(EndedNormally(r));
  // Keys 2 and 3 lie beyond the end of the file: zero bytes, skipped.
  EXPECT_EQ(Export(), "\r\n");
}

TEST_F(RunSequenceTest, SelectionCases) {
  const std::string good = AddressRecord("GOOD NAME", "GOOD LINE");
  struct Case {
    const char* name;
    std::size_t offset;
    char byte;
    bool exported;
  } cases[] = {
      {"tab", 3, '\t', false},
      {"line feed", 40, '\n', false},
      {"carriage return", 70, '\r', false},
      {"1Ah", 100, '\x1a', false},
      {"zero byte", 20, '\0', false},
      {"control byte at record byte 127", 127, '\x1f', false},
      {"byte 127", 10, '\x7f', true},
      {"byte 128", 10, '\x80', true},
      {"byte 255", 10, '\xff', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string record = good;
    record[c.offset] = c.byte;
    WriteFile(Path("B17.KEY"),
              test_support::HeaderRecord(2) + KeyRecord("K", 3));
    WriteFile(Path("B17.ADD"),
              AddressRecord("ONE") + AddressRecord("TWO") + record);
    const RunResult r = Run("B17\r");
    EXPECT_TRUE(EndedNormally(r));
    EXPECT_EQ(Export(), c.exported ? ExportLine(record) + "\r\n" : "\r\n");
    // The echo row shows the name field's 28 bytes as stored.
    EXPECT_EQ(r.screen.Text(17, kEchoNameColumn, 28) == record.substr(0, 28),
              c.exported);
  }
}

TEST_F(RunSequenceTest, RecordOfSpacesAndAPartialLastRecord) {
  WriteFile(Path("B17.KEY"), test_support::HeaderRecord(3) + KeyRecord("K", 3) +
                                 KeyRecord("K", 4));
  // Record 3 is 128 spaces; record 4 is cut off by the end of the file.
  WriteFile(Path("B17.ADD"), std::string(2 * 128, 'x') + std::string(128, ' ') +
                                 std::string(100, 'y'));
  const RunResult r = Run("B17\r");
  EXPECT_TRUE(EndedNormally(r));
  const std::string bar = "|";
  const std::string line = std::string(28, ' ') + bar + std::string(25, ' ') +
                           bar + std::string(25, ' ') + bar +
                           std::string(25, ' ') + bar + std::string(25, ' ') +
                           bar + "\r\n";
  EXPECT_EQ(Export(), line + "\r\n");
  EXPECT_EQ(Export().size(), 137u);
}

TEST_F(RunSequenceTest, MissingDatabaseCreatesThreeEmptyFiles) {
  const RunResult r = Run("abc\r");
  EXPECT_TRUE(EndedNormally(r));
  for (const char* name : {"ABC.KEY", "ABC.ADD", "ABC.ASC"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Exists(name));
    EXPECT_EQ(std::filesystem::file_size(Path(name)), 0u);
  }
  ExpectedScreenText expected = FirstScreen("abc");
  expected.Put(17, 15, e2e::kFileEmpty);
  EXPECT_TRUE(ScreenMatches(r.screen, expected));
}

TEST_F(RunSequenceTest, AnEntryWithAPeriodIsRefusedAndAskedAgain) {
  Database db;
  db.AddAddress("SMITH");
  db.Write(dir_.path(), "B17");
  const RunResult r = Run("B17.ASC\rb17\r");
  EXPECT_TRUE(EndedNormally(r));
  EXPECT_FALSE(Exists("B17.ASC.KEY"));
  EXPECT_EQ(Export().size(), 135u + 2u);
  // The refusal sits on the row below the first entry, from column 15.
  bool refused = false;
  for (int row = 1; row <= r.screen.rows(); ++row) {
    refused = refused || r.screen.RowTrimmed(row) ==
                             std::string(14, ' ') + std::string(e2e::kRefusal);
  }
  EXPECT_TRUE(refused) << r.screen.Dump();
}

TEST_F(RunSequenceTest, EchoRowsScrollTheTextAreaAndLeaveRow25Alone) {
  Database db;
  for (int i = 0; i < 40; ++i) db.AddAddress("NAME " + std::to_string(i));
  db.Write(dir_.path(), "B17");
  const RunResult r = Run("B17\r");
  EXPECT_TRUE(EndedNormally(r));
  EXPECT_EQ(Export().size(), 40u * 135u + 2u);
  // The text area holds the last 24 rows written: the echo rows of NAME 19
  // to NAME 39, a single blank, the completion message, and the last
  // NewLine's empty row. Row 25 stays blank.
  ExpectedScreenText expected;
  for (int row = 1; row <= 21; ++row) {
    expected.Put(row, 15, e2e::kEchoHead);
    expected.Put(row, kEchoNameColumn, "NAME " + std::to_string(row + 18));
  }
  expected.Put(23, 15, e2e::kAllDone);
  EXPECT_TRUE(ScreenMatches(r.screen, expected));
}

TEST_F(RunSequenceTest, AKeyCountOf32767Finishes) {
  // Every key from 2 to 32767 points at record 3.
  std::string keys = test_support::HeaderRecord(32767);
  const std::string key = KeyRecord("K", 3);
  for (int n = 2; n <= 32767; ++n) keys += key;
  WriteFile(Path("B17.KEY"), keys);
  WriteFile(Path("B17.ADD"), std::string(3 * 128, 'A'));
  const RunResult r = Run("B17\r");
  EXPECT_TRUE(EndedNormally(r));
  EXPECT_EQ(Export().size(), 32766u * 135u + 2u);
}

TEST_F(RunSequenceTest, MissingDirectoryEndsAtTheKeyIndexWithError76) {
  const RunResult r = Run("NODIR\\X\r");
  ASSERT_EQ(r.error, ErrorNumber::kPathNotFound);
  EXPECT_EQ(r.error_at, At(Statement::kOpenKeyIndex));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  // Two single-blank rows, an empty row, then the report from column 1.
  ExpectedScreenText expected = FirstScreen("NODIR\\X");
  expected.Put(18, 1, "Error 76  at pgm-ctr: 100 ");
  EXPECT_TRUE(ScreenMatches(r.screen, expected));
}

TEST_F(RunSequenceTest, ReadOnlyExportFileEndsWithError75AndStaysUnchanged) {
  Database db;
  db.AddAddress("SMITH");
  db.Write(dir_.path(), "B17");
  WriteFile(Path("B17.ASC"), "keep me\r\n");
  std::filesystem::permissions(Path("B17.ASC"),
                               std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  const RunResult r = Run("B17\r");
  ASSERT_EQ(r.error, ErrorNumber::kPathFileAccessError);
  EXPECT_EQ(r.error_at, At(Statement::kOpenExportFile));
  EXPECT_EQ(Export(), "keep me\r\n");
}

TEST_F(RunSequenceTest, CutNamesThatCoincideNeverEmptyTheDatabase) {
  // Names are cut to 255 bytes: from a 253-byte billing code on, NAME.ADD
  // and NAME.ASC are one name; from 255 on, all three are.
  for (const std::size_t length : {253u, 255u}) {
    SCOPED_TRACE(length);
    const std::string code(length, 'A');
    const std::string cut_add = (code + ".ADD").substr(0, 255);
    WriteFile(Path(cut_add), "address records");
    const RunResult r = Run(code + "\r");
    ASSERT_EQ(r.error, ErrorNumber::kPathFileAccessError);
    EXPECT_EQ(r.error_at, At(Statement::kOpenExportFile));
    EXPECT_EQ(ReadFile(Path(cut_add)), "address records");
  }
}

TEST_F(RunSequenceTest, ASecondRunGivesTheSameExport) {
  Database db;
  for (int i = 0; i < 5; ++i) db.AddAddress("NAME " + std::to_string(i));
  db.Write(dir_.path(), "B17");
  Run("B17\r");
  const std::string first = Export();
  WriteFile(Path("B17.ASC"), first + "junk");
  Run("B17\r");
  EXPECT_EQ(Export(), first);
}

TEST_F(RunSequenceTest, BreakWhileThePromptWaitsTouchesNoFile) {
  const RunResult r = Run("b1");  // the script runs out: the terminal goes
  EXPECT_EQ(r.ended, program::Ending::kBreak);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace converter
