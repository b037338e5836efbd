// The built batch's run-wide outputs beside the report: the database read
// back by SQLite itself against the export model and the report, the page
// loaded by a real browser, the comparison of two runs, and the refusals
// that come before anything is converted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "services/codepage/cp437_text.hpp"
#include "support/browser.hpp"
#include "support/database_files.hpp"
#include "support/export_model.hpp"
#include "support/random_database.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::Blob;
using test_support::Query;
using test_support::ReadFile;
using test_support::Row;
using test_support::TempDir;
using test_support::Value;

struct Ran {
  int status = 0;
  std::string out;
  std::string err;
};

// The built command, run in `dir` with `arguments` (shell words).
Ran RunBatch(const fs::path& dir, const std::string& arguments,
             const std::string& environment = "") {
  const std::string command = "cd '" + dir.string() + "' && " + environment +
                              " '" ADDREXPORT_BATCH_BINARY "' " + arguments +
                              " >stdout.txt 2>stderr.txt";
  const int raw = std::system(command.c_str());
  Ran ran;
  ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ran.out = ReadFile(dir / "stdout.txt");
  ran.err = ReadFile(dir / "stderr.txt");
  return ran;
}

std::vector<json> ReportObjects(const fs::path& report) {
  std::vector<json> objects;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    objects.push_back(json::parse(line));
  }
  return objects;
}

std::string Text(const Value& value) {
  return std::holds_alternative<std::string>(value)
             ? std::get<std::string>(value)
             : "";
}
std::int64_t Int(const Value& value) {
  return std::holds_alternative<std::int64_t>(value)
             ? std::get<std::int64_t>(value)
             : -1;
}

// The export's lines of one code as the model works them out: each line's
// 128 record bytes (the fields without their separators).
std::vector<std::string> ModelRecords(const std::string& keys,
                                      const std::string& addresses) {
  std::vector<std::string> records;
  std::istringstream lines(test_support::ModelExport(keys, addresses));
  for (std::string line; std::getline(lines, line);) {
    if (line == "\r") continue;
    std::string record;
    std::size_t at = 0;
    for (const std::size_t width : {28u, 25u, 25u, 25u, 25u}) {
      record += line.substr(at, width);
      at += width + 1;
    }
    records.push_back(record);
  }
  return records;
}

// A field as the CSV form writes it: trailing blanks cut, then UTF-8.
std::string CsvText(std::string_view cp437_field) {
  const std::size_t end = cp437_field.find_last_not_of(' ');
  return services::codepage::Cp437ToUtf8(
      end == std::string_view::npos ? "" : cp437_field.substr(0, end + 1));
}

class RunOutputs : public testing::Test {
 protected:
  TempDir dir_;
  fs::path db_ = dir_ / "run.db";
};

// How many records a failure of --strict names, as the report's summary
// words it: "key records 3, 4 and 9 more" (11), a cut file (1).
std::size_t RecordsNamed(const std::string& failure) {
  const std::size_t list = failure.find(" records ") != std::string::npos
                               ? failure.find(" records ") + 9
                               : failure.find(" record ") + 8;
  if (failure.find("cut_record: ") == 0) return 1;
  std::size_t count = 1;
  std::size_t at = list;
  while ((at = failure.find(", ", at)) != std::string::npos &&
         std::isdigit(static_cast<unsigned char>(failure[at + 2])) != 0) {
    ++count;
    at += 2;
  }
  if (const std::size_t more = failure.find(" and ", list);
      more != std::string::npos) {
    count += std::stoul(failure.substr(more + 5));
  }
  return count;
}

