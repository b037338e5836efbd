// The renderer's frames fed into a real terminal emulator (libvterm): what
// the emulator shows must equal the model cell by cell, in glyph and colour,
// with the cursor where the model has it. Also checks that scrolling is sent
// as a scroll and that an unchanged model costs nothing.
#include "services/console/renderer.hpp"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "services/codepage/code_page.hpp"
#include "services/codepage/cp437.hpp"
#include "services/codepage/narrow_glyphs.hpp"
#include "services/codepage/utf8.hpp"

namespace services::console {
namespace {

using Size = Terminal::Size;

// A libvterm screen that records the cursor's visibility and the bells.
class Emulator {
 public:
  explicit Emulator(Size size) {
    vt_ = vterm_new(size.rows, size.columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Emulator::OnTermProp;
    callbacks_.bell = &Emulator::OnBell;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
  }
  void SetSize(Size size) { vterm_set_size(vt_, size.rows, size.columns); }

  // Row and column 1-based; the text of the cell as UTF-8 (a blank for an
  // empty cell).
  std::string Text(int row, int column) const {
    const VTermScreenCell cell = CellAt(row, column);
    std::string text;
    if (cell.chars[0] == 0) return " ";
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      codepage::AppendUtf8(cell.chars[i], &text);
    }
    return text;
  }
  // The one character of the cell (a blank for an empty cell), or U+FFFF
  // when it holds more than one.
  char32_t CodePoint(int row, int column) const {
    const VTermScreenCell cell = CellAt(row, column);
    if (cell.chars[0] == 0) return U' ';
    return cell.chars[1] == 0 ? cell.chars[0] : U'\uFFFF';
  }
  // '7' for light grey on black, 'd' when a default colour is left, '?'
  // for anything else.
  char Attribute(int row, int column) const {
    const VTermScreenCell cell = CellAt(row, column);
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ||
        VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) {
      return 'd';
    }
    const bool grey_on_black =
        VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx == 7 &&
        VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx == 0 &&
        !cell.attrs.bold && !cell.attrs.reverse;
    return grey_on_black ? '7' : '?';
  }
  // 1-based.
  Position cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return Position{pos.row + 1, pos.col + 1};
  }
  bool cursor_visible() const { return cursor_visible_; }
  int bells() const { return bells_; }

 private:
  VTermScreenCell CellAt(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      static_cast<Emulator*>(user)->cursor_visible_ = value->boolean != 0;
    }
    return 1;
  }
  static int OnBell(void* user) {
    ++static_cast<Emulator*>(user)->bells_;
    return 1;
  }

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  int bells_ = 0;
};

// What the display must show for one model byte.
std::string ExpectedGlyph(unsigned char byte, bool utf8,
                          codepage::CodePage page = {}) {
  if (utf8) return std::string(page.GlyphUtf8(byte));
  if (byte == 0) return " ";
  if (byte >= 32 && byte <= 126) return std::string(1, static_cast<char>(byte));
  return "?";
}

char32_t ExpectedCodePoint(unsigned char byte, bool utf8,
                           codepage::CodePage page) {
  if (utf8) return page.GlyphCodePoint(byte);
  if (byte == 0) return U' ';
  return byte >= 32 && byte <= 126 ? char32_t{byte} : U'?';
}

// A model, a renderer and an emulator of one size, the frames going from
// the renderer into the emulator.
class Rig {
 public:
  explicit Rig(Size size, bool utf8 = true, codepage::CodePage page = {})
      : size_(size),
        utf8_(utf8),
        page_(page),
        model_(size.columns),
        renderer_(size.columns, page),
        emulator_(size) {
    emulator_.Feed(renderer_.Begin());
  }

  ScreenModel& model() { return model_; }
  Renderer& renderer() { return renderer_; }
  Emulator& emulator() { return emulator_; }
  void UseNarrowStandIns() { narrow_stand_ins_ = true; }

