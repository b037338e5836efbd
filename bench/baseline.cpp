// The least work a conversion can take, to measure the program against: the
// same file calls (one positioned read per key record and per address
// record, eleven writes per export line) and one plain-text write of each
// echo row to the terminal, with no screen model and no escape sequences
// beyond a prompt's place. Not the program: no dialogue rules, no errors
// reported beyond a line on standard error.
//
// Run under a terminal in a folder holding BENCH.KEY and BENCH.ADD: it
// shows the prompt at row 14, column 51 with the cursor visible, reads a
// billing code up to Enter, converts, shows " ALL DONE " and shows the
// cursor again.
//
//   addrexport_baseline          one write per echo row
//   addrexport_baseline --split  three: the zone and head, the name, the
//                                move to the next row, as many as the
//                                console's operations that change the
//                                screen (its floor)
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "baseline_records.hpp"

namespace {

constexpr std::size_t kKeyRecordLength = 57;
constexpr std::size_t kAddressRecordLength = 128;
constexpr std::size_t kFieldWidths[] = {28, 25, 25, 25, 25};
constexpr std::string_view kPromptScreen =
    "\x1b[?25l\x1b[2J\x1b[14;15HBilling Code File Name To Convert?  "
    "\x1b[?25h";
// Each echo row: the 14 blanks of the print zone, the head, the name, then
// the move to the next row.
constexpr std::string_view kEchoHead = "              Address Line #1: ";
constexpr std::string_view kClosingRows =
    " \r\n               ALL DONE \r\n\x1b[?25h";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "baseline: %s: %s\n", what, std::strerror(errno));
  _exit(1);
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("write");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int Open(const std::string& name, int flags) {
  const int fd = open(name.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) Fail(name.c_str());
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const bool split = argc > 1 && std::string_view(argv[1]) == "--split";
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) Fail("/dev/tty");
  termios saved;
  if (tcgetattr(tty, &saved) != 0) Fail("tcgetattr");
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(tty, TCSANOW, &raw) != 0) Fail("tcsetattr");

  WriteAll(tty, kPromptScreen);
  std::string code;
  for (;;) {
    char c;
    const ssize_t n = read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("read");
    if (c == '\r') break;
    code.push_back(
        static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  WriteAll(tty, "\x1b[?25l\r\n \r\n \r\n");

  const int keys = Open(code + ".KEY", O_RDWR);
  const int addresses = Open(code + ".ADD", O_RDWR);
  const int output = Open(code + ".ASC", O_WRONLY | O_CREAT | O_TRUNC);

  std::string row;
  (void)bench::WalkExported(
      "baseline", keys, addresses, [&](const char* address) {
        std::size_t offset = 0;
        for (const std::size_t width : kFieldWidths) {
          WriteAll(output, std::string_view(address + offset, width));
          WriteAll(output, "|");
          offset += width;
        }
        WriteAll(output, "\r\n");
        const std::string_view name(address, kFieldWidths[0]);
        if (split) {
          WriteAll(tty, kEchoHead);
          WriteAll(tty, name);
          WriteAll(tty, "\r\n");
        } else {
          row.assign(kEchoHead);
          row.append(name);
          row.append("\r\n");
          WriteAll(tty, row);
        }
      });
  WriteAll(output, "\r\n");
  close(output);
  close(addresses);
  close(keys);

  WriteAll(tty, kClosingRows);
  tcsetattr(tty, TCSADRAIN, &saved);
  close(tty);
  return 0;
}
