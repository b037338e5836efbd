// Which code page a billing code's fields look like, when they are read in
// another: evidence for the user, never a choice made for them. Pure;
// no I/O.
//
// Only bytes 128..255 are judged. Text is split into words at every ASCII
// byte that is not a letter (blanks, digits, signs, control bytes); a
// word's script is Latin when it holds an ASCII letter. Read in a code
// page, a byte is suspect when
//   - it is no letter and stands next to one (S╞o, Bj¢rn, ╡LVARO), or
//   - it is a letter of another script than Latin in a word that holds an
//     ASCII letter (αscar, SimΣes: a Greek letter inside a Latin word), or
//   - the code page leaves it undefined.
// A code page explains a byte suspect in the code page used when it reads
// it as a letter of the word's script: Latin in a word with ASCII letters;
// otherwise the script of the byte's neighbours that it reads as letters
// (any script when it reads neither neighbour as one). Over all the fields
// given, each other code page scores the suspect bytes it explains less
// the bytes, not suspect in the code page used, that it would make
// suspect; those above 0 are ranked by score, ties in the fixed order 850,
// 852, 865, 866, 737, then the rest by number.
//
// What the rule cannot see: text whose bytes read as letters in both code
// pages (860's São is Säo in 437; an all-Cyrillic word of 866 that reads
// as Latin letters in 437), and code pages that read the same bytes as
// letters of the same script alike (858 and 850; 866, 855 and 737 for
// Greek and Cyrillic words alike).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "services/codepage/code_page.hpp"

namespace services::codepage {

class CodePageHint {
 public:
  // `used`: the code page the fields are read in.
  explicit CodePageHint(CodePage used = CodePage());

  // One field (a name, an address line) as stored. A field of ASCII alone
  // costs one pass over its bytes.
  void AddField(std::string_view bytes);

  struct Candidate {
    CodePage code_page;
    std::size_t explained = 0;     // suspect bytes it reads as letters
    std::size_t made_suspect = 0;  // bytes fine as used, suspect in it
    std::ptrdiff_t score() const {
      return static_cast<std::ptrdiff_t>(explained) -
             static_cast<std::ptrdiff_t>(made_suspect);
    }
  };
  struct Result {
    std::size_t fields = 0;          // fields given
    std::size_t suspect_fields = 0;  // of them, those with a suspect byte
    std::size_t suspect_bytes = 0;
    // The code pages scoring above 0, best first; empty: no hint.
    std::vector<Candidate> ranked;
  };
  // The verdict on every field given so far.
  Result result() const;

  CodePage used() const { return used_; }

 private:
  // A judged byte: the byte, its neighbours in its word (a high byte as
  // itself, an ASCII letter as 'a', the word's edge as a blank) and
  // whether its word holds an ASCII letter, packed in one key.
  using Context = std::uint32_t;

  CodePage used_;
  std::size_t fields_ = 0;
  std::size_t suspect_fields_ = 0;
  // How often each context was seen: distinct contexts are few, however
  // many fields there are. An open table (linear probing, its size a
  // power of two, at most half full), since a count is taken for every
  // high byte of every field: kFree marks a free slot, which no context
  // packs to.
  static constexpr Context kFree = 0xFFFFFFFFu;
  // The slot of `context` in `keys`: where it is, or the free slot where
  // it goes.
  static std::size_t Slot(const std::vector<Context>& keys, Context context);
  void Count(Context context);
  void Grow();
  std::vector<Context> keys_;
  std::vector<std::size_t> counts_;
  std::size_t distinct_ = 0;
};

}  // namespace services::codepage
