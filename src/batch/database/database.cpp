// The database's schema, its prepared inserts, the pieces and their moves,
// and the commit.
#include "batch/database/database.hpp"

#include <sqlite3.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "batch/audit/key_outcomes.hpp"
#include "batch/audit/run_total.hpp"
#include "batch/exports/formats.hpp"
#include "batch/util/json_text.hpp"
#include "batch/util/shown_text.hpp"
#include "services/codepage/cp437_text.hpp"

namespace batch {
namespace {

std::string TotalColumns() {
  std::string columns;
  for (const std::string_view total : kCodeTotals) {
    columns.append("  ").append(total).append(" INTEGER,\n");
  }
  return columns;
}

// The identities of the reconciliation, each as its whole and the sum of
// its parts over one `codes` row; a part that is NULL makes the identity
// unknown rather than false.
struct Identity {
  const char* name;
  const char* whole;
  const char* parts;
};
constexpr Identity kIdentities[] = {
    {"walked = exported + not live + not exported", "walked",
     "exported + not_live_pointer_at_most_2 + not_live_deleted_marker"
     " + not_live_past_key_file + not_exported_beyond_address_file"
     " + not_exported_control_byte"},
    {"walked = walked inside NAME.KEY + walked past its end", "walked",
     "walked_in_key_file + not_live_past_key_file"},
    {"key records in NAME.KEY = walked inside the file + past the key count",
     "key_records", "walked_in_key_file + past_key_count"},
    {"address records in NAME.ADD = records 1 and 2 + reached + orphans",
     "address_records", "not_read + reached + orphans"},
    {"orphans = no key + only deleted keys + only keys past the count",
     "orphans",
     "orphans_no_key + orphans_behind_deleted_keys"
     " + orphans_behind_keys_past_count"},
    {"exported = rows of addresses", "exported",
     "(SELECT count(*) FROM address_rows AS a"
     " WHERE a.code_position = c.position)"},
    // The exported keys' rows are those of addresses, counted above.
    {"walked + past the key count = rows of key_records",
     "walked + past_key_count",
     "exported + (SELECT count(*) FROM key_record_rows AS k WHERE k.id"
     " BETWEEN c.position << 32 AND c.position << 32 | 4294967295)"},
    {"orphans = rows of orphans", "orphans",
     "(SELECT count(*) FROM orphan_rows AS o WHERE o.id"
     " BETWEEN c.position << 32 AND c.position << 32 | 4294967295)"},
};

// `text` as an SQL string literal.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back(c);
  }
  return quoted + "'";
}

// The names of `checks`, comma-separated.
std::string ChecksText(const std::vector<StrictCheck>& checks) {
  std::string text;
  for (const StrictCheck check : checks) {
    text += (text.empty() ? "" : ",") + std::string(NameOf(check));
  }
  return text;
}

// Where the records a check of --strict fails on lie, for one code: its
// rows of `rows` (as r) that meet `where`, or, without `rows`, its own row
// of `codes` (as c) when it meets `where`; each such row one record, of
// NAME.KEY or NAME.ADD. The leftover check is the run's: the rows of
// `leftovers`.
struct StrictRows {
  StrictCheck check;
  const char* rows;  // nullptr: the code's row
  std::string where;
  std::string key_record;      // an expression of the row, or NULL
  std::string address_record;  // likewise
};

const std::vector<StrictRows>& StrictRowsOfChecks() {
  static const std::vector<StrictRows> kRows = [] {
    const auto column = [](Total total) {
      return "c." + std::string(MemberOf(total).report);
    };
    const std::string not_exported =
        "r.outcome = " + Quoted(RowOf(KeyFate::kControlByte).group);
    const std::string not_walked =
        "r.outcome = " + Quoted(RowOf(KeyFate::kPastKeyCount).group);
    return std::vector<StrictRows>{
        {StrictCheck::kLiveNotExported, "key_record_rows",
         "r.live = 1 AND " + not_exported, "r.record", "NULL"},
        {StrictCheck::kLivePastKeyCount, "key_record_rows",
         "r.live = 1 AND " + not_walked, "r.record", "NULL"},
        {StrictCheck::kKeyCountPastEnd, "key_record_rows",
         "r.reason = " + Quoted(RowOf(KeyFate::kPastKeyFile).reason),
         "r.record", "NULL"},
        {StrictCheck::kCutRecord, nullptr,
         column(Total::kKeyRemainder) + " > 0",
         column(Total::kKeyRecords) + " + 1", "NULL"},
        {StrictCheck::kCutRecord, nullptr,
         column(Total::kAddressRemainder) + " > 0", "NULL",
         column(Total::kAddressRecords)},
        {StrictCheck::kUnreferencedOrphan, "orphan_rows",
         "r.pointed_by = " + Quoted(RowOf(OrphanKind::kNoKey).name) +
             " AND r.passes_selection = 1",
         "NULL", "r.record"},
        {StrictCheck::kOrphan, "orphan_rows", "1", "NULL", "r.record"},
    };
  }();
  return kRows;
}

// Whether the run made `check`: a condition on the run's row.
std::string CheckMade(StrictCheck check) {
  return "coalesce(instr((SELECT ',' || strict_checks || ',' FROM run), " +
         Quoted("," + std::string(NameOf(check)) + ",") + "), 0) > 0";
}

