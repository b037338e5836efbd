// The run as one SQLite database: every exported address, the ledger's
// key records, orphans, leftovers and skipped names, each code's totals
// and the run itself, written through prepared statements into a file
// that takes FILE's place only when complete. A code's rows go in one by
// one, or are built apart in a piece of their own (by the code's job, on
// its own thread) that the database takes whole. Takes rows of its own;
// knows nothing of how the batch gathers them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/audit/orphan_kinds.hpp"
#include "batch/audit/strict_checks.hpp"
#include "batch/audit/total_members.hpp"
#include "batch/database/database_file.hpp"
#include "converter/address_file.hpp"
#include "services/codepage/code_page.hpp"
#include "services/files/os.hpp"

namespace batch {

// The schema's version, in PRAGMA user_version.
inline constexpr int kDatabaseSchemaVersion = 4;

// The totals a `codes` row carries, one INTEGER column each, in column
// order: every member of the audit's table of the totals
// (total_members.hpp, where what each counts is said), in its order there
// and by its one name, the report's. A total the batch does not know is
// NULL.
inline constexpr std::array<Total, kTotalMembers.size()> kCodeTotalMembers =
    [] {
      std::array<Total, kTotalMembers.size()> members{};
      for (std::size_t i = 0; i < members.size(); ++i) {
        members[i] = kTotalMembers[i].total;
      }
      return members;
    }();

// The names of the columns of kCodeTotalMembers, in their order.
inline constexpr std::array<std::string_view, kCodeTotalMembers.size()>
    kCodeTotals = [] {
      std::array<std::string_view, kCodeTotalMembers.size()> names;
      for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = MemberOf(kCodeTotalMembers[i]).report;
      }
      return names;
    }();

// The place of the column `name` among kCodeTotals, if it is one.
constexpr std::optional<std::size_t> FindCodeTotal(std::string_view name) {
  for (std::size_t i = 0; i < kCodeTotals.size(); ++i) {
    if (kCodeTotals[i] == name) return i;
  }
  return std::nullopt;
}

// The place of the column `name` among kCodeTotals; a name that is no
// column does not compile.
consteval std::size_t CodeTotal(std::string_view name) {
  const std::optional<std::size_t> place = FindCodeTotal(name);
  if (!place) throw "no such column in codes";
  return *place;
}

// The totals of a `codes` row, by their place in kCodeTotals; none: NULL.
using DatabaseCodeTotals =
    std::array<std::optional<std::int64_t>, kCodeTotals.size()>;

// Text fields: "UTF-8" ones are stored as given; "host" ones (names as the
// file system or the command line gives them, and messages that hold
// them) as EscapedHostText writes them, valid UTF-8 one to one with their
// bytes, and where a column says so those bytes beside them in a BLOB;
// "CP437" ones, the archive's text, as their UTF-8 form in the run's code
// page, a zero byte as \u0000 (SQLite's text functions end a text at a
// zero), their bytes in a BLOB beside them. Empty optional fields are
// NULL.

struct DatabaseRun {
  std::string tool_version;  // UTF-8
  std::int64_t report_version = 0;
  std::vector<std::string> arguments;  // host, as given, argv[1]..
  // The checks of --strict, in the order of kStrictChecks; none without it.
  std::optional<std::vector<StrictCheck>> strict_checks = std::nullopt;
  // --codepage: what the archive's text is read in, every TEXT column of
  // it; its number in `run`.
  services::codepage::CodePage code_page = {};
};

struct DatabaseCode {
  // Host: its label, as the report names it; unique in a run. Stored in
  // `code` and its bytes in `code_raw`.
  std::string code;
  // Host: the folder the code's files are in (`folder`, `folder_raw`).
  std::string folder;
  std::string status;                // UTF-8: "exported", "failed", ...
  std::optional<std::string> error;  // host
  DatabaseCodeTotals totals;
  std::optional<std::string> key_sha256, add_sha256, asc_sha256;  // hex
  // Its place in the run's list of codes, 1..; each code's above the one
  // added before. 0: the place after the code added last.
  std::int64_t position = 0;
  // The checks of --strict it failed, in the order of kStrictChecks; none
  // when it was not judged (no --strict, or it did not complete).
  std::optional<std::vector<StrictCheck>> strict = std::nullopt;
};

