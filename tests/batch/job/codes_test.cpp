// From operands to billing codes: the dialogue's name rules on host names,
// folders, --all over a folder of mixed letter cases, and the usage
// problems.
#include "batch/job/codes.hpp"

#include <gtest/gtest.h>
#include <sysexits.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/faulty_os.hpp"
#include "support/temp_dir.hpp"

namespace batch {
namespace {

using test_support::WriteFile;

// The expected codes are code page 437 bytes, not UTF-8. The literal "\x8E" is kept apart from
// "BC" because B and C are hex digits and would be read into the escape; "\x83X" needs no split,
// since X is not one.
TEST(BillingCodeOfName, TheDialoguesRules) {
  struct Case {
    const char* name;
    std::string code;  // empty: none
    // A null pointer here, not an empty code, tells the loop to expect success; otherwise this is
    // the exact text of the problem.
    const char* why;
  } cases[] = {
      {"b17", "B17", nullptr},
      {"B17", "B17", nullptr},
      {"\u00e4bc",
       "\x8E"
       "BC",
       nullptr},                      // a umlaut, upper-cased in CP437
      {"\u00e2x", "\x83X", nullptr},  // a circumflex has no partner
      {"a b", "A B", nullptr},        // blanks stay
      {"b17.key", "", "a billing code holds no period"},
      {".", "", "a billing code holds no period"},
      {"", "", "no billing code"},
      {"\u20acuro", "", "code page 437 cannot write this name"},
      {"\xff", "", "code page 437 cannot write this name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto code = BillingCodeOfName(c.name);
    if (c.why == nullptr) {
      // This has to be an ASSERT: the next line dereferences the optional, which is undefined when
      // it is empty.
      ASSERT_TRUE(code.billing_code) << code.problem;
      EXPECT_EQ(*code.billing_code, c.code);
    } else {
      ASSERT_FALSE(code.billing_code);
      EXPECT_EQ(code.problem, c.why);
    }
  }
}

// The result is a variant: index 0 holds the list of codes, index 1 the text of a usage problem.
// One bad operand refuses the whole call, so the first call returns no codes although three of its
// four operands are good.
TEST(CodesOfOperands, FolderLabelAndOutputFolder) {
  test_support::FaultyOs os;
  const auto result =
      CodesOfOperands(os, {"b17", "data/a01", "/srv/x/\u00fc", "data/"}, {});
  ASSERT_EQ(result.index(), 1u);  // "data/" names no billing code
  EXPECT_EQ(std::get<1>(result), "'data/': no billing code");

  const auto ok = CodesOfOperands(
      os, {"b17", "data/a01", "/srv/x/\u00fc", "/c"}, std::string("out"));
  // std::get<0> throws when the variant holds the message, so the index is settled before the list
  // is taken.
  ASSERT_EQ(ok.index(), 0u);
  const std::vector<Code>& codes = std::get<0>(ok).codes;
  ASSERT_EQ(codes.size(), 4u);
  // The label is for people and the billing code for the program: in the third operand the small u
  // umlaut becomes the capital in UTF-8 in the label, but the single byte 0x9A in the code. Only
  // the last part of the path is upper-cased; the folder keeps its letters. For "/c" the folder is
  // "/" itself, and the label gets no second slash.
  struct Expected {
    const char* label;
    std::string billing_code;
    const char* input_folder;
  } expected[] = {
      {"B17", "B17", ""},
      {"data/A01", "A01", "data"},
      {"/srv/x/\u00dc", "\x9A", "/srv/x"},
      {"/C", "C", "/"},
  };
  // The loop runs over codes but also indexes expected, so it relies on the size of 4 asserted
  // above.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(codes[i].label, expected[i].label);
    EXPECT_EQ(codes[i].billing_code, expected[i].billing_code);
    EXPECT_EQ(codes[i].input_folder.str(), expected[i].input_folder);
    EXPECT_EQ(codes[i].output_folder.str(), "out");
    EXPECT_FALSE(codes[i].failure);
  }
  // Without -o, each export goes beside its inputs.
  const auto beside = CodesOfOperands(os, {"data/a01"}, {});
  EXPECT_EQ(std::get<0>(beside).codes[0].output_folder.str(), "data");
}

// Each row is refused as a whole, and its message quotes the operands as typed, in their own
// letter case.
TEST(CodesOfOperands, UsageProblems) {
  test_support::FaultyOs os;
  // The first field is the full list of operands, since some problems need two of them. The last
  // row needs the output folder too: a/b17 and b/B17 are different codes, and clash only because
  // both would be written to out/B17.ASC. The hint about backslashes turns each one into a slash,
  // which gives the double slash in "/srv/x//srv". In "b\03317" the octal escape ends after three
  // digits, so the name is b, the escape character, then 17.
  struct Case {
    std::vector<std::string> operands;
    std::optional<std::string> output_dir;
    const char* message;
  } cases[] = {
      {{"b17", "data/b17.key"},
       {},
       "'data/b17.key': a billing code holds no period"},
      {{"b17", "B17"},
       {},
       "'b17' and 'B17' are one billing code, given twice; neither "
       "converted"},
      {{"./b17", "B17"},
       {},
       "'./b17' and 'B17' are one billing code, given twice; neither "
       "converted"},
      {{"data\\b17"},
       {},
       "'data\\b17': a billing code holds no backslash; folders are "
       "separated with '/', as in data/b17"},
      {{"/srv/x/\\srv\\elsewhere\\victim"},
       {},
       "'/srv/x/\\srv\\elsewhere\\victim': a billing code holds no "
       "backslash; folders are separated with '/', as in "
       "/srv/x//srv/elsewhere/victim"},
      {{"a:b17"},
       {},
       "'a:b17': a billing code holds no colon; no DOS drive or device is "
       "taken, name the folder as a host path, as in data/b17"},
      {{"b\n17"}, {}, "'b\n17': a billing code holds no control character"},
      {{"b\03317"}, {}, "'b\03317': a billing code holds no control character"},
      {{"NULL:"},
       {},
       "'NULL:': NULL: is a DOS device, not a billing code; the batch opens "
       "files only"},
      {{"data/com1"},
       {},
       "'data/com1': COM1: is a DOS device, not a billing code; the batch "
       "opens files only"},
      {{"Lpt3"},
       {},
       "'Lpt3': LPT3: is a DOS device, not a billing code; the batch opens "
       "files only"},
      {{"kybd:"},
       {},
       "'kybd:': KYBD: is a DOS device, not a billing code; the batch opens "
       "files only"},
      {{"a/b17", "b/B17"},
       std::string("out"),
       "b/B17: another code writes the same export out/B17.ASC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = CodesOfOperands(os, c.operands, c.output_dir);
    // Checked before std::get<1>, which throws if the operands were accepted after all.
    ASSERT_EQ(result.index(), 1u);
    EXPECT_EQ(std::get<1>(result), c.message);
  }
  // The same code from two folders, each export beside its inputs: fine.
  EXPECT_EQ(CodesOfOperands(os, {"a/b17", "b/B17"}, {}).index(), 0u);
  // Names that are no device: a longer or a shorter one.
  EXPECT_EQ(CodesOfOperands(os, {"NULLX", "COM"}, {}).index(), 0u);
}

// Googletest builds a new fixture object for each test, so every test starts with its own
// directory and with no failures set on os_.
class CodesOfFoldersTest : public ::testing::Test {
 protected:
  // Empty files are enough here: a code is listed from the names in the folder, and a complete
  // pair of empty files has no failure.
  void Touch(const std::string& name) { WriteFile(dir_ / name, ""); }
  // Labels and paths start with this text, so the tests cut off its length, plus one for the
  // slash, before they compare.
  std::string Dir() const { return dir_.path().string(); }

  test_support::TempDir dir_;
  test_support::FaultyOs os_;
};

// A code is formed from the names that share a stem once letter case is ignored, and its label is
// upper-cased: b17.key and B17.ADD make B17. A code that lacks one file stays in the list with a
// failure, while a name that gives no billing code goes to the skipped names.
TEST_F(CodesOfFoldersTest, EveryPairInByteOrderWithWhatIsMissing) {
  for (const char* name :
       {"b17.key", "B17.ADD",              // a pair in mixed letter cases
        "A01.Key", "a01.add",              // another
        "C03.KEY",                         // no address file
        "d04.add",                         // no key index file
        "x.y.KEY", "x.y.ADD",              // not a billing code
        "\u20ac.key",                      // not in code page 437
        "B17.ASC", "notes.txt", "KEY"}) {  // not looked at
    Touch(name);
  }
  std::filesystem::create_directory(dir_ / "sub.key");  // listed, as a name
  const auto result = CodesOfFolders(os_, {Dir()}, {});
  ASSERT_EQ(result.index(), 0u);
  const CodeList& list = std::get<0>(result);
  std::vector<std::string> labels;
  // The prefix is removed because the temporary directory's name differs from run to run.
  for (const Code& code : list.codes) {
    labels.push_back(code.label.substr(Dir().size() + 1));
    EXPECT_EQ(code.input_folder.str(), Dir());
    EXPECT_EQ(code.output_folder.str(), Dir());
  }
  // SUB comes from the directory sub.key, which is taken by its name like a file. B17.ASC,
  // notes.txt and KEY show up neither here nor among the skipped names.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"A01", "B17", "C03", "D04", "SUB"}));
  EXPECT_FALSE(list.codes[0].failure);
  EXPECT_FALSE(list.codes[1].failure);
  ASSERT_TRUE(list.codes[2].failure);
  EXPECT_EQ(list.codes[2].failure->status(), EX_NOINPUT);
  EXPECT_EQ(list.codes[2].failure->message(), "no address file beside C03.KEY");
  ASSERT_TRUE(list.codes[3].failure);
  // The file on disk is d04.add; the message names it by the upper-cased code.
  EXPECT_EQ(list.codes[3].failure->message(),
            "no key index file beside D04.ADD");
  ASSERT_TRUE(list.codes[4].failure);  // sub.key has no SUB.ADD
  // One entry for each name, not for each pair, so x.y gives two. The euro sign comes last because
  // its first UTF-8 byte, 0xE2, is greater than the byte of x.
  ASSERT_EQ(list.skipped.size(), 3u);
  // In the byte order of the names.
  EXPECT_EQ(list.skipped[0].path, Dir() + "/x.y.ADD");
  EXPECT_EQ(list.skipped[0].reason, "a billing code holds no period");
  EXPECT_EQ(list.skipped[1].path, Dir() + "/x.y.KEY");
  EXPECT_EQ(list.skipped[1].reason, "a billing code holds no period");
  EXPECT_EQ(list.skipped[2].path, Dir() + "/\u20ac.key");
  EXPECT_EQ(list.skipped[2].reason, "code page 437 cannot write this name");
}

TEST_F(CodesOfFoldersTest, EachNameListedIsOneFileOfTheFolder) {
  // Names the dialogue would read as a path or a device are skipped;
  // control bytes are a name's own.
  for (const char* name :
       {"\\srv\\elsewhere\\victim.KEY", "\\srv\\elsewhere\\victim.ADD",
        "sub\\b17.KEY", "sub\\b17.ADD", "NULL:.KEY", "A:B17.ADD",
        "new\nline.KEY", "new\nline.ADD"}) {
    Touch(name);
  }
  const auto result = CodesOfFolders(os_, {Dir()}, {});
  ASSERT_EQ(result.index(), 0u);
  const CodeList& list = std::get<0>(result);
  // Only the name with a line break gives a code. As an operand the same kind of name is refused,
  // but here it was read from the folder and stands for exactly one file.
  ASSERT_EQ(list.codes.size(), 1u);
  EXPECT_EQ(list.codes[0].billing_code, "NEW\nLINE");
  EXPECT_FALSE(list.codes[0].failure);
  std::vector<std::string> skipped;
  for (const SkippedName& name : list.skipped) {
    skipped.push_back(name.path.substr(Dir().size() + 1) + ": " + name.reason);
  }
  const std::string path =
      "a backslash would make the name a path to other "
      "folders";
  const std::string device = "a colon would make the name a drive or a device";
  // Byte order again: A, N, the backslash (0x5C), then the small s. A:B17.ADD has no key file
  // beside it, yet it is skipped for its colon and not reported as an incomplete pair.
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "A:B17.ADD: " + device,
                         "NULL:.KEY: " + device,
                         "\\srv\\elsewhere\\victim.ADD: " + path,
                         "\\srv\\elsewhere\\victim.KEY: " + path,
                         "sub\\b17.ADD: " + path,
                         "sub\\b17.KEY: " + path,
                     }));
}

