// SQLite's memory while it reads a book, counted where it is spent: an allocator put under SQLite
// before it starts counts every allocation it makes on a thread that has a budget (the thread that
// opens a book), and past the budget gives it none. SQLite then stops with SQLITE_NOMEM wherever it
// is (parsing a definition, filling its cache, reading a long text), and the open is refused as too
// complex for its size. Threads without a budget allocate as SQLite would without the allocator.
#pragma once

#include <cstdint>

#include "book/sqlite_api.h"

namespace regfile::book {

class Interruption;

// Puts the counting allocator under SQLite: once, before SQLite starts. False where SQLite has
// already started (another part of the process used it first) and took no allocator.
bool CountSqliteMemory(const sqlite::Api& api);
bool SqliteMemoryCounted() noexcept;

// A budget of SQLite's memory for the calling thread while it lives: what SQLite holds may grow by
// at most `limit` bytes meanwhile. Once `interruption` is interrupted SQLite gets no more memory
// either, which stops it at once where it looks at no interrupt (the parser between words).
class SqliteMemory {
 public:
  SqliteMemory(int64_t limit, const Interruption* interruption = nullptr);
  ~SqliteMemory();
  SqliteMemory(const SqliteMemory&) = delete;
  SqliteMemory& operator=(const SqliteMemory&) = delete;

  int64_t Limit() const noexcept { return limit_; }
  // The most SQLite held beyond what it held before, and whether it asked for more than the limit.
  int64_t Peak() const noexcept { return peak_; }
  bool Exceeded() const noexcept { return exceeded_; }

 private:
  friend struct CountingAllocator;
  // Takes `bytes` more, or sets Exceeded and takes nothing where they do not fit.
  bool Take(int64_t bytes) noexcept;
  // What SQLite holds changed by `bytes` (a block freed, or found larger than taken).
  void Adjust(int64_t bytes) noexcept {
    used_ += bytes;
    if (used_ > peak_) peak_ = used_;
  }

  int64_t limit_;
  const Interruption* interruption_;
  int64_t used_ = 0;
  int64_t peak_ = 0;
  bool exceeded_ = false;
  SqliteMemory* outer_;
};

}  // namespace regfile::book
