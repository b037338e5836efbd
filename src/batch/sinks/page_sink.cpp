// The page's rows of a code from its record and spooled part, and the
// run's end as the page shows it: its total and how it stands.
#include "batch/sinks/page_sink.hpp"

#include "batch/audit/key_outcomes.hpp"
#include "batch/audit/ledger.hpp"
#include "batch/exports/formats.hpp"
#include "batch/sinks/spooled_part.hpp"

namespace batch {

using services::files::HostPath;
using services::files::RenameMode;

namespace {

PageLeftOutKey LeftOutOf(const SpooledKey& key) {
  PageLeftOutKey row;
  row.record = key.record;
  row.name = std::string(key.name);
  row.pointer = key.pointer;
  row.live = key.live;
  // A key past the key count is read back with kPointerNotAbove2 as a filler fate, so
  // past_key_count is asked first; the fate alone would give the page a wrong reason.
  row.reason = key.past_key_count ? KeyFate::kPastKeyCount : key.fate;
  // A control byte can be recorded on a key left out for another reason; its details are passed on
  // only when it is the reason shown.
  if (row.reason == KeyFate::kControlByte && key.control_byte) {
    row.control_byte = key.control_byte->value;
    row.control_field = key.control_byte->field;
    row.control_offset = key.control_byte->record_offset;
  }
  return row;
}

PageOrphan PageOrphanOf(const SpooledOrphan& orphan) {
  PageOrphan row;
  // A single orphan has last equal to record; a run of empty records 10 to 14 comes as one row
  // with record 10 and last 14.
  row.record = orphan.record;
  row.last = orphan.last;
  // A run of empty records carries no raw bytes, so there are no fields to cut and the name and
  // selection keep their defaults.
  if (!orphan.raw.empty()) {
    row.name = Trimmed(converter::AddressRecordFields(orphan.raw)[0]);
    row.passes_selection =
        converter::PassesSelection(converter::AddressRecordFields(orphan.raw));
  }
  row.kind = orphan.kind;
  row.pointed_at_by = orphan.key_records;
  return row;
}

}  // namespace

PageSink::PageSink(services::files::Os& os, const PageSinkRun& sink_run,
                   HostPath spool_folder, std::size_t slot,
                   const CompareSink* compare)
    : slot_(slot), compare_(compare) {
  const HostPath target(sink_run.path);
  if (!sink_run.force && os.LStat(target).ok()) {
    const CodeError error(ErrorKind::kExists, target.str());
    throw RunOutputRefusal{error.status(), error.message()};
  }
  PageRun run;
  run.arguments = sink_run.arguments;
  run.tool_version = ADDREXPORT_VERSION;
  run.report_version = kReportVersion;
  run.manifest_name = sink_run.manifest;
  run.code_page = sink_run.code_page;
  page_ =
      std::make_unique<AuditPage>(os, std::move(spool_folder), std::move(run));
  // Without force the commit is made with kNoReplace as well, since a file can appear at the
  // target after the check above.
  file_ = std::make_unique<services::files::AtomicFile>(
      os, target,
      sink_run.force ? RenameMode::kReplace : RenameMode::kNoReplace);
}

PageSink::~PageSink() = default;

void PageSink::TakeSkipped(const SkippedName& name) {
  end_.skipped.push_back({name.path, name.reason});
}

void PageSink::TakeCode(const CodeRecord& record) {
  PageCode code;
  code.label = record.code.label;
  code.status = record.status;
  if (record.error) code.error = record.error->message();
  if (record.text) code.hint = HintText(*record.text);
  code.strict_failures = record.strict_failures;
  // A record without totals still gets its row from BeginCode and EndCode, but its spooled part is
  // not read.
  const bool rows = record.totals.has_value();
  code.totals = CodesTotals::Of(KnownTotalsOf(record));
  AddToRunTotals(record, run_);
  page_->BeginCode(code);
  // The cast is unchecked: slot_ must be the index at which RunOutputs::MakePage asked for a
  // SpooledPart.
  auto* part = static_cast<SpooledPart*>(record.parts.At(slot_));
  if (rows && part != nullptr) {
    // The page's part is spooled with Keys::kLeftOut, which drops exported keys, so every key read
    // back here is one left out.
    part->ReadBack(
        [&](const SpooledKey& key) { page_->LeftOut(LeftOutOf(key)); },
        [&](const SpooledOrphan& orphan) {
          page_->Orphan(PageOrphanOf(orphan));
        });
  }
  page_->EndCode();
}

void PageSink::TakeLeftover(std::string_view path, std::uint64_t /*size*/) {
  end_.leftovers.emplace_back(path);
}

void PageSink::TakeVerdict(const RunVerdict& verdict) {
  end_.exit_status = verdict.exit_status;
  end_.strict_checks = verdict.strict_checks;
}

void PageSink::PutInPlace() {
  end_.totals = run_.summed;
  end_.codes_by_status = run_.codes_by_status;
  // compare_ is borrowed from the run's list of sinks and must still be alive at the commit.
  if (compare_ && compare_->counts()) {
    end_.comparison = PageComparison{compare_->old_path(), *compare_->counts()};
  }
  // The file gets its first bytes here, so end_ has to be complete before this call.
  page_->Finish(end_, [this](std::string_view bytes) { file_->Append(bytes); });
  Flushed(file_->Commit());
}

void PageSink::Changed(const Change& change) { page_->Changed(change); }

}  // namespace batch
