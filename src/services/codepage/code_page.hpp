// The DOS code pages an archive's bytes may be written in: what each byte
// is in Unicode (for the text forms), the glyph the console draws for it,
// the byte of a typed character, and what kind of character a byte is
// (for judging which code page text is in). Fixed tables, made at build
// time; no locale, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace services::codepage {

struct NarrowStandIn;

// What kind of character a byte is in a code page: a letter of one of the
// scripts these code pages hold, or not a letter.
enum class Script : std::uint8_t {
  kNone,   // not a letter: digits, signs, box pieces, control bytes
  kLatin,  // the ASCII letters among them
  kGreek,
  kCyrillic,
  kHebrew,
  kCommon,     // a letter of no one script: the micro sign
  kUndefined,  // a byte the code page leaves undefined
};

// Whether `byte` is an ASCII letter, A..Z or a..z: the bytes below 128
// that every code page here reads as Script::kLatin.
inline bool IsAsciiLetter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// One code page: a small value, cheap to copy, pointing into static tables
// that live for the whole process.
class CodePage {
 public:
  // Code page 437: the console's own, and the default everywhere.
  CodePage();

  // Every code page known: 437 first, then the others by number (737, 775,
  // 850, 852, 855, 857, 858, 860, 861, 862, 863, 865, 866, 869).
  static std::span<const CodePage> All();
  // The code page of that number, if known.
  static std::optional<CodePage> OfNumber(int number);
  // The code page a name gives: its number alone or after "cp" or "ibm",
  // in any letter case ("850", "CP850", "ibm850"); nothing for any other
  // text.
  static std::optional<CodePage> Named(std::string_view name);
  // What to say of a name Named refuses, naming the code pages known:
  // "not a code page known here: 437, 737, ..., 866 or 869 (written 850,
  // cp850 or ibm850)".
  static std::string UnknownNameText();

  int number() const;
  // The number as text: "437", "850".
  std::string_view name() const;

  // --- Text: the archive's bytes as Unicode -------------------------------
  // Bytes 0..127 are themselves (a control byte stays itself, not its
  // picture); 128..255 the code page's characters; a byte the code page
  // leaves undefined (0xD5, 0xE7, 0xF2 in 857; 0x80..0x85, 0x87, 0x93,
  // 0x94 in 869) is U+FFFD.
  bool Defined(unsigned char byte) const;
  char32_t CodePoint(unsigned char byte) const;
  // The UTF-8 form of CodePoint(byte), 1 to 3 bytes; the view stays valid
  // for the whole run.
  std::string_view Utf8(unsigned char byte) const;
  // `bytes` as UTF-8, appended to *out; returns how many of them were
  // undefined bytes (each written as U+FFFD). Table-driven: runs of ASCII
  // go in one append, and nothing else is allocated than *out's growth.
  std::size_t AppendAsUtf8(std::string_view bytes, std::string* out) const;
  std::string ToUtf8(std::string_view bytes) const;
  // How many of `bytes` the code page leaves undefined.
  std::size_t UndefinedBytes(std::string_view bytes) const;

  // --- The console -------------------------------------------------------
  // The glyph a DOS screen with this code page loaded shows for `byte`:
  // bytes 0..127 as in every code page here (byte 0 a blank, 1..31 the
  // pictures, 127 the house), 128..255 the code page's characters, an
  // undefined byte U+FFFD. For 437 exactly GlyphCodePoint and GlyphUtf8 of
  // its own table.
  char32_t GlyphCodePoint(unsigned char byte) const;
  std::string_view GlyphUtf8(unsigned char byte) const;
  // The one-cell stand-in for the glyph of `byte` (FindNarrowStandIn), or
  // null when that glyph takes one cell on every terminal.
  const NarrowStandIn* GlyphStandIn(unsigned char byte) const;
  // The byte of a typed character: U+0000..U+007F themselves; a character
  // of bytes 128..255 its byte; the pictures of bytes 1..31 and 127 their
  // bytes, unless the code page has the character at 128..255 too (850's
  // section sign is 0xF5, not Ctrl+U). For 437 exactly ByteFromCodePoint,
  // with its look-alikes. Nothing for any other character.
  std::optional<unsigned char> ByteOfTyped(char32_t code_point) const;

  // --- Kinds of character ------------------------------------------------
  // The ASCII letters are kLatin and the rest of 0..127 kNone; bytes
  // 128..255 as Unicode's general category and script say of their
  // characters, kUndefined where the code page has none.
  Script ScriptOf(unsigned char byte) const;
  // ScriptOf of every byte, for a caller that asks it of each byte.
  std::span<const Script, 256> Scripts() const;

  friend bool operator==(CodePage a, CodePage b) {
    return a.table_ == b.table_;
  }

  struct Table;

 private:
  explicit CodePage(const Table* table) : table_(table) {}
  const Table* table_;
};

}  // namespace services::codepage
