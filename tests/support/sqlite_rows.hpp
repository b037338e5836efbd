// A database read back by SQLite itself: the rows of a query with their
// storage classes kept, and what the sqlite3 tool says of the file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

// One value as SQLite gives it back, its storage class kept: a number
// read back as text, or text as a blob, is a different value.
struct Blob {
  std::string bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};
using Value = std::variant<std::nullptr_t, std::int64_t, std::string, Blob>;
using Row = std::vector<Value>;

inline std::string Show(const Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return "NULL";
  if (const auto* n = std::get_if<std::int64_t>(&value)) {
    return std::to_string(*n);
  }
  if (const auto* s = std::get_if<std::string>(&value)) return "'" + *s + "'";
  return "blob of " + std::to_string(std::get<Blob>(value).bytes.size());
}

// The rows of a query on a database opened read-only.
inline std::vector<Row> Query(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db) << " in " << sql;
  std::vector<Row> rows;
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const auto bytes = [&] {
        return std::string(
            static_cast<const char*>(sqlite3_column_blob(statement, i)),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
      };
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_NULL:
          row.emplace_back(nullptr);
          break;
        case SQLITE_INTEGER:
          row.emplace_back(sqlite3_column_int64(statement, i));
          break;
        case SQLITE_TEXT:
          row.emplace_back(std::string(
              reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
              static_cast<std::size_t>(sqlite3_column_bytes(statement, i))));
          break;
        default:
          row.emplace_back(Blob{bytes()});
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

inline std::string Command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, n);
  }
  ::pclose(pipe);
  return out;
}

// The content's hash as the sqlite3 tool gives it (tables and schema).
inline std::string Sha3(const fs::path& file) {
  return Command("sqlite3 -readonly '" + file.string() + "' .sha3sum");
}

inline std::string IntegrityCheck(const fs::path& file) {
  return Command("sqlite3 -readonly '" + file.string() +
                 "' 'PRAGMA integrity_check'");
}

}  // namespace test_support
