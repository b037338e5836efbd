// What every code's conversion in a batch is asked to do, as the command
// line sets it. Pure data.
#pragma once

#include <vector>

#include "batch/audit/strict_checks.hpp"
#include "batch/exports/forms.hpp"
#include "batch/job/code_part.hpp"
#include "services/codepage/code_page.hpp"
#include "services/files/os.hpp"

namespace services::files {
class FolderSyncs;
}

namespace batch {

struct JobSettings {
  bool strict() const { return !strict_checks.empty(); }

  bool force = false;  // -f: an existing export may be replaced
  bool check = false;  // --check: no export is written
  // --strict[=LIST]: the checks that fail a code (65); none without it.
  std::vector<StrictCheck> strict_checks;
  bool ledger = false;     // --report: the report's lines
  bool checksums = false;  // --manifest: the SHA-256 of every input and output
  // --format, in the order given, each once; the parser puts NAME.ASC
  // alone when there is none.
  std::vector<Format> formats;
  bool bom = false;  // --bom: NAME.csv begins with a byte-order mark
  // --with-source: every CSV row and JSON Lines object names its code, key
  // record and address record.
  bool with_source = false;
  // --codepage: what the archive's bytes are read as in every text form
  // (NAME.ASC keeps them as they are stored).
  services::codepage::CodePage code_page;
  // Where the ledger's spools keep what does not fit in memory: the
  // report's folder.
  services::files::HostPath spool_folder;
  // Makes each code's parts for the run-wide outputs that ask for them;
  // empty when none does.
  PartMaker new_parts;
  // The run's output folders, flushed once each after the last code rather
  // than after every export; none: each code flushes its own.
  services::files::FolderSyncs* folder_syncs = nullptr;
};

}  // namespace batch
