// Feeds arbitrary bytes, as the content of a book, to the program's own book reader: the bytes are
// a read-only file of the file access, read through the book's file system by a hardened
// connection within the reader's bounds, exactly as a book opened from a disk.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "memory_file.h"
#include "register/errors.h"
#include "register_file/book/book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  MemoryFile file(data, size);
  try {
    const regfile::book::Contents c = regfile::book::ReadBookFile(file);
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
  return 0;
}
