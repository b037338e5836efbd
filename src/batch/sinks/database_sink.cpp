// The database's rows of a code, from its spooled walk or its piece, and
// the database's errors as the run's.
#include "batch/sinks/database_sink.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "batch/audit/key_outcomes.hpp"
#include "batch/audit/ledger.hpp"
#include "batch/audit/totals.hpp"
#include "batch/exports/formats.hpp"
#include "batch/sinks/run_line.hpp"
#include "batch/sinks/spooled_part.hpp"
#include "services/files/dos_names.hpp"

namespace batch {

using services::files::FileError;
using services::files::HostPath;
using services::files::RenameMode;

namespace {

// The input of `inputs` whose path ends in "." and `extension` ("KEY"),
// its hex digest; none when it was not hashed.
std::optional<std::string> DigestOf(const std::vector<Checksum>& inputs,
                                    std::string_view extension) {
  for (const Checksum& input : inputs) {
    if (services::files::HasExtension(input.name, extension)) {
      return input.hex_digest;
    }
  }
  return std::nullopt;
}

CodeError DatabaseFailure(const DatabaseError& e, const std::string& path) {
  switch (e.kind()) {
    case DatabaseError::Kind::kExists:
      return CodeError(ErrorKind::kExists, path);
    case DatabaseError::Kind::kRefused:
      return CodeError(ErrorKind::kNotAFile, path, e.what());
    case DatabaseError::Kind::kIdentity:
      return CodeError(ErrorKind::kInternal, path, e.what());
    case DatabaseError::Kind::kFile:
    case DatabaseError::Kind::kSqlite:
      break;
  }
  return CodeError(ErrorKind::kWrite, path, e.what());
}

OrphanPointers PointersOf(OrphanKind kind) {
  switch (kind) {
    case OrphanKind::kNoKey:
      break;
    case OrphanKind::kBehindDeletedKeys:
      return OrphanPointers::kDeletedKeys;
    case OrphanKind::kBehindKeysPastCount:
      return OrphanPointers::kPastCountKeys;
  }
  return OrphanPointers::kNoKey;
}

// The rows of the database a code's spooled walk gives, into `rows`: an
// exported key as its line, every other key record as a row of its own,
// every orphan (a run of empty ones one row each).
void PutRows(SpooledPart& part, std::string_view code,
             DatabaseRowTarget& rows) {
  std::int64_t line = 0;
  static constexpr char kEmptyRecord[converter::kAddressRecordLength] = {};
  part.ReadBack(
      [&](const SpooledKey& key) {
        if (key.past_key_count) {
          rows.AddKeyRecord({code, key.record, key.name, key.pointer, key.live,
                             "not_walked", "past_key_count", std::nullopt,
                             std::nullopt});
          return;
        }
        if (key.fate == KeyFate::kExported) {
          rows.AddAddress(
              {code, ++line, key.record, key.name, key.pointer, key.raw});
          return;
        }
        const KeyFateRow& fate = RowOf(key.fate);
        rows.AddKeyRecord(
            {code, key.record, key.name, key.pointer, key.live, fate.group,
             fate.reason,
             key.fate == KeyFate::kBeyondAddressFile
                 ? std::optional<std::int64_t>(
                       static_cast<std::int64_t>(key.bytes_present))
                 : std::nullopt,
             key.fate == KeyFate::kControlByte ? key.control_byte
                                               : std::nullopt});
      },
      [&](const SpooledOrphan& orphan) {
        DatabaseOrphan orphan_row{
            code,  orphan.record,           orphan.raw,
            false, PointersOf(orphan.kind), orphan.key_records};
        if (orphan.raw.empty()) {
          // A run of empty records: one row each, as the records are.
          orphan_row.raw = std::string_view(kEmptyRecord, sizeof kEmptyRecord);
          for (std::int64_t r = orphan.record; r <= orphan.last; ++r) {
            orphan_row.record = r;
            rows.AddOrphan(orphan_row);
          }
          return;
        }
        orphan_row.passes_selection =
            converter::PassesSelection(AddressRecordFields(orphan.raw));
        rows.AddOrphan(orphan_row);
      });
}

// The database's part of a code when its rows are built by its own job:
// the walk spooled as for the database's writer, then, once the walk is
// complete, the rows put in a piece of the database on the job's thread,
// for the writer to take whole at the code's turn. A failure is kept for
// that turn, where it is the database's, not the code's.
class PiecePart final : public CodePart {
 public:
  PiecePart(services::files::Os& os, HostPath folder, std::int64_t position)
      : os_(os),
        spooled_(std::make_unique<SpooledPart>(os, folder,
                                               SpooledPart::Keys::kEvery)),
        folder_(std::move(folder)),
        position_(position) {}

