// The run's database read back by SQLite itself: every row as written, the
// raw records byte for byte, the reconciliation, the same content twice,
// and the file in place only when whole, whatever happens to the writer.
#include "batch/database/database.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "batch/exports/formats.hpp"
#include "services/codepage/cp437_text.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/posix_os.hpp"
#include "support/device_nodes.hpp"
#include "support/faulty_os.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace batch {
namespace {

namespace fs = std::filesystem;
using services::files::HostPath;
using services::files::RenameMode;
using test_support::TempDir;

using test_support::Blob;
using test_support::Command;
using test_support::IntegrityCheck;
using test_support::Query;
using test_support::Row;
using test_support::Sha3;
using test_support::Show;
using test_support::SqliteHold;
using test_support::SqliteProgram;
using test_support::Value;
using test_support::WaitForSqliteProgram;

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Text as the database stores a field: as the CSV form writes it
// (trailing blanks cut, then UTF-8), a zero byte, which ends a text for
// SQLite's functions, as \u0000.
std::string StoredText(std::string_view cp437) {
  const std::size_t end = cp437.find_last_not_of(' ');
  std::string text = services::codepage::Cp437ToUtf8(
      end == std::string_view::npos ? "" : cp437.substr(0, end + 1));
  std::string stored;
  for (const char c : text) {
    if (c == '\0') {
      stored += "\\u0000";
    } else {
      stored.push_back(c);
    }
  }
  return stored;
}

// A record of 128 bytes from a text, blank padded.
std::string Record(std::string_view text) {
  std::string record(text.substr(0, 128));
  record.resize(128, ' ');
  return record;
}

const DatabaseRun kRun{"1.0.0", 2, {"--database", "out.db", "data/Ä B"}};

// Totals by their columns, each named as CodeTotal checks at compile time.
DatabaseCodeTotals TotalsOf(
    std::initializer_list<std::pair<std::size_t, std::int64_t>> named) {
  DatabaseCodeTotals totals;
  for (const auto& [column, value] : named) totals[column] = value;
  return totals;
}

// The totals of a code that add up: `exported` lines of `walked` keys.
DatabaseCodeTotals Totals(std::int64_t exported, std::int64_t orphans) {
  return TotalsOf({{CodeTotal("key_count"), exported + 2},
                   {CodeTotal("key_records"), exported + 2},
                   {CodeTotal("key_remainder_bytes"), 0},
                   {CodeTotal("walked"), exported + 1},
                   {CodeTotal("walked_in_key_file"), exported + 1},
                   {CodeTotal("past_key_count"), 1},
                   {CodeTotal("past_key_count_would_be_live"), 0},
                   {CodeTotal("live"), exported},
                   {CodeTotal("exported"), exported},
                   {CodeTotal("not_live_pointer_at_most_2"), 0},
                   {CodeTotal("not_live_deleted_marker"), 1},
                   {CodeTotal("not_live_past_key_file"), 0},
                   {CodeTotal("not_exported_beyond_address_file"), 0},
                   {CodeTotal("not_exported_control_byte"), 0},
                   {CodeTotal("address_records"), 2 + exported + orphans},
                   {CodeTotal("address_remainder_bytes"), 0},
                   {CodeTotal("not_read"), 2},
                   {CodeTotal("reached"), exported},
                   {CodeTotal("orphans"), orphans},
                   {CodeTotal("orphans_no_key"), 0},
                   {CodeTotal("orphans_behind_deleted_keys"), orphans},
                   {CodeTotal("orphans_behind_keys_past_count"), 0},
                   {CodeTotal("orphans_no_key_passing_selection"), 0},
                   {CodeTotal("keys_sharing_a_record"), 0},
                   {CodeTotal("export_bytes"), 135 * exported + 2}});
}

// A code whose rows agree with Totals(exported, orphans): keys 2.. export
// records 3.., then one deleted key and one past the count, and the
// orphans behind deleted keys. Text from every byte of the code page.
// A deleted key's whole record, the fields the batch never reads too,
// and a record past the key count that NAME.KEY's end cuts after 20
// bytes: each kept as stored.
const std::string kDeletedKey(
    "||||||DELETE\x05\x00\x01\x00\x02\x00\x03\x00\x04\x00"
    "NOTE KEPT BY THE BILLING SYSTEM \xFF\xFF\x00",
    57);
const std::string kCutKey(
    "PAST\x01"
    "COUNT\x1F\"<\x01\x00\x09\x00\x00\x00\x00\x00",
    20);

struct CodeFixture {
  std::string code;
  std::vector<std::string> raws;  // the exported records, in line order
  std::vector<std::string> key_names;
  std::vector<std::string> key_records;  // the name, then 45 more bytes
  std::vector<std::string> orphan_raws;

  CodeFixture(std::string name, std::int64_t exported, std::int64_t orphans,
              std::uint32_t seed)
      : code(std::move(name)) {
    std::mt19937 engine(seed);
    const auto byte = [&](int low) {
      return static_cast<char>(
          low + static_cast<int>(engine() % static_cast<unsigned>(256 - low)));
    };
    const char* const kTexts[] = {"<script>alert(1)</script>",
                                  "a \"quoted\", b", "M\x9Aller \x84\xE1",
                                  "   ", "O'Brien;--"};
    for (std::int64_t i = 0; i < exported; ++i) {
      std::string raw;
      for (int b = 0; b < 128; ++b) raw.push_back(byte(32));
      const std::string text = kTexts[i % 5];
      raw.replace(static_cast<std::size_t>(i % 100), text.size(), text);
      if (i % 3 == 0) raw.replace(100, 28, std::string(28, ' '));
      raws.push_back(raw);
      std::string key;
      for (int b = 0; b < 12; ++b) key.push_back(byte(0));
      key_names.push_back(key);
      for (int b = 12; b < 57; ++b) key.push_back(byte(0));
      key_records.push_back(key);
    }
    for (std::int64_t i = 0; i < orphans; ++i) {
      std::string raw;
      for (int b = 0; b < 128; ++b) raw.push_back(byte(0));
      orphan_raws.push_back(raw);
    }
  }

  void AddCode(DatabaseWriter& writer, std::int64_t position = 0) const {
    // Judged, and failing no check.
    writer.AddCode({code, "data", "exported", std::nullopt,
                    Totals(static_cast<std::int64_t>(raws.size()),
                           static_cast<std::int64_t>(orphan_raws.size())),
                    std::string(64, 'a'), std::string(64, 'b'),
                    std::string(64, 'c'), position,
                    std::vector<StrictCheck>{}});
  }

  void Write(DatabaseWriter& writer) const {
    AddCode(writer);
    WriteRows(writer);
  }

  // The code's row, then its rows built in a piece in `folder` and taken
  // whole.
  void WriteInPiece(DatabaseWriter& writer, services::files::Os& os,
                    const fs::path& folder, std::int64_t position,
                    DatabaseFile::Temporary temporary =
                        DatabaseFile::Temporary::kNamelessIfPossible) const {
    DatabasePiece piece(os, HostPath(folder.string()), position, temporary);
    WriteRows(piece);
    piece.Finish();
    AddCode(writer, position);
    writer.AddPiece(piece);
  }

