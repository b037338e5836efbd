// Whole runs with --codepage: every byte 128 to 255 of every code page in
// the text forms (CSV, JSON Lines, the report, the database, the page)
// exactly as glibc's iconv decodes it (an undefined byte as U+FFFD),
// NAME.ASC the stored bytes whatever the code page, the hint on
// standard error for text that looks like another code page and none for
// ordinary code page 437 text, and an unknown code page refused first.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sysexits.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_run.hpp"
#include "services/codepage/code_page.hpp"
#include "support/database_files.hpp"
#include "support/run_test_util.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace batch {
namespace {

namespace fs = std::filesystem;
using services::codepage::CodePage;

// One byte as iconv decodes it from code page `number` to UTF-8, U+FFFD
// where it refuses the byte.
std::string IconvOf(int number, unsigned char byte) {
  const std::string name = "CP" + std::to_string(number);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << name;
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* in_at = in;
  char* out_at = out;
  std::size_t in_left = 1, out_left = sizeof out;
  const std::size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return "\xEF\xBF\xBD";
  return std::string(out, static_cast<std::size_t>(out_at - out));
}

// The bytes 128..255 in names of 28, blanks kept out of their ends.
std::vector<std::string> HighNames() {
  std::vector<std::string> names;
  for (unsigned byte = 128; byte < 256; byte += 28) {
    std::string name;
    for (unsigned b = byte; b < byte + 28 && b < 256; ++b) {
      name.push_back(static_cast<char>(b));
    }
    names.push_back(name);
  }
  return names;
}

class CodePageRunTest : public test_support::InTempDir {};

// Every defined byte and every undefined one in a name: each text form
// of it as iconv decodes the byte, however it got there (an exported
// record's name field, the key name beside it, an orphan's name).
TEST_F(CodePageRunTest, EveryByteOfEveryCodePageAsIconvDecodesIt) {
  test_support::Database db;
  for (const std::string& name : HighNames()) db.AddAddress(name, "LINE");
  // The same names again in address records no key points at.
  for (const std::string& name : HighNames()) {
    db.addresses.push_back(test_support::AddressRecord(name, "ORPHAN"));
  }
  db.Write(".", "HIGH");
  const std::string asc_437 = [&] {
    EXPECT_EQ(RunBatchOf({"-q", "-f", "high"}).status, 0);
    return test_support::ReadFile("HIGH.ASC");
  }();
  for (const CodePage code_page : CodePage::All()) {
    SCOPED_TRACE("code page " + std::string(code_page.name()));
    const Printed printed = RunBatchOf(
        {"-q", "-f", "--codepage", "cp" + std::string(code_page.name()),
         "--format", "asc", "--format", "csv", "--format", "jsonl", "--report",
         "r.jsonl", "--database", "d.db", "--html", "p.html", "high"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(test_support::ReadFile("HIGH.ASC"), asc_437);
    std::vector<std::string> expected;
    for (const std::string& name : HighNames()) {
      std::string utf8;
      for (const char c : name) {
        utf8 += IconvOf(code_page.number(), static_cast<unsigned char>(c));
      }
      expected.push_back(utf8);
    }
    // The key name: the name's first 12 bytes.
    const auto key_name = [&](std::size_t i) {
      std::string utf8;
      for (const char c : HighNames()[i].substr(0, 12)) {
        utf8 += IconvOf(code_page.number(), static_cast<unsigned char>(c));
      }
      return utf8;
    };
    // CSV: the name is the first field of each row after the header.
    std::istringstream csv(test_support::ReadFile("HIGH.csv"));
    std::string row;
    std::getline(csv, row);
    // JSON Lines: each object's name.
    std::istringstream jsonl(test_support::ReadFile("HIGH.jsonl"));
    std::string object;
    const std::vector<test_support::Row> addresses = test_support::Query(
        "d.db", "SELECT name, key_name FROM addresses ORDER BY line");
    const std::vector<test_support::Row> orphans =
        test_support::Query("d.db", "SELECT name FROM orphans ORDER BY record");
    ASSERT_EQ(addresses.size(), expected.size());
    ASSERT_EQ(orphans.size(), expected.size());
    const std::string page = test_support::ReadFile("p.html");
    EXPECT_NE(
        page.find(" · code page " + std::string(code_page.name()) + " · "),
        std::string::npos);
    std::vector<nlohmann::json> report;
    std::istringstream report_lines(test_support::ReadFile("r.jsonl"));
    for (std::string line; std::getline(report_lines, line);) {
      const nlohmann::json parsed = nlohmann::json::parse(line);
      if (parsed["type"] == "key" || parsed["type"] == "orphan") {
        report.push_back(parsed);
      }
    }
    ASSERT_EQ(report.size(), 2 * expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::string& want = expected[i];
      SCOPED_TRACE(i);
      ASSERT_TRUE(std::getline(csv, row));
      // No field here needs quotes (no comma, quote, CR or LF decodes).
      EXPECT_EQ(row.substr(0, row.find(',')), want);
      ASSERT_TRUE(std::getline(jsonl, object));
      EXPECT_EQ(nlohmann::json::parse(object).at("name"), want);
      EXPECT_EQ(addresses[i][0], test_support::Value(want));
      EXPECT_EQ(addresses[i][1], test_support::Value(key_name(i)));
      EXPECT_EQ(orphans[i][0], test_support::Value(want));
      EXPECT_EQ(report[i].at("name"), key_name(i));
      // The report's names are the fields as stored, blanks and all.
      EXPECT_EQ(report[expected.size() + i].at("name"),
                want + std::string(28 - HighNames()[i].size(), ' '));
      EXPECT_NE(page.find("<td class=\"name\">" + want + "</td>"),
                std::string::npos);
    }
    EXPECT_EQ(
        test_support::Query("d.db", "SELECT code_page FROM run"),
        (std::vector<test_support::Row>{{std::int64_t{code_page.number()}}}));
  }
}

TEST_F(CodePageRunTest, TheHintTellsTheCodePageTheTextLooksLike) {
  // A Lisbon office's names stored in code page 850.
  const auto cp850 = [](std::string_view utf8) {
    std::string bytes;
    const CodePage page = *CodePage::OfNumber(850);
    for (std::size_t i = 0; i < utf8.size();) {
      std::size_t length = 1;
      while (i + length < utf8.size() &&
             (static_cast<unsigned char>(utf8[i + length]) & 0xC0) == 0x80) {
        ++length;
      }
      const std::string_view one = utf8.substr(i, length);
      for (unsigned b = 0; b < 256; ++b) {
        if (page.Utf8(static_cast<unsigned char>(b)) == one) {
          bytes.push_back(static_cast<char>(b));
          break;
        }
      }
      i += length;
    }
    return bytes;
  };
  test_support::Database pt;
  pt.AddAddress(cp850("José Gonçalves Óscar"), cp850("Rua São João 12"));
  pt.AddAddress(cp850("Maria Simões"), cp850("Avenida da Liberdade"));
  pt.Write(".", "PT");
  test_support::Database de;
  de.AddAddress("M\x81ller",
                "Stra\xE1"
                "e 5");  // Müller, Straße in 437
  de.AddAddress("H\x82l\x8Ane Ib\xA0\xA4\x82z",
                "\xCD\xCD\xC4\xC4 \xB0\xB1\xB2\xDB");
  de.Write(".", "DE");

  const Printed as_437 = RunBatchOf({"-q", "-f", "pt", "de"});
  ASSERT_EQ(as_437.status, 0) << as_437.err;
  EXPECT_EQ(as_437.err,
            "addrexport-batch: PT: 3 fields look like code page 850 (or 852, "
            "775); try --codepage 850\n");
  const Printed as_850 = RunBatchOf(
      {"-q", "-f", "--codepage=850", "--report", "r850.jsonl", "pt"});
  ASSERT_EQ(as_850.status, 0);
  EXPECT_EQ(as_850.err, "");
  // The report: the names read in the code page, and what it says of it.
  ASSERT_EQ(RunBatchOf({"-q", "-f", "--report", "r437.jsonl", "--html",
                        "p437.html", "pt", "de"})
                .status,
            0);
  // The page: PT among the codes that need attention, with its hint; DE,
  // ordinary 437 text, not.
  const std::string page = test_support::ReadFile("p437.html");
  EXPECT_NE(page.find("<td>its text, read in code page 437: 3 fields look "
                      "like code page 850 (or 852, 775); try --codepage "
                      "850</td>"),
            std::string::npos);
  // Its row there and its section, nothing of DE.
  std::size_t hints = 0;
  for (std::size_t at = page.find("try --codepage"); at != std::string::npos;
       at = page.find("try --codepage", at + 1)) {
    ++hints;
  }
  EXPECT_EQ(hints, 2u);
  EXPECT_EQ(page.find("Code DE"), std::string::npos);
  const auto lines = [](const std::string& file) {
    std::vector<nlohmann::json> objects;
    std::istringstream in(test_support::ReadFile(file));
    for (std::string line; std::getline(in, line);) {
      objects.push_back(nlohmann::json::parse(line));
    }
    return objects;
  };
  for (const nlohmann::json& object : lines("r850.jsonl")) {
    if (object["type"] == "run" || object["type"] == "run_total") {
      EXPECT_EQ(object["code_page"], 850);
    } else if (object["type"] == "summary") {
      EXPECT_EQ(object["code_page"], 850);
      EXPECT_EQ(object["undefined_bytes"], 0);
      EXPECT_FALSE(object.contains("code_page_hint"));
    } else if (object["type"] == "key" && object["record"] == 2) {
      EXPECT_EQ(object["name"], "José Gonçalv");
    }
  }
  int summaries = 0;
  for (const nlohmann::json& object : lines("r437.jsonl")) {
    if (object["type"] == "summary") {
      ++summaries;
      EXPECT_EQ(object["code_page"], 437);
      if (object["code"] == "PT") {
        EXPECT_EQ(object["code_page_hint"]["fields"], 3);
        EXPECT_EQ(object["code_page_hint"]["code_pages"][0], "850");
      } else {
        EXPECT_FALSE(object.contains("code_page_hint")) << object;
      }
    } else if (object["type"] == "run_total") {
      EXPECT_EQ(object["code_page"], 437);
      EXPECT_EQ(object["code_page_hint"],
                nlohmann::json::parse(
                    R"({"codes":1,"code_page":"850","codes_of_it":1})"));
    }
  }
  EXPECT_EQ(summaries, 2);
  // Standard output is as scripts read it, hint or not.
  const Printed plain_850 = RunBatchOf({"-q", "-f", "--codepage=850", "pt"});
  EXPECT_EQ(as_437.out.substr(0, as_437.out.find('\n')),
            plain_850.out.substr(0, plain_850.out.find('\n')));
}

TEST_F(CodePageRunTest, AnUnknownCodePageIsAUsageErrorNamingThoseKnown) {
  test_support::Database db;
  db.AddAddress("SMITH", "HIGH STREET");
  db.Write(".", "B17");
  const Printed printed = RunBatchOf({"--codepage", "1252", "b17"});
  EXPECT_EQ(printed.status, EX_USAGE);
  EXPECT_NE(printed.err.find("--codepage=1252: not a code page known here: "
                             "437, 737,"),
            std::string::npos)
      << printed.err;
  EXPECT_FALSE(fs::exists("B17.ASC"));
}

}  // namespace
}  // namespace batch
