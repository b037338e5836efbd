// Escaping for the audit page, and its fragments.
#include "batch/util/html_text.hpp"

#include <stdexcept>

#include "services/codepage/utf8.hpp"

namespace batch {
namespace {

using services::codepage::AppendUtf8;
using services::codepage::DecodeUtf8;
using services::codepage::Utf8Decoded;

// Turns text into HTML and fills page templates. Host text is decoded as UTF-8 and archive text
// through a code page; both then go character by character through the same helpers, which escape
// markup characters and put a visible notation in a span for those that would not show.
// HtmlFragments splits a template once into named fragments of literal text and slots, and its
// Append joins one fragment's parts with the values given.
bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F; }

// `shown` is not escaped here, so it must hold no markup characters of its own.
void AppendShown(std::string_view shown, std::string* out) {
  out->append("<span class=\"esc\">");
  out->append(shown);
  out->append("</span>");
}

// One character that is no control and no hidden format character.
void AppendPlain(char32_t c, std::string* out) {
  switch (c) {
    case '&':
      out->append("&amp;");
      return;
    case '<':
      out->append("&lt;");
      return;
    case '>':
      out->append("&gt;");
      return;
    case '"':
      out->append("&quot;");
      return;
    case '\'':
      out->append("&#39;");
      return;
    default:
      AppendUtf8(c, out);
  }
}

// A character of host text: shown by its number where the terminal shows
// it so too.
void AppendHostCharacter(char32_t c, std::string* out) {
  if (IsShownByNumber(c)) {
    AppendShown(CodePointShown(c), out);
  } else {
    AppendPlain(c, out);
  }
}

// A character of the archive's text: a control byte shown as the byte it
// is (\x07), a hidden one by its number.
void AppendArchiveCharacter(char32_t c, std::string* out) {
  // Tested before the host rule, which would otherwise decide how a control is shown. The cast
  // loses nothing, as a control is below 0x20 or is 0x7F.
  if (IsControl(c)) {
    AppendShown(ByteShown(static_cast<unsigned char>(c)), out);
  } else {
    AppendHostCharacter(c, out);
  }
}

}  // namespace

void AppendHtmlText(std::string_view host, std::string* out) {
  while (!host.empty()) {
    const Utf8Decoded decoded = DecodeUtf8(host);
    if (decoded.status == Utf8Decoded::Status::kCodePoint) {
      AppendHostCharacter(decoded.code_point, out);
    } else {
      // Bytes that do not decode are each shown by value, so none vanishes from the page. The
      // outer loop moves on by decoded.length, so it needs that to be at least 1.
      for (std::size_t i = 0; i < decoded.length; ++i) {
        AppendShown(ByteShown(static_cast<unsigned char>(host[i])), out);
      }
    }
    host.remove_prefix(decoded.length);
  }
}

void AppendHtmlArchiveText(std::string_view bytes,
                           services::codepage::CodePage code_page,
                           std::string* out) {
  for (const char c : bytes) {
    AppendArchiveCharacter(code_page.CodePoint(static_cast<unsigned char>(c)),
                           out);
  }
}

// Anything before the first marker is ignored. A marker closes only where a newline follows
// directly; the body starts on the next line and runs up to the next marker or the end of the
// text.
HtmlFragments::HtmlFragments(std::string_view text) {
  static constexpr std::string_view kOpen = "<!--@";
  static constexpr std::string_view kClose = "-->\n";
  std::size_t at = text.find(kOpen);
  while (at != std::string_view::npos) {
    const std::size_t name_end = text.find(kClose, at);
    if (name_end == std::string_view::npos) {
      throw std::logic_error("page fragment line not closed");
    }
    Fragment fragment;
    fragment.name =
        text.substr(at + kOpen.size(), name_end - at - kOpen.size());
    const std::size_t begin = name_end + kClose.size();
    at = text.find(kOpen, begin);
    std::string_view body =
        text.substr(begin, at == std::string_view::npos ? std::string_view::npos
                                                        : at - begin);
    // Splits the body at its slots: "Dear {{who}}, hello" becomes the text "Dear ", the slot "who"
    // and the text ", hello". Spaces inside the braces stay part of the slot's name.
    while (!body.empty()) {
      const std::size_t slot = body.find("{{");
      if (slot == std::string_view::npos) {
        fragment.parts.push_back({body, false});
        break;
      }
      const std::size_t slot_end = body.find("}}", slot);
      if (slot_end == std::string_view::npos) {
        throw std::logic_error("page slot not closed");
      }
      // No empty text part is made when a slot opens the body or directly follows another.
      if (slot > 0) fragment.parts.push_back({body.substr(0, slot), false});
      fragment.parts.push_back(
          {body.substr(slot + 2, slot_end - slot - 2), true});
      body.remove_prefix(slot_end + 2);
    }
    fragments_.push_back(std::move(fragment));
  }
}

void HtmlFragments::Append(std::string_view name, Slots slots,
                           std::string* out) const {
  for (const Fragment& fragment : fragments_) {
    // The first fragment of that name is used; a later one with the same name is never reached.
    if (fragment.name != name) continue;
    for (const Part& part : fragment.parts) {
      if (!part.slot) {
        out->append(part.text);
        continue;
      }
      bool found = false;
      for (const auto& [slot, value] : slots) {
        if (slot != part.text) continue;
        // The value goes in as it stands, so the caller must have escaped it already, for example
        // with AppendHtmlText.
        out->append(value);
        found = true;
        break;
      }
      // Every slot in the fragment needs a value, while values no slot asks for are ignored. When
      // this throws, `out` already holds the parts before the slot.
      if (!found) {
        throw std::logic_error("page slot without a value: " +
                               std::string(part.text));
      }
    }
    return;
  }
  throw std::logic_error("no page fragment " + std::string(name));
}

}  // namespace batch