  void WriteRows(DatabaseRowTarget& writer) const {
    const auto exported = static_cast<std::int64_t>(raws.size());
    const auto orphans = static_cast<std::int64_t>(orphan_raws.size());
    for (std::int64_t i = 0; i < exported; ++i) {
      const auto n = static_cast<std::size_t>(i);
      writer.AddAddress(
          {code, i + 1, i + 2, key_names[n], i + 3, raws[n], key_records[n]});
    }
    writer.AddKeyRecord({code,
                         exported + 2,
                         "||||||DELETE",
                         3 + exported,
                         false,
                         "not_live",
                         "deleted_marker",
                         {},
                         {},
                         kDeletedKey});
    // Past the key count, and cut by NAME.KEY's end.
    writer.AddKeyRecord({code,
                         exported + 3,
                         "PAST\x01"
                         "COUNT\x1F\"<",
                         1,
                         false,
                         "not_walked",
                         "past_key_count",
                         {},
                         {},
                         kCutKey});
    for (std::int64_t i = 0; i < orphans; ++i) {
      writer.AddOrphan({code,
                        3 + exported + i,
                        orphan_raws[static_cast<std::size_t>(i)],
                        i % 2 == 0,
                        OrphanKind::kBehindDeletedKeys,
                        {exported + 2, 7}});
    }
  }
};

class DatabaseTest : public ::testing::Test {
 protected:
  fs::path target() const { return dir_ / "run.db"; }
  HostPath host_target() const { return HostPath(target().string()); }

  // Builds the database of `codes` at the target and commits it.
  void Build(const std::vector<CodeFixture>& codes,
             RenameMode mode = RenameMode::kReplace) {
    DatabaseWriter writer(os_, host_target(), mode, kRun);
    for (const CodeFixture& code : codes) code.Write(writer);
    writer.Commit();
  }

  TempDir dir_;
  services::files::PosixOs os_;
};

TEST_F(DatabaseTest, EveryAddressRowReadsBackAsWrittenWithItsRawRecord) {
  const std::vector<CodeFixture> codes = {
      {"B17", 40, 3, 1}, {"\xC3\x84RZTE", 25, 0, 2}, {"EMPTY", 0, 1, 3}};
  Build(codes);
  const std::vector<Row> rows =
      Query(target(),
            "SELECT code, line, key_record, key_name, key_name_raw, "
            "address_record, name, line1, line2, line3, line4, raw "
            "FROM addresses ORDER BY code, line");
  std::vector<Row> expected;
  for (const CodeFixture& code : codes) {
    for (std::size_t i = 0; i < code.raws.size(); ++i) {
      const auto n = static_cast<std::int64_t>(i);
      // The key's name trimmed as a name is, its bytes beside it.
      Row row = {code.code,
                 n + 1,
                 n + 2,
                 StoredText(code.key_names[i]),
                 Blob{code.key_names[i]},
                 n + 3};
      std::size_t offset = 0;
      for (const std::size_t width : {28u, 25u, 25u, 25u, 25u}) {
        row.emplace_back(StoredText(code.raws[i].substr(offset, width)));
        offset += width;
      }
      row.emplace_back(Blob{code.raws[i]});
      expected.push_back(row);
    }
  }
  std::sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) {
    return std::tie(std::get<std::string>(a[0]), std::get<std::int64_t>(a[1])) <
           std::tie(std::get<std::string>(b[0]), std::get<std::int64_t>(b[1]));
  });
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), expected[i].size());
    for (std::size_t c = 0; c < rows[i].size(); ++c) {
      EXPECT_EQ(rows[i][c], expected[i][c])
          << "row " << i << " column " << c << ": " << Show(rows[i][c])
          << " against " << Show(expected[i][c]);
    }
  }
  // Every key record whole as stored, the bytes the batch never reads
  // too: the exported keys', a deleted key's, and one NAME.KEY's end cuts.
  for (const CodeFixture& code : codes) {
    std::vector<Row> keys;
    for (const std::string& record : code.key_records) {
      keys.push_back({Blob{record}});
    }
    keys.push_back({Blob{kDeletedKey}});
    keys.push_back({Blob{kCutKey}});
    EXPECT_EQ(Query(target(), "SELECT raw FROM key_records WHERE code = '" +
                                  code.code + "' ORDER BY record"),
              keys)
        << code.code;
  }
}

TEST_F(DatabaseTest, AddressTextIsWhatTheCsvFormWrites) {
  const CodeFixture code("CSV", 60, 0, 4);
  Build({code});
  // The CSV of the same records, read by Python's csv module, against the
  // table read by Python's sqlite3 module.
  std::string csv = CsvHeader(false);
  for (const std::string& raw : code.raws) {
    AppendCsvRow(AddressRecordFields(raw), &csv);
  }
  test_support::WriteFile(dir_ / "CSV.csv", csv);
  const std::string script =
      "import csv, sqlite3, sys\n"
      "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8', "
      "newline='')))[1:]\n"
      "db = sqlite3.connect(sys.argv[2])\n"
      "got = [list(r) for r in db.execute('SELECT name, line1, line2, "
      "line3, line4 FROM addresses ORDER BY line')]\n"
      "print('same' if rows == got and len(rows) == 60 else 'differ')\n";
  test_support::WriteFile(dir_ / "compare.py", script);
  EXPECT_EQ(
      Command("python3 '" + (dir_ / "compare.py").string() + "' '" +
              (dir_ / "CSV.csv").string() + "' '" + target().string() + "'"),
      "same\n");
}

TEST_F(DatabaseTest, LedgerRowsCodesAndTheRunReadBackTyped) {
  {
    DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, kRun);
    writer.AddCode({"F1",
                    "data/f",
                    "failed",
                    "cannot open F1.ADD",
                    {},
                    std::string(64, '0'),
                    std::nullopt,
                    std::nullopt});
    writer.AddCode({"S2", "data", "skipped", std::nullopt,
                    TotalsOf({{CodeTotal("key_records"), 4},
                              {CodeTotal("key_count"), -2}}),
                    std::nullopt, std::nullopt, std::nullopt});
    writer.AddKeyRecord({"S2",
                         2,
                         "A\x01\"<b>\xFE  ",
                         -5,
                         false,
                         "not_live",
                         "pointer_at_most_2",
                         {},
                         {},
                         kCutKey});
    writer.AddKeyRecord({"S2",
                         3,
                         "KEY",
                         9,
                         true,
                         "not_exported",
                         "control_byte",
                         {},
                         converter::ControlByte{53, 2, 7},
                         {}});
    writer.AddKeyRecord({"S2",
                         4,
                         "KEY",
                         90,
                         true,
                         "not_exported",
                         "beyond_address_file",
                         12,
                         {},
                         {}});
    writer.AddOrphan({"S2",
                      5,
                      Record("\x07<script>\"x\" \xE1"),
                      false,
                      OrphanKind::kBehindKeysPastCount,
                      {12}});
    writer.AddOrphan({"S2", 6, Record("Z"), true, OrphanKind::kNoKey, {}});
    writer.AddSkipped({"data", "X.KEY", "no NAME.ADD beside it"});
    writer.AddLeftover({"out", "OLD.ASC", "not written by this run"});
    writer.Commit();
  }
  EXPECT_EQ(Query(target(), "SELECT * FROM run"),
            (std::vector<Row>{{"1.0.0", std::int64_t{2},
                               "[\"--database\",\"out.db\",\"data/Ä B\"]",
                               nullptr, std::int64_t{437}}}));
  EXPECT_EQ(
      Query(target(),
            "SELECT code, position, folder, status, error, key_count, "
            "key_records, exported, key_sha256, add_sha256 FROM codes "
            "ORDER BY position"),
      (std::vector<Row>{
          {"F1", std::int64_t{1}, "data/f", "failed", "cannot open F1.ADD",
           nullptr, nullptr, nullptr, std::string(64, '0'), nullptr},
          {"S2", std::int64_t{2}, "data", "skipped", nullptr, std::int64_t{-2},
           std::int64_t{4}, nullptr, nullptr, nullptr}}));
  // A name trimmed of its trailing blanks, as addresses' names are, so
  // that WHERE name = ... finds it; its bytes as stored beside it.
  EXPECT_EQ(
      Query(target(), "SELECT * FROM key_records ORDER BY code, record"),
      (std::vector<Row>{
          {"S2", std::int64_t{2}, "A\x01\"<b>\xE2\x96\xA0",
           Blob{"A\x01\"<b>\xFE  "}, Blob{kCutKey}, std::int64_t{-5},
           std::int64_t{0}, "not_live", "pointer_at_most_2", nullptr, nullptr,
           nullptr, nullptr},
          {"S2", std::int64_t{3}, "KEY", Blob{"KEY"}, Blob{""}, std::int64_t{9},
           std::int64_t{1}, "not_exported", "control_byte", nullptr, "line2",
           std::int64_t{53}, std::int64_t{7}},
          {"S2", std::int64_t{4}, "KEY", Blob{"KEY"}, Blob{""},
           std::int64_t{90}, std::int64_t{1}, "not_exported",
           "beyond_address_file", std::int64_t{12}, nullptr, nullptr,
           nullptr}}));
  EXPECT_EQ(
      Query(target(), "SELECT record FROM key_records WHERE name = 'KEY'"),
      (std::vector<Row>{{std::int64_t{3}}, {std::int64_t{4}}}));
  EXPECT_EQ(
      Query(target(),
            "SELECT code, record, name, passes_selection, pointed_by, "
            "key_records, raw FROM orphans ORDER BY record"),
      (std::vector<Row>{{"S2", std::int64_t{5}, "\x07<script>\"x\" \xC3\x9F",
                         std::int64_t{0}, "behind_keys_past_count", "[12]",
                         Blob{Record("\x07<script>\"x\" \xE1")}},
                        {"S2", std::int64_t{6}, "Z", std::int64_t{1}, "no_key",
                         "[]", Blob{Record("Z")}}}));
  EXPECT_EQ(Query(target(), "SELECT * FROM skipped"),
            (std::vector<Row>{{"data", Blob{"data"}, "X.KEY", Blob{"X.KEY"},
                               "no NAME.ADD beside it"}}));
  EXPECT_EQ(Query(target(), "SELECT * FROM leftovers"),
            (std::vector<Row>{{"out", Blob{"out"}, "OLD.ASC", Blob{"OLD.ASC"},
                               "not written by this run"}}));
  // Codes without totals: each identity unknown, none failing; and
  // neither judged by --strict, which failed no check of theirs.
  for (const Row& row :
       Query(target(), "SELECT identity, holds FROM reconciliation")) {
    EXPECT_EQ(row[1], std::get<std::string>(row[0]).starts_with("checks of")
                          ? Value(std::int64_t{1})
                          : Value(nullptr))
        << Show(row[0]);
  }
}

