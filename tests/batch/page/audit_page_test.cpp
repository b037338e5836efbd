// The audit page as text: escaping of everything the files hold, the
// fragments, identities that do not hold shown as such, pages larger than
// a spool's memory, and a golden page compared byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "batch/page/audit_page_sample.hpp"
#include "batch/util/html_text.hpp"
#include "support/temp_dir.hpp"

namespace batch {
namespace {

namespace fs = std::filesystem;
using page_sample::CodeInput;
using page_sample::Render;
using page_sample::Sample;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

std::string Html(std::string_view host) {
  std::string out;
  AppendHtmlText(host, &out);
  return out;
}

std::string HtmlCp437(std::string_view cp437) {
  std::string out;
  AppendHtmlCp437(cp437, &out);
  return out;
}

TEST(HtmlText, EscapesMarkupAndShowsWhatHasNoGlyph) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {R"x(<img src=x onerror="a('b')">)x",
       "&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;"},
      {"A&B", "A&amp;B"},
      {"Zürich", "Zürich"},
      // A control character of a name as the terminal shows it too; a byte
      // that is no UTF-8 as the byte it is.
      {"bell\x07", "bell<span class=\"esc\">\\u{0007}</span>"},
      {std::string("nul\0", 4), "nul<span class=\"esc\">\\u{0000}</span>"},
      {"del\x7F", "del<span class=\"esc\">\\u{007F}</span>"},
      {"tab\tx", "tab<span class=\"esc\">\\u{0009}</span>x"},
      {"c1\u0085x", "c1<span class=\"esc\">\\u{0085}</span>x"},
      {"line\u2028x", "line<span class=\"esc\">\\u{2028}</span>x"},
      {"bad\xFF", "bad<span class=\"esc\">\\xFF</span>"},
      {"cut\xC3", "cut<span class=\"esc\">\\xC3</span>"},
      {"rtl\u202Egnp.exe", "rtl<span class=\"esc\">\\u{202E}</span>gnp.exe"},
      {"zw\u200Bj", "zw<span class=\"esc\">\\u{200B}</span>j"},
  };
  for (const Case& c : cases) EXPECT_EQ(Html(c.in), c.want) << c.in;
}

TEST(HtmlText, Cp437GoesThroughTheNameTable) {
  EXPECT_EQ(HtmlCp437("M\x8EHLER"), "MÄHLER");
  EXPECT_EQ(HtmlCp437("\x81\x94\xE1"), "üöß");
  EXPECT_EQ(HtmlCp437("A\x01<"), "A<span class=\"esc\">\\x01</span>&lt;");
  // Bytes 128..255 that look like UTF-8 are still code page 437.
  EXPECT_EQ(HtmlCp437("\xC3\x84"), "├ä");
}

TEST(HtmlFragments, FillsSlotsAndRefusesWhatIsNotThere) {
  const HtmlFragments f("<!--@one-->\n<b>{{x}}</b>{{y}}\n<!--@two-->\nplain\n");
  std::string out;
  f.Append("one", {{"y", "2"}, {"x", "1"}}, &out);
  f.Append("two", &out);
  EXPECT_EQ(out, "<b>1</b>2\nplain\n");
  EXPECT_THROW(f.Append("one", {{"x", "1"}}, &out), std::logic_error);
  EXPECT_THROW(f.Append("three", &out), std::logic_error);
  EXPECT_THROW(HtmlFragments("<!--@open\n{{x}}"), std::logic_error);
  EXPECT_THROW(HtmlFragments("<!--@a-->\n{{x"), std::logic_error);
}

class AuditPageText : public testing::Test {
 protected:
  TempDir dir_;
  std::string Page(const page_sample::Run& run) {
    return Render(run, dir_.path().string());
  }
};

TEST_F(AuditPageText, HoldsNoScriptAndLoadsNothing) {
  const std::string page = Page(Sample());
  EXPECT_EQ(Count(page, "<script"), 0u);
  EXPECT_EQ(Count(page, "<img"), 0u);
  EXPECT_EQ(Count(page, "onerror=alert"), 1u);  // as text, escaped around it
  EXPECT_EQ(Count(page, "&lt;img src=x onerror=alert(1)&gt;"), 1u);
  EXPECT_EQ(Count(page, "default-src 'none'"), 1u);
  EXPECT_EQ(Count(page, "http://"), Count(page, "http://www.w3.org/2000/svg"));
  EXPECT_EQ(Count(page, "https://"), 0u);
  EXPECT_EQ(Count(page, "src=\""), 0u);
}

