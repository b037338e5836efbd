// Text as the batch shows it on standard output, standard error and the
// terminal: names hold any byte but a slash and a zero, and a control
// byte of a name must neither break a line nor reach the terminal as a
// command. Pure.
#pragma once

#include <string>
#include <string_view>

namespace batch {

// Whether a character is shown by its number wherever the batch shows a
// name (the terminal, the audit page): the C0 controls, DEL, the C1
// controls (U+0080..U+009F), the line and paragraph separators (U+2028,
// U+2029), and the characters that reorder or hide the text around them
// (U+200B..U+200F, U+202A..U+202E, U+2066..U+2069, U+FEFF).
bool IsShownByNumber(char32_t c);

// "\u{001B}": how such a character is shown, four hex digits at least.
std::string CodePointShown(char32_t c);

// "\xFF": how a byte that is no part of well-formed UTF-8 is shown.
std::string ByteShown(unsigned char byte);

// `text` as a terminal may show it: every character IsShownByNumber names
// as CodePointShown gives it, every byte that is no part of well-formed
// UTF-8 as ByteShown gives it, and a backslash doubled, so that what is
// shown never reads as another name. Everything else, the characters of
// any language included, stays as it is.
std::string ShownText(std::string_view text);

}  // namespace batch
