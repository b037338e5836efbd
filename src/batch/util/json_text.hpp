// JSON text for the flat objects of the report and the jsonl export: one
// object per line, strings escaped as JSON requires, integers and booleans.
// Pure; no locale (numbers are written digit by digit).
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/util/shown_text.hpp"
#include "services/codepage/code_page.hpp"

namespace batch {

// Appends the decimal digits of `value` to *out (std::to_chars: no locale).
template <typename Integer>
void AppendDecimal(Integer value, std::string* out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->append(digits, static_cast<std::size_t>(end - digits));
}

// Writes one object at the end of a text, members in the order they are
// added. Member names are the program's own (letters, digits and
// underscores) and go out as they are; string values are escaped:
//   JsonObject o(&text); o.Add("code", "B17").Add("record", 5); o.End();
// appends {"code":"B17","record":5} and a line feed to text.
class JsonObject {
 public:
  // Begins the object at the end of *out, which must outlive it.
  explicit JsonObject(std::string* out) : text_(*out) { text_.push_back('{'); }

  // A string member; `utf8` must be valid UTF-8. Quotes, backslashes and
  // every character below U+0020 are escaped; nothing else is.
  JsonObject& Add(std::string_view name, std::string_view utf8);
  JsonObject& Add(std::string_view name, const char* utf8) {
    return Add(name, std::string_view(utf8));
  }
  JsonObject& Add(std::string_view name, std::int64_t value);
  JsonObject& Add(std::string_view name, int value) {
    return Add(name, static_cast<std::int64_t>(value));
  }
  JsonObject& Add(std::string_view name, std::uint64_t value);
  JsonObject& Add(std::string_view name, bool value);
  JsonObject& Add(std::string_view name, const std::vector<std::string>& utf8);
  // A host name (bytes as the file system or the command line gives them)
  // as EscapedHostText writes it and, when that is not its bytes, the
  // bytes in hex beside it, in the member of the name followed by
  // "_bytes": AddHostName("code", "a\xFF/B17") adds
  // "code":"a\\xFF/B17","code_bytes":"61ff2f423137".
  JsonObject& AddHostName(std::string_view name, std::string_view bytes);
  // A string member given in code page 437, written as UTF-8 by the
  // project's one table (bytes below 32 escaped, as every such character).
  JsonObject& AddCp437(std::string_view name, std::string_view cp437);
  // The same for text of the archive read in `code_page`: an undefined
  // byte is U+FFFD.
  JsonObject& AddText(std::string_view name, std::string_view bytes,
                      services::codepage::CodePage code_page);
  // A member whose value is JSON text already (a string made once by
  // JsonString, for a value that every line repeats).
  JsonObject& AddJson(std::string_view name, std::string_view json);

  // Ends the object and its line.
  void End() { text_.append("}\n"); }

 private:
  void Name(std::string_view name);
  template <typename Integer>
  void AppendNumber(Integer value) {
    AppendDecimal(value, &text_);
  }
  std::string& text_;
  bool first_ = true;
};

// `utf8` as a JSON string, quotes included.
std::string JsonString(std::string_view utf8);

// Appends `utf8` as a JSON string, quotes included, to *out.
void AppendJsonString(std::string_view utf8, std::string* out);

// Appends code page 437 text as a JSON string of its UTF-8 form to *out.
void AppendJsonCp437String(std::string_view cp437, std::string* out);
// Appends text read in `code_page` as a JSON string of its UTF-8 form.
void AppendJsonText(std::string_view bytes,
                    services::codepage::CodePage code_page, std::string* out);

}  // namespace batch