  std::string Frame(bool show_cursor = false) {
    const Effects effects = model_.TakeEffects();
    if (effects.cleared) started_ = true;
    if (started_) FollowCursor();
    std::string frame = renderer_.Frame(
        model_, effects,
        FrameTarget{size_, utf8_, show_cursor, narrow_stand_ins_});
    emulator_.Feed(frame);
    return frame;
  }
  std::string Close() {
    std::string bytes = renderer_.Close(model_);
    emulator_.Feed(bytes);
    return bytes;
  }
  void Resize(Size size) {
    size_ = size;
    emulator_.SetSize(size);
    renderer_.Invalidate();
  }

  // The rows on view, as the model holds them and as the emulator shows
  // them: text (UTF-8) and attributes.
  struct Shown {
    std::vector<std::string> text;
    std::vector<std::string> attributes;
  };
  Shown FromModel() const {
    Shown shown;
    const std::vector<std::string> text = model_.DumpText();
    const std::vector<std::string> attributes = model_.DumpAttributes();
    for (int row = 1; row <= ViewRows(); ++row) {
      const auto grid_row = static_cast<std::size_t>(view_top_ + row - 1);
      std::string line;
      for (int column = 1; column <= ViewColumns(); ++column) {
        line += ExpectedGlyph(
            static_cast<unsigned char>(
                text[grid_row - 1][static_cast<std::size_t>(column - 1)]),
            utf8_, page_);
      }
      shown.text.push_back(line);
      shown.attributes.push_back(attributes[grid_row - 1].substr(
          0, static_cast<std::size_t>(ViewColumns())));
    }
    return shown;
  }
  Shown FromEmulator() const {
    Shown shown;
    for (int row = 1; row <= ViewRows(); ++row) {
      std::string line;
      std::string attributes;
      for (int column = 1; column <= ViewColumns(); ++column) {
        line += emulator_.Text(row, column);
        attributes += emulator_.Attribute(row, column);
      }
      shown.text.push_back(line);
      shown.attributes.push_back(attributes);
    }
    return shown;
  }
  // The emulator shows the model's view, and the cursor as asked. Both
  // screens are printed when they differ.
  void ExpectShowsModel(bool cursor_shown = false) const {
    if (!SameCells()) {
      const Shown expected = FromModel();
      const Shown actual = FromEmulator();
      EXPECT_EQ(actual.text, expected.text);
      EXPECT_EQ(actual.attributes, expected.attributes);
    }
    EXPECT_EQ(emulator_.cursor_visible(), cursor_shown);
    if (cursor_shown) {
      EXPECT_EQ(emulator_.cursor(), TerminalCursor());
    }
  }
  // The quick check, cell by cell.
  bool SameCells() const {
    for (int row = 1; row <= ViewRows(); ++row) {
      for (int column = 1; column <= ViewColumns(); ++column) {
        const Cell& cell = model_.At(view_top_ + row - 1, column);
        if (emulator_.CodePoint(row, column) !=
                ExpectedCodePoint(cell.byte, utf8_, page_) ||
            emulator_.Attribute(row, column) != '7') {
          return false;
        }
      }
    }
    return true;
  }
  // Where the model's cursor is on the terminal.
  Position TerminalCursor() const {
    return Position{model_.cursor().row - view_top_ + 1,
                    std::min(model_.cursor().column, size_.columns)};
  }
  int ViewRows() const { return std::min(size_.rows, kScreenRows); }
  int ViewColumns() const { return std::min(size_.columns, model_.width()); }
  // The grid row the terminal's first row must show.
  int view_top() const { return view_top_; }

 private:
  // The view's rule, once drawing began: the whole screen on 24 rows or
  // more; on fewer, the least move from where it stood that shows the
  // console cursor, within rows 1..24.
  void FollowCursor() {
    const int rows = ViewRows();
    if (rows >= kTextAreaRows) {
      view_top_ = 1;
      return;
    }
    const int cursor = model_.cursor().row;
    if (cursor < view_top_) view_top_ = cursor;
    if (cursor > view_top_ + rows - 1) view_top_ = cursor - rows + 1;
    view_top_ = std::clamp(view_top_, 1, kTextAreaRows - rows + 1);
  }

