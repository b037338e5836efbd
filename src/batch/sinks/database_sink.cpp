// The database's rows of a code, from its spooled walk or its piece, and
// the database's errors as the run's.
#include "batch/sinks/database_sink.hpp"

#include <stdexcept>

#include "batch/audit/key_outcomes.hpp"
#include "batch/audit/ledger.hpp"
#include "batch/audit/run_total.hpp"
#include "batch/audit/total_members.hpp"
#include "batch/audit/totals.hpp"
#include "batch/exports/formats.hpp"
#include "batch/sinks/spooled_part.hpp"
#include "services/files/dos_names.hpp"

namespace batch {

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
          const KeyFateRow& fate = RowOf(KeyFate::kPastKeyCount);
          rows.AddKeyRecord({code, key.record, key.name, key.pointer, key.live,
                             fate.group, fate.reason, std::nullopt,
                             std::nullopt, key.stored});
          return;
        }
        if (key.fate == KeyFate::kExported) {
          rows.AddAddress({code, ++line, key.record, key.name, key.pointer,
                           key.raw, key.stored});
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
                                               : std::nullopt,
             key.stored});
      },
      [&](const SpooledOrphan& orphan) {
        DatabaseOrphan orphan_row{code,  orphan.record, orphan.raw,
                                  false, orphan.kind,   orphan.key_records};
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
// that turn, where it is the database's, not the code's. A code of fewer
// rows than kRowsForAPiece keeps its spool instead, for the writer to
// insert its rows itself: a piece of its own (a file, its tables, and
// taking it in) would cost the writer more than the rows do.
class PiecePart final : public CodePart {
 public:
  PiecePart(services::files::Os& os, HostPath folder, std::int64_t position,
            services::codepage::CodePage code_page)
      : os_(os),
        spooled_(std::make_unique<SpooledPart>(os, folder,
                                               SpooledPart::Keys::kEvery)),
        folder_(std::move(folder)),
        position_(position),
        code_page_(code_page) {}

  static constexpr std::uint64_t kRowsForAPiece = 1024;

  void Key(const converter::KeyVisit& visit, KeyFate fate,
           std::string_view raw) override {
    spooled_->Key(visit, fate, raw);
    ++rows_;
  }
  void PastKeyCount(const PastCountEvent& key) override {
    spooled_->PastKeyCount(key);
    ++rows_;
  }
  void Orphan(const OrphanEvent& orphan) override {
    spooled_->Orphan(orphan);
    ++rows_;
  }
  void EmptyOrphans(std::int64_t first, std::int64_t last) override {
    spooled_->EmptyOrphans(first, last);
    rows_ += static_cast<std::uint64_t>(last - first + 1);
  }

  void Finish() override {
    if (rows_ < kRowsForAPiece) return;  // the spool stays, for the writer
    try {
      auto piece = std::make_unique<DatabasePiece>(
          os_, folder_, position_, DatabaseFile::Temporary::kNamelessIfPossible,
          code_page_);
      PutRows(*spooled_, "", *piece);
      piece->Finish();
      piece_ = std::move(piece);
    } catch (...) {
      failure_ = std::current_exception();
    }
    // The spool and its file go now: the piece holds the rows.
    spooled_.reset();
  }

  // The finished piece; null when the walk did not complete or the rows
  // stayed in the spool. Rethrows the failure that kept it from being
  // built.
  DatabasePiece* piece() const {
    if (failure_) std::rethrow_exception(failure_);
    return piece_.get();
  }
  // The spooled walk of a code whose rows were put in no piece; null once
  // they were.
  SpooledPart* spooled() const { return spooled_.get(); }

 private:
  services::files::Os& os_;
  std::unique_ptr<SpooledPart> spooled_;
  HostPath folder_;
  std::int64_t position_;
  services::codepage::CodePage code_page_;
  std::unique_ptr<DatabasePiece> piece_;
  std::exception_ptr failure_;
  std::uint64_t rows_ = 0;
};

// What is known of a code's totals, by the columns of `codes`; NULL where
// a total is not known.
DatabaseCodeTotals DatabaseTotalsOf(const KnownTotals& totals) {
  DatabaseCodeTotals columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns[i] = totals.ValueOf(MemberOf(kCodeTotalMembers[i]));
  }
  return columns;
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
      DatabaseTotalsOf(KnownTotalsOf(record)),
      DigestOf(record.inputs, "KEY"),
      DigestOf(record.inputs, "ADD"),
      std::nullopt};
  for (const PlacedFile& file : record.placed) {
    if (file.format == Format::kAsc && !file.sha256.empty()) {
      row.asc_sha256 = file.sha256;
    }
  }
  row.position = record.position;
  if (record.strict_failures) {
    row.strict.emplace();
    for (const StrictFailure& failure : *record.strict_failures) {
      if (!Has(*row.strict, failure.check))
        row.strict->push_back(failure.check);
    }
  }
  return row;
}

}  // namespace