// The checks a code failed and those its rows fail, one bit each by their
// place in kStrictChecks, as the whole and the parts of an identity: the
// checks `codes` names, and those of the run whose records the code's rows
// hold. Both 0 for a code that was not judged, which failed none.
Identity StrictIdentity() {
  static const std::string whole = [] {
    std::string sum;
    for (std::size_t i = 0; i < kStrictChecks.size(); ++i) {
      if (kStrictChecks[i].check == StrictCheck::kLeftover) continue;
      sum += (sum.empty() ? "" : " + ") +
             std::string("(instr(',' || strict || ',', ") +
             Quoted("," + std::string(kStrictChecks[i].name) + ",") +
             ") > 0) * " + std::to_string(1u << i);
    }
    return "CASE WHEN strict IS NULL THEN 0 ELSE " + sum + " END";
  }();
  static const std::string parts = [] {
    std::string sum;
    for (std::size_t i = 0; i < kStrictChecks.size(); ++i) {
      std::string any;
      for (const StrictRows& rows : StrictRowsOfChecks()) {
        if (rows.check != kStrictChecks[i].check) continue;
        any += any.empty() ? "" : " OR ";
        any += rows.rows == nullptr
                   ? "(" + rows.where + ")"
                   : std::string("EXISTS (SELECT 1 FROM ") + rows.rows +
                         " AS r WHERE r.id BETWEEN c.position << 32 AND"
                         " c.position << 32 | 4294967295 AND " +
                         rows.where + ")";
      }
      if (any.empty()) continue;
      sum += (sum.empty() ? "" : " + ") + std::string("(") +
             CheckMade(kStrictChecks[i].check) + " AND (" + any + ")) * " +
             std::to_string(1u << i);
    }
    return "CASE WHEN strict IS NULL THEN 0 ELSE " + sum + " END";
  }();
  return {
      "checks of --strict failed = checks whose records are in "
      "strict_failures (one bit each)",
      whole.c_str(), parts.c_str()};
}

// The view of the records --strict's checks fail on: each code judged,
// each check the run made, each record it fails on (NAME.KEY's or
// NAME.ADD's), in the order of the codes, the checks and the records;
// then the leftovers the run's check fails on.
std::string StrictFailuresView() {
  std::string sides;
  const std::vector<StrictRows>& all = StrictRowsOfChecks();
  for (const StrictRows& rows : all) {
    // In the order of the checks, NAME.KEY's cut record before NAME.ADD's.
    const std::string number = std::to_string(&rows - all.data());
    sides += sides.empty() ? "" : "\n  UNION ALL\n";
    sides += "  SELECT c.position, " + number + " AS number, c.code, " +
             Quoted(NameOf(rows.check)) + " AS check_name, " + rows.key_record +
             " AS key_record, " + rows.address_record +
             " AS address_record, NULL AS leftover FROM codes AS c";
    if (rows.rows != nullptr) {
      sides += std::string(" JOIN ") + rows.rows +
               " AS r ON r.code_position = c.position";
    }
    sides += " WHERE c.strict IS NOT NULL AND " + CheckMade(rows.check) +
             " AND " + rows.where;
  }
  sides += "\n  UNION ALL\n  SELECT 4294967296, " + std::to_string(all.size()) +
           ", NULL, " + Quoted(NameOf(StrictCheck::kLeftover)) +
           ", NULL, NULL, CASE l.folder WHEN '' THEN l.name"
           " ELSE l.folder || '/' || l.name END FROM leftovers AS l WHERE " +
           CheckMade(StrictCheck::kLeftover);
  return "CREATE VIEW strict_failures AS\n"
         "SELECT code, check_name, key_record, address_record, leftover\n"
         "FROM (\n" +
         sides +
         "\n)\nORDER BY position, number, key_record, address_record, "
         "leftover";
}

// The view of the run's total, member by member as the report's run_total
// names them: the codes by status, and the sums of their totals, from the
// rows of `codes`; the names skipped and the leftovers, from theirs.
std::string RunTotalView() {
  using Kind = RunTotalMember::Kind;
  const std::string walked(MemberOf(Total::kWalked).report);
  std::string columns;
  for (const RunTotalMember& member : RunTotalMembers()) {
    const std::string total(MemberOf(member.total).report);
    std::string value;
    switch (member.kind) {
      case Kind::kCodes:
        value = "count(*)";
        break;
      case Kind::kCodesOf:
        value = "coalesce(sum(status = " + Quoted(StatusName(member.status)) +
                "), 0)";
        break;
      case Kind::kSkippedNames:
        value = "(SELECT count(*) FROM skipped)";
        break;
      case Kind::kTotal:
        value = "coalesce(sum(" + total + "), 0)";
        break;
      case Kind::kNotWalked:
        value = "coalesce(sum(CASE WHEN " + walked + " IS NULL THEN " + total +
                " END), 0)";
        break;
      case Kind::kLeftovers:
        value = "(SELECT count(*) FROM leftovers)";
        break;
    }
    columns +=
        (columns.empty() ? "  " : ",\n  ") + value + " AS " + member.name;
  }
  columns += ",\n  (SELECT code_page FROM run) AS code_page";
  return "CREATE VIEW run_total AS\nSELECT\n" + columns + "\nFROM codes";
}

std::string ReconciliationView() {
  std::string sides;
  int number = 0;
  std::vector<Identity> identities(std::begin(kIdentities),
                                   std::end(kIdentities));
  identities.push_back(StrictIdentity());
  for (const Identity& identity : identities) {
    if (number > 0) sides.append("\n  UNION ALL\n");
    sides.append("  SELECT c.code, c.position, ")
        .append(std::to_string(++number))
        .append(" AS number, '")
        .append(identity.name)
        .append("' AS identity, ")
        .append(identity.whole)
        .append(" AS whole, ")
        .append(identity.parts)
        .append(" AS parts FROM codes AS c");
  }
  return "CREATE VIEW reconciliation AS\n"
         "SELECT code, number, identity, whole, parts,\n"
         "  CASE WHEN whole IS NULL OR parts IS NULL THEN NULL\n"
         "       ELSE whole = parts END AS holds\n"
         "FROM (\n" +
         sides + "\n)\nORDER BY position, number";
}

