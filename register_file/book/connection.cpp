#include "book/connection.h"

#include <new>

#include "book/book.h"
#include "files/access.h"
#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile::book {

const sqlite::Api& Sqlite() {
  static const sqlite::Api* ready = nullptr;
  if (ready) return *ready;
  const sqlite::Api& api = sqlite::Load();
  api.config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (api.initialize() != SQLITE_OK) throw std::bad_alloc();
  ready = &api;
  return api;
}

void Fail(std::string_view utf8Message) {
  throw reg::Exception(reg::cp1251::FromUtf8(utf8Message), std::string(utf8Message));
}

void CloseDb::operator()(sqlite3* db) const noexcept {
  Sqlite().close_v2(db);
}

void FinalizeStatement::operator()(sqlite3_stmt* s) const noexcept {
  Sqlite().finalize(s);
}

Statement PrepareStatement(sqlite3* db, std::string_view sql, int& rc) {
  sqlite3_stmt* s = nullptr;
  rc = Sqlite().prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  return Statement(s);
}

std::string SqliteWords(sqlite3* db) {
  return std::string(" (") + Sqlite().errmsg(db) + ")";
}

void Connection::Failed(int rc) const {
  Raise(rc);
  std::terminate();  // Raise never returns
}

void Connection::Raise(int rc) const {
  if (interrupted_) std::rethrow_exception(interrupted_);
  if (exhausted_) {
    Fail("Книга повреждена: её чтение заняло бы несоразмерно много времени для файла такого "
         "размера (страницы ссылаются друг на друга по многу раз)");
  }
  if (fileFailure_) Check(*fileFailure_);
  const int primary = rc & 0xFF;
  if (role_ == Role::Write) {
    if (primary == SQLITE_NOMEM) throw std::bad_alloc();
    Fail("Книгу не удалось составить" + SqliteWords(db_));
  }
  // SQLite's memory for a file read is bounded by the checks before: running out of it is the
  // file's doing.
  if (primary == SQLITE_NOMEM) Fail("Книга слишком сложна для чтения" + SqliteWords(db_));
  if (primary == SQLITE_NOTADB) Fail("Файл не является книгой реестра" + SqliteWords(db_));
  if (primary == SQLITE_TOOBIG) {
    Fail("Книга повреждена: текст длиннее " + std::to_string(kMaxTextBytes >> 20) + " МиБ" +
         SqliteWords(db_));
  }
  if (primary == SQLITE_CORRUPT) Fail("Книга повреждена" + SqliteWords(db_));
  Fail("Книгу не удалось прочитать" + SqliteWords(db_));
}

Statement Connection::Prepare(std::string_view sql) const {
  int rc = SQLITE_OK;
  Statement s = PrepareStatement(db_, sql, rc);
  if (rc != SQLITE_OK) Failed(rc);
  return s;
}

void Connection::Execute(const std::string& sql) const {
  const int rc = Sqlite().exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Failed(rc);
}

void Connection::Run(sqlite3_stmt* s) const {
  const int rc = Sqlite().step(s);
  if (rc != SQLITE_DONE) Failed(rc);
  Sqlite().reset(s);
}

bool Connection::Step(sqlite3_stmt* s) const {
  const int rc = Sqlite().step(s);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Failed(rc);
}

int64_t Connection::Integer(std::string_view sql) const {
  const Statement s = Prepare(sql);
  if (!Step(s.get())) Fail("Книга повреждена: запрос «" + std::string(sql) + "» пуст");
  return Sqlite().column_int64(s.get(), 0);
}

std::string Connection::Text(std::string_view sql) const {
  const Statement s = Prepare(sql);
  if (!Step(s.get())) Fail("Книга повреждена: запрос «" + std::string(sql) + "» пуст");
  return ColumnText(s.get(), 0);
}

std::string ColumnText(sqlite3_stmt* s, int column) {
  const auto* p = reinterpret_cast<const char*>(Sqlite().column_text(s, column));
  return std::string(p ? p : "", static_cast<std::size_t>(Sqlite().column_bytes(s, column)));
}

void BindNumber(sqlite3_stmt* s, int index, const std::optional<int32_t>& value) {
  if (value) {
    Sqlite().bind_int(s, index, *value);
  } else {
    Sqlite().bind_null(s, index);
  }
}

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
  if (text.empty()) {
    Sqlite().bind_null(s, index);
  } else {
    Sqlite().bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
}

}  // namespace regfile::book
