// make_code_page_tables OUTPUT UNICODE_DATA SCRIPTS: a build step, not part
// of either program. Writes OUTPUT, the C++ source of the DOS code pages'
// tables (what each byte 128..255 is in Unicode), as glibc's iconv decodes
// them, and the letter facts of every character they hold (letter or not,
// and its script) from Unicode's own data (UnicodeData.txt, Scripts.txt).
// The programs then decode with these fixed tables, never with the
// machine's locale or iconv. Exits 1 with a line on stderr on any surprise.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The code pages made here, by number; 437 has a table of its own and is
// read only for its letter facts. glibc names them all "CP" and the number
// (737 has no other name there).
constexpr std::array<int, 14> kGenerated = {737, 775, 850, 852, 855, 857, 858,
                                            860, 861, 862, 863, 865, 866, 869};

// What iconv makes of one byte in `code_page`: its code point, or 0 when
// the code page leaves the byte undefined.
char32_t Decode(int code_page, unsigned char byte) {
  const std::string name = "CP" + std::to_string(code_page);
  iconv_t converter = iconv_open("UTF-32LE", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("iconv does not know " + name);
  }
  char in_byte = static_cast<char>(byte);
  char* in = &in_byte;
  std::size_t in_left = 1;
  unsigned char out_bytes[8] = {};
  char* out = reinterpret_cast<char*>(out_bytes);
  std::size_t out_left = sizeof out_bytes;
  const std::size_t done = iconv(converter, &in, &in_left, &out, &out_left);
  const int error = errno;
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) {
    if (error == EILSEQ) return 0;
    throw std::runtime_error(name + ": iconv failed on byte " +
                             std::to_string(byte));
  }
  if (sizeof out_bytes - out_left != 4) {
    throw std::runtime_error(name + ": byte " + std::to_string(byte) +
                             " is not one character");
  }
  return static_cast<char32_t>(out_bytes[0] | out_bytes[1] << 8 |
                               out_bytes[2] << 16 | out_bytes[3] << 24);
}

// The 128 characters of bytes 128..255, after checking that bytes 0..127
// are ASCII, as every table here assumes.
std::array<char32_t, 128> UpperHalf(int code_page) {
  for (int b = 0; b < 128; ++b) {
    if (Decode(code_page, static_cast<unsigned char>(b)) !=
        static_cast<char32_t>(b)) {
      throw std::runtime_error("CP" + std::to_string(code_page) + ": byte " +
                               std::to_string(b) + " is not ASCII");
    }
  }
  std::array<char32_t, 128> upper{};
  for (int b = 128; b < 256; ++b) {
    upper[static_cast<std::size_t>(b - 128)] =
        Decode(code_page, static_cast<unsigned char>(b));
  }
  return upper;
}

char32_t Hex(const std::string& text) {
  return static_cast<char32_t>(std::stoul(text, nullptr, 16));
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Code point -> general category ("Lu", "Sm", ...), for `wanted` only.
std::map<char32_t, std::string> Categories(const std::string& path,
                                           const std::set<char32_t>& wanted) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::map<char32_t, std::string> categories;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code, name, category;
    std::getline(fields, code, ';');
    std::getline(fields, name, ';');
    std::getline(fields, category, ';');
    if (code.empty()) continue;
    const char32_t point = Hex(code);
    if (wanted.count(point) != 0) categories[point] = category;
  }
  return categories;
}

// Code point -> script ("Latin", "Common", ...), for `wanted` only. Lines
// such as "0041..005A    ; Latin # L&  [26] ...".
std::map<char32_t, std::string> Scripts(const std::string& path,
                                        const std::set<char32_t>& wanted) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::map<char32_t, std::string> scripts;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    const std::size_t semicolon = line.find(';');
    if (semicolon == std::string::npos) continue;
    const std::string span = Trimmed(line.substr(0, semicolon));
    const std::string script = Trimmed(line.substr(semicolon + 1));
    const std::size_t dots = span.find("..");
    const char32_t first = Hex(span);
    const char32_t last =
        dots == std::string::npos ? first : Hex(span.substr(dots + 2));
    for (auto it = wanted.lower_bound(first); it != wanted.end() && *it <= last;
         ++it) {
      scripts[*it] = script;
    }
  }
  return scripts;
}

// "0x00E9": a code point as the generated source writes it.
std::string CodePointText(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(c));
  return text;
}

// "U+00E9": a code point in a message.
std::string Named(char32_t c) { return "U+" + CodePointText(c).substr(2); }

// The enumerator of services::codepage::Script for a letter's script.
std::string ScriptEnumerator(const std::string& script, char32_t point) {
  if (script == "Latin") return "kLatin";
  if (script == "Greek") return "kGreek";
  if (script == "Cyrillic") return "kCyrillic";
  if (script == "Hebrew") return "kHebrew";
  if (script == "Common") return "kCommon";
  throw std::runtime_error("letter " + Named(point) +
                           " of an unexpected script: " + script);
}

void Generate(const std::string& output, const std::string& unicode_data,
              const std::string& scripts_file) {
  std::vector<std::array<char32_t, 128>> tables;
  std::set<char32_t> characters;
  for (const char32_t c : UpperHalf(437)) characters.insert(c);
  for (const int number : kGenerated) {
    tables.push_back(UpperHalf(number));
    for (const char32_t c : tables.back()) {
      if (c != 0) characters.insert(c);
    }
  }
  const auto categories = Categories(unicode_data, characters);
  const auto scripts = Scripts(scripts_file, characters);

  std::ostringstream out;
  out << "// Generated at build time by make_code_page_tables from glibc's "
         "iconv and\n// Unicode's character data. Not to be edited.\n"
         "#include \"services/codepage/code_page_tables.hpp\"\n\n"
         "namespace services::codepage::tables {\nnamespace {\n\n"
         "constexpr GeneratedCodePage kCodePages[] = {\n";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    out << "    {" << kGenerated[i] << ",\n     {";
    for (std::size_t b = 0; b < 128; ++b) {
      out << CodePointText(tables[i][b]) << (b == 127 ? "}},\n" : ",");
      if (b % 8 == 7 && b != 127) out << "\n      ";
    }
  }
  out << "};\n\n// Sorted by code point; every character of the code pages "
         "that is a letter.\nconstexpr LetterFact kLetterFacts[] = {\n";
  for (const char32_t c : characters) {
    const auto category = categories.find(c);
    if (category == categories.end()) {
      throw std::runtime_error(Named(c) + " is not in UnicodeData.txt");
    }
    if (category->second[0] != 'L') continue;
    const auto script = scripts.find(c);
    out << "    {" << CodePointText(c) << ", Script::"
        << ScriptEnumerator(script == scripts.end() ? "" : script->second, c)
        << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "std::span<const GeneratedCodePage> CodePages() { return "
         "kCodePages; }\n"
         "std::span<const LetterFact> LetterFacts() { return kLetterFacts; "
         "}\n\n}  // namespace services::codepage::tables\n";

  const std::string temporary = output + ".tmp";
  std::ofstream file(temporary, std::ios::binary);
  file << out.str();
  file.close();
  if (!file) throw std::runtime_error("cannot write " + temporary);
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    throw std::runtime_error("cannot rename " + temporary);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fputs("usage: make_code_page_tables OUTPUT UNICODE_DATA SCRIPTS\n",
               stderr);
    return 64;
  }
  try {
    Generate(argv[1], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_code_page_tables: %s\n", e.what());
    return 1;
  }
  return 0;
}
