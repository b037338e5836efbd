// One billing code of a batch, from its opened inputs to its outputs in
// place, as named steps that fill the code's record. The file services
// raise what fails; ConvertCode keeps it in the record as a value.
#include "batch/job/job.hpp"

#include <algorithm>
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
#include "batch/util/json_text.hpp"
#include "batch/util/sha256.hpp"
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

// One output being written, with its size and checksum: the lines gathered
// and handed to the file and the hash in pieces of the file's buffer size,
// not one by one.
struct ExportFile {
  Format format;
  std::unique_ptr<FormWriter> writer;
  std::unique_ptr<AtomicFile> file;
  bool checksum = false;
  Sha256 hash;
  std::string pending;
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
          const std::atomic<bool>& stop, Progress& progress, CodeParts* parts)
      : code_(code),
        exports_(exports),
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
      AppendKeyLedgerLine(code_json_, visit, counted, &ledger_line_);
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

 private:
  const Code& code_;
  std::vector<ExportFile>& exports_;
  TotalsCounter& totals_;
  services::files::Spool* ledger_;
  CodeParts* parts_;
  const std::atomic<bool>& stop_;
  Progress& progress_;
  std::string ledger_line_;
  const std::string code_json_ = JsonString(code_.label);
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
    out.push_back(ExportFile{
        format,
        RowOf(format).make({code.label, settings.with_source, settings.bom}),
        std::make_unique<AtomicFile>(
            os, judged,
            settings.force ? services::files::RenameMode::kReplace
                           : services::files::RenameMode::kNoReplace),
        settings.checksums, Sha256(), std::string(), 0});
  }
  return true;
}

// Reads an input once, front to back, in pieces of whole records: every
// byte to `hash` when there is one, and each record from `first_record` on
// to `take` (a cut last record with its missing bytes as zeros), until
// `size`, the input's size when it was opened. Reads from the first
// record handed over when nothing is hashed. The records handed over, or
// none when `take` answered kStop or `stop` was set.
using ReadAt = std::function<std::size_t(std::uint64_t, std::span<char>)>;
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
template <typename Take, typename Zeros = NoZeros>
std::optional<std::uint64_t> ReadThrough(
    const ReadAt& read, std::uint64_t size, std::size_t length,
    std::uint64_t first_record, Sha256* hash, const std::atomic<bool>& stop,
    Take&& take, Zeros&& zeros = NoZeros()) {
  constexpr std::size_t kRecordsAPiece = 2048;
  std::vector<char> piece(length * kRecordsAPiece);
  std::string cut(length, '\0');
  std::uint64_t offset = hash ? 0 : std::min(size, (first_record - 1) * length);
  std::uint64_t handed = 0;
  while (offset < size) {
    // Looked at after every piece, so that a stop is acted on however
    // large the input, hashed only or handed over.
    if (stop.load(std::memory_order_relaxed)) return std::nullopt;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece.size(), size - offset));
    std::size_t got = 0;
    while (got < want) {
      const std::size_t more =
          read(offset + got, std::span<char>(piece.data() + got, want - got));
      if (more == 0) break;
      got += more;
    }
    if (hash) hash->Update(std::string_view(piece.data(), got));
    const std::uint64_t first_here = offset / length + 1;
    if (first_here >= first_record && got == want && got % length == 0 &&
        AllZero(std::string_view(piece.data(), got)) &&
        zeros(first_here, first_here + got / length - 1)) {
      handed += got / length;
      if (take(0, std::string_view()) == converter::WalkStep::kStop) {
        return std::nullopt;
      }
      offset += got;
      continue;
    }
    for (std::size_t at = 0; at < got; at += length) {
      const std::uint64_t record = (offset + at) / length + 1;
      if (record < first_record) continue;
      std::string_view bytes(piece.data() + at, std::min(length, got - at));
      if (bytes.size() < length) {
        std::fill(cut.begin(), cut.end(), '\0');
        std::copy(bytes.begin(), bytes.end(), cut.begin());
        bytes = cut;
      }
      ++handed;
      if (take(record, bytes) == converter::WalkStep::kStop) {
        return std::nullopt;
      }
    }
    if (got < want) break;  // the file is shorter than it was
    offset += got;
  }
  return handed;
}

// The key records past the key count, counted and, for the ledger, one
// line each; NAME.KEY hashed in the same read. False when asked to stop.
bool ReadKeyFile(const ReadAt& read, std::uint64_t size, TotalsCounter& counter,
                 Sha256* hash, services::files::Spool* ledger, CodeParts* parts,
                 KeyWalk& walk, std::uint64_t& lines) {
  std::string line;
  const auto first = static_cast<std::uint64_t>(counter.FirstPastKeyCount());
  return ReadThrough(
             read, size, converter::kKeyRecordLength, first, hash, walk.stop(),
             [&](std::uint64_t record, std::string_view bytes) {
               const std::string_view name = bytes.substr(0, 12);
               const std::int16_t pointer = PointerOf(bytes);
               const auto number = static_cast<std::int64_t>(record);
               const bool live = counter.PastKeyCount(number, name, pointer);
               if (ledger) {
                 line.clear();
                 AppendPastCountLedgerLine(walk.code_json(), number, name,
                                           pointer, live, &line);
                 ledger->Append(line);
                 ++lines;
               }
               if (parts) parts->PastKeyCount({number, name, pointer, live});
               return walk.Tick();
             })
      .has_value();
}

