// SQLite as the book's writer and reader use it: the functions, handles that close themselves,
// and SQLite's failures while writing in the program's words.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sqlite_api.h"

namespace regfile::book {

// SQLite's functions, set up on the first call: the library loaded and checked, memory statistics
// off (they cost a lock and a count on every allocation and the program never reads them).
const sqlite::Api& Sqlite();

// Raises reg::Exception with a message given in UTF-8.
[[noreturn]] void Fail(std::string_view utf8Message);

struct CloseDb {
  void operator()(sqlite3* db) const noexcept;
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const noexcept;
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// A statement of `sql` on `db`; `rc` is SQLite's result (the statement is empty on a failure).
Statement PrepareStatement(sqlite3* db, std::string_view sql, int& rc);

// SQLite's own words for the last failure of `db`, in parentheses after a blank.
std::string SqliteWords(sqlite3* db);

// A connection that writes a book into a file of the record file layer. A failure is told in the
// layer's words when a step of the file failed ("Disk full", ...), else in SQLite's.
class WriteConnection {
 public:
  // `fileFailure` is where the book's file system puts the layer's code of a failed step.
  WriteConnection(sqlite3* db, const int& fileFailure) : db_(db), fileFailure_(fileFailure) {}
  sqlite3* Get() const noexcept { return db_; }

  [[noreturn]] void Failed(int rc) const;
  Statement Prepare(std::string_view sql) const;
  // Runs statements that return no rows.
  void Execute(const std::string& sql) const;
  // Steps a statement that returns no rows, and resets it for the next use.
  void Run(sqlite3_stmt* s) const;

 private:
  sqlite3* db_;
  const int& fileFailure_;
};

}  // namespace regfile::book
