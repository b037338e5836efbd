// The database, the audit page and the comparison as sinks of the run, and
// how each takes a code's record and part.
#include "batch/sinks/run_outputs.hpp"

#include <sysexits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "batch/audit/key_outcomes.hpp"
#include "batch/audit/ledger.hpp"
#include "batch/audit/run_total.hpp"
#include "batch/compare/compare.hpp"
#include "batch/database/database.hpp"
#include "batch/exports/formats.hpp"
#include "batch/page/audit_page.hpp"
#include "batch/sinks/spooled_part.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/dos_names.hpp"

namespace batch {

using converter::KeyOutcome;
using services::files::FileError;
using services::files::HostPath;
using services::files::RenameMode;

namespace {

// Every line of a spool (without its line feed), in order.
void ForEachLine(services::files::Spool& spool,
                 const std::function<void(std::string_view)>& take) {
  std::string carry;
  spool.ReadBack([&](std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t end = piece.find('\n');
      if (end == std::string_view::npos) {
        carry.append(piece);
        return;
      }
      if (carry.empty()) {
        take(piece.substr(0, end));
      } else {
        carry.append(piece.substr(0, end));
        take(carry);
        carry.clear();
      }
      piece.remove_prefix(end + 1);
    }
  });
  if (!carry.empty()) take(carry);
}

// One of the run's own lines of the report (a skipped name, a leftover,
// the run's total), read back as the report gives it.
nlohmann::json RunLineOf(std::string_view line) {
  return nlohmann::json::parse(line.begin(), line.end());
}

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
    case DatabaseError::Kind::kIdentity:
      return CodeError(ErrorKind::kInternal, path, e.what());
    case DatabaseError::Kind::kFile:
    case DatabaseError::Kind::kSqlite:
      break;
  }
  return CodeError(ErrorKind::kWrite, path, e.what());
}

}  // namespace

// One output's place among a code's parts.
struct RunOutputs::Slot {
  HostPath spool_folder;
  SpooledPart::Keys keys;
  // The database's slot with more than one job: each code's rows built in
  // a piece of the database by the code's own job.
  bool database_pieces = false;
};

// --compare: this run's report lines set against the earlier report's as
// they come, code by code.
class CompareSink final : public RunSink {
 public:
  CompareSink(services::files::Os& os, HostPath spool_folder,
              std::string old_path, std::string now_source)
      : os_(os), spool_folder_(std::move(spool_folder)), old_path_(old_path) {
    old_.open(old_path, std::ios::binary);
    if (!old_) {
      throw RunOutputRefusal{
          EX_NOINPUT, "cannot read " + old_path + ": " + std::strerror(errno)};
    }
    try {
      comparison_ = std::make_unique<ReportComparison>(
          old_, old_path, std::move(now_source),
          [this](const Change& change) { Found(change); });
    } catch (const ReportFormatError& e) {
      throw RunOutputRefusal{
          EX_DATAERR, std::string(e.what()) + ": no report to compare with"};
    }
  }

  // Another output that takes every change.
  void Listen(std::function<void(const Change&)> listener) {
    listeners_.push_back(std::move(listener));
  }
  // The report's change objects: those found since the last call.
  ReportSink::LineFeed ReportLines() {
    wants_lines_ = true;
    return [this](const std::function<void(std::string_view)>& take) {
      if (!lines_) return;
      lines_->ReadBack(take);
      lines_.reset();
    };
  }

  void Add(const CodeRecord& record) override {
    if (!record.ledger) return;
    try {
      ForEachLine(*record.ledger,
                  [this](std::string_view line) { comparison_->Add(line); });
    } catch (const ReportFormatError& e) {
      throw SinkError(CodeError(ErrorKind::kRead, old_path_, e.what()));
    }
  }
  std::optional<FileError> Commit() override {
    Finish();
    return std::nullopt;
  }
  // What the earlier run held that this one did not, found once.
  void Finish() {
    if (counts_) return;
    try {
      counts_ = comparison_->Finish();
    } catch (const ReportFormatError& e) {
      throw SinkError(CodeError(ErrorKind::kRead, old_path_, e.what()));
    }
  }