// Seeded random databases, some damaged, and a code that fails: every row
// of `addresses` is the model's export line (fields and raw), key_records
// (their names trimmed as names are) and orphans are the report's key and
// orphan objects, no identity fails; --strict's failures are each record
// of every check the summaries name, and the run's total is the report's.
TEST_F(RunOutputs, TheDatabaseHoldsTheExportAndTheReport) {
  fs::create_directories(dir_ / "in");
  fs::create_directories(dir_ / "out");
  std::map<std::string, std::vector<std::string>> expected;
  std::map<std::string, std::string> key_files;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    test_support::RandomDatabase random(seed);
    const std::size_t records = 1 + random.Below(40);
    const std::string addresses = random.AddressFile(records);
    std::string keys = random.KeyFile(records);
    // Some key files end inside their last record.
    if (seed % 4 == 0 && keys.size() > 114) {
      keys.resize(keys.size() - 1 - random.Below(56));
    }
    const std::string code = "R" + std::to_string(seed);
    test_support::WriteFile(dir_ / "in" / (code + ".KEY"), keys);
    test_support::WriteFile(dir_ / "in" / (code + ".ADD"), addresses);
    expected["in/" + code] = ModelRecords(keys, addresses);
    key_files["in/" + code] = keys;
  }
  test_support::WriteFile(dir_ / "in" / "LONE.KEY",
                          test_support::HeaderRecord(2));
  test_support::WriteFile(dir_ / "in" / "A.B.KEY", "");
  test_support::WriteFile(dir_ / "out" / "GONE.ASC", "\r\n");
  const Ran ran = RunBatch(dir_.path(),
                           "-j 8 --all in -o out --report r.jsonl --strict "
                           "--manifest m.sha256 --database run.db");
  EXPECT_EQ(ran.status, 66) << ran.err;

  // Every key record in key_records, walked or not, holds its bytes as
  // NAME.KEY stores them: 57, fewer where the file ends inside it, none
  // past its end.
  std::size_t key_rows = 0;
  for (const auto& [code, keys] : key_files) {
    SCOPED_TRACE(code);
    const std::vector<Row> rows = Query(
        db_, "SELECT record, raw FROM key_records WHERE code = '" + code + "'");
    key_rows += rows.size();
    for (const Row& row : rows) {
      const auto from = static_cast<std::size_t>(Int(row[0]) - 1) * 57;
      EXPECT_EQ(row[1], Value(Blob{from < keys.size() ? keys.substr(from, 57)
                                                      : std::string()}))
          << "record " << Int(row[0]);
    }
  }
  EXPECT_GT(key_rows, 400u);
  for (const auto& [code, records] : expected) {
    SCOPED_TRACE(code);
    const std::vector<Row> rows =
        Query(db_,
              "SELECT line, name, line1, line2, line3, line4, raw "
              "FROM addresses WHERE code = '" +
                  code + "' ORDER BY line");
    ASSERT_EQ(rows.size(), records.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(Int(rows[i][0]), static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(rows[i][6], Value(Blob{records[i]}));
      std::size_t at = 0;
      std::size_t column = 1;
      for (const std::size_t width : {28u, 25u, 25u, 25u, 25u}) {
        EXPECT_EQ(Text(rows[i][column++]),
                  CsvText(records[i].substr(at, width)));
        at += width;
      }
    }
  }

  // key_records and orphans against the report's objects.
  std::set<std::string> keys_in_report, orphans_in_report;
  for (const json& object : ReportObjects(dir_ / "r.jsonl")) {
    const std::string type = object.value("type", std::string());
    if (type == "key") {
      std::string name = object["name"].get<std::string>();
      name.erase(name.find_last_not_of(' ') + 1);
      // The database's text writes a zero byte as the report's JSON does,
      // \u0000, so that SQLite's text functions read the whole name.
      for (std::size_t zero = name.find('\0'); zero != std::string::npos;
           zero = name.find('\0', zero)) {
        name.replace(zero, 1, "\\u0000");
      }
      keys_in_report.insert(object["code"].get<std::string>() + " " +
                            std::to_string(object["record"].get<int>()) + " " +
                            std::to_string(object["pointer"].get<int>()) + " " +
                            object["outcome"].get<std::string>() + " " +
                            object.value("reason", std::string()) + " [" +
                            name + "]");
    } else if (type == "orphan") {
      // Who points at it, in the report's words.
      orphans_in_report.insert(
          object["code"].get<std::string>() + " " +
          std::to_string(object["record"].get<int>()) + " " +
          (object["passes_selection"].get<bool>() ? "1" : "0") + " " +
          object["kind"].get<std::string>());
    } else if (type == "orphan_run") {
      // A run of empty records no key points at: a row for each.
      for (int r = object["first"].get<int>(); r <= object["last"].get<int>();
           ++r) {
        orphans_in_report.insert(object["code"].get<std::string>() + " " +
                                 std::to_string(r) + " 0 no_key");
      }
    }
  }
  std::set<std::string> keys_in_db, orphans_in_db;
  for (const Row& row :
       Query(db_,
             "SELECT code || ' ' || record || ' ' || pointer || ' ' || "
             "outcome || ' ' || coalesce(reason, '') || ' [' || name || ']' "
             "FROM key_records")) {
    keys_in_db.insert(Text(row[0]));
  }
  for (const Row& row : Query(db_,
                              "SELECT code || ' ' || record || ' ' || "
                              "passes_selection || ' ' || pointed_by "
                              "FROM orphans")) {
    orphans_in_db.insert(Text(row[0]));
  }
  EXPECT_GT(keys_in_report.size(), 100u);
  EXPECT_EQ(keys_in_db, keys_in_report);
  EXPECT_EQ(orphans_in_db, orphans_in_report);

  EXPECT_TRUE(
      Query(db_, "SELECT * FROM reconciliation WHERE holds = 0").empty());
  EXPECT_FALSE(
      Query(db_, "SELECT * FROM reconciliation WHERE holds = 1").empty());
  // Every identity of a code whose walk completed is known.
  EXPECT_EQ(Query(db_,
                  "SELECT code, identity FROM reconciliation "
                  "WHERE holds IS NULL AND code <> 'in/LONE'"),
            std::vector<Row>{});
  // The failed code: its row with its status and message, nothing else.
  const std::vector<Row> lone =
      Query(db_,
            "SELECT status, error, exported FROM codes "
            "WHERE code = 'in/LONE'");
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_EQ(Text(lone[0][0]), "failed");
  EXPECT_NE(Text(lone[0][1]).find("no address file"), std::string::npos);
  EXPECT_EQ(lone[0][2], Value(nullptr));
  // What its NAME.KEY holds, as the report's summary counts it.
  EXPECT_EQ(Query(db_,
                  "SELECT key_count, key_records FROM codes "
                  "WHERE code = 'in/LONE'"),
            (std::vector<Row>{{std::int64_t{2}, std::int64_t{0}}}));
  // The name --all passed over, and the export no code of the run wrote.
  EXPECT_EQ(Query(db_, "SELECT folder, name FROM skipped"),
            (std::vector<Row>{{std::string("in"), std::string("A.B.KEY")}}));
  EXPECT_EQ(Query(db_, "SELECT folder, name FROM leftovers"),
            (std::vector<Row>{{std::string("out"), std::string("GONE.ASC")}}));
  // Each check of --strict a summary names, with as many records as it
  // counts, and no other; the codes' own column says which.
  std::map<std::string, std::map<std::string, std::size_t>> strict_in_report;
  std::map<std::string, std::string> checks_in_report;
  for (const json& object : ReportObjects(dir_ / "r.jsonl")) {
    if (object.value("type", "") != "summary" || !object.contains("strict")) {
      continue;
    }
    const std::string code = object["code"];
    std::string& checks = checks_in_report[code];
    for (const std::string failure : object["strict"]) {
      const std::string check = failure.substr(0, failure.find(':'));
      if (strict_in_report[code].count(check) == 0) {
        checks += (checks.empty() ? "" : ",") + check;
      }
      strict_in_report[code][check] += RecordsNamed(failure);
    }
  }
  ASSERT_FALSE(strict_in_report.empty());
  // The run's own check, of no code: the leftover out/GONE.ASC.
  strict_in_report[""]["leftover"] = 1;
  std::map<std::string, std::map<std::string, std::size_t>> strict_in_db;
  for (const Row& row :
       Query(db_,
             "SELECT code, check_name, count(*) FROM strict_failures "
             "GROUP BY code, check_name")) {
    strict_in_db[Text(row[0])][Text(row[1])] =
        static_cast<std::size_t>(Int(row[2]));
  }
  EXPECT_EQ(strict_in_db, strict_in_report);
  for (const Row& row : Query(db_, "SELECT code, strict FROM codes")) {
    SCOPED_TRACE(Text(row[0]));
    if (Text(row[0]) == "in/LONE") {
      EXPECT_EQ(row[1], Value(nullptr));
    } else {
      EXPECT_EQ(Text(row[1]), checks_in_report[Text(row[0])]);
    }
  }
  // The run's total, member by member as the report's.
  const json total = ReportObjects(dir_ / "r.jsonl").back();
  ASSERT_EQ(total["type"], "run_total");
  const std::vector<Row> view = Query(db_, "SELECT * FROM run_total");
  const std::vector<Row> columns =
      Query(db_, "SELECT name FROM pragma_table_info('run_total')");
  ASSERT_EQ(view.size(), 1u);
  ASSERT_EQ(columns.size(), view[0].size());
  std::size_t members = 0;
  for (const auto& [name, value] : total.items()) {
    if (!value.is_number() || name == "version") continue;
    ++members;
    const auto at = std::find(columns.begin(), columns.end(), Row{name});
    ASSERT_NE(at, columns.end()) << name;
    EXPECT_EQ(Int(view[0][static_cast<std::size_t>(at - columns.begin())]),
              value.get<std::int64_t>())
        << name;
  }
  EXPECT_EQ(members, columns.size());
  // The inputs' hashes are the manifest's.
  const std::string manifest = ReadFile(dir_ / "m.sha256");
  for (const Row& row : Query(db_,
                              "SELECT key_sha256, add_sha256 FROM codes "
                              "WHERE status = 'exported'")) {
    EXPECT_NE(manifest.find(Text(row[0])), std::string::npos);
    EXPECT_NE(manifest.find(Text(row[1])), std::string::npos);
  }
}

