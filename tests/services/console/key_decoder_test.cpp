// The key decoder: byte streams to keys, with the time given explicitly.
#include "services/console/key_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace services::console {

// Lets failures name the keys.
void PrintTo(const Key& key, std::ostream* os) { *os << DescribeKey(key); }

namespace {

using std::chrono::milliseconds;
using Clock = KeyDecoder::Clock;
using Keys = std::vector<Key>;

// All times in these tests are offsets from this fixed point, so no test sleeps or reads the real
// clock.
const Clock::time_point kT0 = Clock::time_point() + std::chrono::hours(1);

// The code is a byte of the console's code page, not a Unicode value: a umlaut, U+00E4, is
// expected as C(0x84) in code page 437.
Key C(unsigned char code) { return Key{Key::Kind::kCharacter, code}; }
const Key kEnter{Key::Kind::kEnter, 0};
const Key kBack{Key::Kind::kBackspace, 0};
const Key kEsc{Key::Kind::kEscape, 0};
const Key kNone{Key::Kind::kNoCode, 0};

// Works on its own copy of the first list, so callers must assign the result back to keep it.
Keys Append(Keys to, const Keys& more) {
  to.insert(to.end(), more.begin(), more.end());
  return to;
}

// Feeds the pieces at kT0, then lets the timeout pass.
Keys Decode(const std::vector<std::string>& pieces,
            codepage::CodePage page = {}) {
  KeyDecoder decoder(page);
  Keys keys;
  for (const std::string& piece : pieces) {
    // No time passes between pieces, so how the bytes are split can affect the result only through
    // the state the decoder keeps between calls.
    keys = Append(keys, decoder.Feed(piece, kT0));
  }
  // Exactly 50 ms is enough to settle whatever is pending: a lone Esc becomes a key, a cut-off
  // character becomes one kNoCode, and an unterminated CSI sequence gives nothing.
  keys = Append(keys, decoder.Timeout(kT0 + milliseconds(50)));
  // A deadline left here would mean the decoder still waits for input after its timeout has been
  // served.
  EXPECT_EQ(decoder.Deadline(), std::nullopt);
  return keys;
}

// One stream and all the keys it gives, including those that only the final timeout releases.
// Several tests share these cases, so a new one must also hold when split at any byte and, unless
// it expects a character of 0x80 or more, in code page 866. If its result depends on nothing
// following it, the filter in RandomKeyStreamsDecodeExactly must leave it out.
struct Case {
  const char* name;
  std::string bytes;
  Keys keys;
};

const std::vector<Case>& Cases() {
  // Some literals are written in two parts because a hex escape takes every hex digit after it:
  // "\x1ba" would be one escape, not Esc and a. NUL needs the counted constructor, since a string
  // made from "\0" is empty. In malformed UTF-8 the count of keys matters: the surrogate ED A0 80
  // gives one kNoCode per byte, three in all, while the valid but unfinished E2 82 gives a single
  // one.
  static const std::vector<Case> cases = {
      {"enter", "\r", {kEnter}},
      {"ctrl+h", "\x08", {kBack}},
      {"backspace key (del)", "\x7f", {kBack}},
      {"ctrl+c", "\x03", {C(3)}},
      {"tab", "\t", {C(9)}},
      {"ctrl+j", "\n", {C(10)}},
      {"ctrl+l", "\x0c", {C(12)}},
      {"nul", std::string(1, '\0'), {C(0)}},
      {"printable", "aZ~ ", {C('a'), C('Z'), C('~'), C(' ')}},
      {"left arrow", "\x1b[D", {kBack}},
      {"left arrow ss3", "\x1bOD", {kBack}},
      {"left arrow 1", "\x1b[1D", {kBack}},
      {"left arrow 1;1", "\x1b[1;1D", {kBack}},
      {"ctrl+left", "\x1b[1;5D", {kNone}},
      {"shift+left", "\x1b[1;2D", {kNone}},
      {"up down right", "\x1b[A\x1b[B\x1b[C", {kNone, kNone, kNone}},
      {"up ss3", "\x1bOA", {kNone}},
      {"home end", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH", Keys(5, kNone)},
      {"insert delete", "\x1b[2~\x1b[3~", {kNone, kNone}},
      {"page up and down", "\x1b[5~\x1b[6~", {kNone, kNone}},
      {"f1 ss3", "\x1bOP", {kNone}},
      {"f5 f12", "\x1b[15~\x1b[24~", {kNone, kNone}},
      {"shift+f5", "\x1b[15;2~", {kNone}},
      {"linux console f1 f5", "\x1b[[A\x1b[[E", {kNone, kNone}},
      {"keypad enter", "\x1bOM", {kEnter}},
      {"alt+a",
       "\x1b"
       "a",
       {kNone}},
      {"alt+enter", "\x1b\r", {kNone}},
      {"alt+backspace", "\x1b\x7f", {kNone}},
      {"alt+a umlaut", "\x1b\xc3\xa4", {kNone}},
      {"alt+[", "\x1b[", {kNone}},
      {"alt+O", "\x1bO", {kNone}},
      {"alt+[ then ctrl+c", "\x1b[\x03", {kNone, C(3)}},
      {"lone esc", "\x1b", {kEsc}},
      {"esc esc", "\x1b\x1b", {kEsc, kEsc}},
      {"esc then up", "\x1b\x1b[A", {kEsc, kNone}},
      {"bracketed paste", "\x1b[200~ab\x1b[201~", {C('a'), C('b')}},
      {"a umlaut", "\xc3\xa4", {C(0x84)}},
      {"e acute", "\xc3\xa9", {C(0x82)}},
      {"box corner", "\xe2\x94\x8c", {C(0xDA)}},
      {"smiley", "\xe2\x98\xba", {C(0x01)}},
      {"euro sign", "\xe2\x82\xac", {kNone}},
      {"emoji", "\xf0\x9f\x98\x80", {kNone}},
      {"no-break space", "\xc2\xa0", {C(0xFF)}},
      {"stray continuation", "\x80", {kNone}},
      {"invalid lead c0", "\xc0\x80", {kNone, kNone}},
      {"byte ff", "\xff", {kNone}},
      {"cut-off character",
       "\xc3"
       "a",
       {kNone, C('a')}},
      {"cut-off at the end", "\xe2\x82", {kNone}},
      {"surrogate", "\xed\xa0\x80", {kNone, kNone, kNone}},
      {"overlong", "\xe0\x80\x80", {kNone, kNone, kNone}},
      {"above u+10ffff", "\xf4\x90\x80\x80", Keys(4, kNone)},
      {"csi cut by a control byte", "\x1b[1;\x03", {C(3)}},
      {"csi cut by esc", "\x1b[12\x1b[D", {kBack}},
      {"ss3 cut by a control byte", "\x1bO5\x03", {C(3)}},
      {"linux f-key cut", "\x1b[[\x03", {C(3)}},
      {"unterminated csi", "\x1b[1;5", {}},
      {"overlong csi", "\x1b[" + std::string(100, '1') + "~a", {C('a')}},
      {"overlong csi cut",
       "\x1b[" + std::string(100, '1') + "\rb",
       {kEnter, C('b')}},
      {"line", "ab\x1b[Dc\r", {C('a'), C('b'), kBack, C('c'), kEnter}},
  };
  return cases;
}

TEST(KeyDecoderTest, ByteStreamsGiveKeys) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode({c.bytes}), c.keys);
  }
}