// The batch must not choose between such twins, so the code fails with EX_DATAERR even when, as
// for N016, two full pairs could be made from its four files.
TEST_F(CodesOfFoldersTest, NamesThatDifferOnlyInLetterCaseFailTheirCode) {
  for (const char* name : {"N016.KEY", "N016.ADD", "n016.key", "n016.add",
                           "B17.KEY", "b17.key", "B17.Add",  // a twin KEY
                           "C03.KEY", "C03.ADD", "c03.Add",  // a twin ADD
                           "D04.KEY", "D04.key", "d04.Key", "D04.ADD"}) {
    Touch(name);
  }
  const auto result = CodesOfFolders(os_, {Dir()}, {});
  ASSERT_EQ(result.index(), 0u);
  std::vector<std::string> failures;
  for (const Code& code : std::get<0>(result).codes) {
    ASSERT_TRUE(code.failure) << code.label;
    EXPECT_EQ(code.failure->status(), EX_DATAERR);
    failures.push_back(code.label.substr(Dir().size() + 1) + ": " +
                       code.failure->message());
  }
  const char* const neither = " differ only in letter case; neither converted";
  // Capitals sort before small letters, which fixes the order of the names inside a message. N016
  // has twins of both kinds, but only its key files are named. Three names are joined as "A, B and
  // C".
  EXPECT_EQ(failures,
            (std::vector<std::string>{
                std::string("B17: B17.KEY and b17.key") + neither,
                std::string("C03: C03.ADD and c03.Add") + neither,
                std::string("D04: D04.KEY, D04.key and d04.Key") + neither,
                std::string("N016: N016.KEY and n016.key") + neither,
            }));
}

