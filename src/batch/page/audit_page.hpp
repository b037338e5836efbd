// The audit page: one self-contained HTML file of a run for the people who
// sign a migration off. Its verdict first: the exit status in words, the
// codes and names that need attention (a code whose text looks like
// another code page among them), the records and files that need a
// look (those a check of plain --strict fails on), linked to where each
// is listed; then the totals with their identities and a chart, one line
// per code, and each code's section: the records that need a look in
// full, its ordinary left-outs (deleted keys, pointers of 2 or less, keys
// past the count that are not live, and the orphans behind them or not
// passing the selection) counted by reason and listed, folded, up to a
// bound. On paper: the verdict, the totals, the codes' lines and the
// records that need a look; the ordinary ones are left to their counts, with
// where every one of them is listed. The totals, fates, kinds, statuses and
// checks are in the page's words of the audit's tables.
// The page loads nothing and runs no script; its bytes depend only on what
// it is given. Codes arrive in their order and go to spools at once, so
// memory stays bounded however long the run; the verdict and the totals,
// known only at the end, are written first when the page is finished.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/audit/code_status.hpp"
#include "batch/audit/key_outcomes.hpp"
#include "batch/audit/orphan_kinds.hpp"
#include "batch/audit/strict_checks.hpp"
#include "batch/audit/total_members.hpp"
#include "batch/compare/compare.hpp"
#include "services/codepage/code_page.hpp"
#include "services/files/os.hpp"
#include "services/files/spool.hpp"

namespace batch {

// The run as the command was given it.
struct PageRun {
  std::vector<std::string> arguments;  // host text, as given
  std::string tool_version;            // "1.0.0"
  int report_version = 0;
  // --codepage: what the archive's text (key names, orphans' names) is
  // read in, named in the page's head.
  services::codepage::CodePage code_page;
  std::string manifest_name;  // host text; empty when none was written
  // How many ordinary left-outs (key records and orphans that need no
  // look; a run of empty orphans is one) the page lists, folded, on
  // screen: at most `listed_per_code` of a code, and `listed_in_all` in
  // the whole page, the codes' in their order. The rest are counted.
  std::uint64_t listed_per_code = 200;
  std::uint64_t listed_in_all = 10000;
};

// One code's head: what the page shows of it in its row and above its
// details.
struct PageCode {
  std::string label;  // host text: the code as the report names it
  // Shown and counted as the status the page gives it (kCodeStatuses: a
  // stopped code is among the failed).
  CodeStatus status = CodeStatus::kExported;
  std::string error;  // host text; failed codes only
  // When its exported text looks like another code page: the hint's words
  // ("3 fields look like code page 850 (or 852, 775); try --codepage
  // 850"), in the code's section; empty otherwise.
  std::string hint;
  // With --strict, once the code completed: the checks it failed, as
  // --strict words them ("live_not_exported: key records 5, 9"); empty
  // when it passed them. None without --strict. The status stays.
  std::optional<std::vector<StrictFailure>> strict_failures;
  // As far as the code's files could be read (CodesTotals::Of); the page
  // shows the key count of a code walked.
  CodesTotals totals;
};

// A key record of the code that was not exported.
struct PageLeftOutKey {
  std::int64_t record = 0;  // in NAME.KEY, from 1
  std::string name;         // code page 437, as the record holds it
  std::int64_t pointer = 0;
  KeyFate reason = KeyFate::kPointerNotAbove2;  // any fate but kExported
  bool live = false;  // the key is live (or would be, past the count)
  // kControlByte: the byte (0..31), the field it is in (0 name, 1..4 the
  // address lines) and its offset in the address record (0..127).
  unsigned char control_byte = 0;
  std::size_t control_field = 0;
  std::size_t control_offset = 0;
};

// An address record no live key reaches.
struct PageOrphan {
  std::int64_t record = 0;  // in NAME.ADD, from 3
  std::string name;         // code page 437: the record's name field
  bool passes_selection = false;
  OrphanKind kind = OrphanKind::kNoKey;
  std::vector<std::int64_t> pointed_at_by;  // key record numbers, if any
  // Above `record`: records record..last, all empty, that no key points
  // at, shown as one row.
  std::int64_t last = 0;
};

// A name --all passed over, and why.
struct PageSkipped {
  std::string name;  // host text
  std::string why;   // host text
};

// The comparison with an earlier run, shown at the top of the page.
struct PageComparison {
  std::string old_report;  // host text: the earlier report as given
  ChangeCounts counts;     // the summary line is made from them
};

// What is known only when the run is over.
struct PageRunEnd {
  // With a comparison: its section ("Changes since OLD") comes first,
  // with every change given to Changed.
  std::optional<PageComparison> comparison;
  CodesTotals totals;  // the run's total, as the report states it
  // The run's codes by CodeStatus, as the report counts them.
  std::array<std::uint64_t, kCodeStatuses.size()> codes_by_status{};
  std::vector<std::string> leftovers;  // host names in the output folder
  std::vector<PageSkipped> skipped;
  // The exit status the run ends with, as it stood when the page was
  // written, and the checks --strict made (none without it).
  int exit_status = 0;
  std::vector<StrictCheck> strict_checks;
};

// Writes the page. For each code in order: BeginCode, then its left-out
// keys in record order, then its orphans in record order, then EndCode.
// Finish writes the whole page to `write`, in pieces. The page also
// checks what it is given: a run total that is not the sum of its codes
// or an identity that does not hold is shown as such, not hidden.
class AuditPage {
 public:
  // Spools go to `spool_folder` (see Spool) once they outgrow memory.
  AuditPage(services::files::Os& os, services::files::HostPath spool_folder,
            PageRun run);
  ~AuditPage();
  AuditPage(const AuditPage&) = delete;
  AuditPage& operator=(const AuditPage&) = delete;

  void BeginCode(const PageCode& code);
  void LeftOut(const PageLeftOutKey& key);
  void Orphan(const PageOrphan& orphan);
  void EndCode();
  // A change since the earlier run, in the order the comparison found
  // them; at any time before Finish.
  void Changed(const Change& change);

  // Raises the spools' mapped errors, and whatever `write` throws.
  void Finish(const PageRunEnd& end,
              const std::function<void(std::string_view)>& write);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A change's kind in words, as the page shows it.
std::string_view ChangeKindText(ChangeKind kind);

}  // namespace batch
