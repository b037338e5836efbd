// The architecture, written once: which folder's code may include which
// folder's headers. Every #include "..." under src/, tools/, bench/ and
// fuzz/ is read, and an edge from one folder to another that the table
// below does not allow fails the test, naming the file and the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A room of the batch: the rooms below it that it may include, and what
// the whole batch may include outside itself.
std::set<std::string> BatchRoom(std::set<std::string> rooms_below) {
  rooms_below.insert({"converter/conversion", "services/files",
                      "services/errors", "services/codepage"});
  return rooms_below;
}

// Folder -> the other folders it may include. A folder always includes its
// own headers. src/ folders are named without "src/"; the test support
// folders by their place under tests/.
const std::map<std::string, std::set<std::string>>& AllowedEdges() {
  static const std::map<std::string, std::set<std::string>> kAllowed = {
      // The lowest layer: error numbers, the ends of a run, the break
      // request; and the code page tables.
      {"services/errors", {}},
      {"services/codepage", {}},
      // The services stand on the lowest layer only, never on each other.
      {"services/console", {"services/errors", "services/codepage"}},
      {"services/files", {"services/errors", "services/codepage"}},
      // The converter: the program's own procedure on the services.
      {"converter",
       {"services/console", "services/files", "services/errors",
        "services/codepage"}},
      // The tops: the program entry knows all of the dialogue; the batch
      // command the conversion's headers and the files, never the console
      // nor the rest of the converter (screen texts, run sequence, file
      // numbers).
      {"program",
       {"converter", "converter/conversion", "services/console",
        "services/files", "services/errors", "services/codepage"}},
      // The batch's rooms, lowest first. Each sees the conversion's
      // headers and the services the whole batch stands on, never the
      // console nor the rest of the converter (screen texts, run sequence,
      // file numbers); and the rooms below it.
      {"batch/util", BatchRoom({})},
      {"batch/exports", BatchRoom({"batch/util"})},
      {"batch/audit", BatchRoom({"batch/exports", "batch/util"})},
      {"batch/job", BatchRoom({"batch/audit", "batch/exports", "batch/util"})},
      {"batch/database",
       BatchRoom({"batch/audit", "batch/exports", "batch/util"})},
      {"batch/compare",
       BatchRoom({"batch/audit", "batch/exports", "batch/util"})},
      {"batch/page", BatchRoom({"batch/compare", "batch/audit", "batch/exports",
                                "batch/util"})},
      {"batch/sinks",
       BatchRoom({"batch/job", "batch/database", "batch/compare", "batch/page",
                  "batch/audit", "batch/exports", "batch/util"})},
      {"batch/run",
       BatchRoom({"batch/sinks", "batch/job", "batch/database", "batch/compare",
                  "batch/page", "batch/audit", "batch/exports", "batch/util"})},
      // Tools, benchmarks and fuzz targets stand outside, on top.
      {"tools/keycodes", {"services/console"}},
      {"tools/sample_db", {}},
      {"tools/screen_svg",
       {"tools/sample_db", "tests/e2e", "services/codepage"}},
      {"bench",
       {"services/console", "tests/support", "tests/e2e", "batch/database",
        "batch/exports", "converter", "services/files"}},
      {"fuzz",
       {"converter", "converter/conversion", "services/console",
        "services/files", "services/errors", "tests/support", "batch/compare"}},
  };
  return kAllowed;
}

const fs::path kRoot = ADDREXPORT_SOURCE_DIR;

// The folder of a source file, as the table names it.
std::string FolderOf(const fs::path& file) {
  std::string folder = fs::relative(file.parent_path(), kRoot).generic_string();
  if (folder.rfind("src/", 0) == 0) folder = folder.substr(4);
  return folder;
}

