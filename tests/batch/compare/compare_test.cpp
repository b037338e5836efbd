// The comparison of two runs: a crafted pair of reports with every kind of
// change, identical runs, reports of two versions, what is no report, the
// manifests' inputs; crafted pairs of a record's content changed, a lowered
// key count, a folder spelled two ways and other options; and reports the
// built batch wrote.
#include "batch/compare/compare.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/database_files.hpp"
#include "support/temp_dir.hpp"

namespace batch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds both things a comparison gives out. The counts feed ChangeSummaryLine and the lines are
// the change objects in the order they were reported, so a test can check the wording and the
// order separately.
struct Compared {
  ChangeCounts counts;
  std::vector<std::string> lines;  // the change objects, as written
};

// Runs CompareReports over two texts held in memory. The names old.jsonl and new.jsonl are the
// ones ReportFormatError messages begin with, so the tests on refusals depend on them. Null hash
// maps leave the manifests out of the comparison, and an error passes straight through to the
// calling test.
Compared Compare(const std::string& old_text, const std::string& new_text,
                 const InputHashes* was = nullptr,
                 const InputHashes* now = nullptr,
                 const std::vector<std::string>& current_folders = {}) {
  std::istringstream old_report(old_text), new_report(new_text);
  Compared compared;
  compared.counts = CompareReports(
      old_report, "old.jsonl", new_report, "new.jsonl", was, now,
      [&](const Change& change) {
        // AppendChangeLine adds to the string it is given, so each change needs an empty one. The
        // line it writes ends in a line feed, which is why expected texts get "\n" added before
        // they are compared.
        std::string line;
        AppendChangeLine(change, &line);
        compared.lines.push_back(line);
      },
      current_folders);
  return compared;
}

// A summary of a code that went through, with the members given.
std::string Summary(const std::string& code, const std::string& members,
                    int version = 1) {
  // The members follow the status directly, so they must begin with a comma or be empty:
  // ,"walked":4 is right and "walked":4 would break the JSON. The brace and the line feed are
  // added here.
  return R"({"type":"summary","version":)" + std::to_string(version) +
         R"(,"code":")" + code + R"(","status":"exported")" + members + "}\n";
}

// Unlike Summary, this writes the comma before the rest itself, so the rest must not begin with
// one and must not be empty. The record number is what pairs a key with its counterpart in the
// other report.
std::string Key(const std::string& code, int record, const std::string& rest) {
  return R"({"type":"key","code":")" + code + R"(","record":)" +
         std::to_string(record) + "," + rest + "}\n";
}

// The name goes between the quotes as it is, with no escaping, so it must already be valid inside
// a JSON string.
std::string Orphan(const std::string& code, int record,
                   const std::string& name) {
  return R"({"type":"orphan","code":")" + code + R"(","record":)" +
         std::to_string(record) + R"(,"name":")" + name +
         R"(","passes_selection":true})" + "\n";
}

// The rest of a Key line for a plain exported record, with no comma in front. Several records use
// it unchanged, so they share a name and a pointer and differ in their record number alone.
const std::string kExported =
    R"("name":"SMITH","pointer":3,"outcome":"exported")";

// The earlier run: A with every kind of record, B as it stays, G to go, F
// failed; with objects and members the comparison does not know.
std::string OldRun() {
  // The lines keep the order the comparison insists on: for each code its keys by rising record
  // number, then its orphans likewise, then its summary. Keys and orphans are numbered apart, so
  // orphan 6 here is never matched with key 6 of the new run.
  return Key("A", 2, kExported) +
         Key("A", 3, R"("name":"JONES","pointer":4,"outcome":"exported")") +
         Key("A", 4,
             R"("name":"||||||OLD","pointer":5,"outcome":"not_live","reason":"deleted_marker")") +
         Key("A", 5, R"("name":"BROWN","pointer":6,"outcome":"exported")") +
         Orphan("A", 6, "Karl Braun") + Orphan("A", 7, "John Smith") +
         Summary("A", R"(,"walked":4,"exported":3)") +
         R"({"type":"skipped","name":"X.B","why":"holds a period"})"
         "\n" +
         Key("B", 2, kExported + R"(,"later":1)") +
         Summary("B", R"(,"walked":1,"exported":1)") +
         Summary("G", R"(,"walked":0,"exported":0)") +
         R"({"type":"summary","version":1,"code":"F","status":"failed","error":"no NAME.ADD"})"
         "\n";
}

// This run: the codes in another order, N new, G gone, F through.
std::string NewRun() {
  // For A, key 2 stops being exported, key 4 is live again under a new name, key 5 is missing, and
  // 6 and 7 are new. Orphan 6 is missing, 7 is spelled otherwise and 9 is new. Key 3 and the whole
  // of B are as before and must not show up among the changes.
  return Key("B", 2, kExported + R"(,"later":1)") +
         Summary("B", R"(,"walked":1,"exported":1)") +
         Key("A", 2,
             R"("name":"SMITH","pointer":3,"outcome":"not_exported","reason":"control_byte","offset":40,"field":"line1","byte":9)") +
         Key("A", 3, R"("name":"JONES","pointer":4,"outcome":"exported")") +
         Key("A", 4, R"("name":"NEWNAME","pointer":5,"outcome":"exported")") +
         Key("A", 6, R"("name":"WHITE","pointer":8,"outcome":"exported")") +
         Key("A", 7,
             R"("name":"","pointer":0,"outcome":"not_live","reason":"pointer_at_most_2")") +
         Orphan("A", 7, "John Smyth") + Orphan("A", 9, "Ann Lee") +
         Summary("A", R"(,"walked":5,"exported":3)") +
         Summary("N", R"(,"walked":0,"exported":0)") + Key("F", 2, kExported) +
         Summary("F", R"(,"walked":1,"exported":1)") +
         R"({"type":"total","codes":4,"exported":5,"future":{"x":[1,2]}})"
         "\n";
}

