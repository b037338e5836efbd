// The control bytes the console gives a name, each defined once: those of
// character output and the codes of the editing keys. Their values are
// ASCII's; the comments say what this console does with each. In a
// namespace of their own, apart from the kinds of Key that share names.
#pragma once

namespace services::console::control {

// Character output acts on these instead of storing them.
inline constexpr unsigned char kBell = 0x07;      // sounds the tone
inline constexpr unsigned char kTab = 0x09;       // blanks to the next stop
inline constexpr unsigned char kLineFeed = 0x0A;  // the next row (a terminal
                                                  // scrolls on it at the
                                                  // bottom of its region)
inline constexpr unsigned char kHome = 0x0B;      // row 1, column 1
inline constexpr unsigned char kFormFeed = 0x0C;  // clears the screen
inline constexpr unsigned char kCarriageReturn = 0x0D;  // the next row; also
                                                        // the code of Enter
inline constexpr unsigned char kCursorRight = 0x1C;
inline constexpr unsigned char kCursorLeft = 0x1D;
inline constexpr unsigned char kCursorUp = 0x1E;
inline constexpr unsigned char kCursorDown = 0x1F;

// The codes of the keys that edit an entered line.
inline constexpr unsigned char kBackspace = 0x08;  // Backspace, Ctrl+H
inline constexpr unsigned char kEscape = 0x1B;     // Esc; also what every
                                                   // escape sequence starts
                                                   // with
inline constexpr unsigned char kDelete = 0x7F;     // what Linux terminals send
                                                   // for the Backspace key

}  // namespace services::console::control
