// The book's reader, for the open and for a save that reads the book back: a book's bytes as
// committed walked and read whole, or the tables of a book whose structure is checked already.
#pragma once

#include <cstdint>

#include "book/book.h"
#include "book/log.h"

namespace regfile::book {

class Connection;
class ReadConnection;

// The book's sizes row, each value within its bounds.
struct BookSizes {
  int32_t registerRows, contributionRows, curRow;
};
BookSizes ReadSizes(const Connection& db);

// Walks the book's pages and checks its definitions, then reads and checks it whole through the
// book's own file system, as OpenBook does; `interruption` may stop it from another thread.
Contents ReadCommitted(CommittedBook& book, const Progress& progress,
                       Interruption* interruption = nullptr);

// Reads the tables, the journal and the settings of a book of format `version` whose identity and
// structure are checked, `bytes` the size of the pages its walk reached (the bounds of the read).
Contents ReadTables(ReadConnection& connection, uint64_t bytes, int version);

// What a window that installs `contents`, read from the book `book` in the state `state`, knows
// of it.
BookLink ReadLink(const std::string& book, const BookState& state, const Contents& contents);

}  // namespace regfile::book