// The database's content does not depend on the number of jobs or the
// locale: every table but `run` (which holds the arguments) the same. With
// more than one job a code of a few rows has them inserted by the writer,
// a code of many (the last three) builds a piece of its own: both give
// the same rows.
TEST_F(RunOutputs, TheSameContentWhateverTheJobsAndTheLocale) {
  fs::create_directories(dir_ / "in");
  for (std::uint32_t seed = 100; seed < 127; ++seed) {
    test_support::RandomDatabase random(seed);
    const std::size_t records =
        seed < 124 ? 1 + random.Below(40) : 1000 + random.Below(1500);
    test_support::WriteFile(dir_ / "in" / ("C" + std::to_string(seed) + ".ADD"),
                            random.AddressFile(records));
    test_support::WriteFile(dir_ / "in" / ("C" + std::to_string(seed) + ".KEY"),
                            random.KeyFile(records));
  }
  std::vector<std::string> dumps;
  for (const auto& [jobs, locale] :
       std::vector<std::pair<std::string, std::string>>{
           {"1", "C"}, {"8", "C.UTF-8"}, {"3", "C.UTF-8"}}) {
    const std::string db = "j" + jobs + ".db";
    fs::create_directories(dir_ / ("out" + jobs));
    const Ran ran =
        RunBatch(dir_.path(),
                 "-j " + jobs + " --all in -o out" + jobs + " --database " + db,
                 "LC_ALL=" + locale);
    EXPECT_EQ(ran.status, 0) << ran.err;
    std::string dump = test_support::Command("sqlite3 -readonly '" +
                                             (dir_ / db).string() + "' .dump");
    std::string without_run;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("INSERT INTO run ")) without_run += line + "\n";
    }
    EXPECT_NE(without_run.find("INSERT INTO address_rows"), std::string::npos);
    dumps.push_back(without_run);
  }
  EXPECT_EQ(dumps[0], dumps[1]);
  EXPECT_EQ(dumps[0], dumps[2]);
}

