// Every text the run shows on the screen, byte for byte.
#pragma once

#include <array>
#include <string_view>

namespace converter::texts {

// One element is one screen row, shown again after each refused entry. With fewer than eight texts
// the remaining rows would come out empty.
inline constexpr std::array<std::string_view, 8> kIntroLines = {
    "I Will Create The File: YOUR-BILLING-CODE-NAME.ASC Which Will ",
    "Contain Your Address Records Delimited By A Vertical Bar |",
    "Format.  Each Address Has Five Entries (even though some",
    "of them may be blanks).  Each Record Is 128 Bytes Long,",
    "28 Bytes For The Name and 25 Bytes For Each Of The Four",
    "Following Address Lines.  Each Address Will Appear On Its",
    "Own Line, In An ASCII File And Each Line Will Be Terminated",
    "By A Carriage Return.",
};
inline constexpr std::string_view kWarningBanner =
    "*** NO PERIODS, NO PATHS, NO DRIVE LETTERS, NO COLONS ***!";
// The two trailing spaces keep the typed entry apart from the question mark.
inline constexpr std::string_view kPrompt =
    "Billing Code File Name To Convert?  ";
inline constexpr std::string_view kRefusal = "*** NO PERIODS! ***";
inline constexpr std::string_view kFileEmpty = "*** FILE EMPTY ***";
// The first field of the exported record follows on the same row.
inline constexpr std::string_view kEchoHead = "Address Line #1: ";
// Printed as a row holding one space, unlike the empty text BlankRow uses by default.
inline constexpr std::string_view kSingleBlank = " ";
inline constexpr std::string_view kAllDone = " ALL DONE ";

}  // namespace converter::texts
