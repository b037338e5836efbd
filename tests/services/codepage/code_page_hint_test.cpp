// The hint on a table of names: ordinary code page 437 data gives none;
// names stored in 850, 852, 865, 737 and 866 and read as 437 are named
// (or not, where the rule cannot see them), in the rule's ranking.
#include "services/codepage/code_page_hint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/codepage/utf8.hpp"

namespace services::codepage {
namespace {

// The bytes `utf8` is stored as in code page `number`.
std::string Stored(int number, std::string_view utf8) {
  const CodePage page = *CodePage::OfNumber(number);
  std::string bytes;
  while (!utf8.empty()) {
    const Utf8Decoded decoded = DecodeUtf8(utf8);
    EXPECT_EQ(decoded.status, Utf8Decoded::Status::kCodePoint);
    const std::optional<unsigned char> byte =
        page.ByteOfTyped(decoded.code_point);
    EXPECT_TRUE(byte.has_value()) << utf8 << " in " << number;
    bytes.push_back(static_cast<char>(byte.value_or('?')));
    utf8.remove_prefix(decoded.length);
  }
  return bytes;
}

std::vector<int> Numbers(const CodePageHint::Result& result) {
  std::vector<int> numbers;
  for (const auto& candidate : result.ranked) {
    numbers.push_back(candidate.code_page.number());
  }
  return numbers;
}

struct Case {
  const char* name;
  int stored_in;
  std::vector<const char*> fields;  // UTF-8, as the office wrote them
  std::size_t suspect_fields;
  std::vector<int> ranked;  // read as 437
};

const Case kCases[] = {
    // Ordinary code page 437 data: letters of 437 where they belong, rules
    // and shades on their own.
    {"German, French, Spanish and Nordic names in 437",
     437,
     {"Jürgen Müller", "Lindenstraße 12", "Hélène Lefèvre", "José Ibáñez",
      "Calle Mayor 1ª", "Señora Muñoz 2º", "François Garçon", "Åke Lindström",
      "Björn Öberg", "Ærlig Æbleby", "80331 München"},
     0,
     {}},
    {"rules and shades in 437",
     437,
     {"══════════════", "──────────────", "░▒▓█", "Total ═══ 12", "½ kg, ¼ l"},
     0,
     {}},
    // 850 read as 437: Ó is α, ã ╞, Â ╢, õ Σ, Á ╡. 852, 775, 857 and 858
    // read every one of them as a Latin letter too: the same score, and
    // the fixed order puts 850 first.
    {"Portuguese names in 850",
     850,
     {"José Gonçalves Óscar", "Rua São João 12", "Conceição", "Ângela Simões",
      "ÁLVARO", "1100-053 Lisboa"},
     5,
     {850, 852, 775, 857, 858}},
    // 852 read as 437: Ł is ¥, ź ½, ř ², Š µ, ť £, ý ∞, ń Σ; 852 alone
    // explains them all. Ł of Wrocław is ê, a Latin letter: not seen.
    {"Czech and Polish names in 852",
     852,
     {"Łódź", "Antonín Dvořák", "Šťastný", "Gdańsk", "Wrocław", "Kraków"},
     4,
     {852, 850, 775, 857, 858, 865, 860, 861}},
    // 865 read as 437: ø is ¢, Ø ¥. 850 and 852 read them as letters too,
    // and come first in the fixed order.
    {"Danish and Norwegian names in 865",
     865,
     {"Bjørn", "Søren Ærø", "Øster Allé"},
     3,
     {850, 852, 865, 775, 857, 858, 861, 860, 863}},
    // 737 read as 437: Greek words hold no ASCII letter, so only the signs
    // between letters are suspect (ς is ¬, ο ó, υ ¼ ...); 866 and 855 read
    // those bytes as letters of one script just as 737 does, and 866
    // comes first in the fixed order. Αθήνα reads Çƒπñÿ, all letters.
    {"Greek names in 737",
     737,
     {"Νίκος Παπαδόπουλος", "Αθήνα", "Οδός Ερμού 12"},
     2,
     {866, 737, 855, 852, 869}},
    // 866 read as 437: Иван is êóá¡; Вера is éÑαá, all letters: not seen.
    {"Russian names in 866",
     866,
     {"Иван Петров", "Москва", "Анна", "Вера"},
     3,
     {866, 737, 855, 852, 775, 869}},
    // 860 read as 437: ã is ä, õ ö: letters where letters belong.
    {"Portuguese names in 860", 860, {"São Paulo", "João Simões"}, 0, {}},
};

TEST(CodePageHintTest, TableOfNamesReadAs437) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CodePageHint hint;
    for (const char* field : c.fields)
      hint.AddField(Stored(c.stored_in, field));
    const CodePageHint::Result result = hint.result();
    EXPECT_EQ(result.fields, c.fields.size());
    EXPECT_EQ(result.suspect_fields, c.suspect_fields);
    EXPECT_EQ(Numbers(result), c.ranked);
    if (!result.ranked.empty()) {
      EXPECT_EQ(result.ranked.front().code_page.number() == c.stored_in,
                c.ranked.front() == c.stored_in);
    }
  }
}

