// One billing code of a batch, from its opened inputs to its outputs in
// place, as named steps that fill the code's record. The file services
// raise what fails; ConvertCode keeps it in the record as a value.
#include "batch/job/job.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "batch/audit/ledger.hpp"
#include "batch/audit/totals.hpp"
#include "batch/job/code_text.hpp"
#include "batch/util/json_text.hpp"
#include "batch/util/sha256.hpp"
#include "batch/util/shown_text.hpp"
#include "converter/conversion.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/dos_names.hpp"
#include "services/files/file_error.hpp"
#include "services/files/file_table.hpp"
#include "services/files/output_target.hpp"
#include "services/files/spool.hpp"

namespace batch {
namespace {

using services::files::AtomicFile;
using services::files::FileError;
using services::files::FileOperation;
using services::files::HostPath;

// The pointer field of a whole key record (in the header, the key count).
std::int16_t PointerOf(std::string_view key_record) {
  return services::files::DecodeInteger(services::errors::StatementLocation{},
                                        key_record.substr(12, 2));
}

// How often the walk tells the progress counters and looks at `stop`.
constexpr std::uint64_t kReportEvery = 256;

// What one job keeps from code to code, so that a code allocates none of
// it: the held records of the inputs, the piece that what lies beyond
// them is read into, and the exports' gathered lines. One for each thread
// that converts codes.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
struct JobRoom {
  converter::InputRooms inputs;
  std::unique_ptr<char[]> piece;       // kPieceBytes, once needed
  std::array<std::string, 3> pending;  // by Format
};
JobRoom& ThisJobsRoom() {
  thread_local JobRoom room;
  return room;
}

// One output being written, with its size and checksum: the lines gathered
// (in the job's room, reused from code to code) and handed to the file and
// the hash in pieces of the file's buffer size, not one by one.
struct ExportFile {
  Format format;
  std::unique_ptr<FormWriter> writer;
  std::unique_ptr<AtomicFile> file;
  bool checksum = false;
  Sha256 hash;
  std::string& pending;
  std::uint64_t bytes = 0;

