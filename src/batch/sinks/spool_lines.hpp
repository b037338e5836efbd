// A spool of text lines read back line by line.
#pragma once

#include <functional>
#include <string_view>

#include "services/files/spool.hpp"

namespace batch {

// Every line of `spool` (without its line feed), in order. A failing read
// raises services::files::FileError.
void ForEachLine(services::files::Spool& spool,
                 const std::function<void(std::string_view)>& take);

}  // namespace batch
