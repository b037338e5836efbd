// A signal's name as the batch's messages give it ("SIGINT"). Pure.
#pragma once

#include <string>

namespace batch {

// "SIGINT", "SIGRTMIN+3"...; "signal N" for a number with no name.
std::string SignalName(int signal_number);

}  // namespace batch