  const std::optional<ChangeCounts>& counts() const { return counts_; }
  const std::string& old_path() const { return old_path_; }

 private:
  void Found(const Change& change) {
    if (wants_lines_) {
      line_.clear();
      AppendChangeLine(change, &line_);
      if (!lines_) {
        lines_ = std::make_unique<services::files::Spool>(os_, spool_folder_);
      }
      lines_->Append(line_);
    }
    for (const auto& listener : listeners_) listener(change);
  }

  services::files::Os& os_;
  HostPath spool_folder_;
  std::string old_path_;
  std::ifstream old_;
  std::unique_ptr<ReportComparison> comparison_;
  std::vector<std::function<void(const Change&)>> listeners_;
  bool wants_lines_ = false;
  std::unique_ptr<services::files::Spool> lines_;
  std::string line_;
  std::optional<ChangeCounts> counts_;
};

namespace {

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

// --database: the codes' rows inserted as their turn comes, or taken from
// their pieces, and the database committed when the run ends.
class DatabaseSink final : public RunSink {
 public:
  DatabaseSink(services::files::Os& os, const RunOutputOptions& options,
               std::size_t slot, bool pieces)
      : path_(*options.database), slot_(slot) {
    try {
      writer_ = std::make_unique<DatabaseWriter>(
          os, HostPath(path_),
          options.force ? RenameMode::kReplace : RenameMode::kNoReplace,
          DatabaseRun{ADDREXPORT_VERSION, kReportVersion, options.arguments},
          DatabaseFile::Temporary::kNamelessIfPossible,
          pieces ? DatabaseWriter::Indexes::kWithTheTables
                 : DatabaseWriter::Indexes::kAtCommit);
    } catch (const DatabaseError& e) {
      const CodeError error = DatabaseFailure(e, path_);
      throw RunOutputRefusal{error.status(), error.message()};
    }
  }

  void Add(const CodeRecord& record) override {
    Guarded([&] { Insert(record); });
  }
  std::optional<FileError> Commit() override {
    Guarded([&] { writer_->Commit(); });
    return std::nullopt;
  }