// The same characters typed where the console shows another code page
// become their bytes there; keys that are no characters stay as they are.
TEST(KeyDecoderTest, TypedCharactersBecomeBytesOfTheConsolesCodePage) {
  // The same UTF-8 input can give different keys by page: C2 A7, the section sign, is 0xF5 in 850
  // but 0x15 in 437, and a tilde is 0xC6 in 850 but kNoCode in 437 and 866.
  const struct PageCase {
    int number;
    const char* name;
    std::string bytes;
    Keys keys;
  } cases[] = {
      {850, "a tilde", "\xc3\xa3", {C(0xC6)}},
      {850, "S, a tilde, o", "S\xc3\xa3o", {C('S'), C(0xC6), C('o')}},
      {850, "capital o acute", "\xc3\x93", {C(0xE0)}},
      {850, "a umlaut, where 437 has it", "\xc3\xa4", {C(0x84)}},
      {850, "section sign, its own byte", "\xc2\xa7", {C(0xF5)}},
      {850, "smiley picture", "\xe2\x98\xba", {C(0x01)}},
      {850, "greek alpha, not in 850", "\xce\xb1", {kNone}},
      {850, "alt+a tilde", "\x1b\xc3\xa3", {kNone}},
      {858, "euro sign", "\xe2\x82\xac", {C(0xD5)}},
      {866, "cyrillic zhe", "\xd0\xb6", {C(0xA6)}},
      {866, "a tilde, not in 866", "\xc3\xa3", {kNone}},
      {437, "a tilde, not in 437", "\xc3\xa3", {kNone}},
      {437, "section sign, ctrl+u's picture", "\xc2\xa7", {C(0x15)}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " " + c.name);
    // The result of OfNumber is dereferenced at once, so each number in the table must be a page
    // it knows.
    EXPECT_EQ(Decode({c.bytes}, *codepage::CodePage::OfNumber(c.number)),
              c.keys);
  }
  // Everything else decodes as in 437.
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Looks only at the expected byte, so any case with a character from the upper half is left
    // out. A umlaut is one: it is 0x84 in 437, a place 866 gives to a Cyrillic letter. Control
    // codes, ASCII and keys without a code remain.
    if (std::any_of(c.keys.begin(), c.keys.end(), [](const Key& key) {
          return key.kind == Key::Kind::kCharacter && key.code >= 0x80;
        })) {
      continue;  // a character whose byte differs between the two
    }
    EXPECT_EQ(Decode({c.bytes}, *codepage::CodePage::OfNumber(866)), c.keys);
  }
}

