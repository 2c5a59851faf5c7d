// A connection that reads a book from outside: SQLite's defences switched on and each one checked,
// and a budget of steps in proportion to the book's size.
#pragma once

#include <cstdint>
#include <functional>

#include "book/book.h"
#include "book/connection.h"

namespace regfile::book {

// Switches on SQLite's defences for a connection that reads a file from outside, and checks that
// each took effect: nothing of the file's own runs (triggers, views, unsafe functions in its
// schema, extensions), lengths and sizes are limited, damaged pages are detected, SQLite's memory
// is counted (book/sqlite_memory.h). Raises
// reg::Exception naming the first defence SQLite did not take; a statement that fails on the file
// (its schema is read by the first one) goes to `failed`, which raises.
void Harden(sqlite3* db, const sqlite::Api& api, const std::function<void(int rc)>& failed);

class ReadConnection : public Connection {
 public:
  // Takes `db` (opened with result `opened`: a failure is raised at once, in the program's words)
  // with a budget of steps for a book of `bytes` bytes (the pages SQLite reads), then hardens it.
  // `fileFailure`, when given, is where the book's file system keeps the code of a failed step of
  // the file. `progress` is told what Report last said again and again while SQLite works; what
  // it raises ends the statement and is raised again by Failed. `interruption` may stop the read
  // from another thread; `memory` is SQLite's budget of memory for it, which tells a refusal of
  // the budget from the system's.
  ReadConnection(sqlite3* db, int opened, uint64_t bytes, const int* fileFailure = nullptr,
                 Progress progress = {}, Interruption* interruption = nullptr,
                 const SqliteMemory* memory = nullptr);
  ~ReadConnection();

  // Tells `progress` how far the read has come.
  void Report(int64_t done, int64_t total);
  // More of SQLite's steps for work the connection is given besides reading the book (a save's
  // operations, in proportion to their number).
  void AllowMoreSteps(int64_t steps) noexcept { stepsLeft_ += steps; }
  // Rows are being read (or not): what SQLite finds too big then is a text.
  void ReadingRows(bool rows) noexcept { readingRows_ = rows; }

 private:
  static int OnProgress(void* self);

  int64_t stepsLeft_;
  Progress progress_;
  Interruption* attached_ = nullptr;
  int64_t done_ = 0, total_ = 1;
};

}  // namespace regfile::book