  void Append(std::string_view more) {
    pending.append(more);
    FlushWhenFull();
  }
  // After something was appended to `pending` directly.
  void FlushWhenFull() {
    if (pending.size() >= AtomicFile::kBufferBytes) Flush();
  }
  void Flush() {
    if (pending.empty()) return;
    file->Append(pending);
    if (checksum) hash.Update(pending);
    bytes += pending.size();
    pending.clear();
  }
};

// What a code's walk feeds: the exports in every form, the totals, the
// ledger, the progress line; and the answer to a stop request.
class KeyWalk final : public converter::ExportSink,
                      public converter::ConversionObserver {
 public:
  KeyWalk(const Code& code, std::vector<ExportFile>& exports,
          TotalsCounter& totals, services::files::Spool* ledger,
          const std::atomic<bool>& stop, Progress& progress, CodeParts* parts,
          services::codepage::CodePage code_page)
      : code_(code),
        exports_(exports),
        code_page_(code_page),
        text_(code_page),
        totals_(totals),
        ledger_(ledger),
        parts_(parts),
        stop_(stop),
        progress_(progress) {
    // What each form's file begins with.
    for (ExportFile& output : exports_) {
      output.writer->Begin(&output.pending);
      output.FlushWhenFull();
    }
  }

  // ExportSink: NAME.ASC's bytes, counted whether it is written or not;
  // every form, NAME.ASC's too, is written from the visit of its key.
  void WriteLine(const converter::AddressFields&) override {
    asc_bytes_ += converter::kExportLineLength;
  }
  void Finish() override {
    asc_bytes_ += services::files::kLineEnd.size();
    for (ExportFile& output : exports_) {
      output.writer->End(&output.pending);
      output.FlushWhenFull();
    }
  }

  // ConversionObserver.
  void KeyCountRead(std::int16_t key_count) override {
    totals_.KeyCountRead(key_count);
    if (key_count >= 2) {
      progress_.keys_known += static_cast<std::uint64_t>(key_count - 1);
    }
  }
  converter::WalkStep Visited(const converter::KeyVisit& visit) override {
    const TotalsCounter::Counted counted = totals_.Visited(visit);
    if (ledger_) {
      ledger_line_.clear();
      AppendKeyLedgerLine(code_json_, visit, counted, &ledger_line_,
                          code_page_);
      ledger_->Append(ledger_line_);
      ++key_lines_;
    }
    if (parts_) parts_->Key(visit, counted.fate);
    if (visit.outcome == converter::KeyOutcome::kExported) {
      // Each form's record is built straight into its file's buffer.
      const RecordSource source{visit.record_number, visit.address_pointer};
      for (ExportFile& output : exports_) {
        output.writer->Record(visit.fields, source, &output.pending);
        output.FlushWhenFull();
      }
      text_.Add(visit.fields);
    }
    return Tick();
  }

  // Once every kReportEvery steps: the progress counters, and whether to
  // stop.
  converter::WalkStep Tick() {
    if (++steps_ % kReportEvery != 0) return converter::WalkStep::kGoOn;
    progress_.keys_walked += kReportEvery;
    return stop_.load(std::memory_order_relaxed) ? converter::WalkStep::kStop
                                                 : converter::WalkStep::kGoOn;
  }
  void Done() { progress_.keys_walked += steps_ % kReportEvery; }

  std::uint64_t asc_bytes() const { return asc_bytes_; }
  const std::atomic<bool>& stop() const { return stop_; }
  const std::string& code_json() const { return code_json_; }
  // The key lines written to the ledger.
  std::uint64_t key_lines() const { return key_lines_; }
  // What the exported records' text looks like in the code page used.
  const CodeText& text() const { return text_; }
  // The code page the archive's text is read in.
  services::codepage::CodePage code_page() const { return code_page_; }

 private:
  const Code& code_;
  std::vector<ExportFile>& exports_;
  const services::codepage::CodePage code_page_;
  CodeText text_;
  TotalsCounter& totals_;
  services::files::Spool* ledger_;
  CodeParts* parts_;
  const std::atomic<bool>& stop_;
  Progress& progress_;
  std::string ledger_line_;
  const std::string code_json_ = JsonString(EscapedHostText(code_.label));
  std::uint64_t asc_bytes_ = 0;
  std::uint64_t key_lines_ = 0;
  std::uint64_t steps_ = 0;
};

// Opens every export's temporary file, in the order of the forms; an
// export that exists without --force, or that no output may replace, is
// refused, as the record's error. False when refused.
bool CreateExports(services::files::Os& os, const Code& code,
                   const JobSettings& settings, std::vector<ExportFile>& out,
                   CodeRecord& record) {
  if (settings.check) return true;
  for (const Format format : settings.formats) {
    const HostPath target = ExportTarget(os, code, format);
    const services::files::OutputTarget judged =
        services::files::JudgeTarget(os, target);
    if (judged.way == services::files::TargetWay::kRefused) {
      record.Fail(TargetRefusal(judged, target.str()));
      return false;
    }
    if (!settings.force && judged.way == services::files::TargetWay::kReplace) {
      record.Fail(CodeError(ErrorKind::kExists, target.str()));
      return false;
    }
    std::string& pending =
        ThisJobsRoom().pending[static_cast<std::size_t>(format)];
    pending.clear();
    out.push_back(ExportFile{
        format,
        RowOf(format).make({EscapedHostText(code.label), settings.with_source,
                            settings.bom, settings.code_page}),
        std::make_unique<AtomicFile>(
            os, judged,
            settings.force ? services::files::RenameMode::kReplace
                           : services::files::RenameMode::kNoReplace),
        settings.checksums, Sha256(), pending, 0});
  }
  return true;
}

// An input as a read front to back finds it: the bytes held from its
// start, where they are held (read without a copy), and the reads of
// what lies beyond them into the job's piece.
using ReadAt = std::function<std::size_t(std::uint64_t, std::span<char>)>;
struct Source {
  std::string_view held;
  ReadAt read;
};

// The next piece of `source` from `offset`, at most `want` bytes of whole
// records where they are held, or up to `want` bytes read into `room`. A
// piece shorter than it aims at ends the file.
struct Piece {
  std::string_view bytes;
  std::size_t aimed = 0;
};
Piece PieceAt(const Source& source, std::uint64_t offset, std::size_t want,
              std::size_t length) {
  if (offset < source.held.size()) {
    const std::size_t whole =
        std::min<std::size_t>(want, source.held.size() - offset) / length *
        length;
    if (whole > 0) return {source.held.substr(offset, whole), whole};
  }
  JobRoom& room = ThisJobsRoom();
  if (!room.piece)
    room.piece = std::make_unique_for_overwrite<char[]>(kPieceBytes);
  std::size_t got = 0;
  while (got < want) {
    const std::size_t more = source.read(
        offset + got, std::span<char>(room.piece.get() + got, want - got));
    if (more == 0) break;
    got += more;
  }
  return {std::string_view(room.piece.get(), got), want};
}

// `zeros`, when given, may take a whole piece of nothing but zero bytes,
// records a to b, at once: it answers whether it did.
struct NoZeros {
  bool operator()(std::uint64_t, std::uint64_t) const { return false; }
};
bool AllZero(std::string_view bytes) {
  return bytes.empty() ||
         (bytes[0] == '\0' &&
          std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

// Hands the records of one piece, from record `first_here`, to `take`,
// those before `first_record` left out (a cut last record with its missing
// bytes as zeros), or the whole piece of zeros to `zeros` when it takes
// it. False when `take` answered kStop.
template <typename Take, typename Zeros>
bool TakePiece(std::string_view bytes, bool whole, std::uint64_t first_here,
               std::size_t length, std::uint64_t first_record, Take& take,
               Zeros& zeros) {
  if (first_here >= first_record && whole && bytes.size() % length == 0 &&
      AllZero(bytes) &&
      zeros(first_here, first_here + bytes.size() / length - 1)) {
    return take(0, std::string_view()) != converter::WalkStep::kStop;
  }
  std::array<char, converter::kAddressRecordLength> cut{};
  for (std::size_t at = 0; at < bytes.size(); at += length) {
    const std::uint64_t record = first_here + at / length;
    if (record < first_record) continue;
    std::string_view one = bytes.substr(at, length);
    if (one.size() < length) {
      std::copy(one.begin(), one.end(), cut.begin());
      one = std::string_view(cut.data(), length);
    }
    if (take(record, one) == converter::WalkStep::kStop) return false;
  }
  return true;
}

// Reads an input once, front to back, in pieces of whole records of about
// 1 MiB: every byte to `hash` when there is one, and each record from
// `first_record` on to `take` (see TakePiece), until `size`, the input's
// size when it was opened. Reads from the first record handed over when
// nothing is hashed. False when `take` answered kStop or `stop` was set.
template <typename Take, typename Zeros = NoZeros>
bool ReadThrough(const Source& source, std::uint64_t size, std::size_t length,
                 std::uint64_t first_record, Sha256* hash,
                 const std::atomic<bool>& stop, Take&& take,
                 Zeros&& zeros = NoZeros()) {
  const std::size_t piece_bytes = kPieceBytes / length * length;
  std::uint64_t offset = hash ? 0 : std::min(size, (first_record - 1) * length);
  while (offset < size) {
    // Looked at after every piece, so that a stop is acted on however
    // large the input, hashed only or handed over.
    if (stop.load(std::memory_order_relaxed)) return false;
    const Piece piece =
        PieceAt(source, offset,
                static_cast<std::size_t>(
                    std::min<std::uint64_t>(piece_bytes, size - offset)),
                length);
    if (hash) hash->Update(piece.bytes);
    const bool whole = piece.bytes.size() == piece.aimed;
    if (!TakePiece(piece.bytes, whole, offset / length + 1, length,
                   first_record, take, zeros)) {
      return false;
    }
    if (!whole) break;  // the file is shorter than it was
    offset += piece.bytes.size();
  }
  return true;
}

// The key records past the key count, counted and, for the ledger, one
// line each; NAME.KEY hashed in the same read. False when asked to stop.
bool ReadKeyFile(const Source& source, std::uint64_t size,
                 TotalsCounter& counter, Sha256* hash,
                 services::files::Spool* ledger, CodeParts* parts,
                 KeyWalk& walk, std::uint64_t& lines) {
  std::string line;
  const auto first = static_cast<std::uint64_t>(counter.FirstPastKeyCount());
  return ReadThrough(
      source, size, converter::kKeyRecordLength, first, hash, walk.stop(),
      [&](std::uint64_t record, std::string_view bytes) {
        const std::string_view name = bytes.substr(0, 12);
        const std::int16_t pointer = PointerOf(bytes);
        const auto number = static_cast<std::int64_t>(record);
        const bool live = counter.PastKeyCount(number, name, pointer);
        if (ledger) {
          line.clear();
          AppendPastCountLedgerLine(walk.code_json(), number, name, pointer,
                                    live, &line, walk.code_page());
          ledger->Append(line);
          ++lines;
        }
        if (parts) {
          // The last record may hold fewer bytes than `bytes`, which are
          // made up to a record's length with zeros.
          const std::uint64_t from = (record - 1) * converter::kKeyRecordLength;
          const std::uint64_t present = from < size ? size - from : 0;
          parts->PastKeyCount(
              {number, name, pointer, live,
               bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                   present, bytes.size())))});
        }
        return walk.Tick();
      });
}

// The orphans of NAME.ADD as its read front to back finds them: counted
// for --strict and, for the ledger, one line each, or one for each run of
// empty ones that no key points at.
class OrphanScan {
 public:
  OrphanScan(const TotalsCounter& counter, Totals& totals,
             services::files::Spool* ledger, CodeParts* parts, KeyWalk& walk)
      : counter_(counter),
        totals_(totals),
        ledger_(ledger),
        parts_(parts),
        walk_(walk) {}

