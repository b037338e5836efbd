// The audit: the ledger line and the totals for every reason a record is
// left out, totals that add up on random databases against a model of
// their own, the manifest, the dry run, strict mode, and the csv and jsonl
// forms read back by parsers.
#include <gtest/gtest.h>
#include <sysexits.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/audit/total_members.hpp"
#include "batch/batch_run.hpp"
#include "batch/database/database.hpp"
#include "batch/report_lines.hpp"
#include "support/database_files.hpp"
#include "support/export_model.hpp"
#include "support/faulty_os.hpp"
#include "support/random_database.hpp"
#include "support/run_test_util.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace batch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::AddressRecord;
using test_support::FileByte;
using test_support::FileInt16;
using test_support::HeaderRecord;
using test_support::KeyRecord;
using test_support::ReadFile;
using test_support::WriteFile;

// The lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An address record with `byte` at record offset `at`.
std::string RecordWith(std::size_t at, unsigned char byte) {
  std::string record = AddressRecord("SMITH JOHN", "1 HIGH STREET");
  record[at] = static_cast<char>(byte);
  return record;
}

// The tests name their files without a folder, so they rely on the fixture to give them a working
// folder of their own.
class AuditTest : public test_support::InTempDir {};

// One database per reason a key record is not exported: the ledger line of
// key record 2 and the totals that count it.
TEST_F(AuditTest, EveryReasonHasItsLedgerLineAndItsTotal) {
  const std::string plain = AddressRecord("SMITH JOHN", "1 HIGH STREET");
  struct Case {
    const char* name;
    std::string key;  // key record 2
    std::vector<std::string> addresses;
    // With three records and a cut of 28, NAME.ADD is 384 - 28 = 356 bytes: two whole records and
    // 100 bytes of the third.
    std::size_t address_cut = 0;  // bytes cut off the end of NAME.ADD
    // Only the members named here are compared, so a case states what matters to it and a new
    // member in the ledger breaks none of them.
    json ledger;                  // members the key's line must have
    std::map<std::string, std::uint64_t> totals;
  };
  // Pointers of 2 or less are not live, so record 3 is the first one a key can reach and the only
  // one here that can become an orphan.
  const std::vector<std::string> three = {plain, plain, plain};
  // The cases sit on the edges of the rules. Pointer 2 is not live and pointer 3 is. Byte 31 stops
  // a record, while 127 and 128 pass. Offsets 28, 77, 78 and 127 are first or last bytes of
  // address lines. In the cut record that also holds a control byte, offset 40 lies within the 100
  // bytes present, so the reason is the control byte and not the end of the file.
  const std::vector<Case> cases = {
      {"exported",
       KeyRecord("SMITH", 3),
       three,
       0,
       {{"outcome", "exported"}, {"pointer", 3}},
       {{"exported", 1}, {"live", 1}}},
      {"pointer 2",
       KeyRecord("SMITH", 2),
       three,
       0,
       {{"outcome", "not_live"}, {"reason", "pointer_at_most_2"}},
       {{"not_live_pointer_at_most_2", 1}, {"live", 0}, {"orphans", 1}}},
      {"pointer -1",
       KeyRecord("SMITH", -1),
       three,
       0,
       {{"outcome", "not_live"}, {"pointer", -1}},
       {{"not_live_pointer_at_most_2", 1}}},
      {"deleted marker",
       KeyRecord("||||||SMITH", 3),
       three,
       0,
       {{"outcome", "not_live"},
        {"reason", "deleted_marker"},
        {"name", "||||||SMITH "}},
       {{"not_live_deleted_marker", 1}}},
      {"pointer past the end",
       KeyRecord("SMITH", 9),
       three,
       0,
       {{"outcome", "not_exported"},
        {"reason", "beyond_address_file"},
        {"bytes_present", 0}},
       {{"not_exported_beyond_address_file", 1},
        {"reached", 0},
        {"orphans", 1}}},
      {"a record cut by the end",
       KeyRecord("SMITH", 3),
       three,
       28,
       {{"outcome", "not_exported"},
        {"reason", "beyond_address_file"},
        {"bytes_present", 100}},
       {{"not_exported_beyond_address_file", 1},
        {"address_records", 3},
        {"address_remainder_bytes", 100},
        {"reached", 1},
        {"orphans", 0}}},
      {"a cut record with a control byte before the cut",
       KeyRecord("SMITH", 3),
       {plain, plain, RecordWith(40, 9)},
       28,
       {{"reason", "control_byte"},
        {"offset", 40},
        {"field", "line1"},
        {"byte", 9}},
       {{"not_exported_control_byte", 1}}},
      {"control byte in the name",
       KeyRecord("SMITH", 3),
       {plain, plain, RecordWith(0, 0)},
       0,
       {{"outcome", "not_exported"},
        {"reason", "control_byte"},
        {"offset", 0},
        {"field", "name"},
        {"byte", 0}},
       {{"not_exported_control_byte", 1}, {"live", 1}}},
      {"control byte in line 1",
       KeyRecord("SMITH", 3),
       {plain, plain, RecordWith(28, 10)},
       0,
       {{"offset", 28}, {"field", "line1"}, {"byte", 10}},
       {{"not_exported_control_byte", 1}}},
      {"control byte in line 2",
       KeyRecord("SMITH", 3),
       {plain, plain, RecordWith(77, 13)},
       0,
       {{"offset", 77}, {"field", "line2"}, {"byte", 13}},
       {}},
      {"control byte in line 3",
       KeyRecord("SMITH", 3),
       {plain, plain, RecordWith(78, 26)},
       0,
       {{"offset", 78}, {"field", "line3"}, {"byte", 26}},
       {}},
      {"control byte in line 4",
       KeyRecord("SMITH", 3),
       {plain, plain, RecordWith(127, 31)},
       0,
       {{"offset", 127}, {"field", "line4"}, {"byte", 31}},
       {}},
      {"byte 127 passes",
       KeyRecord("SMITH", 3),
       {plain, plain, RecordWith(50, 127)},
       0,
       {{"outcome", "exported"}},
       {{"exported", 1}}},
      {"bytes 128 and 255 pass",
       KeyRecord("SMITH", 3),
       {plain, plain, RecordWith(51, 128)},
       0,
       {{"outcome", "exported"}},
       {{"exported", 1}}},
      {"a key name of control bytes",
       KeyRecord(std::string("\x01\x1f", 2), 2),
       three,
       0,
       {{"name", std::string("\x01\x1f", 2) + std::string(10, ' ')}},
       {}},
      {"a key name in code page 437",
       KeyRecord("\x81\x94", 2),
       three,
       0,
       {{"name", "\u00fc\u00f6          "}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string addresses;
    for (const std::string& record : c.addresses) addresses += record;
    // Cuts the joined records at the end, so only the last address record can become partial.
    addresses.resize(addresses.size() - c.address_cut);
    // A key count of 2 takes in the header and one key, so exactly one key record is walked in
    // every case.
    WriteFile("B17.KEY", HeaderRecord(2) + c.key);
    WriteFile("B17.ADD", addresses);
    // With --check no export is written, but the report still is, and its lines are what the case
    // is compared with.
    const Printed printed =
        RunBatchOf({"-f", "--check", "--report", "r.jsonl", "b17"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const std::vector<json> lines = JsonLines(ReadFile("r.jsonl"));
    const std::vector<json> keys = OfType(lines, "key");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].at("record"), 2);
    EXPECT_EQ(keys[0].at("code"), "B17");
    for (const auto& [member, value] : c.ledger.items()) {
      EXPECT_EQ(keys[0].at(member), value) << member;
    }
    const std::vector<json> summaries = OfType(lines, "summary");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].at("walked"), 1);
    for (const auto& [member, value] : c.totals) {
      EXPECT_EQ(summaries[0].at(member), value) << member;
    }
  }
}

