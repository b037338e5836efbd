// Text as the batch shows it on standard output, standard error and the
// terminal, and as it writes a host name into the report and the
// database: names hold any byte but a slash and a zero, a control byte of
// a name must neither break a line nor reach the terminal as a command,
// and a byte that is no UTF-8 must reach no JSON line and no TEXT column.
// Pure.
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

// A host name (or a message that holds one) as valid UTF-8 for the report,
// the text forms and the database: every byte that is no part of
// well-formed UTF-8 as ByteShown gives it ("\xFF") and a backslash doubled,
// as ShownText does, and every character as it is, controls included.
// One to one: two names that differ stay different, and the name's bytes
// are the text read back with "\\" as one backslash and "\xNN" as the
// byte NN. A name of UTF-8 without a backslash, as nearly all are, is
// itself.
std::string EscapedHostText(std::string_view bytes);

// The bytes of a name EscapedHostText wrote (as an earlier report holds
// it): "\\\\" one backslash, "\\xNN" the byte NN, every other character as
// it is, a backslash before anything else too.
std::string HostBytesOfText(std::string_view text);

// Whether EscapedHostText(bytes) is other than `bytes`: it holds a
// backslash or a byte that is no part of well-formed UTF-8.
bool HostTextEscapes(std::string_view bytes);

// `bytes` as two lower-case hex digits each ("ff00"), appended to *out.
void AppendHex(std::string_view bytes, std::string* out);

}  // namespace batch