  Size size_;
  bool utf8_;
  codepage::CodePage page_;
  ScreenModel model_;
  Renderer renderer_;
  Emulator emulator_;
  bool narrow_stand_ins_ = false;
  bool started_ = false;  // the model was cleared: the renderer draws
  int view_top_ = 1;
};

void FillTextArea(ScreenModel& model) {
  for (int row = 1; row <= kTextAreaRows; ++row) {
    if (row > 1) model.NewLine();
    model.Write("row " + std::to_string(row) + " " +
                std::string(static_cast<std::size_t>(row), '#'));
  }
}

// Any operation the console can make of the model, chosen at random: texts
// with every kind of byte (control bytes included), new lines, zones, the
// erasing of the line editor, rarely a clear.
void RandomOperation(ScreenModel& model, std::mt19937& random) {
  const auto pick = [&random](int n) {
    return static_cast<int>(random() % static_cast<unsigned>(n));
  };
  switch (pick(10)) {
    case 0:
    case 1:
    case 2: {
      std::string text(static_cast<std::size_t>(pick(90)), ' ');
      for (char& c : text) {
        c = static_cast<char>(pick(4) == 0 ? pick(256) : 'a' + pick(26));
        if (c == 12 && pick(8) != 0) c = 'L';  // clears are rare
      }
      model.PrintText(text);
      break;
    }
    case 3:
    case 4:
      model.NewLine();
      break;
    case 5:
      model.ZoneAdvance();
      break;
    case 6:
      model.Write("\x1d \x1d");  // an erased character
      break;
    case 7:
      model.PutByte(static_cast<unsigned char>(28 + pick(4)));
      break;
    case 8:
      model.Write(std::string(static_cast<std::size_t>(pick(30)), 'x'));
      break;
    default:
      if (pick(20) == 0) model.ClearScreen();
      break;
  }
}

struct SizeCase {
  const char* name;
  Size size;
  bool utf8;
};

class RendererSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RendererSizeTest, TheEmulatorShowsTheModelAfterEveryFrame) {
  const SizeCase& c = GetParam();
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rig rig(c.size, c.utf8);
    std::mt19937 random(seed);
    rig.model().ClearScreen();
    rig.Frame();
    for (int step = 0; step < 300; ++step) {
      RandomOperation(rig.model(), random);
      const bool cursor_shown = random() % 3 == 0;
      rig.Frame(cursor_shown);
      rig.ExpectShowsModel(cursor_shown);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "first difference after step " << step;
        return;
      }
      if (c.size.rows < kTextAreaRows) {
        // A small terminal's view stays in the text area and holds the
        // console cursor.
        const int top = rig.view_top();
        EXPECT_GE(top, 1);
        EXPECT_LE(top + c.size.rows - 1, kTextAreaRows);
        EXPECT_GE(rig.model().cursor().row, top);
        EXPECT_LE(rig.model().cursor().row, top + c.size.rows - 1);
      }
    }
  }
}

TEST_P(RendererSizeTest, ACloseShowsTheCursorAtTheConsoleCursor) {
  const SizeCase& c = GetParam();
  Rig rig(c.size, c.utf8);
  EXPECT_FALSE(rig.emulator().cursor_visible());
  rig.model().ClearScreen();
  FillTextArea(rig.model());
  rig.model().NewLine();
  rig.model().PrintText(" ALL DONE ");
  rig.model().NewLine();
  rig.Frame();
  rig.Close();
  rig.ExpectShowsModel(/*cursor_shown=*/true);
}

