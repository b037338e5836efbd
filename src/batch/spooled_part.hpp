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

#include "batch/code_part.hpp"
#include "services/files/os.hpp"
#include "services/files/spool.hpp"

namespace batch {

// A key record as spooled; the views hold until the next row.
struct SpooledKey {
  std::int64_t record = 0;
  std::string_view name;  // 12 bytes, code page 437
  std::int64_t pointer = 0;
  converter::KeyOutcome outcome = converter::KeyOutcome::kPointerNotAbove2;
  std::size_t bytes_present = 0;  // live keys: of the address record
  std::optional<converter::ControlByte> control_byte;
  std::string_view raw;  // the address record's 128 bytes; exported only
};

struct SpooledOrphan {
  std::int64_t record = 0;
  std::string_view raw;  // 128 bytes
  std::optional<OrphanWho::Kind> kind;
  std::vector<std::int64_t> key_records;
};

class SpooledPart final : public CodePart {
 public:
  enum class Keys { kEvery, kLeftOut };
  SpooledPart(services::files::Os& os, services::files::HostPath folder,
              Keys keys);

  void Key(const converter::KeyVisit& visit, std::string_view raw) override;
  void Orphan(const OrphanEvent& orphan) override;

  // Every row in the order it came. A failing read raises FileError.
  void ReadBack(const std::function<void(const SpooledKey&)>& key,
                const std::function<void(const SpooledOrphan&)>& orphan);

 private:
  services::files::Spool spool_;
  Keys keys_;
  std::string row_;
};

// Whether a key of this outcome is live (or past the count would be).
bool IsLive(converter::KeyOutcome outcome);

}  // namespace batch
