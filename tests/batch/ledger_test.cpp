// The ledger accounts for every record of both files: on seeded random
// databases against a model of their own, every key record and every
// address record is in exactly one object and the totals agree; a table of
// crafted cases for each kind of record; the run's total; --strict's checks
// one by one; the source columns; and a NAME.ADD past 4 GiB.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/audit/strict_checks.hpp"
#include "batch/batch_run.hpp"
#include "batch/report_lines.hpp"
#include "batch/util/xxh64.hpp"
#include "support/database_files.hpp"
#include "support/export_model.hpp"
#include "support/faulty_os.hpp"
#include "support/random_database.hpp"
#include "support/run_test_util.hpp"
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

// at() throws when the member is missing, so a counter dropped from the report fails the test and
// is not read as 0.
std::uint64_t U(const json& object, const char* member) {
  return object.at(member).get<std::uint64_t>();
}

// What every record of the two files is, worked out here from the bytes
// alone.
struct Model {
  // Signed, because the count is a 16-bit field that damage can make negative; such a file has no
  // record to walk.
  std::int64_t key_count = 0;
  // The walked records split into past_key_file, pointer_at_most_2, deleted and live, and live
  // into exported and left_out. Orphans split into no_key, behind_deleted and behind_past_count.
  // Record 1 of the key file, the header, is counted nowhere, and key_records leaves it out too.
  std::uint64_t key_records = 0, walked = 0, walked_in_key_file = 0,
                pointer_at_most_2 = 0, past_key_file = 0, deleted = 0, live = 0,
                exported = 0, left_out = 0, past_key_count = 0,
                would_be_live = 0, address_records = 0, reached = 0,
                orphans = 0, no_key = 0, behind_deleted = 0,
                behind_past_count = 0;
};

// The model goes over the files three times: the key records up to the key count, those after it,
// then the address records. The last pass depends on the sets of pointers that the first two
// collect.
Model ModelOf(const std::string& keys, const std::string& addresses) {
  Model m;
  m.key_count = FileInt16(keys, 12);
  // Rounded up, so that a cut last record counts: 58 bytes give (58 + 56) / 57 = 2 records. The
  // address file is treated likewise, where 300 bytes give 3.
  const std::uint64_t last_key = (keys.size() + 56) / 57;
  // An empty file gives last_key 0, and the test keeps the unsigned subtraction from wrapping.
  m.key_records = last_key > 0 ? last_key - 1 : 0;
  m.address_records = (addresses.size() + 127) / 128;
  // A key is deleted when its first six bytes are all '|'.
  const auto is_deleted = [&](std::size_t at) {
    bool marker = true;
    for (std::size_t i = 0; i < 6; ++i) marker &= FileByte(keys, at + i) == '|';
    return marker;
  };
  std::set<std::int64_t> live_at, deleted_at, past_at;
  // The walk goes by the header's count and not by the file's size, so it can run past the end. It
  // starts at 2, as record 1 is the header; record n begins at byte (n - 1) * 57, record 2 at byte
  // 57.
  for (std::int64_t n = 2; n <= m.key_count; ++n) {
    ++m.walked;
    const auto at = static_cast<std::size_t>(n - 1) * 57;
    // This comes before the bytes are looked at. Otherwise a record past the end would be counted
    // by whatever FileByte and FileInt16 give there, and not as past_key_file.
    if (static_cast<std::uint64_t>(n) > last_key) {
      ++m.past_key_file;
      continue;
    }
    ++m.walked_in_key_file;
    const int pointer = FileInt16(keys, at + 12);
    // The order of these two tests matters: a key with a pointer of 2 or less that also bears the
    // deletion marker counts here and not as deleted.
    if (pointer <= 2) {
      ++m.pointer_at_most_2;
      continue;
    }
    if (is_deleted(at)) {
      ++m.deleted;
      deleted_at.insert(pointer);
      continue;
    }
    ++m.live;
    // The pointer may lie past the end of the address file. That does no harm, because the last
    // loop asks only about address records that exist.
    live_at.insert(pointer);
    // One byte below 32 anywhere in the 128 keeps the record out of the export. A record that is
    // cut or absent has to come out as not clean as well, since the summary counts it among the
    // keys not exported.
    bool clean = true;
    for (std::size_t i = 0; i < 128; ++i) {
      clean &= FileByte(addresses,
                        static_cast<std::size_t>(pointer - 1) * 128 + i) >= 32;
    }
    (clean ? m.exported : m.left_out) += 1;
  }
  // The lower bound of 2 keeps the header out when the count is 0 or negative. With a count of 2
  // and a file of 4 records, the loop takes records 3 and 4.
  for (std::uint64_t n = static_cast<std::uint64_t>(
           std::max<std::int64_t>(2, m.key_count + 1));
       n <= last_key; ++n) {
    ++m.past_key_count;
    const std::size_t at = (n - 1) * 57;
    const int pointer = FileInt16(keys, at + 12);
    // Deleted keys are put in this set too, so an address record behind a deleted key past the
    // count is still filed under the keys past the count. Only would_be_live asks for the marker.
    if (pointer > 2) past_at.insert(pointer);
    if (pointer > 2 && !is_deleted(at)) ++m.would_be_live;
  }
  // Address records 1 and 2 are not read, so the accounting starts at 3. Each record gets the
  // first class that fits: reached, behind a key past the count, behind a deleted key, no key. One
  // that both a deleted key and a key past the count point at is therefore behind_past_count.
  for (std::uint64_t r = 3; r <= m.address_records; ++r) {
    const auto record = static_cast<std::int64_t>(r);
    if (live_at.count(record)) {
      ++m.reached;
      continue;
    }
    ++m.orphans;
    if (past_at.count(record)) {
      ++m.behind_past_count;
    } else if (deleted_at.count(record)) {
      ++m.behind_deleted;
    } else {
      ++m.no_key;
    }
  }
  return m;
}

