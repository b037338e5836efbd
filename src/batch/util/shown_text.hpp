// Text as the batch shows it on standard output, standard error and the
// terminal: names hold any byte but a slash and a zero, and a control
// byte of a name must neither break a line nor reach the terminal as a
// command. Pure.
#pragma once

#include <string>
#include <string_view>

namespace batch {

// `text` with every byte a terminal could take for a command, or that
// would end the line, written as a C escape, as GNU tools show a name on a
// terminal: "\n", "\t", "\\" for a backslash, "\033" (three octal digits)
// for any other control byte, DEL, a C1 control character (U+0080..U+009F)
// and a byte that is no part of well-formed UTF-8. Everything else, the
// characters of any language included, stays as it is.
std::string ShownText(std::string_view text);

}  // namespace batch
