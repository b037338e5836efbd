// One key as the line entry sees it, after decoding the terminal's bytes
// (KeyDecoder lists which bytes give which key).
#pragma once

namespace services::console {

struct Key {
  enum class Kind {
    kCharacter,  // a key giving a character code: `code` is its byte in
                 // the console's code page (437 unless told)
    kNoCode,     // function keys, cursor keys other than plain Left, Home,
                 // End, Insert, Delete, Alt combinations, characters
                 // the code page lacks
    kEnter,      // character 13 (also Ctrl+M)
    kBackspace,  // character 8 (Ctrl+H), DEL 127, or Left arrow
    kEscape,     // a lone Esc
  };
  Kind kind = Kind::kCharacter;
  unsigned char code = 0;  // meaningful for kCharacter only

  friend bool operator==(const Key&, const Key&) = default;
};

}  // namespace services::console
