// Writes the seed corpora of the fuzz targets: DIR/key_entry/,
// DIR/conversion/ and DIR/report_reader/, a few inputs each that reach the
// main paths (escape sequences, UTF-8, the 255-byte limit; live, deleted
// and skipped keys; two reports with every kind of change, and lines a
// report must not hold).
//   fuzz_seeds DIR
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_inputs.hpp"

namespace {

using std::chrono::milliseconds;

// Creates the folder when it is missing and replaces a seed of the same number, so a second run
// into the same DIR overwrites the first. Binary mode and the explicit length keep NUL, carriage
// return and newline bytes exactly as given.
void WriteSeed(const std::filesystem::path& dir, int number,
               const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / ("seed-" + std::to_string(number)),
                    std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fuzz::KeyEntryInput Entry(int width, int row, int column,
                          std::vector<fuzz::TimedChunk> chunks) {
  fuzz::KeyEntryInput input;
  input.width = width;
  input.row = row;
  input.column = column;
  input.chunks = std::move(chunks);
  return input;
}

// Cuts a longer text and fills a shorter one with spaces, so the result is exactly width bytes and
// the fields after it keep their offsets.
std::string Padded(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// Two bytes, low byte first: 900 is 0x0384 and gives 84 03, and -1 gives FF FF. The braces build
// the string from two characters, so a zero high byte is kept.
std::string Int16(int value) {
  const auto bits = static_cast<std::uint16_t>(value);
  return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

// The name fills bytes 0 to 11 and the pointer bytes 12 and 13; spaces fill the record up to 57
// bytes.
std::string KeyRecord(const std::string& name, int pointer) {
  std::string record = Padded(name, 12) + Int16(pointer);
  record.resize(57, ' ');
  return record;
}

// The fields add up to 28 + 4 * 25 = 128 bytes, the length of one address record.
std::string AddressRecord(const std::string& name, const std::string& line1) {
  return Padded(name, 28) + Padded(line1, 25) + Padded("SPRINGFIELD", 25) +
         Padded("IL 62701", 25) + Padded("", 25);
}

std::string Addresses(int count) {
  std::string out;
  for (int n = 1; n <= count; ++n) {
    out += AddressRecord("CUSTOMER " + std::to_string(n), "12 HIGH ST");
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];

  // Besides whole sequences, the seeds cut some between chunks: a UTF-8 lead byte C3 ends one
  // chunk and the next opens with an encoded surrogate, and ESC [ 1 ; 2 D arrives in three chunks.
  // The waits of 49 and 51 ms lie on either side of the 50 ms used in the third seed. The 300
  // letters exceed the 255-byte limit.
  const std::vector<fuzz::KeyEntryInput> entries = {
      Entry(80, 14, 51, {{milliseconds(0), "b17\r"}}),
      Entry(80, 14, 51,
            {{milliseconds(0),
              "abc\x08\x7f"
              "x\r"}}),
      Entry(80, 14, 51,
            {{milliseconds(0), "ab\x1b[D\x1b[1;5D\x1bOM"},
             {milliseconds(0), "\x1b"},
             {milliseconds(50), "\x1b[200~pasted\x1b[201~\r"}}),
      Entry(80, 24, 80,
            {{milliseconds(0), "\xc3\xa4\xe2\x82\xac\xc3"},
             {milliseconds(120), "\xed\xa0\x80\xf0\x9f\x98\x80\r"}}),
      Entry(40, 1, 1,
            {{milliseconds(0), "\x07\x09\x0b\x0c\x1c\x1d\x1e\x1f\r"}}),
      Entry(1, 24, 1, {{milliseconds(0), std::string(300, 'a') + "\x1b\r"}}),
      Entry(80, 14, 51,
            {{milliseconds(0), "\x1b[1;"},
             {milliseconds(49), "2"},
             {milliseconds(51), "D\x1b[[A\x1b\x1b\r"}}),
  };
  // Counted up before each use, so the seeds of each folder start at seed-1; the count is set back
  // to 0 for the next folder.
  int number = 0;
  for (const fuzz::KeyEntryInput& entry : entries) {
    WriteSeed(root / "key_entry", ++number, fuzz::EncodeKeyEntryInput(entry));
  }

  // The first record of a key file has the layout of a key, with the key count in the place of the
  // pointer. The count includes this record: header(5) stands before four keys.
  const auto header = [](int key_count) { return KeyRecord("", key_count); };
  // In the last database the address file is cut at 300 bytes: two whole records (256) and 44
  // bytes of the third, which both keys point at. The name |||||X has five bars, one short of the
  // deleted marker.
  const std::vector<fuzz::ConversionInput> databases = {
      {"", ""},
      // Keys without address, live, deleted, low pointer.
      {header(5) + KeyRecord("JONES", 0) + KeyRecord("SMITH", 7) +
           KeyRecord("||||||GONE", 4) + KeyRecord("BROWN", 2),
       Addresses(7)},
      // A control byte in the record, a pointer past the file, the same
      // record twice.
      {header(5) + KeyRecord("TAB", 3) + KeyRecord("FAR", 900) +
           KeyRecord("ONE", 4) + KeyRecord("TWO", 4),
       AddressRecord("A", "B") + AddressRecord("C", "D") +
           AddressRecord("WITH\tTAB", "X") + AddressRecord("FINE", "Y")},
      // Key counts below 2 and past the end; a cut-off last record.
      {header(-1) + KeyRecord("K", 3), Addresses(3)},
      {header(40) + KeyRecord("K", 3) + KeyRecord("|||||X", 3),
       Addresses(3).substr(0, 300)},
  };
  number = 0;
  for (const fuzz::ConversionInput& database : databases) {
    WriteSeed(root / "conversion", ++number,
              fuzz::EncodeConversionInput(database));
  }

  // An earlier report, a NUL, this run's: keys, orphans and summaries that
  // change, codes new and gone, the objects the comparison passes over.
  const std::string summary =
      R"({"type":"summary","version":2,"code":"A","status":"exported",)"
      R"("exported":1,"input_sha256":{"A.KEY":")" +
      std::string(64, 'a') + R"("},"identities":["x 1 = y 1"],"notes":[]})";
  // One object per line. The replacements below search this text, so a change to the SMITH line or
  // to the summary of G must be made there too.
  const std::string earlier =
      R"({"type":"skipped","name":"in/X.Y.KEY","why":"a period"})"
      "\n"
      R"({"type":"key","code":"A","record":2,"name":"SMITH","pointer":3,)"
      R"("outcome":"exported","reach":"first"})"
      "\n"
      R"({"type":"key","code":"A","record":4,"name":"||||||GONE","pointer":5,)"
      R"("outcome":"not_live","reason":"deleted_marker"})"
      "\n"
      R"({"type":"orphan","code":"A","record":5,"name":"JOHN",)"
      R"("passes_selection":true,"kind":"behind_deleted_keys",)"
      R"("deleted_keys":[4]})"
      "\n" +
      summary + "\n" +
      R"({"type":"summary","version":2,"code":"G","status":"failed",)"
      R"("error":"cannot read G.ADD"})"
      "\n"
      R"({"type":"run_total","version":2,"codes":2})"
      "\n";
  std::string now = earlier;
  // The first match is the SMITH key, whose pointer becomes 7. If the text were not found, find
  // would return npos and replace would throw.
  now.replace(now.find(R"("pointer":3)"), 11, R"("pointer":7)");
  // Only the code's letter is replaced, so code G is gone from this report and code N is new in
  // it.
  now.replace(now.find("G\",\"status\":\"failed"), 1, "N");
  // The NUL that parts two reports is added as a std::string, since a literal would end at it. The
  // number 1e400 is beyond the range of a double, and the brackets nest 70 deep.
  const std::vector<std::string> reports = {
      earlier + std::string(1, '\0') + now,
      earlier,
      earlier + std::string(1, '\0') +
          R"({"type":"key","code":"A","record":2,"pointer":1e400})"
          "\n",
      std::string(70, '[') + std::string(70, ']') + "\n",
      R"({"type":"change","change":"key_changed","code":"A","record":2,)"
      R"("members":["pointer"],"was":{"pointer":3},"now":{"pointer":7}})"
      "\n" +
          summary + "\n",
  };
  number = 0;
  for (const std::string& report : reports) {
    // Written without an encoder, because the target takes its raw input as the reports.
    WriteSeed(root / "report_reader", ++number, report);
  }
  return 0;
}
