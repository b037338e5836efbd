// The one table of who points at an address record no live key reaches:
// for each kind of orphan, its name (in the report and the database) and
// its words on standard output and on the audit page. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace batch {

enum class OrphanKind {
  kNoKey,                // no key record of NAME.KEY points at it
  kBehindDeletedKeys,    // only deleted keys within the key count
  kBehindKeysPastCount,  // a key record past the key count (deleted ones too)
};

struct OrphanKindRow {
  OrphanKind kind;
  // In an orphan line, the summary's member and the database's rows.
  std::string_view name;
  std::string_view words;       // on standard output
  std::string_view page;        // on the page: who points at it
  std::string_view page_term;   // in the page's sum of the orphans
  std::string_view page_class;  // its colour in the page's chart
};

inline constexpr std::array<OrphanKindRow, 3> kOrphanKinds = {{
    {OrphanKind::kNoKey, "no_key", "no key", "no key at all", "no key",
     "o-orphan-none"},
    {OrphanKind::kBehindDeletedKeys, "behind_deleted_keys",
     "behind deleted keys", "only keys that are not live", "only keys not live",
     "o-orphan-deleted"},
    {OrphanKind::kBehindKeysPastCount, "behind_keys_past_count",
     "behind keys past the count", "only keys past the key count",
     "only keys past the count", "o-orphan-past"},
}};

// The place of `kind` in kOrphanKinds, for counting by kind.
constexpr std::size_t IndexOf(OrphanKind kind) {
  return static_cast<std::size_t>(kind);
}

// The row of `kind`.
constexpr const OrphanKindRow& RowOf(OrphanKind kind) {
  return kOrphanKinds[IndexOf(kind)];
}

static_assert(
    [] {
      for (std::size_t i = 0; i < kOrphanKinds.size(); ++i) {
        if (IndexOf(kOrphanKinds[i].kind) != i) return false;
      }
      return true;
    }(),
    "a kind's row is found by its number");

}  // namespace batch
