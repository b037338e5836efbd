// addrexport: converts a billing code's address database into NAME.ASC.
#include "services/run/entry.hpp"

int main() { return services::run::ProgramEntry(); }