// The rows of a code carry its position in `codes`, a small integer in
// every row and index entry instead of the code's name (a path, often
// long); the view by the table's own name gives them with the code's name.
std::string CodeView(const char* table, const char* columns) {
  return std::string("SELECT c.code, ") + columns + "\nFROM " + table +
         " AS a JOIN codes AS c ON c.position = a.code_position";
}

// A table of the rows of codes: its name and its columns after the id and
// the code's position.
struct RowTable {
  const char* name;
  const char* columns;
};

// The tables of the rows of codes, made alike in the database and in each
// piece, so that a piece's rows move over as they are stored. Each row's
// id is its code's position and its line or record, one integer: the rows
// of a code go in at the table's end in the order they come, and a row
// given twice is refused as it comes.
constexpr RowTable kRowTables[] = {
    {"address_rows",
     "  line INTEGER NOT NULL,  -- 1-based line of NAME.ASC\n"
     "  key_record INTEGER NOT NULL,\n"
     "  key_name TEXT NOT NULL,  -- trimmed, as a name is\n"
     "  key_name_raw BLOB NOT NULL,  -- the key name's 12 bytes as stored\n"
     "  key_raw BLOB NOT NULL,  -- the key record's bytes as stored (57)\n"
     "  address_record INTEGER NOT NULL,\n"
     "  name TEXT NOT NULL,\n"
     "  line1 TEXT NOT NULL,\n"
     "  line2 TEXT NOT NULL,\n"
     "  line3 TEXT NOT NULL,\n"
     "  line4 TEXT NOT NULL,\n"
     "  raw BLOB NOT NULL,  -- the 128 bytes of the record as stored\n"
     "  CHECK (line BETWEEN 0 AND 4294967295\n"
     "         AND id = code_position << 32 | line)\n"},
    // The key records that exported nothing; an exported key is its line.
    {"key_record_rows",
     "  record INTEGER NOT NULL,\n"
     "  name TEXT NOT NULL,  -- trimmed, as a name is\n"
     "  name_raw BLOB NOT NULL,  -- its 12 bytes as stored\n"
     "  raw BLOB NOT NULL,  -- the record's bytes as stored (57; fewer, none,\n"
     "                      -- where NAME.KEY ends within or before it)\n"
     "  pointer INTEGER NOT NULL,\n"
     "  live INTEGER NOT NULL,  -- 1: is live (or would be, past the "
     "count)\n"
     "  outcome TEXT NOT NULL CHECK (outcome <> 'exported'),\n"
     "  reason TEXT,\n"
     "  bytes_present INTEGER,  -- of the address record, when short\n"
     "  control_field TEXT,  -- where the first control byte stands\n"
     "  control_offset INTEGER,  -- 0..127 in the record\n"
     "  control_byte INTEGER,  -- its value, 0..31\n"
     "  CHECK (record BETWEEN 0 AND 4294967295\n"
     "         AND id = code_position << 32 | record)\n"},
    {"orphan_rows",
     "  record INTEGER NOT NULL,\n"
     "  name TEXT NOT NULL,\n"
     "  passes_selection INTEGER NOT NULL,\n"
     "  pointed_by TEXT  -- NULL: not known\n"
     "    CHECK (pointed_by IN ('no_key', 'behind_deleted_keys', "
     "'behind_keys_past_count')),\n"
     "  key_records TEXT,  -- a JSON array of record numbers; NULL: not "
     "known\n"
     "  raw BLOB NOT NULL,\n"
     "  CHECK (record BETWEEN 0 AND 4294967295\n"
     "         AND id = code_position << 32 | record)\n"},
};

// The orphans' pointed_by holds the names of the kinds of orphan.
static_assert(
    [] {
      const std::string_view columns = kRowTables[2].columns;
      for (const OrphanKindRow& kind : kOrphanKinds) {
        const std::size_t at = columns.find(kind.name);
        if (at == std::string_view::npos || columns[at - 1] != '\'' ||
            columns[at + kind.name.size()] != '\'') {
          return false;
        }
      }
      return true;
    }(),
    "pointed_by's check names every kind of orphan");

std::string RowTableStatement(const RowTable& table) {
  return std::string("CREATE TABLE ") + table.name +
         " (\n"
         "  id INTEGER PRIMARY KEY,  -- code_position << 32 | line or "
         "record\n"
         "  code_position INTEGER NOT NULL REFERENCES codes (position),\n" +
         table.columns + ")";
}

// The indexes of the rows, for the joins an auditor makes.
constexpr const char* kIndexes[] = {
    "CREATE INDEX addresses_by_key_record "
    "ON address_rows (code_position, key_record)",
    "CREATE INDEX addresses_by_address_record "
    "ON address_rows (code_position, address_record)",
};

// The columns of a name the run skipped or left over: its folder and its
// last name, each as text and as the host's bytes, and why.
constexpr const char* kNameColumns =
    "  folder TEXT NOT NULL,\n"
    "  folder_raw BLOB NOT NULL,\n"
    "  name TEXT NOT NULL,\n"
    "  name_raw BLOB NOT NULL,\n"
    "  reason TEXT NOT NULL,\n"
    "  PRIMARY KEY (folder, name)\n";