// One exported line of NAME.ASC, and so the key record that exported it:
// the key's name, its pointer (address_record) and its outcome, which is
// "exported". name and line1..line4 are cut from `raw` and stored as the
// CSV form writes them: trailing blanks cut, then as UTF-8; the key's name
// the same way, and its bytes as stored beside it, with the whole key
// record's.
struct DatabaseAddress {
  std::string_view code;        // host, as DatabaseCode gives it
  std::int64_t line = 0;        // 1-based line of NAME.ASC
  std::int64_t key_record = 0;  // the key record that exported it
  std::string_view key_name;    // CP437, the 12 bytes as the ledger has them
  std::int64_t address_record = 0;
  std::string_view raw;  // the 128 bytes as stored, kept as a BLOB
  // The key record's bytes as stored (57; fewer where NAME.KEY ends within
  // it), kept as a BLOB.
  std::string_view key_stored;
};

// One key record of NAME.KEY that exported nothing, walked or not (an
// exported key is its line's DatabaseAddress); its name stored trimmed
// and as its bytes, as an exported key's.
struct DatabaseKeyRecord {
  std::string_view code;  // host, as DatabaseCode gives it
  std::int64_t record = 0;
  std::string_view name;  // CP437, as the ledger gives it
  std::int64_t pointer = 0;
  bool live = false;         // is, or past the count would be, live
  std::string_view outcome;  // UTF-8, the ledger's outcome; not "exported"
  std::string_view reason;   // UTF-8, the ledger's reason; empty: none
  std::optional<std::int64_t> bytes_present;  // of its address record
  std::optional<converter::ControlByte> control_byte;
  // Its bytes as stored (57; fewer, or none, where NAME.KEY ends within or
  // before it), kept as a BLOB.
  std::string_view stored;
};

struct DatabaseOrphan {
  std::string_view code;  // host, as DatabaseCode gives it
  std::int64_t record = 0;
  std::string_view raw;  // the 128 bytes as stored; name cut as for CSV
  bool passes_selection = false;
  // Who points at it (stored by the kind's database name), and which keys;
  // both NULL when the batch does not know.
  std::optional<OrphanKind> pointed_by = OrphanKind::kNoKey;
  std::vector<std::int64_t> key_records;  // the keys that point at it
};

// What changed since an earlier run, one row of `changes` (see the
// comparison's Change).
struct DatabaseChange {
  std::string_view kind;  // "code_new", ...
  // UTF-8, as the reports name it; none for input changes
  std::optional<std::string_view> code;
  std::optional<std::int64_t> record;        // key and orphan changes
  std::optional<std::string_view> name;      // input changes: the file (UTF-8)
  std::optional<std::string_view> members;   // comma-separated
  std::optional<std::string_view> was, now;  // JSON objects' text
  std::optional<std::int64_t> changes;       // a changed code's own
};

// A name the run did not convert (skipped) or found in the output folder
// and did not write (leftover), and why. The folder and the name stored
// as host text, their bytes in `folder_raw` and `name_raw`.
struct DatabaseName {
  std::string_view folder;  // host
  std::string_view name;    // host
  std::string_view reason;  // UTF-8
};

// One identity of the `reconciliation` view that does not hold.
struct DatabaseIdentityFailure {
  std::string code;
  std::string identity;
  std::int64_t whole = 0;
  std::int64_t parts = 0;
};

class DatabaseConnection;
class DatabaseRows;
class DatabaseStatement;

// Where the rows of codes go: the database itself, or one code's piece.
// Each throws std::invalid_argument for a row the schema cannot take (raw
// not 128 bytes, a key record whose outcome is "exported", a code not
// added before its rows), DatabaseError for a row SQLite refuses (a
// second row with the same key).
class DatabaseRowTarget {
 public:
  virtual ~DatabaseRowTarget() = default;
  virtual void AddAddress(const DatabaseAddress& address) = 0;
  virtual void AddKeyRecord(const DatabaseKeyRecord& key) = 0;
  virtual void AddOrphan(const DatabaseOrphan& orphan) = 0;
};

// One code's rows, built apart from the database in a file of their own in
// `folder`, with no name where the host allows (so nothing of it outlives
// the process), for the database to take whole. `position` is the code's
// place in the run's list, as DatabaseCode gives it; the code of each row
// given is taken to be the piece's. One thread at a time; the piece may
// be built on one thread and taken on another.
class DatabasePiece final : public DatabaseRowTarget {
 public:
  // The archive's text of its rows is read in `code_page`.
  DatabasePiece(services::files::Os& os,
                const services::files::HostPath& folder, std::int64_t position,
                DatabaseFile::Temporary temporary =
                    DatabaseFile::Temporary::kNamelessIfPossible,
                services::codepage::CodePage code_page = {});
  ~DatabasePiece() override;
  DatabasePiece(const DatabasePiece&) = delete;
  DatabasePiece& operator=(const DatabasePiece&) = delete;

  void AddAddress(const DatabaseAddress& address) override;
  void AddKeyRecord(const DatabaseKeyRecord& key) override;
  void AddOrphan(const DatabaseOrphan& orphan) override;
  // Completes the piece: its rows are in its file, and SQLite lets go of
  // it. No row may be added after.
  void Finish();

