// How a code of a run ended: the one table of the statuses, with each
// one's name in the report and the database, and its words on standard
// output and on the audit page. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace batch {

enum class CodeStatus {
  kExported,   // walked and every output put in place
  kFileEmpty,  // as kExported, with a key count below 2
  kChecked,    // walked with --check: nothing written
  kFailed,     // an error before every output was in place
  kStopped,    // not converted: the batch was stopped first
};

struct CodeStatusRow {
  CodeStatus status;
  std::string_view name;   // in the report and the database
  std::string_view words;  // in the run's line on standard output
  // The status the page counts and shows it as: a stopped code did not
  // complete, so the page counts it among the failed ones.
  CodeStatus on_page;
  std::string_view page;        // its words on the page
  std::string_view page_class;  // the class of its cell on the page
};

// Every status, in the order the run's total counts them.
inline constexpr std::array<CodeStatusRow, 5> kCodeStatuses = {{
    {CodeStatus::kExported, "exported", "exported", CodeStatus::kExported,
     "exported", "s-exported"},
    {CodeStatus::kFileEmpty, "file_empty", "file empty", CodeStatus::kFileEmpty,
     "file empty", "s-file_empty"},
    {CodeStatus::kChecked, "checked", "checked", CodeStatus::kChecked,
     "checked", "s-checked"},
    {CodeStatus::kFailed, "failed", "failed", CodeStatus::kFailed, "failed",
     "s-failed"},
    {CodeStatus::kStopped, "stopped", "not converted (stopped)",
     CodeStatus::kFailed, "", ""},
}};

// The place of `status` in kCodeStatuses, for counting by status.
constexpr std::size_t IndexOf(CodeStatus status) {
  return static_cast<std::size_t>(status);
}

// The row of `status`.
constexpr const CodeStatusRow& RowOf(CodeStatus status) {
  return kCodeStatuses[IndexOf(status)];
}

constexpr std::string_view StatusName(CodeStatus status) {
  return RowOf(status).name;
}

// Whether the page shows `status` as a status of its own.
constexpr bool OnPage(const CodeStatusRow& row) {
  return row.on_page == row.status;
}

// Each row is found by its status's number; a code is counted on the page
// under a status the page shows, and only those have words there.
static_assert(
    [] {
      for (std::size_t i = 0; i < kCodeStatuses.size(); ++i) {
        const CodeStatusRow& row = kCodeStatuses[i];
        if (IndexOf(row.status) != i || !OnPage(RowOf(row.on_page)) ||
            OnPage(row) == row.page.empty()) {
          return false;
        }
      }
      return true;
    }(),
    "each status's row, and the page's words of it");

}  // namespace batch
