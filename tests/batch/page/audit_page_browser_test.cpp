// The audit page in a real browser: headless Chromium loads the page the
// module wrote (its DOM after loading) and prints it to PDF, and the
// printed text, read back by pdftotext, opens with the verdict (the exit
// status, the codes that fail --strict shown as exported and failing,
// the records that need a look), and holds the totals, the failed code
// and every record that needs a look, while the ordinary left-outs,
// folded on screen, are left to their counts. Names that look like
// markup stay text. Skips only when Chromium is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/page/audit_page_sample.hpp"
#include "support/browser.hpp"
#include "support/temp_dir.hpp"

namespace batch {
namespace {

namespace fs = std::filesystem;
using test_support::FindProgram;
using test_support::ReadFile;
using test_support::RunShell;
using test_support::TempDir;
using test_support::Unspaced;
using test_support::WriteFile;

class AuditPageInBrowser : public testing::Test {
 protected:
  void SetUp() override {
    chromium_ = FindProgram({"chromium", "chromium-browser"});
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed";
    WriteFile(page_,
              page_sample::Render(page_sample::Sample(), dir_.path().string()));
  }

  // Chromium's command line for the page, headless, with a profile of its
  // own in the temporary folder; no sandbox as root, where it cannot have
  // one. `what` is --dump-dom or --print-to-pdf=FILE.
  std::string Chromium(const std::string& what) const {
    return test_support::ChromiumCommand(chromium_, dir_ / "profile", what,
                                         page_);
  }

  TempDir dir_;
  fs::path page_ = dir_ / "audit.html";
  std::string chromium_;
};

TEST_F(AuditPageInBrowser, MarkupInNamesStaysTextAndNothingIsLoaded) {
  const fs::path dom = dir_ / "dom.html";
  const fs::path log = dir_ / "chromium.log";
  ASSERT_EQ(RunShell(Chromium("--virtual-time-budget=3000 --dump-dom") + " >'" +
                     dom.string() + "' 2>'" + log.string() + "'"),
            0)
      << ReadFile(log);
  const std::string text = ReadFile(dom);
  ASSERT_NE(text.find("</html>"), std::string::npos) << text;
  // The DOM after loading: the names are text nodes, no element was made
  // of them.
  EXPECT_EQ(text.find("<script"), std::string::npos);
  EXPECT_EQ(text.find("<img"), std::string::npos);
  EXPECT_NE(text.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(text.find("E9&lt;script&gt;alert(2)&lt;/script&gt;"),
            std::string::npos);
  EXPECT_NE(text.find("&lt;script&gt;"), std::string::npos);
  // The ordinary left-outs are in the DOM, folded in closed details.
  EXPECT_NE(text.find("<details class=\"ordinary\">"), std::string::npos);
  EXPECT_EQ(text.find("<details class=\"ordinary\" open"), std::string::npos);
  EXPECT_NE(text.find("||||||SMITH"), std::string::npos);
}

// The print, read back: its first page is the verdict; the records that
// need a look are on paper, the ordinary ones (in closed <details> on
// screen, left out of the print by its stylesheet) only by their counts.
// That the print stylesheet applied also shows that the page's policy let
// its own stylesheet apply.
TEST_F(AuditPageInBrowser, ThePrintLeadsWithTheVerdictAndHoldsWhatNeedsALook) {
  const fs::path pdf = dir_ / "audit.pdf";
  const fs::path log = dir_ / "chromium.log";
  ASSERT_EQ(RunShell(Chromium("--no-pdf-header-footer --print-to-pdf='" +
                              pdf.string() + "'") +
                     " >'" + log.string() + "' 2>&1"),
            0)
      << ReadFile(log);
  ASSERT_TRUE(fs::exists(pdf)) << ReadFile(log);
  const auto text_of = [&](const std::string& pages, const char* name) {
    const fs::path txt = dir_ / name;
    EXPECT_EQ(RunShell("pdftotext " + pages + " -enc UTF-8 '" + pdf.string() +
                       "' '" + txt.string() + "'"),
              0)
        << "pdftotext (poppler-utils) is needed to read the print back";
    return Unspaced(ReadFile(txt));
  };
  const std::string first = text_of("-f 1 -l 1", "first.txt");
  const std::string printed = text_of("", "audit.txt");
  // The list of codes, as its columns stand on paper.
  const std::string laid_out = text_of("-layout", "layout.txt");

  // The first page: the verdict, what needs attention, what needs a look.
  for (const char* shown :
       {"Verdict: not to be signed off as it stands",
        "Exit status 65: a code or a leftover fails --strict's checks",
        "4 codes: 3 exported, 1 failed; 2 of them export and fail --strict's "
        "checks.",
        "7 records of 3 codes need a look; 1 leftover",
        "B17 exported, fails --strict fails --strict: live_not_exported: key "
        "records 8, 9",
        "E9<script>alert(2)</script> failed cannot open E9.ADD",
        "notes.txt skipped not a key file",
        "live_past_key_count a live key past the key count key record 12",
        "key_count_past_end a key count past the end of NAME.KEY key records "
        "5–6",
        "OLD.CSV (fails --strict)"}) {
    EXPECT_NE(first.find(Unspaced(shown)), std::string::npos) << shown;
  }
  // Every record that needs a look, in full, in its code's section.
  for (const char* shown :
       {"Key records of B17 that need a look", "FAR AWAY", "BELL\\x07RING",
        "\\x07 (byte 7) in line2 at offset 57", "MÄHLER",
        "Orphans of B17 that need a look", "<img src=x onerror=alert(1)>",
        "no key at all unreferenced_orphan",
        "5–6 (2 records) "
        "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00",
        "ANNA", "Fails --strict: live_not_exported: key records 8, 9",
        "Failed: cannot open E9.ADD (error 53: file not found)",
        // the ordinary left-outs, counted
        "Left out, and ordinary: 3 key records (2 deleted, 1 pointer 2 or "
        "less) and 3 orphans",
        "This page lists 9 of their 9 rows, folded under their codes and on "
        "screen only",
        // the totals beside their identities
        "key records 20 = walked inside the file 15 + past the key count 5 ✓",
        "walked 17 = exported 10 + left out while walked 7 ✓",
        "address records 21 = not read (records 1 and 2) 6 + reached 11 + "
        "orphans 4 ✓",
        "codes 4 = exported 3 + file empty 0 + checked 0 + failed 1 ✓",
        // the run
        "addrexport-batch --all", "--strict", "ledger.jsonl", "audit.html",
        "/data/billing", "1.0.0", "SHA256SUMS"}) {
    EXPECT_NE(printed.find(Unspaced(shown)), std::string::npos) << shown;
  }
  for (const char* line :
       {"Key records Exported Left out Need a look Orphans Status Code",
        "11 5 6 4 4 exported, fails --strict B17",
        "3 3 2 2 0 exported, fails --strict C20", "2 2 0 0 0 exported D4",
        "4 0 4 1 0 failed E9<script>alert(2)</script>"}) {
    EXPECT_NE(laid_out.find(Unspaced(line)), std::string::npos) << line;
  }
  // The ordinary left-outs are not on paper, one by one.
  for (const char* ordinary :
       {"||||||SMITH", "||||||JONES", "SMITH & SONS", "TAB\\x09IN NAME",
        "MÄHLER GMBH", "||||||BEN", "CARL", "DORA"}) {
    EXPECT_EQ(printed.find(Unspaced(ordinary)), std::string::npos) << ordinary;
  }
}

}  // namespace
}  // namespace batch
