// JSON text for the flat objects of the report and the jsonl export: one
// object per line, strings escaped as JSON requires, integers and booleans.
// Pure; no locale (numbers are written digit by digit).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

// Builds one object, members in the order they are added:
//   JsonObject o; o.Add("code", "B17").Add("record", 5); o.Line()
// gives {"code":"B17","record":5} and a line feed.
class JsonObject {
 public:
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

  // The object and a line feed.
  std::string Line() const { return text_ + "}\n"; }

 private:
  void Name(std::string_view name);
  std::string text_ = "{";
};

// Appends `utf8` as a JSON string, quotes included, to *out.
void AppendJsonString(std::string_view utf8, std::string* out);

}  // namespace batch