// The conversion's public headers, as src/converter/CMakeLists.txt lists
// them for the conversion's own include root.
const std::set<std::string>& ConversionHeaders() {
  static const std::set<std::string> kHeaders = [] {
    std::ifstream in(kRoot / "src" / "converter" / "CMakeLists.txt");
    const std::string text((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    std::smatch list;
    std::set<std::string> headers;
    if (std::regex_search(
            text, list,
            std::regex(R"re(set\(conversion_headers([^)]*)\))re"))) {
      const std::string names = list[1];
      const std::regex name(R"re([a-z_]+\.hpp)re");
      for (auto it = std::sregex_iterator(names.begin(), names.end(), name);
           it != std::sregex_iterator(); ++it) {
        headers.insert(it->str());
      }
    }
    return headers;
  }();
  return kHeaders;
}

// The folder an include names: "services/files/os.hpp" lies in
// services/files, "support/temp_dir.hpp" in tests/support; a bare name is
// a header of the including folder, or of the one tools folder that has it.
// A public header of the conversion lies in "converter/conversion".
std::string TargetOf(const std::string& include, const std::string& from) {
  const std::size_t slash = include.rfind('/');
  if (slash != std::string::npos) {
    const std::string folder = include.substr(0, slash);
    if (folder == "converter" &&
        ConversionHeaders().count(include.substr(slash + 1)) > 0) {
      return from == "converter" ? from : "converter/conversion";
    }
    if (fs::exists(kRoot / "src" / include)) return folder;
    if (fs::exists(kRoot / "tests" / include)) return "tests/" + folder;
    return "?" + folder;
  }
  const bool outside_src =
      from.rfind("tools/", 0) == 0 || from == "bench" || from == "fuzz";
  const fs::path own_dir = outside_src ? kRoot / from : kRoot / "src" / from;
  if (fs::exists(own_dir / include)) return from;
  for (const auto& entry : fs::directory_iterator(kRoot / "tools")) {
    if (fs::exists(entry.path() / include)) {
      return "tools/" + entry.path().filename().string();
    }
  }
  return "?" + include;
}

struct Edge {
  std::string file;
  int line;
  std::string include;
  std::string from;
  std::string to;
};

std::vector<Edge> CrossFolderIncludes() {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Edge> edges;
  for (const char* top : {"src", "tools", "bench", "fuzz"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / top)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".hpp") continue;
      const std::string from = FolderOf(entry.path());
      std::ifstream in(entry.path());
      int number = 0;
      for (std::string text; std::getline(in, text);) {
        ++number;
        std::smatch match;
        if (!std::regex_search(text, match, kInclude)) continue;
        const std::string to = TargetOf(match[1], from);
        if (to == from) continue;
        edges.push_back({fs::relative(entry.path(), kRoot).generic_string(),
                         number, match[1], from, to});
      }
    }
  }
  return edges;
}

TEST(Architecture, EveryIncludeFollowsTheTable) {
  const std::vector<Edge> edges = CrossFolderIncludes();
  ASSERT_FALSE(edges.empty()) << "no include read under " << kRoot;
  for (const Edge& edge : edges) {
    const auto allowed = AllowedEdges().find(edge.from);
    const bool known = allowed != AllowedEdges().end();
    EXPECT_TRUE(known && allowed->second.count(edge.to) > 0)
        << edge.file << ":" << edge.line << ": " << edge.from
        << " may not include " << edge.to << " (\"" << edge.include << "\")";
  }
}

bool Allowed(const std::string& from, const std::string& to) {
  const auto allowed = AllowedEdges().find(from);
  return allowed != AllowedEdges().end() && allowed->second.count(to) > 0;
}

// Every room of the batch, as its folder under src/.
std::vector<std::string> BatchRooms() {
  std::vector<std::string> rooms;
  for (const auto& entry : fs::directory_iterator(kRoot / "src" / "batch")) {
    if (entry.is_directory()) {
      rooms.push_back("batch/" + entry.path().filename().string());
    }
  }
  return rooms;
}