TEST_F(AuditTest, SharedRecordsOrphansAndAHeaderThatDisagrees) {
  const std::string plain = AddressRecord("SMITH JOHN", "1 HIGH STREET");
  WriteFile("B17.KEY", HeaderRecord(6) + KeyRecord("A", 3) + KeyRecord("B", 3) +
                           KeyRecord("C", 5));
  // Records 3 and 5 reached; 4 an orphan that passes, 6 one that does not.
  WriteFile("B17.ADD", plain + plain + plain + AddressRecord("KARL BRAUN") +
                           plain + RecordWith(3, 7) + "xyz");
  const Printed printed = RunBatchOf({"--report", "r.jsonl", "b17"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const std::vector<json> lines = JsonLines(ReadFile("r.jsonl"));
  // Keys 5 and 6 lie past the end of NAME.KEY: zero bytes, pointer 0.
  ASSERT_EQ(OfType(lines, "key").size(), 5u);
  EXPECT_EQ(OfType(lines, "key")[3].at("reason"), "past_key_file");
  const std::vector<json> orphans = OfType(lines, "orphan");
  // The cut record 7 too.
  ASSERT_EQ(orphans.size(), 3u);
  EXPECT_EQ(orphans[2].at("record"), 7);
  EXPECT_EQ(orphans[0].at("record"), 4);
  EXPECT_EQ(orphans[0].at("name"), "KARL BRAUN" + std::string(18, ' '));
  EXPECT_EQ(orphans[0].at("passes_selection"), true);
  EXPECT_EQ(orphans[1].at("record"), 6);
  EXPECT_EQ(orphans[1].at("passes_selection"), false);
  const json summary = OfType(lines, "summary").at(0);
  EXPECT_EQ(summary.at("version"), 3);
  EXPECT_EQ(summary.at("status"), "exported");
  EXPECT_EQ(summary.at("key_count"), 6);
  EXPECT_EQ(summary.at("key_records"), 3);
  EXPECT_EQ(summary.at("walked"), 5);
  EXPECT_EQ(summary.at("exported"), 3);
  EXPECT_EQ(summary.at("reached"), 2);
  EXPECT_EQ(summary.at("keys_sharing_a_record"), 2);
  EXPECT_EQ(summary.at("address_records"), 7);
  EXPECT_EQ(summary.at("address_remainder_bytes"), 3);
  EXPECT_EQ(summary.at("export_bytes"), 3 * 135 + 2);
  EXPECT_EQ(summary.at("notes"),
            json::array({"key count 6, but NAME.KEY ends at record 4",
                         "NAME.ADD ends in 3 bytes of a cut address record"}));
  // The line on standard output says the same, with the same sentences,
  // and the run's line after it.
  EXPECT_EQ(printed.out.substr(0, printed.out.find('\n') + 1),
            "B17: key count 6, 3 key records; 5 walked: 3 live, 2 not live "
            "(0 pointer 2 or less, 2 past the end of NAME.KEY, 0 deleted); 3 "
            "exported, 0 not exported (0 beyond NAME.ADD, 0 control byte); 0 "
            "past the key count (0 would be live); 7 address records: 2 not "
            "read, 2 reached, 3 orphans (3 no key, 0 behind deleted keys, 0 "
            "behind keys past the count), 2 keys sharing a record; 407 bytes; "
            "key count 6, but NAME.KEY ends at record 4; NAME.ADD ends in 3 "
            "bytes of a cut address record\n");
  EXPECT_EQ(printed.out.substr(printed.out.find('\n') + 1),
            "run: 1 code: 1 exported; 5 keys walked: 3 exported, 2 left out "
            "(2 not live); 3 orphans (3 no key)\n");
}

// The totals, worked out here from the bytes alone.
struct ModelTotals {
  // Read from the header as a signed 16-bit number, so it may be zero or negative; the model then
  // walks nothing.
  std::int64_t key_count = 0;
  // `left_out` puts both reasons for not exporting a live key together, so live = exported +
  // left_out. `shared` counts keys, as the summary does.
  std::uint64_t walked = 0, live = 0, not_live = 0, exported = 0, left_out = 0,
                reached = 0, orphans = 0, shared = 0;
};

ModelTotals Model(const std::string& keys, const std::string& addresses) {
  ModelTotals m;
  // The count sits at offset 12 of the header, the same place where a key record holds its
  // pointer.
  m.key_count = FileInt16(keys, 12);
  // Holds the pointers of live keys only. A deleted key therefore leaves its address record an
  // orphan unless a live key also points there.
  std::map<int, int> keys_per_record;
  for (int n = 2; n <= m.key_count; ++n) {
    ++m.walked;
    // Key records are 57 bytes and numbered from 1, so record 2 starts at byte 57 and its pointer
    // is at byte 69.
    const std::size_t at = static_cast<std::size_t>(n - 1) * 57;
    const int pointer = FileInt16(keys, at + 12);
    bool marker = true;
    // All six first bytes must be bars; a name that starts with five is still live.
    for (std::size_t i = 0; i < 6; ++i) marker &= FileByte(keys, at + i) == '|';
    // A key to which both conditions apply is counted once. The model does not tell the reasons
    // apart, so the test compares only their effect on live and walked.
    if (pointer <= 2 || marker) {
      ++m.not_live;
      continue;
    }
    ++m.live;
    // Counted before the address bytes are looked at: a record that a control byte keeps out of
    // the export is still reached, and so is no orphan.
    ++keys_per_record[pointer];
    bool clean = true;
    for (std::size_t i = 0; i < 128; ++i) {
      // The byte has to be compared as an unsigned value, or 128..255 would look like control
      // bytes. A record that is cut or past the end counts as left out only because the bytes not
      // there are below 32.
      clean &= FileByte(addresses,
                        static_cast<std::size_t>(pointer - 1) * 128 + i) >= 32;
    }
    (clean ? m.exported : m.left_out) += 1;
  }
  // A record the file holds in part is one of its records.
  const std::uint64_t records = (addresses.size() + 127) / 128;
  for (const auto& [record, count] : keys_per_record) {
    // A pointer past the end of the file reaches nothing, so it needs this check. The sharing
    // count below has none: two keys with the same pointer past the end still share it.
    if (static_cast<std::uint64_t>(record) <= records) ++m.reached;
    if (count > 1) m.shared += static_cast<std::uint64_t>(count);
  }
  // Starts at 3 because records 1 and 2 are not read as addresses and so cannot be orphans.
  for (std::uint64_t r = 3; r <= records; ++r) {
    if (!keys_per_record.count(static_cast<int>(r))) ++m.orphans;
  }
  return m;
}

TEST_F(AuditTest, TotalsAddUpAndAgreeWithAModelOnRandomDatabases) {
  // The seed alone decides the files, and the trace names it, so a failing database can be made
  // again from the message.
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test_support::RandomDatabase random(seed);
    const std::size_t records = random.Below(40);
    // Both files start from the same number of records but are damaged separately, so their
    // lengths and the key count need not agree.
    const std::string keys = random.Damage(random.KeyFile(records));
    const std::string addresses = random.Damage(random.AddressFile(records));
    WriteFile("B17.KEY", keys);
    WriteFile("B17.ADD", addresses);
    // Removes the export of the seed before, so that the comparisons at the end cannot read an old
    // file.
    fs::remove("B17.ASC");
    // With a manifest, both inputs are read whole before the walk, and the
    // walk takes its records from those reads; without, only NAME.ADD.
    std::vector<std::string> words = {"-f", "--report", "r.jsonl", "b17"};
    // Odd seeds take the way with the manifest and even seeds the one without, so both ways of
    // reading are held to the same model.
    if (seed % 2 == 1) words.insert(words.begin(), {"--manifest", "m.sha256"});
    const Printed printed = RunBatchOf(words);
    // Damaged input is no failure without --strict: the run reports what it left out and ends with
    // 0.
    ASSERT_EQ(printed.status, 0) << printed.err;
    const std::vector<json> lines = JsonLines(ReadFile("r.jsonl"));
    const json s = OfType(lines, "summary").at(0);
    const ModelTotals m = Model(keys, addresses);
    // They add up...
    EXPECT_EQ(s.at("walked"),
              s.at("live").get<std::uint64_t>() +
                  s.at("not_live_pointer_at_most_2").get<std::uint64_t>() +
                  s.at("not_live_past_key_file").get<std::uint64_t>() +
                  s.at("not_live_deleted_marker").get<std::uint64_t>());
    // The second step of the count: each live key is either exported or left out for exactly one
    // of two reasons.
    EXPECT_EQ(
        s.at("live"),
        s.at("exported").get<std::uint64_t>() +
            s.at("not_exported_beyond_address_file").get<std::uint64_t>() +
            s.at("not_exported_control_byte").get<std::uint64_t>());
    // ...agree with the model...
    EXPECT_EQ(s.at("key_count"), m.key_count);
    EXPECT_EQ(s.at("walked"), m.walked);
    EXPECT_EQ(s.at("live"), m.live);
    EXPECT_EQ(s.at("exported"), m.exported);
    // The model has one number for both reasons, so they are added before the comparison.
    EXPECT_EQ(s.at("not_exported_beyond_address_file").get<std::uint64_t>() +
                  s.at("not_exported_control_byte").get<std::uint64_t>(),
              m.left_out);
    EXPECT_EQ(s.at("reached"), m.reached);
    EXPECT_EQ(s.at("orphans"), m.orphans);
    // A key counts as sharing even when its pointer lies past the end of NAME.ADD, in the summary
    // as in the model.
    EXPECT_EQ(s.at("keys_sharing_a_record"), m.shared);
    // Records 2.. that NAME.KEY holds, whole or cut; records 1.. of NAME.ADD.
    EXPECT_EQ(s.at("key_records"),
              std::max<std::size_t>((keys.size() + 56) / 57, 1) - 1);
    // Both record counts round up, so one byte of a cut record adds a record. The max above keeps
    // an empty NAME.KEY at 0; without it, 0 - 1 would wrap around to a huge unsigned number.
    EXPECT_EQ(s.at("address_records"), (addresses.size() + 127) / 128);
    // Compared with the size of the file on disk, so the number cannot drift from what was really
    // written.
    EXPECT_EQ(s.at("export_bytes"), ReadFile("B17.ASC").size());
    // ...and every key record walked has exactly one line, in key order,
    // before the lines of the records past the key count.
    const std::vector<json> key_lines = OfType(lines, "key");
    ASSERT_EQ(key_lines.size(),
              m.walked + s.at("past_key_count").get<std::uint64_t>());
    for (std::size_t i = 0; i < m.walked; ++i) {
      // The walk begins at record 2, so line i belongs to record i + 2. A missing, doubled or
      // misplaced line shows at the first index where this breaks.
      ASSERT_EQ(key_lines[i].at("record"), i + 2);
    }
    // Orphans come either as single lines or as runs that state how many records they stand for.
    // Only both together give the total.
    std::uint64_t orphan_records = OfType(lines, "orphan").size();
    for (const json& run : OfType(lines, "orphan_run")) {
      orphan_records += run.at("records").get<std::uint64_t>();
    }
    EXPECT_EQ(orphan_records, m.orphans);
    // Compares the export's bytes too, since totals can agree while the records written do not.
    EXPECT_EQ(ReadFile("B17.ASC"), test_support::ModelExport(keys, addresses));
  }
}

// Each output renders a code's totals from the one table: the database's
// row holds the summary's members under their columns (NULL where the
// summary has none), and the page's totals rows the run's total's members;
// for codes walked, damaged ones among them, and codes not walked, with
// each input or both read.
TEST_F(AuditTest, TheReportTheDatabaseAndThePageGiveTheSameTotals) {
  std::vector<std::string> codes;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    test_support::RandomDatabase random(seed);
    const std::size_t records = random.Below(30);
    const std::string code = "R" + std::to_string(seed);
    WriteFile(code + ".KEY", random.Damage(random.KeyFile(records)));
    WriteFile(code + ".ADD", random.Damage(random.AddressFile(records)));
    codes.push_back(code);
  }
  fs::copy_file("R1.KEY", "KEYONLY.KEY");
  fs::copy_file("R2.ADD", "ADDONLY.ADD");
  std::vector<std::string> mixed = {"-j", "3"};
  mixed.insert(mixed.end(), codes.begin(), codes.end());
  mixed.insert(mixed.end(), {"KEYONLY", "ADDONLY"});
  // An output folder that is not there: the code fails before its walk,
  // both inputs read.
  const std::vector<std::string> unwalked = {"-o", "no/such/folder", "R3"};
  std::string columns;
  for (const std::string_view column : kCodeTotals) {
    columns += (columns.empty() ? "" : ", ") + std::string(column);
  }
  // The inputs each code not walked was seen to hold: NAME.KEY's, NAME.ADD's.
  std::set<std::pair<bool, bool>> not_walked;
  for (std::vector<std::string> words : {mixed, unwalked}) {
    SCOPED_TRACE(words.back());
    for (const char* file : {"r.jsonl", "d.db", "p.html"}) fs::remove(file);
    words.insert(words.begin(), {"-f", "--report", "r.jsonl", "--database",
                                 "d.db", "--html", "p.html"});
    RunBatchOf(words);
    const std::vector<json> lines = JsonLines(ReadFile("r.jsonl"));
    for (const json& summary : OfType(lines, "summary")) {
      const std::string code = summary.at("code");
      SCOPED_TRACE(code);
      if (!summary.contains("walked")) {
        not_walked.emplace(summary.contains("key_count"),
                           summary.contains("address_records"));
      }
      const std::vector<test_support::Row> row = test_support::Query(
          "d.db",
          "SELECT " + columns + " FROM codes WHERE code = '" + code + "'");
      ASSERT_EQ(row.size(), 1u);
      for (std::size_t i = 0; i < kCodeTotals.size(); ++i) {
        const TotalMember& member = MemberOf(kCodeTotalMembers[i]);
        SCOPED_TRACE(member.report);
        EXPECT_EQ(row[0][i],
                  summary.contains(member.report)
                      ? test_support::Value(
                            summary.at(member.report).get<std::int64_t>())
                      : test_support::Value(nullptr));
      }
    }
    const json run = OfType(lines, "run_total").at(0);
    const std::string page = ReadFile("p.html");
    for (const TotalMember& member : kTotalMembers) {
      if (member.page.empty() || member.run == RunTotal::kNo) continue;
      SCOPED_TRACE(member.page);
      const bool kind = member.place.kind == TotalPlace::Kind::kOrphanKind;
      EXPECT_NE(
          page.find("<th scope=\"row\">" +
                    std::string(kind ? "pointed at by " : "") +
                    std::string(member.page) + "</th><td class=\"n\">" +
                    std::to_string(run.at(member.report).get<int>()) + "</td>"),
          std::string::npos);
    }
  }
}

