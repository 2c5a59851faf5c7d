// The book the log fuzzer reads its logs beside, and the seeds of logs written for it by SQLite
// itself: a book of the program's own writer, rewritten with pages of 1024 bytes (logs of whole
// frames then fit the fuzzer's input size). Made the same way each time, so that a seed's frames
// belong to the fuzzer's book.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "register/register_state.h"
#include "register_file/book/book.h"
#include "register_file/book/sqlite_api.h"

namespace fixed_book {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rewrites the book at `path` with pages of 1024 bytes; false when SQLite failed.
inline bool SmallPages(const std::string& path) {
  const regfile::sqlite::Api& sql = regfile::sqlite::Load();
  sqlite3* db = nullptr;
  const bool done =
      sql.open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sql.exec(db, "PRAGMA page_size = 1024; VACUUM;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sql.close_v2(db);
  return done;
}

// Makes the book at `path`; false when SQLite failed.
inline bool Make(const std::string& path) {
  reg::Register some;
  some.FormCreate("16.12.2026");
  some.Button1Click({"Ivanov", "Tula", "1.12.2026", ""});
  some.Button1Click({"Petrov", "Orel", "", "2.12.2026"});
  some.TabbedNotebook1Change();
  some.Button2Click("2", 1, "750");
  regfile::book::SaveBook(some, path);
  return SmallPages(path);
}

// The book's bytes, made once in a temporary file.
inline const std::string& Bytes() {
  static const std::string bytes = [] {
    const std::string path = "/tmp/register-fuzz-book-" + std::to_string(std::rand()) + ".bdx";
    std::string made = Make(path) ? ReadAll(path) : std::string();
    std::remove(path.c_str());
    return made;
  }();
  return bytes;
}

}  // namespace fixed_book
