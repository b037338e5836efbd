// The table of the control bytes typed at the prompt, as the dialogue's page
// (doc/dialogue.md) and the manual page addrexport(1) give it, checked against
// the console's own pure model: each byte goes through the key decoder, its key
// through line entry onto a screen model, and what that did is put into the
// table's words. A row that says something else fails, naming the row it should
// be.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/codepage/cp437.hpp"
#include "services/codepage/utf8.hpp"
#include "services/console/key_decoder.hpp"
#include "services/console/line_editor.hpp"
#include "services/console/screen_model.hpp"

namespace services::console {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = ADDREXPORT_SOURCE_DIR;

// Every byte a key can give below 32, and DEL.
std::vector<int> TableBytes() {
  std::vector<int> bytes;
  for (int b = 0; b < 32; ++b) bytes.push_back(b);
  bytes.push_back(127);
  return bytes;
}

// One row of a table, its cells as plain UTF-8 text.
struct TableRow {
  int line = 0;  // in its file, for failures
  std::string byte;
  std::string key;
  std::string screen;
  std::string entry;
};

// What the model did with one byte, in the table's words.
struct Effect {
  std::string screen;
  std::string entry;
};

// --- The model -----------------------------------------------------------

// The situation every byte is tried in: on an 80-column screen whose row
// 10 is full of x, "AB" has been typed from row 10, column 10, so the
// cursor waits at row 10, column 12 (not on a tab stop, and with cells
// around it that show whether they change).
constexpr Position kEntryStart{10, 10};
constexpr std::string_view kTyped = "AB";

struct Situation {
  ScreenModel screen{80};
  LineEditor editor{screen};

  Situation() {
    screen.SetCursor({kEntryStart.row, 1});
    screen.Write(std::string(80, 'x'));
    screen.SetCursor(kEntryStart);
    for (const char c : kTyped) {
      (void)editor.Handle(
          Key{Key::Kind::kCharacter, static_cast<unsigned char>(c)});
    }
    (void)screen.TakeEffects();
  }
};

// The keys the decoder makes of `bytes` arriving at once, with nothing
// after them.
std::vector<Key> KeysOf(std::string_view bytes) {
  KeyDecoder decoder;
  const auto t0 = KeyDecoder::Clock::time_point() + std::chrono::hours(1);
  std::vector<Key> keys = decoder.Feed(bytes, t0);
  for (const Key& key : decoder.Timeout(t0 + KeyDecoder::kEscapeTimeout)) {
    keys.push_back(key);
  }
  return keys;
}

std::string EntryWords(const std::string& entry, bool ended) {
  const std::string typed(kTyped);
  if (ended && entry == typed) return "nothing: the entry ends";
  if (!ended && entry.size() == typed.size() + 1 &&
      entry.compare(0, typed.size(), typed) == 0) {
    return "byte " + std::to_string(static_cast<unsigned char>(entry.back()));
  }
  if (!ended && entry == typed.substr(0, typed.size() - 1)) {
    return "its last byte removed";
  }
  if (!ended && entry.empty()) return "emptied";
  return std::string("unforeseen: the entry is now \"") + entry + "\"" +
         (ended ? " and ends" : "");
}

std::string ScreenWords(const std::vector<std::string>& before, Position from,
                        const ScreenModel& screen, const Effects& effects) {
  const std::vector<std::string> after = screen.DumpText();
  std::vector<Position> changed;
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= screen.width(); ++c) {
      const auto row = static_cast<std::size_t>(r - 1);
      const auto column = static_cast<std::size_t>(c - 1);
      if (before[row][column] != after[row][column]) changed.push_back({r, c});
    }
  }
  const Position to = screen.cursor();
  const auto blank = [&](Position p) {
    return screen.At(p.row, p.column).byte == ' ';
  };
  const auto all_blank = [&](const std::vector<Position>& cells) {
    for (const Position& p : cells) {
      if (!blank(p)) return false;
    }
    return true;
  };

  if (effects.cleared) {
    bool empty = true;
    for (const std::string& row : after) {
      empty = empty && row == std::string(row.size(), ' ');
    }
    if (empty && to == Position{1, 1}) {
      return "clears the screen, cursor to row 1, column 1";
    }
  }
  if (changed.empty() && effects.bells > 0 && to == from) {
    return "rings the bell";
  }
  if (changed.empty() && effects.bells == 0) {
    if (to == Position{from.row + 1, 1}) {
      return "cursor to column 1 of the next row";
    }
    if (to == Position{1, 1}) return "cursor to row 1, column 1";
    if (to == Position{from.row, from.column + 1}) return "cursor right";
    if (to == Position{from.row, from.column - 1}) return "cursor left";
    if (to == Position{from.row - 1, from.column}) return "cursor up";
    if (to == Position{from.row + 1, from.column}) return "cursor down";
  }
  if (changed == std::vector<Position>{from} &&
      to == Position{from.row, from.column + 1}) {
    const std::string_view glyph =
        codepage::GlyphUtf8(screen.At(from.row, from.column).byte);
    return "shows " +
           (glyph == " " ? std::string("a blank") : std::string(glyph));
  }
  if (to.row == from.row && to.column > from.column &&
      (to.column - 1) % kTabWidth == 0 &&
      static_cast<int>(changed.size()) == to.column - from.column &&
      changed.front() == from && all_blank(changed)) {
    return "blanks to the next tab stop";
  }
  const Position left{from.row, from.column - 1};
  if (changed == std::vector<Position>{left} && to == left && blank(left)) {
    return "cursor left, blanks that cell";
  }
  // The whole entry erased as Backspace erases its last byte, once per byte.
  Situation erased;
  for (std::size_t i = 0; i < kTyped.size(); ++i) {
    (void)erased.editor.Handle(Key{Key::Kind::kBackspace, 0});
  }
  if (!changed.empty() && after == erased.screen.DumpText() &&
      to == erased.screen.cursor()) {
    return "as Backspace, once per byte of the entry";
  }
  char text[120];
  std::snprintf(text, sizeof text,
                "unforeseen: cursor (%d, %d) to (%d, %d), %zu cells changed, "
                "%d bells",
                from.row, from.column, to.row, to.column, changed.size(),
                effects.bells);
  return text;
}