// The key count of a random NAME.KEY set to a case of its own: within the
// file, short of it, or past its end.
std::string WithKeyCount(test_support::RandomDatabase& random,
                         std::string keys) {
  // The count sits in bytes 12 and 13, so a shorter file has no room for it and is left as it is.
  if (keys.size() < 14) return keys;
  // Rounded down, and the header is among them: for 10 whole records, case 0 draws a count from 2
  // to 12 and case 1 one from 11 to 40. The other two draws in four keep the count the file
  // already had, damaged or not.
  const std::size_t records = keys.size() / 57;
  int count = FileInt16(keys, 12);
  switch (random.Below(4)) {
    case 0:
      count = static_cast<int>(2 + random.Below(records + 1));
      break;
    case 1:
      count = static_cast<int>(records + 1 + random.Below(30));
      break;
    default:
      break;
  }
  // Low byte first, as FileInt16 reads it: 300 is 0x012C and is stored as 2C 01.
  keys[12] = static_cast<char>(count & 0xFF);
  keys[13] = static_cast<char>((count >> 8) & 0xFF);
  return keys;
}

class LedgerTest : public test_support::InTempDir {};

// One run converts all the databases, and its report is then compared code by code with the model.
// The totals of the run are compared last, with sums built up in the same loop.
TEST_F(LedgerTest, EveryRecordIsInOneObjectOnRandomDatabases) {
  constexpr std::uint32_t kSeeds = 160;
  fs::create_directory("db");
  std::map<std::string, std::pair<std::string, std::string>> files;
  // The seed is part of the code's name, so a failure traced as db/C042 can be repeated with seed
  // 42 alone.
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
    test_support::RandomDatabase random(seed);
    const std::size_t records = random.Below(40);
    // All draws come from one generator, keys before addresses. Moving or adding a draw changes
    // every later one, and with it the database that a seed stands for.
    const std::string keys =
        WithKeyCount(random, random.Damage(random.KeyFile(records)));
    const std::string addresses = random.Damage(random.AddressFile(records));
    char name[8];
    // The buffer of 8 holds the letter, three digits and the final zero. The capital C matters:
    // the report upper-cases the code, and the label must equal the key used in files.
    std::snprintf(name, sizeof name, "C%03u", seed);
    WriteFile(std::string("db/") + name + ".KEY", keys);
    WriteFile(std::string("db/") + name + ".ADD", addresses);
    files[std::string("db/") + name] = {keys, addresses};
  }
  const Printed printed =
      RunBatchOf({"-q", "--all", "--report", "r.jsonl", "db"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const std::vector<json> lines = JsonLines(ReadFile("r.jsonl"));
  std::map<std::string, std::vector<json>> by_code;
  for (const json& line : lines) {
    // The objects about the whole run have no code and are passed over here.
    if (line.contains("code")) by_code[line.at("code")].push_back(line);
  }
  ASSERT_EQ(by_code.size(), kSeeds);
  Model sum;
  for (const auto& [code, pair] : files) {
    SCOPED_TRACE(code);
    const auto& [keys, addresses] = pair;
    const Model m = ModelOf(keys, addresses);
    const std::vector<json>& own = by_code.at(code);
    // A code's summary is expected after all its other objects, so the last line is taken and its
    // type asserted before anything is read from it.
    const json& s = own.back();
    ASSERT_EQ(s.at("type"), "summary");
    EXPECT_EQ(s.at("version"), 3);
    // The summary agrees with the model...
    EXPECT_EQ(s.at("key_count"), m.key_count);
    EXPECT_EQ(U(s, "key_records"), m.key_records);
    EXPECT_EQ(U(s, "walked"), m.walked);
    EXPECT_EQ(U(s, "walked_in_key_file"), m.walked_in_key_file);
    EXPECT_EQ(U(s, "not_live_pointer_at_most_2"), m.pointer_at_most_2);
    EXPECT_EQ(U(s, "not_live_past_key_file"), m.past_key_file);
    EXPECT_EQ(U(s, "not_live_deleted_marker"), m.deleted);
    EXPECT_EQ(U(s, "live"), m.live);
    EXPECT_EQ(U(s, "exported"), m.exported);
    // The model knows that a key was left out but not for which of the two reasons, so the two
    // counters are compared as a sum.
    EXPECT_EQ(U(s, "not_exported_beyond_address_file") +
                  U(s, "not_exported_control_byte"),
              m.left_out);
    EXPECT_EQ(U(s, "past_key_count"), m.past_key_count);
    EXPECT_EQ(U(s, "past_key_count_would_be_live"), m.would_be_live);
    EXPECT_EQ(U(s, "address_records"), m.address_records);
    EXPECT_EQ(U(s, "reached"), m.reached);
    EXPECT_EQ(U(s, "orphans"), m.orphans);
    EXPECT_EQ(U(s, "orphans_no_key"), m.no_key);
    EXPECT_EQ(U(s, "orphans_behind_deleted_keys"), m.behind_deleted);
    EXPECT_EQ(U(s, "orphans_behind_keys_past_count"), m.behind_past_count);
    // ...and its identities hold.
    EXPECT_EQ(U(s, "key_records"),
              U(s, "walked_in_key_file") + U(s, "past_key_count"));
    EXPECT_EQ(U(s, "address_records"),
              U(s, "not_read") + U(s, "reached") + U(s, "orphans"));
    // Records 1 and 2 are the ones not read; a file with fewer records has fewer of them.
    EXPECT_EQ(U(s, "not_read"), std::min<std::uint64_t>(m.address_records, 2));
    // Every key record of NAME.KEY, and every record the walk reads past
    // its end, in exactly one key object.
    std::map<std::int64_t, int> key_objects;
    // Every address record from 3 on in exactly one object: the first live
    // key that reaches it, or its orphan object or run.
    std::map<std::int64_t, int> address_objects;
    // An exported key and an orphan carry the digest of the address
    // record's bytes, a cut last one with zeros for the bytes it lacks.
    const auto digest = [&](std::int64_t record) {
      // The start is held to the file's size because substr throws when it begins past the end. A
      // wrong record number in the report then shows as a different digest.
      std::string bytes =
          addresses.substr(std::min(addresses.size(),
                                    static_cast<std::size_t>(record - 1) * 128),
                           128);
      bytes.resize(128, '\0');
      std::string hex;
      AppendXxh64Hex(Xxh64(bytes), &hex);
      return hex;
    };
    for (const json& line : own) {
      if (line.at("type") == "key") {
        ++key_objects[line.at("record").get<std::int64_t>()];
        // Several live keys may point at one address record, and only the first of them stands for
        // it. Counting the "shared" ones too would give more than one object for that record.
        if (line.value("reach", "") == "first") {
          ++address_objects[line.at("pointer").get<std::int64_t>()];
        }
        if (line.at("outcome") == "exported") {
          EXPECT_EQ(line.at("address_xxh64"),
                    digest(line.at("pointer").get<std::int64_t>()));
        } else {
          EXPECT_FALSE(line.contains("address_xxh64")) << line;
        }
      } else if (line.at("type") == "orphan") {
        ++address_objects[line.at("record").get<std::int64_t>()];
        EXPECT_EQ(line.at("address_xxh64"),
                  digest(line.at("record").get<std::int64_t>()));
      } else if (line.at("type") == "orphan_run") {
        // A run covers both its ends, so it counts once for every record from first to last.
        for (std::int64_t r = line.at("first"); r <= line.at("last"); ++r) {
          ++address_objects[r];
        }
      }
    }
    // key_records leaves out the header, so the last record in the file is one more. With a count
    // of 5 and a file that ends at record 2, objects are due for records 2 to 5.
    const std::int64_t last_key =
        std::max<std::int64_t>(m.key_count, m.key_records + 1);
    for (std::int64_t n = 2; n <= last_key; ++n) {
      ASSERT_EQ(key_objects[n], 1) << "key record " << n;
    }
    // The loop proves that no record is absent or doubled; the size proves that there is no object
    // for a record outside the range. Reading key_objects[n] would add a missing record to the
    // map, but the assertion stops the test then.
    EXPECT_EQ(key_objects.size(), static_cast<std::size_t>(
                                      std::max<std::int64_t>(0, last_key - 1)));
    for (std::uint64_t r = 3; r <= m.address_records; ++r) {
      ASSERT_EQ(address_objects[static_cast<std::int64_t>(r)], 1)
          << "address record " << r;
    }
    EXPECT_EQ(address_objects.size(), m.reached + m.orphans);
    // Without -o the export lies beside its inputs. Comparing it with the model's own export ties
    // the report to what was really written.
    EXPECT_EQ(ReadFile(code + ".ASC"),
              test_support::ModelExport(keys, addresses));
    sum.key_records += m.key_records;
    sum.walked += m.walked;
    sum.exported += m.exported;
    sum.past_key_count += m.past_key_count;
    sum.address_records += m.address_records;
    sum.reached += m.reached;
    sum.orphans += m.orphans;
    sum.no_key += m.no_key;
  }
  // The run's total, last, is the sum of the codes.
  const json& total = lines.back();
  ASSERT_EQ(total.at("type"), "run_total");
  EXPECT_EQ(U(total, "codes"), kSeeds);
  // A code with an empty file is counted apart and not as a failure, so the two together have to
  // make up all the codes.
  EXPECT_EQ(U(total, "codes_exported") + U(total, "codes_file_empty"), kSeeds);
  EXPECT_EQ(U(total, "key_records"), sum.key_records);
  EXPECT_EQ(U(total, "walked"), sum.walked);
  EXPECT_EQ(U(total, "exported"), sum.exported);
  EXPECT_EQ(U(total, "past_key_count"), sum.past_key_count);
  EXPECT_EQ(U(total, "address_records"), sum.address_records);
  EXPECT_EQ(U(total, "reached"), sum.reached);
  EXPECT_EQ(U(total, "orphans"), sum.orphans);
  EXPECT_EQ(U(total, "orphans_no_key"), sum.no_key);
  // Standard output ends with the same in words.
  const std::size_t last_line = printed.out.rfind('\n', printed.out.size() - 2);
  // The search began before the final line feed, so last_line is the end of the line before. If
  // there is only one line, npos + 1 wraps to 0 and the whole output is taken.
  const std::string run_line = printed.out.substr(last_line + 1);
  // The 16 characters are the length of "run: 160 codes: ", so the number of seeds must keep three
  // digits or this length must change with it.
  EXPECT_EQ(run_line.substr(0, 16),
            "run: " + std::to_string(kSeeds) + " codes: ");
  // In words, the keys left out are all those not exported: the walked ones that gave no line plus
  // those past the count, which were not walked at all.
  const std::uint64_t left_out = sum.walked - sum.exported + sum.past_key_count;
  EXPECT_NE(
      run_line.find(std::to_string(sum.walked) + " keys walked and " +
                    std::to_string(sum.past_key_count) +
                    " past the key count: " + std::to_string(sum.exported) +
                    " exported, " + std::to_string(left_out) + " left out"),
      std::string::npos)
      << run_line;
  EXPECT_NE(run_line.find("; " + std::to_string(sum.orphans) + " orphans"),
            std::string::npos)
      << run_line;
}

// The objects of one code, as the crafted cases check them.
struct CodeLines {
  std::vector<json> keys, orphans, runs;
  json summary;
};

// Meant for a report on a single code: the objects of several would be mixed, and only the last
// summary kept.
CodeLines LinesOf(const std::vector<json>& lines) {
  CodeLines found;
  for (const json& line : lines) {
    const std::string type = line.at("type");
    if (type == "key") found.keys.push_back(line);
    if (type == "orphan") found.orphans.push_back(line);
    if (type == "orphan_run") found.runs.push_back(line);
    if (type == "summary") found.summary = line;
  }
  return found;
}

TEST_F(LedgerTest, EachKindOfRecordHasItsObject) {
  const std::string plain = AddressRecord("SMITH JOHN", "1 HIGH STREET");
  const std::string zeros(128, '\0');
  // Record numbers are the keys of both maps. Only the members listed are compared, so a row stays
  // short and an object may hold more than its row names.
  struct Case {
    const char* name;
    std::string keys;
    std::string addresses;
    // Members of the key object of each record named.
    std::map<int, json> key_objects;
    // Members of the orphan object of each record named.
    std::map<int, json> orphan_objects;
    json summary;  // members the summary must have
  };
  // Records 1 and 2 are not read, so the third copy is the first record a key can reach, and
  // whatever a case appends begins at record 4.
  const std::string three = plain + plain + plain;
  // HeaderRecord takes the key count, and the keys after it are records 2, 3 and so on. In the
  // first case a count of 2 walks A alone; B, record 3, lies past it, and address record 4 is an
  // orphan behind B. In the third, a count of 5 with one key walks 4 records, 3 of them past the
  // end. The cut file of 300 bytes holds two whole records and 44 bytes of the third. An inner
  // list such as {3} is a JSON array of one number.
  const std::vector<Case> cases = {
      {"a live record past the count",
       HeaderRecord(2) + KeyRecord("A", 3) + KeyRecord("B", 4),
       three + plain,
       {{3,
         {{"outcome", "not_walked"},
          {"reason", "past_key_count"},
          {"would_be_live", true},
          {"pointer", 4}}}},
       {{4,
         {{"kind", "behind_keys_past_count"},
          {"keys_past_count", {3}},
          {"passes_selection", true}}}},
       {{"key_records", 2},
        {"walked", 1},
        {"past_key_count", 1},
        {"past_key_count_would_be_live", 1},
        {"orphans_behind_keys_past_count", 1}}},
      {"a deleted record past the count",
       HeaderRecord(2) + KeyRecord("A", 3) + KeyRecord("||||||B", 4),
       three + plain,
       {{3, {{"would_be_live", false}}}},
       {{4, {{"kind", "behind_keys_past_count"}}}},
       {{"past_key_count", 1}, {"past_key_count_would_be_live", 0}}},
      {"phantom records past the end of NAME.KEY",
       HeaderRecord(5) + KeyRecord("A", 3),
       three,
       {{3, {{"outcome", "not_live"}, {"reason", "past_key_file"}}},
        {5, {{"reason", "past_key_file"}, {"pointer", 0}}}},
       {},
       {{"walked", 4},
        {"walked_in_key_file", 1},
        {"not_live_past_key_file", 3},
        {"not_live_pointer_at_most_2", 0},
        {"notes", {"key count 5, but NAME.KEY ends at record 2"}}}},
      {"a pointer past NAME.ADD is not reached",
       HeaderRecord(2) + KeyRecord("A", 9),
       three,
       {{2,
         {{"reason", "beyond_address_file"},
          {"reach", "past_end"},
          {"bytes_present", 0}}}},
       {{3, {{"kind", "no_key"}, {"passes_selection", true}}}},
       {{"address_records", 3}, {"reached", 0}, {"orphans", 1}}},
      {"a pointer at a cut record reaches it",
       HeaderRecord(2) + KeyRecord("A", 3),
       three.substr(0, 300),
       {{2, {{"reason", "beyond_address_file"}, {"reach", "first"}}}},
       {},
       {{"address_records", 3},
        {"reached", 1},
        {"address_remainder_bytes", 44}}},
      {"a shared record is reached once",
       HeaderRecord(3) + KeyRecord("A", 3) + KeyRecord("B", 3),
       three,
       {{2, {{"reach", "first"}}}, {3, {{"reach", "shared"}}}},
       {},
       {{"reached", 1}, {"keys_sharing_a_record", 2}}},
      {"an orphan behind deleted keys",
       HeaderRecord(4) + KeyRecord("A", 3) + KeyRecord("||||||B", 4) +
           KeyRecord("||||||C", 4),
       three + plain,
       {},
       {{4, {{"kind", "behind_deleted_keys"}, {"deleted_keys", {3, 4}}}}},
       {{"orphans_behind_deleted_keys", 1}, {"orphans_no_key", 0}}},
      {"behind a deleted key and a key past the count",
       HeaderRecord(3) + KeyRecord("A", 3) + KeyRecord("||||||B", 4) +
           KeyRecord("C", 4),
       three + plain,
       {},
       {{4,
         {{"kind", "behind_keys_past_count"},
          {"deleted_keys", {3}},
          {"keys_past_count", {4}}}}},
       {{"orphans_behind_keys_past_count", 1}}},
      {"empty records no key points at are one run",
       HeaderRecord(2) + KeyRecord("A", 3),
       three + zeros + zeros + plain + zeros,
       {},
       {{6, {{"kind", "no_key"}}}},
       {{"orphans", 4}, {"orphans_no_key", 4}}},
  };
  // The cases share one code and write over each other's files; -f is given because the report of
  // the case before is still in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("B17.KEY", c.keys);
    WriteFile("B17.ADD", c.addresses);
    const Printed printed =
        RunBatchOf({"--check", "-f", "--report", "r.jsonl", "b17"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const CodeLines lines = LinesOf(JsonLines(ReadFile("r.jsonl")));
    for (const auto& [record, members] : c.key_objects) {
      const json* found = nullptr;
      // found points into lines, which stays unchanged while the members are compared. A null
      // pointer after the search means that the record has no object at all.
      for (const json& key : lines.keys) {
        if (key.at("record") == record) found = &key;
      }
      ASSERT_NE(found, nullptr) << "key record " << record;
      for (const auto& [member, value] : members.items()) {
        EXPECT_EQ(found->at(member), value) << record << " " << member;
      }
    }
    for (const auto& [record, members] : c.orphan_objects) {
      const json* found = nullptr;
      for (const json& orphan : lines.orphans) {
        if (orphan.at("record") == record) found = &orphan;
      }
      ASSERT_NE(found, nullptr) << "address record " << record;
      for (const auto& [member, value] : members.items()) {
        EXPECT_EQ(found->at(member), value) << record << " " << member;
      }
    }
    for (const auto& [member, value] : c.summary.items()) {
      EXPECT_EQ(lines.summary.at(member), value) << member;
    }
  }
  // The empty records 4, 5 and 7: two runs, record 6 alone between them.
  const CodeLines last = LinesOf(JsonLines(ReadFile("r.jsonl")));
  // The report on disk is the one the last row of cases left, so these checks hold only while that
  // row stays last. Its address file has zeros at 4, 5 and 7, and plain text at 6.
  ASSERT_EQ(last.runs.size(), 2u);
  EXPECT_EQ(last.runs[0].at("first"), 4);
  EXPECT_EQ(last.runs[0].at("last"), 5);
  EXPECT_EQ(last.runs[0].at("records"), 2);
  EXPECT_EQ(last.runs[1].at("first"), 7);
  EXPECT_EQ(last.runs[1].at("passes_selection"), false);
}

TEST_F(LedgerTest, AFailedCodeIsAccountedAsFarAsItsFilesCanBeRead) {
  // Two addresses make two key records, a key count of 3 and four address records, as records 1
  // and 2 are not addresses. The numbers below follow from this.
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "12 HIGH STREET");
  db.AddAddress("JONES MARY", "3 LOW ROAD");
  fs::create_directory("data");
  db.Write("data", "NOADD");
  db.Write("data", "NOKEY");
  db.Write("data", "GOOD");
  // Each of two codes loses one file, so that what is left of it can still be counted, while GOOD
  // shows that the run goes on past a failure.
  fs::remove("data/NOADD.ADD");
  fs::remove("data/NOKEY.KEY");
  WriteFile("data/A.B.KEY", "");
  const Printed printed = RunBatchOf(
      {"-q", "--all", "--report", "r.jsonl", "--manifest", "m.sha256", "data"});
  EXPECT_EQ(printed.status, EX_NOINPUT);
  const std::vector<json> lines = JsonLines(ReadFile("r.jsonl"));
  // How the run was called first, the skipped name, then the codes, the
  // run's total last.
  ASSERT_GE(lines.size(), 2u);
  // The whole object is compared, so a new member in the first line of the report has to be added
  // here too.
  EXPECT_EQ(lines[0], json::parse(R"({"type":"run","version":3,
      "output_dir":null,"forms":["asc"],"check":false,"code_page":437})"));
  ASSERT_EQ(lines[1].at("type"), "skipped");
  EXPECT_EQ(lines[1].at("name"), "data/A.B.KEY");
  EXPECT_EQ(lines[1].at("why"), "a billing code holds no period");
  std::map<std::string, json> summaries;
  for (const json& s : OfType(lines, "summary")) summaries[s.at("code")] = s;
  const json& no_add = summaries.at("data/NOADD");
  EXPECT_EQ(no_add.at("status"), "failed");
  EXPECT_EQ(no_add.at("key_records"), 2);
  EXPECT_EQ(no_add.at("key_count"), 3);
  // The member is left out and not set to 0, which keeps a file that could not be read apart from
  // an empty one.
  EXPECT_FALSE(no_add.contains("address_records"));
  const json& no_key = summaries.at("data/NOKEY");
  EXPECT_EQ(no_key.at("address_records"), 4);
  EXPECT_FALSE(no_key.contains("key_records"));
  const json& total = lines.back();
  ASSERT_EQ(total.at("type"), "run_total");
  EXPECT_EQ(total.at("codes"), 3);
  EXPECT_EQ(total.at("codes_failed"), 2);
  EXPECT_EQ(total.at("codes_exported"), 1);
  EXPECT_EQ(total.at("skipped_names"), 1);
  // NOADD and GOOD give 2 key records each. The part of NOADD is repeated in the counter for codes
  // not walked, so that a reader can take it off again; the address records of NOKEY are handled
  // the same way.
  EXPECT_EQ(total.at("key_records"), 2 + 2);
  EXPECT_EQ(total.at("key_records_of_codes_not_walked"), 2);
  EXPECT_EQ(total.at("address_records"), 4 + 4);
  EXPECT_EQ(total.at("address_records_of_codes_not_walked"), 4);
  // Every input that exists is in the manifest, and sha256sum agrees.
  const std::string manifest = ReadFile("m.sha256");
  // Two spaces before the name are the form that sha256sum reads. The export GOOD.ASC is listed
  // along with the inputs.
  for (const char* name : {"data/NOADD.KEY", "data/NOKEY.ADD", "data/GOOD.KEY",
                           "data/GOOD.ADD", "data/GOOD.ASC"}) {
    EXPECT_NE(manifest.find(std::string("  ") + name + "\n"), std::string::npos)
        << name << "\n"
        << manifest;
  }
  // The manifest names files relative to the current directory, so the command has to run where
  // the batch ran. Its status is not 0 if a file is missing or a digest differs.
  EXPECT_EQ(std::system("sha256sum --quiet -c m.sha256"), 0);
}

// An ordinary database: deleted keys leave their records behind, and a
// header that says one key less than the file holds a deleted one.
std::string OrdinaryKeys() {
  // The four keys are records 2 to 5. The count of 4 walks A, B and C, and leaves D, deleted, past
  // the count. B and D point at address records 4 and 6, which are therefore orphans, but each
  // with a key behind it.
  return HeaderRecord(4) + KeyRecord("A", 3) + KeyRecord("||||||B", 4) +
         KeyRecord("C", 5) + KeyRecord("||||||D", 6);
}

TEST_F(LedgerTest, StrictPassesAnOrdinaryDatabaseAndNamesEachCheck) {
  const std::string plain = AddressRecord("SMITH JOHN", "1 HIGH STREET");
  // Records 1 to 5. The cases add a sixth for D to point at, and the one for the control byte
  // replaces the fifth, which is C's.
  const std::string five = plain + plain + plain + plain + plain;
  // The default list passes orphans that some key still points at, so records 4 and 6 fail only
  // when "orphan" is asked for by name. In the case of the cut record, the 2 bytes of record 7 are
  // an orphan too, yet only cut_record is named. The key count of 7 replaces the header by
  // dropping the first 57 bytes of the file.
  struct Case {
    const char* name;
    std::string keys;
    std::string addresses;
    std::vector<std::string> words;
    const char* check;  // nullptr: passes
    const char* records;
  } cases[] = {
      {"an ordinary database",
       OrdinaryKeys(),
       five + plain,
       {"--strict"},
       nullptr,
       ""},
      {"a live key not exported",
       OrdinaryKeys(),
       five.substr(0, 4 * 128) + AddressRecord("X\tY") + plain,
       {"--strict"},
       "live_not_exported",
       "key record 4"},
      {"a live key past the count",
       OrdinaryKeys() + KeyRecord("E", 6),
       five + plain,
       {"--strict"},
       "live_past_key_count",
       "key record 6"},
      {"a key count past the end",
       HeaderRecord(7) + OrdinaryKeys().substr(57),
       five + plain,
       {"--strict"},
       "key_count_past_end",
       "key count 7, key records 6, 7 past the end of NAME.KEY"},
      {"a cut record",
       OrdinaryKeys(),
       five + plain + "xy",
       {"--strict"},
       "cut_record",
       "NAME.ADD ends in 2 bytes of address record 7"},
      {"an orphan no key points at",
       OrdinaryKeys(),
       five + plain + plain,
       {"--strict"},
       "unreferenced_orphan",
       "address record 7"},
      {"an empty orphan passes",
       OrdinaryKeys(),
       five + plain + std::string(128, '\0'),
       {"--strict"},
       nullptr,
       ""},
      {"the orphan check, asked for",
       OrdinaryKeys(),
       five + plain,
       {"--strict=orphan"},
       "orphan",
       "address records 4, 6"},
      {"a list without the check that fails",
       OrdinaryKeys(),
       five + plain + plain,
       {"--strict=cut_record,live_not_exported"},
       nullptr,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("B17.KEY", c.keys);
    WriteFile("B17.ADD", c.addresses);
    // A copy, since the case is constant and the words shared by all cases are added after its
    // own.
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"-f", "--report", "r.jsonl", "b17"});
    const Printed printed = RunBatchOf(words);
    const json summary = OfType(JsonLines(ReadFile("r.jsonl")), "summary")[0];
    if (c.check == nullptr) {
      EXPECT_EQ(printed.status, 0) << printed.err;
      EXPECT_EQ(printed.err, "");
      EXPECT_EQ(summary.at("strict"), json::array());
    } else {
      // The same text is expected on standard error and in the summary, so a change of wording has
      // to reach both.
      const std::string failure = std::string(c.check) + ": " + c.records;
      EXPECT_EQ(printed.status, EX_DATAERR);
      EXPECT_EQ(printed.err,
                "addrexport-batch: B17: --strict: " + failure + "\n");
      EXPECT_EQ(summary.at("strict"), json::array({failure}));
      // The ledger keeps every key record of a code --strict fails.
      EXPECT_EQ(OfType(JsonLines(ReadFile("r.jsonl")), "key").size(),
                U(summary, "walked") + U(summary, "past_key_count"));
    }
    EXPECT_TRUE(fs::exists("B17.ASC"));
  }
  const Printed unknown = RunBatchOf({"--strict=orphans", "b17"});
  EXPECT_EQ(unknown.status, EX_USAGE);
  EXPECT_NE(unknown.err.find("invalid check 'orphans' for --strict"),
            std::string::npos);
  const Printed help = RunBatchOf({"--help"});
  // The names come from the program's own table, so a check added there without a word in the help
  // fails here.
  for (const StrictCheckRow& row : kStrictChecks) {
    EXPECT_NE(help.out.find(std::string(row.name)), std::string::npos)
        << row.name;
  }
}

