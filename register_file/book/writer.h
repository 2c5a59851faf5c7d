// A book written whole into a file of the file access: a save's new book, or the new contents of
// another database file in work space, before SQLite copies them over its pages.
#pragma once

#include <cstdint>

#include "book/book.h"
#include "book/connection.h"
#include "book/vfs.h"

namespace regfile::book {

// Writes both tables, their row counts, CurRow, the journal and the settings (the book's identity
// `id` among them) into `file`, empty and the writer's alone, as a book with pages of `pageSize`
// bytes, journal off: whole once this returns. The connection stays open on it while this lives.
class WholeBook {
 public:
  WholeBook(SharedFile& file, const reg::Register& state, const std::string& id,
            const Progress& progress, uint32_t pageSize = 65536);
  ~WholeBook();
  WholeBook(const WholeBook&) = delete;
  WholeBook& operator=(const WholeBook&) = delete;
  sqlite3* Handle() const noexcept { return db_.get(); }

 private:
  BookVfs vfs_;
  Db db_;
};

}  // namespace regfile::book