TEST_P(RendererSizeTest, AnUnchangedModelSendsNothing) {
  const SizeCase& c = GetParam();
  Rig rig(c.size, c.utf8);
  rig.model().ClearScreen();
  FillTextArea(rig.model());
  rig.Frame(/*show_cursor=*/true);
  EXPECT_EQ(rig.Frame(/*show_cursor=*/true), "");
  rig.Frame();
  EXPECT_EQ(rig.Frame(), "");
}

TEST_P(RendererSizeTest, AResizeDrawsTheViewAgainInFull) {
  const SizeCase& c = GetParam();
  Rig rig(c.size, c.utf8);
  rig.model().ClearScreen();
  FillTextArea(rig.model());
  rig.Frame();
  for (const Size size : {Size{30, 100}, Size{12, 60}, c.size}) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" +
                 std::to_string(size.columns));
    rig.Resize(size);
    rig.Frame();
    rig.ExpectShowsModel();
    rig.model().Write("after the resize");
    rig.model().NewLine();
    rig.Frame();
    rig.ExpectShowsModel();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, RendererSizeTest,
    ::testing::Values(SizeCase{"w80_r25", {25, 80}, true},
                      SizeCase{"w80_r24", {24, 80}, true},
                      SizeCase{"w40_r25", {25, 40}, true},
                      SizeCase{"w80_r10", {10, 80}, true},
                      SizeCase{"w80_r30", {30, 80}, true},
                      SizeCase{"w80_r25_ascii", {25, 80}, false}),
    [](const ::testing::TestParamInfo<SizeCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(Renderer, ScrollingTheTextAreaIsSentAsAScrollAndLeavesRow25) {
  Rig rig(Size{25, 80});
  rig.model().ClearScreen();
  FillTextArea(rig.model());
  const std::size_t repaint = rig.Frame().size();
  // Something on row 25 that the text area's scroll must not move.
  rig.emulator().Feed("\x1b[25;1Hbottom row");
  for (int i = 0; i < 3; ++i) {
    rig.model().NewLine();
    rig.model().Write("new " + std::string(20, '*'));
    const std::size_t frame = rig.Frame().size();
    EXPECT_LT(frame * 10, repaint) << "a scroll cost " << frame << " bytes";
  }
  Rig::Shown shown = rig.FromEmulator();
  EXPECT_EQ(shown.text[24].substr(0, 10), "bottom row");
  shown.text.pop_back();
  Rig::Shown expected = rig.FromModel();
  expected.text.pop_back();
  EXPECT_EQ(shown.text, expected.text);
}

TEST(Renderer, ASmallTerminalScrollsItsViewToo) {
  Rig rig(Size{10, 80});
  rig.model().ClearScreen();
  FillTextArea(rig.model());
  const std::size_t repaint = rig.Frame().size();
  EXPECT_EQ(rig.view_top(), 15);
  rig.model().NewLine();
  EXPECT_LT(rig.Frame().size() * 10, repaint);
  rig.ExpectShowsModel();
  rig.model().PutByte(11);  // home: the view goes back to row 1
  rig.Frame(/*show_cursor=*/true);
  EXPECT_EQ(rig.view_top(), 1);
  rig.ExpectShowsModel(/*cursor_shown=*/true);
  // Moving the cursor one row below the view moves the view by one row.
  rig.model().SetCursor({10, 1});
  rig.Frame(/*show_cursor=*/true);
  rig.model().PutByte(31);
  EXPECT_LT(rig.Frame(/*show_cursor=*/true).size() * 10, repaint);
  EXPECT_EQ(rig.view_top(), 2);
  rig.ExpectShowsModel(/*cursor_shown=*/true);
  rig.model().SetCursor({2, 1});
  rig.model().PutByte(30);
  EXPECT_LT(rig.Frame(/*show_cursor=*/true).size() * 10, repaint);
  EXPECT_EQ(rig.view_top(), 1);
  rig.ExpectShowsModel(/*cursor_shown=*/true);
}

// How often the frame places the cursor (CUP or CHA).
int Placements(std::string_view frame) {
  int count = 0;
  for (std::size_t at = frame.find("\x1b["); at != std::string_view::npos;
       at = frame.find("\x1b[", at + 2)) {
    const std::size_t end = frame.find_first_not_of("0123456789;", at + 2);
    if (end != std::string_view::npos &&
        (frame[end] == 'H' || frame[end] == 'G')) {
      ++count;
    }
  }
  return count;
}

// The bytes of the text's glyphs as the terminal is sent them.
std::size_t GlyphBytes(std::string_view text, bool utf8) {
  std::size_t bytes = 0;
  for (const char c : text) {
    bytes += ExpectedGlyph(static_cast<unsigned char>(c), utf8).size();
  }
  return bytes;
}

TEST(Renderer, AnEchoRowCostsNoMoreThanItsOwnText) {
  // The key walk's echo row on a full text area: the zone's blanks over
  // a blank row, the head, the name with its single blanks, and a new line
  // that scrolls.
  const std::string names[] = {"Mary Ann Smith-Jones 00003  ",
                               "J\x81rgen M\x81ller            ",
                               "A B C D E F G H I J K L M N "};
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "ASCII");
    Rig rig(Size{25, 80}, utf8);
    rig.model().ClearScreen();
    FillTextArea(rig.model());
    rig.model().NewLine();
    rig.Frame();
    for (int row = 0; row < 12; ++row) {
      const std::string& name = names[static_cast<std::size_t>(row) % 3];
      SCOPED_TRACE(name);
      rig.model().ZoneAdvance();
      EXPECT_EQ(rig.Frame(), "");
      rig.model().PrintText("Address Line #1: ");
      const std::string head = rig.Frame();
      EXPECT_LE(Placements(head), 1) << head;
      rig.model().PrintText(name);
      const std::string body = rig.Frame();
      rig.ExpectShowsModel();
      rig.model().NewLine();
      const std::string scroll = rig.Frame();
      rig.ExpectShowsModel();
      if (row > 0) {
        // The first row sets the scrolling region (which homes the cursor)
        // and starts from an unknown column.
        EXPECT_EQ(Placements(body), 0) << body;
        EXPECT_EQ(Placements(scroll), 0) << scroll;
        const std::size_t content = 14 + 17 + GlyphBytes(name, utf8) + 2;
        EXPECT_LE(head.size() + body.size() + scroll.size(), content)
            << head << body << scroll;
      }
    }
  }
}