TEST(KeyDecoderTest, SplittingAStreamChangesNothing) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Both pieces are non-empty at every cut: the left arrow's three bytes are tried as 1+2 and
    // 2+1. One-byte cases have no cut and are covered by the byte-by-byte run below.
    for (std::size_t at = 1; at < c.bytes.size(); ++at) {
      SCOPED_TRACE("split at " + std::to_string(at));
      EXPECT_EQ(Decode({c.bytes.substr(0, at), c.bytes.substr(at)}), c.keys);
    }
    std::vector<std::string> single_bytes;
    for (char b : c.bytes) single_bytes.emplace_back(1, b);
    EXPECT_EQ(Decode(single_bytes), c.keys);
  }
}

TEST(KeyDecoderTest, LoneEscWaitsForTheTimeout) {
  KeyDecoder decoder;
  // Nothing comes out yet, because an Esc byte may also be the start of a sequence such as an
  // arrow key.
  EXPECT_EQ(decoder.Feed("\x1b", kT0), Keys{});
  EXPECT_EQ(decoder.Deadline(), kT0 + milliseconds(50));
  EXPECT_EQ(decoder.Timeout(kT0 + milliseconds(49)), Keys{});
  // An empty read must neither release the Esc nor push its deadline back; the next check still
  // expects it at 50 ms.
  EXPECT_EQ(decoder.Feed("", kT0 + milliseconds(49)), Keys{});
  // The deadline is inclusive: 49 ms is too early, 50 ms is enough.
  EXPECT_EQ(decoder.Timeout(kT0 + milliseconds(50)), Keys{kEsc});
  EXPECT_EQ(decoder.Deadline(), std::nullopt);
  // The Esc has been handed out, so a later timeout must not give it again.
  EXPECT_EQ(decoder.Timeout(kT0 + milliseconds(500)), Keys{});
}