// The key and address numbers in a row are record numbers of the files and not counts of rows,
// which is what lets them be looked up in the report.
TEST_F(LedgerTest, WithSourceRowsJoinBackToTheLedger) {
  const std::string plain = AddressRecord("SMITH, JOHN", "1 HIGH STREET");
  // A points at address record 4 and C at 3, with a deleted key between them. The rows follow the
  // key file, so the address numbers fall from 4 to 3, and key record 3 is left out of the
  // numbering seen in the export.
  WriteFile("B17.KEY", HeaderRecord(4) + KeyRecord("A", 4) +
                           KeyRecord("||||||B", 3) + KeyRecord("C", 3));
  WriteFile("B17.ADD", plain + plain + plain + plain);
  // The comma in the folder's name reaches the code column, which then has to be quoted like any
  // other field.
  fs::create_directory("a,b");
  fs::copy("B17.KEY", "a,b/B17.KEY");
  fs::copy("B17.ADD", "a,b/B17.ADD");
  const Printed printed = RunBatchOf({"--with-source", "--format", "csv",
                                      "--format", "jsonl", "b17", "a,b/b17"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(ReadFile("B17.csv"),
            "code,key_record,address_record,name,line1,line2,line3,line4\r\n"
            "B17,2,4,\"SMITH, JOHN\",1 HIGH STREET,,,\r\n"
            "B17,4,3,\"SMITH, JOHN\",1 HIGH STREET,,,\r\n");
  // The heading line takes 61 characters with its line end, so this is the start of the first row:
  // 9 for the quoted code, 2 each for the two numbers with their commas, then a comma and the
  // quote that opens the name.
  EXPECT_EQ(ReadFile("a,b/B17.csv").substr(61, 15), "\"a,b/B17\",2,4,\"");
  const std::vector<json> records = JsonLines(ReadFile("B17.jsonl"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].at("code"), "B17");
  EXPECT_EQ(records[1].at("key_record"), 4);
  EXPECT_EQ(records[1].at("address_record"), 3);
  // Without it, the forms are as they were.
  fs::remove("B17.csv");
  // The first exports are removed because the next run is made without -f.
  fs::remove("B17.jsonl");
  ASSERT_EQ(RunBatchOf({"--format", "csv", "--format", "jsonl", "b17"}).status,
            0);
  // 30 is the length of the heading with its line end, so this also shows that no source column
  // stands before the name.
  EXPECT_EQ(ReadFile("B17.csv").substr(0, 30),
            "name,line1,line2,line3,line4\r\n");
  EXPECT_FALSE(JsonLines(ReadFile("B17.jsonl"))[0].contains("key_record"));
}

// A NAME.KEY that is cut between its open and its read: the totals, which
// count its records by the size the open found, would not add up, and the
// code fails with 70 instead.
TEST_F(LedgerTest, TotalsThatDoNotAddUpFailTheCode) {
  // The file has 4 records of 57 bytes, so its size gives key_records 3. Cut to two records, it
  // leaves only record 2 to be found, and the identity between the totals breaks. The pointers are
  // 0, so no key reaches into the address file.
  WriteFile("B17.KEY", HeaderRecord(2) + KeyRecord("A", 0) + KeyRecord("B", 0) +
                           KeyRecord("C", 0));
  WriteFile("B17.ADD", AddressRecord("SMITH JOHN"));
  test_support::FaultyOs os;
  // Before the first read, which reads NAME.KEY whole.
  os.BeforeCall(test_support::OsCall::kPRead, 1,
                [] { ASSERT_EQ(::truncate("B17.KEY", 57 * 2), 0); });
  // The operating system object is handed to the run, because the hook that cuts the file is set
  // on it.
  const Printed printed =
      RunBatchOf(os, {"--check", "--report", "r.jsonl", "b17"});
  EXPECT_EQ(printed.status, EX_SOFTWARE);
  EXPECT_NE(printed.err.find("the totals do not add up: key_records 3 ="),
            std::string::npos)
      << printed.err;
}

// A NAME.ADD of 5 GiB, nearly all a hole: the orphans past record 32767
// (which no pointer can name) in runs, every byte hashed, in one read.
TEST_F(LedgerTest, AnAddressFileOfAnySize) {
  const std::string plain = AddressRecord("SMITH JOHN", "1 HIGH STREET");
  WriteFile("BIG.KEY",
            HeaderRecord(3) + KeyRecord("A", 3) + KeyRecord("B", 32767));
  WriteFile("BIG.ADD", plain + plain + plain + AddressRecord("KARL BRAUN"));
  // The suffix is needed: 5 << 30 does not fit in a 32-bit int.
  constexpr std::uint64_t kSize = 5ull << 30;
  // truncate makes the file longer without writing to it, and the added bytes read as zeros.
  // Record 32767, which key B points at, is among them, so that key is live but cannot be
  // exported.
  ASSERT_EQ(::truncate("BIG.ADD", static_cast<off_t>(kSize)), 0);
  const Printed printed = RunBatchOf(
      {"-q", "--report", "r.jsonl", "--manifest", "m.sha256", "big"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const std::vector<json> lines = JsonLines(ReadFile("r.jsonl"));
  const CodeLines code = LinesOf(lines);
  // Only record 4 holds text that no key points at; it gets an object of its own, and the zero
  // records are gathered into runs.
  ASSERT_EQ(code.orphans.size(), 1u);
  EXPECT_EQ(code.orphans[0].at("record"), 4);
  // Record 32767 is reached by key B and splits what would otherwise be one run. The second run
  // ends at record 5 GiB / 128 = 41943040.
  ASSERT_EQ(code.runs.size(), 2u);
  EXPECT_EQ(code.runs[0].at("first"), 5);
  EXPECT_EQ(code.runs[0].at("last"), 32766);
  EXPECT_EQ(code.runs[1].at("first"), 32768);
  EXPECT_EQ(code.runs[1].at("last"), kSize / 128);
  EXPECT_EQ(U(code.summary, "address_records"), kSize / 128);
  EXPECT_EQ(U(code.summary, "reached"), 2u);
  // The four that are no orphans are records 1 and 2, which are not read, and 3 and 32767, which
  // are reached.
  EXPECT_EQ(U(code.summary, "orphans"), kSize / 128 - 4);
  // Key A gives the only line, and the empty line ends the file.
  EXPECT_EQ(ReadFile("BIG.ASC"), test_support::ExportLine(plain) + "\r\n");
  EXPECT_EQ(std::system("sha256sum --quiet -c m.sha256"), 0);
}

}  // namespace
}  // namespace batch
