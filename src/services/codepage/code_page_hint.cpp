// The hint: each field's high bytes are kept as counted contexts (a byte,
// its two neighbours, whether its word holds an ASCII letter), judged in
// the code page used as they come; the other code pages judge the
// contexts only when the verdict is asked for.
#include "services/codepage/code_page_hint.hpp"

#include <algorithm>
#include <array>
#include <span>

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

// Whether a byte ends a word: an ASCII byte that is no letter.
bool EndsWord(unsigned char byte) {
  return byte < 0x80 && !IsAsciiLetter(byte);
}

// Each judged in a code page's kinds of character (CodePage::Scripts).
using Scripts = std::span<const Script, 256>;

bool Suspect(Scripts scripts, const Unpacked& c) {
  const Script script = scripts[c.byte];
  if (script == Script::kUndefined) return true;
  if (script == Script::kNone) {
    return IsLetter(scripts[c.left]) || IsLetter(scripts[c.right]);
  }
  return c.word_has_ascii && script != Script::kLatin;
}

bool Explains(Scripts scripts, const Unpacked& c) {
  const Script script = scripts[c.byte];
  if (!IsLetter(script)) return false;
  if (c.word_has_ascii) return script == Script::kLatin;
  for (const unsigned char neighbour : {c.left, c.right}) {
    const Script other = scripts[neighbour];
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

inline std::size_t CodePageHint::Slot(const std::vector<Context>& keys,
                                      Context context) {
  const std::size_t mask = keys.size() - 1;
  // Every bit of the context mixed into the low bits the mask keeps.
  std::uint64_t mixed = context * 0x9E3779B97F4A7C15u;
  mixed ^= mixed >> 29;
  std::size_t slot = static_cast<std::size_t>(mixed) & mask;
  while (keys[slot] != context && keys[slot] != kFree) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

void CodePageHint::Grow() {
  // Twice the size, every context placed anew.
  std::vector<Context> keys(std::max<std::size_t>(64, 2 * keys_.size()), kFree);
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

inline void CodePageHint::Count(Context context) {
  if (2 * (distinct_ + 1) > keys_.size()) Grow();
  const std::size_t slot = Slot(keys_, context);
  if (keys_[slot] == kFree) {
    keys_[slot] = context;
    ++distinct_;
  }
  ++counts_[slot];
}

void CodePageHint::AddField(std::string_view bytes) {
  ++fields_;
  bool suspect = false;
  const Scripts scripts = used_.Scripts();
  const auto at = [&bytes](std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
  };
  // Only the words that hold a high byte are judged: from each high byte
  // not yet judged, its word [start, end), which holds no byte that ends
  // a word, then each high byte of that word.
  std::size_t next = 0;
  while (next < bytes.size()) {
    if (at(next) < 0x80) {
      ++next;
      continue;
    }
    std::size_t start = next;
    while (start > 0 && !EndsWord(at(start - 1))) --start;
    std::size_t end = next + 1;
    while (end < bytes.size() && !EndsWord(at(end))) ++end;
    bool has_ascii = false;
    for (std::size_t i = start; i < end; ++i) {
      has_ascii = has_ascii || at(i) < 0x80;
    }
    for (std::size_t i = next; i < end; ++i) {
      if (at(i) < 0x80) continue;
      const auto neighbour = [&](std::size_t j) {
        return at(j) < 0x80 ? kAsciiLetter : at(j);
      };
      const unsigned char left = i > start ? neighbour(i - 1) : kEdge;
      const unsigned char right = i + 1 < end ? neighbour(i + 1) : kEdge;
      const Context context = Pack(left, at(i), right, has_ascii);
      Count(context);
      suspect = suspect || Suspect(scripts, Unpack(context));
    }
    next = end;
  }
  suspect_fields_ += suspect;
}

CodePageHint::Result CodePageHint::result() const {
  Result result;
  result.fields = fields_;
  result.suspect_fields = suspect_fields_;
  std::vector<std::pair<Unpacked, std::size_t>> suspect;
  std::vector<std::pair<Unpacked, std::size_t>> fine;
  const Scripts used = used_.Scripts();
  for (std::size_t slot = 0; slot < keys_.size(); ++slot) {
    if (keys_[slot] == kFree) continue;
    const Unpacked c = Unpack(keys_[slot]);
    const std::size_t count = counts_[slot];
    if (Suspect(used, c)) {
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
    const Scripts scripts = page.Scripts();
    for (const auto& [c, count] : suspect) {
      if (Explains(scripts, c)) candidate.explained += count;
    }
    for (const auto& [c, count] : fine) {
      if (Suspect(scripts, c)) candidate.made_suspect += count;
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
