// How the run went, as the ordered output adds it up code by code and the
// end of the run completes it; its exit status follows from it and from
// the sinks' failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "batch/audit/code_status.hpp"
#include "batch/audit/run_total.hpp"
#include "batch/job/code_error.hpp"
#include "batch/run/outputs.hpp"

namespace batch {

struct RunOutcome {
  // How many failed codes the closing lines name, one line each: a
  // screenful.
  static constexpr std::size_t kNamedAtTheEnd = 20;

  int first_failure = 0;     // the first failing code's status, or 0
  std::string failed_first;  // and its label
  int failed = 0;         // codes that failed, --strict's failures among them
  int failed_strict = 0;  // of them, those that failed only --strict
  // The first kNamedAtTheEnd failed codes, each as its closing line names
  // it: "B17: cannot read B17.ADD: ...", "B18: fails --strict: cut_record".
  std::vector<std::string> named_failures;
  // The first output folder that could not be flushed after the last code.
  std::optional<CodeError> sync_error;
  int stop_signal = 0;
  bool stdout_failed = false;
  // Every code's record added up as it was emitted.
  RunTotals totals;
  // Codes stopped before their conversion, and the others.
  int not_converted() const {
    return static_cast<int>(
        totals.codes_by_status[static_cast<std::size_t>(CodeStatus::kStopped)]);
  }
  int finished() const {
    return static_cast<int>(totals.codes) - not_converted();
  }
  // Codes converted (exported, file empty or checked), those failing
  // --strict among them.
  std::uint64_t converted() const {
    std::uint64_t codes = 0;
    for (const CodeStatus status :
         {CodeStatus::kExported, CodeStatus::kFileEmpty,
          CodeStatus::kChecked}) {
      codes += totals.codes_by_status[IndexOf(status)];
    }
    return codes;
  }
  // Export-form files of the output folders that no code of the run wrote,
  // for the run's total and --strict's leftover check.
  std::vector<Leftover> leftovers;
};

}  // namespace batch
