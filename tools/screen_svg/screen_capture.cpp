// screen_capture PROGRAM OUT.svg [--check]: runs PROGRAM (addrexport) on an
// 80x25 pseudo-terminal in a fresh folder holding the sample database,
// types the billing code "sample", waits for the end of the run and draws
// the emulator's screen as an SVG picture. Prints the screen as text too.
// With --check, compares the picture with OUT.svg instead of writing it.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "e2e/vterm_session.hpp"
#include "sample_db.hpp"
#include "screen_svg.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 25;
constexpr int kColumns = 80;

int Fail(const std::string& what) {
  std::cerr << "screen_capture: " << what << "\n";
  return 1;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The screen after a complete run over the sample, or an empty image with a
// message on failure.
bool Capture(const fs::path& program, const fs::path& folder,
             tools::screen_svg::ScreenImage& image) {
  tools::sample_db::WriteSampleDatabase(folder);
  e2e::SessionOptions options;
  options.program = program;
  options.working_dir = folder;
  options.rows = kRows;
  options.cols = kColumns;
  e2e::VtermSession session(options);
  auto prompt = session.WaitForCursor(14, 51, true);
  if (!prompt) {
    std::cerr << prompt.message() << "\n";
    return false;
  }
  if (auto sent = session.SendKeys("sample\r"); !sent) {
    std::cerr << sent.message() << "\n";
    return false;
  }
  const e2e::ExitStatus status = session.WaitExit();
  std::cout << session.Dump();
  if (!(status == e2e::ExitStatus::Exited(0))) {
    std::cerr << "the run ended with " << status << "\n";
    return false;
  }
  for (int r = 1; r <= kRows; ++r) image.rows.push_back(session.Row(r));
  image.columns = kColumns;
  image.cursor_row = session.Cursor().row;
  image.cursor_col = session.Cursor().col;
  image.cursor_visible = session.CursorVisible();
  image.title =
      "addrexport at the end of a run over the sample database (billing code "
      "sample)";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 4 && std::string(argv[3]) == "--check";
  if (argc != 3 && !check) {
    std::cerr << "usage: screen_capture PROGRAM OUT.svg [--check]\n";
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "screen.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return Fail("cannot make a folder");
  const fs::path folder = pattern;

  tools::screen_svg::ScreenImage image;
  bool captured = false;
  try {
    captured = Capture(fs::absolute(argv[1]), folder, image);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (!captured) return Fail("no screen captured");

  const std::string svg = tools::screen_svg::RenderSvg(image);
  if (check) {
    if (ReadFile(argv[2]) == svg) return 0;
    return Fail(std::string(argv[2]) +
                " differs from the screen of a run; make it anew with "
                "`cmake --build build --target doc_screen`");
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << svg;
  out.close();
  if (!out) return Fail(std::string("cannot write ") + argv[2]);
  return 0;
}