// An Os that counts the bytes each read of an input brings, leaving out
// the spools' own files.
class CountingReadsOs : public test_support::FaultyOs {
 public:
  services::files::OsResult<int> CreateTemporary(
      const services::files::HostPath& folder) override {
    const services::files::OsResult<int> made =
        FaultyOs::CreateTemporary(folder);
    // Remembers the descriptor of each temporary file, so that PRead can tell the spools from the
    // inputs.
    if (made.ok()) spools_.insert(made.value);
    return made;
  }
  services::files::OsResult<std::size_t> PRead(int fd, std::span<char> into,
                                               std::uint64_t offset) override {
    const services::files::OsResult<std::size_t> read =
        FaultyOs::PRead(fd, into, offset);
    // Failed reads are not counted. A read that brings no bytes, as at the end of a file, adds to
    // `reads` but not to `bytes`.
    if (read.ok() && !spools_.count(fd)) {
      ++reads;
      bytes += read.value;
    }
    return read;
  }
  // Plain integers without a lock, so the counts hold only while one thread at a time reads
  // through this Os.
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;

 private:
  std::set<int> spools_;
};

// Every run reads each input from the host once, in a few large reads:
// NAME.KEY whole, NAME.ADD as far as the largest pointer of a live key, and
// beyond it only what the audit needs (the orphans, a hash). The walk
// takes its records from the same bytes, and the export stays what it was.
TEST_F(AuditTest, EachInputComesFromTheHostOnce) {
  test_support::RandomDatabase random(7);
  std::string keys = HeaderRecord(2000);
  std::string addresses = std::string(2 * 128, '\0');
  std::int16_t largest_live = 0;
  for (int n = 2; n <= 2000; ++n) {
    // Pointers out of order, deleted keys, and records no key reaches.
    const auto pointer = static_cast<std::int16_t>(3 + random.Below(2000));
    const bool deleted = n % 50 == 0;
    keys +=
        KeyRecord(deleted ? "||||||DEL" : "KEY" + std::to_string(n), pointer);
    if (!deleted) largest_live = std::max(largest_live, pointer);
  }
  for (int n = 3; n <= 2102; ++n) {
    addresses += AddressRecord("NAME " + std::to_string(n), "STREET");
  }
  keys += KeyRecord("PAST THE COUNT", 2050);
  WriteFile("B17.KEY", keys);
  WriteFile("B17.ADD", addresses);
  const std::uint64_t walked_part = std::uint64_t{128} * largest_live;
  ASSERT_LT(walked_part, addresses.size());
  const struct Case {
    const char* name;
    std::vector<std::string> words;
    std::uint64_t bytes;  // brought by the reads of the inputs
    std::uint64_t reads;  // at most
  } cases[] = {
      {"the plain batch: NAME.ADD as far as the walk reaches",
       {},
       keys.size() + walked_part,
       2},
      {"a manifest: both read whole",
       {"--manifest", "m.sha256"},
       keys.size() + addresses.size(),
       4},
      {"the report: NAME.ADD read whole for its orphans",
       {"--report", "r.jsonl"},
       keys.size() + addresses.size(),
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingReadsOs os;
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"-f", "-q", "-j", "1", "b17"});
    const Printed printed = RunBatchOf(os, words);
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(os.bytes, c.bytes);
    EXPECT_LE(os.reads, c.reads);
    EXPECT_EQ(ReadFile("B17.ASC"), test_support::ModelExport(keys, addresses));
  }
  // A read that fails beyond the part the walk reaches fails the code as
  // a read error, as one within it does; its export is not put in place.
  const std::string before = ReadFile("B17.ASC");
  test_support::FaultyOs os;
  os.FailCall(services::files::OsCall::kPRead, 3, EIO);
  const Printed printed =
      RunBatchOf(os, {"-f", "-q", "-j", "1", "--manifest", "m2.sha256", "b17"});
  EXPECT_EQ(printed.status, EX_IOERR);
  EXPECT_NE(printed.err.find("cannot read B17.ADD"), std::string::npos)
      << printed.err;
  EXPECT_EQ(ReadFile("B17.ASC"), before);
}

