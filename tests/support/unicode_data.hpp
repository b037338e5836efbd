// Unicode's own character data, as Debian's unicode-data package installs
// it (scripts/deps.sh): each code point's East Asian Width and general
// category, and from them the cells a terminal gives a character.
// Header-only, so that any test program can read it.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace test_support {

class UnicodeData {
 public:
  static constexpr const char* kEastAsianWidthFile =
      "/usr/share/unicode/EastAsianWidth.txt";
  static constexpr const char* kUnicodeDataFile =
      "/usr/share/unicode/UnicodeData.txt";

  // Both files, read once.
  static const UnicodeData& Get() {
    static const UnicodeData data;
    return data;
  }

  // Whether both files were there and read.
  bool loaded() const {
    return widths_.size() > 1000 && categories_.size() > 10000;
  }

  // "A", "W", "F", "Na", "H" or "N" (also for a code point not listed).
  std::string EastAsianWidth(char32_t c) const {
    return Lookup(widths_, c, "N");
  }
  // "Lu", "Mn", ... ("Cn" for a code point not listed).
  std::string GeneralCategory(char32_t c) const {
    return Lookup(categories_, c, "Cn");
  }
  // The cells a terminal that draws ambiguous characters `ambiguous` cells
  // wide gives `c`: none for a combining mark, two for a wide or fullwidth
  // one, `ambiguous` for an ambiguous one, else one.
  int Cells(char32_t c, int ambiguous) const {
    const std::string category = GeneralCategory(c);
    if (category == "Mn" || category == "Me") return 0;
    const std::string width = EastAsianWidth(c);
    if (width == "W" || width == "F") return 2;
    return width == "A" ? ambiguous : 1;
  }

 private:
  // First code point -> last code point and value.
  using Ranges = std::map<char32_t, std::pair<char32_t, std::string>>;

  UnicodeData() {
    ReadEastAsianWidth();
    ReadGeneralCategories();
  }

  static std::string Lookup(const Ranges& ranges, char32_t c,
                            const std::string& missing) {
    auto it = ranges.upper_bound(c);
    if (it == ranges.begin()) return missing;
    --it;
    return c <= it->second.first ? it->second.second : missing;
  }

  static char32_t Hex(const std::string& text) {
    return static_cast<char32_t>(std::stoul(text, nullptr, 16));
  }

  // Lines such as "0000..001F;N  # ..." and "00A1;A  # ...".
  void ReadEastAsianWidth() {
    std::ifstream in(kEastAsianWidthFile);
    std::string line;
    while (std::getline(in, line)) {
      line = line.substr(0, line.find('#'));
      const std::size_t semicolon = line.find(';');
      if (semicolon == std::string::npos) continue;
      const std::string span = line.substr(0, semicolon);
      std::istringstream value(line.substr(semicolon + 1));
      std::string width;
      value >> width;
      const std::size_t dots = span.find("..");
      const char32_t first = Hex(span);
      const char32_t last =
          dots == std::string::npos ? first : Hex(span.substr(dots + 2));
      widths_[first] = {last, width};
    }
  }

  // Lines such as "0308;COMBINING DIAERESIS;Mn;230;...". A range is given
  // by two lines, "<..., First>" and "<..., Last>".
  void ReadGeneralCategories() {
    std::ifstream in(kUnicodeDataFile);
    std::string line;
    char32_t range_first = 0;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string code;
      std::string name;
      std::string category;
      std::getline(fields, code, ';');
      std::getline(fields, name, ';');
      std::getline(fields, category, ';');
      if (code.empty()) continue;
      const char32_t point = Hex(code);
      if (name.ends_with(", First>")) {
        range_first = point;
      } else if (name.ends_with(", Last>")) {
        categories_[range_first] = {point, category};
      } else {
        categories_[point] = {point, category};
      }
    }
  }

  Ranges widths_;
  Ranges categories_;
};

}  // namespace test_support
