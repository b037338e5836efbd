// The screen texts of the dialogue, byte for byte, as the end-to-end tests
// expect to read them back (all plain ASCII, so UTF-8 as they stand).
#pragma once

#include <array>
#include <string_view>

namespace e2e {

// Fixed screen texts as compile-time views of string literals, shared by the tests that include
// them. Tests compare them with text read from the emulated screen, often at a fixed row, column
// and width, so blanks count as much as letters. The assertions below pin each length, so an edit
// that changes one stops the build.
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
inline constexpr std::string_view kBanner =
    "*** NO PERIODS, NO PATHS, NO DRIVE LETTERS, NO COLONS ***!";
inline constexpr std::string_view kPrompt =
    "Billing Code File Name To Convert?  ";
inline constexpr std::string_view kRefusal = "*** NO PERIODS! ***";
inline constexpr std::string_view kFileEmpty = "*** FILE EMPTY ***";
inline constexpr std::string_view kEchoHead = "Address Line #1: ";
inline constexpr std::string_view kAllDone = " ALL DONE ";

static_assert(kIntroLines[0].size() == 62 && kIntroLines[1].size() == 58 &&
              kIntroLines[2].size() == 56 && kIntroLines[3].size() == 55 &&
              kIntroLines[4].size() == 55 && kIntroLines[5].size() == 57 &&
              kIntroLines[6].size() == 59 && kIntroLines[7].size() == 21);
// kEchoHead's 17 columns end in a blank, which puts the echoed name 17 columns further right.
static_assert(kBanner.size() == 58 && kPrompt.size() == 36 &&
              kRefusal.size() == 19 && kFileEmpty.size() == 18 &&
              kEchoHead.size() == 17 && kAllDone.size() == 10);

}  // namespace e2e
