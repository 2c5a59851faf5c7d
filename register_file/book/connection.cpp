/*
 * Runs SQLite calls for a book's writer and reader and turns their failures into exceptions.
 * Statements are prepared, stepped and read through a connection, and a result code it does not
 * expect goes through Failed to Raise, which picks the exception from the connection's role, its
 * recorded state and the code. An interruption shares a connection pointer and a flag between two
 * threads under one mutex. The binding and column helpers keep one convention for absent values:
 * they are stored as NULL, and a NULL text is read back as an empty string.
 */
#include "book/connection.h"

#include <new>

#include "book/book.h"
#include "book/sqlite_memory.h"
#include "files/access.h"
#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile::book {

const sqlite::Api& Sqlite() {
  // Made once, from whichever thread comes first; a failure is raised again at the next call.
  static const sqlite::Api& ready = []() -> const sqlite::Api& {
    const sqlite::Api& api = sqlite::Load();
    if (api.initialize() != SQLITE_OK) throw std::bad_alloc();
    return api;
  }();
  return ready;
}

// The exception carries the message twice, converted to Windows-1251 and in the UTF-8 it was given
// in.
void Fail(std::string_view utf8Message) {
  throw reg::Exception(reg::cp1251::FromUtf8(utf8Message), std::string(utf8Message));
}

void Interruption::Interrupt() noexcept {
  // The flag and the pointer change under the same lock as in Attach, so whichever call comes
  // second sees the other's work and no interrupt is lost between them.
  const std::lock_guard<std::mutex> lock(mutex_);
  interrupted_.store(true, std::memory_order_relaxed);
  if (db_) Sqlite().interrupt(db_);
}

void Interruption::Attach(sqlite3* db) noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  db_ = db;
  if (interrupted_.load(std::memory_order_relaxed)) Sqlite().interrupt(db_);
}

void Interruption::Detach() noexcept {
  // Waits for an Interrupt in progress, so once this returns the connection can be closed without
  // another thread still using it.
  const std::lock_guard<std::mutex> lock(mutex_);
  db_ = nullptr;
}

void CloseDb::operator()(sqlite3* db) const noexcept {
  // With close_v2, a connection that still has unfinalized statements is released only when the
  // last of them is finalized.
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

// The order matters: causes recorded outside SQLite come first, because the code SQLite then
// returns is only their consequence and would give a misleading message.
void Connection::Raise(int rc) const {
  if (interrupted_) std::rethrow_exception(interrupted_);
  // Whatever SQLite made of it: its reads and its memory were refused once the open was stopped.
  if (interruption_ && interruption_->Interrupted()) throw Cancelled();
  if (exhausted_) {
    Fail("Книга повреждена: её чтение заняло бы несоразмерно много времени для файла такого "
         "размера (страницы ссылаются друг на друга по многу раз)");
  }
  if (fileFailure_) Check(*fileFailure_);
  // The low byte is the primary code, so extended codes match too: 267 (SQLITE_CORRUPT_VTAB) gives
  // 11, SQLITE_CORRUPT.
  const int primary = rc & 0xFF;
  if (role_ == Role::Write) {
    if (primary == SQLITE_NOMEM) throw std::bad_alloc();
    Fail("Книгу не удалось составить" + SqliteWords(db_));
  }
  if (primary == SQLITE_NOMEM) {
    if (memory_ && memory_->Exceeded()) {
      Fail("Книга слишком сложна для чтения: SQLite понадобилось бы больше " +
           std::to_string(memory_->Limit() >> 20) +
           " МиБ памяти, несоразмерно много для файла такого размера");
    }
    throw std::bad_alloc();  // the system's memory, not the book's budget
  }
  if (primary == SQLITE_NOTADB) Fail("Файл не является книгой реестра" + SqliteWords(db_));
  if (primary == SQLITE_TOOBIG) {
    if (readingRows_) {
      Fail("Книга повреждена: текст длиннее " + std::to_string(kMaxTextBytes >> 20) + " МиБ" +
           SqliteWords(db_));
    }
    Fail("Книга слишком сложна для чтения: значение в её схеме длиннее, чем читает SQLite" +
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
  // A row counts as a failure here as well, so the statement must give none.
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
  // A NULL in the column reads as 0; only a missing row is refused.
  return Sqlite().column_int64(s.get(), 0);
}

std::string Connection::Text(std::string_view sql) const {
  const Statement s = Prepare(sql);
  if (!Step(s.get())) Fail("Книга повреждена: запрос «" + std::string(sql) + "» пуст");
  return ColumnText(s.get(), 0);
}

std::string ColumnText(sqlite3_stmt* s, int column) {
  // The text is asked for before its length, since this call may convert the value to UTF-8 and
  // change its byte count. Taking the length from SQLite keeps any zero bytes inside the text.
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

void BindEntryId(sqlite3_stmt* s, int index, const reg::EntryId& id) {
  if (id.Empty()) {
    Sqlite().bind_null(s, index);
    return;
  }
  unsigned char bytes[16];
  id.ToBytes(bytes);
  // SQLite must take its own copy, as the array ends with this function, before the statement is
  // stepped.
  Sqlite().bind_blob(s, index, bytes, 16, SQLITE_TRANSIENT);
}

}  // namespace regfile::book
