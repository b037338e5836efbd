// The code pages' tables, built once on first use: code page 437 from its
// own table (cp437.cpp), the others from the tables generated at build
// time (code_page_tables.hpp), each with its UTF-8 forms, glyphs,
// stand-ins, kinds of character and typed characters worked out once, so
// that every question later is one look into an array.
#include "services/codepage/code_page.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "services/codepage/code_page_tables.hpp"
#include "services/codepage/cp437.hpp"
#include "services/codepage/narrow_glyphs.hpp"
#include "services/codepage/utf8.hpp"

namespace services::codepage {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

// A character's UTF-8 form, kept in the table.
struct Utf8Form {
  char text[kMaxUtf8Length] = {};
  std::uint8_t size = 0;
  std::string_view view() const { return {text, size}; }
};

Utf8Form FormOf(char32_t code_point) {
  Utf8Form form;
  form.size = static_cast<std::uint8_t>(EncodeUtf8(code_point, form.text));
  return form;
}

Script LetterScript(char32_t code_point) {
  const std::span<const tables::LetterFact> facts = tables::LetterFacts();
  const auto fact = std::lower_bound(
      facts.begin(), facts.end(), code_point,
      [](const tables::LetterFact& f, char32_t c) { return f.code_point < c; });
  if (fact == facts.end() || fact->code_point != code_point) {
    return Script::kNone;
  }
  return fact->script;
}

}  // namespace

struct CodePage::Table {
  int number = 0;
  char name_text[4] = {};
  std::array<bool, 256> defined{};
  std::array<char32_t, 256> code_points{};
  std::array<Utf8Form, 256> utf8{};
  std::array<char32_t, 256> glyphs{};
  std::array<Utf8Form, 256> glyph_utf8{};
  std::array<const NarrowStandIn*, 256> stand_ins{};
  std::array<Script, 256> scripts{};
  // Typed character -> byte, sorted by character, in the first
  // typed_count entries: every character but U+0000..U+007F (at most one
  // for each byte 128..255 and for each picture). None for 437, which has
  // ByteFromCodePoint.
  std::array<std::pair<char32_t, unsigned char>, 128 + 33> typed{};
  std::size_t typed_count = 0;

  // Fills the table of code page `number`. `upper`: the characters of bytes
  // 128..255, 0 where undefined; null for 437, whose glyph table gives
  // them. Allocates nothing: the tables are built before the dialogue has
  // made sure of its memory.
  void Fill(int page_number, const std::array<char32_t, 128>* upper);
};

namespace {

constexpr std::size_t kCodePages = 15;

}  // namespace

void CodePage::Table::Fill(int page_number,
                           const std::array<char32_t, 128>* upper) {
  number = page_number;
  // Every code page's number has three digits.
  name_text[0] = static_cast<char>('0' + page_number / 100);
  name_text[1] = static_cast<char>('0' + page_number / 10 % 10);
  name_text[2] = static_cast<char>('0' + page_number % 10);
  for (std::size_t b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    auto character = static_cast<char32_t>(b);
    bool is_defined = true;
    if (b >= 0x80) {
      character = upper == nullptr ? codepage::GlyphCodePoint(byte)
                                   : (*upper)[b - 0x80];
      is_defined = character != 0;
      if (!is_defined) character = kReplacement;
    }
    defined[b] = is_defined;
    code_points[b] = character;
    utf8[b] = FormOf(character);
    glyphs[b] = b < 0x80 ? codepage::GlyphCodePoint(byte) : character;
    glyph_utf8[b] = FormOf(glyphs[b]);
    stand_ins[b] = codepage::FindNarrowStandIn(glyphs[b]);
    if (!is_defined) {
      scripts[b] = Script::kUndefined;
    } else if (b < 0x80) {
      scripts[b] = IsAsciiLetter(byte) ? Script::kLatin : Script::kNone;
    } else {
      scripts[b] = LetterScript(character);
    }
  }
  if (upper == nullptr) return;
  // The code page's own characters first, so that a picture of a control
  // byte that the code page also has at 128..255 is that byte.
  for (std::size_t b = 0x80; b < 256; ++b) {
    if (defined[b]) {
      typed[typed_count++] = {code_points[b], static_cast<unsigned char>(b)};
    }
  }
  const auto own_end = typed.begin() + static_cast<std::ptrdiff_t>(typed_count);
  for (std::size_t b = 1; b < 0x80; ++b) {
    if (b >= 0x20 && b < 0x7F) continue;
    const char32_t picture = glyphs[b];
    if (std::none_of(typed.begin(), own_end, [picture](const auto& entry) {
          return entry.first == picture;
        })) {
      typed[typed_count++] = {picture, static_cast<unsigned char>(b)};
    }
  }
  std::sort(typed.begin(),
            typed.begin() + static_cast<std::ptrdiff_t>(typed_count));
}