// Covers the complete output for one pair of reports: the text of every change object, the order
// they come in and the sentence made from their counts.
TEST(Compare, EveryKindOfChangeInOneObjectEach) {
  // A.KEY has a new hash and A.ADD the same one. G.KEY is known to the earlier run alone and N.KEY
  // to this run alone. Just A.KEY gives an input_changed, so an input named on one side only is
  // not reported as a change.
  const InputHashes was = {{"A.KEY", std::string(64, 'a')},
                           {"A.ADD", std::string(64, 'b')},
                           {"G.KEY", std::string(64, 'c')}};
  const InputHashes now = {{"A.KEY", std::string(64, 'd')},
                           {"A.ADD", std::string(64, 'b')},
                           {"N.KEY", std::string(64, 'e')}};
  const Compared compared = Compare(OldRun(), NewRun(), &was, &now);
  // Codes come in the order of the new report (A, N, F), then those that are gone, then the
  // inputs. Within A come the keys, the orphans and last the code itself, whose "changes" of 8 is
  // five key and three orphan changes. F had failed, so its key record 2 gives no key_new and its
  // "changes" is 0. The members within each object are in alphabetical order.
  const std::vector<std::string> want = {
      R"({"type":"change","change":"key_changed","code":"A","record":2,"members":["byte","field","offset","outcome","reason"],"was":{"outcome":"exported"},"now":{"byte":9,"field":"line1","offset":40,"outcome":"not_exported","reason":"control_byte"}})",
      R"({"type":"change","change":"key_changed","code":"A","record":4,"members":["name","outcome","reason"],"was":{"name":"||||||OLD","outcome":"not_live","reason":"deleted_marker"},"now":{"name":"NEWNAME","outcome":"exported"}})",
      R"({"type":"change","change":"key_gone","code":"A","record":5,"was":{"name":"BROWN","outcome":"exported","pointer":6}})",
      R"({"type":"change","change":"key_new","code":"A","record":6,"now":{"name":"WHITE","outcome":"exported","pointer":8}})",
      R"({"type":"change","change":"key_new","code":"A","record":7,"now":{"name":"","outcome":"not_live","pointer":0,"reason":"pointer_at_most_2"}})",
      R"({"type":"change","change":"orphan_gone","code":"A","record":6,"was":{"name":"Karl Braun","passes_selection":true}})",
      R"({"type":"change","change":"orphan_changed","code":"A","record":7,"members":["name"],"was":{"name":"John Smith"},"now":{"name":"John Smyth"}})",
      R"({"type":"change","change":"orphan_new","code":"A","record":9,"now":{"name":"Ann Lee","passes_selection":true}})",
      R"({"type":"change","change":"code_changed","code":"A","members":["walked"],"changes":8,"was":{"walked":4},"now":{"walked":5}})",
      R"({"type":"change","change":"code_new","code":"N","now":{"exported":0,"status":"exported","walked":0}})",
      R"({"type":"change","change":"code_changed","code":"F","members":["error","exported","status","walked"],"changes":0,"was":{"error":"no NAME.ADD","status":"failed"},"now":{"exported":1,"status":"exported","walked":1}})",
      R"({"type":"change","change":"code_gone","code":"G","was":{"exported":0,"status":"exported","walked":0}})",
      R"({"type":"change","change":"input_changed","name":"A.KEY","was":{"sha256":")" +
          std::string(64, 'a') + R"("},"now":{"sha256":")" +
          std::string(64, 'd') + R"("}})",
  };
  // The sizes must agree before the loop, which indexes both vectors with one counter.
  ASSERT_EQ(compared.lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(compared.lines[i], want[i] + "\n") << i;
    // The text equals the expected one already, so this checks that the long literals above are
    // themselves valid JSON.
    EXPECT_TRUE(json::accept(compared.lines[i]));
  }
  // Now exported are A's keys 4 and 6, and now left out are key 2, refused for its byte, and key
  // 5, which is gone. The new key 7 was never live, so it is the one other change. The key of F, a
  // code that failed before, is not counted among the exported.
  EXPECT_EQ(ChangeSummaryLine(compared.counts),
            "2 codes changed, 1 new, 1 gone: 2 records now exported, 2 now "
            "left out, 1 other key record change; 1 orphan appeared, 1 "
            "gone, 1 changed; 1 input changed");
}

TEST(Compare, IdenticalRunsHaveNoChanges) {
  // Both reports take a turn, so the failed code, the skipped object and the total with its
  // unknown member are each compared with themselves. Passing one hash map for both sides runs the
  // comparison of the inputs as well.
  for (const std::string& run : {OldRun(), NewRun()}) {
    const InputHashes hashes = {{"A.KEY", std::string(64, 'a')}};
    const Compared compared = Compare(run, run, &hashes, &hashes);
    EXPECT_TRUE(compared.lines.empty());
    EXPECT_TRUE(compared.counts.None());
    EXPECT_EQ(ChangeSummaryLine(compared.counts), "no changes");
  }
}

// A later version adds members and objects: by themselves they change
// nothing, beside a change they are shown.
TEST(Compare, ReportsOfTwoVersionsDifferOnlyInWhatChanged) {
  // Key 2 and the orphan only gain members in the second report and must stay silent. Key 3 also
  // changes its outcome, so it must be reported.
  const std::string v1 = Key("A", 2, kExported) + Key("A", 3, kExported) +
                         Orphan("A", 5, "John Smith") +
                         Summary("A", R"(,"walked":2,"orphans":1)");
  const std::string v2 =
      Key("A", 2, kExported + R"(,"live":true)") +
      Key("A", 3,
          R"("name":"SMITH","pointer":3,"outcome":"not_exported","reason":"beyond_address_file","bytes_present":0,"live":true)") +
      R"({"type":"orphan","code":"A","record":5,"name":"John Smith","passes_selection":true,"kind":"only_deleted_keys","pointed_at_by":[4]})"
      "\n" +
      Summary("A", R"(,"walked":2,"orphans":1,"past_key_count":0)", 2) +
      R"({"type":"leftover","name":"OLD.ASC"})"
      "\n" +
      R"({"type":"total","version":2,"codes":1})"
      "\n";
  // Two lines are expected, the change of key 3 and then the one of its code. "live" is listed for
  // key 3 because another member changed there, while the same new member on key 2 gives nothing.
  // The summary's new past_key_count and its higher version do not count as changes either.
  const Compared compared = Compare(v1, v2);
  ASSERT_EQ(compared.lines.size(), 2u);
  EXPECT_EQ(
      compared.lines[0],
      R"({"type":"change","change":"key_changed","code":"A","record":3,"members":["bytes_present","live","outcome","reason"],"was":{"outcome":"exported"},"now":{"bytes_present":0,"live":true,"outcome":"not_exported","reason":"beyond_address_file"}})"
      "\n");
  EXPECT_EQ(ChangeSummaryLine(compared.counts),
            "1 code changed, 0 new, 0 gone: 0 records now exported, 1 now "
            "left out");
  EXPECT_TRUE(Compare(v2, v2).lines.empty());
}

