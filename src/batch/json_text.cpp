// Writing JSON members.
#include "batch/json_text.hpp"

namespace batch {

// Writes JSON objects of names and values into one growing text. Each Add that does the writing
// calls Name for the comma, the escaped name and the colon, then appends its value and returns the
// object, so that calls chain. Names, string values and array elements all pass through
// AppendJsonString. The closing brace is never stored in text_: Line adds it to a copy.
void AppendJsonString(std::string_view utf8, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        // Tested as an unsigned byte: where char is signed, the bytes of a multi-byte character
        // are negative and would count as below 0x20.
        if (byte < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[byte >> 4]);
          out->push_back(kHex[byte & 0xF]);
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

void JsonObject::Name(std::string_view name) {
  // The opening brace alone is size 1, so the first member gets no comma.
  if (text_.size() > 1) text_.push_back(',');
  AppendJsonString(name, &text_);
  text_.push_back(':');
}

JsonObject& JsonObject::Add(std::string_view name, std::string_view utf8) {
  Name(name);
  AppendJsonString(utf8, &text_);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view name, std::int64_t value) {
  Name(name);
  text_.append(std::to_string(value));
  return *this;
}

JsonObject& JsonObject::Add(std::string_view name, std::uint64_t value) {
  Name(name);
  text_.append(std::to_string(value));
  return *this;
}

JsonObject& JsonObject::Add(std::string_view name, bool value) {
  Name(name);
  text_.append(value ? "true" : "false");
  return *this;
}

JsonObject& JsonObject::Add(std::string_view name,
                            const std::vector<std::string>& utf8) {
  Name(name);
  text_.push_back('[');
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (i > 0) text_.push_back(',');
    AppendJsonString(utf8[i], &text_);
  }
  text_.push_back(']');
  return *this;
}

}  // namespace batch