TEST_F(DatabaseTest, TheSchemaHasItsKeysIndexesAndVersion) {
  Build({{"B1", 3, 1, 5}});
  EXPECT_EQ(Query(target(), "PRAGMA user_version"),
            (std::vector<Row>{{std::int64_t{kDatabaseSchemaVersion}}}));
  EXPECT_EQ(
      Query(target(),
            "SELECT name FROM pragma_index_info('addresses_by_key_record')"),
      (std::vector<Row>{{"code_position"}, {"key_record"}}));
  EXPECT_EQ(Query(target(),
                  "SELECT name FROM pragma_index_info("
                  "'addresses_by_address_record')"),
            (std::vector<Row>{{"code_position"}, {"address_record"}}));
  // The rows of addresses and key_records keyed by one integer, the code's
  // position and the line or record; the orphans' by the two.
  for (const auto& [table, key] :
       {std::pair{"address_rows", std::vector<Row>{{"id"}}},
        std::pair{"key_record_rows", std::vector<Row>{{"id"}}},
        std::pair{"orphan_rows", std::vector<Row>{{"id"}}}}) {
    EXPECT_EQ(
        Query(target(), std::string("SELECT name FROM pragma_table_info('") +
                            table + "') WHERE pk > 0 ORDER BY pk"),
        key)
        << table;
  }
  EXPECT_EQ(Query(target(),
                  "SELECT id >> 32, id & 4294967295, code, line "
                  "FROM address_rows JOIN addresses USING (line) "
                  "ORDER BY line LIMIT 1"),
            (std::vector<Row>{
                {std::int64_t{1}, std::int64_t{1}, "B1", std::int64_t{1}}}));
  // The views by the tables' documented names, with the code's name.
  for (const auto& [view, columns] :
       {std::pair{"addresses",
                  "code line key_record key_name key_name_raw address_record "
                  "name line1 line2 line3 line4 raw"},
        std::pair{"key_records",
                  "code record name name_raw raw pointer live outcome reason "
                  "bytes_present control_field control_offset control_byte"},
        std::pair{"strict_failures",
                  "code check_name key_record address_record leftover"},
        std::pair{"orphans",
                  "code record name passes_selection pointed_by key_records "
                  "raw"}}) {
    EXPECT_EQ(Query(target(), std::string("SELECT group_concat(name, ' ') FROM "
                                          "pragma_table_info('") +
                                  view + "')"),
              (std::vector<Row>{{columns}}))
        << view;
  }
  // A query that joins an exported row to the key that exported it.
  EXPECT_EQ(Query(target(),
                  "SELECT count(*) FROM addresses AS a JOIN key_records AS k "
                  "ON k.code = a.code AND k.record = a.key_record "
                  "WHERE k.outcome = 'exported' AND k.pointer = "
                  "a.address_record"),
            (std::vector<Row>{{std::int64_t{3}}}));
}

// The totals' columns of `codes` are the members of the table of totals
// that have one, INTEGER, in the order kCodeTotalMembers gives; a code's
// totals read back each under its column, a total not known as NULL.
TEST_F(DatabaseTest, TheCodesTotalsAreTheColumnsOfTheTableOfTotals) {
  std::vector<Row> columns;
  for (const Total total : kCodeTotalMembers) {
    columns.push_back({std::string(MemberOf(total).report), "INTEGER"});
  }
  // Unknown wholes, so that every identity is unknown and the commit takes
  // totals that do not add up.
  const std::size_t unknown[] = {
      CodeTotal("walked"), CodeTotal("exported"), CodeTotal("key_records"),
      CodeTotal("address_records"), CodeTotal("orphans")};
  DatabaseCodeTotals totals;
  Row expected;
  std::string select;
  for (std::size_t i = 0; i < totals.size(); ++i) {
    const bool known = std::find(std::begin(unknown), std::end(unknown), i) ==
                       std::end(unknown);
    if (known) totals[i] = 1000 + static_cast<std::int64_t>(i);
    expected.push_back(known ? Value(*totals[i]) : Value(nullptr));
    select +=
        std::string(select.empty() ? "" : ", ") + std::string(kCodeTotals[i]);
  }
  {
    DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, kRun);
    writer.AddCode({"T", "d", "exported", std::nullopt, totals, {}, {}, {}});
    writer.Commit();
  }
  std::vector<Row> schema =
      Query(target(), "SELECT name, type FROM pragma_table_info('codes')");
  ASSERT_GT(schema.size(), 11u);
  EXPECT_EQ(schema[6], (Row{"error", "TEXT"}));
  EXPECT_EQ(schema[7], (Row{"strict", "TEXT"}));
  EXPECT_EQ(std::vector<Row>(schema.begin() + 8, schema.end() - 3), columns);
  EXPECT_EQ(schema[schema.size() - 3], (Row{"key_sha256", "TEXT"}));
  EXPECT_EQ(Query(target(), "SELECT " + select + " FROM codes"),
            std::vector<Row>{expected});
}

// Each identity of the reconciliation, broken on its own by the totals
// changed by one or one row too many.
struct Broken {
  const char* identity;
  std::vector<std::size_t> totals;  // each changed by one
  bool extra_address = false;
};