  std::int64_t position() const { return position_; }

 private:
  friend class DatabaseWriter;
  std::unique_ptr<DatabaseFile> file_;
  std::unique_ptr<DatabaseConnection> connection_;
  std::unique_ptr<DatabaseRows> rows_;
  std::int64_t position_;
};

// Builds the database: the constructor makes the file and the tables and
// begins a transaction; the Add calls insert rows in the order given;
// Commit checks the identities, ends the transaction and puts the file in
// place. Destroyed without Commit, or after a failure, nothing is left and
// FILE is as it was. Every failure throws DatabaseError. One thread at a
// time.
class DatabaseWriter final : public DatabaseRowTarget {
 public:
  // When the indexes of the rows are made: once, at the commit, from all
  // the rows (the quicker when the rows come one by one); or with the
  // tables, so that each piece brings its own entries.
  enum class Indexes { kAtCommit, kWithTheTables };

  // With RenameMode::kNoReplace an existing `target` is refused at once
  // (kExists) and again at the commit, should one appear meanwhile.
  DatabaseWriter(services::files::Os& os, services::files::HostPath target,
                 services::files::RenameMode mode, const DatabaseRun& run,
                 DatabaseFile::Temporary temporary =
                     DatabaseFile::Temporary::kNamelessIfPossible,
                 Indexes indexes = Indexes::kAtCommit);
  ~DatabaseWriter() override;
  DatabaseWriter(const DatabaseWriter&) = delete;
  DatabaseWriter& operator=(const DatabaseWriter&) = delete;

  // Each throws std::invalid_argument for a row the schema cannot take
  // (see DatabaseRowTarget; for a code: a position not above the last),
  // DatabaseError for a row SQLite refuses.
  void AddCode(const DatabaseCode& code);
  void AddAddress(const DatabaseAddress& address) override;
  void AddKeyRecord(const DatabaseKeyRecord& key) override;
  void AddOrphan(const DatabaseOrphan& orphan) override;
  // The rows of the code added last, from its finished piece, taken as
  // they are stored (nothing decoded or encoded again); the piece's file
  // is let go. Throws std::invalid_argument for a piece of another code
  // or not finished.
  void AddPiece(DatabasePiece& piece);
  void AddSkipped(const DatabaseName& skipped);
  void AddLeftover(const DatabaseName& leftover);
  void AddChange(const DatabaseChange& change);
  // The run's total as the batch added it up, each member by its name in
  // the view run_total: the commit checks that the view, which sums the
  // rows, gives the same.
  void ExpectRunTotal(std::vector<std::pair<std::string, std::int64_t>> total);

  // The identities of the `reconciliation` view that do not hold, as the
  // rows so far give them.
  std::vector<DatabaseIdentityFailure> FailedIdentities();

  // Makes the indexes (unless made with the tables), checks the identities
  // and the run's total, when one is expected (kIdentity when one fails,
  // and nothing is put in place), commits, and puts the file in place.
  void Commit();

 private:
  // The position in `codes` of a code added.
  std::int64_t PositionOf(std::string_view code);
  // Whether moving the rows of a piece's table `table` into the
  // database's copies them as stored.
  bool MovesAsStored(const char* table);
  void Attach(const DatabasePiece& piece);
  // Throws kIdentity when the view run_total is not run_total_.
  void CheckRunTotal();
  // Inserts a skipped name or a leftover through `insert`.
  void AddName(DatabaseStatement& insert, const DatabaseName& name,
               const char* doing);

  std::unique_ptr<DatabaseFile> file_;
  std::unique_ptr<DatabaseConnection> connection_;
  std::unique_ptr<DatabaseRows> rows_;
  Indexes indexes_;
  bool pieces_checked_ = false;
  std::vector<std::unique_ptr<DatabaseStatement>> statements_;
  DatabaseStatement* insert_code_ = nullptr;
  DatabaseStatement* insert_skipped_ = nullptr;
  DatabaseStatement* insert_leftover_ = nullptr;
  DatabaseStatement* insert_change_ = nullptr;
  std::int64_t last_position_ = 0;
  std::map<std::string, std::int64_t, std::less<>> positions_;
  const std::pair<const std::string, std::int64_t>* last_code_ = nullptr;
  std::int64_t next_change_ = 1;
  std::optional<std::vector<std::pair<std::string, std::int64_t>>> run_total_;
};

// The fields of a whole address record, as the conversion cuts them.
using converter::AddressRecordFields;

// The statements that make the schema, in order; the database's own
// definition, for the manual and the tests.
const std::vector<std::string>& DatabaseSchema();

}  // namespace batch
