// Host names as the report and the database write them, against the
// terminal's form: valid UTF-8 whatever the name, one to one with the
// bytes, and the bytes given back from the text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "batch/util/json_text.hpp"
#include "batch/util/shown_text.hpp"

namespace batch {
namespace {

TEST(EscapedHostText, BytesThatAreNoUtf8AndBackslashesOnly) {
  struct Case {
    std::string bytes;
    std::string text;   // EscapedHostText
    std::string shown;  // ShownText, the terminal's
    bool escapes;
  };
  const Case cases[] = {
      {"data/B17", "data/B17", "data/B17", false},
      {"", "", "", false},
      {"M\xC3\xBCller/\xC3\x84RZTE", "M\xC3\xBCller/\xC3\x84RZTE",
       "M\xC3\xBCller/\xC3\x84RZTE", false},
      {"bad\xFFutf8", "bad\\xFFutf8", "bad\\xFFutf8", true},
      {"bad\\xFFutf8", "bad\\\\xFFutf8", "bad\\\\xFFutf8", true},
      {"a\\b", "a\\\\b", "a\\\\b", true},
      // A cut character, a surrogate, an overlong form: each byte.
      {"\xC3", "\\xC3", "\\xC3", true},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80", true},
      {"\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF", true},
      // Controls and hidden characters are the terminal's to show; the
      // report and the database keep them as they are.
      {"new\nline\x1B", "new\nline\x1B", "new\\u{000A}line\\u{001B}", false},
      {"rtl\xE2\x80\xAEgnp", "rtl\xE2\x80\xAEgnp", "rtl\\u{202E}gnp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(EscapedHostText(c.bytes), c.text);
    EXPECT_EQ(ShownText(c.bytes), c.shown);
    EXPECT_EQ(HostTextEscapes(c.bytes), c.escapes);
    EXPECT_EQ(HostBytesOfText(c.text), c.bytes);
  }
}

TEST(EscapedHostText, NamesThatDifferStayDifferent) {
  // Every name of up to three bytes from an alphabet of the bytes that
  // make escapes and those that look like one.
  const std::string alphabet = {'\\', 'x', 'F', '\xFF', '\xC3', '\xBC'};
  std::vector<std::string> names = {""};
  for (std::size_t length = 0; length < 3; ++length) {
    const std::size_t shorter = names.size();
    for (std::size_t i = 0; i < shorter; ++i) {
      if (names[i].size() != length) continue;
      for (const char c : alphabet) names.push_back(names[i] + c);
    }
  }
  std::set<std::string> texts;
  for (const std::string& name : names) {
    const std::string text = EscapedHostText(name);
    EXPECT_TRUE(texts.insert(text).second) << text;
    EXPECT_EQ(HostBytesOfText(text), name) << text;
    // Valid UTF-8: a strict parser takes it as a JSON string.
    EXPECT_NO_THROW(nlohmann::json::parse(JsonString(text))) << text;
  }
}

TEST(EscapedHostText, AMemberWithTheBytesBesideItWhenItEscapes) {
  std::string text;
  JsonObject line(&text);
  line.AddHostName("code", "a\xFF/B17")
      .AddHostName("folder", "plain")
      .AddHostName("path", "a\\b");
  line.End();
  EXPECT_EQ(text, R"({"code":"a\\xFF/B17","code_bytes":"61ff2f423137",)"
                  R"("folder":"plain","path":"a\\\\b","path_bytes":"615c62"})"
                  "\n");
}

}  // namespace
}  // namespace batch