// Refused before anything is converted: --check with --database (a usage
// error), an existing database or page without --force (73), an earlier
// report that is not one (65) or cannot be read (66), a database or page
// that is an input or another output (64). Every file as it was.
TEST_F(RunOutputs, RefusalsComeBeforeAnythingIsConverted) {
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "1 HIGH STREET");
  db.Write(dir_.path(), "B17");
  test_support::WriteFile(dir_ / "old.db", "an earlier database");
  test_support::WriteFile(dir_ / "old.html", "an earlier page");
  test_support::WriteFile(dir_ / "bad.jsonl", "{\"type\":\"key\"\nnot json\n");
  struct Case {
    std::string arguments;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"--check --database new.db B17", 64, "--check"},
      {"--database old.db B17", 73, "old.db exists; --force replaces it"},
      {"--html old.html B17", 73, "old.html exists; --force replaces it"},
      {"--compare bad.jsonl B17", 65, "bad.jsonl line 1"},
      {"--compare missing.jsonl B17", 66, "cannot read missing.jsonl"},
      {"-f --database B17.KEY B17", 64, "it is the same file as B17.KEY"},
      {"-f --html old.db --database old.db B17", 64,
       "it is the same file as old.db (--database)"},
      {"-f --html r.jsonl --report r.jsonl B17", 64,
       "it is the same file as r.jsonl (--report)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Ran ran = RunBatch(dir_.path(), c.arguments);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(dir_ / "B17.ASC"));
    EXPECT_FALSE(fs::exists(dir_ / "new.db"));
    EXPECT_EQ(ReadFile(dir_ / "old.db"), "an earlier database");
    EXPECT_EQ(ReadFile(dir_ / "old.html"), "an earlier page");
  }
  // With --force both are replaced.
  const Ran forced =
      RunBatch(dir_.path(), "-f --database old.db --html old.html B17");
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(Query(dir_ / "old.db", "SELECT count(*) FROM addresses")[0][0],
            Value(std::int64_t{1}));
  EXPECT_NE(ReadFile(dir_ / "old.html").find("</html>"), std::string::npos);
}

