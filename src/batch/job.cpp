// One billing code of a batch, from its opened inputs to its committed
// exports, with every failure turned into a message and an exit status.
#include "batch/job.hpp"

#include <sysexits.h>

#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "batch/json_text.hpp"
#include "batch/ledger.hpp"
#include "batch/messages.hpp"
#include "batch/sha256.hpp"
#include "batch/totals.hpp"
#include "converter/conversion.hpp"
#include "converter/file_numbers.hpp"
#include "converter/statements.hpp"
#include "services/errors/run_control.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/dos_names.hpp"
#include "services/files/error_mapping.hpp"
#include "services/files/file_table.hpp"

namespace batch {
namespace {

using converter::Statement;
using services::errors::RunError;
using services::errors::StatementLocation;
using services::files::AtomicFile;
using services::files::HostPath;

// The calls of a batch that the dialogue does not make, numbered after the
// dialogue's own.
constexpr StatementLocation kCreateExport{600};
constexpr StatementLocation kWriteExport{610};
constexpr StatementLocation kReplaceExport{620};
constexpr StatementLocation kWriteLedger{630};
constexpr StatementLocation kReadForChecksum{640};

// Thrown through the conversion when the batch is asked to stop.
struct Stopped {};

// A failure of the batch's own rules, with its exit status.
struct CodeFailure {
  int status;
  std::string message;
};

// How often the walk tells the progress counters and looks at `stop`.
constexpr std::uint64_t kReportEvery = 256;

// What a failing call was doing, and the exit status for it.
struct Stage {
  const char* verb;
  int status;
};

Stage StageOf(StatementLocation at) {
  if (at == kCreateExport) return {"cannot create", EX_CANTCREAT};
  if (at == kWriteExport || at == kWriteLedger) {
    return {"cannot write", EX_IOERR};
  }
  if (at == kReplaceExport) return {"cannot replace", EX_CANTCREAT};
  if (at.value < converter::At(Statement::kReadHeaderRecord).value) {
    return {"cannot open", EX_NOINPUT};
  }
  return {"cannot read", EX_IOERR};
}

// Where an export goes: the export folder's entry that matches NAME.EXT
// ignoring case, as the dialogue finds NAME.ASC, or NAME.EXT as written.
HostPath ExportTarget(services::files::Os& os, const Code& code,
                      Format format) {
  services::files::LookupFailure failure;
  const HostPath target = services::files::ResolveHostPath(
      os,
      services::files::SplitDosPath(code.billing_code +
                                    std::string(FormatExtension(format))),
      &failure, code.output_folder);
  if (failure.host_errno != 0) {
    services::errors::RaiseError(
        services::files::ErrorFromErrno(failure.host_errno, failure.call),
        kCreateExport, failure.host_errno, target.str());
  }
  return target;
}

// One export file being written, with its checksum: the lines gathered and
// handed to the file and the hash in pieces of the file's buffer size, not
// one by one.
struct Output {
  Format format;
  std::unique_ptr<AtomicFile> file;
  bool checksum = false;
  Sha256 hash;
  std::string pending;

