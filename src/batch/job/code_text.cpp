// Judging a code's exported text, and the line that tells the hint.
#include "batch/job/code_text.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace batch {
namespace {

// Whether any byte of `bytes` is 128 or above, eight at a time: only
// those bytes are judged, and most fields hold none.
bool HasHighByte(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::uint64_t any = 0;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    any |= word;
  }
  for (; at < bytes.size(); ++at) {
    any |= static_cast<unsigned char>(bytes[at]);
  }
  return (any & kHighBits) != 0;
}

}  // namespace

using services::codepage::CodePage;

CodeText::CodeText(CodePage code_page)
    : code_page_(code_page), has_undefined_(false), hint_(code_page) {
  for (unsigned byte = 128; byte < 256; ++byte) {
    has_undefined_ =
        has_undefined_ || !code_page.Defined(static_cast<unsigned char>(byte));
  }
}

void CodeText::Add(const converter::AddressFields& fields) {
  // The fields lie one after the other in their record: most records are
  // ASCII alone, told by one look at all their bytes.
  const std::string_view first = fields.front(), last = fields.back();
  if (last.data() + last.size() - first.data() ==
          static_cast<std::ptrdiff_t>(converter::kAddressRecordLength) &&
      !HasHighByte({first.data(), converter::kAddressRecordLength})) {
    ascii_fields_ += fields.size();
    return;
  }
  for (const std::string_view field : fields) {
    // A field of ASCII alone is neither suspect nor undefined in any code
    // page: it is counted, not judged.
    if (!HasHighByte(field)) {
      ++ascii_fields_;
      continue;
    }
    hint_.AddField(field);
    if (has_undefined_) undefined_bytes_ += code_page_.UndefinedBytes(field);
  }
}

CodeTextFacts CodeText::Facts() const {
  CodeTextFacts facts{code_page_, undefined_bytes_, hint_.result()};
  facts.hint.fields += ascii_fields_;
  return facts;
}

void AddTextMembers(const CodeTextFacts& facts, JsonObject& line) {
  line.Add("code_page", facts.code_page.number())
      .Add("undefined_bytes", facts.undefined_bytes);
  if (facts.hint.ranked.empty()) return;
  std::string hint;
  JsonObject object(&hint);
  std::vector<std::string> names;
  for (const auto& candidate : facts.hint.ranked) {
    names.emplace_back(candidate.code_page.name());
  }
  object.Add("fields", static_cast<std::uint64_t>(facts.hint.suspect_fields))
      .Add("code_pages", names);
  object.End();
  hint.pop_back();  // the object's line end
  line.AddJson("code_page_hint", hint);
}

std::string HintText(const CodeTextFacts& facts) {
  const auto& ranked = facts.hint.ranked;
  if (ranked.empty()) return "";
  std::string line =
      std::to_string(facts.hint.suspect_fields) +
      (facts.hint.suspect_fields == 1 ? " field looks" : " fields look") +
      " like code page " + std::string(ranked.front().code_page.name());
  // The next best, as many as a reader takes in at a glance.
  constexpr std::size_t kOthers = 2;
  const std::size_t others = std::min(ranked.size() - 1, kOthers);
  for (std::size_t i = 1; i <= others; ++i) {
    line += (i == 1 ? " (or " : ", ");
    line += ranked[i].code_page.name();
  }
  if (others > 0) line += ")";
  return line + "; try --codepage " +
         std::string(ranked.front().code_page.name());
}

std::string HintLine(std::string_view label, const CodeTextFacts& facts) {
  const std::string text = HintText(facts);
  return text.empty() ? text : std::string(label) + ": " + text;
}

}  // namespace batch
