// The reader of a book's tables into fresh ones, on whatever thread it runs: the register's and
// the contributions' rows (the entries, their identities, the copies the contributions table keeps
// of them), the settings, and the journal (a version 2 book's flat lines, or the operations,
// postings and texts of version 3), every row and value checked within bounds in proportion to the
// book's pages. The column readers the loops over millions of lines call are defined here, so
// that both the reading of the tables (contents_rows.cpp) and of the journal
// (contents_journal.cpp) have them inline.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "book/book.h"
#include "book/format.h"
#include "book/read_connection.h"
#include "book/reader.h"
#include "book/row_room.h"
#include "book/sqlite_api.h"
#include "register/cp1251.h"

namespace regfile::book {

// Rows between two reports of progress.
constexpr int32_t kRowsPerReport = 1 << 14;

class ContentsReader {
 public:
  // `bytes`: the book's size as SQLite reads it.
  ContentsReader(ReadConnection& db, Contents& out, uint64_t bytes)
      : db_(db), out_(out), textBytesLeft_(static_cast<int64_t>(bytes)), room_(bytes) {}

  // Every table of the book's lines, each into what it fills, then the row counts from `sizes`,
  // each within the lines the book gives its table.
  void Read(const BookSizes& sizes, int version);

 private:
  // A table of the book: its rows in the order of their numbers (never through an index a tool
  // may have added), each given to `each`, which fills the fresh tables `fills`.
  struct TableRead {
    const TableLayout& layout;
    std::vector<reg::Table*> fills;
    void (ContentsReader::*each)(int32_t row);
  };

  // The tables' rows (contents_rows.cpp).
  int64_t Rows(const TableRead& read, int64_t before, int64_t total);
  void Shown(std::string_view column, const reg::Table& table, int32_t count,
             std::span<const TableRead> reads);
  void ReadEntry(int32_t row);
  void CheckIdentities();
  void ReadCopies(int32_t row);
  void ReadSettings();

  // The journal (contents_journal.cpp).
  void ReadJournal(int64_t before, int64_t total);
  void ReadOperations(int64_t before, int64_t total);

  // The column readers, on the row of the statement Use names.

  // Refuses the book for the value in row `row`, column `col` of the table read: `what`.
  [[noreturn]] void Damaged(int64_t row, int col, std::string_view what) const {
    Fail("Книга повреждена: таблица " + std::string(table_->name) + ", строка " +
         std::to_string(row) + ", столбец «" + std::string(table_->columns[col].name) +
         "»: " + std::string(what));
  }

  // Column `col` of the row the statement is on, as SQLite holds it. Reading the value itself
  // spares the work each column call repeats (the connection's lock, the look for a failed
  // allocation), which counts at millions of lines; SQLite allows it where the connection is
  // used by one thread only, as the reader's is.
  sqlite3_value* Value(int col) const { return api_.column_value(s_, col); }

  // False, with `cell` emptied, for NULL; a value of another type than `type` is refused.
  bool Present(sqlite3_value* value, int col, int type, const char* wrongType, reg::CellText& cell,
               int64_t row) const {
    const int stored = api_.value_type(value);
    if (stored == SQLITE_NULL) {
      cell = reg::CellText();
      return false;
    }
    if (stored != type) Damaged(row, col, wrongType);
    return true;
  }

