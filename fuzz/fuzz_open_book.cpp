// Feeds arbitrary bytes, as the content of a book, to the book reader: the database is opened from
// memory, read-only, with the same defences as a book opened from a file.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "register/errors.h"
#include "register_file/book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
  auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(size ? size : 1));
  if (size) std::memcpy(bytes, data, size);
  if (sqlite3_deserialize(db, "main", bytes, static_cast<sqlite3_int64>(size),
                          static_cast<sqlite3_int64>(size),
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) !=
      SQLITE_OK) {
    std::abort();
  }
  regfile::book::Harden(db);
  try {
    const regfile::book::Contents c = regfile::book::ReadBook(db);
    // What a book gives is within its documented limits.
    const int32_t r1 = c.registerTable.RowCount(), r2 = c.contributions.RowCount();
    if (r1 < 2 || r1 > regfile::book::kMaxRowCount || r2 < 2 ||
        r2 > regfile::book::kMaxRowCount || c.curRow < 0 || c.curRow > regfile::book::kMaxRow) {
      std::abort();
    }
    if (c.registerTable.NextStoredRow(regfile::book::kMaxRow + 1) != -1) std::abort();
  } catch (const reg::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  sqlite3_close(db);
  return 0;
}