  // One address record (0: a piece of zeros taken at once by Zeros).
  converter::WalkStep Take(std::uint64_t record, std::string_view bytes) {
    if (record == 0) return walk_.Tick();
    const auto number = static_cast<std::int64_t>(record);
    if (counter_.Reached(number)) {
      EndRun();
      return walk_.Tick();
    }
    const PointedAtBy by = counter_.WhoPointsAt(number);
    if (by.kind == OrphanKind::kNoKey && AllZero(bytes)) {
      Extend(number, number);
      return walk_.Tick();
    }
    EndRun();
    const converter::AddressFields fields =
        converter::AddressRecordFields(bytes);
    if (by.kind == OrphanKind::kNoKey && converter::PassesSelection(fields)) {
      totals_.unreferenced_passing.Add(number);
    }
    if (ledger_) {
      line_.clear();
      AppendOrphanLedgerLine(walk_.code_json(), number, fields, by, &line_,
                             walk_.code_page());
      ledger_->Append(line_);
    }
    if (parts_) parts_->Orphan({number, bytes, by});
    ++listed_;
    return walk_.Tick();
  }

  // Empty records `first` to `last`: taken at once when no key points at
  // any of them, the run of empty ones going on.
  bool Zeros(std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t r = first; r <= last; ++r) {
      if (counter_.AnyKeyAt(static_cast<std::int64_t>(r))) return false;
    }
    Extend(static_cast<std::int64_t>(first), static_cast<std::int64_t>(last));
    return true;
  }

