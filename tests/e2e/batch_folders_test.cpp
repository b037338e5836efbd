// Several office folders converted in one run of the built command, with
// -o: each folder's exports in a folder of its own below -o, made as
// needed, one billing code in two offices converted twice, every export,
// report member and manifest line naming its own folder; a folder with
// ".." refused, and one folder with -o exactly as before.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_checks.hpp"
#include "e2e/vterm_session.hpp"
#include "gtest/gtest.h"
#include "support/database_files.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ReadFile;
using test_support::WriteFile;

class BatchFoldersE2eTest : public ::testing::Test {
 protected:
  // Writes billing code `code` into `folder` with one address whose name
  // tells the two apart.
  void Office(const std::string& folder, const std::string& code) {
    test_support::Database db;
    db.AddAddress("OF " + folder.substr(folder.rfind('/') + 1), "1 HIGH ST");
    fs::create_directories(dir_ / folder);
    db.Write(dir_ / folder, code);
  }
  DetachedRun Run(std::vector<std::string> args) {
    return BatchIn(dir_.path(), std::move(args));
  }
  // Every regular file below `folder`, relative to it, with its bytes.
  std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) {
        files[fs::relative(entry.path(), folder).string()] =
            ReadFile(entry.path());
      }
    }
    return files;
  }
  test_support::TempDir dir_;
};

