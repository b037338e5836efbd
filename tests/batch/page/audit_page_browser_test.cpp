// The audit page in a real browser: headless Chromium loads the page the
// module wrote (its DOM after loading) and prints it to PDF, and the
// printed text, read back by pdftotext, holds every left-out key record,
// every orphan, the totals and the failed code. Names that look like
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
using page_sample::CodeInput;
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
}

// The records are in closed <details>: only the print stylesheet unfolds
// them, so finding them on paper also shows that the page's policy let its
// own stylesheet apply.
TEST_F(AuditPageInBrowser, ThePrintHoldsEveryRecordTheTotalsAndTheFailure) {
  const fs::path pdf = dir_ / "audit.pdf";
  const fs::path log = dir_ / "chromium.log";
  ASSERT_EQ(RunShell(Chromium("--no-pdf-header-footer --print-to-pdf='" +
                              pdf.string() + "'") +
                     " >'" + log.string() + "' 2>&1"),
            0)
      << ReadFile(log);
  ASSERT_TRUE(fs::exists(pdf)) << ReadFile(log);
  const fs::path txt = dir_ / "audit.txt";
  ASSERT_EQ(RunShell("pdftotext -enc UTF-8 '" + pdf.string() + "' '" +
                     txt.string() + "'"),
            0)
      << "pdftotext (poppler-utils) is needed to read the print back";
  const std::string printed = Unspaced(ReadFile(txt));

  const page_sample::Run sample = page_sample::Sample();
  for (const CodeInput& input : sample.codes) {
    SCOPED_TRACE(input.code.label);
    // Each code's details, unfolded on paper.
    if (!input.left_out.empty()) {
      EXPECT_NE(
          printed.find(Unspaced("Left-out key records of " + input.code.label +
                                ": " + std::to_string(input.left_out.size()))),
          std::string::npos);
    }
    for (const PageLeftOutKey& key : input.left_out) {
      // Each row: its record and its reason (the names below).
      EXPECT_NE(printed.find(std::to_string(key.record)), std::string::npos);
      EXPECT_NE(printed.find(Unspaced(RowOf(key.reason).page)),
                std::string::npos);
    }
    for (const PageOrphan& orphan : input.orphans) {
      EXPECT_NE(printed.find(std::to_string(orphan.record)), std::string::npos);
    }
  }
  // The names, as a person reads them on paper.
  for (const char* shown :
       {"||||||SMITH", "<script>", "||||||JONES", "FAR AWAY", "BELL\\x07RING",
        "MÄHLER", "ANNA", "||||||BEN", "CARL", "DORA", "MÄHLER GMBH",
        "<img src=x onerror=alert(1)>", "SMITH & SONS", "TAB\\x09IN NAME",
        "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00",
        // the control byte and its field
        "\\x07 (byte 7) in line2 at offset 57",
        // who points at the orphans
        "only keys past the key count (key record 12)",
        "only keys that are not live (key record 3)", "no key at all",
        // the totals beside their identities
        "key records 20 = walked inside the file 15 + past the key count 5 ✓",
        "walked 17 = exported 10 + left out while walked 7 ✓",
        "address records 21 = not read (records 1 and 2) 6 + reached 11 + "
        "orphans 4 ✓",
        "codes 4 = exported 3 + file empty 0 + checked 0 + failed 1 ✓",
        // the failed code and its message
        "E9<script>alert(2)</script>",
        "cannot open E9.ADD (error 53: file not found)",
        // the skipped names, the leftover, the run
        "notes.txt", "no X1.ADD beside it", "OLD.CSV", "SHA256SUMS",
        "addrexport-batch --all", "--report", "ledger.jsonl", "--html",
        "audit.html", "/data/billing", "1.0.0"}) {
    EXPECT_NE(printed.find(Unspaced(shown)), std::string::npos) << shown;
  }
  // The left-out records of the failed code are there too.
  EXPECT_NE(printed.find(Unspaced("Orphan address records of B17: 4")),
            std::string::npos);
  EXPECT_NE(printed.find(Unspaced("Failed codes")), std::string::npos);
  EXPECT_NE(printed.find(Unspaced(
                "Left-out key records of E9<script>alert(2)</script>")),
            std::string::npos);
}

}  // namespace
}  // namespace batch