  // Once the last record is taken; the orphans listed.
  std::uint64_t Finish() {
    EndRun();
    return listed_;
  }

 private:
  void Extend(std::int64_t first, std::int64_t last) {
    if (run_last_ != first - 1) {
      EndRun();
      run_first_ = first;
    }
    run_last_ = last;
  }
  void EndRun() {
    if (run_last_ < run_first_) return;
    if (ledger_) {
      line_.clear();
      AppendOrphanRunLedgerLine(walk_.code_json(), run_first_, run_last_,
                                &line_);
      ledger_->Append(line_);
    }
    if (parts_) parts_->EmptyOrphans(run_first_, run_last_);
    listed_ += static_cast<std::uint64_t>(run_last_ - run_first_ + 1);
    run_last_ = run_first_ - 1;
  }

  const TotalsCounter& counter_;
  Totals& totals_;
  services::files::Spool* ledger_;
  CodeParts* parts_;
  KeyWalk& walk_;
  std::string line_;
  std::int64_t run_first_ = 0;
  std::int64_t run_last_ = -1;
  std::uint64_t listed_ = 0;
};

// NAME.ADD read through once (and hashed in the same read), for its
// orphans when `scan`. False when asked to stop.
bool ReadAddressFile(const Source& source, std::uint64_t size,
                     const TotalsCounter& counter, Totals& totals, Sha256* hash,
                     bool scan, services::files::Spool* ledger,
                     CodeParts* parts, KeyWalk& walk, std::uint64_t& listed) {
  OrphanScan orphans(counter, totals, ledger, parts, walk);
  const std::uint64_t first_record =
      scan ? 3 : std::numeric_limits<std::uint64_t>::max();
  if (!ReadThrough(
          source, size, converter::kAddressRecordLength, first_record, hash,
          walk.stop(),
          [&](std::uint64_t record, std::string_view bytes) {
            return orphans.Take(record, bytes);
          },
          [&](std::uint64_t first, std::uint64_t last) {
            return orphans.Zeros(first, last);
          })) {
    return false;
  }
  listed = orphans.Finish();
  totals.scanned = scan;
  return true;
}

