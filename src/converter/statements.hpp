// The statement location of every service call in the converter's
// procedure, in the order the procedure makes them. An error report shows
// the location of the call whose service failed, so each call site has its
// own fixed value, and a later call site has a higher one.
#pragma once

#include "services/errors/run_control.hpp"

namespace converter {

enum class Statement : std::uint16_t {
  // Opening the three files.
  kOpenKeyIndex = 100,
  kBindKeyFields = 110,
  kOpenAddressFile = 120,
  kBindAddressFields = 130,
  kOpenExportFile = 140,
  // The key count.
  kReadHeaderRecord = 200,
  kDecodeKeyCount = 210,
  // The key walk.
  kReadKeyRecord = 300,
  kDecodeAddressPointer = 310,
  kReadAddressRecord = 320,
  // The export line: each field, the bar after it, and the line end.
  kWriteName = 400,
  kBarAfterName = 401,
  kWriteBarAfterName = 402,
  kWriteAddressLine1 = 410,
  kBarAfterLine1 = 411,
  kWriteBarAfterLine1 = 412,
  kWriteAddressLine2 = 420,
  kBarAfterLine2 = 421,
  kWriteBarAfterLine2 = 422,
  kWriteAddressLine3 = 430,
  kBarAfterLine3 = 431,
  kWriteBarAfterLine3 = 432,
  kWriteAddressLine4 = 440,
  kBarAfterLine4 = 441,
  kWriteBarAfterLine4 = 442,
  kEndExportLine = 450,
  // The final empty line.
  kWriteFinalItem = 500,
  kEndFinalLine = 510,
};

constexpr services::errors::StatementLocation At(Statement statement) {
  return services::errors::StatementLocation{
      static_cast<std::uint16_t>(statement)};
}

}  // namespace converter
