// The run-time error numbers a report can show, named in one place.
// Code raises errors by these names only; the numbers are what the user sees.
#pragma once

namespace services::errors {

enum class ErrorNumber : int {
  kIllegalValue = 5,          // value outside its range (record length,
                              // short integer text, character code)
  kOutOfMemory = 7,           // the OS has too little memory for a file call
  kNoMemoryForFile = 14,      // no memory for a new file entry
  kOutOfPaper = 27,           // device error: printer out of paper
  kFieldOverflow = 50,        // a field layout runs past the record's end
  kInternalError = 51,        // any OS failure no other number names
  kBadFileNumber = 52,        // file number not open, or not in record mode
  kFileNotFound = 53,         // file not found, invalid drive, no more files
  kBadFileMode = 54,          // mode text empty or no mode letter
  kFileAlreadyOpen = 55,      // the file number is already open
  kDeviceIoError = 57,        // device error: no such unit, general failure
  kDiskFull = 61,             // the disk took fewer bytes than a write gave it
  kBadRecordNumber = 63,      // record number below 1 or offset past 32 bits
  kBadFileName = 64,          // empty name, or bad serial-port settings
  kTooManyFiles = 67,         // no free file handle
  kDeviceUnavailable = 68,    // the serial port named is not available
  kDiskWriteProtected = 70,   // device error: disk write-protected
  kDiskNotReady = 71,         // device error: drive not ready
  kDiskMediaError = 72,       // device error: data, seek, sector, read/write
  kRenameAcrossDisks = 74,    // not the same device
  kPathFileAccessError = 75,  // access denied
  kPathNotFound = 76,         // a directory of the path does not exist
};

// The number the report shows (and the exit status after a report).
constexpr int ToInt(ErrorNumber number) { return static_cast<int>(number); }

}  // namespace services::errors