TEST_F(BatchFoldersE2eTest, ThreeOfficesIntoOneOutputFolder) {
  // N001 is in two offices, with different addresses; an absolute folder
  // and one spelled with "./" lose their leading "/" and "./".
  Office("NORTH", "N001");
  Office("NORTH", "N002");
  Office("SOUTH", "N001");
  Office("SOUTH", "S001");
  Office("far/WEST", "W001");
  const std::string west = (dir_ / "far/WEST").string();
  fs::create_directory(dir_ / "OUT");
  const DetachedRun run =
      Run({"-j", "2", "--all", "NORTH", "./SOUTH/", west, "-o", "OUT",
           "--report", "r.jsonl", "--manifest", "m.sha256"});
  ASSERT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string below_west = west.substr(1);  // without its "/"
  // Every export in its place, each from its own office.
  std::map<std::string, std::string> expected;
  for (const auto& [folder, code] :
       std::vector<std::pair<std::string, std::string>>{{"NORTH", "N001"},
                                                        {"NORTH", "N002"},
                                                        {"SOUTH", "N001"},
                                                        {"SOUTH", "S001"},
                                                        {west, "W001"}}) {
    const fs::path input = folder[0] == '/' ? fs::path(folder) : dir_ / folder;
    std::string below = folder[0] == '/' ? below_west : folder;
    expected[below + "/" + code + ".ASC"] = "";
    EXPECT_NE(ReadFile(dir_ / "OUT" / below / (code + ".ASC"))
                  .find("OF " + input.filename().string()),
              std::string::npos)
        << below << "/" << code;
  }
  std::map<std::string, std::string> written = Files(dir_ / "OUT");
  for (auto& [name, bytes] : written) bytes.clear();
  EXPECT_EQ(written, expected);
  EXPECT_NE(ReadFile(dir_ / "OUT/NORTH/N001.ASC"),
            ReadFile(dir_ / "OUT/SOUTH/N001.ASC"));
  // The lines, the report and the manifest name each code by its office
  // and each export by its folder below OUT.
  EXPECT_NE(run.out.find("NORTH/N001: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("./SOUTH/N001: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(west + "/W001: "), std::string::npos) << run.out;
  std::map<std::string, std::string> outputs;  // code -> its export
  std::istringstream report(ReadFile(dir_ / "r.jsonl"));
  for (std::string line; std::getline(report, line);) {
    const json object = json::parse(line);
    if (object.value("type", "") != "summary") continue;
    EXPECT_EQ(object.at("status"), "exported") << line;
    if (object.contains("outputs")) {
      outputs[object.at("code")] = object.at("outputs").at(0);
    }
  }
  const std::string manifest = ReadFile(dir_ / "m.sha256");
  for (const char* name :
       {"OUT/NORTH/N001.ASC", "OUT/NORTH/N002.ASC", "OUT/SOUTH/N001.ASC",
        "OUT/SOUTH/S001.ASC", "NORTH/N001.KEY", "./SOUTH/N001.ADD"}) {
    EXPECT_NE(manifest.find(std::string("  ") + name + "\n"), std::string::npos)
        << name << "\n"
        << manifest;
  }
  EXPECT_NE(manifest.find("  OUT/" + below_west + "/W001.ASC\n"),
            std::string::npos)
      << manifest;
  EXPECT_EQ(std::system(("cd '" + dir_.path().string() +
                         "' && sha256sum --quiet -c m.sha256")
                            .c_str()),
            0);
  // A second run finds the exports in place: each needs --force, in its
  // own folder.
  const DetachedRun again = Run({"--all", "NORTH", "SOUTH", "-o", "OUT"});
  EXPECT_EQ(again.status, ExitStatus::Exited(73));
  EXPECT_NE(again.err.find("SOUTH/N001: OUT/SOUTH/N001.ASC exists"),
            std::string::npos)
      << again.err;
}

TEST_F(BatchFoldersE2eTest, AFolderWithDotDotIsRefusedAndNothingIsMade) {
  Office("in/NORTH", "N001");
  Office("SOUTH", "S001");
  fs::create_directory(dir_ / "OUT");
  const DetachedRun run =
      Run({"--all", "SOUTH", "in/../in/NORTH", "-o", "OUT"});
  EXPECT_EQ(run.status, ExitStatus::Exited(64));
  EXPECT_NE(run.err.find("addrexport-batch: --all 'in/../in/NORTH' with -o "
                         "'OUT': a folder with '..' would put its exports "
                         "outside OUT; name it without '..'\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "OUT"));
}

TEST_F(BatchFoldersE2eTest, OutputsThatMeetBelowTheOutputFolderAreRefused) {
  // The report named as one of the exports the run is to make, in a
  // folder not made yet, spelled another way: refused before anything
  // is made or written.
  Office("NORTH", "N001");
  Office("SOUTH", "S001");
  fs::create_directory(dir_ / "OUT");
  const DetachedRun run = Run({"--all", "NORTH", "SOUTH", "-o", "OUT",
                               "--report", "./OUT/x/../NORTH/N001.ASC"});
  EXPECT_EQ(run.status, ExitStatus::Exited(64)) << run.err;
  EXPECT_NE(run.err.find("cannot write OUT/NORTH/N001.ASC: it is the same "
                         "file as ./OUT/x/../NORTH/N001.ASC (--report)"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "OUT"));
  // A folder below OUT that cannot be made (a link to nothing stands
  // under its name) stops the run before any code.
  Office("WEST", "W001");
  fs::create_symlink("nowhere/x", dir_ / "OUT/WEST");
  const DetachedRun blocked = Run({"--all", "NORTH", "WEST", "-o", "OUT"});
  EXPECT_EQ(blocked.status, ExitStatus::Exited(73)) << blocked.err;
  EXPECT_NE(blocked.err.find("addrexport-batch: cannot create OUT/WEST: File "
                             "exists"),
            std::string::npos)
      << blocked.err;
  EXPECT_EQ(blocked.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "OUT/NORTH/N001.ASC"));
}

TEST_F(BatchFoldersE2eTest, OneFolderWithOutputFolderIsAsBefore) {
  Office("NORTH", "N001");
  fs::create_directory(dir_ / "OUT");
  const DetachedRun run = Run({"--all", "NORTH", "-o", "OUT"});
  EXPECT_EQ(run.status, ExitStatus::Exited(0)) << run.err;
  EXPECT_EQ(Files(dir_ / "OUT").size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "OUT/N001.ASC"));
  // A missing -o is made, with the folders above it.
  const DetachedRun missing = Run({"--all", "NORTH", "-o", "NEW/ER"});
  EXPECT_EQ(missing.status, ExitStatus::Exited(0)) << missing.err;
  EXPECT_TRUE(fs::exists(dir_ / "NEW/ER/N001.ASC"));
  // With several folders, one code in both is two exports; a code
  // in two spellings of one folder still writes one export twice.
  Office("SOUTH", "N001");
  EXPECT_EQ(Run({"--all", "NORTH", "SOUTH", "-o", "OUT"}).status,
            ExitStatus::Exited(0));
  const DetachedRun twice = Run({"--all", "NORTH", "./NORTH", "-o", "OUT"});
  EXPECT_EQ(twice.status, ExitStatus::Exited(64));
  EXPECT_NE(twice.err.find("another code writes the same export "
                           "OUT/NORTH/N001.ASC"),
            std::string::npos)
      << twice.err;
}

}  // namespace
}  // namespace e2e