namespace {

// Built in place on first use, 437 first.
struct AllTables {
  AllTables() {
    tables[0].Fill(437, nullptr);
    const std::span<const tables::GeneratedCodePage> generated =
        tables::CodePages();
    for (std::size_t i = 0; i < generated.size(); ++i) {
      tables[i + 1].Fill(generated[i].number, &generated[i].upper);
    }
  }
  std::array<CodePage::Table, kCodePages> tables;
};

const std::array<CodePage::Table, kCodePages>& Tables() {
  static const AllTables all;
  return all.tables;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` begins with `prefix` (lower case), ignoring case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

CodePage::CodePage() : table_(&Tables()[0]) {}

std::span<const CodePage> CodePage::All() {
  static const std::array<CodePage, kCodePages> all = [] {
    std::array<CodePage, kCodePages> pages;
    for (std::size_t i = 0; i < kCodePages; ++i) {
      pages[i] = CodePage(&Tables()[i]);
    }
    return pages;
  }();
  return all;
}

std::optional<CodePage> CodePage::OfNumber(int number) {
  for (const CodePage page : All()) {
    if (page.number() == number) return page;
  }
  return std::nullopt;
}

std::optional<CodePage> CodePage::Named(std::string_view name) {
  for (const std::string_view prefix : {"cp", "ibm"}) {
    if (StartsWithIgnoringCase(name, prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  for (const CodePage page : All()) {
    if (page.name() == name) return page;
  }
  return std::nullopt;
}

std::string CodePage::UnknownNameText() {
  std::string text = "not a code page known here: ";
  const std::span<const CodePage> all = All();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) text += i + 1 == all.size() ? " or " : ", ";
    text += all[i].name();
  }
  text += " (written 850, cp850 or ibm850)";
  return text;
}

int CodePage::number() const { return table_->number; }

std::string_view CodePage::name() const { return table_->name_text; }

bool CodePage::Defined(unsigned char byte) const {
  return table_->defined[byte];
}

char32_t CodePage::CodePoint(unsigned char byte) const {
  return table_->code_points[byte];
}

std::string_view CodePage::Utf8(unsigned char byte) const {
  return table_->utf8[byte].view();
}

std::size_t CodePage::AppendAsUtf8(std::string_view bytes,
                                   std::string* out) const {
  // Bytes below 128 are the same in both: up to the first byte above, in
  // one append.
  std::size_t run = 0;
  while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) {
    ++run;
  }
  out->append(bytes.data(), run);
  if (run == bytes.size()) return 0;
  std::size_t undefined = 0;
  // The rest written in place: room for the longest form of every byte,
  // cut to what was written; runs below 128 copied whole.
  const std::size_t start = out->size();
  out->resize(start + kMaxUtf8Length * (bytes.size() - run));
  char* at = out->data() + start;
  for (std::size_t i = run; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) continue;
    std::memcpy(at, bytes.data() + run, i - run);
    at += i - run;
    const Utf8Form& form = table_->utf8[byte];
    std::memcpy(at, form.text, kMaxUtf8Length);
    at += form.size;
    undefined += !table_->defined[byte];
    run = i + 1;
  }
  std::memcpy(at, bytes.data() + run, bytes.size() - run);
  at += bytes.size() - run;
  out->resize(static_cast<std::size_t>(at - out->data()));
  return undefined;
}

std::string CodePage::ToUtf8(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size());
  AppendAsUtf8(bytes, &out);
  return out;
}

std::size_t CodePage::UndefinedBytes(std::string_view bytes) const {
  std::size_t undefined = 0;
  for (const char c : bytes) {
    undefined += !table_->defined[static_cast<unsigned char>(c)];
  }
  return undefined;
}

char32_t CodePage::GlyphCodePoint(unsigned char byte) const {
  return table_->glyphs[byte];
}

std::string_view CodePage::GlyphUtf8(unsigned char byte) const {
  return table_->glyph_utf8[byte].view();
}

const NarrowStandIn* CodePage::GlyphStandIn(unsigned char byte) const {
  return table_->stand_ins[byte];
}

std::optional<unsigned char> CodePage::ByteOfTyped(char32_t code_point) const {
  if (table_->typed_count == 0) {
    return codepage::ByteFromCodePoint(code_point);
  }
  if (code_point < 0x80) return static_cast<unsigned char>(code_point);
  const std::span typed(table_->typed.data(), table_->typed_count);
  const auto entry =
      std::lower_bound(typed.begin(), typed.end(), code_point,
                       [](const auto& e, char32_t c) { return e.first < c; });
  if (entry == typed.end() || entry->first != code_point) return std::nullopt;
  return entry->second;
}

Script CodePage::ScriptOf(unsigned char byte) const {
  return table_->scripts[byte];
}

std::span<const Script, 256> CodePage::Scripts() const {
  return table_->scripts;
}

}  // namespace services::codepage
