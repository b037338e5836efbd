// addrexport: converts a billing code's address database into NAME.ASC.
#include "program/entry.hpp"
#include "services/console/tty.hpp"

int main(int argc, char* argv[]) {
  // Before anything else: a signal sent during start-up is held until the
  // terminal's handlers are in place, then acted on (a break request
  // before the first screen) instead of ending the process at once.
  const services::console::StartupSignalHold held;
  return program::ProgramEntry(argc, argv);
}