  void Key(const converter::KeyVisit& visit, KeyFate fate,
           std::string_view raw) override {
    spooled_->Key(visit, fate, raw);
  }
  void PastKeyCount(const PastCountEvent& key) override {
    spooled_->PastKeyCount(key);
  }
  void Orphan(const OrphanEvent& orphan) override { spooled_->Orphan(orphan); }
  void EmptyOrphans(std::int64_t first, std::int64_t last) override {
    spooled_->EmptyOrphans(first, last);
  }

  void Finish() override {
    try {
      auto piece = std::make_unique<DatabasePiece>(os_, folder_, position_);
      PutRows(*spooled_, "", *piece);
      piece->Finish();
      piece_ = std::move(piece);
    } catch (...) {
      failure_ = std::current_exception();
    }
    // The spool and its file go now: the piece holds the rows.
    spooled_.reset();
  }

  // The finished piece; null when the walk did not complete. Rethrows the
  // failure that kept it from being built.
  DatabasePiece* piece() const {
    if (failure_) std::rethrow_exception(failure_);
    return piece_.get();
  }

 private:
  services::files::Os& os_;
  std::unique_ptr<SpooledPart> spooled_;
  HostPath folder_;
  std::int64_t position_;
  std::unique_ptr<DatabasePiece> piece_;
  std::exception_ptr failure_;
};

// The ledger's totals by the database's names.
void AddDatabaseTotals(const Totals& t,
                       std::map<std::string, std::int64_t, std::less<>>& to) {
  const auto put = [&](const std::string& name, std::uint64_t value) {
    to[name] = static_cast<std::int64_t>(value);
  };
  to["key_count"] = t.key_count;
  put("key_records", t.key_records);
  put("key_remainder_bytes", t.key_remainder);
  put("walked", t.walked);
  put("walked_inside", t.walked_in_key_file);
  put("walked_past_end", t.Count(KeyFate::kPastKeyFile));
  put("past_count", t.past_key_count);
  put("past_count_live", t.past_key_count_would_be_live);
  put("live", t.live);
  for (const KeyFateRow& row : kKeyFates)
    put(MemberName(row), t.Count(row.fate));
  put("address_records", t.address_records);
  put("address_remainder_bytes", t.address_remainder);
  put("reached", t.reached);
  put("orphans", t.orphans);
  put("orphans_no_key", t.Orphans(OrphanKind::kNoKey));
  put("orphans_deleted_keys", t.Orphans(OrphanKind::kBehindDeletedKeys));
  put("orphans_past_count_keys", t.Orphans(OrphanKind::kBehindKeysPastCount));
  put("keys_sharing_a_record", t.shared);
  put("export_bytes", t.export_bytes);
}

// A code's row: who it is, how it ended, its totals (or what its files
// hold, as far as they could be read, for a code whose walk did not
// complete, as in the report) and its hashes.
DatabaseCode CodeRowOf(const CodeRecord& record) {
  DatabaseCode row{
      record.code.label,
      record.code.input_folder.str(),
      std::string(StatusName(record.status)),
      record.error ? std::optional(record.error->message()) : std::nullopt,
      {},
      DigestOf(record.inputs, "KEY"),
      DigestOf(record.inputs, "ADD"),
      std::nullopt};
  if (record.totals) {
    AddDatabaseTotals(*record.totals, row.totals);
  } else {
    if (record.key_file) {
      row.totals["key_count"] = record.key_file->key_count;
      row.totals["key_records"] =
          static_cast<std::int64_t>(record.key_file->key_records);
      row.totals["key_remainder_bytes"] =
          static_cast<std::int64_t>(record.key_file->key_remainder);
    }
    if (record.address_file) {
      row.totals["address_records"] =
          static_cast<std::int64_t>(record.address_file->address_records);
      row.totals["address_remainder_bytes"] =
          static_cast<std::int64_t>(record.address_file->address_remainder);
    }
  }
  for (const PlacedFile& file : record.placed) {
    if (file.format == Format::kAsc && !file.sha256.empty()) {
      row.asc_sha256 = file.sha256;
    }
  }
  row.position = record.position;
  return row;
}

}  // namespace

DatabaseSink::DatabaseSink(services::files::Os& os, const std::string& path,
                           bool force,
                           const std::vector<std::string>& arguments,
                           std::size_t slot, bool pieces)
    : path_(path), slot_(slot) {
  try {
    writer_ = std::make_unique<DatabaseWriter>(
        os, HostPath(path_),
        force ? RenameMode::kReplace : RenameMode::kNoReplace,
        DatabaseRun{ADDREXPORT_VERSION, kReportVersion, arguments},
        DatabaseFile::Temporary::kNamelessIfPossible,
        pieces ? DatabaseWriter::Indexes::kWithTheTables
               : DatabaseWriter::Indexes::kAtCommit);
  } catch (const DatabaseError& e) {
    const CodeError error = DatabaseFailure(e, path_);
    throw RunOutputRefusal{error.status(), error.message()};
  }
}

DatabaseSink::~DatabaseSink() = default;

void DatabaseSink::Add(const CodeRecord& record) {
  Guarded([&] { Insert(record); });
}

std::optional<FileError> DatabaseSink::Commit() {
  Guarded([&] { writer_->Commit(); });
  return std::nullopt;
}

void DatabaseSink::AddRunLine(std::string_view text) {
  const nlohmann::json line = RunLineOf(text);
  const std::string type = line.value("type", "");
  if (type != "skipped" && type != "leftover") return;
  const std::string path = line.value(type == "skipped" ? "name" : "path", "");
  const services::files::HostPathParts parts =
      services::files::SplitHostPath(path);
  Guarded([&] {
    if (type == "skipped") {
      writer_->AddSkipped({parts.folder, parts.name, line.value("why", "")});
    } else {
      writer_->AddLeftover(
          {parts.folder, parts.name, "not written by this run"});
    }
  });
}

void DatabaseSink::Changed(const Change& change) {
  const auto some = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
  };
  std::string members;
  for (const std::string& member : change.members) {
    members += (members.empty() ? "" : ",") + member;
  }
  const bool keyed = change.kind >= ChangeKind::kKeyNew &&
                     change.kind <= ChangeKind::kOrphanChanged;
  Guarded([&] {
    writer_->AddChange(
        {ChangeKindName(change.kind), some(change.code),
         keyed ? std::optional<std::int64_t>(change.record) : std::nullopt,
         some(change.name), some(members), some(change.was), some(change.now),
         change.kind == ChangeKind::kCodeChanged
             ? std::optional<std::int64_t>(
                   static_cast<std::int64_t>(change.changes))
             : std::nullopt});
  });
}

template <typename Step>
void DatabaseSink::Guarded(Step&& step) {
  try {
    step();
  } catch (const DatabaseError& e) {
    throw SinkError(DatabaseFailure(e, path_));
  } catch (const std::invalid_argument& e) {
    throw SinkError(CodeError(ErrorKind::kInternal, path_, e.what()));
  }
}

void DatabaseSink::Insert(const CodeRecord& record) {
  writer_->AddCode(CodeRowOf(record));
  CodePart* part = record.parts.At(slot_);
  if (!record.totals || part == nullptr) return;
  if (auto* pieced = dynamic_cast<PiecePart*>(part)) {
    if (DatabasePiece* piece = pieced->piece()) writer_->AddPiece(*piece);
    return;
  }
  PutRows(*static_cast<SpooledPart*>(part), record.code.label, *writer_);
}

std::unique_ptr<CodePart> MakePiecePart(services::files::Os& os,
                                        HostPath folder,
                                        std::int64_t position) {
  return std::make_unique<PiecePart>(os, std::move(folder), position);
}

}  // namespace batch