// What a code costs in host calls does not grow with its keys: a code of
// 2 keys and one of 6000 make the same calls of every kind, but for the
// writes of their exports (a write for every 64 KiB; a report's lines, too,
// go to a temporary file past 64 KiB). Per code the calls are few: the
// lookups, opens and status of the inputs, one read of each, the export's
// temporary file, its flush and its rename.
TEST_F(AuditTest, ACodeMakesTheSameHostCallsWhateverItsSize) {
  const auto write_code = [](const std::string& name, int keys) {
    std::string key_file = HeaderRecord(static_cast<std::int16_t>(keys + 1));
    std::string address_file(2 * 128, '\0');
    for (int n = 0; n < keys; ++n) {
      key_file += KeyRecord("KEY" + std::to_string(n),
                            static_cast<std::int16_t>(n + 3));
      address_file += AddressRecord("NAME " + std::to_string(n), "STREET");
    }
    WriteFile(name + ".KEY", key_file);
    WriteFile(name + ".ADD", address_file);
  };
  write_code("SMALL", 2);
  write_code("LARGE", 6000);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{},
        std::vector<std::string>{"--manifest", "m.sha256"}}) {
    SCOPED_TRACE(extra.empty() ? "plain" : "a manifest");
    std::vector<std::vector<int>> calls;
    for (const char* code : {"small", "large"}) {
      // Each run makes its outputs new.
      for (const char* output : {"SMALL.ASC", "LARGE.ASC", "m.sha256"}) {
        fs::remove(output);
      }
      test_support::FaultyOs os;
      std::vector<std::string> words = extra;
      words.insert(words.end(), {"-f", "-q", "-j", "1", code});
      const Printed printed = RunBatchOf(os, words);
      ASSERT_EQ(printed.status, 0) << printed.err;
      std::vector<int>& counts = calls.emplace_back();
      for (const services::files::OsCall kind : services::files::kAllOsCalls) {
        counts.push_back(
            kind == services::files::OsCall::kWrite ? 0 : os.count(kind));
      }
      if (extra.empty()) {
        EXPECT_EQ(os.count(services::files::OsCall::kPRead), 2);
        EXPECT_LE(os.total() - os.count(services::files::OsCall::kWrite), 40);
      }
    }
    EXPECT_EQ(calls[0], calls[1]);
  }
}