// Two runs: the summary line first on standard output, the change objects
// after their code's summary in the report, the `changes` table, the
// page's section; the same inputs again: "no changes". The status stays
// the run's own.
TEST_F(RunOutputs, CompareTellsWhatChangedEverywhere) {
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "1 HIGH STREET");
  db.AddAddress("JONES MARY", "2 LOW ROAD");
  db.AddAddress("BRAUN", "3 ALLEY");
  db.Write(dir_.path(), "B17");
  ASSERT_EQ(RunBatch(dir_.path(), "--report r1.jsonl B17").status, 0);

  const Ran same =
      RunBatch(dir_.path(),
               "-f --report r2.jsonl --compare r1.jsonl --html same.html "
               "--database same.db B17");
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_TRUE(same.out.starts_with("no changes\nB17: ")) << same.out;
  EXPECT_TRUE(Query(dir_ / "same.db", "SELECT * FROM changes").empty());

  db.keys[0] = test_support::KeyRecord("||||||SMITH", 3);
  db.addresses[3][40] = '\x07';
  db.Write(dir_.path(), "B17");
  const Ran changed =
      RunBatch(dir_.path(),
               "-f --report r3.jsonl --compare r1.jsonl --html p.html "
               "--database c.db B17");
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_TRUE(changed.out.starts_with(
      "1 code changed, 0 new, 0 gone: 0 records now exported, 2 now left "
      "out"))
      << changed.out;
  EXPECT_NE(changed.out.find("\nB17: "), std::string::npos);
  // In the report: the code's summary, then its changes.
  const std::vector<json> report = ReportObjects(dir_ / "r3.jsonl");
  std::size_t summary = report.size();
  std::size_t changes = 0;
  for (std::size_t i = 0; i < report.size(); ++i) {
    if (report[i]["type"] == "summary") summary = i;
    if (report[i]["type"] == "change") {
      ++changes;
      EXPECT_GT(i, summary);
    }
  }
  EXPECT_GE(changes, 3u);
  const std::vector<Row> rows =
      Query(dir_ / "c.db",
            "SELECT change, code, record FROM changes "
            "ORDER BY position");
  EXPECT_EQ(rows.size(), changes);
  EXPECT_EQ(Text(rows.back()[0]), "code_changed");
  const std::string page = ReadFile(dir_ / "p.html");
  EXPECT_NE(page.find("Changes since r1.jsonl"), std::string::npos);
  // A failing code's status is the run's, the comparison notwithstanding.
  fs::remove(dir_ / "B17.ADD");
  EXPECT_EQ(RunBatch(dir_.path(), "-f --compare r1.jsonl B17").status, 66);
}

