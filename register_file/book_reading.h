// A connection that reads a book from outside: SQLite's defences switched on and each one checked,
// a budget of steps in proportion to the file's size, and SQLite's failures told as what they say
// of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "book_sqlite.h"

namespace regfile::book {

// Switches on SQLite's defences for a connection that reads a file from outside, and checks that
// each took effect: nothing of the file's own runs (triggers, views, unsafe functions in its
// schema, extensions), lengths and sizes are limited, damaged pages are detected. Raises
// reg::Exception naming the first defence SQLite did not take; a statement that fails on the file
// (its schema is read by the first one) goes to `failed`, which raises.
void Harden(sqlite3* db, const sqlite::Api& api, const std::function<void(int rc)>& failed);

class ReadConnection {
 public:
  // Gives `db` a budget of steps for a file of `fileBytes` bytes, then hardens it. `fileFailure`,
  // when given, is where the book's file system keeps the code of a failed step of the file.
  ReadConnection(sqlite3* db, uint64_t fileBytes, const int* fileFailure = nullptr);
  ~ReadConnection();
  ReadConnection(const ReadConnection&) = delete;
  ReadConnection& operator=(const ReadConnection&) = delete;

  sqlite3* Get() const noexcept { return db_; }

  [[noreturn]] void Failed(int rc) const;
  Statement Prepare(std::string_view sql) const;
  // True when the statement gives a row, false when it has no more.
  bool Step(sqlite3_stmt* s) const;
  // The first column of the one row `sql` gives.
  int64_t Integer(std::string_view sql) const;
  std::string Text(std::string_view sql) const;

 private:
  static int OnProgress(void* self);

  sqlite3* db_;
  const int* fileFailure_;
  int64_t stepsLeft_;
  bool exhausted_ = false;
};

// A column's text as SQLite gives it ("" for NULL).
std::string ColumnText(sqlite3_stmt* s, int column);

}  // namespace regfile::book
