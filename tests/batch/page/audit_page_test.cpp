// The audit page as text: escaping of everything the files hold, the
// fragments, the verdict first, the records that need a look in full and
// the ordinary ones counted and listed up to the bounds, identities that
// do not hold shown as such, pages larger than a spool's memory, and a
// golden page compared byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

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

std::string HtmlArchive(std::string_view bytes, int code_page = 437) {
  std::string out;
  AppendHtmlArchiveText(
      bytes, *services::codepage::CodePage::OfNumber(code_page), &out);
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

TEST(HtmlText, TheArchivesTextIsReadInTheRunsCodePage) {
  EXPECT_EQ(HtmlArchive("M\x8EHLER"), "MÄHLER");
  EXPECT_EQ(HtmlArchive("\x81\x94\xE1"), "üöß");
  EXPECT_EQ(HtmlArchive("A\x01<"), "A<span class=\"esc\">\\x01</span>&lt;");
  // Bytes 128..255 that look like UTF-8 are still the code page's.
  EXPECT_EQ(HtmlArchive("\xC3\x84"), "├ä");
  // "São João" as code page 850 stores it, read in 437 and in 850; a
  // control byte is the byte it is in every code page, and a byte the
  // code page leaves undefined is U+FFFD, as in every text form.
  EXPECT_EQ(HtmlArchive("S\xC6o Jo\xC6o"), "S╞o Jo╞o");
  EXPECT_EQ(HtmlArchive("S\xC6o Jo\xC6o", 850), "São João");
  EXPECT_EQ(HtmlArchive("\xE0\x07", 850), "Ó<span class=\"esc\">\\x07</span>");
  EXPECT_EQ(HtmlArchive("\xD5", 857), "\uFFFD");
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

// The records that need a look are listed in full, each once, in the
// section of its code with the check it fails (the records past the end
// of NAME.KEY as one row); the ordinary left-outs are counted by reason and
// listed, folded, apart. A code with nothing of either has no section.
TEST_F(AuditPageText, ListsWhatNeedsALookInFullAndTheOrdinaryFolded) {
  const std::string page = Page(Sample());
  struct Look {
    std::string id;
    std::string cells;
  };
  const Look looks[] = {
      {"c1-k8", "<td class=\"n\">8</td><td class=\"name\">FAR AWAY</td>"},
      {"c1-k9",
       "<td class=\"n\">9</td><td class=\"name\">BELL<span "
       "class=\"esc\">\\x07</span>RING</td>"},
      {"c1-k12", "<td class=\"n\">12</td><td class=\"name\">MÄHLER</td>"},
      {"c1-a5",
       "<td class=\"n\">5</td><td class=\"name\">&lt;img src=x "
       "onerror=alert(1)&gt;</td>"},
      {"c2-k5", "<td class=\"n\">5–6 (2 records)</td>"},
      {"c4-k2", "<td class=\"n\">2</td><td class=\"name\">ANNA</td>"},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.id);
    EXPECT_EQ(Count(page, "<tr id=\"" + look.id + "\">" + look.cells), 1u);
  }
  EXPECT_EQ(Count(page, "<tr id=\"c"), std::size(looks));
  EXPECT_EQ(Count(page, "<code class=\"check\">live_not_exported</code></td>"),
            2u);
  EXPECT_EQ(Count(page, "<code class=\"check\">key_count_past_end</code></td>"),
            1u);
  // The ordinary ones: B17's three keys and three orphans, E9's three keys
  // past the count, folded in closed details.
  for (const char* row :
       {"<tr><td class=\"n\">3</td><td class=\"name\">||||||SMITH</td>",
        "<tr><td class=\"n\">5</td><td class=\"name\">&lt;script&gt;</td>",
        "<tr><td class=\"n\">6</td><td class=\"name\">||||||JONES</td>",
        "<tr><td class=\"n\">4</td><td class=\"name\">MÄHLER GMBH</td>",
        "<tr><td class=\"n\">7</td><td class=\"name\">SMITH &amp; SONS</td>",
        "<tr><td class=\"n\">10</td><td class=\"name\">TAB<span "
        "class=\"esc\">\\x09</span>IN NAME</td>",
        "<tr><td class=\"n\">3</td><td class=\"name\">||||||BEN</td>",
        "<tr><td class=\"n\">4</td><td class=\"name\">CARL</td>",
        "<tr><td class=\"n\">5</td><td class=\"name\">DORA</td>"}) {
    EXPECT_EQ(Count(page, row), 1u) << row;
  }
  EXPECT_EQ(Count(page, "<tr><td class=\"n\">"), 9u);
  EXPECT_EQ(Count(page, "<details class=\"ordinary\">"), 2u);
  EXPECT_EQ(Count(page, "<details class=\"ordinary\" open"), 0u);
  EXPECT_EQ(Count(page,
                  "Left out, and ordinary: 3 key records (2 deleted, 1 pointer "
                  "2 or less) and 3 orphans (1 no key, not passing the "
                  "selection, 1 only keys not live, 1 only keys past the "
                  "count)."),
            1u);
  EXPECT_EQ(Count(page,
                  "Left out, and ordinary: 3 key records (3 past the key "
                  "count, not live) and 0 orphans."),
            1u);
  // D4 has nothing left out: a line in the list, no section.
  EXPECT_EQ(Count(page, "<section class=\"code"), 3u);
  EXPECT_EQ(Count(page, "Code D4"), 0u);
}

// The page's head names the code page of the run, and the archive's text
// is read in it; a code whose text looks like another code page says so
// in its section, which it has for that alone, kept on paper.
TEST_F(AuditPageText, TheArchivesTextInTheRunsCodePageAndTheHint) {
  page_sample::Run sample = Sample();
  sample.codes[0].left_out[1].name = "S\xC6o Jo\xC6o";  // 850's São João
  const std::string as_437 = Page(sample);
  sample.run.code_page = *services::codepage::CodePage::OfNumber(850);
  const std::string as_850 = Page(sample);
  EXPECT_EQ(Count(as_437, " · report version 2 · code page 437 · "), 1u);
  EXPECT_EQ(Count(as_850, " · report version 2 · code page 850 · "), 1u);
  EXPECT_EQ(Count(as_437, "<td class=\"name\">S╞o Jo╞o</td>"), 1u);
  EXPECT_EQ(Count(as_850, "<td class=\"name\">São João</td>"), 1u);
  EXPECT_EQ(Count(as_850, "S╞o"), 0u);
  EXPECT_EQ(Count(as_437,
                  "<p class=\"hint\">Its text, read in code page 437: <span "
                  "class=\"text\">2 fields look like code page 850 (or 852, "
                  "775); try --codepage 850</span></p>"),
            1u);

  // In the verdict, among the codes that need attention.
  EXPECT_EQ(Count(as_437,
                  "<a href=\"#code-2\">C20</a></td><td class=\"status "
                  "s-exported\">exported<span class=\"fails\">, fails "
                  "--strict</span></td><td>fails --strict: key_count_past_end: "
                  "key count 6, key records 5, 6 past the end of NAME.KEY; its "
                  "text, read in code page 437: 2 fields look like code page "
                  "850 (or 852, 775); try --codepage 850</td>"),
            1u);

  // D4 alone has nothing left out and no section; with a hint, its
  // section of attention, which the print keeps, and the verdict's look.
  page_sample::Run d4 = page_sample::Clean();
  EXPECT_EQ(Count(Page(d4), "<section class=\"code"), 0u);
  d4.codes[0].code.hint =
      "1 field looks like code page 866; try --codepage 866";
  const std::string page = Page(d4);
  EXPECT_EQ(Count(page, "<section class=\"code attention\" id=\"code-1\">"),
            1u);
  EXPECT_EQ(Count(page, "try --codepage 866"), 2u);
  EXPECT_EQ(Count(page,
                  "v-look\">\n<h2>Verdict: to be signed off only after "
                  "a look"),
            1u);
}

// Every link of the page leads to one place on it: the verdict's to the
// records and files, the codes' to their sections.
TEST_F(AuditPageText, EveryLinkLeadsToOnePlace) {
  const std::string page = Page(Sample());
  std::size_t links = 0;
  for (std::size_t at = page.find("href=\"#"); at != std::string::npos;
       at = page.find("href=\"#", at + 1)) {
    const std::size_t end = page.find('"', at + 7);
    const std::string id = page.substr(at + 7, end - at - 7);
    EXPECT_EQ(Count(page, "id=\"" + id + "\""), 1u) << id;
    ++links;
  }
  EXPECT_GT(links, 10u);
  // The verdict names B17's records that need a look by their rows.
  EXPECT_EQ(Count(page,
                  "<td><code class=\"check\">live_not_exported</code> a live "
                  "key's record not exported</td><td>key records <a "
                  "href=\"#c1-k8\">8</a>, <a href=\"#c1-k9\">9</a></td>"),
            1u);
  EXPECT_EQ(Count(page, "key records <a href=\"#c2-k5\">5–6</a>"), 1u);
  EXPECT_EQ(Count(page, "address record <a href=\"#c1-a5\">5</a>"), 1u);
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
  EXPECT_NE(page.find("3 orphans given, the code's totals say 4."),
            std::string::npos);
  EXPECT_NE(page.find("<li>1 list of records given disagrees with the code's "
                      "totals.</li>"),
            std::string::npos);
}

TEST_F(AuditPageText, APageLargerThanItsSpoolsMemory) {
  // 40 codes of 2000 keys each that need a look: every one is listed, and
  // the sections spill to a file.
  page_sample::Run sample = Sample();
  sample.codes.clear();
  for (int c = 0; c < 40; ++c) {
    CodeInput input;
    input.code.label = "L" + std::to_string(c);
    Totals& totals = input.code.totals.walked;
    totals.key_count = 2001;
    totals.key_records = 2000;
    totals.walked = 2000;
    page_sample::SetFate(totals, KeyFate::kControlByte, 2000);
    for (int k = 2; k < 2002; ++k) {
      input.left_out.push_back(page_sample::Key(k, "K" + std::to_string(k), 3,
                                                KeyFate::kControlByte, true));
    }
    sample.codes.push_back(std::move(input));
  }
  sample.end.totals = page_sample::SumOf(sample.codes);
  sample.end.codes_by_status = {40, 0, 0, 0};
  const std::string page = Page(sample);
  EXPECT_GT(page.size(), 4 * services::files::Spool::kBufferBytes);
  EXPECT_EQ(Count(page, "<td>control byte in the address record</td>"), 80000u);
  EXPECT_EQ(Count(page, ">K2001</td>"), 40u);
  // The verdict names the first few of each code and counts the rest.
  EXPECT_EQ(Count(page, "<a href=\"#c40-k9\">9</a> and 1992 more"), 1u);
  EXPECT_EQ(Count(page, "href=\"#code-40\""), 3u);
  EXPECT_EQ(page.rfind("</html>\n"), page.size() - 8);
  EXPECT_EQ(Count(page, "does not hold"), 0u);
  // Nothing left behind in the spools' folder.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// The ordinary left-outs are listed up to the page's bounds, in the order
// of the codes, and counted beyond them, the page saying so; a code with
// nothing else to show and none listed has no section.
TEST_F(AuditPageText, OrdinaryLeftOutsAreListedUpToTheBounds) {
  // Codes of `deleted` deleted keys, the last one with a key that needs a
  // look too; at most 3 listed of a code, 5 in all.
  page_sample::Run sample = Sample();
  sample.run.listed_per_code = 3;
  sample.run.listed_in_all = 5;
  sample.codes.clear();
  sample.end = {};
  const int deleted[] = {4, 2, 2, 1};
  for (std::size_t c = 0; c < std::size(deleted); ++c) {
    CodeInput input;
    input.code.label = "D" + std::to_string(c + 1);
    Totals& totals = input.code.totals.walked;
    const bool look = c + 1 == std::size(deleted);
    totals.walked = static_cast<std::uint64_t>(deleted[c]) + (look ? 1 : 0);
    totals.key_count = static_cast<std::int64_t>(totals.walked) + 1;
    totals.key_records = totals.walked;
    page_sample::SetFate(totals, KeyFate::kDeleted,
                         static_cast<std::uint64_t>(deleted[c]));
    for (int k = 0; k < deleted[c]; ++k) {
      input.left_out.push_back(page_sample::Key(
          k + 2, "||||||K" + std::to_string(k), 3, KeyFate::kDeleted, false));
    }
    if (look) {
      page_sample::SetFate(totals, KeyFate::kBeyondAddressFile, 1);
      input.left_out.push_back(page_sample::Key(
          deleted[c] + 2, "FAR", 99, KeyFate::kBeyondAddressFile, true));
    }
    sample.codes.push_back(std::move(input));
  }
  sample.end.totals = page_sample::SumOf(sample.codes);
  sample.end.codes_by_status = {4, 0, 0, 0};
  const std::string page = Page(sample);
  // D1: the first 3 of its 4; D2: the 2 left in all; D3 and D4 none.
  EXPECT_EQ(Count(page, "<tr><td class=\"n\">"), 5u);
  EXPECT_EQ(Count(page,
                  "Listed here: the first 3 of 4 rows (the page lists 3 "
                  "of a code, 5 in all)"),
            1u);
  EXPECT_EQ(Count(page, "<summary>Listed here: every one</summary>"), 1u);
  EXPECT_EQ(Count(page, "id=\"code-3\""), 0u);
  EXPECT_EQ(Count(page, "<section class=\"code plain\""), 2u);
  EXPECT_EQ(Count(page, "<section class=\"code attention\" id=\"code-4\">"),
            1u);
  EXPECT_EQ(Count(page,
                  "<p class=\"unlisted\">Not listed here: the page lists "
                  "up to 5 ordinary left-outs in all"),
            1u);
  // Each is counted, in its code and in the verdict, with where to find
  // every one.
  EXPECT_EQ(Count(page, "Left out, and ordinary: 2 key records (2 deleted)"),
            1u);
  EXPECT_NE(page.find("9 key records (9 deleted) and 0 orphans; counted by "
                      "reason in the totals and in each code's section; "
                      "every one is a row of the database's key_records or "
                      "orphans view (--database) and a line of the report "
                      "(--report). This page lists 5 of their 9 rows"),
            std::string::npos);
}

// The page opens with its verdict, before the totals and the codes: the
// exit status in words, and whether anything stands in the way of signing
// the run off.
TEST_F(AuditPageText, TheVerdictComesFirstAndSaysWhatStandsInTheWay) {
  const auto clean = page_sample::Clean;
  struct Case {
    std::string name;
    page_sample::Run sample;
    std::string verdict;  // its class and headline
    std::string says;     // and a line of it
  };
  std::vector<Case> cases;
  cases.push_back({"the sample: 65", Sample(),
                   "v-fail\">\n<h2>Verdict: not to be signed off as it stands",
                   "Exit status <b class=\"exit-status\">65</b>: a code or a "
                   "leftover fails --strict's checks"});
  cases.push_back({"clean", clean(),
                   "v-pass\">\n<h2>Verdict: nothing stands in the way of "
                   "signing off",
                   "<li>No record or file of a code needs a look; 0 leftovers "
                   "in the output folders; 0 names skipped.</li>"});
  Case broken{"a total that does not add up", clean(), "v-fail\"", ""};
  broken.sample.end.totals.walked.walked += 1;
  broken.says = "<li>3 identities of the totals below do not hold.</li>";
  cases.push_back(broken);
  Case skipped{"a name skipped", clean(), "v-look\"",
               "<td class=\"text\">notes.txt</td><td class=\"status "
               "s-skipped\">skipped</td><td>not a key file</td>"};
  skipped.sample.end.skipped = {{"notes.txt", "not a key file"}};
  cases.push_back(skipped);
  // B17 without --strict: exported, its records still need a look.
  Case look{"without --strict", Sample(),
            "v-look\">\n<h2>Verdict: to be "
            "signed off only after a look",
            "4 records need a look "
            "(live_not_exported, live_past_key_count, unreferenced_orphan)"};
  look.sample.codes = {look.sample.codes[0]};
  look.sample.codes[0].code.strict_failures.reset();
  look.sample.end.totals = page_sample::SumOf(look.sample.codes);
  look.sample.end.codes_by_status = {1, 0, 0, 0};
  look.sample.end.exit_status = 0;
  look.sample.end.strict_checks.clear();
  look.sample.end.leftovers.clear();
  look.sample.end.skipped.clear();
  cases.push_back(look);
  Case missing{"an input missing", clean(), "v-fail\"",
               "Exit status <b class=\"exit-status\">66</b>: an input "
               "missing or unreadable, or --all converted nothing, as the run "
               "stood when this page was written."};
  missing.sample.end.exit_status = 66;
  cases.push_back(missing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Page(c.sample);
    EXPECT_EQ(
        Count(page, "<section id=\"verdict\" class=\"verdict " + c.verdict),
        1u);
    EXPECT_EQ(Count(page, c.says), 1u);
    const std::size_t verdict = page.find("id=\"verdict\"");
    EXPECT_LT(page.find("<header>"), verdict);
    EXPECT_LT(verdict, page.find("id=\"summary\""));
    EXPECT_LT(page.find("id=\"summary\""), page.find("id=\"codes\""));
  }
  EXPECT_EQ(Count(Page(look.sample),
                  "<li>Without --strict: what needs a look is what plain "
                  "--strict would fail the run on.</li>"),
            1u);
}

// A code that exports and fails a check of --strict keeps its status and
// is shown as both, never as failed: in the verdict, its line and its
// section. The leftover check's failure is said of the leftover.
TEST_F(AuditPageText, ACodeThatExportsAndFailsStrictIsShownAsBoth) {
  const page_sample::Run sample = Sample();
  const std::string page = Page(sample);
  const std::string both =
      "exported<span class=\"fails\">, fails --strict</span>";
  EXPECT_EQ(Count(page,
                  "<td class=\"text\"><a href=\"#code-1\">B17</a></td>"
                  "<td class=\"status s-exported\">" +
                      both +
                      "</td><td>fails --strict: live_not_exported: key "
                      "records 8, 9; fails --strict: "
                      "live_past_key_count: key record 12; fails "
                      "--strict: unreferenced_orphan: address record "
                      "5</td>"),
            1u);
  EXPECT_EQ(
      Count(page,
            "  exported" +
                std::string("<span class=\"fails\">, fails --strict</span>   "
                            "<a href=\"#code-1\">B17</a>\n")),
      1u);
  EXPECT_EQ(Count(page,
                  "<p class=\"code-head\"><span class=\"status "
                  "s-exported\">" +
                      both + "</span>"),
            2u);
  EXPECT_EQ(Count(page, "Fails --strict: <span class=\"text\">"), 4u);
  EXPECT_EQ(Count(page,
                  "<li>4 codes: 3 exported, 1 failed; 2 of them export "
                  "and fail --strict's checks.</li>"),
            1u);
  EXPECT_EQ(Count(page,
                  "<li>--strict made its checks: live_not_exported, "
                  "live_past_key_count, key_count_past_end, cut_record, "
                  "unreferenced_orphan, leftover.</li>"),
            1u);
  // Only E9 is failed, in the verdict and in the list.
  EXPECT_EQ(Count(page, "s-failed\">failed</span>"), 2u);
  EXPECT_EQ(Count(page, "s-failed\">failed</td>"), 1u);
  EXPECT_EQ(Count(page,
                  "<td>OLD.CSV <span class=\"fails\">(fails --strict)</span>"
                  "</td>"),
            1u);
  page_sample::Run other = sample;
  other.end.strict_checks = {StrictCheck::kLiveNotExported};
  EXPECT_EQ(Count(Page(other), "<td>OLD.CSV</td>"), 1u);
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
  // Names as the reports write them (a byte that is no UTF-8 as \xFF, a
  // backslash doubled): shown as the page shows every name.
  input.name = "bad\\xFFutf8/a\\\\b/B17.KEY";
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
  EXPECT_EQ(Count(page,
                  "<td class=\"text\">bad<span class=\"esc\">\\xFF</span>"
                  "utf8/a\\b/B17.KEY</td>"),
            1u);
  EXPECT_EQ(Count(page,
                  "1 code changed, 0 new, 0 gone: 0 records now "
                  "exported, 1 now left out; 1 input changed"),
            1u);
  EXPECT_LT(page.find("id=\"verdict\""), page.find("id=\"changes\""));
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