TEST_F(DatabaseTest, TheReconciliationHoldsAndACommitRefusesTotalsThatDoNot) {
  Build({{"A", 12, 2, 6}, {"B", 5, 0, 7}});
  for (const Row& row :
       Query(target(), "SELECT code, identity, holds FROM reconciliation")) {
    EXPECT_EQ(row[2], Value(std::int64_t{1})) << Show(row[0]) << Show(row[1]);
  }
  EXPECT_EQ(Query(target(), "SELECT count(*) FROM reconciliation")[0][0],
            Value(std::int64_t{18}));
  const std::string old_sha3 = Sha3(target());

  const Broken kCases[] = {
      {"walked = exported + not live + not exported",
       {CodeTotal("not_exported_control_byte")}},
      // The records walked inside NAME.KEY, and NAME.KEY's with them.
      {"walked = walked inside NAME.KEY + walked past its end",
       {CodeTotal("walked_in_key_file"), CodeTotal("key_records")}},
      {"key records in NAME.KEY = walked inside the file + past the key count",
       {CodeTotal("key_records")}},
      {"address records in NAME.ADD = records 1 and 2 + reached + orphans",
       {CodeTotal("address_records")}},
      {"orphans = no key + only deleted keys + only keys past the count",
       {CodeTotal("orphans_no_key")}},
      {"exported = rows of addresses", {}, true},
  };
  for (const Broken& broken : kCases) {
    SCOPED_TRACE(broken.identity);
    DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, kRun);
    const CodeFixture code("C", 4, 1, 8);
    DatabaseCode row{"C", "d", "exported", {}, Totals(4, 1), {}, {}, {}};
    for (const std::size_t total : broken.totals) *row.totals[total] += 1;
    writer.AddCode(row);
    for (std::int64_t i = 0; i < 4; ++i) {
      writer.AddAddress({"C", i + 1, i + 2, "K", i + 3, code.raws[0], {}});
    }
    if (broken.extra_address) {
      writer.AddAddress({"C", 5, 9, "K", 9, code.raws[0], {}});
    }
    writer.AddKeyRecord({"C", 6, "K", 0, false, "not_live", "r", {}, {}, {}});
    writer.AddKeyRecord({"C", 7, "K", 0, false, "not_walked", "r", {}, {}, {}});
    writer.AddOrphan(
        {"C", 7, code.raws[0], true, OrphanKind::kBehindDeletedKeys, {6}});
    const std::vector<DatabaseIdentityFailure> failures =
        writer.FailedIdentities();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code, "C");
    EXPECT_EQ(failures[0].identity, broken.identity);
    try {
      writer.Commit();
      ADD_FAILURE() << "committed";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.kind(), DatabaseError::Kind::kIdentity);
      EXPECT_NE(std::string(e.what()).find(broken.identity), std::string::npos);
    }
  }
  EXPECT_EQ(Sha3(target()), old_sha3);
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"run.db"});
}

