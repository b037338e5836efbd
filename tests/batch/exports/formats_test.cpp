// A CSV row against a plain model of its rule, byte by byte: every byte
// that wants quotes or another form in UTF-8, at every place of a field
// and behind every number of trailing blanks, so that a row made in one
// piece and a field looked at eight bytes at a time miss none of them.
#include "batch/exports/formats.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "services/codepage/cp437_text.hpp"

namespace batch {
namespace {

// The rule spelt out one byte at a time: trailing blanks cut; quotes when
// the field holds a comma, a quote, CR or LF, each quote doubled; code
// page 437 turned into UTF-8.
std::string ModelField(std::string_view cp437) {
  while (!cp437.empty() && cp437.back() == ' ') cp437.remove_suffix(1);
  bool quoted = false;
  std::string text;
  for (const char c : cp437) {
    quoted = quoted || c == ',' || c == '"' || c == '\r' || c == '\n';
    if (c == '"') text.push_back('"');
    services::codepage::AppendCp437AsUtf8(std::string_view(&c, 1), &text);
  }
  return quoted ? "\"" + text + "\"" : text;
}

std::string ModelRow(const converter::AddressFields& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    row += (i > 0 ? "," : "") + ModelField(fields[i]);
  }
  return row + "\r\n";
}

TEST(CsvRowTest, EveryByteInEveryPlaceAsTheRuleSays) {
  constexpr std::string_view kPlain = "ABCDEFGHIJKLMNOPQRST";
  const char kBytes[] = {',', '"', '\r', '\n', '\x80', '\xE9', '\xFF', ' '};
  const std::size_t kBlanks[] = {0, 1, 7, 8, 9, 16, 17};
  // What comes before the row: the row goes at the end of it.
  const std::string before = "code,1,2,";
  for (const char byte : kBytes) {
    for (std::size_t place = 0; place < kPlain.size(); ++place) {
      for (const std::size_t blanks : kBlanks) {
        std::string field(kPlain);
        field[place] = byte;
        field.append(blanks, ' ');
        // The byte in each of the five fields in turn, the others plain
        // and padded.
        for (std::size_t which = 0; which < 5; ++which) {
          std::array<std::string, 5> texts;
          converter::AddressFields fields;
          for (std::size_t i = 0; i < 5; ++i) {
            texts[i] = i == which ? field : std::string(kPlain) + "   ";
            fields[i] = texts[i];
          }
          std::string row = before;
          AppendCsvRow(fields, &row);
          ASSERT_EQ(row, before + ModelRow(fields))
              << "byte " << static_cast<int>(static_cast<unsigned char>(byte))
              << " at " << place << ", " << blanks << " blanks, field "
              << which;
        }
      }
    }
  }
}

TEST(CsvRowTest, FieldsOfBlanksAndEmptyFields) {
  for (std::size_t length = 0; length <= 25; ++length) {
    const std::string blanks(length, ' ');
    const std::string ending = "X" + blanks;
    converter::AddressFields fields = {blanks, ending, "", blanks, ending};
    std::string row;
    AppendCsvRow(fields, &row);
    EXPECT_EQ(row, ",X,,,X\r\n") << length << " blanks";
    EXPECT_EQ(Trimmed(blanks), "");
    EXPECT_EQ(Trimmed(ending), "X");
  }
}

}  // namespace
}  // namespace batch