// Each name alone, as the batch would see a code of one address.
TEST(CodePageHintTest, OneFieldAtATime) {
  const struct One {
    int stored_in;
    const char* field;
    std::size_t suspect_bytes;
    int best;  // 0: no hint
  } cases[] = {
      {850, "Óscar", 1, 850},  {850, "São", 1, 850},
      {850, "Simões", 1, 850}, {850, "ÁLVARO", 1, 850},
      {850, "José", 0, 0},     {865, "Bjørn", 1, 850},
      {852, "Dvořák", 1, 852}, {852, "Šťastný", 3, 852},
      {852, "Kraków", 0, 0},   {866, "Москва", 2, 866},
      {866, "Вера", 0, 0},     {737, "Αθήνα", 0, 0},
      {860, "São", 0, 0},      {437, "Müller", 0, 0},
  };
  for (const One& c : cases) {
    SCOPED_TRACE(c.field);
    CodePageHint hint;
    hint.AddField(Stored(c.stored_in, c.field));
    const CodePageHint::Result result = hint.result();
    EXPECT_EQ(result.suspect_bytes, c.suspect_bytes);
    EXPECT_EQ(result.suspect_fields, c.suspect_bytes > 0 ? 1u : 0u);
    EXPECT_EQ(
        result.ranked.empty() ? 0 : result.ranked.front().code_page.number(),
        c.best);
  }
}

// A code page that explains some bytes but makes others suspect scores
// the difference: 869 reads the Greek of 737 partly as letters, partly
// not.
TEST(CodePageHintTest, BytesMadeSuspectCountAgainst) {
  CodePageHint hint;
  for (const char* field : {"Νίκος Παπαδόπουλος", "Αθήνα", "Οδός Ερμού 12"}) {
    hint.AddField(Stored(737, field));
  }
  const CodePageHint::Result result = hint.result();
  ASSERT_EQ(result.suspect_bytes, 7u);
  const auto find = [&result](int number) {
    for (const auto& candidate : result.ranked) {
      if (candidate.code_page.number() == number) return candidate;
    }
    return CodePageHint::Candidate{CodePage()};
  };
  EXPECT_EQ(find(737).explained, 7u);
  EXPECT_EQ(find(737).made_suspect, 0u);
  EXPECT_EQ(find(869).explained, 7u);
  EXPECT_EQ(find(869).made_suspect, 4u);
  EXPECT_EQ(find(869).score(), 3);
  // A German name beside the Portuguese ones: 852 reads ß, ü and ä as 437
  // does, and stays level with 850.
  CodePageHint mixed;
  mixed.AddField(Stored(850, "Rua São João 12"));
  mixed.AddField(Stored(437, "Größe Straße"));
  EXPECT_EQ(Numbers(mixed.result()).front(), 850);
}