// The records each check of --strict fails on, from the rows the database
// holds: every one (where the report names the first few), only of the
// checks the run made and of the codes judged; the code's own column of
// the checks it failed agrees, or the commit is refused.
TEST_F(DatabaseTest, StrictFailuresAreEveryRecordTheChecksFailOn) {
  const std::vector<StrictCheck> made = {
      StrictCheck::kLiveNotExported,    StrictCheck::kLivePastKeyCount,
      StrictCheck::kKeyCountPastEnd,    StrictCheck::kCutRecord,
      StrictCheck::kUnreferencedOrphan, StrictCheck::kLeftover};
  DatabaseRun run = kRun;
  run.strict_checks = made;
  // Totals that add up: 12 keys walked (10 live not exported, 2 past the
  // end of NAME.KEY), 2 past the count (1 would be live), NAME.KEY cut;
  // NAME.ADD of 4 records, 2 of them orphans (one no key points at, one
  // behind a deleted key), cut too.
  DatabaseCodeTotals totals =
      TotalsOf({{CodeTotal("key_count"), 13},
                {CodeTotal("key_records"), 12},
                {CodeTotal("key_remainder_bytes"), 9},
                {CodeTotal("walked"), 12},
                {CodeTotal("walked_in_key_file"), 10},
                {CodeTotal("live"), 10},
                {CodeTotal("exported"), 0},
                {CodeTotal("not_live_pointer_at_most_2"), 0},
                {CodeTotal("not_live_past_key_file"), 2},
                {CodeTotal("not_live_deleted_marker"), 0},
                {CodeTotal("not_exported_beyond_address_file"), 0},
                {CodeTotal("not_exported_control_byte"), 10},
                {CodeTotal("past_key_count"), 2},
                {CodeTotal("past_key_count_would_be_live"), 1},
                {CodeTotal("address_records"), 4},
                {CodeTotal("address_remainder_bytes"), 5},
                {CodeTotal("not_read"), 2},
                {CodeTotal("reached"), 0},
                {CodeTotal("orphans"), 2},
                {CodeTotal("orphans_no_key"), 1},
                {CodeTotal("orphans_behind_deleted_keys"), 1},
                {CodeTotal("orphans_behind_keys_past_count"), 0}});
  const auto write = [&](DatabaseWriter& writer,
                         std::vector<StrictCheck> failed) {
    writer.AddCode(
        {"S", "d", "exported", {}, totals, {}, {}, {}, 0, std::move(failed)});
    for (std::int64_t record = 2; record <= 13; ++record) {
      const bool inside = record <= 11;
      writer.AddKeyRecord({"S",
                           record,
                           inside ? "KEY" : std::string_view("\0\0", 2),
                           inside ? 3 : 0,
                           inside,
                           inside ? "not_exported" : "not_live",
                           inside ? "control_byte" : "past_key_file",
                           {},
                           inside
                               ? std::optional(converter::ControlByte{0, 0, 9})
                               : std::nullopt,
                           {}});
    }
    writer.AddKeyRecord(
        {"S", 14, "LIVE", 3, true, "not_walked", "past_key_count", {}, {}, {}});
    writer.AddKeyRecord({"S",
                         15,
                         "||||||GONE",
                         4,
                         false,
                         "not_walked",
                         "past_key_count",
                         {},
                         {},
                         {}});
    writer.AddOrphan({"S", 3, Record("Nobody"), true, OrphanKind::kNoKey, {}});
    writer.AddOrphan(
        {"S", 4, Record("Gone"), true, OrphanKind::kBehindDeletedKeys, {9}});
    // A code not judged: its rows fail nothing.
    writer.AddCode(
        {"F", "d", "failed", "cannot replace F.ASC", {}, {}, {}, {}});
    writer.AddOrphan({"F", 3, Record("Nobody"), true, OrphanKind::kNoKey, {}});
    writer.AddLeftover({"out", "OLD.ASC", "not written by this run"});
    writer.AddLeftover({"", "HERE.ASC", "not written by this run"});
  };
  const std::vector<StrictCheck> all_failed = {
      StrictCheck::kLiveNotExported, StrictCheck::kLivePastKeyCount,
      StrictCheck::kKeyCountPastEnd, StrictCheck::kCutRecord,
      StrictCheck::kUnreferencedOrphan};
  {
    DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, run);
    write(writer, all_failed);
    writer.Commit();
  }
  std::vector<Row> expected;
  for (std::int64_t record = 2; record <= 11; ++record) {
    expected.push_back({"S", "live_not_exported", record, nullptr, nullptr});
  }
  expected.push_back(
      {"S", "live_past_key_count", std::int64_t{14}, nullptr, nullptr});
  for (const std::int64_t record : {12, 13}) {
    expected.push_back({"S", "key_count_past_end", record, nullptr, nullptr});
  }
  // NAME.KEY's cut record after its 12, NAME.ADD's its 4th.
  expected.push_back({"S", "cut_record", std::int64_t{13}, nullptr, nullptr});
  expected.push_back({"S", "cut_record", nullptr, std::int64_t{4}, nullptr});
  expected.push_back(
      {"S", "unreferenced_orphan", nullptr, std::int64_t{3}, nullptr});
  // A leftover by its path: in the current folder, its name alone.
  expected.push_back({nullptr, "leftover", nullptr, nullptr, "HERE.ASC"});
  expected.push_back({nullptr, "leftover", nullptr, nullptr, "out/OLD.ASC"});
  EXPECT_EQ(Query(target(), "SELECT * FROM strict_failures"), expected);
  EXPECT_EQ(
      Query(target(), "SELECT code, strict FROM codes ORDER BY position"),
      (std::vector<Row>{{"S",
                         "live_not_exported,live_past_key_count,key_count_"
                         "past_end,cut_record,unreferenced_orphan"},
                        {"F", nullptr}}));
  EXPECT_EQ(Query(target(), "SELECT strict_checks FROM run"),
            (std::vector<Row>{{"live_not_exported,live_past_key_count,key_"
                               "count_past_end,cut_record,unreferenced_"
                               "orphan,leftover"}}));
  // The code's column against its rows: a check named that its rows do
  // not fail, or one they fail that it does not name.
  const std::string old_sha3 = Sha3(target());
  for (std::vector<StrictCheck> failed :
       {std::vector<StrictCheck>{StrictCheck::kLiveNotExported}, [&] {
          std::vector<StrictCheck> more = all_failed;
          more.push_back(StrictCheck::kOrphan);
          return more;
        }()}) {
    DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, run);
    write(writer, failed);
    try {
      writer.Commit();
      ADD_FAILURE() << "committed " << failed.size() << " checks failed";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.kind(), DatabaseError::Kind::kIdentity);
      EXPECT_NE(std::string(e.what()).find("checks of --strict failed"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(Sha3(target()), old_sha3);
}

// The run's total, a view of the rows: the commit checks it against the
// total the batch added up, member by member.
TEST_F(DatabaseTest, TheRunsTotalIsTheSumOfTheCodesRows) {
  const std::vector<CodeFixture> codes = {{"A", 12, 2, 6}, {"B", 5, 0, 7}};
  const auto write = [&](DatabaseWriter& writer) {
    for (const CodeFixture& code : codes) code.Write(writer);
    writer.AddCode({"NOT_WALKED",
                    "d",
                    "failed",
                    "cannot open",
                    TotalsOf({{CodeTotal("key_records"), 30},
                              {CodeTotal("key_count"), 31}}),
                    {},
                    {},
                    {}});
    writer.AddCode({"STOPPED", "d", "stopped", {}, {}, {}, {}, {}});
    writer.AddSkipped({"d", "X.KEY", "no NAME.ADD beside it"});
  };
  std::vector<std::pair<std::string, std::int64_t>> total = {
      {"codes", 4},
      {"codes_exported", 2},
      {"codes_failed", 1},
      {"codes_stopped", 1},
      {"skipped_names", 1},
      {"walked", 13 + 6},
      {"exported", 17},
      {"key_records", 14 + 7 + 30},
      {"key_records_of_codes_not_walked", 30},
      {"orphans", 2},
      {"leftovers", 0},
  };
  {
    DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, kRun);
    write(writer);
    writer.ExpectRunTotal(total);
    writer.Commit();
  }
  const std::vector<Row> view = Query(target(), "SELECT * FROM run_total");
  ASSERT_EQ(view.size(), 1u);
  std::vector<Row> columns =
      Query(target(), "SELECT name FROM pragma_table_info('run_total')");
  ASSERT_EQ(columns.size(), view[0].size());
  for (const auto& [name, value] : total) {
    const auto at = std::find(columns.begin(), columns.end(), Row{name});
    ASSERT_NE(at, columns.end()) << name;
    EXPECT_EQ(view[0][static_cast<std::size_t>(at - columns.begin())],
              Value(value))
        << name;
  }
  // One member the batch counted otherwise: no commit.
  total[5].second += 1;
  DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, kRun);
  write(writer);
  writer.ExpectRunTotal(total);
  try {
    writer.Commit();
    ADD_FAILURE() << "committed a run's total that does not add up";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseError::Kind::kIdentity);
    EXPECT_NE(std::string(e.what()).find("walked 19 against 20"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(DatabaseTest, TheSameRowsGiveTheSameContent) {
  const std::vector<CodeFixture> codes = {{"A", 300, 4, 9}, {"B", 7, 2, 10}};
  Build(codes);
  const std::string first = Sha3(target());
  ASSERT_EQ(first.size(), 57u) << first;  // SHA3-224 in hex, a line feed
  fs::remove(target());
  Build(codes);
  EXPECT_EQ(Sha3(target()), first);
  // And other rows, other content: the hash sees the rows.
  Build({{"A", 300, 4, 9}, {"B", 7, 2, 11}});
  EXPECT_NE(Sha3(target()), first);
}

// Each code's rows built apart in a piece and taken whole: the same content
// as rows given one by one, and no piece left behind, whatever the
// folder's name.
TEST_F(DatabaseTest, RowsBuiltInPiecesGiveTheSameContentAndLeaveNothing) {
  const std::vector<CodeFixture> codes = {
      {"A", 300, 4, 9}, {"EMPTY", 0, 0, 22}, {"B", 7, 2, 10}};
  Build(codes);
  const std::string one_by_one = Sha3(target());
  fs::remove(target());
  const fs::path pieces = dir_ / "file:pieces?vfs=x#%27;--";
  fs::create_directory(pieces);
  for (const auto temporary : {DatabaseFile::Temporary::kNamelessIfPossible,
                               DatabaseFile::Temporary::kNamed}) {
    {
      DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, kRun,
                            DatabaseFile::Temporary::kNamelessIfPossible,
                            DatabaseWriter::Indexes::kWithTheTables);
      std::int64_t position = 0;
      for (const CodeFixture& code : codes) {
        code.WriteInPiece(writer, os_, pieces, ++position, temporary);
        EXPECT_TRUE(Entries(pieces).empty());
      }
      writer.Commit();
    }
    SCOPED_TRACE(temporary == DatabaseFile::Temporary::kNamed ? "named"
                                                              : "nameless");
    EXPECT_EQ(Sha3(target()), one_by_one);
    EXPECT_EQ(IntegrityCheck(target()), "ok\n");
    EXPECT_EQ(Entries(dir_.path()),
              (std::vector<std::string>{"file:pieces?vfs=x#%27;--", "run.db"}));
  }
}

// A relative FILE in a folder whose name reads as an SQLite URI, with
// named temporaries (as where the host has no nameless files): the files
// made are those in that folder, never another that the URI would name.
TEST_F(DatabaseTest, AFolderNamedLikeAUriIsTakenAsAName) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  fs::create_directories("file:x?mode=memory&vfs=unix-none#y");
  fs::create_directories("x");
  const std::string folder = "file:x?mode=memory&vfs=unix-none#y";
  {
    DatabaseWriter writer(os_, HostPath(folder + "/run.db"),
                          RenameMode::kNoReplace, kRun,
                          DatabaseFile::Temporary::kNamed,
                          DatabaseWriter::Indexes::kWithTheTables);
    CodeFixture("A", 5, 1, 24)
        .WriteInPiece(writer, os_, folder, 1, DatabaseFile::Temporary::kNamed);
    writer.Commit();
  }
  fs::current_path(previous);
  EXPECT_EQ(Entries(dir_ / folder), std::vector<std::string>{"run.db"});
  EXPECT_TRUE(Entries(dir_ / "x").empty());
  EXPECT_EQ(IntegrityCheck(dir_ / folder / "run.db"), "ok\n");
  EXPECT_EQ(Query(dir_ / folder / "run.db", "SELECT count(*) FROM addresses"),
            (std::vector<Row>{{std::int64_t{5}}}));
}

