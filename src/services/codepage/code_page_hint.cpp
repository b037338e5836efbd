// The hint: each field's high bytes are kept as counted contexts (a byte,
// its two neighbours, whether its word holds an ASCII letter), judged in
// the code page used as they come; the other code pages judge the
// contexts only when the verdict is asked for.
#include "services/codepage/code_page_hint.hpp"

#include <algorithm>
#include <array>

namespace services::codepage {
namespace {

constexpr unsigned char kEdge = ' ';         // a word's edge: no letter
constexpr unsigned char kAsciiLetter = 'a';  // any ASCII letter

struct Unpacked {
  unsigned char left;
  unsigned char byte;
  unsigned char right;
  bool word_has_ascii;
};

std::uint32_t Pack(unsigned char left, unsigned char byte, unsigned char right,
                   bool word_has_ascii) {
  return std::uint32_t{left} | std::uint32_t{byte} << 8 |
         std::uint32_t{right} << 16 |
         static_cast<std::uint32_t>(word_has_ascii) << 24;
}

Unpacked Unpack(std::uint32_t context) {
  return {static_cast<unsigned char>(context & 0xFFu),
          static_cast<unsigned char>(context >> 8 & 0xFFu),
          static_cast<unsigned char>(context >> 16 & 0xFFu),
          (context >> 24 & 1u) != 0};
}

bool IsLetter(Script script) {
  return script != Script::kNone && script != Script::kUndefined;
}

bool IsAsciiLetter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Whether a byte ends a word: an ASCII byte that is no letter.
bool EndsWord(unsigned char byte) {
  return byte < 0x80 && !IsAsciiLetter(byte);
}

bool Suspect(CodePage page, const Unpacked& c) {
  const Script script = page.ScriptOf(c.byte);
  if (script == Script::kUndefined) return true;
  if (script == Script::kNone) {
    return IsLetter(page.ScriptOf(c.left)) || IsLetter(page.ScriptOf(c.right));
  }
  return c.word_has_ascii && script != Script::kLatin;
}

bool Explains(CodePage page, const Unpacked& c) {
  const Script script = page.ScriptOf(c.byte);
  if (!IsLetter(script)) return false;
  if (c.word_has_ascii) return script == Script::kLatin;
  for (const unsigned char neighbour : {c.left, c.right}) {
    const Script other = page.ScriptOf(neighbour);
    if (IsLetter(other) && other != script) return false;
  }
  return true;
}

// The fixed order among equal scores: these first, then the rest by
// number.
int TieRank(CodePage page) {
  constexpr std::array<int, 5> kFirst = {850, 852, 865, 866, 737};
  const auto at = std::find(kFirst.begin(), kFirst.end(), page.number());
  if (at != kFirst.end()) return static_cast<int>(at - kFirst.begin());
  return static_cast<int>(kFirst.size()) + page.number();
}

}  // namespace

CodePageHint::CodePageHint(CodePage used) : used_(used) {}

std::size_t CodePageHint::Slot(const std::vector<Context>& keys,
                               Context context) {
  const std::size_t mask = keys.size() - 1;
  std::size_t slot = (context * 0x9E3779B1u) & mask;
  while (keys[slot] != context && keys[slot] != kFree) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

void CodePageHint::Count(Context context) {
  if (2 * (distinct_ + 1) > keys_.size()) {
    // Twice the size, every context placed anew.
    std::vector<Context> keys(std::max<std::size_t>(64, 2 * keys_.size()),
                              kFree);
    std::vector<std::size_t> counts(keys.size(), 0);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == kFree) continue;
      const std::size_t slot = Slot(keys, keys_[i]);
      keys[slot] = keys_[i];
      counts[slot] = counts_[i];
    }
    keys_.swap(keys);
    counts_.swap(counts);
  }
  const std::size_t slot = Slot(keys_, context);
  if (keys_[slot] == kFree) {
    keys_[slot] = context;
    ++distinct_;
  }
  ++counts_[slot];
}

void CodePageHint::AddField(std::string_view bytes) {
  ++fields_;
  unsigned high = 0;
  for (const char c : bytes) high |= static_cast<unsigned char>(c);
  if ((high & 0x80u) == 0) return;

  bool suspect = false;
  // Word by word: [start, end) holds no byte that ends a word.
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto at = [&bytes](std::size_t i) {
      return static_cast<unsigned char>(bytes[i]);
    };
    if (EndsWord(at(start))) {
      ++start;
      continue;
    }
    std::size_t end = start;
    bool has_ascii = false;
    bool has_high = false;
    while (end < bytes.size() && !EndsWord(at(end))) {
      has_ascii = has_ascii || at(end) < 0x80;
      has_high = has_high || at(end) >= 0x80;
      ++end;
    }
    for (std::size_t i = start; has_high && i < end; ++i) {
      if (at(i) < 0x80) continue;
      const auto neighbour = [&](std::size_t j) {
        return at(j) < 0x80 ? kAsciiLetter : at(j);
      };
      const unsigned char left = i > start ? neighbour(i - 1) : kEdge;
      const unsigned char right = i + 1 < end ? neighbour(i + 1) : kEdge;
      const Context context = Pack(left, at(i), right, has_ascii);
      Count(context);
      suspect = suspect || Suspect(used_, Unpack(context));
    }
    start = end;
  }
  suspect_fields_ += suspect;
}

CodePageHint::Result CodePageHint::result() const {
  Result result;
  result.fields = fields_;
  result.suspect_fields = suspect_fields_;
  std::vector<std::pair<Unpacked, std::size_t>> suspect;
  std::vector<std::pair<Unpacked, std::size_t>> fine;
  for (std::size_t slot = 0; slot < keys_.size(); ++slot) {
    if (keys_[slot] == kFree) continue;
    const Unpacked c = Unpack(keys_[slot]);
    const std::size_t count = counts_[slot];
    if (Suspect(used_, c)) {
      suspect.emplace_back(c, count);
      result.suspect_bytes += count;
    } else {
      fine.emplace_back(c, count);
    }
  }
  if (suspect.empty()) return result;
  for (const CodePage page : CodePage::All()) {
    if (page == used_) continue;
    Candidate candidate{page};
    for (const auto& [c, count] : suspect) {
      if (Explains(page, c)) candidate.explained += count;
    }
    for (const auto& [c, count] : fine) {
      if (Suspect(page, c)) candidate.made_suspect += count;
    }
    if (candidate.score() > 0) result.ranked.push_back(candidate);
  }
  std::sort(result.ranked.begin(), result.ranked.end(),
            [](const Candidate& a, const Candidate& b) {
              if (a.score() != b.score()) return a.score() > b.score();
              return TieRank(a.code_page) < TieRank(b.code_page);
            });
  return result;
}

}  // namespace services::codepage