TEST_F(AuditTest, TheManifestIsWhatSha256sumChecks) {
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "12 HIGH STREET");
  fs::create_directory("data");
  // Written in small letters on purpose of the names below: the inputs stay data/b17.KEY and
  // data/b17.ADD in the manifest, while the outputs take the code in capitals, as B17.ASC.
  db.Write("data", "b17");
  db.Write("data", "A01");
  const Printed printed =
      RunBatchOf({"--manifest", "m.sha256", "--report", "r.jsonl", "--format",
                  "asc", "--format", "csv", "-o", ".", "data/a01", "data/b17"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const std::string manifest = ReadFile("m.sha256");
  std::vector<std::string> names;
  std::istringstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    // The form sha256sum reads: 64 hexadecimal digits, two blanks, then the name from position 66
    // to the end of the line.
    ASSERT_EQ(line.substr(64, 2), "  ") << line;
    names.push_back(line.substr(66));
  }
  // For each code come its inputs and then its outputs in the order of the --format words. The
  // report comes after all the codes, and the manifest does not list itself.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "data/A01.KEY", "data/A01.ADD", "./A01.ASC", "./A01.csv",
                       "data/b17.KEY", "data/b17.ADD", "./B17.ASC", "./B17.csv",
                       "r.jsonl"}));
  // sha256sum opens the names relative to the working folder, so they must be written as seen from
  // where the run was started.
  EXPECT_EQ(std::system("sha256sum --quiet -c m.sha256"), 0);
  // One byte of one output changed: the check fails.
  std::string csv = ReadFile("B17.csv");
  // Flipping the lowest bit always gives a different byte and keeps the length, so only the hash
  // can show the change.
  csv[10] ^= 1;
  WriteFile("B17.csv", csv);
  EXPECT_NE(std::system("sha256sum --quiet -c m.sha256 >/dev/null 2>&1"), 0);
}

