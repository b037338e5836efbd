// DOS names on the host: the pure rules by table, the case-insensitive
// lookup on real folders, and devices and refused names through the table.
#include "services/files/dos_names.hpp"

#include <cerrno>
#include <filesystem>
#include <string>

#include "services/files/file_table.hpp"
#include "services/files/posix_os.hpp"
#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;
using test_support::ErrorNumberOf;
using test_support::FaultyOs;
using test_support::ReadFile;
using test_support::WriteFile;

// Follows a DOS name on its way to a host path. NameForOpen cuts and upper-cases it,
// FindDeviceName and RefuseHostName pick out names that lead to no host file, and ResolveHostPath
// walks the rest component by component; these rules are first tested alone. The lookup then runs
// in a real temporary folder, where a spelling found on disk wins over the one asked for. The last
// tests send names through FileTable::OpenFile, with Os objects that count, fail or redirect host
// calls.
constexpr StatementLocation kAt{77};

TEST(NameForOpen, CutsTo255AndUpperCasesOnlyAToZ) {
  EXPECT_EQ(NameForOpen("b17.key"), "B17.KEY");
  // The neighbours of both letter ranges stay: ` and { around a to z, @ and [ around A to Z. So do
  // the code page 437 umlauts 0x84 and 0x81, although that page has capitals for them; their case
  // is matched only in the folder lookup.
  EXPECT_EQ(NameForOpen("az{`@[\x84\x81\xE1"), "AZ{`@[\x84\x81\xE1");
  EXPECT_EQ(NameForOpen(std::string(300, 'x')), std::string(255, 'X'));
  EXPECT_EQ(NameForOpen(""), "");
}

// The colon is the fifth byte and must be there, so "NULL" and "LPT1.KEY" are ordinary names,
// while whatever follows the colon is ignored, as in "LPT3:X".
TEST(FindDeviceName, FirstFiveBytesOfTheUpperCasedName) {
  const struct Case {
    const char* name;
    DeviceName expected;
  } cases[] = {
      {"KYBD:", DeviceName::kKeyboard},     {"SCRN:", DeviceName::kScreen},
      {"NULL:", DeviceName::kNull},         {"LPT1:", DeviceName::kPrinter1},
      {"LPT2:.KEY", DeviceName::kPrinter2}, {"LPT3:X", DeviceName::kPrinter3},
      {"COM1:.KEY", DeviceName::kSerial1},  {"COM2:", DeviceName::kSerial2},
      {"LPT4:", DeviceName::kNone},         {"COM3:", DeviceName::kNone},
      {"NULL", DeviceName::kNone},          {"NUL:", DeviceName::kNone},
      {"LPT1.KEY", DeviceName::kNone},      {"XLPT1:", DeviceName::kNone},
      {"lpt1:", DeviceName::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindDeviceName(c.name), c.expected);
  }
  // The search itself does not fold case: "lpt1:" above is no device, and only the pass through
  // NameForOpen makes one of it.
  EXPECT_EQ(FindDeviceName(NameForOpen("lpt1:.key")), DeviceName::kPrinter1);
}

TEST(RefuseHostName, ByteZeroAndDriveLetters) {
  const struct Case {
    const char* name;
    // A std::string built with an explicit length, because one made from a plain literal would end
    // at the zero byte: "B1\0.KEY" has 7 bytes but would arrive as "B1".
    std::string dos_name;
    // No value means the name is not refused. A drive is a first byte from A to Z with a colon
    // second, so @ and [, one below and one above that range, pass.
    std::optional<ErrorNumber> expected;
  } cases[] = {
      {"byte 0", std::string("B1\0.KEY", 7), ErrorNumber::kBadFileName},
      {"byte 0 first", std::string("\0B.KEY", 6), ErrorNumber::kBadFileName},
      {"drive C", "C:B17.KEY", ErrorNumber::kFileNotFound},
      {"drive A, root", "A:\\B17.KEY", ErrorNumber::kFileNotFound},
      {"drive Z only", "Z:", ErrorNumber::kFileNotFound},
      {"digit and colon", "1:X.KEY", std::nullopt},
      {"just before A", "@:X.KEY", std::nullopt},
      {"just after Z", "[:X.KEY", std::nullopt},
      {"colon later", "AB:X.KEY", std::nullopt},
      {"plain", "B17.KEY", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RefuseHostName(c.dos_name), c.expected);
  }
}

