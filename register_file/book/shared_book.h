// A book opened as every SQLite program that shares it opens it: through SQLite's own file layer
// of this system (its locks, its rollback journal or write-ahead log and the log's shared memory,
// its change counter). A file system of the program's own sits between SQLite and that layer and
// watches what SQLite does with the book's files: which it opens, which snapshot of the log a
// transaction reads, what a commit writes, and a hot rollback journal before SQLite plays it back.
//
// Nothing of the book's own is parsed before its structure is checked: a transaction begins with
// statements that read no schema (BEGIN, and the header's user version), and Snapshot() gives the
// book's bytes exactly as that transaction reads them, for the walk of its pages (structure.h).
//
// While a SharedBook lives, no other file of the process may open and close the book's file or its
// side files: the system drops a process's SQLite locks on a file when any of its descriptors of
// that file is closed.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "book/book.h"
#include "book/connection.h"
#include "book/log.h"
#include "book/read_connection.h"
#include "files/access.h"

namespace regfile::book {

class SharedBook {
 public:
  enum class Access { Read, Write };
  // Opens the book `book` (its name with links resolved, as SQLite names its side files) for
  // reading, or for reading and writing. Nothing is read yet. `progress` is told how long a
  // transaction waits for another program; what it raises (Cancelled) ends the wait.
  SharedBook(const std::string& book, Access access, FileSystem& files, const Progress& progress);
  ~SharedBook();
  SharedBook(const SharedBook&) = delete;
  SharedBook& operator=(const SharedBook&) = delete;

  // The connection, hardened as the reader's (read_connection.h): for statements once the
  // structure is checked.
  sqlite3* Handle() const noexcept { return db_.get(); }

  // SQLite's read transaction: its shared lock on the book, or its read mark in the log. A hot
  // rollback journal is checked, then played back by SQLite (only where the book may be written).
  void BeginRead();
  // SQLite's write transaction (BEGIN IMMEDIATE): the one writer, readers still welcome.
  void BeginWrite();
  // Commits, waiting for readers as SQLite does (in rollback mode), then tells the state the
  // commit made.
  BookState Commit();
  // Ends the transaction, giving up its locks; never raises.
  void End() noexcept;
  // Replaces the book's pages by those of the database `source` (another connection) in one
  // write transaction of SQLite's on the file (SQLite's backup), outside any transaction of this
  // one, then tells the state it made.
  BookState CopyFrom(sqlite3* source);

  // The book's bytes as the transaction reads them, from the book's file and its log's frames of
  // the transaction's snapshot: valid until the transaction ends.
  CommittedBook& Snapshot();
  // The state the transaction read.
  const BookState& State() const noexcept { return state_; }

  // Raises for SQLite's failure `rc` of a statement on the book, in the program's words: a wait
  // for another program given up names what is in the way, truthfully.
  [[noreturn]] void Failed(int rc);

 private:
  class Watcher;
  void Begin(const char* sql);
  BookState Written() const;
  void Run(const char* sql);
  void TakeSnapshot();
  [[noreturn]] void RefuseBusy();
  void Diagnose();
  static int OnBusy(void* self, int count);

  std::string book_;
  Access access_;
  FileSystem& files_;
  Progress progress_;
  // Declared in the order of their lives: the program's own handle of the file (for its stamp)
  // outlives SQLite's, and the watching file system outlives the connection.
  std::unique_ptr<SharedFile> own_;
  std::unique_ptr<Watcher> watcher_;
  Db db_;
  int64_t waitStart_ = 0;
  std::exception_ptr interrupted_;
  std::unique_ptr<SharedFile> bookFile_, logFile_;
  std::optional<CommittedLog> log_;
  std::optional<CommittedBook> snapshot_;
  BookState state_;
};

// The connection of a SharedBook for a save's statements, once the book's pages are walked: the
// reader's defences and its budget of steps in proportion to the pages walked (`bytes`), room for
// the journal's lines in a statement, and SQLite's failures in SharedBook's words.
class SharedConnection : public ReadConnection {
 public:
  // `memory`, where given, is SQLite's budget while the book's schema is parsed and checked
  // (until Budgeted(nullptr)).
  SharedConnection(SharedBook& book, uint64_t bytes, const Progress& progress,
                   const SqliteMemory* memory = nullptr);
  void Budgeted(const SqliteMemory* memory) noexcept { memory_ = memory; }

 private:
  void Raise(int rc) const override;

  SharedBook& book_;
};

// Where tests make SQLite's writes of a book fail as a full disk fails them: called before each
// write SQLite makes to a book or its rollback journal or log, with its number (from 1 for each opened
// book); true fails it. An empty hook lets every write through.
using SqliteWriteHook = std::function<bool(int write)>;
void SetSqliteWriteHook(SqliteWriteHook hook);

// Whether the open file `file` begins as an SQLite database does (a header SQLite takes for one),
// so that SQLite's own file layer may open it (a file of any other kind, SQLite could give side
// files it made for it).
bool StartsAsDatabase(SharedFile& file);

}  // namespace regfile::book