  void Append(std::string_view bytes) {
    pending.append(bytes);
    FlushWhenFull();
  }
  // After something was appended to `pending` directly.
  void FlushWhenFull() {
    if (pending.size() >= AtomicFile::kBufferBytes) Flush();
  }
  void Flush() {
    if (pending.empty()) return;
    file->Append(kWriteExport, pending);
    if (checksum) hash.Update(pending);
    pending.clear();
  }
};

// Everything a code's walk feeds: the exports in every form, the totals,
// the ledger, the progress line; and the stop request.
class CodeWalk final : public converter::ExportSink,
                       public converter::ConversionObserver {
 public:
  CodeWalk(const Code& code, const JobSettings& settings,
           std::vector<Output>& outputs, TotalsCounter& totals,
           services::files::Spool* ledger, const std::atomic<bool>& stop,
           Progress& progress)
      : code_(code),
        totals_(totals),
        ledger_(ledger),
        stop_(stop),
        progress_(progress) {
    for (Output& output : outputs) {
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
    key_count_ = key_count;
    if (key_count >= 2) {
      progress_.keys_known += static_cast<std::uint64_t>(key_count - 1);
    }
  }
  void Visited(const converter::KeyVisit& visit) override {
    totals_.Visited(visit);
    if (ledger_) {
      ledger_line_.clear();
      AppendKeyLedgerLine(code_json_, visit, &ledger_line_);
      ledger_->Append(kWriteLedger, ledger_line_);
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
    Tick();
  }

  // Once every kReportEvery steps: the progress counters, and the stop.
  void Tick() {
    if (++steps_ % kReportEvery != 0) return;
    progress_.keys_walked += kReportEvery;
    if (stop_.load(std::memory_order_relaxed)) throw Stopped{};
  }
  void Done() { progress_.keys_walked += steps_ % kReportEvery; }

  std::int16_t key_count() const { return key_count_; }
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
  Output* asc_ = nullptr;
  Output* csv_ = nullptr;
  Output* jsonl_ = nullptr;
  std::string line_;
  std::string ledger_line_;
  const std::string code_json_ = JsonString(code_.label);
  std::int16_t key_count_ = 0;
  std::uint64_t asc_bytes_ = 0;
  std::uint64_t steps_ = 0;
};

// The ledger's line for every address record from 3 to the last whole one
// that no live key reaches, in record order.
void WriteOrphans(const Code& code, const Totals& totals,
                  const TotalsCounter& counter,
                  converter::AddressFile& addresses,
                  services::files::Spool& ledger, CodeWalk& walk) {
  const std::string code_json = JsonString(code.label);
  std::string line;
  for (std::uint64_t record = 3; record <= totals.address_records; ++record) {
    const auto number = static_cast<std::int64_t>(record);
    if (!counter.Reached(number)) {
      (void)addresses.Read(number);
      line.clear();
      AppendOrphanLedgerLine(code_json, number, addresses.fields(), &line);
      ledger.Append(kWriteLedger, line);
    }
    walk.Tick();
  }
}

// The SHA-256 of a whole input file, read through its open descriptor.
Checksum InputChecksum(services::files::FileTable& files,
                       std::int16_t file_number) {
  Sha256 hash;
  std::vector<char> piece(64 * 1024);
  std::uint64_t offset = 0;
  for (;;) {
    const std::size_t got =
        files.ReadBytes(kReadForChecksum, file_number, offset, piece);
    if (got == 0) break;
    hash.Update(std::string_view(piece.data(), got));
    offset += got;
  }
  return Checksum{hash.HexDigest(), files.HostPathOf(file_number)->str()};
}

std::string ShortSummary(const Code& code, const Totals& totals) {
  if (totals.key_count < 2) {
    return code.label + ": file empty (key count " +
           std::to_string(totals.key_count) + "), 0 bytes written";
  }
  return code.label + ": " + std::to_string(totals.walked) + " keys walked, " +
         std::to_string(totals.exported) + " records exported, " +
         std::to_string(totals.export_bytes) + " bytes written";
}

void Convert(services::files::Os& os, const Code& code,
             const JobSettings& settings, const std::atomic<bool>& stop,
             Progress& progress, CodeOutcome& outcome) {
  services::files::FileTable files(os, code.input_folder);
  converter::KeyIndexFile keys(files, code.billing_code,
                               converter::InputAccess::kReadOnly);
  converter::AddressFile addresses(files, code.billing_code,
                                   converter::InputAccess::kReadOnly);

  std::vector<Output> outputs;
  if (!settings.check) {
    for (const Format format : settings.formats) {
      const HostPath target = ExportTarget(os, code, format);
      if (!settings.force && os.LStat(target).ok()) {
        throw CodeFailure{EX_CANTCREAT,
                          target.str() + " exists; --force replaces it"};
      }
      outputs.push_back(
          Output{format,
                 std::make_unique<AtomicFile>(
                     os, target,
                     settings.force ? services::files::RenameMode::kReplace
                                    : services::files::RenameMode::kNoReplace,
                     kCreateExport),
                 settings.checksums, Sha256(), std::string()});
    }
  }

  TotalsCounter counter(files.HostStatusOf(converter::kKeyIndexFileNumber)
                            .value_or(services::files::FileStatus{})
                            .size,
                        files.HostStatusOf(converter::kAddressFileNumber)
                            .value_or(services::files::FileStatus{})
                            .size);
  std::unique_ptr<services::files::Spool> ledger;
  if (settings.ledger) {
    ledger =
        std::make_unique<services::files::Spool>(os, settings.spool_folder);
  }
  CodeWalk walk(code, settings, outputs, counter, ledger.get(), stop, progress);
  (void)converter::Convert(keys, addresses, walk, walk);
  Totals totals = counter.Finish(walk.asc_bytes());
  if (ledger) WriteOrphans(code, totals, counter, addresses, *ledger, walk);
  walk.Done();
  if (settings.checksums) {
    outcome.checksums.push_back(
        InputChecksum(files, converter::kKeyIndexFileNumber));
    outcome.checksums.push_back(
        InputChecksum(files, converter::kAddressFileNumber));
  }
  files.CloseAllFiles();

  for (Output& output : outputs) {
    output.Flush();
    output.file->Commit(kWriteExport, kReplaceExport);
    if (settings.checksums) {
      outcome.checksums.push_back(
          Checksum{output.hash.HexDigest(), output.file->target().str()});
    }
  }

  outcome.summary = settings.audit ? code.label + ": " + TotalsText(totals)
                                   : ShortSummary(code, totals);
  if (const std::vector<std::string> failures =
          settings.strict ? StrictFailures(totals) : std::vector<std::string>{};
      !failures.empty()) {
    outcome.status = EX_DATAERR;
    std::string text = code.label + ": --strict: ";
    for (std::size_t i = 0; i < failures.size(); ++i) {
      text += (i > 0 ? ", " : "") + failures[i];
    }
    outcome.errors.push_back(text);
  }
  if (ledger) {
    const CodeStatus status = settings.check         ? CodeStatus::kChecked
                              : totals.key_count < 2 ? CodeStatus::kFileEmpty
                                                     : CodeStatus::kExported;
    ledger->Append(kWriteLedger,
                   SummaryLedgerLine(code.label, status, totals, {}));
  }
  outcome.ledger = std::move(ledger);
}

}  // namespace

CodeOutcome ConvertCode(services::files::Os& os, const Code& code,
                        const JobSettings& settings,
                        const std::atomic<bool>& stop, Progress& progress) {
  CodeOutcome outcome;
  std::string failure;
  if (code.failure) {
    outcome.status = code.failure->status;
    failure = code.failure->message;
  } else if (stop) {
    outcome.stopped = true;
    return outcome;
  } else {
    ++progress.codes_started;
    try {
      Convert(os, code, settings, stop, progress, outcome);
    } catch (const Stopped&) {
      outcome = CodeOutcome{};
      outcome.stopped = true;
    } catch (const CodeFailure& e) {
      outcome.status = e.status;
      failure = e.message;
    } catch (const RunError& e) {
      const Stage stage = StageOf(e.at());
      outcome.status = stage.status;
      failure = RunErrorText(stage.verb, e);
    } catch (const std::bad_alloc&) {
      outcome.status = EX_SOFTWARE;
      failure = "out of memory";
    } catch (const std::exception& e) {
      outcome.status = EX_SOFTWARE;
      failure = std::string("internal error: ") + e.what();
    }
    ++progress.codes_done;
  }
  if (!failure.empty()) {
    // Nothing of a failed code is kept but why it failed.
    outcome.summary.clear();
    outcome.checksums.clear();
    outcome.errors.push_back(code.label + ": " + failure);
    outcome.ledger.reset();
    if (settings.ledger) {
      try {
        outcome.ledger =
            std::make_unique<services::files::Spool>(os, settings.spool_folder);
        outcome.ledger->Append(
            kWriteLedger, SummaryLedgerLine(code.label, CodeStatus::kFailed,
                                            Totals{}, failure));
      } catch (const RunError&) {
        outcome.ledger.reset();
      }
    }
  }
  return outcome;
}

}  // namespace batch
