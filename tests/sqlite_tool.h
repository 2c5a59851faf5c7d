// Another program's connection to a book in the tests: SQLite's own file layer and its own locks,
// SQLite loaded as the program loads it.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

#include "register_file/book/sqlite_api.h"

struct SqliteTool {
  sqlite3* db = nullptr;
  int opened = SQLITE_OK;  // SQLite's result of the open
  // `flags`: SQLite's open flags (SQLITE_OPEN_CREATE too, for a book the tool makes).
  explicit SqliteTool(const QString& path, int flags = SQLITE_OPEN_READWRITE) {
    opened = Sql().open_v2(path.toUtf8().constData(), &db, flags, nullptr);
  }
  ~SqliteTool() { Sql().close_v2(db); }
  SqliteTool(const SqliteTool&) = delete;
  SqliteTool& operator=(const SqliteTool&) = delete;

  static const regfile::sqlite::Api& Sql() { return regfile::sqlite::Load(); }
  // SQLite's result of running `sql`.
  int Run(const std::string& sql) { return Sql().exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  // The rows of a query, columns joined by '|', rows by '\n' ("error" where it cannot run).
  QString Rows(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (Sql().prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return "error";
    QStringList rows;
    while (Sql().step(s) == SQLITE_ROW) {
      QStringList cells;
      for (int i = 0; i < Sql().column_count(s); ++i) {
        const auto* t = reinterpret_cast<const char*>(Sql().column_text(s, i));
        cells << (t ? QString::fromUtf8(t) : QString("NULL"));
      }
      rows << cells.join('|');
    }
    Sql().finalize(s);
    return rows.join('\n');
  }
  // The first column of a query's first row ("error" where there is none).
  QString Value(const std::string& sql) {
    const QString rows = Rows(sql);
    return rows.isEmpty() ? QString("error") : rows.section('\n', 0, 0).section('|', 0, 0);
  }
};
