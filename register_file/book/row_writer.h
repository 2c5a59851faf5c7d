// Rows of a book's table written many to a statement, by statements prepared once for a whole
// save: far fewer of SQLite's steps than one row a statement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "book/connection.h"
#include "book/format.h"
#include "register/cp1251.h"

namespace regfile::book {

// Rows go in by statements of this many: far fewer steps than one row a statement.
constexpr int kRowsPerInsert = 32;
// A value as it is bound: NULL, an integer, a text (UTF-8) or a member's identity. The strings are
// kept from row to row, so that their room is reused.
struct Field {
  enum Kind : uint8_t { kNull, kInteger, kText, kEntry } kind = kNull;
  int64_t integer = 0;
  std::string text;
  reg::EntryId entry;
  void Null() { kind = kNull; }
  void Integer(int64_t value) {
    kind = kInteger;
    integer = value;
  }
  void Number(const reg::CellValue& value) {
    if (value) {
      Integer(*value);
    } else {
      Null();
    }
  }
  // A text; an empty one is NULL.
  std::string& Text() {
    kind = kText;
    text.clear();
    return text;
  }
  void Text(std::string_view value) { Text().assign(value); }
  void Entry(const reg::EntryId& id) {
    kind = id.Empty() ? kNull : kEntry;
    entry = id;
  }
};

// Rows of one table, written kRowsPerInsert at a time by one prepared statement (the rest one by
// one at the end): statements are prepared once for the whole save.
class Rows {
 public:
  Rows(const Connection& db, const TableLayout& table)
      : db_(db),
        columns_(static_cast<int>(table.columns.size())),
        many_(db.Prepare(Sql(table, kRowsPerInsert))),
        one_(db.Prepare(Sql(table, 1))),
        fields_(static_cast<std::size_t>(columns_ * kRowsPerInsert)) {}

  // The fields of the next row, all NULL; the row is written once the statement is full, or by
  // Flush.
  Field* Next() {
    if (pending_ == kRowsPerInsert) {
      for (int k = 0; k < kRowsPerInsert; ++k) Bind(many_.get(), k, k);
      db_.Run(many_.get());
      pending_ = 0;
    }
    Field* row = &fields_[static_cast<std::size_t>(pending_++ * columns_)];
    for (int c = 0; c < columns_; ++c) row[c].Null();
    return row;
  }

  void Flush() {
    for (int k = 0; k < pending_; ++k) {
      Bind(one_.get(), 0, k);
      db_.Run(one_.get());
    }
    pending_ = 0;
  }

 private:
  static std::string Sql(const TableLayout& table, int rows) {
    std::string sql = "INSERT INTO " + std::string(table.name) + " VALUES ";
    for (int r = 0; r < rows; ++r) {
      sql += r ? ",(" : "(";
      for (std::size_t c = 0; c < table.columns.size(); ++c) sql += c ? ",?" : "?";
      sql += ')';
    }
    return sql;
  }

  void Bind(sqlite3_stmt* s, int slot, int row) {
    const Field* fields = &fields_[static_cast<std::size_t>(row * columns_)];
    for (int c = 0; c < columns_; ++c) {
      const int index = slot * columns_ + c + 1;
      const Field& f = fields[c];
      switch (f.kind) {
        case Field::kNull:
          Sqlite().bind_null(s, index);
          break;
        case Field::kInteger:
          Sqlite().bind_int64(s, index, f.integer);
          break;
        case Field::kText:
          BindText(s, index, f.text);
          break;
        case Field::kEntry:
          BindEntryId(s, index, f.entry);
          break;
      }
    }
  }

  const Connection& db_;
  const int columns_;
  Statement many_, one_;
  std::vector<Field> fields_;
  int pending_ = 0;
};

// A Windows-1251 text into a field as UTF-8; an empty one is NULL.
inline void Utf8(std::string_view cp1251, Field& field) {
  if (cp1251.empty()) {
    field.Null();
  } else {
    reg::cp1251::ToUtf8(cp1251, field.Text());
  }
}

}  // namespace regfile::book