// A host where no name stands: every name is looked up in vain, so the
// lookup takes each component as given.
class NothingThereOs : public PosixOs {
 public:
  // With ENOENT for every name the exact spelling is never found, which forces the lookup on to
  // the folder listing.
  OsResult<FileStatus> LStat(const HostPath&) override {
    return {FileStatus{}, ENOENT};
  }
  // An empty listing offers no candidate to match, so the results below depend on splitting,
  // joining and conversion alone, not on what the machine's root folder holds.
  OsResult<std::vector<std::string>> ListDirectory(const HostPath&) override {
    return {};
  }
};

// Both separators become a slash and a doubled one collapses, while a leading one keeps the path
// absolute. Bytes from 0x80 up become the UTF-8 form of their code page 437 character, so 0x8E
// turns into U+00C4. That literal is split in two because a hex escape would otherwise swallow the
// B and C after it.
TEST(ResolveHostPath, ANameNotThereGoesAsGivenWithSeparatorsAndCodePage437) {
  const struct Case {
    const char* dos_name;
    const char* host_path;
  } cases[] = {
      {"B17.KEY", "B17.KEY"},
      {"DATA\\B17.KEY", "DATA/B17.KEY"},
      {"DATA/B17.KEY", "DATA/B17.KEY"},
      {"DATA\\SUB/B17.KEY", "DATA/SUB/B17.KEY"},
      {"\\DATA\\B17.KEY", "/DATA/B17.KEY"},
      {"/B17.KEY", "/B17.KEY"},
      {"DATA\\\\B17.KEY", "DATA/B17.KEY"},
      {"..\\B17.KEY", "../B17.KEY"},
      {"\\", "/"},
      {"\x8E"
       "BC.KEY",
       "\u00c4BC.KEY"},
      {"\x84\x94\x81\xE1.KEY", "\u00e4\u00f6\u00fc\u00df.KEY"},
      {"\xB0\xFF.KEY", "\u2591\u00a0.KEY"},
      {"A:B", "A:B"},  // a colon goes as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_name);
    NothingThereOs os;
    EXPECT_EQ(ResolveHostPath(os, SplitDosPath(c.dos_name), nullptr).str(),
              c.host_path);
  }
}

TEST(SameNameIgnoringCase, FoldsAToZAndTheCodePage437Pairs) {
  EXPECT_TRUE(SameNameIgnoringCase("b17.key", "B17.KEY"));
  EXPECT_TRUE(
      SameNameIgnoringCase("\x84"
                           "bc",
                           "\x8E"
                           "BC"));
  // A name that is only the beginning of the other does not match.
  EXPECT_FALSE(SameNameIgnoringCase("B17.KEY", "B17.KE"));
  // 0x83 and 0x84 are two different letters, a with circumflex and a with umlaut, not two cases of
  // one.
  EXPECT_FALSE(SameNameIgnoringCase("\x83", "\x84"));
}

class LookupTest : public test_support::InTempDir {
 protected:
  std::string Resolve(std::string_view dos_name) {
    // Leaves out the base folder, so relative names are looked up from the current directory,
    // which is the temporary one.
    return ResolveHostPath(os_, SplitDosPath(dos_name)).str();
  }
  void Touch(const std::filesystem::path& path) { WriteFile(path, ""); }
  FaultyOs os_;
};