// The orphans of NAME.ADD, read through once (and hashed in the same
// read): counted for --strict and, for the ledger, one line each, or one
// for each run of empty ones that no key points at. False when asked to
// stop.
bool ReadAddressFile(const ReadAt& read, std::uint64_t size,
                     const TotalsCounter& counter, Totals& totals, Sha256* hash,
                     bool scan, services::files::Spool* ledger,
                     CodeParts* parts, KeyWalk& walk, std::uint64_t& listed) {
  std::string line;
  std::int64_t run_first = 0;
  std::int64_t run_last = -1;
  const auto end_run = [&] {
    if (run_last < run_first) return;
    if (ledger) {
      line.clear();
      AppendOrphanRunLedgerLine(walk.code_json(), run_first, run_last, &line);
      ledger->Append(line);
    }
    if (parts) parts->EmptyOrphans(run_first, run_last);
    listed += static_cast<std::uint64_t>(run_last - run_first + 1);
    run_last = run_first - 1;
  };
  const std::uint64_t first_record =
      scan ? 3 : std::numeric_limits<std::uint64_t>::max();
  const bool done = ReadThrough(
                        read, size, converter::kAddressRecordLength,
                        first_record, hash, walk.stop(),
                        [&](std::uint64_t record, std::string_view bytes) {
                          if (record == 0)
                            return walk.Tick();  // a piece taken at once
                          const auto number = static_cast<std::int64_t>(record);
                          if (counter.Reached(number)) {
                            end_run();
                            return walk.Tick();
                          }
                          const PointedAtBy by = counter.WhoPointsAt(number);
                          if (by.kind == OrphanKind::kNoKey && AllZero(bytes)) {
                            if (run_last != number - 1) {
                              end_run();
                              run_first = number;
                            }
                            run_last = number;
                            return walk.Tick();
                          }
                          end_run();
                          const converter::AddressFields fields =
                              converter::AddressRecordFields(bytes);
                          if (by.kind == OrphanKind::kNoKey &&
                              converter::PassesSelection(fields)) {
                            totals.unreferenced_passing.Add(number);
                          }
                          if (ledger) {
                            line.clear();
                            AppendOrphanLedgerLine(walk.code_json(), number,
                                                   fields, by, &line);
                            ledger->Append(line);
                          }
                          if (parts) parts->Orphan({number, bytes, by});
                          ++listed;
                          return walk.Tick();
                        },
                        [&](std::uint64_t first, std::uint64_t last) {
                          // Empty records no key points at: the run goes on.
                          for (std::uint64_t r = first; r <= last; ++r) {
                            if (counter.AnyKeyAt(static_cast<std::int64_t>(r)))
                              return false;
                          }
                          const auto a = static_cast<std::int64_t>(first);
                          if (run_last != a - 1) {
                            end_run();
                            run_first = a;
                          }
                          run_last = static_cast<std::int64_t>(last);
                          return true;
                        })
                        .has_value();
  if (!done) return false;
  end_run();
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

// An input's bytes from `offset`, through the conversion's descriptor.
ReadAt ReaderOf(converter::ConversionInputs& inputs, converter::Input input) {
  return [&inputs, input](std::uint64_t offset, std::span<char> into) {
    return inputs.ReadBytes(input, offset, into);
  };
}

Checksum ChecksumOf(Sha256& hash, const services::files::HostPath& path) {
  return Checksum{hash.HexDigest(), path.str()};
}

// The walk over the keys, then each input read once more, front to back:
// NAME.KEY for its records past the key count, NAME.ADD for its orphans,
// each hashed in the same read. The totals, or none when asked to stop.
std::optional<Totals> Walk(converter::ConversionInputs& inputs,
                           const JobSettings& settings, TotalsCounter& counter,
                           KeyWalk& walk, CodeRecord& record) {
  using converter::Input;
  const bool scan =
      settings.ledger || !record.parts.empty() ||
      Has(settings.strict_checks, StrictCheck::kUnreferencedOrphan);
  // NAME.KEY is read whole below when hashed, NAME.ADD when hashed or
  // scanned; such an input is read from the host once: the walk takes its
  // records from the same reads.
  const bool read_addresses = scan || settings.checksums;
  if (settings.checksums) inputs.HoldWalkedRecords(Input::kKeyIndex);
  if (read_addresses) inputs.HoldWalkedRecords(Input::kAddresses);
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
  if (!ReadKeyFile(ReaderOf(inputs, Input::kKeyIndex),
                   inputs.SizeOf(Input::kKeyIndex), counter,
                   key_hash ? &*key_hash : nullptr, record.ledger.get(), parts,
                   walk, past_lines)) {
    return std::nullopt;
  }
  Totals totals = counter.Finish(walk.asc_bytes());
  std::uint64_t orphans_listed = 0;
  if (read_addresses &&
      !ReadAddressFile(ReaderOf(inputs, Input::kAddresses),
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
  // The totals add up, and the ledger holds every record they count.
  std::vector<Identity> identities = IdentitiesOf(totals);
  if (record.ledger) {
    identities.push_back({"key lines",
                          walk.key_lines() + past_lines,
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
  for (const std::string& failure : *record.strict_failures) {
    text += (text.empty() ? "" : "; ") + failure;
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
               record.parts.empty() ? nullptr : &record.parts);
  record.totals = Walk(inputs, settings, counter, walk, record);
  if (!record.totals) {
    if (!record.error) record.status = CodeStatus::kStopped;
    return;
  }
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
    const ReadAt read = [&](std::uint64_t offset, std::span<char> into) {
      return files.ReadBytes(kNumber, offset, into);
    };
    // Without a hash only the first record is wanted: no more is read.
    const std::uint64_t through =
        hash ? input.size : std::min<std::uint64_t>(input.size, length);
    (void)ReadThrough(read, through, length, 1, hash ? &*hash : nullptr, stop,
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
