// addrexport: converts a billing code's address database into NAME.ASC.
#include "program/entry.hpp"

int main() { return program::ProgramEntry(); }
