// A database read back by SQLite itself: the rows of a query with their
// storage classes kept, and what the sqlite3 tool says of the file; and
// another SQLite program at work on it, in a child process.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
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

// The two pipes between a test and an SQLite program it holds: the
// program's "ready" byte, and the test's end of "release".
struct SqliteHold {
  int ready[2] = {-1, -1};
  int release[2] = {-1, -1};
  SqliteHold() {
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
  }
  ~SqliteHold() {
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Waits for the program's byte.
  bool Ready() const {
    char byte = 0;
    return ::read(ready[0], &byte, 1) == 1;
  }
  void Release() { ::close(std::exchange(release[1], -1)); }
};

// Another SQLite program at work on `file`, in a child process: `sql`,
// then, with `hold`, a byte on its ready pipe and a wait until it is
// released (its locks held meanwhile); the process then ends as a killed
// one does, never closing the database, so that its journal or log stays
// as SQLite left it.
inline pid_t SqliteProgram(const fs::path& file, const std::string& sql,
                           SqliteHold* hold = nullptr) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    // The program's own ends, so that its end ends the pipes too.
    if (hold != nullptr) {
      ::close(std::exchange(hold->ready[1], -1));
      ::close(std::exchange(hold->release[0], -1));
    }
    return pid;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    ::_exit(1);
  }
  if (hold != nullptr) {
    ::close(hold->ready[0]);
    ::close(hold->release[1]);
    char byte = 'x';
    (void)!::write(hold->ready[1], &byte, 1);
    (void)!::read(hold->release[0], &byte, 1);
  }
  ::_exit(0);
}

// Waits for the program, which must have done its work.
inline void WaitForSqliteProgram(pid_t pid) {
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace test_support