TEST_F(AuditTest, CheckWritesNothing) {
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "12 HIGH STREET");
  db.Write(".", "B17");
  // An older export stands in the way, so the test also sees that a check leaves it alone.
  WriteFile("B17.ASC", "an old export\r\n");
  const auto before = Listing();
  const std::string key = ReadFile("B17.KEY");
  const std::string add = ReadFile("B17.ADD");
  // The --format words are given on purpose: even when asked for forms, --check creates no file
  // for them.
  const Printed printed =
      RunBatchOf({"--check", "--format", "csv", "--format", "jsonl", "b17"});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out.substr(0, 15), "B17: key count ");
  // The listing would show a new or missing file; the comparisons after it show that the bytes of
  // the old ones stayed.
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(ReadFile("B17.KEY"), key);
  EXPECT_EQ(ReadFile("B17.ADD"), add);
  EXPECT_EQ(ReadFile("B17.ASC"), "an old export\r\n");
}

TEST_F(AuditTest, StrictFailsACodeThatLeavesRecordsOut) {
  const std::string plain = AddressRecord("SMITH JOHN", "1 HIGH STREET");
  struct Case {
    const char* name;
    std::string keys;
    std::string addresses;
    // The text after "--strict: ", with the rule's name first and then the first record that
    // breaks it. In the last case the 2 bytes follow records 1 and 2, so they belong to key record
    // 3, although the key count ends at 2.
    const char* why;  // nullptr: passes
  } cases[] = {
      {"all exported", HeaderRecord(2) + KeyRecord("A", 3),
       plain + plain + plain, nullptr},
      {"a control byte", HeaderRecord(2) + KeyRecord("A", 3),
       plain + plain + RecordWith(5, 9), "live_not_exported: key record 2"},
      {"an orphan", HeaderRecord(2) + KeyRecord("A", 3),
       plain + plain + plain + plain, "unreferenced_orphan: address record 4"},
      {"a cut key record", HeaderRecord(2) + KeyRecord("A", 3) + "xx",
       plain + plain + plain,
       "cut_record: NAME.KEY ends in 2 bytes of key record 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("B17.KEY", c.keys);
    WriteFile("B17.ADD", c.addresses);
    // Without this, the check at the end of the loop could find the export of the case before.
    fs::remove("B17.ASC");
    const Printed printed = RunBatchOf({"--strict", "b17"});
    if (c.why == nullptr) {
      EXPECT_EQ(printed.status, 0) << printed.err;
      // A code that passes must leave standard error empty, not just end with 0.
      EXPECT_EQ(printed.err, "");
    } else {
      // Strict mode changes the status and adds a message but does not hold back the export, as
      // the last check shows.
      EXPECT_EQ(printed.status, EX_DATAERR);
      EXPECT_EQ(printed.err, std::string("addrexport-batch: B17: --strict: ") +
                                 c.why + "\n");
    }
    // The export is written either way.
    EXPECT_TRUE(fs::exists("B17.ASC"));
  }
}

// A code that fails --strict keeps its status, exported, and its failures
// go with it: its line on standard output, the report's summary, the
// database's row and strict_failures, the closing lines; every line says
// what the exit status says, and none says that written exports were not
// converted.
TEST_F(AuditTest, AStrictFailureGoesWithItsCodeIntoEveryOutput) {
  const std::string plain = AddressRecord("SMITH JOHN", "1 HIGH STREET");
  fs::create_directory("in");
  WriteFile("in/A01.KEY", HeaderRecord(2) + KeyRecord("A", 3));
  WriteFile("in/A01.ADD", plain + plain + plain);
  WriteFile("in/B02.KEY", HeaderRecord(2) + KeyRecord("B", 3));
  WriteFile("in/B02.ADD", plain + plain + RecordWith(5, 9));
  WriteFile("in/C03.KEY", HeaderRecord(2) + KeyRecord("C", 3));
  WriteFile("in/C03.ADD", plain + plain + plain + plain);
  WriteFile("in/D04.KEY", HeaderRecord(2));
  const Printed printed = RunBatchOf(
      {"--all", "in", "--strict", "--report", "r.jsonl", "--database", "d.db"});
  EXPECT_EQ(printed.status, EX_DATAERR);
  for (const char* code : {"A01", "B02", "C03"}) {
    EXPECT_TRUE(fs::exists(std::string("in/") + code + ".ASC")) << code;
  }
  const std::vector<std::string> out = Lines(printed.out);
  ASSERT_EQ(out.size(), 4u) << printed.out;
  EXPECT_EQ(out[0].find("fails --strict"), std::string::npos) << out[0];
  EXPECT_TRUE(out[1].ends_with("; fails --strict: live_not_exported"))
      << out[1];
  EXPECT_TRUE(out[2].ends_with("; fails --strict: unreferenced_orphan"))
      << out[2];
  EXPECT_EQ(out[3],
            "run: 4 codes: 3 exported, 1 failed; 2 codes fail --strict; 3 "
            "keys walked: 2 exported, 1 left out (1 not exported); 1 orphan "
            "(1 no key)");
  EXPECT_EQ(printed.err,
            "addrexport-batch: in/B02: --strict: live_not_exported: key "
            "record 2\n"
            "addrexport-batch: in/C03: --strict: unreferenced_orphan: address "
            "record 4\n"
            "addrexport-batch: in/D04: no address file beside D04.KEY\n"
            "addrexport-batch: 3 of 4 codes failed (2 on --strict, exported "
            "all the same):\n"
            "  in/B02: fails --strict: live_not_exported\n"
            "  in/C03: fails --strict: unreferenced_orphan\n"
            "  in/D04: no address file beside D04.KEY\n");
  std::map<std::string, std::string> status;
  for (const json& summary :
       OfType(JsonLines(ReadFile("r.jsonl")), "summary")) {
    status[summary.at("code")] = summary.at("status");
  }
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"in/A01", "exported"},
                                                        {"in/B02", "exported"},
                                                        {"in/C03", "exported"},
                                                        {"in/D04", "failed"}}));
  using test_support::Row;
  EXPECT_EQ(
      test_support::Query(
          "d.db", "SELECT code, status, strict FROM codes ORDER BY position"),
      (std::vector<Row>{{"in/A01", "exported", ""},
                        {"in/B02", "exported", "live_not_exported"},
                        {"in/C03", "exported", "unreferenced_orphan"},
                        {"in/D04", "failed", nullptr}}));
  EXPECT_EQ(test_support::Query("d.db", "SELECT * FROM strict_failures"),
            (std::vector<Row>{{"in/B02", "live_not_exported", std::int64_t{2},
                               nullptr, nullptr},
                              {"in/C03", "unreferenced_orphan", nullptr,
                               std::int64_t{4}, nullptr}}));

  // Every code of --all failing --strict alone: all converted, none said
  // not to be.
  for (const char* file : {"in/A01.KEY", "in/A01.ADD", "in/D04.KEY"}) {
    fs::remove(file);
  }
  const Printed strict_only = RunBatchOf({"-f", "--all", "in", "--strict"});
  EXPECT_EQ(strict_only.status, EX_DATAERR);
  EXPECT_EQ(strict_only.err.find("converted"), std::string::npos)
      << strict_only.err;
  EXPECT_NE(strict_only.err.find("\naddrexport-batch: 2 of 2 codes failed (all "
                                 "on --strict, exported all the same):\n"),
            std::string::npos)
      << strict_only.err;
}