// The built command's own pairs of runs, none with --manifest: a letter of
// an exported name changed, the key count lowered, the folder spelled
// otherwise, other options; what the first lines say, and the call's
// change in the report, the database and the page.
TEST_F(RunOutputs, CompareSeesTheDataNotHowTheRunWasCalled) {
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "1 HIGH STREET");
  db.AddAddress("JONES MARY", "2 LOW ROAD");
  db.AddAddress("BRAUN KARL", "3 ALLEY");
  db.AddAddress("LEE ANN", "4 WAY");
  fs::create_directory(dir_ / "data");
  fs::create_directory(dir_ / "out");
  db.Write(dir_ / "data", "B17");
  ASSERT_EQ(RunBatch(dir_.path(), "--report r1.jsonl data/B17").status, 0);
  const std::string here = dir_.path().string();
  struct Case {
    const char* what;
    std::string arguments;  // after "-f --compare r1.jsonl --report r2.jsonl"
    std::string first_lines;
  };
  const Case cases[] = {
      {"the folder as ./data/", "./data//B17", "no changes\n"},
      {"the folder as an absolute path", here + "/data/B17", "no changes\n"},
      {"-o and other forms",
       "-o out --format csv --format jsonl --database c.db --html p.html "
       "data/B17",
       "no changes\ncalled otherwise than the earlier run: -o out (earlier: "
       "exports beside their inputs); forms csv, jsonl (earlier: forms "
       "asc)\n"},
      {"--check", "--check data/B17",
       "no changes\ncalled otherwise than the earlier run: --check (earlier: "
       "exports written)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran ran = RunBatch(
        dir_.path(), "-f --compare r1.jsonl --report r2.jsonl " + c.arguments);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.substr(0, c.first_lines.size()), c.first_lines)
        << ran.out;
    std::size_t changes = 0;
    for (const json& object : ReportObjects(dir_ / "r2.jsonl")) {
      if (object["type"] != "change") continue;
      ++changes;
      EXPECT_EQ(object["change"], "call_changed");
    }
    EXPECT_EQ(changes, c.first_lines == "no changes\n" ? 0u : 1u);
  }
  // The call's change of the run with -o and the forms, apart from any code.
  const std::vector<Row> rows =
      Query(dir_ / "c.db", "SELECT change, code, members, now FROM changes");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0][0]), "call_changed");
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(rows[0][1]));
  EXPECT_EQ(Text(rows[0][2]), "forms,output_dir");
  EXPECT_EQ(json::parse(Text(rows[0][3])),
            json::parse(R"({"forms":["csv","jsonl"],"output_dir":"out"})"));
  EXPECT_NE(ReadFile(dir_ / "p.html").find("run called otherwise"),
            std::string::npos);

  // The data changed, the run called as the first was.
  const auto again = [&](const std::string& report) {
    db.Write(dir_ / "data", "B17");
    return RunBatch(dir_.path(),
                    "-f --compare r1.jsonl --report " + report + " data/B17");
  };
  // One letter of an exported name.
  db.addresses[3][1] = 'A';
  const Ran letter = again("r3.jsonl");
  EXPECT_TRUE(letter.out.starts_with(
      "1 code changed, 0 new, 0 gone: 0 records now exported, 0 now left out, "
      "1 exported record changed\n"))
      << letter.out;
  std::vector<std::string> changed;
  for (const json& object : ReportObjects(dir_ / "r3.jsonl")) {
    if (object["type"] == "change" && object["change"] == "key_changed") {
      changed.push_back(object.dump());
      EXPECT_EQ(object["record"], 3);
      EXPECT_EQ(object["members"], json::parse(R"(["address_xxh64"])"));
    }
  }
  EXPECT_EQ(changed.size(), 1u);

  // The key count lowered from 5 to 3: two exported records left out.
  db.key_count = 3;
  const Ran lowered = again("r4.jsonl");
  EXPECT_TRUE(lowered.out.starts_with(
      "1 code changed, 0 new, 0 gone: 0 records now exported, 2 now left out, "
      "1 exported record changed; 2 orphans appeared\n"))
      << lowered.out;
}

// An input whose bytes changed between two runs that both hashed it (both
// with --manifest) is an input change, whatever its records say; with only
// one run hashing it, the comparison cannot tell and says nothing of it.
// A report written to a device spools elsewhere, the comparison's held
// lines too: more codes than memory holds of their lines, --report
// /dev/null, --compare; the run goes through.
TEST_F(RunOutputs, ACompareBesideAReportOnADeviceSpoolsElsewhere) {
  fs::create_directory(dir_ / "in");
  for (int i = 0; i < 400; ++i) {
    test_support::Database db;
    db.AddAddress("SMITH JOHN", "1 HIGH STREET");
    db.Write(dir_ / "in", "C" + std::to_string(1000 + i));
  }
  ASSERT_EQ(RunBatch(dir_.path(), "--report old.jsonl --all in").status, 0);
  // Every open of the run seen: none makes a file in /dev.
  const Ran ran = RunBatch(
      dir_.path(), "-f --report /dev/null --compare old.jsonl --all in",
      // LeakSanitizer cannot run under ptrace.
      "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -e "
      "trace=openat "
      "-o trace.txt");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("no changes\nin/C1000: ")) << ran.out;
  const std::string trace = ReadFile(dir_ / "trace.txt");
  ASSERT_NE(trace.find("O_TMPFILE"), std::string::npos) << "no spool seen";
  EXPECT_EQ(trace.find("\"/dev\", O_RDWR"), std::string::npos);
}

TEST_F(RunOutputs, CompareTellsWhichInputsChanged) {
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "1 HIGH STREET");
  db.AddAddress("JONES MARY", "2 LOW ROAD");
  db.Write(dir_.path(), "B17");
  ASSERT_EQ(RunBatch(dir_.path(), "--report r1.jsonl --manifest m1 B17").status,
            0);
  ASSERT_EQ(RunBatch(dir_.path(), "-f --report r0.jsonl B17").status, 0);
  // One byte past the last record: NAME.ADD changes, no record does.
  {
    std::ofstream add(dir_ / "B17.ADD", std::ios::binary | std::ios::app);
    add << 'x';
  }
  const Ran hashed = RunBatch(
      dir_.path(), "-f --report r2.jsonl --manifest m2 --compare r1.jsonl B17");
  EXPECT_EQ(hashed.status, 0) << hashed.err;
  EXPECT_NE(hashed.out.find("; 1 input changed"), std::string::npos)
      << hashed.out;
  std::size_t inputs_changed = 0;
  for (const json& object : ReportObjects(dir_ / "r2.jsonl")) {
    if (object["type"] != "change" || object["change"] != "input_changed") {
      continue;
    }
    ++inputs_changed;
    EXPECT_EQ(object["name"], "B17.ADD");
    EXPECT_NE(object["was"]["sha256"], object["now"]["sha256"]);
  }
  EXPECT_EQ(inputs_changed, 1u);
  const Ran unhashed = RunBatch(
      dir_.path(), "-f --report r3.jsonl --manifest m3 --compare r0.jsonl B17");
  EXPECT_EQ(unhashed.out.find("input"), std::string::npos) << unhashed.out;
}

