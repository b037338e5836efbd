// The page's own words and numbers, shared by its parts: its fragments,
// text made HTML, and the totals as the page counts them. Internal to the
// page; pure.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "batch/audit/code_status.hpp"
#include "batch/audit/key_outcomes.hpp"
#include "batch/audit/total_members.hpp"
#include "batch/util/html_text.hpp"
#include "batch/util/json_text.hpp"

namespace batch::page_text {

// The fragments of page.html.
const HtmlFragments& Fragments();

// A fragment set in running text: without the line end it ends in.
void AppendInline(std::string_view name, HtmlFragments::Slots slots,
                  std::string* out);

// A count or a record number in decimal digits, no locale.
template <typename Integer>
std::string Decimal(Integer value) {
  std::string text;
  AppendDecimal(value, &text);
  return text;
}
// Host text, and the archive's text read in `code_page`, as HTML
// (html_text.hpp).
std::string Text(std::string_view host);
std::string ArchiveText(std::string_view bytes,
                        services::codepage::CodePage code_page);

// The status the page shows a code's as, and counts it under.
const CodeStatusRow& Shown(CodeStatus status);

// The fates in the order the page gives them: the exported keys, then
// every reason a key record is left out.
inline constexpr std::array<KeyFate, kKeyFates.size()> kPageFates = {
    KeyFate::kExported,    KeyFate::kPointerNotAbove2,  KeyFate::kDeleted,
    KeyFate::kPastKeyFile, KeyFate::kBeyondAddressFile, KeyFate::kControlByte,
    KeyFate::kPastKeyCount};
inline constexpr std::span<const KeyFate> kLeftOutFates =
    std::span(kPageFates).subspan(1);

// The totals as the page counts them: the key records of a fate, those
// left out (walked, or past the key count; and of them those walked), the
// orphans of every kind.
std::uint64_t Fated(const CodesTotals& t, KeyFate fate);
std::uint64_t KeysLeftOut(const CodesTotals& t);
std::uint64_t KeysLeftOutWhileWalked(const CodesTotals& t);
std::uint64_t Orphans(const CodesTotals& t);

// What the page calls a member of the totals.
std::string_view Label(Total member);

}  // namespace batch::page_text
