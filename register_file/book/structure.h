// The structure of a book's file checked before SQLite reads any of it, by a small reader of
// SQLite's file format of the program's own: the header, the page size and the page count it
// gives, and every b-tree the schema names (the schema's own first) with its overflow chains.
// Every page may be reached once at most over all of them, and only within the page count, so
// that whatever SQLite later does with the file is in proportion to its pages; the schema's text
// and its number of objects are capped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "book/book.h"
#include "book/log.h"

namespace regfile::book {

// The schema's text, all rows' records together, in bytes, and its number of rows (tables,
// indexes, views, triggers): generous for any tool's indexes.
constexpr int64_t kMaxSchemaBytes = int64_t{1} << 20;
constexpr int kMaxSchemaObjects = 500;
// The columns of a table or an index: SQLite's own default limit.
constexpr int kMaxColumns = 2000;

// A row of the schema (sqlite_schema) as stored: its first five values, each text as it is (a
// value that is no text is refused by the walk, but for a NULL `sql`).
struct SchemaEntry {
  int64_t rowid = 0;
  std::string type, name, table;
  int64_t root = 0;  // 0 for NULL
  std::string sql;
  bool sqlNull = true;
};

struct PageLayout {
  uint32_t pageSize = 0;   // 0: nothing to walk (an empty file, or no SQLite database at all)
  uint32_t pageCount = 0;  // the book's pages, as SQLite counts them
  uint32_t reached = 0;    // those the walk reached: the only ones SQLite reads
  std::array<unsigned char, 100> header{};  // the database header, as committed
  std::vector<SchemaEntry> schema;          // in the order of their row ids
  // The bytes SQLite reads: the pages reached, never the file's length or a stated count.
  uint64_t Bytes() const noexcept { return uint64_t{pageSize} * reached; }
};

// Walks the book as committed, telling `progress` now and then that it goes on (as done 0; at
// least every MiB read, so that what it raises stops the walk at once). Raises reg::Exception
// saying what is wrong. A file that does not begin as an SQLite database is left to SQLite to
// refuse (it reads its header alone).
PageLayout CheckPages(CommittedBook& book, const Progress& progress = {});

// The walk of the schema alone (its own tree, its rows capped as above, their roots within the
// page count): for a book whose other trees are as the program itself last read or wrote them.
// `reached` counts the schema's pages.
PageLayout CheckSchemaPages(CommittedBook& book, const Progress& progress = {});

}  // namespace regfile::book
