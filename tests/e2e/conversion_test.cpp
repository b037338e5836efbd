// Whole conversions of the built program on a real terminal emulator: the
// typical run, a run whose echo rows scroll the screen, a billing code with
// no database, a second run over the same billing code, and the two file
// failures a user meets first (a missing folder, a read-only export file).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/dialogue_texts.hpp"
#include "e2e/run_checks.hpp"
#include "e2e/vterm_session.hpp"
#include "gtest/gtest.h"
#include "support/database_files.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::AddressRecord;
using test_support::Database;
using test_support::KeyRecord;
using test_support::ReadFile;
using test_support::WriteFile;

// The typical run: a key count of 5; key 3 points at address record 7,
// which passes the selection rule; keys 2, 4 and 5 are not live (pointer 0,
// deleted, pointer 2). The name holds two code page 437 letters (0x84 ä,
// 0x9A Ü).
struct TypicalDatabase {
  TypicalDatabase() {
    for (int n = 1; n <= 6; ++n) {
      db.addresses.push_back(
          AddressRecord("NOT EXPORTED " + std::to_string(n), "1 Side Street"));
    }
    db.addresses.push_back(record);
    db.keys = {KeyRecord("ADAMS", 0), KeyRecord("M\x84RTA", 7),
               KeyRecord("||||||BAKER", 3), KeyRecord("CLARK", 2)};
  }
  const std::string record = AddressRecord(
      "M\x84rta \x9A"
      "ber",
      "12 High Street", "Flat 3", "Springfield", "IL 62704");
  const std::string name_on_screen = "Märta Über";
  Database db;
};

// The screen text of a 28-byte name field as the echo row shows it.
std::string NameField(std::string_view utf8, size_t glyphs) {
  return std::string(utf8) + std::string(28 - glyphs, ' ');
}

class ConversionTest : public ::testing::Test {
 protected:
  fs::path At(std::string_view name) const { return dir_ / name; }

  test_support::TempDir dir_;
};

TEST_F(ConversionTest, TypicalRunExportsTheOneLiveAddress) {
  TypicalDatabase typical;
  typical.db.Write(dir_.path(), "B17");
  const std::string key_bytes = typical.db.KeyFileBytes();
  const std::string address_bytes = typical.db.AddressFileBytes();

  VtermSession session(ProgramIn(dir_.path()));
  ASSERT_TRUE(EnterBillingCode(session, "b17"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));

  // The entry's NewLine, two rows holding a single blank, the echo row
  // (the head in columns 15 to 31, the name in 32 to 59), a row holding a
  // single blank, " ALL DONE " in columns 15 to 24, and the last NewLine.
  ExpectedScreen expected = FirstScreenWith("b17");
  expected.Put(17, 15, kEchoHead);
  expected.Put(17, 32, NameField(typical.name_on_screen, 10));
  expected.Put(19, 15, kAllDone);
  EXPECT_TRUE(ScreenMatches(session, expected));
  EXPECT_EQ(session.Cursor(), (CursorPos{20, 1}));
  EXPECT_TRUE(ShowsNoErrorReport(session));
  ExpectTerminalHandedBack(session);

  EXPECT_EQ(FilesIn(dir_.path()),
            (std::vector<std::string>{"B17.ADD", "B17.ASC", "B17.KEY"}));
  const std::string exported = ReadFile(At("B17.ASC"));
  EXPECT_EQ(exported.size(), 137u);
  EXPECT_EQ(exported, ExportOf({typical.record}));
  EXPECT_EQ(ReadFile(At("B17.KEY")), key_bytes);
  EXPECT_EQ(ReadFile(At("B17.ADD")), address_bytes);
}

TEST_F(ConversionTest, EchoRowsScrollRowsOneTo24Only) {
  // 30 echo rows: with the 16 rows above them and the 3 below (a single
  // blank, " ALL DONE ", the cursor's row), 49 rows in all, so the text
  // area scrolls by 25 rows.
  constexpr int kExported = 30;
  Database db;
  std::vector<std::string> records;
  for (int i = 1; i <= kExported; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Name %02d", i);
    db.AddAddress(name, "Street");
    records.push_back(db.addresses.back());
  }
  db.Write(dir_.path(), "B17");

  VtermSession session(ProgramIn(dir_.path()));
  ASSERT_TRUE(EnterBillingCode(session, "b17"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));

  // Every row the run writes, top to bottom, as if the screen were tall.
  constexpr int kAllRows = 16 + kExported + 3;
  ExpectedScreen tall = FirstScreenWith("b17", kAllRows);
  for (int i = 1; i <= kExported; ++i) {
    tall.Put(16 + i, 15, kEchoHead);
    tall.Put(16 + i, 32, records[static_cast<size_t>(i - 1)].substr(0, 28));
  }
  tall.Put(kAllRows - 1, 15, kAllDone);
  // The screen shows the last 24 of them in rows 1 to 24; row 25, cleared
  // at the start, is never written or moved.
  ExpectedScreen expected(25, 80);
  std::vector<std::string> gone;
  for (int r = 1; r <= kAllRows; ++r) {
    if (r > kAllRows - 24) {
      expected.Put(r - (kAllRows - 24), 1, tall.Row(r));
    } else {
      std::string row = tall.Row(r);
      row.erase(row.find_last_not_of(' ') + 1);
      gone.push_back(row);
    }
  }
  EXPECT_TRUE(ScreenMatches(session, expected));
  EXPECT_EQ(session.scrollback(), gone);
  EXPECT_EQ(session.Cursor(), (CursorPos{24, 1}));
  for (int c = 1; c <= 80; ++c) {
    EXPECT_TRUE(IsLightGreyOnBlack(session.Cell(25, c))) << "column " << c;
  }
  ExpectTerminalHandedBack(session);
  EXPECT_EQ(ReadFile(At("B17.ASC")), ExportOf(records));
}

