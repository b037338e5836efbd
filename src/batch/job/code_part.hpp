// What a run-wide output keeps of one code while the code's job walks it:
// its "part". The outputs are written one code after the other in the order
// of the codes, but the codes are walked in parallel; so each output that
// needs more of a code than its record's totals asks for a part per code,
// the job's thread fills it through the few events below as it walks, the
// part travels in the code's record, and the output takes it back when the
// code's turn comes. A part keeps what it is told in a spool, so memory
// stays bounded however large the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "batch/audit/key_outcomes.hpp"
#include "batch/audit/totals.hpp"
#include "converter/address_file.hpp"
#include "converter/conversion.hpp"

namespace batch {

// A key record NAME.KEY holds past the header's key count: never walked.
struct PastCountEvent {
  std::int64_t record = 0;
  std::string_view name;  // 12 bytes, code page 437
  std::int16_t pointer = 0;
  bool would_be_live = false;
  std::string_view stored;  // the record's bytes as stored, up to 57
};

// An address record of NAME.ADD (3..) that no live key reaches, and who
// points at it.
struct OrphanEvent {
  std::int64_t record = 0;
  std::string_view raw;  // the whole record as stored, 128 bytes
  const PointedAtBy& by;
};

// The events of one code's walk, in the order the walk makes them: every
// key record walked (in record order), then every key record past the key
// count, then the orphans (in record order; a run of empty records no key
// points at as one event).
class CodePart {
 public:
  virtual ~CodePart() = default;
  // A key record walked. `raw` is its address record's 128 bytes when the
  // key is live (missing bytes as zeros), empty otherwise.
  virtual void Key(const converter::KeyVisit& visit, KeyFate fate,
                   std::string_view raw) = 0;
  virtual void PastKeyCount(const PastCountEvent& key) = 0;
  virtual void Orphan(const OrphanEvent& orphan) = 0;
  // Address records first..last: all zero bytes, and no key points at any.
  virtual void EmptyOrphans(std::int64_t first, std::int64_t last) = 0;
  // The walk is complete and every event told: what the part would do
  // with them at the code's turn it may do now, on the job's own thread.
  virtual void Finish() {}
};

// The parts of one code, one slot per output that asked for one (in the
// order the outputs were made); the job tells each of them every event.
struct CodeParts {
  std::vector<std::unique_ptr<CodePart>> slots;

  bool empty() const { return slots.empty(); }
  void Key(const converter::KeyVisit& visit, KeyFate fate) {
    const std::string_view raw = IsLive(fate) ? RawOf(visit.fields) : "";
    for (const std::unique_ptr<CodePart>& part : slots) {
      part->Key(visit, fate, raw);
    }
  }
  void PastKeyCount(const PastCountEvent& key) {
    for (const std::unique_ptr<CodePart>& part : slots) part->PastKeyCount(key);
  }
  void Orphan(const OrphanEvent& orphan) {
    for (const std::unique_ptr<CodePart>& part : slots) part->Orphan(orphan);
  }
  void EmptyOrphans(std::int64_t first, std::int64_t last) {
    for (const std::unique_ptr<CodePart>& part : slots) {
      part->EmptyOrphans(first, last);
    }
  }
  void Finish() {
    for (const std::unique_ptr<CodePart>& part : slots) part->Finish();
  }
  // The part in `slot`, for its output; null when there is none.
  CodePart* At(std::size_t slot) const {
    return slot < slots.size() ? slots[slot].get() : nullptr;
  }

  // The 128 bytes the fields of a live key's visit were cut from: the
  // fields lie one after the other in the record's buffer.
  static std::string_view RawOf(const converter::AddressFields& fields) {
    return {fields[0].data(),
            static_cast<std::size_t>(converter::kAddressRecordLength)};
  }
};

// Makes the parts of the code at `position` (1.., its place in the run's
// list); called by each job's thread, so it must be safe to call from
// several at once.
using PartMaker = std::function<CodeParts(std::int64_t position)>;

}  // namespace batch