// A piece is taken only for the code added last, once finished; a piece
// not taken goes with nothing left of it.
TEST_F(DatabaseTest, APieceIsTakenOnlyForItsCodeAndWhenFinished) {
  DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, kRun,
                        DatabaseFile::Temporary::kNamelessIfPossible,
                        DatabaseWriter::Indexes::kWithTheTables);
  const CodeFixture code("A", 3, 1, 23);
  {
    DatabasePiece early(os_, HostPath(dir_.path().string()), 1);
    code.WriteRows(early);
    early.Finish();
    EXPECT_THROW(writer.AddPiece(early), std::invalid_argument);
    code.AddCode(writer, 1);
    DatabasePiece other(os_, HostPath(dir_.path().string()), 2,
                        DatabaseFile::Temporary::kNamed);
    code.WriteRows(other);
    other.Finish();
    EXPECT_THROW(writer.AddPiece(other), std::invalid_argument);
    DatabasePiece unfinished(os_, HostPath(dir_.path().string()), 1);
    code.WriteRows(unfinished);
    EXPECT_THROW(writer.AddPiece(unfinished), std::invalid_argument);
    EXPECT_THROW(unfinished.AddKeyRecord(
                     {"A", 9, "K", 3, true, "exported", "", {}, {}, {}}),
                 std::invalid_argument);
    writer.AddPiece(early);
    EXPECT_THROW(
        early.AddAddress({"A", 9, 2, "K", 3, std::string(128, 'x'), {}}),
        std::invalid_argument);
  }
  writer.Commit();
  EXPECT_EQ(Query(target(), "SELECT count(*) FROM addresses")[0][0],
            Value(std::int64_t{3}));
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"run.db"});
}

TEST_F(DatabaseTest, AnExistingFileIsReplacedOnlyWhenAllowedAndOnlyAtCommit) {
  Build({{"OLD", 3, 0, 12}});
  const std::string old_sha3 = Sha3(target());
  try {
    DatabaseWriter writer(os_, host_target(), RenameMode::kNoReplace, kRun);
    ADD_FAILURE() << "an existing database was taken";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseError::Kind::kExists);
  }
  {
    DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, kRun);
    CodeFixture("NEW", 5, 0, 13).Write(writer);
    EXPECT_EQ(Sha3(target()), old_sha3);
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"run.db"});
    // Given up: the old one stays, and nothing beside it.
  }
  EXPECT_EQ(Sha3(target()), old_sha3);
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"run.db"});
  Build({{"NEW", 5, 0, 13}});
  EXPECT_NE(Sha3(target()), old_sha3);
  EXPECT_EQ(Query(target(), "SELECT code FROM codes"),
            (std::vector<Row>{{"NEW"}}));
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"run.db"});
}

TEST_F(DatabaseTest, AFileThatAppearsDuringTheRunIsNotReplacedWithoutForce) {
  for (const auto temporary : {DatabaseFile::Temporary::kNamelessIfPossible,
                               DatabaseFile::Temporary::kNamed}) {
    fs::remove(target());
    DatabaseWriter writer(os_, host_target(), RenameMode::kNoReplace, kRun,
                          temporary);
    CodeFixture("NEW", 2, 0, 14).Write(writer);
    test_support::WriteFile(target(), "someone else's");
    try {
      writer.Commit();
      ADD_FAILURE() << "replaced";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.kind(), DatabaseError::Kind::kExists);
    }
    EXPECT_EQ(test_support::ReadFile(target()), "someone else's");
  }
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"run.db"});
}

TEST_F(DatabaseTest, ANamedTemporaryIsHiddenBesideFileAndGoesWithTheWriter) {
  {
    DatabaseWriter writer(os_, host_target(), RenameMode::kNoReplace, kRun,
                          DatabaseFile::Temporary::kNamed);
    CodeFixture("A", 3, 0, 15).Write(writer);
    const std::vector<std::string> names = Entries(dir_.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(".addrexport-", 0), 0u) << names[0];
    EXPECT_EQ(names[0].size(), std::string(".addrexport-XXXXXX").size());
  }
  EXPECT_TRUE(Entries(dir_.path()).empty());
  {
    DatabaseWriter writer(os_, host_target(), RenameMode::kNoReplace, kRun,
                          DatabaseFile::Temporary::kNamed);
    CodeFixture("A", 3, 0, 15).Write(writer);
    // Another run that starts now does not take it, or a piece's, for a
    // killed run's leftover: they are locked while they are written.
    DatabasePiece piece(os_, HostPath(dir_.path().string()), 2,
                        DatabaseFile::Temporary::kNamed);
    EXPECT_EQ(services::files::RemoveStaleTemporaries(
                  os_, HostPath(dir_.path().string()),
                  std::numeric_limits<std::int64_t>::max()),
              std::vector<std::string>{});
    EXPECT_EQ(Entries(dir_.path()).size(), 2u);
    writer.Commit();
  }
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"run.db"});
  EXPECT_EQ(IntegrityCheck(target()), "ok\n");
}

TEST_F(DatabaseTest, RowsTheSchemaCannotTakeAreRefusedAndSpoilTheCommit) {
  DatabaseWriter writer(os_, host_target(), RenameMode::kNoReplace, kRun);
  writer.AddCode({"A", "d", "exported", {}, {}, {}, {}, {}});
  // A row of a code not added first.
  EXPECT_THROW(
      writer.AddAddress({"Z", 1, 2, "K", 3, std::string(128, 'x'), {}}),
      std::invalid_argument);
  EXPECT_THROW(
      writer.AddKeyRecord({"Z", 2, "K", 3, true, "not_live", "", {}, {}, {}}),
      std::invalid_argument);
  // An exported key is its line of addresses, never a row of its own.
  EXPECT_THROW(
      writer.AddKeyRecord({"A", 2, "K", 3, true, "exported", "", {}, {}, {}}),
      std::invalid_argument);
  EXPECT_THROW(
      writer.AddAddress({"A", 1, 2, "K", 3, std::string(127, 'x'), {}}),
      std::invalid_argument);
  EXPECT_THROW(
      writer.AddOrphan(
          {"A", 3, std::string(129, 'x'), true, OrphanKind::kNoKey, {}}),
      std::invalid_argument);
  // A total by a name that is no column: CodeTotal("keys") does not
  // compile, as this is no column.
  static_assert(!FindCodeTotal("keys") && FindCodeTotal("walked_in_key_file"));
  try {
    writer.AddOrphan(
        {"A", 3, std::string(128, 'x'), true, OrphanKind::kNoKey, {}});
    writer.AddOrphan(
        {"A", 3, std::string(128, 'y'), true, OrphanKind::kNoKey, {}});
    ADD_FAILURE() << "a second row of orphan 3";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseError::Kind::kSqlite);
  }
  EXPECT_THROW(writer.Commit(), DatabaseError);
  EXPECT_TRUE(Entries(dir_.path()).empty());
}