// The database holds the whole run: every code with its row, those
// --fail-fast stopped too, and the run's total as the report's, so that the
// query of the archive's totals counts every code.
TEST_F(AuditTest, TheDatabaseHoldsEveryCodeAndTheRunsTotal) {
  const std::string plain = AddressRecord("SMITH JOHN", "1 HIGH STREET");
  for (const char* code : {"A01", "C03", "D04", "E05", "F06"}) {
    WriteFile(std::string(code) + ".KEY", HeaderRecord(2) + KeyRecord("A", 3));
    WriteFile(std::string(code) + ".ADD", plain + plain + plain);
  }
  const Printed printed =
      RunBatchOf({"--fail-fast", "-j", "1", "--report", "r.jsonl", "--database",
                  "d.db", "a01", "b02", "c03", "d04", "e05", "f06"});
  EXPECT_EQ(printed.status, EX_NOINPUT);
  using test_support::Row;
  EXPECT_EQ(
      test_support::Query(
          "d.db", "SELECT position, code, status FROM codes ORDER BY position"),
      (std::vector<Row>{{std::int64_t{1}, "A01", "exported"},
                        {std::int64_t{2}, "B02", "failed"},
                        {std::int64_t{3}, "C03", "stopped"},
                        {std::int64_t{4}, "D04", "stopped"},
                        {std::int64_t{5}, "E05", "stopped"},
                        {std::int64_t{6}, "F06", "stopped"}}));
  EXPECT_EQ(test_support::Query(
                "d.db", "SELECT count(*), sum(status = 'failed') FROM codes"),
            (std::vector<Row>{{std::int64_t{6}, std::int64_t{1}}}));
  // The run's total: each member the report's.
  const json total = OfType(JsonLines(ReadFile("r.jsonl")), "run_total").at(0);
  const std::vector<Row> view =
      test_support::Query("d.db", "SELECT * FROM run_total");
  const std::vector<Row> columns = test_support::Query(
      "d.db", "SELECT name FROM pragma_table_info('run_total')");
  ASSERT_EQ(view.size(), 1u);
  ASSERT_EQ(view[0].size(), columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string name = std::get<std::string>(columns[i][0]);
    EXPECT_EQ(view[0][i],
              test_support::Value(total.at(name).get<std::int64_t>()))
        << name;
  }
  EXPECT_EQ(total.at("codes_stopped"), 4);
}

