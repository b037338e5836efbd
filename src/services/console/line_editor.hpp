// The editing of one entered line: the entry buffer and what each key does
// to it and to the screen. Pure: it works on a ScreenModel.
#pragma once

#include <cstddef>
#include <string>

#include "services/console/key.hpp"
#include "services/console/screen_model.hpp"

namespace services::console {

inline constexpr std::size_t kMaxEntryBytes = 255;

class LineEditor {
 public:
  // The entry begins at the screen's current cursor.
  explicit LineEditor(ScreenModel& screen);

  // Handles one key. Returns true when Enter ended the entry; the NewLine
  // after it has then been performed.
  [[nodiscard]] bool Handle(const Key& key);

  // The entry buffer: 0..255 CP437 bytes.
  const std::string& entry() const { return entry_; }

 private:
  // Appends the byte and writes it by character output, unless the entry
  // already holds kMaxEntryBytes.
  void Append(unsigned char byte);
  // Removes the last byte and erases it on the screen (bytes 29, 32, 29).
  void EraseLast();

  ScreenModel& screen_;
  std::string entry_;
};

}  // namespace services::console
