// A stored text as a JSON string: read in the code page, escaped where
// JSON asks, parsed back by a JSON reader to what the code page reads,
// whatever mix of plain bytes, high bytes and bytes to escape it holds.
#include "batch/util/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "services/codepage/code_page.hpp"

namespace batch {
namespace {

using services::codepage::CodePage;

TEST(JsonText, ReadInTheCodePageAndEscapedWhereJsonAsks) {
  const struct Case {
    const char* name;
    int code_page;
    std::string stored;
    std::string json;  // as written, quotes and all
  } cases[] = {
      {"ascii", 437, "SMITH JOHN", "\"SMITH JOHN\""},
      {"empty", 850, "", "\"\""},
      {"a quote and a backslash", 437, "A\"B\\C", "\"A\\\"B\\\\C\""},
      {"control bytes", 437, std::string("\x01\t\n\0Z", 5),
       "\"\\u0001\\t\\n\\u0000Z\""},
      {"high bytes in 850", 850, "Jo\xC6o \xE0scar", "\"João Óscar\""},
      {"the same bytes in 437", 437, "Jo\xC6o \xE0scar", "\"Jo╞o αscar\""},
      {"high first and last", 866, "\x88\xA2\xA0\xAD", "\"Иван\""},
      {"high bytes beside escapes", 850, "\xC6\"\xC6\\\x01\xE0",
       "\"ã\\\"ã\\\\\\u0001Ó\""},
      {"an undefined byte", 857, "A\xD5", "\"A\uFFFD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CodePage page = *CodePage::OfNumber(c.code_page);
    std::string out = "[";
    AppendJsonText(c.stored, page, &out);
    EXPECT_EQ(out, "[" + c.json);
    out += "]";
    EXPECT_EQ(nlohmann::json::parse(out)[0], nlohmann::json::parse(c.json));
  }
}

}  // namespace
}  // namespace batch
