// The rows a book stores, made from the tables: numbers parsed, texts turned into UTF-8, the
// contributions table's own copies kept where they differ from the register's. A row maker does it
// on a thread of its own, a few hand-overs ahead of the writer.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "register/register_state.h"

namespace regfile::book {

struct BookRow {
  int32_t row = 0;
  std::optional<int32_t> number;
  std::array<std::string, 4> texts;  // full name, origin, entry date, exit date; "" is empty
  std::array<std::optional<int32_t>, 3> contributions;
  reg::EntryId id;  // the member's identity
  bool copies = false;  // the contributions table's copies differ from the register's
  std::optional<int32_t> copyNumber;
  std::array<std::string, 2> copyTexts;
};

// Makes row `r` of the tables into `out`: false for a row none of whose cells holds anything.
// Raises reg::Exception for a cell a book cannot hold (a number column holding another text, a
// text past kMaxTextBytes).
bool MakeRow(const reg::Register& state, int32_t r, BookRow& out);

// Calls `each` with every row of either table that may hold a written cell, in order.
template <typename F>
void ForEachStoredRow(const reg::Register& state, F&& each) {
  int32_t row = 1;
  for (;;) {
    const int32_t next1 = state.StringGrid1.NextStoredRow(row);
    const int32_t next2 = state.StringGrid2.NextStoredRow(row);
    if (next1 < 0 && next2 < 0) return;
    row = next1 < 0 ? next2 : next2 < 0 ? next1 : std::min(next1, next2);
    if (!each(row) || row == INT32_MAX) return;
    ++row;
  }
}

// Every cell a book would hold can be held: raises as MakeRow does, before anything is written.
void CheckRows(const reg::Register& state);

// Rows go from the thread that makes them to the writer this many at a time.
constexpr int kRowsPerHandOver = 512;

struct RowHandOver {
  std::vector<BookRow> rows;
  int size = 0;
  std::exception_ptr failure;  // what made the making stop, after the rows before it
  bool last = false;
};

// Makes the rows on a thread of its own. The tables are only read meanwhile (the window may paint
// them; nothing changes them until the save has ended).
class RowMaker {
 public:
  explicit RowMaker(const reg::Register& state);
  ~RowMaker();
  RowMaker(const RowMaker&) = delete;
  RowMaker& operator=(const RowMaker&) = delete;

  // The next hand-over, in row order; give it back with Done.
  RowHandOver* Next();
  void Done(RowHandOver* handOver);

 private:
  void Run();
  RowHandOver* Take();
  void Give(RowHandOver* handOver);

  const reg::Register& state_;
  std::array<RowHandOver, 4> pool_;
  std::deque<RowHandOver*> free_, full_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace regfile::book