TEST(KeyDecoderTest, TimedSequences) {
  // One call on the decoder and the keys that call alone must return, so a key that comes too
  // early or too late fails at its own step. With timeout set, bytes is not used.
  struct Step {
    int at_ms;
    std::string bytes;  // fed at at_ms
    bool timeout;       // Timeout(at_ms) instead of Feed
    Keys keys;
  };
  struct TimedCase {
    const char* name;
    std::vector<Step> steps;
  };
  // Two clocks are at work. A pending sequence expires 50 ms after its Esc, however many bytes
  // follow: with Esc at 0 and [ at 40, alt+[ comes at 50, not 90. After a sequence is given up,
  // the window for dropping its remains moves with each dropped byte: the 1 at 80 ms extends it to
  // 130, so ~ at 129 is still dropped and ends the sequence, and a at 130 is a key. The final byte
  // closes the window early, which is why x at 75 is kept.
  const TimedCase cases[] = {
      {"sequence completed within the timeout",
       {{0, "\x1b", false, {}}, {49, "[D", false, {kBack}}}},
      {"esc then a key after the timeout, without a Timeout call",
       {{0, "\x1b", false, {}}, {60, "a", false, {kEsc, C('a')}}}},
      {"esc then [ then the timeout, counted from the esc: alt+[",
       {{0, "\x1b", false, {}},
        {40, "[", false, {}},
        {49, "", true, {}},
        {50, "", true, {kNone}}}},
      {"an unfinished sequence is dropped at its deadline",
       {{0, "\x1b[1", false, {}},
        {40, ";5", false, {}},
        {50, "", true, {}},
        {51, "\r", false, {kEnter}}}},
      {"the rest of a sequence given up on is dropped",
       {{0, "\x1b[1;", false, {}},
        {50, "", true, {}},
        {60, "5", false, {}},
        {70, "D", false, {}},
        {75, "x", false, {C('x')}}}},
      {"keys typed after the drop window are kept",
       {{0, "\x1b[1;", false, {}},
        {50, "", true, {}},
        {100, "5D", false, {C('5'), C('D')}}}},
      {"the drop window follows the dropped bytes",
       {{0, "\x1b[" + std::string(70, '1'), false, {}},
        {40, "11", false, {}},
        {80, "1", false, {}},
        {129, "~", false, {}},
        {130, "a", false, {C('a')}}}},
      {"utf-8 character cut off by the timeout",
       {{0, "\xc3", false, {}},
        {49, "", true, {}},
        {50, "", true, {kNone}},
        {51, "\xa4", false, {kNone}}}},
      {"character completed within the timeout",
       {{0, "\xe2\x94", false, {}}, {30, "\x8c", false, {C(0xDA)}}}},
      {"keys before an esc come at once",
       {{0, "ab\x1b", false, {C('a'), C('b')}}, {50, "", true, {kEsc}}}},
  };
  for (const TimedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One decoder lives through all steps of a case, since each step depends on what the earlier
    // ones left pending. Steps must be listed in order of time.
    KeyDecoder decoder;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("at " + std::to_string(step.at_ms) + " ms");
      const Clock::time_point now = kT0 + milliseconds(step.at_ms);
      EXPECT_EQ(
          step.timeout ? decoder.Timeout(now) : decoder.Feed(step.bytes, now),
          step.keys);
    }
  }
}

// While the console waits for the answers to its width probe (asked at
// row 2), the answers leave the keys; keys around them are kept, split
// anywhere, and the same bytes are keys again once the fence has come.
TEST(KeyDecoderTest, ProbeRepliesNeverBecomeKeys) {
  using Kind = TerminalReply::Kind;
  // The report ESC [ 2 ; 3 R carries row, then column. The narrow and wide answers differ only in
  // the column, 2 against 3.
  const TerminalReply kNarrow{Kind::kCursorPosition, 2, 2};
  const TerminalReply kWide{Kind::kCursorPosition, 2, 3};
  // The numbers inside an attributes answer are not kept, so the short ?6c and xterm's long list
  // both compare equal to this.
  const TerminalReply kFence{Kind::kDeviceAttributes, 0, 0};
  struct ReplyCase {
    const char* name;
    std::string bytes;
    Keys keys;
    std::vector<TerminalReply> replies;
    bool still_expecting;
  };
  // A cursor report has the same form as some function keys: ESC [ 1 ; 2 R is shift+F3. Only the
  // row tells them apart, so a report is taken as an answer just when it names the expected row;
  // otherwise it stays a key.
  const ReplyCase cases[] = {
      {"narrow answers and the fence",
       "\x1b[2;2R\x1b[2;2R\x1b[?1;2c",
       {},
       {kNarrow, kNarrow, kFence},
       false},
      {"a wide answer between typed keys",
       "ab\x1b[2;3Rc\r",
       {C('a'), C('b'), C('c'), kEnter},
       {kWide},
       true},
      {"xterm's long attributes answer",
       "\x1b[?64;1;2;6;9;15;18;21;22c",
       {},
       {kFence},
       false},
      {"the fence alone", "\x1b[?6c", {}, {kFence}, false},
      {"esc typed just before an answer stays esc",
       "\x1b\x1b[2;3R",
       {kEsc},
       {kWide},
       true},
      {"shift+f3 (row 1) stays a key", "\x1b[1;2R", {kNone}, {}, true},
      {"a report for another row stays a key", "\x1b[5;9R", {kNone}, {}, true},
      {"after the fence, answers are keys again",
       "\x1b[?1;2c\x1b[2;2R\x1b[?1;2c",
       {kNone, kNone},
       {kFence},
       false},
      {"other sequences stay keys",
       "\x1b[2;3~\x1b[c",
       {kNone, kNone},
       {},
       true},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool byte_by_byte : {false, true}) {
      SCOPED_TRACE(byte_by_byte ? "byte by byte" : "in one read");
      KeyDecoder decoder;
      // The argument is the row of the probe, and reports for other rows are not taken as answers.
      decoder.ExpectReplies(2);
      Keys keys;
      if (byte_by_byte) {
        for (char b : c.bytes) {
          keys = Append(keys, decoder.Feed(std::string(1, b), kT0));
        }
      } else {
        keys = decoder.Feed(c.bytes, kT0);
      }
      keys = Append(keys, decoder.Timeout(kT0 + milliseconds(50)));
      EXPECT_EQ(keys, c.keys);
      EXPECT_EQ(decoder.TakeReplies(), c.replies);
      // Taking the replies empties the list, so none is delivered twice.
      EXPECT_EQ(decoder.TakeReplies(), std::vector<TerminalReply>{});
      // Only the fence ends the expectation. Cursor reports do not, however many arrive, and
      // neither does taking the replies.
      EXPECT_EQ(decoder.expecting_replies(), c.still_expecting);
    }
  }
}