// How a run was called, as the report's first line has it.
std::string Call(const std::string& members) {
  // The members must begin with a comma. This has to be the first line of a report, so it also
  // moves every later object down by one line, which matters where a message gives a line number.
  return R"({"type":"run","version":3)" + members + "}\n";
}

// The members of a Call that writes ASC beside its inputs in code page 437. The tests below use it
// as the earlier run's call, so a pair that has it on both sides is called alike.
const std::string kBeside =
    R"(,"output_dir":null,"forms":["asc"],"check":false,"code_page":437)";

// Sixteen copies of one letter make a digest that is easy to spot in an expected line. The letter
// need not be a hex digit: the tests use 'x' too, because digests are compared as text.
std::string Digest(char c) { return std::string(16, c); }

// The name is the same for every record, so two records with one pointer differ in their digest
// alone. This is how a test changes an address without changing any text the report shows.
std::string Exported(int pointer, char digest) {
  return R"("name":"SMITH","pointer":)" + std::to_string(pointer) +
         R"(,"outcome":"exported","reach":"first","address_xxh64":")" +
         Digest(digest) + "\"";
}

// A key behind the key count keeps its name and pointer but has neither a reach nor a digest.
// Compared with Exported, those two members therefore vanish while a reason and would_be_live
// appear.
std::string PastCount(int pointer) {
  return R"("name":"SMITH","pointer":)" + std::to_string(pointer) +
         R"(,"outcome":"not_walked","reason":"past_key_count","would_be_live":true)";
}

// The version 3 form of an orphan, with its kind and a digest. Changing the digest letter alone
// stands for changed bytes under an unchanged name.
std::string DigestedOrphan(const std::string& code, int record,
                           const std::string& name, char digest) {
  return R"({"type":"orphan","code":")" + code + R"(","record":)" +
         std::to_string(record) + R"(,"name":")" + name +
         R"(","passes_selection":true,"kind":"no_key","address_xxh64":")" +
         Digest(digest) + "\"}\n";
}

// Takes the status as well, since a run with --check reports "checked" and a code can fail. As
// with Summary, the members begin with a comma or are empty.
std::string Summary3(const std::string& code, const std::string& status,
                     const std::string& members) {
  return R"({"type":"summary","version":3,"code":")" + code +
         R"(","status":")" + status + "\"" + members + "}\n";
}

// A code of four exported keys and an orphan, in the folder `folder`.
std::string FourExported(const std::string& folder, char changed = 'b') {
  // The folder is simply put in front of the code, so it must be empty or end in a slash. It
  // appears in the outputs too, so another spelling changes both. The letter `changed` is the
  // digest of key record 3 and of nothing else; a caller that leaves it out gets the unchanged
  // report.
  const std::string code = folder + "B17";
  return Key(code, 2, Exported(3, 'a')) + Key(code, 3, Exported(4, changed)) +
         Key(code, 4, Exported(5, 'c')) + Key(code, 5, Exported(6, 'd')) +
         DigestedOrphan(code, 7, "Ann Lee", 'e') +
         Summary3(code, "exported",
                  R"(,"outputs":[")" + code + R"(.ASC"],"exported":4)");
}