TEST_F(CodesOfFoldersTest, AFolderThatCannotBeListedIsOneFailingEntry) {
  Touch("B17.KEY");
  Touch("B17.ADD");
  // Only the first listing fails. The same folder is given twice, so the first entry carries the
  // failure and the second lists B17 as usual. The two do not clash over an export, because the
  // failed listing added no code.
  os_.FailCall(services::files::OsCall::kListDirectory, 1, EACCES);
  const auto result = CodesOfFolders(os_, {Dir(), Dir()}, std::string("out"));
  ASSERT_EQ(result.index(), 0u);
  const std::vector<Code>& codes = std::get<0>(result).codes;
  ASSERT_EQ(codes.size(), 2u);
  ASSERT_TRUE(codes[0].failure);
  // No code is known for a folder that cannot be listed, so the entry is labelled with the folder
  // itself.
  EXPECT_EQ(codes[0].label, Dir());
  EXPECT_EQ(codes[0].failure->status(), EX_NOINPUT);
  EXPECT_EQ(codes[0].failure->message(),
            "cannot list the folder: Permission denied (error 75)");
  EXPECT_FALSE(codes[1].failure);
  // Several folders: the exports below -o, in the folder as given.
  EXPECT_EQ(codes[1].output_folder.str(), "out" + Dir());
}