TEST_F(AuditTest, CsvAndJsonlHoldTheSameRecordsTrimmed) {
  test_support::Database db;
  // The literals are split because a hex escape takes every hex digit that follows: \x84 before
  // "fer" would swallow the f, and \xE1 the e.
  db.AddAddress(
      "J\x81rgen Sch\x84"
      "fer",
      "Lindenstra\xE1"
      "e 12");
  db.AddAddress("Smith, \"Jack\"", "1 High St");
  // Leading blanks belong to the name and must survive; only the blanks that fill the field at its
  // end are trimmed.
  db.AddAddress("  Leading", "");
  db.Write(".", "B17");
  const Printed printed = RunBatchOf({"--format", "csv", "--format", "jsonl",
                                      "--format", "asc", "--bom", "b17"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  // Python's csv module reads the rows back.
  const std::string script =
      "import csv, json, sys\n"
      "rows = list(csv.reader(open('B17.csv', newline='', "
      "encoding='utf-8-sig')))\n"
      "json.dump(rows, open('rows.json', 'w'))\n";
  // The script opens the file with utf-8-sig, which drops the byte order mark so that it does not
  // stick to the first column's name, and with newline='' so that the csv module sees the line
  // ends as written.
  WriteFile("read.py", script);
  ASSERT_EQ(std::system("python3 read.py"), 0);
  const json rows = json::parse(ReadFile("rows.json"));
  EXPECT_EQ(rows, json::parse(R"([
    ["name", "line1", "line2", "line3", "line4"],
    ["J\u00fcrgen Sch\u00e4fer", "Lindenstra\u00dfe 12", "", "", ""],
    ["Smith, \"Jack\"", "1 High St", "", "", ""],
    ["  Leading", "", "", "", ""]
  ])"));
  EXPECT_EQ(ReadFile("B17.csv").substr(0, 3), "\xEF\xBB\xBF");
  // A CSV reader would accept other ways of quoting too, so the bytes are checked as well: the
  // field with a comma and quotes is quoted with its quotes doubled, the others stay bare, and the
  // row ends in \r\n.
  EXPECT_NE(
      ReadFile("B17.csv").find("\"Smith, \"\"Jack\"\"\",1 High St,,,\r\n"),
      std::string::npos);
  // The same three records as in the CSV, with their record numbers: record 1 is the header, so
  // they are 2, 3 and 4.
  const std::vector<json> records = JsonLines(ReadFile("B17.jsonl"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], json::parse(R"({"code":"B17","record":2,
      "name":"J\u00fcrgen Sch\u00e4fer","line1":"Lindenstra\u00dfe 12",
      "line2":"","line3":"","line4":""})"));
  EXPECT_EQ(records[1].at("name"), "Smith, \"Jack\"");
  EXPECT_EQ(records[2].at("record"), 4);
  // 3 * 135 + 2 = 407 bytes, so --bom added nothing to the ASC form.
  EXPECT_EQ(ReadFile("B17.ASC").size(), 3 * 135 + 2u);
}

TEST_F(AuditTest, AFailedCodeHasOnlyItsSummaryInTheReport) {
  const Printed printed = RunBatchOf({"--report", "r.jsonl", "b17"});
  EXPECT_EQ(printed.status, EX_NOINPUT);
  const std::vector<json> lines = JsonLines(ReadFile("r.jsonl"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].at("type"), "run");
  EXPECT_EQ(lines[1].at("status"), "failed");
  EXPECT_EQ(lines[1].at("error"),
            "cannot open B17.KEY: No such file or directory (error 53)");
  EXPECT_EQ(lines[2].at("type"), "run_total");
  EXPECT_EQ(lines[2].at("codes_failed"), 1);
}

// An export that cannot take its place (NAME.csv is a folder) beside one
// that can: the record keeps the one put in place, whatever the order of
// the forms, and the report, the manifest and standard output all say so.
TEST_F(AuditTest, TheOrderOfTheFormsChangesNothing) {
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "12 HIGH STREET");
  db.AddAddress("JONES MARY", "3 LOW ROAD");
  db.Write(".", "B17");
  std::vector<std::string> seen;
  for (const auto& [first, second] :
       {std::pair{"asc", "csv"}, std::pair{"csv", "asc"}}) {
    SCOPED_TRACE(std::string(first) + " then " + second);
    WriteFile("B17.ASC", "old export\r\n");
    fs::remove_all("B17.csv");
    fs::create_directory("B17.csv");
    WriteFile("B17.csv/keep", "");
    const Printed printed =
        RunBatchOf({"-q", "-f", "--format", first, "--format", second,
                    "--report", "R.jsonl", "--manifest", "M.sha256", "b17"});
    // One form that cannot be written: neither is, whichever comes first.
    EXPECT_EQ(printed.status, EX_CANTCREAT);
    EXPECT_EQ(printed.err,
              "addrexport-batch: B17: cannot write B17.csv: it is a folder; "
              "an output goes to a file, a character device or a FIFO\n");
    // Nothing of the code's own; the run's total counts it as failed.
    EXPECT_EQ(printed.out.rfind("run: 1 code: 1 failed; ", 0), 0u)
        << printed.out;
    EXPECT_EQ(ReadFile("B17.ASC"), "old export\r\n");
    const std::vector<json> lines =
        OfType(JsonLines(ReadFile("R.jsonl")), "summary");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("status"), "failed");
    const std::string manifest = ReadFile("M.sha256");
    EXPECT_EQ(manifest.find("  B17.ASC\n"), std::string::npos) << manifest;
    EXPECT_EQ(std::system("sha256sum --quiet -c M.sha256"), 0);
    seen.push_back(printed.out + printed.err + ReadFile("R.jsonl") + manifest);
  }
  EXPECT_EQ(seen[0], seen[1]);
}

// An output that cannot be created or put in place fails with the same
// words and status whether it is an export, the report or the manifest.
TEST_F(AuditTest, AReportOrManifestFailsAsAnExportFails) {
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "12 HIGH STREET");
  db.Write(".", "B17");
  fs::create_directory("DIR");
  WriteFile("DIR/x", "");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* line;  // the last line of standard error begins so
  } cases[] = {
      {"an export that is a folder",
       {"-f", "-o", ".", "dir"},
       "addrexport-batch: DIR: cannot write ./DIR.ASC: it is a folder; an "
       "output goes to a file, a character device or a FIFO"},
      {"a report that is a folder",
       {"--report", "DIR", "b17"},
       "addrexport-batch: cannot write --report DIR: it is a folder; an "
       "output goes to a file, a character device or a FIFO"},
      {"a manifest that is a folder",
       {"--manifest", "DIR", "b17"},
       "addrexport-batch: cannot write --manifest DIR: it is a folder; an "
       "output goes to a file, a character device or a FIFO"},
      // -o is made when missing, but not below a file.
      {"an export in no folder",
       {"-o", "FILE/nodir", "b17"},
       "addrexport-batch: B17: cannot create FILE/nodir/"},
      {"a report in no folder",
       {"--report", "nodir/r.jsonl", "b17"},
       "addrexport-batch: cannot create nodir/"},
      {"a manifest in no folder",
       {"--manifest", "nodir/m", "b17"},
       "addrexport-batch: cannot create nodir/"},
  };
  db.Write(".", "DIR");
  fs::create_directory("DIR.ASC");
  WriteFile("DIR.ASC/x", "");
  WriteFile("FILE", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("B17.ASC");
    const Printed printed = RunBatchOf(c.words);
    EXPECT_EQ(printed.status, EX_CANTCREAT);
    const std::size_t last =
        printed.err.rfind('\n', printed.err.size() - 2) + 1;
    EXPECT_EQ(printed.err.substr(last, std::strlen(c.line)), c.line)
        << printed.err;
  }
}

}  // namespace
}  // namespace batch