// Puts every form of the code in place together, or none of them: on a
// failure every target holds what it held before, and the record says
// nothing was placed. A folder that could not be flushed afterwards is an
// error too, with the files in place (the batch's own folders are flushed
// after its last code instead: settings.folder_syncs).
void PlaceExports(std::vector<ExportFile>& exports, const JobSettings& settings,
                  CodeRecord& record) {
  std::vector<AtomicFile*> files;
  for (ExportFile& output : exports) {
    output.Flush();
    files.push_back(output.file.get());
  }
  const std::optional<FileError> not_durable =
      services::files::CommitTogether(files, settings.folder_syncs);
  for (ExportFile& output : exports) {
    record.placed.push_back(
        PlacedFile{output.format, output.file->target().str(), output.bytes,
                   output.checksum ? output.hash.HexDigest() : ""});
  }
  if (not_durable) record.Fail(ErrorOf(*not_durable));
}

// An input as its read front to back finds it: its held bytes, and its
// bytes beyond them through the conversion's descriptor.
Source SourceOf(converter::ConversionInputs& inputs, converter::Input input) {
  return {inputs.Held(input),
          [&inputs, input](std::uint64_t offset, std::span<char> into) {
            return inputs.ReadBytes(input, offset, into);
          }};
}

Checksum ChecksumOf(Sha256& hash, const services::files::HostPath& path) {
  return Checksum{hash.HexDigest(), path.str()};
}

// Whether NAME.ADD is read through after the walk: for its orphans (the
// ledger, a run-wide output's parts, --strict's unreferenced orphans), or
// to be hashed.
bool ScansAddresses(const JobSettings& settings, const CodeRecord& record) {
  return settings.ledger || !record.parts.empty() ||
         Has(settings.strict_checks, StrictCheck::kUnreferencedOrphan);
}

// The totals add up, and the ledger holds every record they count; the
// code fails as an internal error otherwise.
bool CheckIdentities(const Totals& totals, std::uint64_t key_lines,
                     std::uint64_t orphans_listed, bool scan,
                     CodeRecord& record) {
  std::vector<Identity> identities = IdentitiesOf(totals);
  if (record.ledger) {
    identities.push_back({"key lines",
                          key_lines,
                          {{"walked", totals.walked},
                           {"past_key_count", totals.past_key_count}}});
  }
  if (scan) {
    identities.push_back(
        {"orphans listed", orphans_listed, {{"orphans", totals.orphans}}});
  }
  if (const std::optional<std::string> broken = BrokenIdentity(identities)) {
    record.Fail(CodeError(ErrorKind::kInternal, "",
                          "the totals do not add up: " + *broken));
    return false;
  }
  return true;
}

// The walk over the keys, from the records of each input held before it,
// then each input read front to back: NAME.KEY for its records past the
// key count, NAME.ADD for its orphans (when scanned), each hashed in the
// same read. The totals, or none when asked to stop.
std::optional<Totals> Walk(converter::ConversionInputs& inputs,
                           const JobSettings& settings, TotalsCounter& counter,
                           KeyWalk& walk, CodeRecord& record) {
  using converter::Input;
  const bool scan = ScansAddresses(settings, record);
  inputs.HoldWalkedRecords(ThisJobsRoom().inputs);
  if (converter::Convert(inputs.keys(), inputs.addresses(), walk, walk) ==
      converter::ConversionEnd::kStopped) {
    return std::nullopt;
  }
  std::optional<Sha256> key_hash;
  std::optional<Sha256> address_hash;
  if (settings.checksums) {
    key_hash.emplace();
    address_hash.emplace();
  }
  CodeParts* parts = record.parts.empty() ? nullptr : &record.parts;
  std::uint64_t past_lines = 0;
  if (!ReadKeyFile(SourceOf(inputs, Input::kKeyIndex),
                   inputs.SizeOf(Input::kKeyIndex), counter,
                   key_hash ? &*key_hash : nullptr, record.ledger.get(), parts,
                   walk, past_lines)) {
    return std::nullopt;
  }
  Totals totals = counter.Finish(walk.asc_bytes());
  std::uint64_t orphans_listed = 0;
  if ((scan || settings.checksums) &&
      !ReadAddressFile(SourceOf(inputs, Input::kAddresses),
                       inputs.SizeOf(Input::kAddresses), counter, totals,
                       address_hash ? &*address_hash : nullptr, scan,
                       record.ledger.get(), parts, walk, orphans_listed)) {
    return std::nullopt;
  }
  walk.Done();
  if (settings.checksums) {
    record.inputs.push_back(
        ChecksumOf(*key_hash, inputs.PathOf(Input::kKeyIndex)));
    record.inputs.push_back(
        ChecksumOf(*address_hash, inputs.PathOf(Input::kAddresses)));
  }
  if (!CheckIdentities(totals, walk.key_lines() + past_lines, orphans_listed,
                       scan, record)) {
    return std::nullopt;
  }
  return totals;
}