// Read in the code page they were stored in, names give no hint; nor do
// fields of ASCII alone, whatever the code page used.
TEST(CodePageHintTest, TheRightCodePageGivesNoHint) {
  const struct Right {
    int number;
    std::vector<const char*> fields;
  } cases[] = {
      {850, {"José Gonçalves Óscar", "Rua São João 12", "Ângela Simões"}},
      {852, {"Łódź", "Antonín Dvořák", "Šťastný"}},
      {866, {"Иван Петров", "Москва"}},
      {737, {"Νίκος Παπαδόπουλος"}},
      {850, {"Jürgen Müller", "Lindenstraße 12"}},  // 850 keeps 437's letters
      {866, {"John Smith", "12 High Street", ""}},
  };
  for (const Right& c : cases) {
    SCOPED_TRACE(c.number);
    const CodePage page = *CodePage::OfNumber(c.number);
    CodePageHint hint(page);
    for (const char* field : c.fields) hint.AddField(Stored(c.number, field));
    const CodePageHint::Result result = hint.result();
    EXPECT_EQ(result.suspect_fields, 0u);
    EXPECT_TRUE(result.ranked.empty());
    EXPECT_EQ(hint.used(), page);
  }
}

// A byte the code page used leaves undefined is suspect wherever it
// stands; a code page that reads it as a letter of its word explains it.
TEST(CodePageHintTest, UndefinedBytesAreSuspect) {
  CodePageHint hint(*CodePage::OfNumber(857));
  hint.AddField("K\xD5rk");     // 850's ı
  hint.AddField("12 \xD5 34");  // alone between blanks
  const CodePageHint::Result result = hint.result();
  EXPECT_EQ(result.suspect_bytes, 2u);
  EXPECT_EQ(result.suspect_fields, 2u);
  ASSERT_FALSE(result.ranked.empty());
  EXPECT_EQ(result.ranked.front().code_page.number(), 850);
}

// Tens of thousands of distinct contexts (every pair of high bytes in a
// word, each beside an ASCII letter or not) are counted as few are: the
// same fields given three times score three times as much, in the same
// ranking, and one byte's count does not leak into another's.
TEST(CodePageHintTest, ManyDistinctContextsAreEachCounted) {
  std::vector<std::string> fields;
  for (unsigned a = 0x80; a < 0x100; ++a) {
    for (unsigned b = 0x80; b < 0x100; ++b) {
      fields.push_back({'x', static_cast<char>(a), static_cast<char>(b)});
      fields.push_back({' ', static_cast<char>(a), static_cast<char>(b)});
    }
  }
  CodePageHint once;
  CodePageHint thrice;
  for (const std::string& field : fields) once.AddField(field);
  for (int i = 0; i < 3; ++i) {
    for (const std::string& field : fields) thrice.AddField(field);
  }
  const CodePageHint::Result one = once.result();
  const CodePageHint::Result three = thrice.result();
  ASSERT_GT(one.suspect_bytes, 0u);
  EXPECT_EQ(three.suspect_bytes, 3 * one.suspect_bytes);
  EXPECT_EQ(three.suspect_fields, 3 * one.suspect_fields);
  ASSERT_EQ(Numbers(three), Numbers(one));
  for (std::size_t i = 0; i < one.ranked.size(); ++i) {
    EXPECT_EQ(three.ranked[i].explained, 3 * one.ranked[i].explained);
    EXPECT_EQ(three.ranked[i].made_suspect, 3 * one.ranked[i].made_suspect);
  }
  // One field alone after all of them: its byte counted once more.
  CodePageHint plus = thrice;
  plus.AddField("S\xC6o");  // 850's São, read as 437: one suspect byte
  EXPECT_EQ(plus.result().suspect_bytes, three.suspect_bytes + 1);
}

}  // namespace
}  // namespace services::codepage