TEST(Renderer, AGapOfUnchangedCellsIsRewrittenOnlyWhenCheaperThanAMove) {
  // Column 10 and the column after the gap change in one frame; the cells
  // between them already show the gap's text.
  struct Case {
    const char* name;
    std::string gap;  // CP437
    bool utf8;
    int placements;
  } cases[] = {
      {"one blank", " ", true, 1},
      {"five blanks, as many bytes as a move", "     ", true, 1},
      {"six blanks", "      ", true, 2},
      {"three glyphs of two bytes each", "\x81\x81\x81", true, 2},
      {"the same as '?' on ASCII", "\x81\x81\x81", false, 1},
      {"two glyphs of two bytes", "\x81\x81", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Size{25, 80}, c.utf8);
    rig.model().ClearScreen();
    rig.model().SetCursor({3, 11});
    rig.model().Write(c.gap);
    rig.Frame();
    rig.model().SetCursor({3, 10});
    rig.model().Write("a" + c.gap + "b");
    const std::string frame = rig.Frame();
    EXPECT_EQ(Placements(frame), c.placements) << frame;
    rig.ExpectShowsModel();
  }
}

TEST(Renderer, NothingIsDrawnBeforeTheFirstClear) {
  Rig rig(Size{25, 80});
  rig.emulator().Feed("what the shell left");
  rig.model().Write("written before any clear\a");
  const std::string frame = rig.Frame();
  EXPECT_EQ(frame, "\a");
  EXPECT_EQ(rig.emulator().Text(1, 1), "w");
  EXPECT_EQ(rig.emulator().Attribute(1, 1), 'd');
  // The first clear then shows the whole model.
  rig.model().ClearScreen();
  rig.model().Write("first");
  rig.Frame();
  rig.ExpectShowsModel();
}