// How a code whose outputs are all in place ended, and --strict's verdict.
void Judge(const JobSettings& settings, const Totals& totals,
           CodeRecord& record) {
  record.status = settings.check         ? CodeStatus::kChecked
                  : totals.key_count < 2 ? CodeStatus::kFileEmpty
                                         : CodeStatus::kExported;
  if (!settings.strict()) return;
  record.strict_failures = StrictFailures(totals, settings.strict_checks);
  std::string text;
  for (const StrictFailure& failure : *record.strict_failures) {
    text += (text.empty() ? "" : "; ") + failure.Text();
  }
  if (!text.empty()) record.Fail(CodeError(ErrorKind::kStrict, "", text));
}

// The code abandoned on a stop: nothing of it is put in place, and its
// record tells nothing of a walk, as for a code stopped in its walk.
void StopHere(CodeRecord& record) {
  record.status = CodeStatus::kStopped;
  record.totals.reset();
  record.inputs.clear();
}

// The code from its inputs to its outputs in place, into `record`.
void ConvertInto(services::files::Os& os, const Code& code,
                 const JobSettings& settings, const std::atomic<bool>& stop,
                 Progress& progress, CodeRecord& record) {
  converter::ConversionInputs inputs(os, code.input_folder, code.billing_code);
  std::vector<ExportFile> exports;
  if (!CreateExports(os, code, settings, exports, record)) return;
  if (settings.ledger) {
    record.ledger =
        std::make_unique<services::files::Spool>(os, settings.spool_folder);
  }
  if (settings.new_parts) record.parts = settings.new_parts(record.position);
  TotalsCounter counter(inputs.SizeOf(converter::Input::kKeyIndex),
                        inputs.SizeOf(converter::Input::kAddresses));
  KeyWalk walk(code, exports, counter, record.ledger.get(), stop, progress,
               record.parts.empty() ? nullptr : &record.parts,
               settings.code_page);
  record.totals = Walk(inputs, settings, counter, walk, record);
  if (!record.totals) {
    if (!record.error) record.status = CodeStatus::kStopped;
    return;
  }
  record.text = walk.text().Facts();
  record.parts.Finish();
  inputs.Close();
  // The last moment a stop abandons the code: a commit begun goes to its end.
  if (stop.load()) return StopHere(record);
  PlaceExports(exports, settings, record);
  if (!record.error) Judge(settings, *record.totals, record);
}

// One input of a code alone, for a code whose walk did not complete: its
// size, its first record (zeros where the file holds less), and its hash
// with a manifest. Nothing when it cannot be opened; what was learnt
// before a read failed.
struct InputAlone {
  std::uint64_t size = 0;
  std::string first_record;
};
std::optional<InputAlone> ReadAlone(services::files::Os& os,
                                    const std::atomic<bool>& stop,
                                    const Code& code,
                                    std::string_view extension,
                                    std::size_t length, bool hashed,
                                    CodeRecord& record) {
  services::files::FileTable files(os, code.input_folder);
  constexpr std::int16_t kNumber = 1;
  try {
    files.OpenFile(services::errors::StatementLocation{}, "I", kNumber,
                   code.billing_code + std::string(extension),
                   static_cast<int>(length));
  } catch (const FileError&) {
    return std::nullopt;
  }
  InputAlone input;
  input.size =
      files.HostStatusOf(kNumber).value_or(services::files::FileStatus{}).size;
  input.first_record.assign(length, '\0');
  std::optional<Sha256> hash;
  if (hashed) hash.emplace();
  try {
    const Source source{{}, [&](std::uint64_t offset, std::span<char> into) {
                          return files.ReadBytes(kNumber, offset, into);
                        }};
    // Without a hash only the first record is wanted: no more is read.
    const std::uint64_t through =
        hash ? input.size : std::min<std::uint64_t>(input.size, length);
    (void)ReadThrough(source, through, length, 1, hash ? &*hash : nullptr, stop,
                      [&](std::uint64_t number, std::string_view bytes) {
                        if (number == 1) input.first_record = bytes;
                        return hash ? converter::WalkStep::kGoOn
                                    : converter::WalkStep::kStop;
                      });
  } catch (const FileError&) {
    return input;
  }
  // A hash cut short by a stop is no checksum.
  if (hash && !stop.load(std::memory_order_relaxed)) {
    record.inputs.push_back(ChecksumOf(
        *hash,
        files.HostPathOf(kNumber).value_or(services::files::HostPath())));
  }
  return input;
}