std::vector<std::string> MakeSchema() {
  std::vector<std::string> schema = {
      "CREATE TABLE run (\n"
      "  tool_version TEXT NOT NULL,\n"
      "  report_version INTEGER NOT NULL,\n"
      "  arguments TEXT NOT NULL,  -- a JSON array, as given\n"
      "  strict_checks TEXT,  -- --strict's, comma-separated; NULL: none\n"
      "  code_page INTEGER NOT NULL  -- the archive's text read in it\n"
      ")",
      "CREATE TABLE codes (\n"
      "  position INTEGER PRIMARY KEY,  -- 1.. in the order of the run\n"
      "  code TEXT NOT NULL UNIQUE,  -- a backslash as \\\\, a byte no UTF-8 "
      "as \\xFF\n"
      "  code_raw BLOB NOT NULL,  -- the code's bytes as the host has them\n"
      "  folder TEXT NOT NULL,\n"
      "  folder_raw BLOB NOT NULL,\n"
      "  status TEXT NOT NULL,\n"
      "  error TEXT,\n"
      "  strict TEXT,  -- the checks failed, comma-separated; NULL: not "
      "judged\n" +
          TotalColumns() +
          "  key_sha256 TEXT,\n"
          "  add_sha256 TEXT,\n"
          "  asc_sha256 TEXT\n"
          ")",
  };
  for (const RowTable& table : kRowTables) {
    schema.push_back(RowTableStatement(table));
  }
  const std::string rest[] = {
      "CREATE TABLE skipped (\n" + std::string(kNameColumns) + ")",
      "CREATE TABLE leftovers (\n" + std::string(kNameColumns) + ")",
      "CREATE TABLE changes (\n"
      "  position INTEGER NOT NULL PRIMARY KEY,  -- 1.. as found\n"
      "  change TEXT NOT NULL,  -- code_new, key_changed, ...\n"
      "  code TEXT,\n"
      "  record INTEGER,  -- the key or address record\n"
      "  name TEXT,  -- an input whose hash changed\n"
      "  members TEXT,  -- the members that differ, comma-separated\n"
      "  was TEXT,  -- a JSON object\n"
      "  now TEXT,  -- a JSON object\n"
      "  changes INTEGER  -- a changed code's key and orphan changes\n"
      ")",
      "CREATE VIEW addresses AS\n" +
          CodeView("address_rows",
                   "a.line, a.key_record, a.key_name, a.key_name_raw,"
                   " a.address_record, a.name, a.line1, a.line2, a.line3,"
                   " a.line4, a.raw"),
      // Every key record: an exported one is its line's row, with its
      // name, its pointer and its outcome; the others have rows of their
      // own.
      "CREATE VIEW key_records AS\n" +
          CodeView("address_rows",
                   "a.key_record AS record, a.key_name AS name,"
                   " a.key_name_raw AS name_raw, a.key_raw AS raw,"
                   " a.address_record AS pointer, 1 AS live,"
                   " 'exported' AS outcome, NULL AS reason,"
                   " NULL AS bytes_present, NULL AS control_field,"
                   " NULL AS control_offset, NULL AS control_byte") +
          "\nUNION ALL\n" +
          CodeView("key_record_rows",
                   "a.record, a.name, a.name_raw, a.raw, a.pointer, a.live,"
                   " a.outcome, a.reason,"
                   " a.bytes_present, a.control_field, a.control_offset,"
                   " a.control_byte"),
      "CREATE VIEW orphans AS\n" +
          CodeView("orphan_rows",
                   "a.record, a.name, a.passes_selection, a.pointed_by,"
                   " a.key_records, a.raw"),
      StrictFailuresView(),
      RunTotalView(),
      ReconciliationView(),
  };
  schema.insert(schema.end(), std::begin(rest), std::end(rest));
  return schema;
}

// The settings of a file no one else sees until it is complete: no
// journal file and no flush by SQLite (the file is flushed once, before
// it is renamed into place), the one lock held throughout.
constexpr const char* kSettings[] = {
    "PRAGMA page_size = 65536",   "PRAGMA journal_mode = MEMORY",
    "PRAGMA synchronous = OFF",   "PRAGMA locking_mode = EXCLUSIVE",
    "PRAGMA cache_size = -65536", "PRAGMA foreign_keys = OFF",
};

// A piece is written once, front to back, and read once; its cache is
// small, as many are built at once, and it needs no journal at all.
constexpr const char* kPieceSettings[] = {
    "PRAGMA page_size = 65536",  "PRAGMA journal_mode = OFF",
    "PRAGMA synchronous = OFF",  "PRAGMA locking_mode = EXCLUSIVE",
    "PRAGMA cache_size = -2048", "PRAGMA foreign_keys = OFF",
};

// The name a piece is attached by.
constexpr const char* kPieceSchema = "piece";

void CheckRaw(std::string_view raw) {
  if (raw.size() != static_cast<std::size_t>(converter::kAddressRecordLength)) {
    throw std::invalid_argument("an address record is 128 bytes, not " +
                                std::to_string(raw.size()));
  }
}

// The UTF-8 form of the archive's text read in `code_page`, into *out. A
// zero byte (a key's or an orphan's name may hold one; an exported record
// holds none) is written \u0000, as its JSON form is: SQLite's text
// functions would end the text at it. The row's BLOB keeps the bytes.
const std::string& Utf8(std::string_view bytes,
                        services::codepage::CodePage code_page,
                        std::string* out) {
  out->clear();
  code_page.AppendAsUtf8(bytes, out);
  for (std::size_t zero = out->find('\0'); zero != std::string::npos;
       zero = out->find('\0', zero)) {
    out->replace(zero, 1, "\\u0000");
  }
  return *out;
}

