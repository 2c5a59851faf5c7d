/*
 * Loads SQLite once for the process, and turns its handles and result codes into owning objects
 * and exceptions. The write connection's calls end in its Failed when SQLite reports an error, so
 * a caller that gets control back knows the step succeeded.
 */
#include "book_sqlite.h"

#include <new>

#include "file_access.h"
#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile::book {

const sqlite::Api& Sqlite() {
  static const sqlite::Api* ready = nullptr;
  if (ready) return *ready;
  const sqlite::Api& api = sqlite::Load();
  // SQLite accepts this setting only before it is initialized. `ready` is set last, so a failed
  // start is tried again by the next call.
  api.config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (api.initialize() != SQLITE_OK) throw std::bad_alloc();
  ready = &api;
  return api;
}

void Fail(std::string_view utf8Message) {
  throw reg::Exception(reg::cp1251::FromUtf8(utf8Message), std::string(utf8Message));
}

void CloseDb::operator()(sqlite3* db) const noexcept {
  // With statements still unfinalized, close_v2 puts off the release until the last one is
  // finalized.
  Sqlite().close_v2(db);
}

void FinalizeStatement::operator()(sqlite3_stmt* s) const noexcept {
  Sqlite().finalize(s);
}

Statement PrepareStatement(sqlite3* db, std::string_view sql, int& rc) {
  sqlite3_stmt* s = nullptr;
  // The length is passed, so `sql` needs no terminating zero. Only its first statement is
  // compiled, and the result is null on an error.
  rc = Sqlite().prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  return Statement(s);
}

std::string SqliteWords(sqlite3* db) {
  // SQLite's message is about the latest call on `db`, so take it before making another.
  return std::string(" (") + Sqlite().errmsg(db) + ")";
}

void WriteConnection::Failed(int rc) const {
  Check(fileFailure_);
  // The low byte is the primary code: the extended 266 (a failed read) gives 10, SQLITE_IOERR.
  if ((rc & 0xFF) == SQLITE_NOMEM) throw std::bad_alloc();
  Fail("Книгу не удалось составить" + SqliteWords(db_));
}

Statement WriteConnection::Prepare(std::string_view sql) const {
  int rc = SQLITE_OK;
  Statement s = PrepareStatement(db_, sql, rc);
  if (rc != SQLITE_OK) Failed(rc);
  return s;
}

void WriteConnection::Execute(const std::string& sql) const {
  const int rc = Sqlite().exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Failed(rc);
}

void WriteConnection::Run(sqlite3_stmt* s) const {
  const int rc = Sqlite().step(s);
  // A statement that returns a row counts as failed too. The reset keeps the bound values and lets
  // the statement be bound and run again.
  if (rc != SQLITE_DONE) Failed(rc);
  Sqlite().reset(s);
}

}  // namespace regfile::book