// An empty result and no result differ: "." and "/" mean the output folder itself, while nullopt
// refuses the folder. A part that is exactly ".." is refused wherever it stands, even in "in/..",
// which would stay inside. "..NORTH" and "x.." only contain dots and are ordinary names.
TEST(FolderBelowOutputTest, TheFolderAsGivenWithoutALeadingSlashOrDot) {
  const struct {
    const char* folder;
    std::optional<std::string> below;
  } cases[] = {
      {"NORTH", "NORTH"},
      {"./NORTH", "NORTH"},
      {"NORTH/", "NORTH"},
      {"/srv/billing/NORTH", "srv/billing/NORTH"},
      {"//srv//./NORTH/.", "srv/NORTH"},
      {".", ""},
      {"/", ""},
      {"..", std::nullopt},
      {"../NORTH", std::nullopt},
      {"in/../NORTH", std::nullopt},
      {"in/..", std::nullopt},
      {"..NORTH/x..", "..NORTH/x.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(FolderBelowOutput(c.folder), c.below);
  }
}

// With two folders or more, each one's path is repeated below -o, which keeps OUT/.../north/N001
// and OUT/.../south/N001 apart. The second folder is spelled with "/./" and a final slash to show
// that the output path is cleaned of both.
TEST_F(CodesOfFoldersTest, OneCodeInTwoFoldersGoesBelowTheOutputFolderTwice) {
  std::filesystem::create_directory(dir_ / "north");
  std::filesystem::create_directory(dir_ / "south");
  for (const char* name : {"north/N001.KEY", "north/N001.ADD", "south/N001.KEY",
                           "south/N001.ADD"}) {
    Touch(name);
  }
  const std::string north = Dir() + "/north";
  const std::string south = Dir() + "/./south/";
  const auto result = CodesOfFolders(os_, {north, south}, std::string("OUT"));
  ASSERT_EQ(result.index(), 0u);
  const std::vector<Code>& codes = std::get<0>(result).codes;
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].label, north + "/N001");
  EXPECT_EQ(codes[0].output_folder.str(), "OUT" + north);
  EXPECT_EQ(codes[1].output_folder.str(), "OUT" + Dir() + "/south");
  for (const Code& code : codes) {
    // Asserted first because the next line reads through the optional. It holds the -o folder,
    // below which the folders of the path are made; with a single folder it is empty.
    ASSERT_TRUE(code.made_below);
    EXPECT_EQ(code.made_below->str(), "OUT");
  }
  // One folder: into -o itself, which must exist.
  const auto one = CodesOfFolders(os_, {north}, std::string("OUT"));
  ASSERT_EQ(one.index(), 0u);
  EXPECT_EQ(std::get<0>(one).codes[0].output_folder.str(), "OUT");
  EXPECT_FALSE(std::get<0>(one).codes[0].made_below);
  // A folder with "..": a usage problem, whatever the other folders.
  const auto up = CodesOfFolders(os_, {north, "../south"}, std::string("OUT"));
  ASSERT_EQ(up.index(), 1u);
  EXPECT_EQ(std::get<1>(up),
            "--all '../south' with -o 'OUT': a folder with '..' would put its "
            "exports outside OUT; name it without '..'");
}