// A file's name as an SQLite URI naming the VFS to open it with: every
// byte but letters, digits and "/._-" escaped, so that no name can read
// as a parameter.
std::string UriOf(const std::string& name, const char* vfs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '/' || c == '.' || c == '_' ||
        c == '-') {
      uri.push_back(c);
    } else {
      uri.append({'%', kHex[byte >> 4], kHex[byte & 15]});
    }
  }
  if (vfs != nullptr) uri.append("?vfs=").append(vfs);
  return uri;
}

}  // namespace

const std::vector<std::string>& DatabaseSchema() {
  static const std::vector<std::string> kSchema = MakeSchema();
  return kSchema;
}

// One connection to one file, and how its failures are told.
class DatabaseConnection {
 public:
  template <std::size_t N>
  DatabaseConnection(const DatabaseFile& file,
                     const char* const (&settings)[N]) {
    const int opened =
        sqlite3_open_v2(file.sqlite_name().c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
                            SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_URI,
                        file.sqlite_vfs());
    if (opened != SQLITE_OK) Fail("open the database");
    for (const char* setting : settings) Execute(setting);
  }
  // A transaction still open is given up with the file.
  ~DatabaseConnection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  DatabaseConnection(const DatabaseConnection&) = delete;
  DatabaseConnection& operator=(const DatabaseConnection&) = delete;

  sqlite3* db() const { return db_; }
  bool failed() const { return failed_; }
  void MarkFailed() { failed_ = true; }

  [[noreturn]] void Fail(const char* doing) {
    failed_ = true;
    const int code =
        db_ != nullptr ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
    const int host_errno = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
    std::string what = std::string("cannot ") + doing + ": " +
                       (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
    if (db_ == nullptr) what += " (" + std::string(sqlite3_errstr(code)) + ")";
    throw DatabaseError(DatabaseError::Kind::kSqlite, host_errno, what);
  }

  void Execute(const std::string& sql,
               const char* doing = "make the database") {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      Fail(doing);
    }
  }

  // Closes the connection (statements finalized first); FILE stays.
  void Close() {
    if (sqlite3_close(db_) != SQLITE_OK) Fail("close the database");
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool failed_ = false;
};

// One prepared statement: parameters bound by position (1..), the text
// and blobs bound without a copy, valid until Run.
class DatabaseStatement {
 public:
  DatabaseStatement(DatabaseConnection& connection, const std::string& sql)
      : connection_(connection) {
    if (sqlite3_prepare_v3(
            connection.db(), sql.c_str(), static_cast<int>(sql.size()),
            SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) != SQLITE_OK) {
      connection.Fail("prepare a statement");
    }
  }
  ~DatabaseStatement() { sqlite3_finalize(statement_); }
  DatabaseStatement(const DatabaseStatement&) = delete;
  DatabaseStatement& operator=(const DatabaseStatement&) = delete;

  DatabaseStatement& Int(std::int64_t value) {
    Check(sqlite3_bind_int64(statement_, ++next_, value));
    return *this;
  }
  DatabaseStatement& Text(std::string_view utf8) {
    Check(sqlite3_bind_text(statement_, ++next_, utf8.data(),
                            static_cast<int>(utf8.size()), SQLITE_STATIC));
    return *this;
  }
  DatabaseStatement& Blob(std::string_view bytes) {
    // SQLite binds a null pointer as NULL: no bytes are an empty BLOB.
    Check(sqlite3_bind_blob(statement_, ++next_,
                            bytes.empty() ? "" : bytes.data(),
                            static_cast<int>(bytes.size()), SQLITE_STATIC));
    return *this;
  }
  DatabaseStatement& Null() {
    Check(sqlite3_bind_null(statement_, ++next_));
    return *this;
  }
  template <typename T, typename Bind>
  DatabaseStatement& Optional(const std::optional<T>& value, Bind bind) {
    return value ? bind(*this, *value) : Null();
  }

  // Steps the insert once and makes it ready for the next row.
  void Run(const char* doing) {
    next_ = 0;
    const int result = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    if (result != SQLITE_DONE) connection_.Fail(doing);
  }

 private:
  void Check(int result) {
    if (result != SQLITE_OK) connection_.Fail("bind a value");
  }

  DatabaseConnection& connection_;
  sqlite3_stmt* statement_ = nullptr;
  int next_ = 0;
};

// The inserts of the rows of codes on one connection, the database's or a
// piece's, each row under the code position it is given.
class DatabaseRows {
  using Statement = DatabaseStatement;

 public:
  DatabaseRows(DatabaseConnection& connection,
               services::codepage::CodePage code_page)
      : address_(connection,
                 "INSERT INTO address_rows VALUES (?1 << 32 | ?2, ?1, ?2, ?3,"
                 " ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"),
        key_(connection,
             "INSERT INTO key_record_rows VALUES (?1 << 32 | ?2, ?1, ?2, ?3,"
             " ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"),
        orphan_(connection,
                "INSERT INTO orphan_rows VALUES (?1 << 32 | ?2, ?1, ?2, ?3,"
                " ?4, ?5, ?6, ?7)"),
        code_page_(code_page) {}

  void Address(std::int64_t position, const DatabaseAddress& address) {
    CheckRaw(address.raw);
    address_.Int(position)
        .Int(address.line)
        .Int(address.key_record)
        .Text(Utf8(Trimmed(address.key_name), code_page_, &key_name_utf8_))
        .Blob(address.key_name)
        .Blob(address.key_stored)
        .Int(address.address_record);
    const converter::AddressFields fields = AddressRecordFields(address.raw);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      address_.Text(Utf8(Trimmed(fields[i]), code_page_, &fields_utf8_[i]));
    }
    address_.Blob(address.raw).Run("insert an address");
  }