Effect Describe(int byte) {
  Situation s;
  const std::vector<std::string> before = s.screen.DumpText();
  const Position from = s.screen.cursor();
  const std::vector<Key> keys = KeysOf(std::string(1, static_cast<char>(byte)));
  if (keys.size() != 1) {
    return {"unforeseen: " + std::to_string(keys.size()) + " keys", ""};
  }
  const bool ended = s.editor.Handle(keys.front());
  const Effects effects = s.screen.TakeEffects();
  return {ScreenWords(before, from, s.screen, effects),
          EntryWords(s.editor.entry(), ended)};
}

// The key a byte below 32 comes from on every terminal: Ctrl and the
// character 64 above it (Ctrl+@ is 0, Ctrl+A is 1, Ctrl+_ is 31). DEL
// is what the Backspace key sends.
std::string KeyName(int byte) {
  if (byte == 127) return "Backspace";
  return std::string("Ctrl+") + static_cast<char>(byte + 64);
}

// --- Reading the tables --------------------------------------------------

struct Lines {
  std::vector<std::string> text;
  int first_line = 0;  // the line number of text[0]
};

// The lines strictly between the line `begin` and the line `end`.
std::optional<Lines> LinesBetween(const fs::path& file, std::string_view begin,
                                  std::string_view end) {
  std::ifstream in(file);
  Lines lines;
  bool inside = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!inside && line == begin) {
      inside = true;
      lines.first_line = number + 1;
    } else if (inside && line == end) {
      return lines;
    } else if (inside) {
      lines.text.push_back(line);
    }
  }
  return std::nullopt;
}

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// A Markdown table row's cells, with its backslash escapes undone.
std::vector<std::string> MarkdownCells(std::string_view line) {
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size() && std::ispunct(line[i + 1])) {
      cell.push_back(line[++i]);
    } else if (c == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell.push_back(c);
    }
  }
  return cells;
}

std::vector<TableRow> MarkdownRows(const Lines& lines) {
  std::vector<TableRow> rows;
  for (std::size_t i = 0; i < lines.text.size(); ++i) {
    const std::string& line = lines.text[i];
    if (line.empty()) continue;
    const std::vector<std::string> cells = MarkdownCells(line);
    EXPECT_EQ(cells.size(), 4u) << "line " << lines.first_line + i;
    if (cells.size() != 4 || cells[0] == "Byte" ||
        cells[0].find_first_not_of('-') == std::string::npos) {
      continue;  // the head and the rule under it
    }
    rows.push_back({lines.first_line + static_cast<int>(i), cells[0], cells[1],
                    cells[2], cells[3]});
  }
  return rows;
}

// roff text as it reads: \[uXXXX], \e, \- and \& undone; any other escape
// is kept and so fails the comparison.
std::string FromRoff(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[i + 1];
    if (next == 'e') {
      out.push_back('\\');
      ++i;
    } else if (next == '-') {
      out.push_back('-');
      ++i;
    } else if (next == '&') {
      ++i;
    } else if (text.substr(i, 3) == "\\[u" &&
               text.find(']', i) != std::string_view::npos) {
      const std::size_t close = text.find(']', i);
      const std::string hex(text.substr(i + 3, close - i - 3));
      codepage::AppendUtf8(static_cast<char32_t>(std::stoul(hex, nullptr, 16)),
                           &out);
      i = close;
    } else {
      out.push_back('\\');
    }
  }
  return out;
}