TEST(Architecture, TheBatchSeesTheConversionAndNotTheDialogue) {
  ASSERT_TRUE(ConversionHeaders().count("conversion.hpp") > 0);
  const std::vector<std::string> rooms = BatchRooms();
  ASSERT_GE(rooms.size(), 2u);
  for (const std::string& room : rooms) {
    SCOPED_TRACE(room);
    EXPECT_TRUE(Allowed(room, TargetOf("converter/conversion.hpp", room)));
    for (const char* include :
         {"converter/screen_texts.hpp", "converter/run_sequence.hpp",
          "converter/file_numbers.hpp", "services/console/tty.hpp"}) {
      SCOPED_TRACE(include);
      EXPECT_FALSE(Allowed(room, TargetOf(include, room)));
    }
  }
  EXPECT_TRUE(
      Allowed("program", TargetOf("converter/screen_texts.hpp", "program")));
}

// The rooms of the batch are layers: no room may include one that may
// include it, directly or through others, and the lowest, util, none.
TEST(Architecture, TheBatchsRoomsFormLayers) {
  const std::vector<std::string> rooms = BatchRooms();
  for (const std::string& room : rooms) {
    // Every room reachable from `room` by the table's edges.
    std::set<std::string> reached;
    std::vector<std::string> next = {room};
    while (!next.empty()) {
      const std::string at = next.back();
      next.pop_back();
      const auto allowed = AllowedEdges().find(at);
      if (allowed == AllowedEdges().end()) continue;
      for (const std::string& to : allowed->second) {
        if (to.rfind("batch/", 0) == 0 && reached.insert(to).second) {
          next.push_back(to);
        }
      }
    }
    EXPECT_EQ(reached.count(room), 0u) << room << " can reach itself";
  }
  EXPECT_FALSE(Allowed("batch/util", "batch/exports"));
  EXPECT_FALSE(Allowed("batch/audit", "batch/job"));
  EXPECT_FALSE(Allowed("batch/database", "batch/sinks"));
  EXPECT_FALSE(Allowed("batch/sinks", "batch/run"));
}

// No header includes itself through others: a loop of includes makes the
// order of declarations depend on which header is read first.
TEST(Architecture, NoIncludeLoop) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  // Each source under src/ by its include name ("batch/job/job.hpp"), and
  // what it includes under src/.
  std::map<std::string, std::vector<std::string>> includes;
  const fs::path src = kRoot / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".hpp") continue;
    const std::string name = fs::relative(entry.path(), src).generic_string();
    std::vector<std::string>& edges = includes[name];
    std::ifstream in(entry.path());
    for (std::string text; std::getline(in, text);) {
      std::smatch match;
      if (std::regex_search(text, match, kInclude) &&
          fs::exists(src / match[1].str())) {
        edges.push_back(match[1]);
      }
    }
  }
  ASSERT_GT(includes.size(), 10u);
  // Depth-first, each file once: a file met again while it is still open
  // closes a loop.
  std::map<std::string, int> state;  // 1 open, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& at) {
    state[at] = 1;
    path.push_back(at);
    for (const std::string& to : includes[at]) {
      if (state[to] == 1) {
        std::string loop;
        for (auto it = std::find(path.begin(), path.end(), to);
             it != path.end(); ++it) {
          loop += *it + " -> ";
        }
        ADD_FAILURE() << "an include loop: " << loop << to;
      } else if (state[to] == 0) {
        visit(to);
      }
    }
    path.pop_back();
    state[at] = 2;
  };
  for (const auto& [name, edges] : includes) {
    if (state[name] == 0) visit(name);
  }
}

TEST(Architecture, TheTableNamesOnlyFoldersThatExist) {
  for (const auto& [folder, others] : AllowedEdges()) {
    for (const std::string& name : others) {
      if (name == "converter/conversion") continue;  // headers, not a folder
      const bool exists =
          name.rfind("tests/", 0) == 0 || name.rfind("tools/", 0) == 0
              ? fs::is_directory(kRoot / name)
              : fs::is_directory(kRoot / "src" / name);
      EXPECT_TRUE(exists) << name;
    }
  }
}

}  // namespace
