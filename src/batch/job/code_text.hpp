// What the text of a code's exported records looks like in the code page
// the run reads it in: the bytes that code page leaves undefined (U+FFFD
// in every text form), and which code page the text looks like instead
// (the hint: evidence for the user, never a choice the run makes). Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "batch/util/json_text.hpp"
#include "converter/address_file.hpp"
#include "services/codepage/code_page.hpp"
#include "services/codepage/code_page_hint.hpp"

namespace batch {

struct CodeTextFacts {
  services::codepage::CodePage code_page;  // the one the text was read in
  std::uint64_t undefined_bytes = 0;
  services::codepage::CodePageHint::Result hint;
};

// Takes every exported record's five fields as the walk exports them.
class CodeText {
 public:
  explicit CodeText(services::codepage::CodePage code_page);
  void Add(const converter::AddressFields& fields);
  CodeTextFacts Facts() const;

 private:
  services::codepage::CodePage code_page_;
  bool has_undefined_;  // whether the code page leaves any byte undefined
  services::codepage::CodePageHint hint_;
  std::uint64_t undefined_bytes_ = 0;
  std::size_t ascii_fields_ = 0;  // given, but not to the hint
};

// The summary's members of the code's text: "code_page" (its number),
// "undefined_bytes", and, when the text looks like another code page,
// "code_page_hint": {"fields":3,"code_pages":["850","852","775"]}, the
// code pages best first.
void AddTextMembers(const CodeTextFacts& facts, JsonObject& line);

// "3 fields look like code page 850 (or 852, 775); try --codepage 850";
// empty when the text gives no hint.
std::string HintText(const CodeTextFacts& facts);

// "PT: " and the hint's text, for standard error after
// "addrexport-batch: "; empty when the text gives no hint.
std::string HintLine(std::string_view label, const CodeTextFacts& facts);

}  // namespace batch
