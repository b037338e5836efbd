// One billing code of a batch, from its opened inputs to its outputs in
// place, as named steps that fill the code's record. The file services
// raise what fails; ConvertCode keeps it in the record as a value.
#include "batch/job.hpp"

#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "batch/json_text.hpp"
#include "batch/ledger.hpp"
#include "batch/outputs.hpp"
#include "batch/sha256.hpp"
#include "batch/totals.hpp"
#include "converter/conversion.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/dos_names.hpp"
#include "services/files/file_error.hpp"
#include "services/files/output_target.hpp"

namespace batch {
namespace {

using services::files::AtomicFile;
using services::files::FileError;
using services::files::FileOperation;
using services::files::HostPath;

// How often the walk tells the progress counters and looks at `stop`.
constexpr std::uint64_t kReportEvery = 256;

// One output being written, with its size and checksum: the lines gathered
// and handed to the file and the hash in pieces of the file's buffer size,
// not one by one.
struct ExportFile {
  Format format;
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
  KeyWalk(const Code& code, const JobSettings& settings,
          std::vector<ExportFile>& exports, TotalsCounter& totals,
          services::files::Spool* ledger, const std::atomic<bool>& stop,
          Progress& progress)
      : code_(code),
        totals_(totals),
        ledger_(ledger),
        stop_(stop),
        progress_(progress) {
    // Each form's file, and what it begins with.
    for (ExportFile& output : exports) {
      switch (output.format) {
        case Format::kAsc:
          asc_ = &output;
          break;
        case Format::kCsv:
          csv_ = &output;
          if (settings.bom) csv_->Append(kUtf8Bom);
          csv_->Append(CsvHeader());
          break;
        case Format::kJsonl:
          jsonl_ = &output;
          break;
      }
    }
  }

  // ExportSink: NAME.ASC, counted also when it is not written.
  void WriteLine(const converter::AddressFields& fields) override {
    line_.clear();
    converter::AppendExportLine(fields, &line_);
    Asc(line_);
  }
  void Finish() override { Asc(services::files::kLineEnd); }

