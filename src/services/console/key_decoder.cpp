// Turns terminal bytes into keys: control bytes, escape sequences, UTF-8
// characters. Pure: reads no descriptor and no clock.
#include "services/console/key_decoder.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "services/codepage/code_page.hpp"
#include "services/codepage/utf8.hpp"
#include "services/console/control_bytes.hpp"

namespace services::console {
namespace {

Key Character(unsigned char code) { return Key{Key::Kind::kCharacter, code}; }
Key OfKind(Key::Kind kind) { return Key{kind, 0}; }
Key NoCode() { return OfKind(Key::Kind::kNoCode); }

// What the bytes at the start of the pending input make.
struct Unit {
  enum class Status {
    kKey,       // `key`, from the first `length` bytes
    kReply,     // `reply`, from the first `length` bytes
    kDrop,      // the first `length` bytes make no key
    kDropRest,  // a broken sequence: drop `length` bytes and what follows of it
    kNeedMore,  // the bytes so far may still become a key
  };
  Status status = Status::kNeedMore;
  Key key{};
  std::size_t length = 0;
  TerminalReply reply{};
};

Unit MakeKey(Key key, std::size_t length) {
  return Unit{Unit::Status::kKey, key, length};
}
Unit Drop(std::size_t length) { return Unit{Unit::Status::kDrop, {}, length}; }
Unit NeedMore() { return Unit{}; }

unsigned char At(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

bool IsSequenceByte(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
bool IsFinalByte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// A UTF-8 character starting at s[0] (a byte 0x80..0xFF): its byte in
// `page`. Each maximal invalid part is one key; so is a character the
// timeout cut off.
Unit DecodeCharacter(std::string_view s, bool final, codepage::CodePage page) {
  const codepage::Utf8Decoded decoded = codepage::DecodeUtf8(s);
  switch (decoded.status) {
    case codepage::Utf8Decoded::Status::kCodePoint: {
      const std::optional<unsigned char> byte =
          page.ByteOfTyped(decoded.code_point);
      return MakeKey(byte ? Character(*byte) : NoCode(), decoded.length);
    }
    case codepage::Utf8Decoded::Status::kIncomplete:
      return final ? MakeKey(NoCode(), decoded.length) : NeedMore();
    case codepage::Utf8Decoded::Status::kInvalid:
      break;
  }
  return MakeKey(NoCode(), decoded.length);
}

// Left arrow without modifiers: no parameter, "1", or "1;1".
bool IsPlain(std::string_view parameters) {
  return parameters.empty() || parameters == "1" || parameters == "1;1";
}

// The key of a complete CSI (`csi`) or SS3 sequence.
Key SequenceKey(bool csi, std::string_view parameters, unsigned char final) {
  if (final == 'D') {
    return IsPlain(parameters) ? OfKind(Key::Kind::kBackspace) : NoCode();
  }
  if (!csi && final == 'M' && parameters.empty()) {
    return OfKind(Key::Kind::kEnter);
  }
  return NoCode();
}

// "digits;digits": the two numbers, or none.
std::optional<std::pair<int, int>> TwoNumbers(std::string_view parameters) {
  int numbers[2] = {0, 0};
  int index = 0;
  bool digit_seen = false;
  for (const char c : parameters) {
    if (c == ';' && index == 0 && digit_seen) {
      index = 1;
      digit_seen = false;
    } else if (c >= '0' && c <= '9' && numbers[index] < 100000) {
      numbers[index] = numbers[index] * 10 + (c - '0');
      digit_seen = true;
    } else {
      return std::nullopt;
    }
  }
  if (index != 1 || !digit_seen) return std::nullopt;
  return std::pair{numbers[0], numbers[1]};
}

// The reply a complete CSI sequence is, when one is expected (`reply_row`
// above 0).
std::optional<TerminalReply> SequenceReply(int reply_row,
                                           std::string_view parameters,
                                           unsigned char final) {
  if (reply_row <= 0) return std::nullopt;
  if (final == 'c' && !parameters.empty() && parameters[0] == '?') {
    return TerminalReply{TerminalReply::Kind::kDeviceAttributes, 0, 0};
  }
  if (final == 'R') {
    const auto position = TwoNumbers(parameters);
    if (position && position->first == reply_row) {
      return TerminalReply{TerminalReply::Kind::kCursorPosition,
                           position->first, position->second};
    }
  }
  return std::nullopt;
}

// A CSI (ESC [) or SS3 (ESC O) sequence starting at s[0]; `reply_row` as
// for SequenceReply.
Unit DecodeSequence(std::string_view s, bool final, int reply_row) {
  const bool csi = s[1] == '[';
  std::size_t i = 2;
  // The Linux console's F1..F5: ESC [ [ A .. ESC [ [ E.
  if (csi && s.size() > 2 && s[2] == '[') {
    if (s.size() == 3) return final ? Drop(3) : NeedMore();
    return IsFinalByte(At(s, 3)) ? MakeKey(NoCode(), 4) : Drop(3);
  }
  for (; i < s.size(); ++i) {
    const unsigned char b = At(s, i);
    if (IsFinalByte(b)) {
      std::string_view parameters = s.substr(2, i - 2);
      if (csi && b == '~' && (parameters == "200" || parameters == "201")) {
        return Drop(i + 1);  // bracketed paste marker
      }
      if (csi) {
        if (auto reply = SequenceReply(reply_row, parameters, b)) {
          return Unit{Unit::Status::kReply, {}, i + 1, *reply};
        }
      }
      return MakeKey(SequenceKey(csi, parameters, b), i + 1);
    }
    if (!IsSequenceByte(b)) {
      // Nothing after the introducer: Alt+[ or Alt+O, then this byte anew.
      return i == 2 ? MakeKey(NoCode(), 2) : Drop(i);
    }
    if (i + 1 >= KeyDecoder::kMaxSequenceBytes) {
      return Unit{Unit::Status::kDropRest, {}, i + 1};
    }
  }
  if (!final) return NeedMore();
  if (i == 2) return MakeKey(NoCode(), 2);  // Alt+[ or Alt+O
  return Unit{Unit::Status::kDropRest, {}, i};
}

Unit DecodeUnit(std::string_view s, bool final, int reply_row,
                codepage::CodePage page);

// ESC and what follows it, starting at s[0].
Unit DecodeEscape(std::string_view s, bool final, int reply_row,
                  codepage::CodePage page) {
  if (s.size() == 1) {
    return final ? MakeKey(OfKind(Key::Kind::kEscape), 1) : NeedMore();
  }
  const unsigned char next = At(s, 1);
  if (next == control::kEscape) return MakeKey(OfKind(Key::Kind::kEscape), 1);
  if (next == '[' || next == 'O') return DecodeSequence(s, final, reply_row);
  // Alt combination: ESC and one whole key after it.
  Unit inner = DecodeUnit(s.substr(1), final, 0, page);
  if (inner.status == Unit::Status::kNeedMore) return inner;
  return MakeKey(NoCode(), 1 + inner.length);
}

Unit DecodeUnit(std::string_view s, bool final, int reply_row,
                codepage::CodePage page) {
  const unsigned char b = At(s, 0);
  if (b == control::kEscape) return DecodeEscape(s, final, reply_row, page);
  if (b == control::kCarriageReturn)
    return MakeKey(OfKind(Key::Kind::kEnter), 1);
  if (b == control::kBackspace || b == control::kDelete)
    return MakeKey(OfKind(Key::Kind::kBackspace), 1);
  if (b < 0x80) return MakeKey(Character(b), 1);
  return DecodeCharacter(s, final, page);
}

}  // namespace

std::vector<Key> KeyDecoder::Feed(std::string_view bytes,
                                  Clock::time_point now) {
  std::vector<Key> keys = Timeout(now);
  const std::size_t old_size = pending_.size();
  pending_.append(bytes);
  Decode(now, /*final=*/false, old_size, &keys);
  return keys;
}

std::vector<Key> KeyDecoder::Timeout(Clock::time_point now) {
  std::vector<Key> keys;
  if (discarding_ && now - discard_since_ >= kEscapeTimeout) {
    discarding_ = false;
  }
  if (!pending_.empty() && now - pending_since_ >= kEscapeTimeout) {
    // The discard window of a sequence given up on opens at its deadline.
    Decode(pending_since_ + kEscapeTimeout, /*final=*/true, pending_.size(),
           &keys);
  }
  return keys;
}

std::optional<KeyDecoder::Clock::time_point> KeyDecoder::Deadline() const {
  if (pending_.empty()) return std::nullopt;
  return pending_since_ + kEscapeTimeout;
}

// Decodes pending_ from its start; `final` means no more bytes will join
// the unit at its start. `old_size` bytes of pending_ were there before this
// call, and arrived at pending_since_.
void KeyDecoder::Decode(Clock::time_point now, bool final, std::size_t old_size,
                        std::vector<Key>* keys) {
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    if (discarding_) {
      const unsigned char b = At(pending_, pos);
      if (IsSequenceByte(b)) {
        discard_since_ = now;
        ++pos;
        continue;
      }
      discarding_ = false;
      if (IsFinalByte(b)) {
        ++pos;
        continue;
      }
    }
    Unit unit = DecodeUnit(std::string_view(pending_).substr(pos), final,
                           reply_row_, code_page_);
    if (unit.status == Unit::Status::kNeedMore) break;
    if (unit.status == Unit::Status::kKey) keys->push_back(unit.key);
    if (unit.status == Unit::Status::kReply) {
      replies_.push_back(unit.reply);
      if (unit.reply.kind == TerminalReply::Kind::kDeviceAttributes) {
        reply_row_ = 0;
      }
    }
    if (unit.status == Unit::Status::kDropRest) {
      discarding_ = true;
      discard_since_ = now;
    }
    pos += unit.length;
  }
  pending_.erase(0, pos);
  // A tail that began with bytes from before keeps their arrival time.
  if (!pending_.empty() && (pos >= old_size)) pending_since_ = now;
}

void KeyDecoder::ExpectReplies(int row) { reply_row_ = std::max(row, 1); }

std::vector<TerminalReply> KeyDecoder::TakeReplies() {
  std::vector<TerminalReply> taken;
  taken.swap(replies_);
  return taken;
}

void KeyDecoder::DropPending() {
  pending_.clear();
  discarding_ = false;
}

std::string DescribeKey(const Key& key) {
  switch (key.kind) {
    case Key::Kind::kEnter:
      return "Enter";
    case Key::Kind::kBackspace:
      return "Backspace";
    case Key::Kind::kEscape:
      return "Esc";
    case Key::Kind::kNoCode:
      return "no code";
    case Key::Kind::kCharacter:
      break;
  }
  char text[48];
  if (key.code >= 0x20 && key.code < 0x7F) {
    std::snprintf(text, sizeof text, "character 0x%02X '%c'", key.code,
                  key.code);
  } else {
    std::snprintf(text, sizeof text, "character 0x%02X", key.code);
  }
  return text;
}

}  // namespace services::console