// Each host call of the commit failing: FILE stays as it was and nothing is
// left beside it, for both kinds of temporary.
// A row of addresses or key_records given twice is refused as it comes,
// and the commit fails after it.
TEST_F(DatabaseTest, ARowGivenTwiceIsRefusedAndFailsTheCommit) {
  const std::function<void(DatabaseWriter&)> kCases[] = {
      [](DatabaseWriter& w) {
        w.AddAddress({"A", 1, 2, "K", 3, std::string(128, 'x'), {}});
        w.AddAddress({"B", 1, 2, "K", 3, std::string(128, 'x'), {}});
        w.AddAddress({"A", 1, 4, "K", 5, std::string(128, 'y'), {}});
      },
      [](DatabaseWriter& w) {
        w.AddKeyRecord({"A", 2, "K", 3, true, "not_live", "x", {}, {}, {}});
        w.AddKeyRecord({"B", 2, "K", 3, true, "not_live", "x", {}, {}, {}});
        w.AddKeyRecord({"A", 2, "L", 4, false, "not_live", "x", {}, {}, {}});
      },
  };
  for (const auto& add_rows : kCases) {
    DatabaseWriter writer(os_, host_target(), RenameMode::kNoReplace, kRun);
    writer.AddCode({"A", "d", "exported", {}, {}, {}, {}, {}});
    writer.AddCode({"B", "d", "exported", {}, {}, {}, {}, {}});
    try {
      add_rows(writer);
      ADD_FAILURE() << "took a row given twice";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.kind(), DatabaseError::Kind::kSqlite);
    }
    try {
      writer.Commit();
      ADD_FAILURE() << "committed a row given twice";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.kind(), DatabaseError::Kind::kSqlite);
    }
    EXPECT_TRUE(Entries(dir_.path()).empty());
  }
}

TEST_F(DatabaseTest, AFailingCommitLeavesTheOldFileAndNothingBeside) {
  Build({{"OLD", 2, 0, 16}});
  const std::string old_sha3 = Sha3(target());
  for (const auto temporary : {DatabaseFile::Temporary::kNamelessIfPossible,
                               DatabaseFile::Temporary::kNamed}) {
    for (const services::files::OsCall call :
         {services::files::OsCall::kSync, services::files::OsCall::kRename}) {
      SCOPED_TRACE(test_support::OsCallName(call));
      test_support::FaultyOs faulty;
      DatabaseWriter writer(faulty, host_target(), RenameMode::kReplace, kRun,
                            temporary);
      CodeFixture("NEW", 2, 0, 17).Write(writer);
      faulty.FailCall(call, 1, EIO);
      try {
        writer.Commit();
        ADD_FAILURE() << "committed";
      } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), DatabaseError::Kind::kFile);
        EXPECT_EQ(e.host_errno(), EIO);
      }
    }
    EXPECT_EQ(Sha3(target()), old_sha3);
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"run.db"});
  }
}

// A long load in a child process, killed at moments spread over it: what
// stands under FILE afterwards is the old database or the whole new one,
// sound, and nothing beside it.
TEST_F(DatabaseTest, KilledAtAnyMomentTheOldDatabaseOrTheNewOneStands) {
  const std::vector<CodeFixture> big = {{"BIG1", 30000, 50, 18},
                                        {"BIG2", 30000, 0, 19}};
  // Rows one by one, or each code's in a piece beside the database.
  const auto load = [&](const fs::path& file, bool pieces) {
    services::files::PosixOs os;
    DatabaseWriter writer(os, HostPath(file.string()), RenameMode::kReplace,
                          kRun, DatabaseFile::Temporary::kNamelessIfPossible,
                          pieces ? DatabaseWriter::Indexes::kWithTheTables
                                 : DatabaseWriter::Indexes::kAtCommit);
    std::int64_t position = 0;
    for (const CodeFixture& code : big) {
      if (pieces) {
        code.WriteInPiece(writer, os, file.parent_path(), ++position);
      } else {
        code.Write(writer);
      }
    }
    writer.Commit();
  };
  const auto child = [&](const fs::path& file, bool pieces = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        load(file, pieces);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    return pid;
  };
  // The whole new database, and how long its load takes here.
  TempDir whole;
  const auto start = std::chrono::steady_clock::now();
  const pid_t full = child(whole / "run.db");
  int status = 0;
  ASSERT_EQ(::waitpid(full, &status, 0), full);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string new_sha3 = Sha3(whole / "run.db");

  Build({{"OLD", 4, 1, 20}});
  const std::string old_sha3 = Sha3(target());
  std::mt19937 engine(21);
  for (int moment = 0; moment < 8; ++moment) {
    const auto wait = took * (moment * 8 + static_cast<int>(engine() % 8)) / 56;
    const pid_t pid = child(target(), moment % 2 == 1);
    std::this_thread::sleep_for(wait);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    SCOPED_TRACE(moment);
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"run.db"});
    EXPECT_EQ(IntegrityCheck(target()), "ok\n");
    const std::string sha3 = Sha3(target());
    EXPECT_TRUE(sha3 == old_sha3 || sha3 == new_sha3) << sha3;
    if (sha3 != old_sha3) {
      Build({{"OLD", 4, 1, 20}});  // the old one again, for the next kill
    }
  }
}

// What the database's message says should be done: the file opened once
// by SQLite, which finishes the work another program left.
void OpenOnceWithSqlite(const fs::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// The refusal's words, or "" when the writer and its commit went through.
std::string RefusalOf(const std::function<void()>& steps) {
  try {
    steps();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseError::Kind::kRefused) << e.what();
    return e.what();
  }
  return "";
}

// What other SQLite programs leave beside FILE: a journal of a transaction
// that never ended and a write-ahead log with frames are refused before
// the database is begun, and again at the commit when they appear
// meanwhile (SQLite would roll them into the new database), with or
// without a FILE; each is left byte for byte as it was, and once SQLite
// has opened FILE as the message says, the database goes through. The
// journals of PERSIST and TRUNCATE modes, and an idle log, are harmless
// and stay.
TEST_F(DatabaseTest, WhatOtherSqliteProgramsLeaveBesideFileIsNeverRolledIn) {
  const struct Case {
    const char* name;
    const char* sql;
    const char* left;  // the file left beside FILE, after its name
    bool refused;
  } cases[] = {
      {"a transaction never ended",
       "PRAGMA cache_size = 1; BEGIN; DELETE FROM address_rows;"
       " UPDATE codes SET status = 'reviewed';",
       "-journal", true},
      {"changes in the log",
       "PRAGMA journal_mode = WAL; UPDATE codes SET status = 'reviewed';",
       "-wal", true},
      {"a persistent journal",
       "PRAGMA journal_mode = PERSIST; UPDATE codes SET status = 'reviewed';",
       "-journal", false},
      {"a truncated journal",
       "PRAGMA journal_mode = TRUNCATE; UPDATE codes SET status = 'reviewed';",
       "-journal", false},
  };
  const std::vector<CodeFixture> old_codes = {{"OLD", 400, 3, 31}};
  const std::vector<CodeFixture> new_codes = {{"NEW", 7, 1, 32}};
  for (const Case& c : cases) {
    for (const bool at_commit : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (at_commit ? ", at the commit" : ""));
      for (const std::string& name : Entries(dir_.path())) {
        fs::remove(dir_ / name);
      }
      Build(old_codes);
      const fs::path left = target().string() + c.left;
      std::unique_ptr<DatabaseWriter> writer;
      if (at_commit) {
        writer = std::make_unique<DatabaseWriter>(os_, host_target(),
                                                  RenameMode::kReplace, kRun);
        new_codes[0].Write(*writer);
      }
      WaitForSqliteProgram(SqliteProgram(target(), c.sql));
      ASSERT_TRUE(fs::exists(left));
      const std::string file_bytes = test_support::ReadFile(target());
      const std::string left_bytes = test_support::ReadFile(left);
      const std::string refusal = RefusalOf([&] {
        if (!writer) {
          writer = std::make_unique<DatabaseWriter>(os_, host_target(),
                                                    RenameMode::kReplace, kRun);
          new_codes[0].Write(*writer);
        }
        writer->Commit();
      });
      writer.reset();
      if (!c.refused) {
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(IntegrityCheck(target()), "ok\n");
        EXPECT_EQ(Query(target(), "SELECT code FROM codes"),
                  (std::vector<Row>{{"NEW"}}));
        EXPECT_EQ(test_support::ReadFile(left), left_bytes);
        continue;
      }
      const std::string name = target().string();
      EXPECT_EQ(refusal.rfind(name + c.left, 0), 0u) << refusal;
      EXPECT_NE(
          refusal.find("open " + name + " once with sqlite3 (sqlite3 " + name +
                       " .tables) so that SQLite finishes its "
                       "work, then run again"),
          std::string::npos)
          << refusal;
      EXPECT_EQ(test_support::ReadFile(target()), file_bytes);
      EXPECT_EQ(test_support::ReadFile(left), left_bytes);
      for (const std::string& entry : Entries(dir_.path())) {
        EXPECT_FALSE(services::files::IsTemporaryName(entry)) << entry;
      }
      OpenOnceWithSqlite(target());
      EXPECT_FALSE(fs::exists(left));
      Build(new_codes);
      EXPECT_EQ(IntegrityCheck(target()), "ok\n");
      EXPECT_EQ(Query(target(), "SELECT code FROM codes"),
                (std::vector<Row>{{"NEW"}}));
    }
  }
  // A journal beside a FILE that has gone: rolled into whatever file takes
  // the name, so refused too, without --force.
  for (const std::string& name : Entries(dir_.path())) fs::remove(dir_ / name);
  Build(old_codes);
  WaitForSqliteProgram(SqliteProgram(target(), cases[0].sql));
  fs::remove(target());
  EXPECT_NE(RefusalOf([&] {
              DatabaseWriter writer(os_, host_target(), RenameMode::kNoReplace,
                                    kRun);
            })
                .find("-journal is a transaction another SQLite program left "
                      "unfinished"),
            std::string::npos);
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"run.db-journal"});
}