TEST(KeyDecoderTest, WithoutAProbeAnswersAreKeysAsBefore) {
  // The parentheses around Keys keep the comma inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(Decode({"\x1b[2;3R\x1b[?1;2c"}), (Keys{kNone, kNone}));
}

TEST(KeyDecoderTest, AnAnswerLongAfterTheProbeIsStillNoKey) {
  KeyDecoder decoder;
  decoder.ExpectReplies(2);
  EXPECT_EQ(decoder.Feed("x", kT0), Keys{C('x')});
  // Expecting replies has no time limit: 30 seconds later the report is still taken out of the
  // keys.
  EXPECT_EQ(decoder.Feed("\x1b[2;3R", kT0 + std::chrono::seconds(30)), Keys{});
  ASSERT_EQ(decoder.TakeReplies().size(), 1u);
  EXPECT_TRUE(decoder.expecting_replies());
}

TEST(KeyDecoderTest, DroppingPendingKeysKeepsTheExpectedReplies) {
  KeyDecoder decoder;
  decoder.ExpectReplies(2);
  EXPECT_EQ(decoder.Feed("\x1b[2;", kT0), Keys{});
  // Discards the half-received report together with its deadline, but not the expectation. The
  // attributes answer that follows is therefore read from its start and recognised as the fence.
  decoder.DropPending();
  EXPECT_EQ(decoder.Deadline(), std::nullopt);
  EXPECT_EQ(decoder.Feed("\x1b[?1;2c", kT0), Keys{});
  EXPECT_EQ(decoder.TakeReplies().size(), 1u);
  EXPECT_FALSE(decoder.expecting_replies());
}

// The rule for a well-formed key: a character may have any code, NUL included, and every other
// kind must carry code 0. A kind outside the enumerators falls through to false.
bool IsValid(const Key& key) {
  switch (key.kind) {
    case Key::Kind::kCharacter:
      return true;
    case Key::Kind::kNoCode:
    case Key::Kind::kEnter:
    case Key::Kind::kBackspace:
    case Key::Kind::kEscape:
      return key.code == 0;
  }
  return false;
}