  // A number column into `cell`: an empty cell for NULL, else a 32-bit integer.
  void ReadNumber(int col, reg::CellText& cell, int32_t row) const {
    sqlite3_value* const stored = Value(col);
    if (!Present(stored, col, SQLITE_INTEGER, "не целое число", cell, row)) return;
    const int64_t value = api_.value_int64(stored);
    if (value < INT32_MIN || value > INT32_MAX) Damaged(row, col, "число не умещается в 32 бита");
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    cell.Assign(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  // A text column into `cell`: an empty cell for NULL.
  void ReadText(int col, reg::CellText& cell, int64_t row) {
    sqlite3_value* const stored = Value(col);
    if (!Present(stored, col, SQLITE_TEXT, "не текст", cell, row)) return;
    const auto* p = reinterpret_cast<const char*>(api_.value_text(stored));
    const int bytes = api_.value_bytes(stored);
    if (!p && bytes > 0) throw std::bad_alloc();
    CountText(bytes);
    if (!reg::cp1251::FromValidUtf8(std::string_view(p ? p : "", static_cast<std::size_t>(bytes)),
                                    text_)) {
      Damaged(row, col, "текст не в UTF-8");
    }
    cell.Assign(text_);
  }

  // The statement whose row the column readers read, and its table for messages.
  void Use(sqlite3_stmt* s, const TableLayout& table) {
    s_ = s;
    table_ = &table;
  }

  // An integer column of any size: false for NULL or another type.
  bool Integer64(int col, int64_t& value) const {
    sqlite3_value* const stored = Value(col);
    if (api_.value_type(stored) != SQLITE_INTEGER) return false;
    value = api_.value_int64(stored);
    return true;
  }

  // A 32-bit integer column: false for NULL.
  bool Integer(int col, int32_t& value, int64_t row) const {
    sqlite3_value* const stored = Value(col);
    const int type = api_.value_type(stored);
    if (type == SQLITE_NULL) return false;
    if (type != SQLITE_INTEGER) Damaged(row, col, "не целое число");
    const int64_t v = api_.value_int64(stored);
    if (v < INT32_MIN || v > INT32_MAX) Damaged(row, col, "число не умещается в 32 бита");
    value = static_cast<int32_t>(v);
    return true;
  }

  // A text column's bytes as SQLite holds them, valid until the next step: empty for NULL.
  // `cap` refuses a text longer than kMaxTextBytes. Its bytes are counted as every text's.
  std::string_view Stored(int col, int64_t row, bool cap) {
    sqlite3_value* const stored = Value(col);
    const int type = api_.value_type(stored);
    if (type == SQLITE_NULL) return {};
    if (type != SQLITE_TEXT) Damaged(row, col, "не текст");
    const auto* p = reinterpret_cast<const char*>(api_.value_text(stored));
    const int bytes = api_.value_bytes(stored);
    if (!p && bytes > 0) throw std::bad_alloc();
    if (cap && bytes > kMaxTextBytes) Damaged(row, col, "текст длиннее 16 МиБ");
    CountText(bytes);
    return {p ? p : "", static_cast<std::size_t>(bytes)};
  }

  // A text column as its UTF-8 bytes (an identity, a time, a file's name), valid until the next
  // step: empty for NULL.
  std::string_view Utf8Text(int col, int64_t row) { return Stored(col, row, true); }

  // A text kept as stored and as the program's text, converted again only when it changes.
  struct Converted {
    std::string utf8, cp1251;
    bool changed = false;  // by the last Converting
    bool valid = false;    // holds a converted text
  };

  // A text column as the program's text (empty for NULL), by way of `last`, which keeps the text
  // of the line before and is converted only when the stored bytes differ from its.
  std::string_view Converting(int col, Converted& last, int64_t row) {
    return Converting(Stored(col, row, false), col, last, row);
  }
  // The same for the text `stored` that column `col` holds.
  std::string_view Converting(std::string_view stored, int col, Converted& last, int64_t row) {
    last.changed = !last.valid || stored != last.utf8;
    if (last.changed) {
      last.valid = false;
      if (!reg::cp1251::FromValidUtf8(stored, last.cp1251)) Damaged(row, col, "текст не в UTF-8");
      last.utf8.assign(stored);
      last.valid = true;
    }
    return last.cp1251;
  }

  // Whether the entry's name in column `col` is `registered`, the text the register shows at the
  // posting's row (then shared, not kept twice); if not, `last` holds the name converted. Most
  // names are the register's: their stored bytes are compared with its text's UTF-8 form, and
  // converted only where they differ.
  bool SharedName(int col, const reg::CellText& registered, Converted& last, int64_t row) {
    const std::string_view stored = Stored(col, row, false);
    if (stored.empty()) {
      Converting(stored, col, last, row);
      return false;
    }
    if (reg::cp1251::SameAsUtf8(registered.View(), stored)) return true;
    return Converting(stored, col, last, row) == registered.View();
  }

  // `bytes` more of the texts read, which all together cannot be longer than the book.
  void CountText(int64_t bytes) {
    textBytesLeft_ -= bytes;
    if (textBytesLeft_ < 0) {
      Fail("Книга повреждена: её тексты вместе длиннее самого файла (одни и те же страницы "
           "отданы нескольким текстам)");
    }
  }

  // A member's identity column: none for NULL, else 16 bytes.
  reg::EntryId EntryIdIn(int col, int64_t row) const {
    sqlite3_value* const stored = Value(col);
    const int type = api_.value_type(stored);
    if (type == SQLITE_NULL) return {};
    if (type != SQLITE_BLOB || api_.value_bytes(stored) != 16)
      Damaged(row, col, "идентификатор не из 16 байт");
    const auto* p = static_cast<const char*>(api_.value_blob(stored));
    if (!p) throw std::bad_alloc();
    const std::optional<reg::EntryId> id = reg::EntryId::FromBytes(std::string_view(p, 16));
    if (!id || id->Empty()) Damaged(row, col, "идентификатор из одних нулей");
    return *id;
  }

  const sqlite::Api& api_ = Sqlite();
  ReadConnection& db_;
  Contents& out_;
  int64_t textBytesLeft_;
  RowRoom room_;
  sqlite3_stmt* s_ = nullptr;
  const TableLayout* table_ = nullptr;
  std::string text_;
  int version_ = kFormatVersion;
  std::size_t identities_ = 0;  // the entries read with an identity
};

}  // namespace regfile::book
