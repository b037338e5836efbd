// The database's load, timed apart from everything else: CODES codes of
// ROWS exported records each (printable random bytes, the same for the
// same arguments), made in memory first, then either inserted by the
// database writer (every key exported: its key record is its line's row;
// or, for a heavier ledger, a deleted key after each exported one, a key
// record row of its own), or built code by code in pieces of the
// database that the writer takes whole (the way of a run with several
// jobs, here all on one thread), or written as the CSV form, one NAME.csv
// a code, for bench/database.sh to load with the sqlite3 tool. Prints
// "rows N seconds S cpu C" for the timed part: the time it took, and the
// processor time this process spent in it (user and system), which other
// work on the machine does not swell.
//
//   addrexport_database_load database|ledger|pieces|csv DIR CODES ROWS
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "batch/database/database.hpp"
#include "batch/exports/formats.hpp"
#include "services/files/posix_os.hpp"

namespace {

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

struct Code {
  std::string name;
  std::vector<std::string> raws;
  std::vector<std::string> key_names;
  std::vector<std::string> key_records;  // the name, then 45 bytes
};

std::vector<Code> MakeCodes(int codes, int rows) {
  std::mt19937 engine(1);
  std::vector<Code> out;
  for (int c = 0; c < codes; ++c) {
    Code code;
    code.name = "C" + std::to_string(100 + c);
    for (int r = 0; r < rows; ++r) {
      std::string raw(128, ' ');
      // A name and three address lines of text, the fourth mostly blank.
      for (std::size_t i = 0; i < 100; ++i) {
        raw[i] = static_cast<char>(32 + engine() % 95);
      }
      code.raws.push_back(std::move(raw));
      code.key_names.push_back("KEY" + std::to_string(r) + "        ");
      code.key_names.back().resize(12);
      code.key_records.push_back(code.key_names.back());
      code.key_records.back().resize(57, '\0');
    }
    out.push_back(std::move(code));
  }
  return out;
}

// A code's rows: every key exported, each after a deleted key with
// `deleted_keys`.
void AddRows(const Code& code, bool deleted_keys,
             batch::DatabaseRowTarget& rows) {
  const auto count = static_cast<std::int64_t>(code.raws.size());
  const std::int64_t step = deleted_keys ? 2 : 1;
  for (std::int64_t i = 0; i < count; ++i) {
    const auto n = static_cast<std::size_t>(i);
    const std::int64_t key = 2 + i * step;
    if (deleted_keys) {
      rows.AddKeyRecord({code.name,
                         key,
                         code.key_names[n],
                         0,
                         false,
                         "not_live",
                         "deleted_marker",
                         {},
                         {},
                         code.key_records[n]});
    }
    rows.AddAddress({code.name, i + 1, key + step - 1, code.key_names[n], i + 3,
                     code.raws[n], code.key_records[n]});
  }
}

double LoadDatabase(const std::vector<Code>& codes, const std::string& file,
                    bool deleted_keys, bool pieces) {
  const auto start = std::chrono::steady_clock::now();
  services::files::PosixOs os;
  batch::DatabaseWriter writer(
      os, services::files::HostPath(file),
      services::files::RenameMode::kReplace, {"bench", 2, {}},
      batch::DatabaseFile::Temporary::kNamelessIfPossible,
      pieces ? batch::DatabaseWriter::Indexes::kWithTheTables
             : batch::DatabaseWriter::Indexes::kAtCommit);
  const services::files::HostPath folder(
      services::files::SplitHostPath(file).folder);
  std::int64_t position = 0;
  for (const Code& code : codes) {
    const auto rows = static_cast<std::int64_t>(code.raws.size());
    // The totals the rows bear out, so that the reconciliation checks
    // what it can.
    const std::int64_t walked = deleted_keys ? 2 * rows : rows;
    batch::DatabaseCodeTotals totals;
    totals[batch::CodeTotal("exported")] = rows;
    totals[batch::CodeTotal("walked")] = walked;
    totals[batch::CodeTotal("past_key_count")] = 0;
    batch::DatabaseCode row{code.name, "data", "exported", {},        totals,
                            {},        {},     {},         ++position};
    if (pieces) {
      batch::DatabasePiece piece(os, folder, position);
      AddRows(code, deleted_keys, piece);
      piece.Finish();
      writer.AddCode(row);
      writer.AddPiece(piece);
    } else {
      writer.AddCode(row);
      AddRows(code, deleted_keys, writer);
    }
  }
  writer.Commit();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

double WriteCsv(const std::vector<Code>& codes, const std::string& dir) {
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  for (const Code& code : codes) {
    text = batch::CsvHeader(false);
    for (const std::string& raw : code.raws) {
      batch::AppendCsvRow(batch::AddressRecordFields(raw), &text);
    }
    const std::string path = dir + "/" + code.name + ".csv";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr ||
        std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
        std::fclose(file) != 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: %s database|ledger|pieces|csv DIR CODES ROWS\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  const int codes = std::atoi(argv[3]);
  const int rows = std::atoi(argv[4]);
  const std::vector<Code> data = MakeCodes(codes, rows);
  double seconds = 0;
  const double cpu_start = CpuSeconds();
  try {
    if (mode == "csv") {
      seconds = WriteCsv(data, dir);
    } else {
      seconds = LoadDatabase(data, dir + "/run.db", mode == "ledger",
                             mode == "pieces");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("rows %lld seconds %.6f cpu %.6f\n",
              static_cast<long long>(codes) * rows, seconds,
              CpuSeconds() - cpu_start);
  return 0;
}