// Crafted pairs, each what a person sees on the first line: a record whose
// content changed though its text in the report did not; the key count
// lowered, and NAME.KEY cut; an orphan's content.
TEST(Compare, WhatChangedInTheDataCountedAsAPersonCountsIt) {
  // The earlier side of every case below: exported keys 2 to 5 with the digests a to d, and an
  // orphan with the digest e.
  const std::string old_run = Call(kBeside) + FourExported("");
  const std::string code = "B17";
  struct Case {
    const char* what;
    std::string now;
    const char* line;
    std::vector<std::string> changes;  // the first ones, as written
  };
  // Lowering the key count turns keys 4 and 5 into not_walked records, while cutting the file
  // removes them from the report. The change objects differ, key_changed against key_gone, but
  // both must be counted as 2 now left out. In the first case only a digest differs, and the
  // sentence must still say that an exported record changed.
  const Case cases[] = {
      {"one letter of an exported name",
       Call(kBeside) + FourExported("", 'x'),
       "1 code changed, 0 new, 0 gone: 0 records now exported, 0 now left "
       "out, 1 exported record changed",
       {R"({"type":"change","change":"key_changed","code":"B17","record":3,"members":["address_xxh64"],"was":{"address_xxh64":"bbbbbbbbbbbbbbbb"},"now":{"address_xxh64":"xxxxxxxxxxxxxxxx"}})",
        R"({"type":"change","change":"code_changed","code":"B17","members":[],"changes":1})"}},
      {"the key count lowered from 6 to 4",
       Call(kBeside) + Key(code, 2, Exported(3, 'a')) +
           Key(code, 3, Exported(4, 'b')) + Key(code, 4, PastCount(5)) +
           Key(code, 5, PastCount(6)) +
           DigestedOrphan(code, 7, "Ann Lee", 'e') +
           Summary3(code, "exported", R"(,"outputs":["B17.ASC"],"exported":2)"),
       "1 code changed, 0 new, 0 gone: 0 records now exported, 2 now left out",
       {R"({"type":"change","change":"key_changed","code":"B17","record":4,"members":["address_xxh64","outcome","reach","reason","would_be_live"],"was":{"address_xxh64":"cccccccccccccccc","outcome":"exported","reach":"first"},"now":{"outcome":"not_walked","reason":"past_key_count","would_be_live":true}})"}},
      {"NAME.KEY cut after key record 3",
       Call(kBeside) + Key(code, 2, Exported(3, 'a')) +
           Key(code, 3, Exported(4, 'b')) +
           DigestedOrphan(code, 7, "Ann Lee", 'e') +
           Summary3(code, "exported", R"(,"outputs":["B17.ASC"],"exported":2)"),
       "1 code changed, 0 new, 0 gone: 0 records now exported, 2 now left out",
       {R"({"type":"change","change":"key_gone","code":"B17","record":4,"was":{"address_xxh64":"cccccccccccccccc","name":"SMITH","outcome":"exported","pointer":5,"reach":"first"}})"}},
      {"an orphan's bytes",
       Call(kBeside) + Key(code, 2, Exported(3, 'a')) +
           Key(code, 3, Exported(4, 'b')) + Key(code, 4, Exported(5, 'c')) +
           Key(code, 5, Exported(6, 'd')) +
           DigestedOrphan(code, 7, "Ann Lee", 'f') +
           Summary3(code, "exported", R"(,"outputs":["B17.ASC"],"exported":4)"),
       "1 code changed, 0 new, 0 gone: 0 records now exported, 0 now left "
       "out; 1 changed",
       {R"({"type":"change","change":"orphan_changed","code":"B17","record":7,"members":["address_xxh64"],"was":{"address_xxh64":"eeeeeeeeeeeeeeee"},"now":{"address_xxh64":"ffffffffffffffff"}})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Compared compared = Compare(old_run, c.now);
    EXPECT_EQ(ChangeSummaryLine(compared.counts), c.line);
    // Both calls are kBeside, so nothing may be said about the options even though the data
    // differs.
    EXPECT_EQ(compared.counts.called_otherwise, "");
    // The size is checked first because the loop reads as many lines as the case lists. Further
    // lines, such as the one for the code itself, are allowed and not compared.
    ASSERT_GE(compared.lines.size(), c.changes.size());
    for (std::size_t i = 0; i < c.changes.size(); ++i) {
      EXPECT_EQ(compared.lines[i], c.changes[i] + "\n");
    }
  }
}

// One folder spelled every way a person types it is one code; the label
// the change objects give is the one each report writes.
TEST(Compare, AFolderSpelledTwoWaysIsOneFolder) {
  // Two names for the folder the run was called in, as when it is reached through a link. Paths
  // are compared by their text, so neither has to exist on the machine running the test.
  const std::vector<std::string> here = {"/home/ann/work", "/srv/link/work"};
  const std::string old_run = Call(kBeside) + FourExported("bristol/");
  // The list holds plain C strings; making each a std::string lets the folder be joined to "B17"
  // below. The first four spellings are relative, the last two absolute, one under each name of
  // the current folder.
  for (const std::string folder :
       {"./bristol/", "bristol//", "./bristol/./", "lyon/../bristol/",
        "/home/ann/work/bristol/", "/srv/link/work/./bristol/"}) {
    SCOPED_TRACE(folder);
    // The spelling differs in the code of every object and in the summary's outputs, so both must
    // be normalised for this to come out as no change.
    const Compared same = Compare(old_run, Call(kBeside) + FourExported(folder),
                                  nullptr, nullptr, here);
    EXPECT_EQ(ChangeSummaryLine(same.counts), "no changes");
    EXPECT_TRUE(same.lines.empty());
    // With one digest changed there must be a line for the key and one for its code. The second
    // carries the label as the new report spells it, such as ./bristol/B17, not the normalised
    // path.
    const Compared changed =
        Compare(old_run, Call(kBeside) + FourExported(folder, 'x'), nullptr,
                nullptr, here);
    ASSERT_EQ(changed.lines.size(), 2u);
    EXPECT_EQ(json::parse(changed.lines[1]).at("code"), folder + "B17");
  }
  // Another folder is another code.
  const Compared other =
      Compare(old_run, Call(kBeside) + FourExported("/home/bob/bristol/"),
              nullptr, nullptr, here);
  // /home/bob is under neither name of the current folder, so the codes do not pair up: one is new
  // and one is gone. The gone code comes last and keeps the label of the earlier report.
  EXPECT_EQ(ChangeSummaryLine(other.counts),
            "0 codes changed, 1 new, 1 gone: 0 records now exported, 0 now "
            "left out");
  EXPECT_EQ(json::parse(other.lines.back()).at("code"), "bristol/B17");
  // Two spellings of one code in one report are that code twice.
  try {
    Compare(old_run, Call(kBeside) + FourExported("bristol/") +
                         FourExported("./bristol/"));
    ADD_FAILURE() << "no error";
  } catch (const ReportFormatError& error) {
    EXPECT_STREQ(error.what(),
                 "new.jsonl line 8: code \"./bristol/B17\" appears in two "
                 "places");
  }
}

TEST(Compare, PathsNormalisedLexically) {
  // The folders a path may be made relative to, one with a slash at its end and one the root
  // itself. /home/ann/bristol/B17 lies under both and must lose the longer prefix, giving
  // bristol/B17 and not home/ann/bristol/B17.
  const std::vector<std::string> here = {"/home/ann/", "/"};
  // A ".." removes the name before it, so a/./b/../c becomes a/c. With nothing left to remove it
  // stays, so a/../../up becomes ../up, but at the root it vanishes. An empty path is the current
  // folder. /home/anna is not under /home/ann: prefixes match whole names, not letters.
  const std::pair<const char*, const char*> cases[] = {
      {"bristol", "bristol"},
      {"./bristol", "bristol"},
      {"bristol/", "bristol"},
      {"bristol//B17", "bristol/B17"},
      {"a/./b/../c", "a/c"},
      {"../up/B17", "../up/B17"},
      {"a/../../up", "../up"},
      {".", "."},
      {"", "."},
      {"/home/ann", "."},
      {"/home/ann/bristol/B17", "bristol/B17"},
      {"/home/anna/B17", "home/anna/B17"},  // under "/", the second folder
      {"/../home/ann/x", "x"},
  };
  for (const auto& [path, normalised] : cases) {
    EXPECT_EQ(NormalisedPath(path, here), normalised) << path;
  }
  // Without "/" among the folders nothing matches and the path stays absolute. With no folders at
  // all, doubled slashes are still reduced to one and the last one dropped.
  EXPECT_EQ(NormalisedPath("/home/anna/B17", {"/home/ann"}), "/home/anna/B17");
  EXPECT_EQ(NormalisedPath("//srv//x/", {}), "/srv/x");
}

// The data the same, the run called otherwise: one call_changed, said
// apart, and no code changed, though its outputs and status follow the
// call; where the calls are alike in -o, the forms and --check, the
// outputs are compared.
TEST(Compare, OtherOptionsAreSaidOnceApart) {
  const std::string code = "B17";
  // An empty `outputs` leaves the member out, as in a run with --check. That is not the same as
  // the text [], which writes the member with an empty list and is used below for an output that
  // is gone.
  const auto run = [&](const std::string& call, const std::string& status,
                       const std::string& outputs) {
    return Call(call) + Key(code, 2, Exported(3, 'a')) +
           DigestedOrphan(code, 7, "Ann Lee", 'e') +
           Summary3(code, status,
                    (outputs.empty() ? "" : R"(,"outputs":)" + outputs) +
                        R"(,"exported":1)");
  };
  const std::string old_run = run(kBeside, "exported", R"(["B17.ASC"])");
  struct Case {
    const char* what;
    std::string now;
    const char* called_otherwise;  // empty: no call_changed
    const char* line;
  };
  // In the first five cases outputs, status or decoded names differ only because the call does, so
  // the data counts as unchanged. SMÏTH and Ann Leé keep the digests a and e, which show that the
  // stored bytes are the same. In the last two the calls are alike, so a lost output or a failed
  // status is a change of the code.
  const Case cases[] = {
      {"-o out",
       run(R"(,"output_dir":"out","forms":["asc"],"check":false,"code_page":437)",
           "exported", R"(["out/B17.ASC"])"),
       "called otherwise than the earlier run: -o out (earlier: exports beside "
       "their inputs)",
       "no changes"},
      {"other forms",
       run(R"(,"output_dir":null,"forms":["csv","jsonl"],"check":false,"code_page":437)",
           "exported", R"(["B17.csv","B17.jsonl"])"),
       "called otherwise than the earlier run: forms csv, jsonl (earlier: "
       "forms asc)",
       "no changes"},
      {"--check",
       run(R"(,"output_dir":null,"forms":["asc"],"check":true,"code_page":437)",
           "checked", ""),
       "called otherwise than the earlier run: --check (earlier: exports "
       "written)",
       "no changes"},
      {"-o ./, the forms in another order, --check",
       run(R"(,"output_dir":"./","forms":["csv","asc"],"check":true,"code_page":437)",
           "checked", ""),
       "called otherwise than the earlier run: -o ./ (earlier: exports beside "
       "their inputs); forms csv, asc (earlier: forms asc); --check (earlier: "
       "exports written)",
       "no changes"},
      {"another code page",
       Call(
           R"(,"output_dir":null,"forms":["asc"],"check":false,"code_page":850)") +
           Key(code, 2,
               R"("name":"SMÏTH","pointer":3,"outcome":"exported","reach":"first","address_xxh64":"aaaaaaaaaaaaaaaa")") +
           DigestedOrphan(code, 7, "Ann Leé", 'e') +
           Summary3(code, "exported", R"(,"outputs":["B17.ASC"],"exported":1)"),
       "called otherwise than the earlier run: code page 850 (earlier: code "
       "page 437)",
       "no changes"},
      {"called alike, an output the earlier run put in place gone",
       run(kBeside, "exported", R"([])"), "",
       "1 code changed, 0 new, 0 gone: 0 records now exported, 0 now left "
       "out"},
      {"called alike, a code that now fails",
       run(kBeside, "failed", R"(["B17.ASC"])"), "",
       "1 code changed, 0 new, 0 gone: 0 records now exported, 0 now left "
       "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Compared compared = Compare(old_run, c.now);
    EXPECT_EQ(ChangeSummaryLine(compared.counts), c.line);
    EXPECT_EQ(compared.counts.called_otherwise, c.called_otherwise);
    // called_otherwise is a C string here, so its first character tells whether the case expects a
    // call_changed at all.
    const bool said = *c.called_otherwise != '\0';
    std::size_t calls = 0;
    for (const std::string& line : compared.lines) {
      const json change = json::parse(line);
      if (change.at("change") != "call_changed") continue;
      ++calls;
      EXPECT_FALSE(change.contains("code"));
      // The call is reported after everything else, so a call_changed line has to be the last one.
      EXPECT_EQ(line, compared.lines.back()) << "said at the end";
    }
    EXPECT_EQ(calls, said ? 1u : 0u);
    // Holds in every case: the one line is either the call_changed, with no code change beside it,
    // or the code_changed of a pair called alike.
    EXPECT_EQ(compared.lines.size(), 1u);
  }
  // Picks the case with all three options changed by its place in the array, so adding or moving a
  // case before it means adjusting the index. The object lists its members alphabetically, while
  // the sentence names -o first, then the forms, then --check.
  const Compared all = Compare(old_run, cases[3].now);
  EXPECT_EQ(
      all.lines.back(),
      R"({"type":"change","change":"call_changed","members":["check","forms","output_dir"],"was":{"check":false,"forms":["asc"],"output_dir":null},"now":{"check":true,"forms":["csv","asc"],"output_dir":"./"}})"
      "\n");
  // One output folder spelled two ways is one call, and the outputs in it
  // are the same outputs.
  const std::string out = R"(,"forms":["asc"],"check":false,"code_page":437)";
  // Neither call is kBeside, which has no output folder. The two spellings are relative, so they
  // normalise to the same path without any current folder being given.
  const Compared same = Compare(
      run(R"(,"output_dir":"out")" + out, "exported", R"(["out/B17.ASC"])"),
      run(R"(,"output_dir":"./out/")" + out, "exported",
          R"(["./out//B17.ASC"])"));
  EXPECT_TRUE(same.lines.empty());
  EXPECT_EQ(same.counts.called_otherwise, "");
}

// A report of version 2 has no run object, no digests: its records are
// compared as they were, and of its call only the code page is known, so
// nothing of -o, the forms or --check is said, nor are the outputs
// compared.
TEST(Compare, AReportOfVersion2AgainstOneOfVersion3) {
  // Key 2 and the orphan match the newer report but for the digest, so they show that a digest on
  // one side only is no change. Key 3 also has another pointer.
  const std::string v2 =
      Key("B17", 2,
          R"("name":"SMITH","pointer":3,"outcome":"exported","reach":"first")") +
      Key("B17", 3,
          R"("name":"SMITH","pointer":4,"outcome":"exported","reach":"first")") +
      R"({"type":"orphan","code":"B17","record":7,"name":"Ann Lee","passes_selection":true,"kind":"no_key"})"
      "\n" +
      Summary("B17", R"(,"outputs":["B17.ASC"],"exported":2)", 2) +
      R"({"type":"run_total","version":2,"codes":1})"
      "\n";
  const std::string v3 =
      Call(
          R"(,"output_dir":"out","forms":["csv"],"check":false,"code_page":437)") +
      Key("B17", 2, Exported(3, 'a')) + Key("B17", 3, Exported(5, 'b')) +
      DigestedOrphan("B17", 7, "Ann Lee", 'e') +
      Summary3("B17", "exported", R"(,"outputs":["out/B17.csv"],"exported":2)");
  // The pointer of key 3 goes from 4 to 5, which is a change, and its new digest is then listed
  // beside it. Two lines remain, for that key and for its code.
  const Compared compared = Compare(v2, v3);
  ASSERT_EQ(compared.lines.size(), 2u);
  EXPECT_EQ(
      compared.lines[0],
      R"({"type":"change","change":"key_changed","code":"B17","record":3,"members":["address_xxh64","pointer"],"was":{"pointer":4},"now":{"address_xxh64":"bbbbbbbbbbbbbbbb","pointer":5}})"
      "\n");
  EXPECT_EQ(ChangeSummaryLine(compared.counts),
            "1 code changed, 0 new, 0 gone: 0 records now exported, 0 now "
            "left out, 1 other key record change");
  EXPECT_EQ(compared.counts.called_otherwise, "");
  EXPECT_TRUE(Compare(v3, v3).lines.empty());
  // A run of another code page against a report of version 2, which is 437.
  const Compared other = Compare(
      v2, Call(R"(,"code_page":850)") + Key("B17", 2, Exported(3, 'a')) +
              Key("B17", 3, Exported(4, 'b')) +
              DigestedOrphan("B17", 7, "Ann Lee", 'e') +
              Summary3("B17", "exported", R"(,"exported":2)"));
  // Here key 3 keeps the pointer 4, so the records agree. The call is still said to differ,
  // because the earlier report's missing code page is taken as 437.
  EXPECT_EQ(ChangeSummaryLine(other.counts), "no changes");
  EXPECT_EQ(other.counts.called_otherwise,
            "called otherwise than the earlier run: code page 850 (earlier: "
            "code page 437)");
}

TEST(Compare, SummaryLineCountsInWords) {
  struct Case {
    ChangeCounts counts;
    const char* line;
  };
  ChangeCounts one;
  // Every one of these counters is 1, which checks that each noun takes its singular and that the
  // parts come in the right order.
  one.codes_changed = one.codes_new = one.codes_gone = one.now_exported =
      one.now_left_out = one.keys_other = 1;
  ChangeCounts orphans_only;
  orphans_only.codes_changed = 1;
  orphans_only.orphans_gone = 3;
  ChangeCounts inputs_only;
  inputs_only.inputs_changed = 2;
  // A part that counts nothing is left out, but the opening about codes and exported records
  // stays, even when only inputs changed. Three orphans gone read "; 3 gone" without the word
  // orphan, since no part about orphans that appeared comes before it.
  const Case cases[] = {
      {{}, "no changes"},
      {one,
       "1 code changed, 1 new, 1 gone: 1 record now exported, 1 now left "
       "out, 1 other key record change"},
      {orphans_only,
       "1 code changed, 0 new, 0 gone: 0 records now exported, 0 now left "
       "out; 3 gone"},
      {inputs_only,
       "0 codes changed, 0 new, 0 gone: 0 records now exported, 0 now left "
       "out; 2 inputs changed"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChangeSummaryLine(c.counts), c.line);
}

// What is no report fails with the report's name, the line and why, on
// either side; the batch turns it into a failure of its own (data error).
TEST(Compare, WhatIsNoReportIsRefusedByNameAndLine) {
  const std::string good = Key("A", 2, kExported) + Summary("A", "");
  struct Case {
    std::string text;
    std::string message;  // after "old.jsonl " / "new.jsonl "
  };
  const Case cases[] = {
      {"", "line 0: not a report: no summary or run total in it"},
      {"NAME,LINE1\r\nSMITH,HIGH STREET\r\n", "line 1: not JSON"},
      {R"({"name":"SMITH","line1":"1 HIGH STREET"})"
       "\n",
       "line 1: an object without a string \"type\""},
      {R"({"type":"export"})"
       "\n",
       "line 1: not a report: no summary or run total in it"},
      {good + "\n" + good, "line 3: empty line"},
      {"[1,2]\n", "line 1: not a JSON object"},
      {good + "{\"type\":\"key\",", "line 3: not JSON"},
      {R"({"type":"key","code":"A","record":"2"})"
       "\n",
       "line 1: a key object without a record number"},
      {R"({"type":"orphan","record":3})"
       "\n",
       "line 1: a orphan object without a string \"code\""},
      {R"({"type":"summary","code":"A","status":"checked"})"
       "\n",
       "line 1: a summary without a report version"},
      {R"({"type":"summary","version":1,"code":"A"})"
       "\n",
       "line 1: a summary without a string \"status\""},
      {Key("A", 3, kExported) + Key("A", 2, kExported) + Summary("A", ""),
       "line 2: the objects of code \"A\" are not in the order of a report"},
      {Orphan("A", 3, "X") + Key("A", 4, kExported) + Summary("A", ""),
       "line 2: the objects of code \"A\" are not in the order of a report"},
      {good + Key("A", 3, kExported),
       "line 3: the objects of code \"A\" are not in the order of a report"},
      {good + Summary("B", "") + good,
       "line 4: code \"A\" appears in two places"},
      {Key("A", 2, kExported),
       "line 2: code \"A\" has no summary before "
       "this line"},
      {Key("A", 2, kExported) + Summary("B", ""),
       "line 2: code \"A\" has no summary before this line"},
      {std::string(kMaxReportLine + 10, ' ') + "\n" + good,
       "line 1: line too long for a report"},
  };
  for (const Case& c : cases) {
    // Each faulty text is given once as the earlier report and once as the new one, with a sound
    // report on the other side, so the name in the message must be that of the faulty side.
    for (const bool old_side : {true, false}) {
      try {
        Compare(old_side ? c.text : good, old_side ? good : c.text);
        // The text is cut because one case is longer than kMaxReportLine and would flood the test
        // log.
        ADD_FAILURE() << "no error for " << c.text.substr(0, 80);
      } catch (const ReportFormatError& error) {
        EXPECT_EQ(error.what(),
                  (old_side ? "old.jsonl " : "new.jsonl ") + c.message);
      }
    }
  }
}

// A hostile report: in any kind of line, values nested past what a walk
// over them may hold, a number no double holds, an integer past 64 bits,
// a version past an int; each refused by name and line, on either side,
// never held (a member 100,000 deep once ended the process).
TEST(Compare, WhatCannotBeHeldIsRefusedInAnyKindOfLine) {
  const std::string good = Key("A", 2, kExported) + Summary("A", "");
  // 200,000 characters that are valid JSON, so the depth is what refuses them and not the syntax.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The object around the value counts as a level too. With one bracket fewer than the bound the
  // line just reaches it and is held; with as many brackets as the bound it is one level over and
  // refused.
  const std::string just_deep_enough = std::string(kMaxReportDepth - 1, '[') +
                                       std::string(kMaxReportDepth - 1, ']');
  const std::string too_deep =
      std::string(kMaxReportDepth, '[') + std::string(kMaxReportDepth, ']');
  // The message has the number written out, so a change of kMaxReportDepth needs this text changed
  // with it.
  const std::string nested = "values nested deeper than 64 levels";
  struct Case {
    std::string line;     // the first line; `good` follows it
    std::string problem;  // after "line 1: "
  };
  // The version 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits, so it must be
  // refused by its range and not read as version 1. Kinds the comparison does not know are checked
  // as strictly as the others. The 200 opening braces are "not JSON", because a second brace
  // cannot follow the first, while a bare nested array is refused for its depth.
  const Case cases[] = {
      {Key("A", 1, R"("pointer":1e400)"), "a number out of range (1e400)"},
      {Key("A", 1, R"("pointer":-1e400)"), "a number out of range (-1e400)"},
      {Key("A", 1, R"("pointer":123456789012345678901234567890)"),
       "a number out of range (123456789012345678901234567890)"},
      {Key("A", 1, R"("m":)" + deep), nested},
      {Key("A", 1, R"("m":)" + too_deep), nested},
      {R"({"type":"orphan","code":"A","record":3,"deep":)" + deep + "}\n",
       nested},
      {Summary("Z", R"(,"notes":)" + deep), nested},
      {Summary("Z", R"(,"exported":1e999)"), "a number out of range (1e999)"},
      {R"({"type":"summary","version":4294967297,"code":"Z","status":"x"})"
       "\n",
       "a summary without a report version"},
      {R"({"type":"run_total","codes":)" + deep + "}\n", nested},
      {R"({"type":"change","was":{"a":9e9999}})"
       "\n",
       "a number out of range (9e9999)"},
      {R"({"type":"later_kind","x":)" + deep + "}\n", nested},
      {"{\"type\":\"skipped\",\"name\":" + std::string(200, '{') + "\n",
       "not JSON"},
      {deep + "\n", nested},
  };
  for (const Case& c : cases) {
    for (const bool old_side : {true, false}) {
      // Only the start of the line goes into the trace, since some lines are 200,000 characters
      // long.
      SCOPED_TRACE(c.line.substr(0, 60) + (old_side ? ", earlier" : ", now"));
      const std::string text = c.line + good;
      try {
        Compare(old_side ? text : good, old_side ? good : text);
        ADD_FAILURE() << "no error";
      } catch (const ReportFormatError& error) {
        EXPECT_EQ(error.what(),
                  std::string(old_side ? "old.jsonl" : "new.jsonl") +
                      " line 1: " + c.problem);
      }
    }
  }
  // Up to the bound, a value is held and compared as any other; a big
  // number a double holds, too.
  const std::string was = Key("A", 2,
                              R"("m":)" + just_deep_enough +
                                  R"(,"big":1e300,"n":-9223372036854775808)") +
                          Summary("A", "");
  // The integers are the ends of the 64-bit ranges: -2^63 in the earlier report and 2^64 - 1 here,
  // both still held. "big" is 1e300 on both sides and so must not be among the changed members.
  const std::string now =
      Key("A", 2, R"("m":[1],"big":1e300,"n":18446744073709551615)") +
      Summary("A", "");
  const Compared compared = Compare(was, now);
  ASSERT_EQ(compared.lines.size(), 2u);
  EXPECT_EQ(json::parse(compared.lines[0])["members"],
            json::parse(R"(["m","n"])"));
}

TEST(Compare, ManifestGivesTheHashesOfItsInputs) {
  // The second hash is in capitals on purpose: the result must have it in small letters, so that
  // the case of the digits cannot look like a changed input.
  const std::string a(64, 'a'), b(64, 'B'), c(64, 'c');
  // Lines as sha256sum writes them. Two blanks or a blank and a star come before the name, and a
  // backslash at the start of the line means the name is escaped. Of these files only those ending
  // in .KEY or .ADD, in either case, are inputs; B17.ASC and report.jsonl must be left out.
  std::istringstream manifest(
      a + "  data/B17.KEY\n" + b + "  data/b17.add\n" + c + "  data/B17.ASC\n" +
      "\\" + a + "  odd\\\\name\\nX.KEY\n" + c + " *bin.ADD\n" + c +
      "  report.jsonl\n" + b + "  bad\xFFutf8/B17.KEY\n");
  const InputHashes hashes = ReadManifestInputs(manifest, "m.sha256");
  // Each name as the reports write it: a backslash doubled, a byte that is
  // no UTF-8 as \xFF.
  const InputHashes want = {{"data/B17.KEY", a},
                            {"data/b17.add", std::string(64, 'b')},
                            {"odd\\\\name\nX.KEY", a},
                            {"bin.ADD", c},
                            {"bad\\xFFutf8/B17.KEY", std::string(64, 'b')}};
  EXPECT_EQ(hashes, want);

  for (const std::string& bad :
       {std::string("not a manifest\n"), a + " B17.KEY\n",
        std::string(63, 'a') + "  B17.KEY\n", a + "  \n"}) {
    std::istringstream in(a + "  ok.KEY\n" + bad);
    try {
      ReadManifestInputs(in, "m.sha256");
      ADD_FAILURE() << bad;
    } catch (const ReportFormatError& error) {
      EXPECT_STREQ(error.what(),
                   "m.sha256 line 2: not a manifest line (HASH  NAME)");
    }
  }
}

// Lines fed one by one with or without their line feeds, as the batch
// will feed its own; codes in another order than the earlier report's.
TEST(Compare, LinesFedOneByOne) {
  // The earlier report is read from a stream, while this run's lines are handed over by Add. The
  // stream and the vector are declared before the comparison because it is given the one and its
  // callback refers to the other.
  std::istringstream old_report(OldRun());
  std::vector<ChangeKind> kinds;
  ReportComparison comparison(
      old_report, "old.jsonl", "this run",
      [&](const Change& c) { kinds.push_back(c.kind); });
  std::istringstream now(NewRun());
  // Flips after every line, so the first is fed without its line feed, the second with it and so
  // on; both forms must be read alike.
  bool feed = false;
  for (std::string line; std::getline(now, line); feed = !feed) {
    comparison.Add(feed ? line + "\n" : line);
  }
  // A code that is gone can be known only once all lines are in, so the counts are taken from
  // Finish. The 12 changes are those of the first test without its input_changed, as no hashes are
  // given here.
  const ChangeCounts counts = comparison.Finish();
  EXPECT_EQ(kinds.size(), 12u);
  EXPECT_EQ(counts.codes_changed, 2u);
  EXPECT_EQ(counts.codes_gone, 1u);
}

// The built batch's own reports: the same database twice is no change; a
// key deleted and an address changed are, with the inputs' hashes.
class CompareBatchReports : public testing::Test {
 protected:
  test_support::TempDir dir_;

  // Runs the program inside the folder, so the names in the report and the manifest are relative.
  // The path of the binary must be absolute because the shell changes folder first. Returns the
  // text of the report and leaves the manifest in the folder for Manifest to read. A failed run
  // fails the test with the whole command shown.
  std::string Run(const std::string& report, const std::string& manifest) {
    const std::string command = "cd '" + dir_.path().string() + "' && '" +
                                ADDREXPORT_BATCH_BINARY +
                                "' --check --report " + report +
                                " --manifest " + manifest + " b17 > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return test_support::ReadFile(dir_.path() / report);
  }

  InputHashes Manifest(const std::string& name) {
    std::ifstream in(dir_.path() / name);
    return ReadManifestInputs(in, name);
  }
};

TEST_F(CompareBatchReports, SameDatabaseNoChangesThenEachChangeFound) {
  // Two addresses with live keys and a third, BRAUN, whose only key is marked deleted, so the
  // first report already has an orphan and a key that is not live.
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "1 HIGH STREET");
  db.AddAddress("JONES MARY", "2 LOW ROAD");
  db.addresses.push_back(test_support::AddressRecord("BRAUN", "3 ALLEY"));
  db.keys.push_back(test_support::KeyRecord("||||||BRAUN", 5));
  db.Write(dir_.path(), "B17");
  const std::string first = Run("r1.jsonl", "m1.sha256");
  const std::string again = Run("r2.jsonl", "m2.sha256");
  // Makes sure the report has an orphan in it; otherwise the comparison of equal runs would pass
  // without comparing one.
  ASSERT_NE(first.find(R"("type":"orphan")"), std::string::npos);
  const InputHashes m1 = Manifest("m1.sha256"), m2 = Manifest("m2.sha256");
  // The two inputs are B17.KEY and B17.ADD; any other file the manifest may list must not be among
  // them.
  EXPECT_EQ(m1.size(), 2u);
  const Compared same = Compare(first, again, &m1, &m2);
  EXPECT_EQ(ChangeSummaryLine(same.counts), "no changes");
  EXPECT_TRUE(same.lines.empty());

  // Replaces the live key of SMITH with a deleted one that points at the same address record,
  // which leaves that address an orphan.
  db.keys[0] = test_support::KeyRecord("||||||SMITH", 3);
  // Puts a control byte into the address of JONES, which is address record 4 and so index 3. The
  // key stays live, but the record can no longer be exported.
  db.addresses[3][40] = '\x07';
  db.Write(dir_.path(), "B17");
  const std::string changed = Run("r3.jsonl", "m3.sha256");
  const InputHashes m3 = Manifest("m3.sha256");
  const Compared compared = Compare(first, changed, &m1, &m3);
  // SMITH is left out for its deleted key and JONES for the control byte, which makes 2. The
  // orphan that appeared is the address of SMITH, while BRAUN was one before. Each edit touched a
  // different file, so both inputs have new hashes.
  EXPECT_EQ(ChangeSummaryLine(compared.counts),
            "1 code changed, 0 new, 0 gone: 0 records now exported, 2 now "
            "left out; 1 orphan appeared; 2 inputs changed");
}

}  // namespace
}  // namespace batch
