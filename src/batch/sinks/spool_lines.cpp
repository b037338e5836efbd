// Lines cut from the pieces a spool reads back.
#include "batch/sinks/spool_lines.hpp"

#include <string>

namespace batch {

void ForEachLine(services::files::Spool& spool,
                 const std::function<void(std::string_view)>& take) {
  std::string carry;
  spool.ReadBack([&](std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t end = piece.find('\n');
      if (end == std::string_view::npos) {
        // Pieces "ab\ncd" and "e\n" give "ab" directly, then keep "cd" here until the next piece
        // completes "cde".
        carry.append(piece);
        return;
      }
      if (carry.empty()) {
        take(piece.substr(0, end));
      } else {
        carry.append(piece.substr(0, end));
        take(carry);
        carry.clear();
      }
      piece.remove_prefix(end + 1);
    }
  });
  // A last line without a line feed is still handed over; a spool ending in one adds no empty
  // line.
  if (!carry.empty()) take(carry);
}

}  // namespace batch