// Keys typed one after the other, in random chunks, decode to exactly
// themselves; a lone Esc is followed by a pause.
TEST(KeyDecoderTest, RandomKeyStreamsDecodeExactly) {
  struct Token {
    std::string bytes;
    Keys keys;
  };
  std::vector<Token> vocabulary;
  for (const Case& c : Cases()) {
    // These cases would join with whatever token comes next: ESC [ followed by an a would read as
    // one sequence, not as alt+[ and a. Most are recognised by name, so renaming a case in Cases()
    // means changing it here too.
    const std::string& b = c.bytes;
    // Cases that end in an unfinished unit depend on the end of input.
    const bool unfinished = b.empty() || b.back() == '\x1b' ||
                            std::string(c.name).find("cut-off at") == 0 ||
                            std::string(c.name) == "alt+[" ||
                            std::string(c.name) == "alt+O" ||
                            std::string(c.name) == "unterminated csi";
    if (!unfinished) vocabulary.push_back({b, c.keys});
  }
  // The fixed seed makes every run draw the same sequence, so a failing run number can be
  // reproduced.
  std::mt19937 random(20240601);
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    KeyDecoder decoder;
    Keys expected;
    Keys got;
    Clock::time_point now = kT0;
    std::string stream;
    for (int i = 0; i < 20; ++i) {
      const bool lone_esc = random() % 8 == 0;
      if (lone_esc) {
        // Everything still held back goes out with the Esc, so no half-delivered token is left
        // when the clock jumps forward.
        got = Append(got, decoder.Feed(stream + "\x1b", now));
        stream.clear();
        // A pause of 50 to 69 ms always reaches the Esc's deadline, so the bytes typed next cannot
        // turn it into a sequence.
        now += milliseconds(50 + random() % 20);
        // In about half the cases no Timeout is called, and the next Feed must notice the expired
        // Esc itself and return it ahead of its own keys.
        if (random() % 2) got = Append(got, decoder.Timeout(now));
        expected.push_back(kEsc);
        continue;
      }
      const Token& t = vocabulary[random() % vocabulary.size()];
      stream += t.bytes;
      expected = Append(expected, t.keys);
      // Hand over a random part of what is typed so far.
      const std::size_t cut = random() % (stream.size() + 1);
      // The cut ranges from nothing to the whole stream and may fall inside a token; the remainder
      // waits in stream for a later turn.
      got = Append(got, decoder.Feed(stream.substr(0, cut), now));
      stream.erase(0, cut);
      // At most 2 ms a turn over 20 turns is 40 ms, below the 50 ms timeout, so a token cut in the
      // middle cannot expire before its rest arrives. Raising either number can break the test.
      now += milliseconds(random() % 3);
    }
    got = Append(got, decoder.Feed(stream, now));
    // Needed when the last turn was a lone Esc without a Timeout, whose key may still be pending.
    got = Append(got, decoder.Timeout(now + milliseconds(50)));
    EXPECT_EQ(got, expected);
  }
}

TEST(KeyDecoderTest, RandomBytesGiveOnlyValidKeysAndNeverHang) {
  std::mt19937 random(7);
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    KeyDecoder decoder;
    Clock::time_point now = kT0;
    std::size_t bytes_fed = 0;
    std::size_t keys_seen = 0;
    for (int chunk = 0; chunk < 50; ++chunk) {
      std::string bytes(random() % 8, '\0');
      for (char& b : bytes) {
        // Favour the bytes that start and continue sequences.
        const unsigned r = random() % 4;
        // About a quarter of the bytes are Esc, a quarter come from the six characters of
        // sequences, and half are arbitrary. Purely uniform bytes would rarely form a sequence.
        b = static_cast<char>(r == 0   ? 0x1b
                              : r == 1 ? "[O;1~D"[random() % 6]
                                       : random() % 256);
      }
      bytes_fed += bytes.size();
      Keys keys =
          random() % 4 == 0 ? decoder.Timeout(now) : decoder.Feed(bytes, now);
      for (const Key& k : keys) EXPECT_TRUE(IsValid(k)) << DescribeKey(k);
      keys_seen += keys.size();
      if (auto deadline = decoder.Deadline()) {
        // Whoever sleeps until the deadline is thus never told to wait more than 50 ms from the
        // latest call.
        EXPECT_LE(*deadline, now + milliseconds(50));
      }
      // Steps of 0 to 59 ms let some chunks arrive in time and others after the deadline.
      now += milliseconds(random() % 60);
    }
    keys_seen += decoder.Timeout(now + milliseconds(50)).size();
    EXPECT_EQ(decoder.Deadline(), std::nullopt);
    // Every key uses up at least one byte, so more keys than bytes would mean that the decoder
    // invents or repeats them.
    EXPECT_LE(keys_seen, bytes_fed);
  }
}

TEST(KeyDecoderTest, DescribeKey) {
  // The character itself is added for printable ASCII such as a; 0x84 is shown by its number
  // alone. Failure messages print keys in this form through PrintTo.
  EXPECT_EQ(DescribeKey(C('a')), "character 0x61 'a'");
  EXPECT_EQ(DescribeKey(C(0x84)), "character 0x84");
  EXPECT_EQ(DescribeKey(kNone), "no code");
}

}  // namespace
}  // namespace services::console