TEST_F(ConversionTest, BillingCodeWithoutDatabaseEndsWithFileEmpty) {
  // An export of an earlier run is there; key and address files are not.
  WriteFile(At("B17.ASC"), "an old export\r\n\r\n");

  VtermSession session(ProgramIn(dir_.path()));
  ASSERT_TRUE(EnterBillingCode(session, "b17"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));

  ExpectedScreen expected = FirstScreenWith("b17");
  expected.Put(17, 15, kFileEmpty);
  EXPECT_TRUE(ScreenMatches(session, expected));
  EXPECT_EQ(session.Cursor(), (CursorPos{18, 1}));
  ExpectTerminalHandedBack(session);
  EXPECT_EQ(FilesIn(dir_.path()),
            (std::vector<std::string>{"B17.ADD", "B17.ASC", "B17.KEY"}));
  for (const char* name : {"B17.ADD", "B17.ASC", "B17.KEY"}) {
    EXPECT_EQ(fs::file_size(At(name)), 0u) << name;
  }
}

TEST_F(ConversionTest, SecondRunReplacesTheExportWithTheSameBytes) {
  TypicalDatabase typical;
  Database& db = typical.db;
  for (int i = 1; i <= 3; ++i) db.AddAddress("Second " + std::to_string(i));
  db.Write(dir_.path(), "B17");

  std::string first;
  {
    VtermSession session(ProgramIn(dir_.path()));
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    ASSERT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    first = ReadFile(At("B17.ASC"));
  }
  ASSERT_EQ(first.size(), 135u * 4 + 2);
  // Longer than the export, so a file that is not emptied shows it.
  WriteFile(At("B17.ASC"), first + std::string(500, 'x'));

  VtermSession session(ProgramIn(dir_.path()));
  ASSERT_TRUE(EnterBillingCode(session, "B17"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  EXPECT_EQ(session.Text(22, 15, 10), kAllDone) << session.Dump();
  EXPECT_EQ(ReadFile(At("B17.ASC")), first);
  EXPECT_EQ(ReadFile(At("B17.KEY")), db.KeyFileBytes());
  EXPECT_EQ(ReadFile(At("B17.ADD")), db.AddressFileBytes());
}

TEST_F(ConversionTest, MissingFolderEndsWithError76AndCreatesNothing) {
  TypicalDatabase typical;
  typical.db.Write(dir_.path(), "X");  // the same name one folder up

  VtermSession session(ProgramIn(dir_.path()));
  ASSERT_TRUE(EnterBillingCode(session, "nodir\\x"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(76));

  // The two rows holding a single blank, an empty row, the report.
  EXPECT_TRUE(ShowsErrorReport(session, 76));
  EXPECT_EQ(session.Cursor().row, 18) << session.Dump();
  ExpectedScreen expected = FirstScreenWith("nodir\\x");
  expected.Put(18, 1, session.Row(18));
  EXPECT_TRUE(ScreenMatches(session, expected));
  EXPECT_TRUE(ShowsNoClosingText(session));
  ExpectTerminalHandedBack(session);
  EXPECT_EQ(FilesIn(dir_.path()), (std::vector<std::string>{"X.ADD", "X.KEY"}));
}

TEST_F(ConversionTest, ReadOnlyExportFileEndsWithError75Unchanged) {
  TypicalDatabase typical;
  typical.db.Write(dir_.path(), "B17");
  const std::string old_export = "an old export, kept\r\n\r\n";
  WriteFile(At("B17.ASC"), old_export);
  fs::permissions(At("B17.ASC"), fs::perms(0444));

  VtermSession session(ProgramIn(dir_.path()));
  ASSERT_TRUE(EnterBillingCode(session, "b17"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(75));

  EXPECT_TRUE(ShowsErrorReport(session, 75));
  EXPECT_EQ(session.Cursor().row, 18) << session.Dump();
  EXPECT_TRUE(ShowsNoClosingText(session));
  ExpectTerminalHandedBack(session);
  EXPECT_EQ(ReadFile(At("B17.ASC")), old_export);
  EXPECT_EQ(fs::status(At("B17.ASC")).permissions(), fs::perms(0444));
  EXPECT_EQ(ReadFile(At("B17.KEY")), typical.db.KeyFileBytes());
  EXPECT_EQ(ReadFile(At("B17.ADD")), typical.db.AddressFileBytes());
}

}  // namespace
}  // namespace e2e
