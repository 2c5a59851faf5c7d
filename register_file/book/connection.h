// SQLite as the book's writer and reader use it: the functions, handles that close themselves,
// and SQLite's failures while writing in the program's words.
#pragma once

#include "register/journal.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "book/sqlite_api.h"

namespace regfile::book {

class Interruption;
class SqliteMemory;

// SQLite's functions, set up on the first call: the library loaded, checked and configured
// (sqlite::Load), and started.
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

// A connection to a book through the book's file system, its failures told in the program's words:
// a failed step of the file in the file layer's ("Disk full", ...), else what SQLite's failure
// says of the book being written or read, with SQLite's own words in brackets.
class Connection {
 public:
  enum class Role { Write, Read };
  // `fileFailure`, when given, is where the book's file system keeps the layer's code of a failed
  // step of the file.
  Connection(sqlite3* db, Role role, const int* fileFailure)
      : db_(db), role_(role), fileFailure_(fileFailure) {}
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* Get() const noexcept { return db_; }

  // Raises for SQLite's failure `rc` (Raise says it in the connection's words).
  [[noreturn]] void Failed(int rc) const;
  Statement Prepare(std::string_view sql) const;
  // Runs statements that return no rows.
  void Execute(const std::string& sql) const;
  // Steps a statement that returns no rows, and resets it for the next use.
  void Run(sqlite3_stmt* s) const;
  // True when the statement gives a row, false when it has no more.
  bool Step(sqlite3_stmt* s) const;
  // The first column of the one row `sql` gives.
  int64_t Integer(std::string_view sql) const;
  std::string Text(std::string_view sql) const;

  // The rows the last statement changed.
  int Changes() const { return Sqlite().changes(db_); }

 protected:
  // Raises reg::Exception (or what a read was stopped by) for SQLite's failure `rc`; never returns.
  virtual void Raise(int rc) const;

  sqlite3* db_;
  Role role_;
  const int* fileFailure_;
  // A read stopped for spending its budget of steps, or by what its progress raised
  // (ReadConnection): carried past SQLite, raised again when the statement fails.
  bool exhausted_ = false;
  std::exception_ptr interrupted_;
  // A read's interruption from another thread, its budget of SQLite's memory, and whether rows
  // are being read (where SQLite's "too big" is a text's) (ReadConnection).
  const Interruption* interruption_ = nullptr;
  const SqliteMemory* memory_ = nullptr;
  bool readingRows_ = false;
};

// A column's text as SQLite gives it ("" for NULL).
std::string ColumnText(sqlite3_stmt* s, int column);

// Binds a number, NULL for nothing; a text, NULL for an empty one (the text stays where it is
// until the statement has run).
void BindNumber(sqlite3_stmt* s, int index, const std::optional<int32_t>& value);
void BindText(sqlite3_stmt* s, int index, const std::string& text);
// A member's identity as its 16 bytes, NULL for none (copied: the identity need not outlive it).
void BindEntryId(sqlite3_stmt* s, int index, const reg::EntryId& id);

}  // namespace regfile::book