TEST_F(AuditPageText, SameInputsSameBytes) {
  EXPECT_EQ(Page(Sample()), Page(Sample()));
}

TEST_F(AuditPageText, ListsEveryLeftOutKeyAndOrphanOnce) {
  const page_sample::Run sample = Sample();
  const std::string page = Page(sample);
  std::size_t keys = 0, orphans = 0;
  for (const CodeInput& input : sample.codes) {
    keys += input.left_out.size();
    orphans += input.orphans.size();
  }
  // The key row's and the orphan row's first cells.
  EXPECT_EQ(Count(page, "</td><td>no</td><td>not ") +
                Count(page, "</td><td>yes</td><td>not ") +
                Count(page, "</td><td>no</td><td>past ") +
                Count(page, "</td><td>yes</td><td>address ") +
                Count(page, "</td><td>yes</td><td>control "),
            keys);
  EXPECT_EQ(Count(page, "<td>only keys") + Count(page, "<td>no key at all"),
            orphans);
  // D4 has nothing left out: a row, no section.
  EXPECT_EQ(Count(page, "<section class=\"code\""), 3u);
  EXPECT_EQ(Count(page, "Code D4"), 0u);
}

TEST_F(AuditPageText, ShowsTotalsThatDoNotAddUp) {
  page_sample::Run sample = Sample();
  ASSERT_EQ(Count(Page(sample), "does not hold"), 0u);
  // The run's total off its codes' sum, and an identity broken in it.
  sample.end.totals.walked.by_fate[IndexOf(KeyFate::kExported)] += 1;
  const std::string page = Page(sample);
  EXPECT_NE(page.find("sum of the codes 10 <b>✗ does not hold"),
            std::string::npos);
  EXPECT_NE(page.find("walked 17 = exported 11 + left out while walked 7 "
                      "<b>✗ does not hold"),
            std::string::npos);
  // The codes by status off the codes given.
  sample = Sample();
  sample.end.codes_by_status = {4, 0, 0, 0};
  EXPECT_EQ(Count(Page(sample), "does not hold"), 2u);
}

// Every member of the table of totals that has a row on the page has one
// row in the page's totals, with the run's count of it; every status the
// page shows, one row of its own.
TEST_F(AuditPageText, EveryMemberWithARowHasOneOfItsCount) {
  const page_sample::Run sample = Sample();
  const std::string page = Page(sample);
  const auto row = [](std::string_view what) {
    return "<th scope=\"row\">" + std::string(what) + "</th>";
  };
  for (const TotalMember& member : kTotalMembers) {
    if (member.page.empty()) continue;
    SCOPED_TRACE(member.page);
    const bool kind = member.place.kind == TotalPlace::Kind::kOrphanKind;
    const std::string head = row(std::string(kind ? "pointed at by " : "") +
                                 std::string(member.page));
    EXPECT_EQ(Count(page, head), 1u);
    EXPECT_EQ(
        Count(page, head + "<td class=\"n\">" +
                        std::to_string(sample.end.totals.Over(member.total)) +
                        "</td>"),
        1u);
  }
  for (const CodeStatusRow& status : kCodeStatuses) {
    SCOPED_TRACE(status.name);
    EXPECT_EQ(Count(page, row(status.page)), OnPage(status) ? 1u : 0u);
  }
}

TEST_F(AuditPageText, SaysWhenTheListDisagreesWithTheTotals) {
  page_sample::Run sample = Sample();
  sample.codes[0].orphans.pop_back();
  const std::string page = Page(sample);
  EXPECT_NE(page.find("3 orphans listed, the code's totals say 4."),
            std::string::npos);
}

