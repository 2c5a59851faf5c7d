#include "book/read_connection.h"

#include "book/book.h"
#include "book/sqlite_memory.h"
#include "book/structure.h"
#include "files/access.h"

namespace regfile::book {

namespace {

// SQLite runs a progress callback every this many steps of a statement.
constexpr int kStepsBetweenChecks = 1000;

[[noreturn]] void Unprotected(const char* what) {
  Fail(std::string("Книги недоступны: SQLite не включил защиту ") + what);
}

}  // namespace

void Harden(sqlite3* db, const sqlite::Api& api, const std::function<void(int rc)>& failed) {
  struct Switch {
    int op;
    int value;
    const char* name;
  };
  static constexpr Switch kSwitches[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1, "SQLITE_DBCONFIG_DEFENSIVE"},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "SQLITE_DBCONFIG_TRUSTED_SCHEMA"},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, "SQLITE_DBCONFIG_ENABLE_TRIGGER"},
      {SQLITE_DBCONFIG_ENABLE_VIEW, 0, "SQLITE_DBCONFIG_ENABLE_VIEW"},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, "SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION"},
      {SQLITE_DBCONFIG_DQS_DDL, 0, "SQLITE_DBCONFIG_DQS_DDL"},
      {SQLITE_DBCONFIG_DQS_DML, 0, "SQLITE_DBCONFIG_DQS_DML"},
  };
  for (const Switch& s : kSwitches) {
    int now = -1;
    if (api.db_config(db, s.op, s.value, &now) != SQLITE_OK || now != s.value)
      Unprotected(s.name);
  }
  if (!SqliteMemoryCounted()) Unprotected("SQLITE_CONFIG_MALLOC (учёт её памяти)");
  // The depth of expressions, the arguments of a function, the operations of a statement and the
  // columns of a table or an index stay at SQLite's defaults, and a statement may be as long as
  // the schema's definitions together (CheckPages): a tool's partial, expression and wide indexes
  // need them, and what the file's schema can make of them is bounded by SQLite's budgets of
  // memory and steps.
  struct Limit {
    int id;
    int value;
    const char* name;
  };
  static constexpr Limit kLimits[] = {
      {SQLITE_LIMIT_LENGTH, kMaxTextBytes, "SQLITE_LIMIT_LENGTH"},
      {SQLITE_LIMIT_SQL_LENGTH, static_cast<int>(kMaxSchemaBytes), "SQLITE_LIMIT_SQL_LENGTH"},
      {SQLITE_LIMIT_COLUMN, kMaxColumns, "SQLITE_LIMIT_COLUMN"},
      {SQLITE_LIMIT_COMPOUND_SELECT, 3, "SQLITE_LIMIT_COMPOUND_SELECT"},
      {SQLITE_LIMIT_ATTACHED, 0, "SQLITE_LIMIT_ATTACHED"},
      {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50, "SQLITE_LIMIT_LIKE_PATTERN_LENGTH"},
      {SQLITE_LIMIT_VARIABLE_NUMBER, 16, "SQLITE_LIMIT_VARIABLE_NUMBER"},
      {SQLITE_LIMIT_TRIGGER_DEPTH, 1, "SQLITE_LIMIT_TRIGGER_DEPTH"},
      {SQLITE_LIMIT_WORKER_THREADS, 0, "SQLITE_LIMIT_WORKER_THREADS"},
  };
  for (const Limit& l : kLimits) {
    api.limit(db, l.id, l.value);
    if (api.limit(db, l.id, -1) != l.value) Unprotected(l.name);
  }
  // Settings made by statements, each read back: damaged pages found as they are read, temporary
  // data kept in memory (the book's file system holds no other file). Nothing of the file is
  // mapped into memory: the book's file system offers no mapping.
  struct Pragma {
    const char* set;
    const char* read;
    int64_t value;
  };
  static constexpr Pragma kPragmas[] = {
      {"PRAGMA cell_size_check = ON", "PRAGMA cell_size_check", 1},
      {"PRAGMA temp_store = MEMORY", "PRAGMA temp_store", 2},
      {"PRAGMA trusted_schema = OFF", "PRAGMA trusted_schema", 0},
  };
  for (const Pragma& p : kPragmas) {
    int rc = api.exec(db, p.set, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) failed(rc);
    sqlite3_stmt* s = nullptr;
    rc = api.prepare_v2(db, p.read, -1, &s, nullptr);
    if (rc != SQLITE_OK) failed(rc);
    rc = api.step(s);
    const int64_t now = rc == SQLITE_ROW ? api.column_int64(s, 0) : -1;
    api.finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) failed(rc);
    if (now != p.value) Unprotected(p.set + 7);
  }
}

ReadConnection::ReadConnection(sqlite3* db, int opened, uint64_t bytes, const int* fileFailure,
                               Progress progress, Interruption* interruption,
                               const SqliteMemory* memory)
    : Connection(db, Role::Read, fileFailure),
      stepsLeft_(kStepsFloor + kStepsPerByte * static_cast<int64_t>(bytes)),
      progress_(std::move(progress)) {
  interruption_ = interruption;
  memory_ = memory;
  if (opened != SQLITE_OK) Failed(opened);
  if (interruption) {
    interruption->Attach(db_);
    attached_ = interruption;
  }
  // Before anything is read: the schema is read by the first statement.
  Sqlite().progress_handler(db_, kStepsBetweenChecks, OnProgress, this);
  try {
    Harden(db_, Sqlite(), [this](int rc) { Failed(rc); });
  } catch (...) {
    Sqlite().progress_handler(db_, 0, nullptr, nullptr);
    if (attached_) attached_->Detach();
    throw;
  }
}

ReadConnection::~ReadConnection() {
  Sqlite().progress_handler(db_, 0, nullptr, nullptr);
  if (attached_) attached_->Detach();
}

void ReadConnection::Report(int64_t done, int64_t total) {
  done_ = done;
  total_ = total;
  if (progress_) progress_(done, total);
}

int ReadConnection::OnProgress(void* self) {
  auto& connection = *static_cast<ReadConnection*>(self);
  connection.stepsLeft_ -= kStepsBetweenChecks;
  if (connection.stepsLeft_ < 0) {
    connection.exhausted_ = true;
    return 1;  // SQLite stops the statement
  }
  if (!connection.progress_) return 0;
  // Nothing may be raised through SQLite: it is kept, and the statement stopped.
  try {
    connection.progress_(connection.done_, connection.total_);
  } catch (...) {
    connection.interrupted_ = std::current_exception();
    return 1;
  }
  return 0;
}

}  // namespace regfile::book
