// The database's schema, its prepared inserts and the one transaction.
#include "batch/database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "batch/formats.hpp"
#include "batch/json_text.hpp"
#include "batch/ledger.hpp"
#include "services/codepage/cp437_text.hpp"

namespace batch {
namespace {

// Builds one SQLite file inside a single transaction and refuses to keep it unless its totals
// reconcile. The DatabaseWriter constructor opens the file, applies the settings, begins the
// transaction, makes the schema, prepares the inserts and stores the run's row. The Add methods
// then each bind and step one row; a code must be added before its rows, which look up the
// position it was given. Commit makes the indexes, asks the reconciliation view for broken
// identities, commits, closes the connection and only then commits the file. An SQLite failure on
// the way sets failed_, after which Commit throws. kCodeTotals shapes both the columns of `codes`
// and the insert that fills them.
std::string TotalColumns() {
  std::string columns;
  for (const std::string_view total : kCodeTotals) {
    // No NOT NULL here: AddCode binds NULL for a total the code does not have. The trailing comma
    // is needed because the hash columns follow in MakeSchema.
    columns.append("  ").append(total).append(" INTEGER,\n");
  }
  return columns;
}

// The identities of the reconciliation, each as its whole and the sum of
// its parts over one `codes` row; a part that is NULL makes the identity
// unknown rather than false.
struct Identity {
  // Pasted between single quotes by ReconciliationView without escaping, so it must hold no single
  // quote.
  const char* name;
  // An SQL expression over the row of `codes` that goes by the alias c; `parts` is one too.
  const char* whole;
  const char* parts;
};
// The id ranges rely on << and | binding tighter than BETWEEN and running left to right: position
// 2 covers 8589934592 to 12884901887, exactly the ids of that code's rows. With two arguments, min
// is the scalar function, so a file of one address record counts 1, not 2, and an unknown count
// stays NULL.
constexpr Identity kIdentities[] = {
    {"walked = exported + not live + not exported", "walked",
     "exported + not_live_pointer_at_most_2 + not_live_deleted_marker"
     " + not_live_past_key_file + not_exported_beyond_address_file"
     " + not_exported_control_byte"},
    {"walked = walked inside NAME.KEY + walked past its end", "walked",
     "walked_inside + walked_past_end"},
    {"key records in NAME.KEY = walked inside the file + past the key count",
     "key_records", "walked_inside + past_count"},
    {"address records in NAME.ADD = records 1 and 2 + reached + orphans",
     "address_records", "min(address_records, 2) + reached + orphans"},
    {"orphans = no key + only deleted keys + only keys past the count",
     "orphans",
     "orphans_no_key + orphans_deleted_keys + orphans_past_count_keys"},
    {"exported = rows of addresses", "exported",
     "(SELECT count(*) FROM address_rows AS a"
     " WHERE a.code_position = c.position)"},
    {"exported = rows of key_records exported", "exported",
     "(SELECT count(*) FROM key_record_rows AS k WHERE k.id"
     " BETWEEN c.position << 32 AND c.position << 32 | 4294967295"
     " AND k.outcome = 'exported')"},
    {"walked + past the key count = rows of key_records", "walked + past_count",
     "(SELECT count(*) FROM key_record_rows AS k WHERE k.id"
     " BETWEEN c.position << 32 AND c.position << 32 | 4294967295)"},
    {"orphans = rows of orphans", "orphans",
     "(SELECT count(*) FROM orphan_rows AS o"
     " WHERE o.code_position = c.position)"},
};

// Makes one SELECT over `codes` per identity and joins them with UNION ALL, so the view gives a
// row for each pair of code and identity. The position is carried in the inner query only to order
// the result.
std::string ReconciliationView() {
  std::string sides;
  int number = 0;
  for (const Identity& identity : kIdentities) {
    // `number` still counts the sides already written here; it is raised below, so the identities
    // are numbered from 1.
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
  // `holds` is 1, 0 or NULL. FailedIdentities selects `holds = 0`, so an identity with an unknown
  // side is not reported as broken.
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
std::string CodeView(const char* name, const char* table, const char* columns) {
  // The columns must be qualified with a, the alias of the row table. The join drops a row whose
  // position is not in `codes`; since foreign_keys is off, it is PositionOf, not SQLite, that
  // prevents such rows.
  return std::string("CREATE VIEW ") + name + " AS\nSELECT c.code, " + columns +
         "\nFROM " + table +
         " AS a JOIN codes AS c ON c.position = a.code_position";
}

std::vector<std::string> MakeSchema() {
  return {
      "CREATE TABLE run (\n"
      "  tool_version TEXT NOT NULL,\n"
      "  report_version INTEGER NOT NULL,\n"
      "  arguments TEXT NOT NULL  -- a JSON array, as given\n"
      ")",
      "CREATE TABLE codes (\n"
      "  position INTEGER PRIMARY KEY,  -- 1.. in the order of the run\n"
      "  code TEXT NOT NULL UNIQUE,\n"
      "  folder TEXT NOT NULL,\n"
      "  status TEXT NOT NULL,\n"
      "  error TEXT,\n" +
          TotalColumns() +
          "  key_sha256 TEXT,\n"
          "  add_sha256 TEXT,\n"
          "  asc_sha256 TEXT\n"
          ")",
      "CREATE TABLE address_rows (\n"
      "  id INTEGER PRIMARY KEY,  -- code_position << 32 | line\n"
      "  code_position INTEGER NOT NULL REFERENCES codes (position),\n"
      "  line INTEGER NOT NULL,  -- 1-based line of NAME.ASC\n"
      "  key_record INTEGER NOT NULL,\n"
      "  key_name TEXT NOT NULL,\n"
      "  address_record INTEGER NOT NULL,\n"
      "  name TEXT NOT NULL,\n"
      "  line1 TEXT NOT NULL,\n"
      "  line2 TEXT NOT NULL,\n"
      "  line3 TEXT NOT NULL,\n"
      "  line4 TEXT NOT NULL,\n"
      "  raw BLOB NOT NULL,  -- the 128 bytes of the record as stored\n"
      "  CHECK (line BETWEEN 0 AND 4294967295\n"
      "         AND id = code_position << 32 | line)\n"
      ")",
      "CREATE TABLE key_record_rows (\n"
      "  id INTEGER PRIMARY KEY,  -- code_position << 32 | record\n"
      "  code_position INTEGER NOT NULL REFERENCES codes (position),\n"
      "  record INTEGER NOT NULL,\n"
      "  name TEXT NOT NULL,\n"
      "  pointer INTEGER NOT NULL,\n"
      "  live INTEGER NOT NULL,  -- 1: is live (or would be, past the "
      "count)\n"
      "  outcome TEXT NOT NULL,\n"
      "  reason TEXT,\n"
      "  bytes_present INTEGER,  -- of the address record, when short\n"
      "  control_field TEXT,  -- where the first control byte stands\n"
      "  control_offset INTEGER,  -- 0..127 in the record\n"
      "  control_byte INTEGER,  -- its value, 0..31\n"
      "  CHECK (record BETWEEN 0 AND 4294967295\n"
      "         AND id = code_position << 32 | record)\n"
      ")",
      "CREATE TABLE orphan_rows (\n"
      "  code_position INTEGER NOT NULL REFERENCES codes (position),\n"
      "  record INTEGER NOT NULL,\n"
      "  name TEXT NOT NULL,\n"
      "  passes_selection INTEGER NOT NULL,\n"
      "  pointed_by TEXT  -- NULL: not known\n"
      "    CHECK (pointed_by IN ('no_key', 'deleted_keys', "
      "'past_count_keys')),\n"
      "  key_records TEXT,  -- a JSON array of record numbers; NULL: not "
      "known\n"
      "  raw BLOB NOT NULL,\n"
      "  PRIMARY KEY (code_position, record)\n"
      ") WITHOUT ROWID",
      "CREATE TABLE skipped (\n"
      "  folder TEXT NOT NULL,\n"
      "  name TEXT NOT NULL,\n"
      "  reason TEXT NOT NULL,\n"
      "  PRIMARY KEY (folder, name)\n"
      ")",
      "CREATE TABLE leftovers (\n"
      "  folder TEXT NOT NULL,\n"
      "  name TEXT NOT NULL,\n"
      "  reason TEXT NOT NULL,\n"
      "  PRIMARY KEY (folder, name)\n"
      ")",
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
      CodeView("addresses", "address_rows",
               "a.line, a.key_record, a.key_name, a.address_record, a.name,"
               " a.line1, a.line2, a.line3, a.line4, a.raw"),
      CodeView("key_records", "key_record_rows",
               "a.record, a.name, a.pointer, a.live, a.outcome, a.reason,"
               " a.bytes_present, a.control_field, a.control_offset,"
               " a.control_byte"),
      CodeView("orphans", "orphan_rows",
               "a.record, a.name, a.passes_selection, a.pointed_by,"
               " a.key_records, a.raw"),
      ReconciliationView(),
  };
}

// Made once all rows are in: one sort each instead of an insert per row,
// which takes a fifth less time. The keys of `addresses` and
// `key_records` need none: each row's id is its code's position and its
// line or record, one integer, so the rows go in at the table's end in the
// order they come, and a row given twice is refused as it comes.
constexpr const char* kIndexes[] = {
    "CREATE INDEX addresses_by_key_record "
    "ON address_rows (code_position, key_record)",
    "CREATE INDEX addresses_by_address_record "
    "ON address_rows (code_position, address_record)",
};

// The settings of a file no one else sees until it is complete: no
// journal file and no flush by SQLite (the file is flushed once, before
// it is renamed into place), the one lock held throughout.
constexpr const char* kSettings[] = {
    "PRAGMA page_size = 65536",   "PRAGMA journal_mode = MEMORY",
    "PRAGMA synchronous = OFF",   "PRAGMA locking_mode = EXCLUSIVE",
    "PRAGMA cache_size = -65536", "PRAGMA foreign_keys = OFF",
};

// These names must stay the same as those in the CHECK on orphan_rows.pointed_by, or the insert of
// an orphan fails.
std::string_view PointersName(OrphanPointers pointers) {
  switch (pointers) {
    case OrphanPointers::kNoKey:
      return "no_key";
    case OrphanPointers::kDeletedKeys:
      return "deleted_keys";
    case OrphanPointers::kPastCountKeys:
      return "past_count_keys";
  }
  return "";
}

// Called before anything is bound, so a record of the wrong length throws with the statement still
// at its first parameter and without setting failed_.
void CheckRaw(std::string_view raw) {
  if (raw.size() != static_cast<std::size_t>(converter::kAddressRecordLength)) {
    throw std::invalid_argument("an address record is 128 bytes, not " +
                                std::to_string(raw.size()));
  }
}

// The UTF-8 form of code page 437 text, into *out.
const std::string& Utf8(std::string_view cp437, std::string* out) {
  // Clearing first lets one buffer serve row after row. The result is bound without a copy, so two
  // texts of the same row need two buffers, and neither may change before Run.
  out->clear();
  services::codepage::AppendCp437AsUtf8(cp437, out);
  return *out;
}

}  // namespace

const std::vector<std::string>& DatabaseSchema() {
  // Built on the first call and kept until the program ends, so the reference handed out stays
  // valid.
  static const std::vector<std::string> kSchema = MakeSchema();
  return kSchema;
}

// One prepared statement: parameters bound by position (1..), the text
// and blobs bound without a copy, valid until Run.
class DatabaseWriter::Statement {
 public:
  // The tables named in the SQL must exist by now, as SQLite resolves them while preparing. On
  // failure SQLite leaves statement_ null, so the throw leaks nothing.
  Statement(DatabaseWriter& writer, const std::string& sql) : writer_(writer) {
    if (sqlite3_prepare_v3(
            writer.db_, sql.c_str(), static_cast<int>(sql.size()),
            SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) != SQLITE_OK) {
      writer.Fail("prepare a statement");
    }
  }
  // Must run before the connection is closed in Commit, because sqlite3_close refuses while a
  // statement is left.
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // next_ is raised before use, so the first value goes to parameter 1. Values must come in
  // parameter order with none left out: a skipped one would shift all that follow.
  Statement& Int(std::int64_t value) {
    Check(sqlite3_bind_int64(statement_, ++next_, value));
    return *this;
  }
  // SQLITE_STATIC means SQLite reads the caller's memory when the row is stepped. The length is
  // passed, so the view need not end in a zero byte.
  Statement& Text(std::string_view utf8) {
    Check(sqlite3_bind_text(statement_, ++next_, utf8.data(),
                            static_cast<int>(utf8.size()), SQLITE_STATIC));
    return *this;
  }
  Statement& Blob(std::string_view bytes) {
    Check(sqlite3_bind_blob(statement_, ++next_, bytes.data(),
                            static_cast<int>(bytes.size()), SQLITE_STATIC));
    return *this;
  }
  Statement& Null() {
    Check(sqlite3_bind_null(statement_, ++next_));
    return *this;
  }
  // `bind` must bind exactly one parameter, as Null does, so that the next value lands in its
  // place either way. It has to return Statement& explicitly, since a Statement cannot be copied.
  template <typename T, typename Bind>
  Statement& Optional(const std::optional<T>& value, Bind bind) {
    return value ? bind(*this, *value) : Null();
  }

  // Steps the insert once and makes it ready for the next row.
  void Run(const char* doing) {
    // Set back before the step, so the next row starts at parameter 1 even when this one fails.
    next_ = 0;
    const int result = sqlite3_step(statement_);
    // Resetting before the result is checked loses nothing: sqlite3_reset reports the failed
    // step's error again, so Fail can still read it from the connection.
    sqlite3_reset(statement_);
    if (result != SQLITE_DONE) writer_.Fail(doing);
  }

 private:
  void Check(int result) {
    if (result != SQLITE_OK) writer_.Fail("bind a value");
  }

  DatabaseWriter& writer_;
  sqlite3_stmt* statement_ = nullptr;
  // The position of the last parameter bound; 0 between rows.
  int next_ = 0;
};

DatabaseWriter::DatabaseWriter(services::files::Os& os,
                               services::files::HostPath target,
                               services::files::RenameMode mode,
                               const DatabaseRun& run,
                               DatabaseFile::Temporary temporary)
    : file_(std::make_unique<DatabaseFile>(os, std::move(target), mode,
                                           temporary)) {
  // Without SQLITE_OPEN_CREATE the file must already exist. NOMUTEX leaves out SQLite's own
  // locking, so the connection must not be used by two threads at once.
  const int opened = sqlite3_open_v2(
      file_->sqlite_name().c_str(), &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
      file_->sqlite_vfs());
  if (opened != SQLITE_OK) Fail("open the database");
  // These must precede BEGIN: the page size is fixed once the file has content, and SQLite does
  // not change foreign_keys or synchronous within a transaction.
  for (const char* setting : kSettings) Execute(setting);
  Execute("BEGIN");
  Execute(("PRAGMA user_version = " + std::to_string(kDatabaseSchemaVersion))
              .c_str());
  for (const std::string& statement : DatabaseSchema()) {
    Execute(statement.c_str());
  }
  // The statements live behind unique_ptr, so the raw pointers kept in the insert_ members survive
  // the vector's growth. They are valid until statements_ is cleared.
  const auto prepare = [this](const std::string& sql) {
    statements_.push_back(std::make_unique<Statement>(*this, sql));
    return statements_.back().get();
  };
  // The column list and the question marks grow in step. With two totals there are 5 + 2 + 3 = 10
  // parameters, in the order AddCode binds them: the five leading values, the totals, the three
  // hashes.
  std::string code_sql =
      "INSERT INTO codes (code, position, folder, status, error";
  std::string values = "?, ?, ?, ?, ?";
  for (const std::string_view total : kCodeTotals) {
    code_sql.append(", ").append(total);
    values.append(", ?");
  }
  insert_code_ = prepare(code_sql + ", key_sha256, add_sha256, asc_sha256)" +
                         " VALUES (" + values + ", ?, ?, ?)");
  // Numbered parameters let the position and the line be bound once and used twice, in the id and
  // in their own columns: 11 values fill 12 columns.
  insert_address_ = prepare(
      "INSERT INTO address_rows VALUES (?1 << 32 | ?2, ?1, ?2, ?3, ?4,"
      " ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  insert_key_ = prepare(
      "INSERT INTO key_record_rows VALUES (?1 << 32 | ?2, ?1, ?2, ?3, ?4, ?5,"
      " ?6, ?7, ?8, ?9, ?10, ?11)");
  insert_orphan_ =
      prepare("INSERT INTO orphan_rows VALUES (?, ?, ?, ?, ?, ?, ?)");
  insert_skipped_ = prepare("INSERT INTO skipped VALUES (?, ?, ?)");
  insert_leftover_ = prepare("INSERT INTO leftovers VALUES (?, ?, ?)");
  insert_change_ =
      prepare("INSERT INTO changes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");

  std::string arguments = "[";
  for (const std::string& argument : run.arguments) {
    // The size exceeds 1 once something follows the bracket, so no comma comes before the first
    // argument; no arguments give [].
    if (arguments.size() > 1) arguments.push_back(',');
    AppendJsonString(argument, &arguments);
  }
  arguments.push_back(']');
  prepare("INSERT INTO run VALUES (?, ?, ?)")
      ->Text(run.tool_version)
      .Int(run.report_version)
      .Text(arguments)
      .Run("insert the run");
}

DatabaseWriter::~DatabaseWriter() {
  // Statements go before their connection. file_ is a member and is destroyed only after this
  // body, when the connection has been closed.
  statements_.clear();
  // A transaction still open is given up with the file.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void DatabaseWriter::Fail(const char* doing) {
  // Set before the throw, so a caller that catches the error still cannot commit.
  failed_ = true;
  // db_ is null only when SQLite could not allocate the connection; there is then nothing to ask
  // for an error code or a message.
  const int code =
      db_ != nullptr ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
  const int host_errno = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
  std::string what = std::string("cannot ") + doing + ": " +
                     (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
  if (db_ == nullptr) what += " (" + std::string(sqlite3_errstr(code)) + ")";
  throw DatabaseError(DatabaseError::Kind::kSqlite, host_errno, what);
}

void DatabaseWriter::Execute(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("make the database");
  }
}

void DatabaseWriter::AddCode(const DatabaseCode& code) {
  // Pointers into code.totals, in the order of the columns; a null pointer marks a total the code
  // lacks, which is stored as NULL rather than 0.
  std::array<const std::int64_t*, std::size(kCodeTotals)> totals{};
  std::size_t known = 0;
  for (std::size_t i = 0; i < totals.size(); ++i) {
    const auto found = code.totals.find(kCodeTotals[i]);
    if (found != code.totals.end()) {
      totals[i] = &found->second;
      ++known;
    }
  }
  // The counts differ only when some name in code.totals is no column. With three totals of which
  // one is unknown, known is 2, and the loop finds the name to report. This precedes the binding,
  // so the statement is left untouched.
  if (known != code.totals.size()) {
    for (const auto& [name, value] : code.totals) {
      if (std::find(std::begin(kCodeTotals), std::end(kCodeTotals), name) ==
          std::end(kCodeTotals)) {
        throw std::invalid_argument("no such total in the database: " + name);
      }
    }
  }
  const auto text = [](Statement& s, const std::string& v) -> Statement& {
    return s.Text(v);
  };
  Statement& insert = *insert_code_;
  insert.Text(code.code)
      .Int(next_position_)
      .Text(code.folder)
      .Text(code.status)
      .Optional(code.error, text);
  for (const std::int64_t* total : totals) {
    if (total != nullptr) {
      insert.Int(*total);
    } else {
      insert.Null();
    }
  }
  insert.Optional(code.key_sha256, text)
      .Optional(code.add_sha256, text)
      .Optional(code.asc_sha256, text)
      .Run("insert a code");
  // Recorded only once the row is in. A code given twice is refused by the UNIQUE column in Run
  // and never gets here.
  positions_.emplace(code.code, next_position_);
  ++next_position_;
}

std::int64_t DatabaseWriter::PositionOf(std::string_view code) {
  // Consecutive rows of the same code are answered from last_code_ without a lookup.
  if (last_code_ == nullptr || last_code_->first != code) {
    const auto found = positions_.find(code);
    if (found == positions_.end()) {
      throw std::invalid_argument("a row of a code not in the database: " +
                                  std::string(code));
    }
    // Points at an element of positions_, to which AddCode keeps adding, so the container must be
    // one whose elements stay put on insertion.
    last_code_ = &*found;
  }
  return last_code_->second;
}

void DatabaseWriter::AddAddress(const DatabaseAddress& address) {
  CheckRaw(address.raw);
  Statement& insert = *insert_address_;
  insert.Int(PositionOf(address.code))
      .Int(address.line)
      .Int(address.key_record)
      .Text(Utf8(address.key_name, &key_name_utf8_))
      .Int(address.address_record);
  const converter::AddressFields fields = AddressRecordFields(address.raw);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Each field has its own buffer because all of them stay bound until Run.
    insert.Text(Utf8(Trimmed(fields[i]), &fields_utf8_[i]));
  }
  insert.Blob(address.raw).Run("insert an address");
}

void DatabaseWriter::AddKeyRecord(const DatabaseKeyRecord& key) {
  Statement& insert = *insert_key_;
  insert.Int(PositionOf(key.code))
      .Int(key.record)
      .Text(Utf8(key.name, &key_name_utf8_))
      .Int(key.pointer)
      .Int(key.live ? 1 : 0)
      .Text(key.outcome);
  // No reason is stored as NULL, not as an empty text.
  if (key.reason.empty()) {
    insert.Null();
  } else {
    insert.Text(key.reason);
  }
  insert.Optional(
      key.bytes_present,
      [](Statement& s, std::int64_t v) -> Statement& { return s.Int(v); });
  // The three control columns are filled together or are NULL together; either way three
  // parameters are bound.
  if (key.control_byte) {
    insert.Text(AddressFieldName(key.control_byte->field))
        .Int(static_cast<std::int64_t>(key.control_byte->record_offset))
        .Int(key.control_byte->value);
  } else {
    insert.Null().Null().Null();
  }
  insert.Run("insert a key record");
}

void DatabaseWriter::AddOrphan(const DatabaseOrphan& orphan) {
  CheckRaw(orphan.raw);
  std::string key_records = "[";
  for (const std::int64_t record : orphan.key_records) {
    if (key_records.size() > 1) key_records.push_back(',');
    AppendDecimal(record, &key_records);
  }
  key_records.push_back(']');
  // The chain has to remain one expression: the optional holding the list is a temporary that
  // lives until its end, and Run reads the text from it. When pointed_by is unknown the list is
  // NULL, whereas [] says that no key record points at the orphan.
  insert_orphan_->Int(PositionOf(orphan.code))
      .Int(orphan.record)
      .Text(Utf8(Trimmed(AddressRecordFields(orphan.raw)[0]), &fields_utf8_[0]))
      .Int(orphan.passes_selection ? 1 : 0)
      .Optional(orphan.pointed_by,
                [](Statement& s, OrphanPointers p) -> Statement& {
                  return s.Text(PointersName(p));
                })
      .Optional(orphan.pointed_by ? std::optional<std::string>(key_records)
                                  : std::nullopt,
                [](Statement& s, const std::string& v) -> Statement& {
                  return s.Text(v);
                })
      .Blob(orphan.raw)
      .Run("insert an orphan");
}

void DatabaseWriter::AddChange(const DatabaseChange& change) {
  const auto text = [](Statement& s, std::string_view v) -> Statement& {
    return s.Text(v);
  };
  const auto number = [](Statement& s, std::int64_t v) -> Statement& {
    return s.Int(v);
  };
  // The code is stored as plain text without going through PositionOf, so a change may name a code
  // that has no row in `codes`.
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

// The folder and name together are the primary key, as in AddLeftover: a pair given twice fails
// the insert, and with it the later Commit.
void DatabaseWriter::AddSkipped(const DatabaseName& skipped) {
  insert_skipped_->Text(skipped.folder)
      .Text(skipped.name)
      .Text(skipped.reason)
      .Run("insert a skipped name");
}

void DatabaseWriter::AddLeftover(const DatabaseName& leftover) {
  insert_leftover_->Text(leftover.folder)
      .Text(leftover.name)
      .Text(leftover.reason)
      .Run("insert a leftover");
}

std::vector<DatabaseIdentityFailure> DatabaseWriter::FailedIdentities() {
  sqlite3_stmt* query = nullptr;
  constexpr const char* kSql =
      "SELECT code, identity, whole, parts FROM reconciliation "
      "WHERE holds = 0";
  if (sqlite3_prepare_v2(db_, kSql, -1, &query, nullptr) != SQLITE_OK) {
    Fail("read the reconciliation");
  }
  const auto text = [query](int column) {
    // The text is fetched before its size, so that the size is that of the UTF-8 form, and copied
    // at once because the next step invalidates the pointer.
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
  // Finalized before the result is judged, so the query is released on both paths and cannot keep
  // Commit from closing the connection.
  sqlite3_finalize(query);
  if (result != SQLITE_DONE) Fail("read the reconciliation");
  return failures;
}

void DatabaseWriter::Commit() {
  if (failed_) {
    throw DatabaseError(DatabaseError::Kind::kSqlite, 0,
                        "cannot commit a database a row of which failed");
  }
  // Made before the reconciliation is read: both indexes start with code_position, by which the
  // view counts the rows of address_rows.
  for (const char* index : kIndexes) Execute(index);

  const std::vector<DatabaseIdentityFailure> failures = FailedIdentities();
  if (!failures.empty()) {
    // Keeps a second call of Commit from getting past the check at its top.
    failed_ = true;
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
  Execute("COMMIT");
  // Leaves the insert_ pointers dangling, so no Add method may be called from here on.
  statements_.clear();
  // Unlike the destructor's sqlite3_close_v2, this reports a statement still open instead of
  // putting off the close, so the file is not committed while SQLite still holds it.
  const int closed = sqlite3_close(db_);
  if (closed != SQLITE_OK) Fail("close the database");
  // Tells the destructor that there is no connection left to close.
  db_ = nullptr;
  file_->Commit();
}

}  // namespace batch
