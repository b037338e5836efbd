// HTML text for the audit page: names and fields escaped so that whatever
// the files hold stays text, shown visibly where a byte has no glyph, and
// markup fragments with named slots filled in. Pure.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/util/shown_text.hpp"
#include "services/codepage/code_page.hpp"

namespace batch {

// Appends host text (an argument, a file name, a message) to *out as HTML
// text: valid UTF-8 goes as it is with & < > " ' escaped; a byte that is
// no part of valid UTF-8 is shown as \xNN, and a character the terminal
// shows by its number (IsShownByNumber: the controls, the separators,
// those that change the direction or hide themselves) as \u{NNNN}, as the
// batch shows it on a terminal. Each shown form is in <span class="esc">,
// so it stands out.
void AppendHtmlText(std::string_view host, std::string* out);

// Appends the archive's text (a key name, an address field) read in
// `code_page` to *out as HTML text: bytes 128..255 as the code page's
// characters (an undefined byte U+FFFD, as in every text form), bytes
// below 32 and 127 as the bytes they are (\x07, ByteShown) in
// <span class="esc">, the rest as for AppendHtmlText.
void AppendHtmlArchiveText(std::string_view bytes,
                           services::codepage::CodePage code_page,
                           std::string* out);

// Markup fragments, each a piece of text with named slots:
//   <!--@name-->            begins fragment `name` (alone on its line)
//   {{slot}}                is replaced by the value given for `slot`
// Everything after a fragment's line up to the next fragment's line is its
// text. Values are HTML already; a fragment and its slots are the page's
// own, so a fragment or slot not found is a fault of the program and
// throws std::logic_error.
class HtmlFragments {
 public:
  explicit HtmlFragments(std::string_view text);

  using Slots =
      std::initializer_list<std::pair<std::string_view, std::string_view>>;
  // Appends fragment `name` to *out with its slots filled from `slots`.
  void Append(std::string_view name, Slots slots, std::string* out) const;
  void Append(std::string_view name, std::string* out) const {
    Append(name, {}, out);
  }

 private:
  struct Part {
    std::string_view text;  // literal text, or the slot's name
    bool slot = false;
  };
  struct Fragment {
    std::string_view name;
    std::vector<Part> parts;
  };
  std::vector<Fragment> fragments_;
};

}  // namespace batch