// Needs a host file system that tells case apart: B17.KEY and b17.key must stand side by side as
// two files for the exact match to have a rival.
TEST_F(LookupTest, ExactNameFirstThenTheOneMatchIgnoringCase) {
  std::filesystem::create_directory("data");
  Touch("data/b17.key");
  Touch("data/b17.add");
  Touch("B17.KEY");
  Touch("b17.key");
  const struct Case {
    const char* dos_name;
    const char* host_path;
  } cases[] = {
      {"B17.KEY", "B17.KEY"},  // exact, though b17.key matches too
      {"DATA\\B17.KEY", "data/b17.key"},
      {"DATA/B17.ADD", "data/b17.add"},
      {"DATA\\B17.ASC", "data/B17.ASC"},    // to be created: as given
      {"NODIR\\B17.KEY", "NODIR/B17.KEY"},  // the rest goes as given
      {".\\DATA\\B17.KEY", "./data/b17.key"},
      {"DATA\\..\\DATA\\B17.KEY", "data/../data/b17.key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_name);
    EXPECT_EQ(Resolve(c.dos_name), c.host_path);
  }
}

// Capitals sort before small letters in bytes. B17.Key and B17.kEY beat the names starting with b,
// and K (0x4B) then beats k (0x6B). Among the folders Data comes first for the same reason.
// Neither B17.KEY nor DATA exists as spelled, so no exact match cuts the choice short.
TEST_F(LookupTest, SeveralMatchesTakeTheFirstInByteOrder) {
  for (const char* name : {"b17.key", "b17.KEY", "B17.Key", "B17.kEY"}) {
    Touch(name);
  }
  std::filesystem::create_directory("data");
  std::filesystem::create_directory("Data");
  std::filesystem::create_directory("dATA");
  EXPECT_EQ(Resolve("B17.KEY"), "B17.Key");
  EXPECT_EQ(Resolve("DATA\\X"), "Data/X");
}

TEST_F(LookupTest, CodePage437LettersMatchTheirOtherCase) {
  Touch("\u00e4bc.key");  // host a umlaut, lower case
  Touch("\u00d6L.KEY");   // host O umlaut, upper case
  Touch("\u00e2x.key");   // a circumflex: no pair in the rule
  Touch(
      "\xFF"
      "bad.key");          // no UTF-8: never matched
  Touch("\u20acuro.key");  // not in code page 437
  // 0x8E is the capital umlaut and the file has the small one; the next check goes the other way,
  // from small 0x94 to a capital on disk.
  EXPECT_EQ(Resolve("\x8E"
                    "BC.KEY"),
            "\u00e4bc.key");
  EXPECT_EQ(Resolve("\x94L.KEY"), "\u00d6L.KEY");
  EXPECT_EQ(Resolve("\x83X.KEY"), "\u00e2x.key");  // the a-z part folds
  // The file whose name starts with the raw byte 0xFF is passed over, so this name matches nothing
  // and comes back as given, with 0x83 converted to UTF-8.
  EXPECT_EQ(Resolve("\x83"
                    "BAD.KEY"),
            "\u00e2BAD.KEY");
}

TEST_F(LookupTest, AbsoluteNameIsLookedUpFromTheRoot) {
  std::filesystem::create_directory("Data");
  Touch("Data/b17.key");
  std::string dos_name;
  for (const auto& part : std::filesystem::current_path()) {
    // Iterating an absolute path yields the root as a part of its own; each later part brings its
    // own backslash, so /tmp/x becomes \TMP\X.
    if (part == "/") continue;
    dos_name += "\\" + NameForOpen(part.string());
  }
  dos_name += "\\DATA\\B17.KEY";
  EXPECT_EQ(Resolve(dos_name),
            (std::filesystem::current_path() / "Data/b17.key").string());
}

TEST_F(LookupTest, ABaseFolderIsTakenAsItIsAndTheNameLookedUpInIt) {
  // A host folder whose name code page 437 cannot spell: it is no DOS name
  // and is never converted or looked up.
  const std::string base = "donn\u00e9es \u65e5\u672c";
  std::filesystem::create_directory(base);
  Touch(base + "/b17.key");
  const struct Case {
    const char* dos_name;
    std::string host_path;
  } cases[] = {
      {"B17.KEY", base + "/b17.key"},
      {"B17.ASC", base + "/B17.ASC"},  // to be created: as given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_name);
    EXPECT_EQ(
        ResolveHostPath(os_, SplitDosPath(c.dos_name), nullptr, HostPath(base))
            .str(),
        c.host_path);
    // A base that already ends in a slash gives the same path, without a second slash.
    EXPECT_EQ(ResolveHostPath(os_, SplitDosPath(c.dos_name), nullptr,
                              HostPath(base + "/"))
                  .str(),
              c.host_path);
  }
  // An absolute name does not start from the base.
  EXPECT_EQ(ResolveHostPath(os_, SplitDosPath("\\NODIR\\B17.KEY"), nullptr,
                            HostPath(base))
                .str(),
            "/NODIR/B17.KEY");
}

// A host error during the lookup is not raised here; the name is passed on unchanged, and the call
// that later uses the path meets the error itself.
TEST_F(LookupTest, FailingLookupLetsTheNameGoOnAsGiven) {
  std::filesystem::create_directory("data");
  os_.FailCall(OsCall::kListDirectory, 1, EACCES);
  EXPECT_EQ(Resolve("DATA\\B17.KEY"), "DATA/B17.KEY");
  os_.FailCall(OsCall::kLStat, 1, EIO);
  EXPECT_EQ(Resolve("DATA\\B17.KEY"), "DATA/B17.KEY");
  // With no failure left to inject, the same name finds the folder again. B17.KEY keeps its
  // capitals because no such file was made in it.
  EXPECT_EQ(Resolve("DATA\\B17.KEY"), "data/B17.KEY");
}

// The database of billing code B17 in a folder "data", reached through the
// file table under upper-cased names.
class NamesThroughTheTableTest : public test_support::InTempDir {
 protected:
  // Declared before files_ because members are initialised in this order and the table is built
  // from it.
  PosixOs os_;
  FileTable files_{os_};
};

// The names arrive in mixed case, are upper-cased on opening and then matched back to the small
// letters on disk: data\b17.KEY becomes DATA\B17.KEY and ends at data/b17.key.
TEST_F(NamesThroughTheTableTest, LowerCaseFilesAreFoundFromTheBillingCode) {
  std::filesystem::create_directory("data");
  WriteFile("data/b17.key", std::string(57, 'K'));
  WriteFile("data/b17.add", std::string(128, 'A'));
  Field key, address;
  files_.OpenFile(kAt, "R", 3, "data\\b17.KEY", 57);
  files_.OpenFile(kAt, "R", 1, "data\\b17.ADD", 128);
  files_.OpenFile(kAt, "O", 2, "data\\b17.ASC", 128);
  files_.BindFields(kAt, 3, {{57, &key}});
  files_.BindFields(kAt, 1, {{128, &address}});
  files_.ReadRecord(kAt, 3, 1);
  files_.ReadRecord(kAt, 1, 1);
  EXPECT_EQ(key.value(), std::string(57, 'K'));
  EXPECT_EQ(address.value(), std::string(128, 'A'));
  files_.CloseAllFiles();
  // The folder was found in its own spelling, but the export was new and so took the upper-cased
  // name.
  EXPECT_TRUE(std::filesystem::exists("data/B17.ASC"));
  // Next run: the export found under its own name is replaced.
  WriteFile("data/B17.ASC", "");
  // Gives the export a spelling that only the case-insensitive match can find. If the lookup
  // missed it, a second file B17.ASC would appear beside it and the old text would stay.
  std::filesystem::rename("data/B17.ASC", "data/b17.asc");
  WriteFile("data/b17.asc", "old");
  files_.OpenFile(kAt, "O", 2, "data\\b17.ASC", 128);
  files_.CloseAllFiles();
  EXPECT_EQ(ReadFile("data/b17.asc"), "");
  EXPECT_FALSE(std::filesystem::exists("data/B17.ASC"));
}

TEST_F(NamesThroughTheTableTest, CodePage437NameBecomesUtf8OnTheHost) {
  files_.OpenFile(kAt, "O", 2,
                  "\x8E"
                  "bc.asc",
                  128);
  files_.OpenFile(kAt, "R", 3,
                  "\x8E"
                  "bc.key",
                  57);
  // Upper-casing changed only the ASCII letters, since 0x8E is a capital already. Both files are
  // listed while still open, so opening for "R" also creates a file that was missing.
  EXPECT_EQ(Listing(), "\u00c4BC.ASC \u00c4BC.KEY");
}

TEST_F(NamesThroughTheTableTest, ByteZeroAndDriveLettersReachNoHostCall) {
  FaultyOs os;
  FileTable files(os);
  const struct Case {
    const char* name;
    std::string dos_name;
    ErrorNumber expected;
  } cases[] = {
      {"byte 0", std::string("B\0.KEY", 6), ErrorNumber::kBadFileName},
      {"drive letter", "c:b17.key", ErrorNumber::kFileNotFound},
      {"drive and root", "A:\\B17.KEY", ErrorNumber::kFileNotFound},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"R", "O"}) {
      SCOPED_TRACE(std::string(c.name) + " " + mode);
      EXPECT_RUN_ERROR(files.OpenFile(kAt, mode, 3, c.dos_name, 57),
                       c.expected);
      // A refused open must leave the number unused. All six passes share number 3, so an entry
      // left behind would show up here or in the next pass.
      EXPECT_RUN_ERROR(files.BindFields(kAt, 3, {}),
                       ErrorNumber::kBadFileNumber);
    }
  }
  // Counts calls of every kind, so not even a lookup was made for a refused name.
  EXPECT_EQ(os.total(), 0);
  EXPECT_EQ(Listing(), "");
}

