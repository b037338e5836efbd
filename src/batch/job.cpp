// One billing code of a batch, from its opened inputs to its committed
// export, with every failure turned into a message and an exit status.
#include "batch/job.hpp"

#include <sysexits.h>

#include <new>
#include <optional>
#include <string_view>

#include "batch/messages.hpp"
#include "converter/conversion.hpp"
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
using services::files::HostPath;

// The calls of the export that the dialogue does not make, numbered after
// the dialogue's own.
constexpr StatementLocation kCreateExport{600};
constexpr StatementLocation kWriteExport{610};
constexpr StatementLocation kReplaceExport{620};

// Thrown through the conversion when the batch is asked to stop.
struct Stopped {};

// The export lines, gathered in the file that replaces NAME.ASC.
class GatheredExport final : public converter::ExportSink {
 public:
  explicit GatheredExport(services::files::AtomicFile& file) : file_(file) {}
  void WriteLine(const converter::AddressFields& fields) override {
    line_.clear();
    converter::AppendExportLine(fields, &line_);
    file_.Append(kWriteExport, line_);
  }
  void Finish() override {
    file_.Append(kWriteExport, services::files::kLineEnd);
  }

 private:
  services::files::AtomicFile& file_;
  std::string line_;
};

// Counts the walk, feeds the progress line, and stops when asked.
class WalkCounter final : public converter::ConversionObserver {
 public:
  WalkCounter(const std::atomic<bool>& stop, Progress& progress)
      : stop_(stop), progress_(progress) {}
  void KeyCountRead(std::int16_t key_count) override {
    key_count_ = key_count;
    if (key_count >= 2) {
      progress_.keys_known += static_cast<std::uint64_t>(key_count - 1);
    }
  }
  void Exported(const converter::AddressFields&) override { ++exported_; }
  void Visited(const converter::KeyVisit&) override {
    ++walked_;
    // Told in batches, so that the jobs do not all write one counter.
    if (walked_ % kReportEvery == 0) {
      progress_.keys_walked += kReportEvery;
      if (stop_.load(std::memory_order_relaxed)) throw Stopped{};
    }
  }
  void Done() { progress_.keys_walked += walked_ % kReportEvery; }

  std::int16_t key_count() const { return key_count_; }
  std::uint64_t walked() const { return walked_; }
  std::uint64_t exported() const { return exported_; }

 private:
  static constexpr std::uint64_t kReportEvery = 256;
  const std::atomic<bool>& stop_;
  Progress& progress_;
  std::int16_t key_count_ = 0;
  std::uint64_t walked_ = 0;
  std::uint64_t exported_ = 0;
};

// What a failing call was doing, and the exit status for it.
struct Stage {
  const char* verb;
  int status;
};

Stage StageOf(StatementLocation at) {
  if (at == kCreateExport) return {"cannot create", EX_CANTCREAT};
  if (at == kWriteExport) return {"cannot write", EX_IOERR};
  if (at == kReplaceExport) return {"cannot replace", EX_CANTCREAT};
  if (at.value < converter::At(Statement::kReadHeaderRecord).value) {
    return {"cannot open", EX_NOINPUT};
  }
  return {"cannot read", EX_IOERR};
}

std::string Describe(const RunError& e, const Stage& stage) {
  std::string text = std::string(stage.verb) + " " + e.detail();
  if (e.host_errno() != 0) text += ": " + HostErrorText(e.host_errno());
  return text + " " + ErrorNumberText(e.number());
}

// Where NAME.ASC goes: the export folder's entry that matches it ignoring
// case, as the dialogue finds it, or NAME.ASC under the upper-cased name.
HostPath ExportTarget(services::files::Os& os, const Code& code) {
  services::files::LookupFailure failure;
  const HostPath target = services::files::ResolveHostPath(
      os, services::files::SplitDosPath(code.billing_code + ".ASC"), &failure,
      code.output_folder);
  if (failure.host_errno != 0) {
    services::errors::RaiseError(
        services::files::ErrorFromErrno(failure.host_errno, failure.call),
        kCreateExport, failure.host_errno, target.str());
  }
  return target;
}

std::string Summary(const Code& code, const WalkCounter& walk,
                    std::uint64_t bytes) {
  if (walk.key_count() < 2) {
    return code.label + ": file empty (key count " +
           std::to_string(walk.key_count()) + "), 0 bytes written";
  }
  return code.label + ": " + std::to_string(walk.walked()) + " keys walked, " +
         std::to_string(walk.exported()) + " records exported, " +
         std::to_string(bytes) + " bytes written";
}

}  // namespace

CodeOutcome ConvertCode(services::files::Os& os, const Code& code,
                        const JobSettings& settings,
                        const std::atomic<bool>& stop, Progress& progress) {
  CodeOutcome outcome;
  if (code.failure) {
    outcome.status = code.failure->status;
    outcome.errors.push_back(code.label + ": " + code.failure->message);
    return outcome;
  }
  if (stop) {
    outcome.stopped = true;
    return outcome;
  }
  ++progress.codes_started;
  try {
    services::files::FileTable files(os, code.input_folder);
    converter::KeyIndexFile keys(files, code.billing_code,
                                 converter::InputAccess::kReadOnly);
    converter::AddressFile addresses(files, code.billing_code,
                                     converter::InputAccess::kReadOnly);
    const HostPath target = ExportTarget(os, code);
    if (!settings.force && os.LStat(target).ok()) {
      outcome.status = EX_CANTCREAT;
      outcome.errors.push_back(code.label + ": " + target.str() +
                               " exists; --force replaces it");
      ++progress.codes_done;
      return outcome;
    }
    services::files::AtomicFile out(
        os, target,
        settings.force ? services::files::RenameMode::kReplace
                       : services::files::RenameMode::kNoReplace,
        kCreateExport);
    GatheredExport sink(out);
    WalkCounter walk(stop, progress);
    (void)converter::Convert(keys, addresses, sink, walk);
    walk.Done();
    files.CloseAllFiles();
    out.Commit(kWriteExport, kReplaceExport);
    outcome.file_empty = walk.key_count() < 2;
    outcome.keys_walked = walk.walked();
    outcome.records_exported = walk.exported();
    outcome.export_bytes = out.size();
    outcome.summary = Summary(code, walk, out.size());
  } catch (const Stopped&) {
    outcome.stopped = true;
  } catch (const RunError& e) {
    const Stage stage = StageOf(e.at());
    outcome.status = stage.status;
    outcome.errors.push_back(code.label + ": " + Describe(e, stage));
  } catch (const std::bad_alloc&) {
    outcome.status = EX_SOFTWARE;
    outcome.errors.push_back(code.label + ": out of memory");
  } catch (const std::exception& e) {
    outcome.status = EX_SOFTWARE;
    outcome.errors.push_back(code.label + ": internal error: " + e.what());
  }
  ++progress.codes_done;
  return outcome;
}

}  // namespace batch
