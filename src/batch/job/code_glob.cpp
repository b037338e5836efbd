// Matching a glob of --exclude, byte by byte, with the code page's letters.
#include "batch/job/code_glob.hpp"

#include <array>
#include <cstddef>

#include "services/codepage/cp437.hpp"

namespace batch {
namespace {

using services::codepage::IsLetter;
using services::codepage::UpperCase;

enum class CharClass {
  kAlnum,
  kAlpha,
  kBlank,
  kCntrl,
  kDigit,
  kGraph,
  kLower,
  kPrint,
  kPunct,
  kSpace,
  kUpper,
  kXdigit,
};

constexpr struct {
  std::string_view name;
  CharClass of;
} kClasses[] = {
    {"alnum", CharClass::kAlnum}, {"alpha", CharClass::kAlpha},
    {"blank", CharClass::kBlank}, {"cntrl", CharClass::kCntrl},
    {"digit", CharClass::kDigit}, {"graph", CharClass::kGraph},
    {"lower", CharClass::kLower}, {"print", CharClass::kPrint},
    {"punct", CharClass::kPunct}, {"space", CharClass::kSpace},
    {"upper", CharClass::kUpper}, {"xdigit", CharClass::kXdigit},
};

std::optional<CharClass> ClassNamed(std::string_view name) {
  for (const auto& entry : kClasses) {
    if (entry.name == name) return entry.of;
  }
  return std::nullopt;
}

// The lower-case partner of each byte the program upper-cases to, else the
// byte itself.
const std::array<unsigned char, 256>& LowerCases() {
  static const std::array<unsigned char, 256> lower = [] {
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b);
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      if (UpperCase(byte) != byte) table[UpperCase(byte)] = byte;
    }
    return table;
  }();
  return lower;
}

bool IsDigit(unsigned char b) { return b >= '0' && b <= '9'; }

bool InClass(CharClass of, unsigned char b) {
  const bool graph = b > ' ' && b != 0x7F && b != 0xFF;
  switch (of) {
    case CharClass::kAlnum:
      return IsLetter(b) || IsDigit(b);
    case CharClass::kAlpha:
      return IsLetter(b);
    case CharClass::kBlank:
      return b == ' ' || b == '\t';
    case CharClass::kCntrl:
      return b < ' ' || b == 0x7F;
    case CharClass::kDigit:
      return IsDigit(b);
    case CharClass::kGraph:
      return graph;
    case CharClass::kLower:
      return UpperCase(b) != b;
    case CharClass::kPrint:
      return graph || b == ' ' || b == 0xFF;
    case CharClass::kPunct:
      return graph && !IsLetter(b) && !IsDigit(b);
    case CharClass::kSpace:
      return b == ' ' || (b >= '\t' && b <= '\r');
    case CharClass::kUpper:
      return UpperCase(b) == b && LowerCases()[b] != b;
    case CharClass::kXdigit:
      return IsDigit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
  }
  return false;
}

// Whether `test` holds for `b` or for a byte of another case of it.
template <typename Test>
bool AnyCase(unsigned char b, Test test) {
  const unsigned char upper = UpperCase(b);
  return test(b) || test(upper) || test(LowerCases()[upper]);
}

unsigned char Byte(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]);
}

struct Bracket {
  std::size_t end = 0;  // the index after its "]"
  bool matched = false;
};

// The bracket expression whose "[" is at `at`, and whether `c` is in it;
// none when no "]" closes it, or when it names a class that does not
// exist, which `problem` is then told.
std::optional<Bracket> MatchBracket(std::string_view glob, std::size_t at,
                                    unsigned char c, std::string* problem) {
  std::size_t i = at + 1;
  const bool negated = i < glob.size() && (glob[i] == '!' || glob[i] == '^');
  if (negated) ++i;
  bool matched = false;
  std::string unknown;  // a class named that does not exist
  // A "]" right after the "[" (and its "!") is one of the bytes.
  for (bool first = true;; first = false) {
    if (i >= glob.size()) return std::nullopt;
    if (glob[i] == ']' && !first) {
      if (!unknown.empty()) {
        if (problem != nullptr) *problem = std::move(unknown);
        return std::nullopt;
      }
      return Bracket{i + 1, matched != negated};
    }
    if (glob.substr(i, 2) == "[:") {
      const std::size_t close = glob.find(":]", i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view name = glob.substr(i + 2, close - i - 2);
      if (const std::optional<CharClass> of = ClassNamed(name)) {
        matched = matched ||
                  AnyCase(c, [&](unsigned char b) { return InClass(*of, b); });
      } else if (unknown.empty()) {
        unknown = "no character class [:" + std::string(name) + ":]";
      }
      i = close + 2;
      continue;
    }
    // One byte, or a range of them; a backslash takes the next as it is.
    const auto take = [&]() {
      if (glob[i] == '\\' && i + 1 < glob.size()) ++i;
      return Byte(glob, i++);
    };
    const unsigned char low = take();
    unsigned char high = low;
    if (i + 1 < glob.size() && glob[i] == '-' && glob[i + 1] != ']') {
      ++i;
      high = take();
    }
    matched = matched || AnyCase(c, [&](unsigned char b) {
                return b >= low && b <= high;
              });
  }
}

// Where the glob goes on when its element at `at` (no "*") matches `c`;
// none when it does not.
std::optional<std::size_t> MatchOne(std::string_view glob, std::size_t at,
                                    unsigned char c) {
  if (glob[at] == '?') return at + 1;
  if (glob[at] == '[') {
    if (const std::optional<Bracket> bracket =
            MatchBracket(glob, at, c, nullptr)) {
      if (!bracket->matched) return std::nullopt;
      return bracket->end;
    }
  }
  if (glob[at] == '\\' && at + 1 < glob.size()) ++at;
  if (UpperCase(Byte(glob, at)) != UpperCase(c)) return std::nullopt;
  return at + 1;
}

}  // namespace

std::optional<std::string> GlobProblem(std::string_view glob) {
  for (std::size_t i = 0; i < glob.size(); ++i) {
    if (glob[i] == '\\') {
      ++i;
      continue;
    }
    if (glob[i] != '[') continue;
    std::string problem;
    if (const std::optional<Bracket> bracket =
            MatchBracket(glob, i, 0, &problem)) {
      i = bracket->end - 1;
    } else if (!problem.empty()) {
      return problem;
    }
  }
  return std::nullopt;
}

bool GlobMatches(std::string_view glob, std::string_view code) {
  // Byte by byte; at a mismatch, the last "*" takes one byte more and the
  // glob goes on from after it.
  std::size_t g = 0;
  std::size_t c = 0;
  std::optional<std::size_t> after_star;
  std::size_t star_took_until = 0;
  while (c < code.size()) {
    if (g < glob.size() && glob[g] == '*') {
      after_star = ++g;
      star_took_until = c;
      continue;
    }
    if (g < glob.size()) {
      if (const std::optional<std::size_t> next =
              MatchOne(glob, g, Byte(code, c))) {
        g = *next;
        ++c;
        continue;
      }
    }
    if (!after_star) return false;
    g = *after_star;
    c = ++star_took_until;
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

}  // namespace batch
