// Writing JSON members.
#include "batch/util/json_text.hpp"

namespace batch {

namespace {

// The escape of a byte JSON does not take as it is, or nothing.
bool AppendEscape(unsigned char byte, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '"':
      out->append("\\\"");
      return true;
    case '\\':
      out->append("\\\\");
      return true;
    case '\b':
      out->append("\\b");
      return true;
    case '\f':
      out->append("\\f");
      return true;
    case '\n':
      out->append("\\n");
      return true;
    case '\r':
      out->append("\\r");
      return true;
    case '\t':
      out->append("\\t");
      return true;
    default:
      if (byte >= 0x20) return false;
      out->append("\\u00");
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0xF]);
      return true;
  }
}

}  // namespace

void AppendJsonString(std::string_view utf8, std::string* out) {
  out->push_back('"');
  // Runs of bytes that need no escape go in one append.
  std::size_t run = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out->append(utf8.substr(run, i - run));
    AppendEscape(byte, out);
    run = i + 1;
  }
  out->append(utf8.substr(run));
  out->push_back('"');
}

void AppendJsonCp437String(std::string_view cp437, std::string* out) {
  AppendJsonText(cp437, services::codepage::CodePage(), out);
}

void AppendJsonText(std::string_view cp437,
                    services::codepage::CodePage code_page, std::string* out) {
  out->push_back('"');
  // Text JSON escapes nothing of, as names are, goes in one append, read
  // in the code page where it holds a byte above 127. One pass without a
  // branch per byte tells.
  unsigned escaped = 0;
  unsigned high = 0;
  for (const char c : cp437) {
    const unsigned byte = static_cast<unsigned char>(c);
    escaped |= static_cast<unsigned>(byte < 0x20) |
               static_cast<unsigned>(byte == '"') |
               static_cast<unsigned>(byte == '\\');
    high |= byte >> 7;
  }
  if (escaped == 0) {
    // Nothing to escape: the text as it is, or read in the code page.
    if (high == 0) {
      out->append(cp437);
    } else {
      code_page.AppendAsUtf8(cp437, out);
    }
    out->push_back('"');
    return;
  }
  // Runs between the bytes JSON escapes, read in the code page.
  std::size_t run = 0;
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    const auto byte = static_cast<unsigned char>(cp437[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    code_page.AppendAsUtf8(cp437.substr(run, i - run), out);
    AppendEscape(byte, out);
    run = i + 1;
  }
  code_page.AppendAsUtf8(cp437.substr(run), out);
  out->push_back('"');
}

void JsonObject::Name(std::string_view name) {
  if (!first_) text_.push_back(',');
  first_ = false;
  text_.push_back('"');
  text_.append(name);
  text_.append("\":");
}

std::string JsonString(std::string_view utf8) {
  std::string text;
  AppendJsonString(utf8, &text);
  return text;
}

JsonObject& JsonObject::AddJson(std::string_view name, std::string_view json) {
  Name(name);
  text_.append(json);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view name, std::string_view utf8) {
  Name(name);
  AppendJsonString(utf8, &text_);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view name, std::int64_t value) {
  Name(name);
  AppendNumber(value);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view name, std::uint64_t value) {
  Name(name);
  AppendNumber(value);
  return *this;
}

JsonObject& JsonObject::AddCp437(std::string_view name,
                                 std::string_view cp437) {
  Name(name);
  AppendJsonCp437String(cp437, &text_);
  return *this;
}

JsonObject& JsonObject::AddText(std::string_view name, std::string_view bytes,
                                services::codepage::CodePage code_page) {
  Name(name);
  AppendJsonText(bytes, code_page, &text_);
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

JsonObject& JsonObject::AddHostName(std::string_view name,
                                    std::string_view bytes) {
  if (!HostTextEscapes(bytes)) return Add(name, bytes);
  Add(name, EscapedHostText(bytes));
  Name(std::string(name) + "_bytes");
  text_.push_back('"');
  AppendHex(bytes, &text_);
  text_.push_back('"');
  return *this;
}

}  // namespace batch