// The same folder given twice leads to one path below -o, so every code in it would be written
// twice. Unlike an unlistable folder, this refuses the whole call and returns no list.
TEST_F(CodesOfFoldersTest, TwoFoldersIntoOneOutputFolderMayNotShareACode) {
  Touch("B17.KEY");
  Touch("B17.ADD");
  const auto result = CodesOfFolders(os_, {Dir(), Dir()}, std::string("out"));
  ASSERT_EQ(result.index(), 1u);
  EXPECT_NE(std::get<1>(result).find("another code writes the same export"),
            std::string::npos);
}

// --exclude in any letter case with its classes: the codes it leaves out
// are skipped under the glob as given; a glob that leaves none out is
// named, once, whatever the number of folders; a class that does not exist
// is a usage problem.
TEST_F(CodesOfFoldersTest, ExcludedCodesAndTheGlobsThatExcludeNone) {
  for (const char* name :
       {"2019.KEY", "2019.ADD", "b17.key", "b17.add", "C03.KEY", "C03.ADD"}) {
    Touch(name);
  }
  std::filesystem::create_directory(dir_ / "north");
  Touch("north/2020.KEY");
  Touch("north/2020.ADD");
  // The globs are tried in the order given, and the first that matches gets the code: 2019 and
  // 2020 go to the first glob, B17 to the second.
  const auto result = CodesOfFolders(os_, {Dir(), Dir() + "/north"}, {},
                                     {"[[:digit:]]*", "b1?", "zz*", "2019"});
  // The message after << is evaluated only when the assertion fails, so std::get<1> is not called
  // on a variant that holds the list.
  ASSERT_EQ(result.index(), 0u) << std::get<1>(result);
  const CodeList& list = std::get<0>(result);
  std::vector<std::string> skipped;
  for (const SkippedName& name : list.skipped) {
    skipped.push_back(name.path.substr(Dir().size()) + ": " + name.reason);
  }
  // One entry for each code, not for each file, with the code upper-cased and without an
  // extension. The slash is kept here, as only the folder's own length was cut off.
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "/2019: excluded by --exclude '[[:digit:]]*'",
                         "/B17: excluded by --exclude 'b1?'",
                         "/north/2020: excluded by --exclude '[[:digit:]]*'"}));
  ASSERT_EQ(list.codes.size(), 1u);
  EXPECT_EQ(list.codes[0].billing_code, "C03");
  // "2019" matches, but the glob before it left the code out already.
  EXPECT_EQ(list.unused_excludes, (std::vector<std::string>{"zz*", "2019"}));

  // A folder that cannot be listed may hold what a glob matches.
  const auto unlisted =
      CodesOfFolders(os_, {Dir(), Dir() + "/gone"}, {}, {"zz*"});
  ASSERT_EQ(unlisted.index(), 0u);
  // Without that folder's names nobody can say that zz* matches nothing, so no glob is reported as
  // unused.
  EXPECT_EQ(std::get<0>(unlisted).unused_excludes, std::vector<std::string>{});

  const auto refused = CodesOfFolders(os_, {Dir()}, {}, {"[[:digits:]]*"});
  ASSERT_EQ(refused.index(), 1u);
  EXPECT_EQ(std::get<1>(refused),
            "--exclude '[[:digits:]]*': no character class [:digits:]");
}

}  // namespace
}  // namespace batch