  void Key(std::int64_t position, const DatabaseKeyRecord& key) {
    if (key.outcome == "exported") {
      throw std::invalid_argument(
          "an exported key is its line of addresses, not a key record row");
    }
    key_.Int(position)
        .Int(key.record)
        .Text(Utf8(Trimmed(key.name), code_page_, &key_name_utf8_))
        .Blob(key.name)
        .Blob(key.stored)
        .Int(key.pointer)
        .Int(key.live ? 1 : 0)
        .Text(key.outcome);
    if (key.reason.empty()) {
      key_.Null();
    } else {
      key_.Text(key.reason);
    }
    key_.Optional(
        key.bytes_present,
        [](Statement& s, std::int64_t v) -> Statement& { return s.Int(v); });
    if (key.control_byte) {
      key_.Text(AddressFieldName(key.control_byte->field))
          .Int(static_cast<std::int64_t>(key.control_byte->record_offset))
          .Int(key.control_byte->value);
    } else {
      key_.Null().Null().Null();
    }
    key_.Run("insert a key record");
  }

  void Orphan(std::int64_t position, const DatabaseOrphan& orphan) {
    CheckRaw(orphan.raw);
    key_records_.assign(1, '[');
    for (const std::int64_t record : orphan.key_records) {
      if (key_records_.size() > 1) key_records_.push_back(',');
      AppendDecimal(record, &key_records_);
    }
    key_records_.push_back(']');
    orphan_.Int(position)
        .Int(orphan.record)
        .Text(Utf8(Trimmed(AddressRecordFields(orphan.raw)[0]), code_page_,
                   &fields_utf8_[0]))
        .Int(orphan.passes_selection ? 1 : 0)
        .Optional(orphan.pointed_by,
                  [](Statement& s, OrphanKind kind) -> Statement& {
                    return s.Text(RowOf(kind).name);
                  });
    if (orphan.pointed_by) {
      orphan_.Text(key_records_);
    } else {
      orphan_.Null();
    }
    orphan_.Blob(orphan.raw).Run("insert an orphan");
  }

 private:
  Statement address_;
  Statement key_;
  Statement orphan_;
  services::codepage::CodePage code_page_;
  // The UTF-8 forms of the fields of the row being inserted.
  std::array<std::string, converter::kAddressFieldCount> fields_utf8_;
  std::string key_name_utf8_;
  std::string key_records_;
};

DatabasePiece::DatabasePiece(services::files::Os& os,
                             const services::files::HostPath& folder,
                             std::int64_t position,
                             DatabaseFile::Temporary temporary,
                             services::codepage::CodePage code_page)
    : file_(std::make_unique<DatabaseFile>(os, folder, temporary)),
      position_(position) {
  connection_ = std::make_unique<DatabaseConnection>(*file_, kPieceSettings);
  connection_->Execute("BEGIN");
  for (const RowTable& table : kRowTables) {
    connection_->Execute(RowTableStatement(table));
  }
  for (const char* index : kIndexes) connection_->Execute(index);
  rows_ = std::make_unique<DatabaseRows>(*connection_, code_page);
}

DatabasePiece::~DatabasePiece() {
  rows_.reset();
  connection_.reset();
}

void DatabasePiece::AddAddress(const DatabaseAddress& address) {
  if (!rows_) throw std::invalid_argument("a row after the piece's end");
  rows_->Address(position_, address);
}

void DatabasePiece::AddKeyRecord(const DatabaseKeyRecord& key) {
  if (!rows_) throw std::invalid_argument("a row after the piece's end");
  rows_->Key(position_, key);
}

void DatabasePiece::AddOrphan(const DatabaseOrphan& orphan) {
  if (!rows_) throw std::invalid_argument("a row after the piece's end");
  rows_->Orphan(position_, orphan);
}

void DatabasePiece::Finish() {
  if (!rows_) return;
  rows_.reset();
  connection_->Execute("COMMIT", "write a piece of the database");
  connection_->Close();
  connection_.reset();
}

DatabaseWriter::DatabaseWriter(services::files::Os& os,
                               services::files::HostPath target,
                               services::files::RenameMode mode,
                               const DatabaseRun& run,
                               DatabaseFile::Temporary temporary,
                               Indexes indexes)
    : file_(std::make_unique<DatabaseFile>(os, std::move(target), mode,
                                           temporary)),
      indexes_(indexes) {
  connection_ = std::make_unique<DatabaseConnection>(*file_, kSettings);
  connection_->Execute("BEGIN");
  connection_->Execute("PRAGMA user_version = " +
                       std::to_string(kDatabaseSchemaVersion));
  for (const std::string& statement : DatabaseSchema()) {
    connection_->Execute(statement);
  }
  if (indexes_ == Indexes::kWithTheTables) {
    for (const char* index : kIndexes) connection_->Execute(index);
  }
  rows_ = std::make_unique<DatabaseRows>(*connection_, run.code_page);
  const auto prepare = [this](const std::string& sql) {
    statements_.push_back(
        std::make_unique<DatabaseStatement>(*connection_, sql));
    return statements_.back().get();
  };
  std::string code_sql =
      "INSERT INTO codes (code, code_raw, position, folder, folder_raw, "
      "status, error, strict";
  std::string values = "?, ?, ?, ?, ?, ?, ?, ?";
  for (const std::string_view total : kCodeTotals) {
    code_sql.append(", ").append(total);
    values.append(", ?");
  }
  insert_code_ = prepare(code_sql + ", key_sha256, add_sha256, asc_sha256)" +
                         " VALUES (" + values + ", ?, ?, ?)");
  insert_skipped_ = prepare("INSERT INTO skipped VALUES (?, ?, ?, ?, ?)");
  insert_leftover_ = prepare("INSERT INTO leftovers VALUES (?, ?, ?, ?, ?)");
  insert_change_ =
      prepare("INSERT INTO changes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");

  std::string arguments = "[";
  for (const std::string& argument : run.arguments) {
    if (arguments.size() > 1) arguments.push_back(',');
    AppendJsonString(EscapedHostText(argument), &arguments);
  }
  arguments.push_back(']');
  const std::optional<std::string> strict_checks =
      run.strict_checks ? std::optional(ChecksText(*run.strict_checks))
                        : std::nullopt;
  prepare("INSERT INTO run VALUES (?, ?, ?, ?, ?)")
      ->Text(run.tool_version)
      .Int(run.report_version)
      .Text(arguments)
      .Optional(
          strict_checks,
          [](DatabaseStatement& s, const std::string& v) -> DatabaseStatement& {
            return s.Text(v);
          })
      .Int(run.code_page.number())
      .Run("insert the run");
}