  // ConversionObserver.
  void KeyCountRead(std::int16_t key_count) override {
    totals_.KeyCountRead(key_count);
    if (key_count >= 2) {
      progress_.keys_known += static_cast<std::uint64_t>(key_count - 1);
    }
  }
  converter::WalkStep Visited(const converter::KeyVisit& visit) override {
    totals_.Visited(visit);
    if (ledger_) {
      ledger_line_.clear();
      AppendKeyLedgerLine(code_json_, visit, &ledger_line_);
      ledger_->Append(ledger_line_);
    }
    if (visit.outcome == converter::KeyOutcome::kExported) {
      if (csv_) {
        AppendCsvRow(visit.fields, &csv_->pending);
        csv_->FlushWhenFull();
      }
      if (jsonl_) {
        AppendJsonlRecord(code_json_, visit.record_number, visit.fields,
                          &jsonl_->pending);
        jsonl_->FlushWhenFull();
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

 private:
  void Asc(std::string_view bytes) {
    asc_bytes_ += bytes.size();
    if (asc_) asc_->Append(bytes);
  }

  const Code& code_;
  TotalsCounter& totals_;
  services::files::Spool* ledger_;
  const std::atomic<bool>& stop_;
  Progress& progress_;
  ExportFile* asc_ = nullptr;
  ExportFile* csv_ = nullptr;
  ExportFile* jsonl_ = nullptr;
  std::string line_;
  std::string ledger_line_;
  const std::string code_json_ = JsonString(code_.label);
  std::uint64_t asc_bytes_ = 0;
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
        std::make_unique<AtomicFile>(
            os, judged,
            settings.force ? services::files::RenameMode::kReplace
                           : services::files::RenameMode::kNoReplace),
        settings.checksums, Sha256(), std::string(), 0});
  }
  return true;
}

// The ledger's line for every address record from 3 to the last whole one
// that no live key reaches, in record order. False when asked to stop.
bool WriteOrphans(const Code& code, const Totals& totals,
                  const TotalsCounter& counter,
                  converter::AddressFile& addresses,
                  services::files::Spool& ledger, KeyWalk& walk) {
  const std::string code_json = JsonString(code.label);
  std::string line;
  for (std::uint64_t record = 3; record <= totals.address_records; ++record) {
    const auto number = static_cast<std::int64_t>(record);
    if (!counter.Reached(number)) {
      (void)addresses.Read(number);
      line.clear();
      AppendOrphanLedgerLine(code_json, number, addresses.fields(), &line);
      ledger.Append(line);
    }
    if (walk.Tick() == converter::WalkStep::kStop) return false;
  }
  return true;
}

// The SHA-256 of a whole input, read through its open descriptor; none
// when asked to stop, which it looks at after every piece, so that a stop
// is acted on however large the input.
std::optional<Checksum> InputChecksum(converter::ConversionInputs& inputs,
                                      converter::Input input,
                                      const std::atomic<bool>& stop) {
  Sha256 hash;
  std::vector<char> piece(64 * 1024);
  std::uint64_t offset = 0;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return std::nullopt;
    const std::size_t got = inputs.ReadBytes(input, offset, piece);
    if (got == 0) break;
    hash.Update(std::string_view(piece.data(), got));
    offset += got;
  }
  return Checksum{hash.HexDigest(), inputs.PathOf(input).str()};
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

// The walk over the keys, then the orphans for the ledger: the totals, or
// none when asked to stop.
std::optional<Totals> Walk(converter::ConversionInputs& inputs,
                           const Code& code, TotalsCounter& counter,
                           KeyWalk& walk, CodeRecord& record) {
  if (converter::Convert(inputs.keys(), inputs.addresses(), walk, walk) ==
      converter::ConversionEnd::kStopped) {
    return std::nullopt;
  }
  const Totals totals = counter.Finish(walk.asc_bytes());
  if (record.ledger && !WriteOrphans(code, totals, counter, inputs.addresses(),
                                     *record.ledger, walk)) {
    return std::nullopt;
  }
  walk.Done();
  return totals;
}

// How a code whose outputs are all in place ended, and --strict's verdict.
void Judge(const JobSettings& settings, const Totals& totals,
           CodeRecord& record) {
  record.status = settings.check         ? CodeStatus::kChecked
                  : totals.key_count < 2 ? CodeStatus::kFileEmpty
                                         : CodeStatus::kExported;
  if (!settings.strict) return;
  std::string text;
  for (const std::string& failure : StrictFailures(totals)) {
    text += (text.empty() ? "" : ", ") + failure;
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
  TotalsCounter counter(inputs.SizeOf(converter::Input::kKeyIndex),
                        inputs.SizeOf(converter::Input::kAddresses));
  KeyWalk walk(code, settings, exports, counter, record.ledger.get(), stop,
               progress);
  record.totals = Walk(inputs, code, counter, walk, record);
  if (!record.totals) return StopHere(record);
  if (settings.checksums) {
    for (const converter::Input input :
         {converter::Input::kKeyIndex, converter::Input::kAddresses}) {
      std::optional<Checksum> checksum = InputChecksum(inputs, input, stop);
      if (!checksum) return StopHere(record);
      record.inputs.push_back(std::move(*checksum));
    }
  }
  inputs.Close();
  // The last moment a stop abandons the code: a commit begun goes to its end.
  if (stop.load()) return StopHere(record);
  PlaceExports(exports, settings, record);
  if (!record.error) Judge(settings, *record.totals, record);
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

// The report's summary for the code, last of its lines. A failed code's
// lines are its summary alone.
void FinishLedger(services::files::Os& os, const JobSettings& settings,
                  CodeRecord& record) {
  if (!settings.ledger || record.status == CodeStatus::kStopped) return;
  KeepFailureOf(record, [&] {
    if (record.status != CodeStatus::kFailed) {
      record.ledger->Append(SummaryLedgerLine(record));
    }
  });
  if (record.status != CodeStatus::kFailed) return;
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
                       const JobSettings& settings,
                       const std::atomic<bool>& stop, Progress& progress) {
  CodeRecord record;
  record.code = code;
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
  FinishLedger(os, settings, record);
  return record;
}

}  // namespace batch
