// Every file a run is to write, judged before a code is converted: no
// output may be an input of the run or another output (compared as files,
// device and inode, and by their resolved names where they do not exist
// yet); a run-wide output (the report, the manifest, any sink) that exists
// needs --force, and one that is a folder, block device, socket or
// read-only file is refused. Also what else lies in the folders the run
// writes: export-form files no code of the run writes (leftovers, named,
// never removed), which are never the run's own files, a report, nor the
// exports of a code --exclude left out. Reaches the host only through Os.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/job/code_error.hpp"
#include "batch/job/codes.hpp"
#include "batch/job/settings.hpp"
#include "services/files/os.hpp"
#include "services/files/output_target.hpp"

namespace batch {

// A run-wide output, as an option names it ("--report", "r.jsonl").
struct SinkTarget {
  std::string option;
  std::string path;
};

// An export-form file in an output folder that no code of the run writes.
struct Leftover {
  std::string path;
  std::uint64_t size = 0;
};

struct OutputPlan {
  // Why the run may not start (status 64 or 73), naming the file.
  std::optional<CodeError> refusal;
  std::vector<Leftover> leftovers;  // in the order of the folders, sorted
  // Every folder the run writes into, each once, in the order first met.
  std::vector<std::string> folders;
  // The folders to make before the first code and before the run's own
  // files are placed: -o's when missing, and those below it
  // (Code::made_below), each before the folders in it.
  std::vector<std::string> new_folders;
};

// `leftovers_too`: with -o or --all, the output folders are looked through.
// `output_dir`, the folder of -o, is among the new folders (with the
// missing ones above it) when it does not exist and the run writes into it.
OutputPlan PlanOutputs(services::files::Os& os,
                       const std::vector<SinkTarget>& sinks,
                       const CodeList& codes, const JobSettings& settings,
                       bool leftovers_too,
                       const std::optional<std::string>& output_dir = {});

// Makes each of the plan's new folders, in order (one that stands there
// already as a folder is taken as it is). Why the run may not start, naming
// the folder, when one cannot be made (73).
std::optional<CodeError> MakeNewFolders(services::files::Os& os,
                                        const OutputPlan& plan);

// The line for standard error naming a leftover, after "addrexport-batch: ".
std::string LeftoverLine(const Leftover& leftover);

}  // namespace batch