// A program that holds FILE open through SQLite (a reader in its
// transaction, or any connection in WAL mode) at the commit: the commit
// waits for it a moment, then refuses rather than replace the file under
// it; one that lets go within the moment is waited for.
TEST_F(DatabaseTest, AFileAnotherProgramHoldsIsNotReplacedUnderIt) {
  const struct Case {
    const char* name;
    const char* sql;
  } holders[] = {
      {"a reader", "BEGIN; SELECT count(*) FROM codes;"},
      {"an idle connection in WAL mode",
       "PRAGMA journal_mode = WAL; SELECT count(*) FROM codes;"},
  };
  for (const Case& c : holders) {
    SCOPED_TRACE(c.name);
    Build({{"OLD", 3, 0, 33}});
    SqliteHold hold;
    const pid_t holder = SqliteProgram(target(), c.sql, &hold);
    ASSERT_TRUE(hold.Ready());
    const std::string held_bytes = test_support::ReadFile(target());
    const auto start = std::chrono::steady_clock::now();
    const std::string refusal = RefusalOf([&] {
      DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, kRun);
      CodeFixture("NEW", 2, 0, 34).Write(writer);
      writer.Commit();
    });
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              DatabaseFile::kHeldWait);
    EXPECT_NE(refusal.find("another program holds it open (SQLite's lock on "
                           "it, to read or to write) and did not let go of it "
                           "within 2 seconds"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(test_support::ReadFile(target()), held_bytes);
    hold.Release();
    WaitForSqliteProgram(holder);
    for (const std::string& entry : Entries(dir_.path())) {
      EXPECT_FALSE(services::files::IsTemporaryName(entry)) << entry;
    }
    OpenOnceWithSqlite(target());
  }
  // A reader that ends its transaction half a second into the wait.
  Build({{"OLD", 3, 0, 33}});
  SqliteHold hold;
  const pid_t holder = SqliteProgram(target(), holders[0].sql, &hold);
  ASSERT_TRUE(hold.Ready());
  std::thread letting_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    hold.Release();
  });
  EXPECT_EQ(RefusalOf([&] {
              DatabaseWriter writer(os_, host_target(), RenameMode::kReplace,
                                    kRun);
              CodeFixture("NEW", 2, 0, 34).Write(writer);
              writer.Commit();
            }),
            "");
  letting_go.join();
  WaitForSqliteProgram(holder);
  EXPECT_EQ(Query(target(), "SELECT code FROM codes"),
            (std::vector<Row>{{"NEW"}}));
}

// FILE must be a regular file: a symbolic link is written through (the
// file it names replaced, the link kept); a character device, FIFO,
// socket, folder, link to nothing or read-only file is refused, with or
// without --force, before the database is begun and at the commit when it
// appears meanwhile, and is left as it was.
TEST_F(DatabaseTest, ADatabaseNeedsARegularFileAndWritesThroughALink) {
  const struct Node {
    const char* name;
    std::function<bool(const fs::path&)> make;
    const char* words;
  } nodes[] = {
      {"a FIFO",
       [](const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; },
       "it is a FIFO; a database needs a regular file"},
      {"a socket", test_support::MakeSocketFile,
       "it is a socket; a database needs a regular file"},
      {"a character device",
       [](const fs::path& p) {
         return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
       },
       "it is a character device; a database needs a regular file"},
      {"a folder", [](const fs::path& p) { return fs::create_directory(p); },
       "it is a folder; a database needs a regular file"},
      {"a link to nothing",
       [](const fs::path& p) {
         fs::create_symlink("nowhere.db", p);
         return true;
       },
       "it is a symbolic link to nothing; a database needs a regular file"},
      {"a read-only file",
       [](const fs::path& p) {
         test_support::WriteFile(p, "read only");
         return ::chmod(p.c_str(), 0444) == 0;
       },
       "it is read-only (its owner may not write it), and is never replaced"},
  };
  for (const Node& node : nodes) {
    for (const RenameMode mode :
         {RenameMode::kReplace, RenameMode::kNoReplace}) {
      for (const bool at_commit : {false, true}) {
        SCOPED_TRACE(std::string(node.name) +
                     (mode == RenameMode::kReplace ? ", forced" : "") +
                     (at_commit ? ", at the commit" : ""));
        std::error_code ignored;
        fs::remove_all(target(), ignored);
        std::unique_ptr<DatabaseWriter> writer;
        if (at_commit) {
          writer =
              std::make_unique<DatabaseWriter>(os_, host_target(), mode, kRun);
        }
        if (!node.make(target())) {
          writer.reset();
          GTEST_SKIP() << "this process cannot make " << node.name;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(target().c_str(), &before), 0);
        const std::string refusal = RefusalOf([&] {
          if (!writer) {
            writer = std::make_unique<DatabaseWriter>(os_, host_target(), mode,
                                                      kRun);
          }
          writer->Commit();
        });
        writer.reset();
        EXPECT_EQ(refusal.rfind(node.words, 0), 0u) << refusal;
        struct stat after {};
        ASSERT_EQ(::lstat(target().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"run.db"});
      }
    }
    ::chmod(target().c_str(), 0644);
  }
  // Through a link: the file it names is replaced, in its own folder.
  std::error_code ignored;
  fs::remove_all(target(), ignored);
  fs::create_directory(dir_ / "real");
  const fs::path real = dir_ / "real" / "kept.db";
  Build({{"OLD", 2, 0, 35}});
  fs::rename(target(), real);
  fs::create_symlink("real/kept.db", target());
  {
    DatabaseWriter writer(os_, host_target(), RenameMode::kReplace, kRun);
    CodeFixture("NEW", 3, 0, 36).Write(writer);
    writer.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(target()));
  EXPECT_EQ(fs::read_symlink(target()), "real/kept.db");
  EXPECT_EQ(Query(real, "SELECT code FROM codes"), (std::vector<Row>{{"NEW"}}));
  EXPECT_EQ(Entries(dir_ / "real"), std::vector<std::string>{"kept.db"});
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"real", "run.db"}));
  // Without --force the file it names exists: refused as any other.
  try {
    DatabaseWriter writer(os_, host_target(), RenameMode::kNoReplace, kRun);
    ADD_FAILURE() << "replaced without --force";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseError::Kind::kExists);
  }
}

}  // namespace
}  // namespace batch