TEST_F(NamesThroughTheTableTest, DevicesOpenWithRecordLength1AndNoHostFile) {
  FaultyOs os;
  FileTable files(os);
  std::int16_t number = 10;
  for (const char* name : {"KYBD:.KEY", "SCRN:.KEY", "NULL:.KEY", "LPT1:.KEY",
                           "LPT2:", "lpt3:.key"}) {
    SCOPED_TRACE(name);
    // Each device takes two fresh numbers, 11 and 12 for the first and 21 and 22 for the sixth,
    // and all stay open together until the end.
    ++number;
    files.OpenFile(kAt, "R", number, name, 57);
    Field f[2];
    // The key file's layout begins with 12 bytes: more than the record.
    EXPECT_RUN_ERROR(files.BindFields(kAt, number, {{12, &f[0]}}),
                     ErrorNumber::kFieldOverflow);
    // The length 57 asked for above is not used: a field of 12 bytes overflows the record, one of
    // a single byte fits.
    files.BindFields(kAt, number, {{1, &f[1]}});
    files.ReadRecord(kAt, number, 1);
    // Reading a device succeeds and fills the field with one zero byte instead of reporting an end
    // of file.
    EXPECT_EQ(f[1].value(), std::string(1, '\0'));
    EXPECT_RUN_ERROR(files.ReadRecord(kAt, number, 0),
                     ErrorNumber::kBadRecordNumber);
    // The same device as an output file: what is written goes nowhere.
    ++number;
    files.OpenFile(kAt, "O", number, name, 128);
    files.WriteItem(kAt, number, "item");
    files.EndLine(kAt, number);
    files.BindFields(kAt, number, {{1, &f[0]}});
  }
  files.CloseAllFiles();
  EXPECT_EQ(os.total(), 0);
  EXPECT_EQ(Listing(), "");
}

