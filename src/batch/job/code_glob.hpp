// The globs of --exclude, matched against billing codes: "*", "?" and
// bracket expressions ("[...]": bytes, ranges, "!" or "^" first for the
// bytes not listed, and the classes "[:alpha:]" and the rest), a backslash
// taking the next byte as it is. Letters match ignoring case, and the
// classes are judged, by code page 437 as the program reads it (the
// upper-casing and the letters of services/codepage), never by the locale.
// Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace batch {

// Why the code page 437 glob `glob` cannot be matched, or none: a class
// that does not exist ("no character class [:digits:]"). A "[" that no
// "]" closes is no bracket expression, only a "[".
std::optional<std::string> GlobProblem(std::string_view glob);

// Whether the billing code `code` (code page 437) as a whole matches
// `glob`, which GlobProblem passed. Two bytes match ignoring case when
// their upper case (codepage::UpperCase) is the same; a byte is in a range
// or a class when it or a byte of another case is ("[a-c]" holds B, and
// "[:lower:]" every letter that has a case). The classes:
//   alpha   a letter (codepage::IsLetter)
//   digit   0..9
//   alnum   alpha or digit
//   xdigit  0..9, A..F, a..f
//   lower   a letter the program upper-cases (a..z, ä, ö, ü, é, ñ, å, ç)
//   upper   the upper case of one of them
//   blank   a blank or a tab
//   space   a blank, a tab or 0x0A..0x0D
//   cntrl   0x00..0x1F and 0x7F
//   graph   every other byte but the blank and 0xFF (a no-break space)
//   print   graph, the blank and 0xFF
//   punct   graph but not alnum
bool GlobMatches(std::string_view glob, std::string_view code);

}  // namespace batch
