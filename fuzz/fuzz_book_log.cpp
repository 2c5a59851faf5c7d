// Feeds arbitrary bytes, as the write-ahead log beside a fixed valid book, to the program's own
// book reader: the log is read as SQLite's format defines it and its committed pages served over
// the book's, all within the reader's checks and bounds.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "fixed_book.h"
#include "memory_file.h"
#include "register/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& book = fixed_book::Bytes();
  if (book.empty()) std::abort();  // SQLite could not make the book
  MemoryFile file(reinterpret_cast<const uint8_t*>(book.data()), book.size());
  MemoryFile log(data, size);
  try {
    const regfile::book::Contents c = regfile::book::ReadBookFile(file, {}, &log);
    const int32_t r1 = c.registerTable.RowCount(), r2 = c.contributions.RowCount();
    if (r1 < 2 || r1 > regfile::book::kMaxRowCount || r2 < 2 || r2 > regfile::book::kMaxRowCount ||
        c.curRow < 0 || c.curRow > regfile::book::kMaxRow) {
      std::abort();
    }
  } catch (const reg::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