// The page of a crafted archive made by the built command with --strict,
// loaded and printed by headless Chromium: the verdict says the status the
// command exits with, the code that exports and fails --strict is shown
// as both, every record that needs a look and the failed code are on
// paper, the ordinary left-outs only in the page (folded) and by their
// counts on paper; names that look like markup stay text.
TEST_F(RunOutputs, ThePageInABrowser) {
  const std::string chromium =
      test_support::FindProgram({"chromium", "chromium-browser"});
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "1 HIGH STREET");
  db.AddAddress("BELL\aRING", "3 ALLEY");
  db.keys.push_back(test_support::KeyRecord("<script>", 2));
  db.keys.push_back(test_support::KeyRecord("||||||GONE", 4));
  db.addresses.push_back(test_support::AddressRecord("NOBODY", "4 WAY"));
  db.addresses.push_back(
      test_support::AddressRecord("<img src=x onerror=alert(2)>"));
  fs::create_directories(dir_ / "in");
  db.Write(dir_.path() / "in", "B17");
  test_support::WriteFile(dir_ / "in" / "LONE.KEY",
                          test_support::HeaderRecord(2));
  fs::create_directories(dir_ / "out");
  const Ran ran =
      RunBatch(dir_.path(), "--all in -o out --strict --html page.html");
  EXPECT_EQ(ran.status, 65) << ran.err;
  const fs::path page = dir_ / "page.html";
  EXPECT_NE(ReadFile(page).find("Exit status <b class=\"exit-status\">65</b>"),
            std::string::npos);
  const fs::path dom = dir_ / "dom.html";
  ASSERT_EQ(test_support::RunShell(test_support::ChromiumCommand(
                                       chromium, dir_ / "profile",
                                       "--virtual-time-budget=3000 --dump-dom",
                                       page) +
                                   " >'" + dom.string() + "' 2>/dev/null"),
            0);
  const std::string text = ReadFile(dom);
  ASSERT_NE(text.find("</html>"), std::string::npos);
  EXPECT_EQ(text.find("<script"), std::string::npos);
  EXPECT_EQ(text.find("<img"), std::string::npos);
  EXPECT_NE(text.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(text.find("||||||GONE"), std::string::npos);
  const fs::path pdf = dir_ / "page.pdf";
  ASSERT_EQ(
      test_support::RunShell(
          test_support::ChromiumCommand(
              chromium, dir_ / "profile",
              "--no-pdf-header-footer --print-to-pdf='" + pdf.string() + "'",
              page) +
          " >/dev/null 2>&1"),
      0);
  ASSERT_EQ(test_support::RunShell("pdftotext -enc UTF-8 '" + pdf.string() +
                                   "' '" + (dir_ / "page.txt").string() + "'"),
            0);
  const std::string printed =
      test_support::Unspaced(ReadFile(dir_ / "page.txt"));
  for (const char* shown :
       {"Verdict: not to be signed off as it stands", "Exit status 65",
        "in/B17 exported, fails --strict fails --strict: live_not_exported: "
        "key record 3",
        "in/LONE failed no address file beside LONE.KEY",
        "live_not_exported a live key's record not exported key record 3",
        "unreferenced_orphan an orphan no key points at that would be "
        "exported address records 5, 6",
        "\\x07 (byte 7) in name at offset 4", "NOBODY",
        "<img src=x onerror=alert(2)>",
        "Left out, and ordinary: 2 key records (1 deleted, 1 pointer 2 or "
        "less)",
        "--strict", "--html", "page.html"}) {
    EXPECT_NE(printed.find(test_support::Unspaced(shown)), std::string::npos)
        << shown;
  }
  for (const char* ordinary : {"||||||GONE", "<script>"}) {
    EXPECT_EQ(printed.find(test_support::Unspaced(ordinary)), std::string::npos)
        << ordinary;
  }
}