DatabaseWriter::~DatabaseWriter() {
  rows_.reset();
  statements_.clear();
  connection_.reset();
}

void DatabaseWriter::AddCode(const DatabaseCode& code) {
  const std::int64_t position =
      code.position == 0 ? last_position_ + 1 : code.position;
  if (position <= last_position_ || position > 0xFFFFFFFF) {
    throw std::invalid_argument(
        "the position of code " + code.code +
        " is not after the last: " + std::to_string(position));
  }
  using Statement = DatabaseStatement;
  const auto text = [](Statement& s, const std::string& v) -> Statement& {
    return s.Text(v);
  };
  const std::optional<std::string> strict =
      code.strict ? std::optional(ChecksText(*code.strict)) : std::nullopt;
  const std::string code_text = EscapedHostText(code.code);
  const std::string folder_text = EscapedHostText(code.folder);
  const std::optional<std::string> error =
      code.error ? std::optional(EscapedHostText(*code.error)) : std::nullopt;
  Statement& insert = *insert_code_;
  insert.Text(code_text)
      .Blob(code.code)
      .Int(position)
      .Text(folder_text)
      .Blob(code.folder)
      .Text(code.status)
      .Optional(error, text)
      .Optional(strict, text);
  for (const std::optional<std::int64_t>& total : code.totals) {
    if (total) {
      insert.Int(*total);
    } else {
      insert.Null();
    }
  }
  insert.Optional(code.key_sha256, text)
      .Optional(code.add_sha256, text)
      .Optional(code.asc_sha256, text)
      .Run("insert a code");
  positions_.emplace(code.code, position);
  last_position_ = position;
}

std::int64_t DatabaseWriter::PositionOf(std::string_view code) {
  if (last_code_ == nullptr || last_code_->first != code) {
    const auto found = positions_.find(code);
    if (found == positions_.end()) {
      throw std::invalid_argument("a row of a code not in the database: " +
                                  std::string(code));
    }
    last_code_ = &*found;
  }
  return last_code_->second;
}

void DatabaseWriter::AddAddress(const DatabaseAddress& address) {
  rows_->Address(PositionOf(address.code), address);
}

void DatabaseWriter::AddKeyRecord(const DatabaseKeyRecord& key) {
  rows_->Key(PositionOf(key.code), key);
}

void DatabaseWriter::AddOrphan(const DatabaseOrphan& orphan) {
  rows_->Orphan(PositionOf(orphan.code), orphan);
}

void DatabaseWriter::Attach(const DatabasePiece& piece) {
  DatabaseStatement attach(*connection_,
                           std::string("ATTACH ?1 AS ") + kPieceSchema);
  const std::string uri =
      UriOf(piece.file_->sqlite_name(), piece.file_->sqlite_vfs());
  attach.Text(uri).Run("open a piece of the database");
}

bool DatabaseWriter::MovesAsStored(const char* table) {
  // A move that copies a row as stored reads no column of it.
  const std::string sql = std::string("EXPLAIN INSERT INTO main.") + table +
                          " SELECT * FROM " + kPieceSchema + "." + table;
  sqlite3_stmt* plan = nullptr;
  if (sqlite3_prepare_v2(connection_->db(), sql.c_str(), -1, &plan, nullptr) !=
      SQLITE_OK) {
    connection_->Fail("plan the move of a piece");
  }
  bool decodes = false;
  while (sqlite3_step(plan) == SQLITE_ROW) {
    const auto* opcode =
        reinterpret_cast<const char*>(sqlite3_column_text(plan, 1));
    if (opcode != nullptr && std::string_view(opcode) == "Column") {
      decodes = true;
    }
  }
  sqlite3_finalize(plan);
  return !decodes;
}