TEST_F(AuditPageText, APageLargerThanItsSpoolsMemory) {
  // 40 codes of 2000 left-out keys each: the details spill to a file.
  page_sample::Run sample = Sample();
  sample.codes.clear();
  for (int c = 0; c < 40; ++c) {
    CodeInput input;
    input.code.label = "L" + std::to_string(c);
    Totals& totals = input.code.totals.walked;
    totals.key_count = 2001;
    totals.key_records = 2000;
    totals.walked = 2000;
    page_sample::SetFate(totals, KeyFate::kPointerNotAbove2, 2000);
    for (int k = 2; k < 2002; ++k) {
      input.left_out.push_back(page_sample::Key(
          k, "K" + std::to_string(k), 1, KeyFate::kPointerNotAbove2, false));
    }
    sample.codes.push_back(std::move(input));
  }
  sample.end.totals = page_sample::SumOf(sample.codes);
  sample.end.codes_by_status = {40, 0, 0, 0};
  const std::string page = Page(sample);
  EXPECT_GT(page.size(), 4 * services::files::Spool::kBufferBytes);
  EXPECT_EQ(Count(page, "not live: address pointer 2 or less</td>"), 80000u);
  EXPECT_EQ(Count(page, ">K2001</td>"), 40u);
  EXPECT_EQ(Count(page, "href=\"#code-40\""), 1u);
  EXPECT_EQ(page.rfind("</html>\n"), page.size() - 8);
  EXPECT_EQ(Count(page, "does not hold"), 0u);
  // Nothing left behind in the spools' folder.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// The changes since an earlier run come first, every one listed with what
// the reports hold escaped; without a comparison there is no such section.
TEST_F(AuditPageText, ChangesSinceAnEarlierRunComeFirst) {
  page_sample::Run sample = Sample();
  EXPECT_EQ(Count(Page(sample), "id=\"changes\""), 0u);

  sample.end.comparison = PageComparison{"old<b>.jsonl", {}};
  std::string page = Page(sample);
  EXPECT_EQ(Count(page, "Changes since old&lt;b&gt;.jsonl"), 1u);
  EXPECT_EQ(Count(page, "<p class=\"changes-line\">no changes</p>"), 1u);
  EXPECT_EQ(Count(page, "<table class=\"changes\">"), 0u);

  Change key;
  key.kind = ChangeKind::kKeyChanged;
  key.code = "<script>alert(1)</script>";
  key.record = 7;
  key.members = {"outcome"};
  key.was = R"({"outcome":"exported"})";
  key.now = R"({"name":"<img src=x onerror=alert(2)>","outcome":"not_live"})";
  Change input;
  input.kind = ChangeKind::kInputChanged;
  input.name = "data/B17.KEY";
  input.was = R"({"sha256":"aa"})";
  input.now = R"({"sha256":"bb"})";
  sample.changes = {key, input};
  sample.end.comparison->counts.codes_changed = 1;
  sample.end.comparison->counts.now_left_out = 1;
  sample.end.comparison->counts.inputs_changed = 1;
  page = Page(sample);
  EXPECT_EQ(Count(page, "<script"), 0u);
  EXPECT_EQ(Count(page, "<img"), 0u);
  EXPECT_EQ(Count(page, "Every change: 2"), 1u);
  EXPECT_EQ(Count(page,
                  "<td>key record changed</td>"
                  "<td class=\"text\">&lt;script&gt;alert(1)&lt;/script&gt;"
                  "</td><td class=\"text\">key record 7</td>"
                  "<td>outcome</td>"),
            1u);
  EXPECT_EQ(Count(page, "<td class=\"text\">data/B17.KEY</td>"), 1u);
  EXPECT_EQ(Count(page,
                  "1 code changed, 0 new, 0 gone: 0 records now "
                  "exported, 1 now left out; 1 input changed"),
            1u);
  EXPECT_LT(page.find("id=\"changes\""), page.find("id=\"summary\""));
}

// The golden page: the sample's page byte for byte. Written anew only
// when ADDREXPORT_WRITE_GOLDEN is set, and then the test says so.
TEST_F(AuditPageText, MatchesTheGoldenPage) {
  const fs::path golden = fs::path(ADDREXPORT_TEST_SOURCE_DIR) /
                          "batch/page/golden/audit_page.html";
  const std::string page = Page(Sample());
  if (std::getenv("ADDREXPORT_WRITE_GOLDEN") != nullptr) {
    WriteFile(golden, page);
    GTEST_SKIP() << "wrote " << golden;
  }
  ASSERT_TRUE(fs::exists(golden))
      << golden << " is missing; run with ADDREXPORT_WRITE_GOLDEN=1";
  EXPECT_TRUE(ReadFile(golden) == page)
      << "the page differs from " << golden
      << "; if the change is meant, run with ADDREXPORT_WRITE_GOLDEN=1";
}

}  // namespace
}  // namespace batch