// The serial ports' device nodes, put where a test wants them.
class SerialNodesOs : public FaultyOs {
 public:
  std::filesystem::path com1, com2;
  std::vector<std::string> asked;

  OsResult<FileStatus> Stat(const HostPath& path) override {
    // Notes the path as asked for, before it is redirected, so the test can tell which port node
    // the name was mapped to.
    asked.push_back(path.str());
    // Goes through the FaultyOs version rather than PosixOs, so that calls are still counted and
    // can still be made to fail.
    return FaultyOs::Stat(Redirect(path));
  }
  int AccessReadWrite(const HostPath& path) override {
    return FaultyOs::AccessReadWrite(Redirect(path));
  }

 private:
  HostPath Redirect(const HostPath& path) const {
    if (path.str() == "/dev/ttyS0") return HostPath(com1.string());
    if (path.str() == "/dev/ttyS1") return HostPath(com2.string());
    return path;
  }
};

// A port must exist, be no regular file or directory, and be readable and writable by the user, or
// the device is unavailable. /dev/null stands in for a usable port: it is a character device open
// to everyone, so it passes these checks and the open ends with a bad file name instead.
TEST_F(NamesThroughTheTableTest, SerialPortsAreRefusedWithoutBeingOpened) {
  WriteFile("PLAIN", "");
  std::filesystem::create_directory("DIR");
  const struct Case {
    const char* name;
    std::filesystem::path node;
    int access_error;  // injected into the access check
    ErrorNumber expected;
  } cases[] = {
      {"usable port: no valid settings", "/dev/null", 0,
       ErrorNumber::kBadFileName},
      {"no node", "MISSING", 0, ErrorNumber::kDeviceUnavailable},
      {"a regular file", "PLAIN", 0, ErrorNumber::kDeviceUnavailable},
      {"a directory", "DIR", 0, ErrorNumber::kDeviceUnavailable},
      {"not the user's", "/dev/null", EACCES, ErrorNumber::kDeviceUnavailable},
  };
  for (const Case& c : cases) {
    for (const char* port : {"COM1:.KEY", "com2:"}) {
      SCOPED_TRACE(std::string(c.name) + " " + port);
      SerialNodesOs os;
      // Both ports lead to the same node, so one case serves either name.
      os.com1 = os.com2 = c.node;
      if (c.access_error != 0) {
        os.FailCall(OsCall::kAccess, 1, c.access_error);
      }
      FileTable files(os);
      // The device check comes before the record length check.
      EXPECT_RUN_ERROR(files.OpenFile(kAt, "R", 3, port, 0), c.expected);
      EXPECT_RUN_ERROR(files.BindFields(kAt, 3, {}),
                       ErrorNumber::kBadFileNumber);
      // Opening a serial device can change its lines or block, so the refusal has to come from the
      // status and access checks alone.
      EXPECT_EQ(os.count(OsCall::kOpen) + os.count(OsCall::kReopen) +
                    os.count(OsCall::kCreate),
                0);
      ASSERT_EQ(os.asked.size(), 1u);
      // The fourth byte of the name is the port's digit: COM1 maps to ttyS0 and COM2 to ttyS1, one
      // lower on the host.
      EXPECT_EQ(os.asked[0], port[3] == '1' ? "/dev/ttyS0" : "/dev/ttyS1");
    }
  }
}

}  // namespace
}  // namespace services::files
