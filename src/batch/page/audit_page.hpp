// The audit page: one self-contained HTML file of a run for the people who
// sign a migration off. Summary first, then a chart, the failed codes, one
// row per code, and every left-out key record and orphan of each code.
// The page loads nothing and runs no script; its bytes depend only on what
// it is given. Codes arrive in their order and go to spools at once, so
// memory stays bounded however long the run; the summary, known only at
// the end, is written first when the page is finished.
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

#include "batch/compare/compare.hpp"
#include "services/files/os.hpp"
#include "services/files/spool.hpp"

namespace batch {

// Why a key record of NAME.KEY was not exported.
enum class LeftOutReason {
  kPointerAtMost2,   // walked; not live: the address pointer is 2 or less
  kDeletedMarker,    // walked; not live: the name begins with "||||||"
  kPastKeyFileEnd,   // walked, but past the end of NAME.KEY (read as zeros)
  kPastAddressFile,  // live; its address record lies past NAME.ADD's end
  kControlByte,      // live; its address record holds a control byte
  kPastKeyCount,     // in NAME.KEY past the header's key count: not walked
};
inline constexpr std::size_t kLeftOutReasons = 6;

// Who points at an address record that no live key reaches.
enum class PageOrphanKind {
  kNoKey,              // no key record of any kind
  kOnlyDeletedKeys,    // deleted or other not-live keys only
  kOnlyPastCountKeys,  // keys past the key count only
};
inline constexpr std::size_t kPageOrphanKinds = 3;

enum class PageStatus { kExported, kFileEmpty, kChecked, kFailed };
inline constexpr std::size_t kPageStatuses = 4;

// The totals of one code or of the run. Their identities, shown beside
// them on the page:
//   walked          = exported + left out for every reason but the key
//                     count's (records 2..key count)
//   key_records     = of codes not walked + walked - left out past the
//                     end of NAME.KEY + left out past the key count
//   address_records = of codes not walked + address_unread + reached
//                     + orphans of every kind
struct PageTotals {
  std::uint64_t key_records = 0;  // key records NAME.KEY holds after its
                                  // header (record 2 on), whole or cut
  // Of them, and of address_records: those of codes whose walk did not
  // complete, in no other total.
  std::uint64_t key_records_not_walked = 0;
  std::uint64_t address_records_not_walked = 0;
  std::uint64_t walked = 0;  // key records visited, inside it or not
  std::uint64_t exported = 0;
  std::array<std::uint64_t, kLeftOutReasons> left_out{};  // by LeftOutReason
  std::uint64_t past_count_live = 0;  // of those past the count: live ones
  std::uint64_t address_records = 0;  // records NAME.ADD holds, whole or cut
  std::uint64_t address_unread = 0;   // records 1 and 2, where present
  std::uint64_t reached = 0;          // held by NAME.ADD, some live key's
  std::array<std::uint64_t, kPageOrphanKinds> orphans{};  // by PageOrphanKind
};

// Adds every total of `code` to *sum.
void AddTotals(const PageTotals& code, PageTotals* sum);

// The run as the command was given it.
struct PageRun {
  std::vector<std::string> arguments;  // host text, as given
  std::string tool_version;            // "1.0.0"
  int report_version = 0;
  std::string manifest_name;  // host text; empty when none was written
};

// One code's head: what the page shows of it in its row and above its
// details.
struct PageCode {
  std::string label;  // host text: the code as the report names it
  PageStatus status = PageStatus::kExported;
  std::string error;           // host text; failed codes only
  std::int64_t key_count = 0;  // the header's pointer field
  PageTotals totals;           // as far as the code's files could be read
};

// A key record of the code that was not exported.
struct PageLeftOutKey {
  std::int64_t record = 0;  // in NAME.KEY, from 1
  std::string name;         // code page 437, as the record holds it
  std::int64_t pointer = 0;
  LeftOutReason reason = LeftOutReason::kPointerAtMost2;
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
  PageOrphanKind kind = PageOrphanKind::kNoKey;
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
  PageTotals totals;  // the run's total, as the report states it
  std::array<std::uint64_t, kPageStatuses> codes_by_status{};
  std::vector<std::string> leftovers;  // host names in the output folder
  std::vector<PageSkipped> skipped;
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

// The reason, the kind and the status in words, as the page shows them.
std::string_view LeftOutReasonText(LeftOutReason reason);
std::string_view OrphanKindText(PageOrphanKind kind);
std::string_view PageStatusText(PageStatus status);
std::string_view ChangeKindText(ChangeKind kind);

}  // namespace batch