// The page says the status the built command exits with, and leads with
// the verdict it stands for: a clean run, one whose code exports and fails
// --strict, --all that finds nothing, and a code whose address file is
// missing.
TEST_F(RunOutputs, ThePageSaysTheStatusTheRunEndsWith) {
  test_support::Database clean;
  clean.AddAddress("SMITH JOHN", "1 HIGH STREET");
  test_support::Database unexported = clean;
  unexported.keys.push_back(test_support::KeyRecord("FAR AWAY", 90));
  fs::create_directories(dir_ / "clean");
  clean.Write(dir_ / "clean", "A1");
  fs::create_directories(dir_ / "strict");
  unexported.Write(dir_ / "strict", "B2");
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "lone");
  test_support::WriteFile(dir_ / "lone" / "C3.KEY",
                          test_support::HeaderRecord(2));
  struct Case {
    std::string arguments;
    int status;
    std::string verdict;
  };
  const Case cases[] = {
      {"--all clean", 0, "v-pass"},  {"--all strict --strict", 65, "v-fail"},
      {"--all strict", 0, "v-look"}, {"--all empty", 66, "v-fail"},
      {"--all lone", 66, "v-fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Ran ran = RunBatch(dir_.path(), "-f --html page.html " + c.arguments);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    const std::string page = ReadFile(dir_ / "page.html");
    EXPECT_NE(page.find("class=\"verdict " + c.verdict + "\""),
              std::string::npos);
    EXPECT_NE(page.find("Exit status <b class=\"exit-status\">" +
                        std::to_string(c.status) + "</b>"),
              std::string::npos);
  }
}

// The queries of the batch's page (doc/batch.md), each run by sqlite3 against a
// database the built command made of the sample archive: every one runs and
// answers.
TEST_F(RunOutputs, EveryQueryOfTheBatchsPageRuns) {
  ASSERT_EQ(std::system(("'" ADDREXPORT_SAMPLE_DB "' --archive '" +
                         (dir_ / "archive").string() + "' >/dev/null")
                            .c_str()),
            0);
  fs::create_directories(dir_ / "out");
  // With --strict, so that every view has rows to answer with.
  RunBatch(dir_.path(), "--all archive/* -o out --strict --database run.db");
  ASSERT_TRUE(fs::exists(db_));
  const std::string page = ReadFile(ADDREXPORT_SOURCE_DIR "/doc/batch.md");
  const std::size_t section = page.find("## Loading into a database");
  ASSERT_NE(section, std::string::npos);
  const std::size_t end = page.find("\n## ", section + 1);
  const std::string text = page.substr(section, end - section);
  int queries = 0;
  for (std::size_t at = text.find("```sql\n"); at != std::string::npos;
       at = text.find("```sql\n", at)) {
    at += 7;
    const std::size_t close = text.find("```", at);
    const std::string sql = text.substr(at, close - at);
    at = close + 3;
    ++queries;
    SCOPED_TRACE(sql);
    test_support::WriteFile(dir_ / "query.sql", sql);
    const std::string answer = test_support::Command(
        "sqlite3 -readonly -bail '" + db_.string() + "' <'" +
        (dir_ / "query.sql").string() + "' 2>&1; echo status=$?");
    EXPECT_TRUE(answer.ends_with("status=0\n")) << answer;
    EXPECT_GT(answer.size(), std::string("status=0\n").size()) << answer;
  }
  EXPECT_GE(queries, 5);
}

// The page of the sample archive is committed beside its screenshot: the
// built command makes it byte for byte again, so the picture in the README
// (made from it by headless Chromium) shows what the command writes. With
// ADDREXPORT_WRITE_GOLDEN set the committed copy is written instead.
TEST_F(RunOutputs, TheReadmeScreenshotsPageIsCurrent) {
  ASSERT_EQ(std::system(("cd '" + dir_.path().string() +
                         "' && '" ADDREXPORT_SAMPLE_DB
                         "' --archive archive >/dev/null")
                            .c_str()),
            0);
  RunBatch(dir_ / "archive",
           "--all bristol lisboa lyon wien --html audit.html");
  const std::string page = ReadFile(dir_ / "archive" / "audit.html");
  ASSERT_NE(page.find("</html>"), std::string::npos);
  const fs::path golden = ADDREXPORT_SOURCE_DIR "/doc/audit-page.html";
  if (std::getenv("ADDREXPORT_WRITE_GOLDEN") != nullptr) {
    test_support::WriteFile(golden, page);
  }
  EXPECT_EQ(page, ReadFile(golden))
      << "the sample archive's page changed: run scripts/page-screenshot.sh";
}

}  // namespace
