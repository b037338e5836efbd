// What every code's conversion in a batch is asked to do, as the command
// line sets it. Pure data.
#pragma once

#include <vector>

#include "batch/formats.hpp"
#include "services/files/os.hpp"

namespace services::files {
class FolderSyncs;
}

namespace batch {

struct JobSettings {
  bool force = false;      // -f: an existing export may be replaced
  bool check = false;      // --check: no export is written
  bool strict = false;     // --strict: records left out fail the code (65)
  bool ledger = false;     // --report: the report's lines
  bool checksums = false;  // --manifest: the SHA-256 of every input and output
  // --format, in the order given, each once; the parser puts NAME.ASC
  // alone when there is none.
  std::vector<Format> formats;
  bool bom = false;  // --bom: NAME.csv begins with a byte-order mark
  // Where the ledger's spools keep what does not fit in memory: the
  // report's folder.
  services::files::HostPath spool_folder;
  // The run's output folders, flushed once each after the last code rather
  // than after every export; none: each code flushes its own.
  services::files::FolderSyncs* folder_syncs = nullptr;
};

}  // namespace batch