DatabaseSink::DatabaseSink(services::files::Os& os, const std::string& path,
                           bool force, const DatabaseRun& run, std::size_t slot,
                           bool pieces)
    : path_(path), slot_(slot) {
  try {
    writer_ = std::make_unique<DatabaseWriter>(
        os, HostPath(path_),
        force ? RenameMode::kReplace : RenameMode::kNoReplace, run,
        DatabaseFile::Temporary::kNamelessIfPossible,
        pieces ? DatabaseWriter::Indexes::kWithTheTables
               : DatabaseWriter::Indexes::kAtCommit);
  } catch (const DatabaseError& e) {
    const CodeError error = DatabaseFailure(e, path_);
    throw RunOutputRefusal{error.status(), error.message()};
  }
}

DatabaseSink::~DatabaseSink() = default;

void DatabaseSink::TakeSkipped(const SkippedName& name) {
  const services::files::HostPathParts parts =
      services::files::SplitHostPath(name.path);
  Guarded([&] {
    writer_->AddSkipped({parts.folder, parts.name, name.reason});
  });
}

void DatabaseSink::TakeCode(const CodeRecord& record) {
  Guarded([&] { Insert(record); });
}

// A stopped code has its row, with its status and nothing else known.
void DatabaseSink::TakeStopped(const CodeRecord& record) {
  Guarded([&] { writer_->AddCode(CodeRowOf(record)); });
}

void DatabaseSink::TakeRunTotal(const RunTotals& totals) {
  std::vector<std::pair<std::string, std::int64_t>> members;
  for (const RunTotalMember& member : RunTotalMembers()) {
    members.emplace_back(member.name,
                         static_cast<std::int64_t>(ValueOf(totals, member)));
  }
  writer_->ExpectRunTotal(std::move(members));
}

void DatabaseSink::TakeLeftover(std::string_view path, std::uint64_t /*size*/) {
  const services::files::HostPathParts parts =
      services::files::SplitHostPath(path);
  Guarded([&] {
    writer_->AddLeftover({parts.folder, parts.name, "not written by this run"});
  });
}

void DatabaseSink::PutInPlace() {
  Guarded([&] { writer_->Commit(); });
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
    if (DatabasePiece* piece = pieced->piece()) {
      writer_->AddPiece(*piece);
    } else if (SpooledPart* spooled = pieced->spooled()) {
      PutRows(*spooled, record.code.label, *writer_);
    }
    return;
  }
  PutRows(*static_cast<SpooledPart*>(part), record.code.label, *writer_);
}

std::unique_ptr<CodePart> MakePiecePart(
    services::files::Os& os, HostPath folder, std::int64_t position,
    services::codepage::CodePage code_page) {
  return std::make_unique<PiecePart>(os, std::move(folder), position,
                                     code_page);
}

}  // namespace batch