// What the inputs of a code whose walk did not complete hold, as far as
// they can be read, each on its own, and their hashes for the manifest.
void AccountInputs(services::files::Os& os, const std::atomic<bool>& stop,
                   const Code& code, const JobSettings& settings,
                   CodeRecord& record) {
  if (code.billing_code.empty()) return;  // a folder that was not listed
  record.inputs.clear();
  if (const std::optional<InputAlone> keys =
          ReadAlone(os, stop, code, ".KEY", converter::kKeyRecordLength,
                    settings.checksums, record)) {
    const std::int16_t key_count = PointerOf(keys->first_record);
    record.key_file = KeyFileFactsOf(keys->size, key_count);
  }
  if (const std::optional<InputAlone> addresses =
          ReadAlone(os, stop, code, ".ADD", converter::kAddressRecordLength,
                    settings.checksums, record)) {
    record.address_file = AddressFileFactsOf(addresses->size);
  }
}

// The failure `run` ends with, if any, kept in the record; the record is
// failed then unless it was stopped.
template <typename Step>
void KeepFailureOf(CodeRecord& record, Step&& run) {
  try {
    run();
    return;
  } catch (const FileError& e) {
    record.Fail(ErrorOf(e));
  } catch (const std::bad_alloc&) {
    record.Fail(CodeError(ErrorKind::kNoMemory));
  } catch (const std::exception& e) {
    record.Fail(CodeError(ErrorKind::kInternal, "", e.what()));
  }
  record.status = CodeStatus::kFailed;
}

// The report's summary for the code, last of its lines. A code whose walk
// did not complete has its summary alone.
void FinishLedger(services::files::Os& os, const JobSettings& settings,
                  CodeRecord& record) {
  if (!settings.ledger || record.status == CodeStatus::kStopped) return;
  if (record.totals && record.ledger) {
    bool written = false;
    KeepFailureOf(record, [&] {
      record.ledger->Append(SummaryLedgerLine(record));
      written = true;
    });
    if (written) return;
  }
  try {
    record.ledger =
        std::make_unique<services::files::Spool>(os, settings.spool_folder);
    record.ledger->Append(SummaryLedgerLine(record));
  } catch (const std::exception&) {
    record.ledger.reset();
  }
}

}  // namespace

HostPath ExportTarget(services::files::Os& os, const Code& code,
                      Format format) {
  services::files::LookupFailure failure;
  const HostPath target = services::files::ResolveHostPath(
      os,
      services::files::SplitDosPath(code.billing_code +
                                    std::string(FormatExtension(format))),
      &failure, code.output_folder);
  if (failure.host_errno != 0) {
    services::files::RaiseHostError(FileOperation::kCreate, failure.call,
                                    failure.host_errno, target.str());
  }
  return target;
}

CodeRecord ConvertCode(services::files::Os& os, const Code& code,
                       std::int64_t position, const JobSettings& settings,
                       const std::atomic<bool>& stop, Progress& progress) {
  CodeRecord record;
  record.code = code;
  record.position = position;
  if (code.failure) {
    record.Fail(*code.failure);
  } else if (stop) {
    record.status = CodeStatus::kStopped;
    return record;
  } else {
    ++progress.codes_started;
    KeepFailureOf(record, [&] {
      ConvertInto(os, code, settings, stop, progress, record);
    });
    ++progress.codes_done;
  }
  if (record.status == CodeStatus::kFailed && !record.totals) {
    KeepFailureOf(record,
                  [&] { AccountInputs(os, stop, code, settings, record); });
  }
  FinishLedger(os, settings, record);
  return record;
}

}  // namespace batch