// UTF-8 text as the manual page writes it.
std::string ToRoff(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += lead == '\\' ? std::string("\\e") : std::string(1, text[i]);
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t code_point = lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code_point =
          (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\[u%04X]",
                  static_cast<unsigned>(code_point));
    out += escape;
    i += length;
  }
  return out;
}

// The rows of a tbl table with `;` between cells: the options and format
// lines up to the one ending in a period, then the head, then rules (_)
// and rows; a cell may be a text block, T{ on its own up to T}.
std::vector<TableRow> RoffRows(const Lines& lines) {
  std::vector<TableRow> rows;
  std::size_t i = 0;
  while (i < lines.text.size() && lines.text[i] != ".TS") ++i;
  ++i;
  while (i < lines.text.size() && !lines.text[i].ends_with(".")) ++i;
  ++i;
  bool head = true;
  for (; i < lines.text.size() && lines.text[i] != ".TE"; ++i) {
    const int number = lines.first_line + static_cast<int>(i);
    if (lines.text[i] == "_") continue;
    // One logical row: text blocks joined into it.
    std::string row = lines.text[i];
    while (row.ends_with("T{") && i + 1 < lines.text.size()) {
      row.erase(row.size() - 2);
      std::string block;
      while (++i < lines.text.size() && !lines.text[i].starts_with("T}")) {
        block += (block.empty() ? "" : " ") + lines.text[i];
      }
      row += block;
      if (i < lines.text.size()) row += lines.text[i].substr(2);
    }
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t end; (end = row.find(';', start)) != std::string::npos;
         start = end + 1) {
      cells.push_back(FromRoff(row.substr(start, end - start)));
    }
    cells.push_back(FromRoff(row.substr(start)));
    EXPECT_EQ(cells.size(), 4u) << "line " << number << ": " << row;
    if (cells.size() != 4) continue;
    if (head) {
      head = false;
      continue;
    }
    rows.push_back({number, cells[0], cells[1], cells[2], cells[3]});
  }
  return rows;
}

// --- The check -------------------------------------------------------------

struct Table {
  const char* name;
  fs::path file;
  const char* begin;
  const char* end;
  std::vector<TableRow> (*rows)(const Lines&);
  // How the row should read there, for the failure message.
  std::string (*format)(int byte, const std::string& key, const Effect&);
};

std::string MarkdownRow(int byte, const std::string& key, const Effect& e) {
  std::string escaped;
  for (const char c : key) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return "| " + std::to_string(byte) + " | " + escaped + " | " + e.screen +
         " | " + e.entry + " |";
}

std::string RoffRow(int byte, const std::string& key, const Effect& e) {
  return std::to_string(byte) + ";" + ToRoff(key) + ";" + ToRoff(e.screen) +
         ";" + ToRoff(e.entry);
}

TEST(ControlBytesManualTest, EveryTableAgreesWithTheModel) {
  const Table tables[] = {
      {"doc/dialogue.md", kRoot / "doc" / "dialogue.md",
       "<!-- control-bytes:begin -->", "<!-- control-bytes:end -->",
       MarkdownRows, MarkdownRow},
      {"addrexport(1)", kRoot / "doc" / "addrexport.1",
       ".\\\" control-bytes:begin", ".\\\" control-bytes:end", RoffRows,
       RoffRow},
  };
  const std::vector<int> bytes = TableBytes();
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    const std::optional<Lines> lines =
        LinesBetween(table.file, table.begin, table.end);
    ASSERT_TRUE(lines.has_value()) << "no lines " << table.begin << " ... "
                                   << table.end << " in " << table.file;
    const std::vector<TableRow> rows = table.rows(*lines);
    ASSERT_EQ(rows.size(), bytes.size()) << "one row for each of 0..31, 127";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const TableRow& row = rows[i];
      const int byte = bytes[i];
      SCOPED_TRACE("line " + std::to_string(row.line) + ", byte " +
                   std::to_string(byte));
      const Effect effect = Describe(byte);
      const std::string should_be = table.format(byte, row.key, effect);
      EXPECT_EQ(row.byte, std::to_string(byte)) << "rows go 0..31, then 127";
      EXPECT_NE(row.key.find(KeyName(byte)), std::string::npos)
          << "the key " << KeyName(byte) << " is not named: " << row.key;
      EXPECT_EQ(row.screen, effect.screen) << "the row should be\n"
                                           << should_be;
      EXPECT_EQ(row.entry, effect.entry) << "the row should be\n" << should_be;
    }
  }
}

}  // namespace
}  // namespace services::console