  // The skipped names and the leftovers, from the report's lines of them.
  void AddRunLine(std::string_view text) override {
    const nlohmann::json line = RunLineOf(text);
    const std::string type = line.value("type", "");
    if (type != "skipped" && type != "leftover") return;
    const std::string path =
        line.value(type == "skipped" ? "name" : "path", "");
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

  void Changed(const Change& change) {
    const auto some = [](const std::string& text) {
      return text.empty() ? std::nullopt
                          : std::optional<std::string_view>(text);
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

 private:
  template <typename Step>
  void Guarded(Step&& step) {
    try {
      step();
    } catch (const DatabaseError& e) {
      throw SinkError(DatabaseFailure(e, path_));
    } catch (const std::invalid_argument& e) {
      throw SinkError(CodeError(ErrorKind::kInternal, path_, e.what()));
    }
  }

  void Insert(const CodeRecord& record) {
    const std::string& code = record.code.label;
    DatabaseCode row{
        code,
        record.code.input_folder.str(),
        std::string(StatusName(record.status)),
        record.error ? std::optional(record.error->message()) : std::nullopt,
        {},
        DigestOf(record.inputs, "KEY"),
        DigestOf(record.inputs, "ADD"),
        std::nullopt};
    // A code whose walk did not complete has its row alone, with what its
    // files hold as far as they could be read, as in the report.
    if (record.totals) {
      AddTotals(*record.totals, row.totals);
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
    writer_->AddCode(row);
    CodePart* part = record.parts.At(slot_);
    if (!record.totals || part == nullptr) return;
    if (auto* pieced = dynamic_cast<PiecePart*>(part)) {
      if (DatabasePiece* piece = pieced->piece()) writer_->AddPiece(*piece);
      return;
    }
    PutRows(*static_cast<SpooledPart*>(part), code, *writer_);
  }

  // The ledger's totals by the database's names.
  static void AddTotals(const Totals& t,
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

  std::string path_;
  std::size_t slot_;
  std::unique_ptr<DatabaseWriter> writer_;
};

// --html: each code's row and details go to the page as its turn comes;
// the page is written whole when the run ends.
class PageSink final : public RunSink {
 public:
  PageSink(services::files::Os& os, const RunOutputOptions& options,
           HostPath spool_folder, std::size_t slot, const CompareSink* compare)
      : slot_(slot), compare_(compare) {
    const HostPath target(*options.html);
    if (!options.force && os.LStat(target).ok()) {
      const CodeError error(ErrorKind::kExists, target.str());
      throw RunOutputRefusal{error.status(), error.message()};
    }
    PageRun run;
    run.arguments = options.arguments;
    run.tool_version = ADDREXPORT_VERSION;
    run.report_version = kReportVersion;
    run.manifest_name = options.manifest.value_or("");
    page_ = std::make_unique<AuditPage>(os, std::move(spool_folder),
                                        std::move(run));
    file_ = std::make_unique<services::files::AtomicFile>(
        os, target,
        options.force ? RenameMode::kReplace : RenameMode::kNoReplace);
  }

  void Add(const CodeRecord& record) override {
    PageCode code;
    code.label = record.code.label;
    code.status = StatusOf(record.status);
    if (record.error) code.error = record.error->message();
    const bool rows = record.totals.has_value();
    if (rows) {
      code.key_count = record.totals->key_count;
      code.totals = TotalsOf(*record.totals);
    } else {
      code.totals = NotWalkedTotalsOf(record);
    }
    AddToRunTotals(record, run_);
    page_->BeginCode(code);
    auto* part = static_cast<SpooledPart*>(record.parts.At(slot_));
    if (rows && part != nullptr) {
      part->ReadBack(
          [&](const SpooledKey& key) { page_->LeftOut(LeftOutOf(key)); },
          [&](const SpooledOrphan& orphan) {
            PageOrphan row;
            row.record = orphan.record;
            row.last = orphan.last;
            if (!orphan.raw.empty()) {
              row.name = Trimmed(AddressRecordFields(orphan.raw)[0]);
              row.passes_selection =
                  converter::PassesSelection(AddressRecordFields(orphan.raw));
            }
            row.kind = KindOf(orphan.kind);
            row.pointed_at_by = orphan.key_records;
            page_->Orphan(row);
          });
    }
    page_->EndCode();
  }

  std::optional<FileError> Commit() override {
    end_.totals = TotalsOf(run_.walked);
    end_.totals.key_records_not_walked = run_.key_records_of_codes_not_walked;
    end_.totals.key_records += end_.totals.key_records_not_walked;
    end_.totals.address_records_not_walked =
        run_.address_records_of_codes_not_walked;
    end_.totals.address_records += end_.totals.address_records_not_walked;
    for (std::size_t i = 0; i < run_.codes_by_status.size(); ++i) {
      end_.codes_by_status[static_cast<std::size_t>(
          StatusOf(static_cast<CodeStatus>(i)))] += run_.codes_by_status[i];
    }
    if (compare_ && compare_->counts()) {
      end_.comparison =
          PageComparison{compare_->old_path(), *compare_->counts()};
    }
    page_->Finish(end_,
                  [this](std::string_view bytes) { file_->Append(bytes); });
    return file_->Commit();
  }

  void Changed(const Change& change) { page_->Changed(change); }
  // The skipped names and the leftovers, from the report's lines of them.
  void AddRunLine(std::string_view text) override {
    const nlohmann::json line = RunLineOf(text);
    const std::string type = line.value("type", "");
    if (type == "skipped") {
      end_.skipped.push_back({line.value("name", ""), line.value("why", "")});
    } else if (type == "leftover") {
      end_.leftovers.push_back(line.value("path", ""));
    }
  }

 private:
  static PageStatus StatusOf(CodeStatus status) {
    switch (status) {
      case CodeStatus::kExported:
        return PageStatus::kExported;
      case CodeStatus::kFileEmpty:
        return PageStatus::kFileEmpty;
      case CodeStatus::kChecked:
        return PageStatus::kChecked;
      case CodeStatus::kFailed:
      case CodeStatus::kStopped:
        break;
    }
    return PageStatus::kFailed;
  }

  // The ledger's totals by the page's.
  static PageTotals TotalsOf(const Totals& t) {
    PageTotals p;
    p.key_records = t.key_records;
    p.walked = t.walked;
    p.exported = t.exported;
    const auto left = [&](LeftOutReason reason, std::uint64_t count) {
      p.left_out[static_cast<std::size_t>(reason)] = count;
    };
    left(LeftOutReason::kPointerAtMost2, t.Count(KeyFate::kPointerNotAbove2));
    left(LeftOutReason::kDeletedMarker, t.Count(KeyFate::kDeleted));
    left(LeftOutReason::kPastKeyFileEnd, t.Count(KeyFate::kPastKeyFile));
    left(LeftOutReason::kPastAddressFile, t.Count(KeyFate::kBeyondAddressFile));
    left(LeftOutReason::kControlByte, t.Count(KeyFate::kControlByte));
    left(LeftOutReason::kPastKeyCount, t.past_key_count);
    p.past_count_live = t.past_key_count_would_be_live;
    p.address_records = t.address_records;
    p.address_unread = t.not_read;
    p.reached = t.reached;
    for (const OrphanKindRow& row : kOrphanKinds) {
      p.orphans[static_cast<std::size_t>(KindOf(row.kind))] =
          t.Orphans(row.kind);
    }
    return p;
  }

  // A code whose walk did not complete: the records its files hold, as far
  // as they could be read, as the run's total counts them.
  static PageTotals NotWalkedTotalsOf(const CodeRecord& record) {
    PageTotals p;
    if (record.key_file) {
      p.key_records = p.key_records_not_walked = record.key_file->key_records;
    }
    if (record.address_file) {
      p.address_records = p.address_records_not_walked =
          record.address_file->address_records;
    }
    return p;
  }

  static PageOrphanKind KindOf(OrphanKind kind) {
    switch (kind) {
      case OrphanKind::kNoKey:
        break;
      case OrphanKind::kBehindDeletedKeys:
        return PageOrphanKind::kOnlyDeletedKeys;
      case OrphanKind::kBehindKeysPastCount:
        return PageOrphanKind::kOnlyPastCountKeys;
    }
    return PageOrphanKind::kNoKey;
  }

  static PageLeftOutKey LeftOutOf(const SpooledKey& key) {
    PageLeftOutKey row;
    row.record = key.record;
    row.name = std::string(key.name);
    row.pointer = key.pointer;
    row.live = key.live;
    if (key.past_key_count) {
      row.reason = LeftOutReason::kPastKeyCount;
      return row;
    }
    switch (key.fate) {
      case KeyFate::kPointerNotAbove2:
      case KeyFate::kExported:
        row.reason = LeftOutReason::kPointerAtMost2;
        break;
      case KeyFate::kPastKeyFile:
        row.reason = LeftOutReason::kPastKeyFileEnd;
        break;
      case KeyFate::kDeleted:
        row.reason = LeftOutReason::kDeletedMarker;
        break;
      case KeyFate::kBeyondAddressFile:
        row.reason = LeftOutReason::kPastAddressFile;
        break;
      case KeyFate::kControlByte:
        row.reason = LeftOutReason::kControlByte;
        if (key.control_byte) {
          row.control_byte = key.control_byte->value;
          row.control_field = key.control_byte->field;
          row.control_offset = key.control_byte->record_offset;
        }
        break;
    }
    return row;
  }

  std::size_t slot_;
  const CompareSink* compare_;
  std::unique_ptr<AuditPage> page_;
  std::unique_ptr<services::files::AtomicFile> file_;
  PageRunEnd end_;
  // The run's total, added up by the run's own rules.
  RunTotals run_;
};

}  // namespace

RunOutputs::RunOutputs() = default;
RunOutputs::~RunOutputs() = default;

std::optional<RunOutputRefusal> RunOutputs::Make(
    services::files::Os& os, const RunOutputOptions& options, int jobs,
    const HostPath& spool_folder,
    std::vector<std::unique_ptr<RunSink>>& sinks) {
  const auto folder_of = [](const std::string& path) {
    return HostPath(services::files::SplitHostPath(path).folder);
  };
  os_ = &os;
  try {
    std::unique_ptr<CompareSink> compare;
    if (options.compare) {
      compare = std::make_unique<CompareSink>(
          os, spool_folder, *options.compare,
          options.report.value_or("this run's report"));
      compare_ = compare.get();
      held_ = std::make_unique<services::files::Spool>(os, spool_folder);
    }
    std::unique_ptr<DatabaseSink> database;
    if (options.database) {
      const bool pieces = jobs > 1;
      slots_.push_back(std::make_unique<Slot>(Slot{
          folder_of(*options.database), SpooledPart::Keys::kEvery, pieces}));
      database = std::make_unique<DatabaseSink>(os, options, slots_.size() - 1,
                                                pieces);
    }
    std::unique_ptr<PageSink> page;
    if (options.html) {
      slots_.push_back(std::make_unique<Slot>(
          Slot{folder_of(*options.html), SpooledPart::Keys::kLeftOut}));
      page = std::make_unique<PageSink>(os, options, folder_of(*options.html),
                                        slots_.size() - 1, compare.get());
    }
    if (compare) {
      for (const std::unique_ptr<RunSink>& sink : sinks) {
        if (auto* report = dynamic_cast<ReportSink*>(sink.get())) {
          report->FollowEachCodeWith(compare->ReportLines());
          report_ = report;
        }
      }
      if (database) {
        compare->Listen([sink = database.get()](const Change& change) {
          sink->Changed(change);
        });
      }
      if (page) {
        compare->Listen([sink = page.get()](const Change& change) {
          sink->Changed(change);
        });
      }
      sinks.insert(sinks.begin(), std::move(compare));
    }
    if (database) sinks.push_back(std::move(database));
    if (page) sinks.push_back(std::move(page));
  } catch (const RunOutputRefusal& refusal) {
    return refusal;
  } catch (const FileError& e) {
    const CodeError error = ErrorOf(e);
    return RunOutputRefusal{error.status(), error.message()};
  }
  return std::nullopt;
}

PartMaker RunOutputs::part_maker() const {
  if (slots_.empty()) return {};
  return [this](std::int64_t position) {
    CodeParts parts;
    for (const std::unique_ptr<Slot>& slot : slots_) {
      if (slot->database_pieces) {
        parts.slots.push_back(
            std::make_unique<PiecePart>(*os_, slot->spool_folder, position));
      } else {
        parts.slots.push_back(std::make_unique<SpooledPart>(
            *os_, slot->spool_folder, slot->keys));
      }
    }
    return parts;
  };
}

std::optional<CodeError> RunOutputs::FinishComparison() {
  if (!compare_) return std::nullopt;
  try {
    compare_->Finish();
    if (report_) {
      compare_->ReportLines()(
          [this](std::string_view bytes) { report_->AddRunLine(bytes); });
    }
  } catch (const SinkError& e) {
    return e.error();
  } catch (const FileError& e) {
    return ErrorOf(e);
  }
  return std::nullopt;
}

void RunOutputs::PrintHeld(const std::function<void(const std::string&)>& out) {
  if (!held_) return;
  if (compare_ && compare_->counts())
    out(ChangeSummaryLine(*compare_->counts()));
  ForEachLine(*held_, [&](std::string_view line) { out(std::string(line)); });
}

}  // namespace batch