TEST(Renderer, EveryByteIsDrawnAsItsGlyphAndNoControlByteIsSent) {
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "ASCII");
    Rig rig(Size{25, 80}, utf8);
    rig.model().ClearScreen();
    for (int byte = 0; byte < 256; ++byte) {
      const auto b = static_cast<unsigned char>(byte);
      // Bytes of the control table act; all others are stored.
      const bool acts = b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31);
      if (!acts) rig.model().PutByte(b);
    }
    const std::string frame = rig.Frame();
    for (const char c : frame) {
      const auto b = static_cast<unsigned char>(c);
      EXPECT_TRUE(b >= 0x20 || b == 0x1b) << "control byte " << int{b};
    }
    rig.ExpectShowsModel();
  }
}

TEST(Renderer, TheCellAfterColumnWLandsWhereTheModelSays) {
  // Writing column W leaves many terminals waiting to wrap; what follows
  // must not be drawn one cell off.
  for (const int columns : {80, 40}) {
    SCOPED_TRACE(columns);
    Rig rig(Size{25, columns});
    rig.model().ClearScreen();
    rig.model().SetCursor({3, columns});
    rig.model().Write("ab");
    rig.Frame();
    rig.model().SetCursor({3, 2});
    rig.model().Write("c");
    rig.model().SetCursor({5, columns});
    rig.model().Write("d");
    rig.Frame(/*show_cursor=*/true);
    rig.ExpectShowsModel(/*cursor_shown=*/true);
    EXPECT_EQ(rig.emulator().cursor(), (Position{6, 1}));
  }
}

TEST(Renderer, ABellSendsBel) {
  Rig rig(Size{25, 80});
  rig.model().ClearScreen();
  rig.Frame();
  rig.model().Write("beep\a");
  rig.Frame();
  EXPECT_EQ(rig.emulator().bells(), 1);
  rig.model().Write("\a\a");
  rig.Frame();
  EXPECT_EQ(rig.emulator().bells(), 3);
}

TEST(Renderer, CloseHandsBackTheScrollingRegionAndTheColours) {
  Rig rig(Size{25, 80});
  rig.model().ClearScreen();
  FillTextArea(rig.model());
  rig.model().NewLine();  // a scroll: the region is set now
  rig.Frame();
  rig.Close();
  // A line feed on row 25 scrolls the whole screen again, and new text has
  // the terminal's default colours.
  rig.emulator().Feed("\x1b[25;1Hlast\n");
  EXPECT_EQ(rig.emulator().Text(24, 1), "l");
  EXPECT_EQ(rig.emulator().Attribute(24, 1), 'd');
  EXPECT_TRUE(rig.emulator().cursor_visible());
}

TEST(Renderer, AfterInvalidateColoursRegionAndCursorAreSetAgain) {
  Rig rig(Size{25, 80});
  rig.model().ClearScreen();
  FillTextArea(rig.model());
  rig.model().NewLine();  // a scroll: the region is set now
  rig.Frame();
  // The terminal was someone else's meanwhile (a stopped run): given back
  // (region, colours, cursor shown), then a shell's colours and the
  // scrolling region another program left.
  rig.emulator().Feed("\x1b\x37\x1b[r\x1b\x38\x1b[0m\x1b[?25h");
  rig.emulator().Feed("\x1b[1;31m\x1b[2J\x1b[5;10r$ fg");
  rig.renderer().Invalidate();
  rig.Frame();
  rig.ExpectShowsModel();
  // Rows 1 to 24 scroll alone again.
  rig.model().Write("after the resume");
  rig.model().NewLine();
  rig.Frame();
  rig.ExpectShowsModel();
}

