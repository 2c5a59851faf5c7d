/*
 * Turns the register's two tables into BookRow values and hands them to a consumer in batches.
 * MakeRow builds one row; CheckRows runs it for its exceptions alone, while RowMaker runs it on a
 * second thread. Four reused buffers circulate under one mutex: Take draws from free_, Give queues
 * in full_, Next hands out and Done returns. The consumer must stop calling Next after the
 * hand-over marked last, since nothing follows it and the wait would not end.
 */
#include "book/rows.h"

#include <string_view>

#include "book/book.h"
#include "book/format.h"
#include "book/connection.h"
#include "register/arena.h"
#include "register/cp1251.h"

namespace regfile::book {

namespace {

// A cell of a number column holds an integer as IntToStr writes it: no sign but "-", no leading
// zero, within 32 bits.
bool CanonicalInteger(std::string_view text, int32_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  // Ten digits at most keep the sum below well inside 64 bits; "2147483648" passes here and fails
  // the range check. "-0" and "007" are refused here.
  if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && (digits.size() > 1 || negative)))
    return false;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::optional<int32_t> Number(std::string_view text, std::string_view column, int32_t row) {
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  if (!CanonicalInteger(text, value)) {
    // The commands write only numbers to these cells.
    Fail("В строке " + std::to_string(row) + " ячейка «" + std::string(column) +
         "» держит не число: книга такой не вмещает");
  }
  return value;
}

// The limit applies after conversion: a Cyrillic letter is one byte in CP1251 but two in UTF-8.
void Text(std::string_view text, std::string& out, int32_t row) {
  reg::cp1251::ToUtf8(text, out);
  if (out.size() > static_cast<std::size_t>(kMaxTextBytes)) {
    Fail("Текст в строке " + std::to_string(row) + " длиннее " +
         std::to_string(kMaxTextBytes >> 20) + " МиБ: книга такой не вмещает");
  }
}

}  // namespace

bool MakeRow(const reg::Register& state, int32_t r, BookRow& out) {
  static const reg::CellText kNone[6];
  const reg::CellText* r1 = state.StringGrid1.Row(r);
  const reg::CellText* r2 = state.StringGrid2.Row(r);
  if (!r1) r1 = kNone;
  if (!r2) r2 = kNone;
  bool any = false;
  for (int c = 0; c < 5 && !any; ++c) any = !r1[c].Empty();
  for (int c = 0; c < 6 && !any; ++c) any = !r2[c].Empty();
  // `out` is still untouched here, so the caller can reuse it for the next row.
  if (!any) return false;
  out.row = r;
  out.id = state.entryIds.Of(r);
  out.number = Number(r1[0].View(), kEntriesColumns[1].name, r);
  for (int c = 1; c <= 4; ++c) Text(r1[c].View(), out.texts[static_cast<std::size_t>(c - 1)], r);
  for (int k = 0; k < 3; ++k) {
    out.contributions[static_cast<std::size_t>(k)] =
        Number(r2[3 + k].View(), kEntriesColumns[6 + k].name, r);
  }
  // The contributions table's copies of number, name and origin, where they differ from the
  // register's (they equal them after every change of page).
  bool same = true;
  for (int c = 0; c < 3 && same; ++c) same = r2[c].SameAs(r1[c]) || r2[c].View() == r1[c].View();
  out.copies = !same;
  // When the copies match, copyNumber and copyTexts keep what an earlier row left in a reused
  // BookRow; read them only when `copies` is set.
  if (out.copies) {
    out.copyNumber = Number(r2[0].View(), "ledger_copies.number", r);
    Text(r2[1].View(), out.copyTexts[0], r);
    Text(r2[2].View(), out.copyTexts[1], r);
  }
  return true;
}

void CheckRows(const reg::Register& state) {
  BookRow row;
  ForEachStoredRow(state, [&](int32_t r) {
    MakeRow(state, r, row);
    return true;
  });
}

RowMaker::RowMaker(const reg::Register& state) : state_(state) {
  for (auto& handOver : pool_) {
    handOver.rows.resize(kRowsPerHandOver);
    free_.push_back(&handOver);
  }
  // Started last, once the pool and free_ are filled, because Run uses them at once without
  // further setup.
  thread_ = std::thread([this] { Run(); });
}

RowMaker::~RowMaker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

RowHandOver* RowMaker::Next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !full_.empty(); });
  RowHandOver* handOver = full_.front();
  full_.pop_front();
  return handOver;
}

void RowMaker::Done(RowHandOver* handOver) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(handOver);
  }
  changed_.notify_all();
}

void RowMaker::Run() {
  const reg::arena::ThreadStore store;
  RowHandOver* handOver = Take();
  if (!handOver) return;
  try {
    ForEachStoredRow(state_, [&](int32_t row) {
      // The size grows only for a row that holds something. With exactly 1024 such rows, two full
      // hand-overs go out and an empty third carries `last`.
      if (MakeRow(state_, row, handOver->rows[static_cast<std::size_t>(handOver->size)]) &&
          ++handOver->size == kRowsPerHandOver) {
        Give(handOver);
        handOver = Take();
      }
      return handOver != nullptr;
    });
    if (!handOver) return;  // stopped
  } catch (...) {
    // An exception leaving the thread's function would end the program, so it travels in the
    // hand-over; the failed row is not counted in `size`.
    handOver->failure = std::current_exception();
  }
  handOver->last = true;
  Give(handOver);
}

RowHandOver* RowMaker::Take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
  // Stopping wins even when a buffer is free.
  if (stop_) return nullptr;
  RowHandOver* handOver = free_.front();
  free_.pop_front();
  handOver->size = 0;
  handOver->failure = nullptr;
  handOver->last = false;
  return handOver;
}

void RowMaker::Give(RowHandOver* handOver) {
  {
    std::lock_guard lock(mutex_);
    full_.push_back(handOver);
  }
  changed_.notify_all();
}

}  // namespace regfile::book
