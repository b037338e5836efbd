// A code's part that keeps the walk's events as compact rows in a spool,
// and gives them back in order: every key record (or only those left out),
// then the orphans. The database and the audit page each take one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/job/code_part.hpp"
#include "services/files/os.hpp"
#include "services/files/spool.hpp"

namespace batch {

// A key record as spooled, walked or past the key count; the views hold
// until the next row.
struct SpooledKey {
  std::int64_t record = 0;
  std::string_view name;    // 12 bytes, code page 437
  std::string_view stored;  // the key record's bytes as stored, up to 57
  std::int64_t pointer = 0;
  bool past_key_count = false;  // not walked; `fate` says nothing then
  bool live = false;            // is live, or past the count would be
  KeyFate fate = KeyFate::kPointerNotAbove2;
  std::size_t bytes_present = 0;  // live keys: of the address record
  std::optional<converter::ControlByte> control_byte;
  std::string_view raw;  // the address record's 128 bytes; exported only
};

// An orphan as spooled, or a run of empty ones no key points at (records
// `record`..`last`, kind kNoKey, `raw` empty).
struct SpooledOrphan {
  std::int64_t record = 0;
  std::int64_t last = 0;
  std::string_view raw;  // 128 bytes; empty for a run
  OrphanKind kind = OrphanKind::kNoKey;
  std::vector<std::int64_t> key_records;  // in record order
};

class SpooledPart final : public CodePart {
 public:
  enum class Keys { kEvery, kLeftOut };
  SpooledPart(services::files::Os& os, services::files::HostPath folder,
              Keys keys);

  void Key(const converter::KeyVisit& visit, KeyFate fate,
           std::string_view raw) override;
  void PastKeyCount(const PastCountEvent& key) override;
  void Orphan(const OrphanEvent& orphan) override;
  void EmptyOrphans(std::int64_t first, std::int64_t last) override;

  // Every row in the order it came. A failing read raises FileError.
  void ReadBack(const std::function<void(const SpooledKey&)>& key,
                const std::function<void(const SpooledOrphan&)>& orphan);

 private:
  services::files::Spool spool_;
  Keys keys_;
  std::string row_;
  std::vector<std::int64_t> keys_here_;
};

}  // namespace batch