TEST(Renderer, ClearScreenBlanksAll25RowsInTheConsoleColour) {
  Rig rig(Size{25, 80});
  rig.emulator().Feed("\x1b[25;1Hleft by the shell");
  rig.model().ClearScreen();
  rig.Frame();
  rig.ExpectShowsModel();
  EXPECT_EQ(rig.emulator().Text(25, 1), " ");
  EXPECT_EQ(rig.emulator().Attribute(25, 1), '7');
}

}  // namespace
}  // namespace services::console

namespace services::console {
namespace {

// Every byte from 128 to 255 and the pictures of the control bytes, as
// rows of the text area, in every code page: drawn as they are, each as
// the code page's glyph; drawn for a terminal that draws ambiguous glyphs
// wide, each glyph of ambiguous width as its stand-in (in reverse video
// where the table says), every other glyph as before, each in its own
// cell. Bridging unchanged cells uses the same stand-ins.
TEST(Renderer, EveryCodePagesGlyphsAndStandInsTakeTheirCells) {
  std::string bytes;
  for (int b = 128; b < 256; ++b) bytes += static_cast<char>(b);
  for (int b : {1,  2,  3,  4,  5,  6,  14, 15, 16, 17,
                18, 19, 20, 21, 22, 23, 24, 25, 26, 27}) {
    bytes += static_cast<char>(b);
  }
  for (const codepage::CodePage page : codepage::CodePage::All()) {
    for (const bool narrow : {false, true}) {
      SCOPED_TRACE("code page " + std::to_string(page.number()) +
                   (narrow ? ", stand-ins" : ", as they are"));
      Rig rig(Size{25, 80}, true, page);
      if (narrow) rig.UseNarrowStandIns();
      rig.model().ClearScreen();
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        rig.model().SetCursor(
            {static_cast<int>(i / 64) + 1, static_cast<int>(i % 64) + 1});
        rig.model().PutByte(static_cast<unsigned char>(bytes[i]));
      }
      const std::string frame = rig.Frame();
      // A cell changed between unchanged ones: bridged or placed, the same.
      rig.model().SetCursor({1, 3});
      rig.model().PutByte('x');
      rig.Frame();
      std::string shown = bytes;
      shown[2] = 'x';
      int reverse = 0;
      for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        const int row = static_cast<int>(i / 64) + 1;
        const int column = static_cast<int>(i % 64) + 1;
        SCOPED_TRACE("byte " + std::to_string(byte));
        const codepage::NarrowStandIn* stand_in =
            narrow ? page.GlyphStandIn(byte) : nullptr;
        EXPECT_EQ(rig.emulator().Text(row, column),
                  stand_in ? std::string(stand_in->text)
                           : std::string(page.GlyphUtf8(byte)));
        const bool reversed = stand_in && stand_in->reverse;
        EXPECT_EQ(rig.emulator().Attribute(row, column), reversed ? '?' : '7');
        reverse += reversed;
      }
      EXPECT_EQ(reverse > 0, narrow);
      // Nothing of the glyphs themselves goes out where a stand-in stands.
      for (const int b : {0xCD, 0x81, 0xA0}) {
        const auto byte = static_cast<unsigned char>(b);
        if (page.GlyphStandIn(byte) == nullptr) continue;
        EXPECT_EQ(frame.find(page.GlyphUtf8(byte)) == std::string::npos,
                  narrow);
      }
    }
  }
  const codepage::CodePage cp850 = *codepage::CodePage::OfNumber(850);
  EXPECT_EQ(cp850.GlyphUtf8(0xC6), "ã");
  EXPECT_EQ(cp850.GlyphStandIn(0xC6), nullptr);  // narrow as it is
  const codepage::CodePage cp866 = *codepage::CodePage::OfNumber(866);
  ASSERT_NE(cp866.GlyphStandIn(0x84), nullptr);  // Д, ambiguous
  EXPECT_EQ(cp866.GlyphStandIn(0x84)->text, "D");
}

}  // namespace
}  // namespace services::console