void DatabaseWriter::AddPiece(DatabasePiece& piece) {
  if (piece.rows_ || !piece.file_) {
    throw std::invalid_argument("a piece of the database not finished");
  }
  if (positions_.empty() || piece.position() != last_position_) {
    throw std::invalid_argument("a piece of the database for position " +
                                std::to_string(piece.position()) +
                                " after the code at " +
                                std::to_string(last_position_));
  }
  // A database is attached and detached only between transactions; the
  // file is seen by no one before its rename, so each piece may well be a
  // transaction of its own.
  DatabaseConnection& connection = *connection_;
  connection.Execute("COMMIT", "write the database");
  Attach(piece);
  try {
    if (!pieces_checked_) {
      for (const RowTable& table : kRowTables) {
        if (!MovesAsStored(table.name)) {
          throw std::invalid_argument(
              std::string("a piece's ") + table.name +
              " is not the database's own: its rows would be copied one by "
              "one");
        }
      }
      pieces_checked_ = true;
    }
    connection.Execute("BEGIN");
    for (const RowTable& table : kRowTables) {
      connection.Execute(std::string("INSERT INTO main.") + table.name +
                             " SELECT * FROM " + kPieceSchema + "." +
                             table.name,
                         "move a piece into the database");
    }
    connection.Execute("COMMIT", "write the database");
  } catch (...) {
    connection.MarkFailed();
    throw;
  }
  connection.Execute(std::string("DETACH ") + kPieceSchema,
                     "let go of a piece of the database");
  piece.file_.reset();
  connection.Execute("BEGIN");
}

void DatabaseWriter::AddChange(const DatabaseChange& change) {
  using Statement = DatabaseStatement;
  const auto text = [](Statement& s, std::string_view v) -> Statement& {
    return s.Text(v);
  };
  const auto number = [](Statement& s, std::int64_t v) -> Statement& {
    return s.Int(v);
  };
  insert_change_->Int(next_change_++)
      .Text(change.kind)
      .Optional(change.code, text)
      .Optional(change.record, number)
      .Optional(change.name, text)
      .Optional(change.members, text)
      .Optional(change.was, text)
      .Optional(change.now, text)
      .Optional(change.changes, number)
      .Run("insert a change");
}

void DatabaseWriter::AddName(DatabaseStatement& insert,
                             const DatabaseName& name, const char* doing) {
  const std::string folder = EscapedHostText(name.folder);
  const std::string last = EscapedHostText(name.name);
  insert.Text(folder)
      .Blob(name.folder)
      .Text(last)
      .Blob(name.name)
      .Text(name.reason)
      .Run(doing);
}

void DatabaseWriter::AddSkipped(const DatabaseName& skipped) {
  AddName(*insert_skipped_, skipped, "insert a skipped name");
}

void DatabaseWriter::AddLeftover(const DatabaseName& leftover) {
  AddName(*insert_leftover_, leftover, "insert a leftover");
}

void DatabaseWriter::ExpectRunTotal(
    std::vector<std::pair<std::string, std::int64_t>> total) {
  run_total_ = std::move(total);
}

std::vector<DatabaseIdentityFailure> DatabaseWriter::FailedIdentities() {
  sqlite3_stmt* query = nullptr;
  constexpr const char* kSql =
      "SELECT code, identity, whole, parts FROM reconciliation "
      "WHERE holds = 0";
  if (sqlite3_prepare_v2(connection_->db(), kSql, -1, &query, nullptr) !=
      SQLITE_OK) {
    connection_->Fail("read the reconciliation");
  }
  const auto text = [query](int column) {
    const unsigned char* value = sqlite3_column_text(query, column);
    return std::string(
        reinterpret_cast<const char*>(value),
        static_cast<std::size_t>(sqlite3_column_bytes(query, column)));
  };
  std::vector<DatabaseIdentityFailure> failures;
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(query)) == SQLITE_ROW) {
    failures.push_back({text(0), text(1), sqlite3_column_int64(query, 2),
                        sqlite3_column_int64(query, 3)});
  }
  sqlite3_finalize(query);
  if (result != SQLITE_DONE) connection_->Fail("read the reconciliation");
  return failures;
}

void DatabaseWriter::CheckRunTotal() {
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(connection_->db(), "SELECT * FROM run_total", -1,
                         &query, nullptr) != SQLITE_OK ||
      sqlite3_step(query) != SQLITE_ROW) {
    sqlite3_finalize(query);
    connection_->Fail("read the run's total");
  }
  std::string differs;
  const int columns = sqlite3_column_count(query);
  for (const auto& [name, value] : *run_total_) {
    int column = 0;
    while (column < columns && name != sqlite3_column_name(query, column)) {
      ++column;
    }
    const std::int64_t found =
        column < columns ? sqlite3_column_int64(query, column) : -1;
    if (found != value && differs.empty()) {
      differs = name + " " + std::to_string(found) + " against " +
                std::to_string(value);
    }
  }
  sqlite3_finalize(query);
  if (!differs.empty()) {
    connection_->MarkFailed();
    throw DatabaseError(DatabaseError::Kind::kIdentity, 0,
                        "the run's total does not add up: " + differs);
  }
}

void DatabaseWriter::Commit() {
  if (connection_->failed()) {
    throw DatabaseError(DatabaseError::Kind::kSqlite, 0,
                        "cannot commit a database a row of which failed");
  }
  if (indexes_ == Indexes::kAtCommit) {
    for (const char* index : kIndexes) connection_->Execute(index);
  }
  const std::vector<DatabaseIdentityFailure> failures = FailedIdentities();
  if (!failures.empty()) {
    connection_->MarkFailed();
    const DatabaseIdentityFailure& first = failures.front();
    throw DatabaseError(
        DatabaseError::Kind::kIdentity, 0,
        "the totals do not add up: " + first.code + ": " + first.identity +
            " (" + std::to_string(first.whole) + " against " +
            std::to_string(first.parts) + ")" +
            (failures.size() > 1
                 ? " and " + std::to_string(failures.size() - 1) + " more"
                 : ""));
  }
  if (run_total_) CheckRunTotal();
  connection_->Execute("COMMIT");
  rows_.reset();
  statements_.clear();
  connection_->Close();
  file_->Commit();
}

}  // namespace batch
