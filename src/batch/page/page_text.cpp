// The page's shared words and numbers.
#include "batch/page/page_text.hpp"

#include "batch/page/page_assets.hpp"

namespace batch::page_text {

const HtmlFragments& Fragments() {
  // Built at the first call rather than at program start, so it does not depend on when the
  // embedded markup in another source file is initialised.
  static const HtmlFragments fragments(kAuditPageHtml);
  return fragments;
}

std::string Text(std::string_view host) {
  std::string html;
  AppendHtmlText(host, &html);
  return html;
}

std::string ArchiveText(std::string_view bytes,
                        services::codepage::CodePage code_page) {
  std::string html;
  AppendHtmlArchiveText(bytes, code_page, &html);
  return html;
}

void AppendInline(std::string_view name, HtmlFragments::Slots slots,
                  std::string* out) {
  Fragments().Append(name, slots, out);
  // At most one line end goes, taken from the end of the whole of `out`.
  if (!out->empty() && out->back() == '\n') out->pop_back();
}

const CodeStatusRow& Shown(CodeStatus status) {
  // Two lookups: the status's own row names the status to show, and that one's row is returned.
  return RowOf(RowOf(status).on_page);
}

static_assert(
    [] {
      // A fate missing from the initializer would still compile, its slot filled with the zero
      // value; counting each fate catches that. Exported must come first because kLeftOutFates is
      // everything after it.
      std::array<int, kKeyFates.size()> seen{};
      for (const KeyFate fate : kPageFates) ++seen[IndexOf(fate)];
      for (const int times : seen) {
        if (times != 1) return false;
      }
      return kPageFates[0] == KeyFate::kExported;
    }(),
    "the page gives every fate once, the exported keys first");

std::uint64_t Fated(const CodesTotals& t, KeyFate fate) {
  return t.walked.Count(fate);
}

std::uint64_t KeysLeftOut(const CodesTotals& t) {
  std::uint64_t sum = 0;
  for (const KeyFate fate : kLeftOutFates) sum += Fated(t, fate);
  return sum;
}

std::uint64_t KeysLeftOutWhileWalked(const CodesTotals& t) {
  // Cannot wrap below zero, since the fate subtracted is one of the terms summed: 5 left out, 2 of
  // them past the count, gives 3.
  return KeysLeftOut(t) - Fated(t, KeyFate::kPastKeyCount);
}

std::uint64_t Orphans(const CodesTotals& t) {
  std::uint64_t sum = 0;
  for (const OrphanKindRow& row : kOrphanKinds)
    sum += t.walked.Orphans(row.kind);
  return sum;
}

std::string_view Label(Total member) { return MemberOf(member).page; }

}  // namespace batch::page_text
