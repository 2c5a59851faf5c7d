#include "table.h"

#include <algorithm>

#include "errors.h"

namespace reg {

namespace {
const CellText kEmpty;
constexpr int64_t kMinDenseRows = 4096;
}  // namespace

EListError EListError::IndexOutOfBounds(long long index) {
  return EListError("List index out of bounds (" + std::to_string(index) + ")");
}

Table::Table(int32_t colCount, int32_t rowCount) : cols_(colCount), rowCount_(rowCount) {}

void Table::SetRowCount(int32_t n) {
  if (n < 0) throw EListError::IndexOutOfBounds(n);
  rowCount_ = n;
}

void Table::CheckIndexes(int32_t col, int32_t row) {
  if (row < 0) throw EListError::IndexOutOfBounds(row);
  if (col < 0) throw EListError::IndexOutOfBounds(col);
}

const CellText& Table::At(int32_t col, int32_t row) const {
  CheckIndexes(col, row);
  if (col >= cols_) return kEmpty;
  if (row < DenseRows()) return dense_[static_cast<std::size_t>(row) * cols_ + col];
  if (!far_.empty()) {
    const auto it = far_.find(row);
    if (it != far_.end()) return it->second[col];
  }
  return kEmpty;
}

CellText& Table::Slot(int32_t col, int32_t row) {
  CheckIndexes(col, row);
  if (col >= cols_) throw EListError::IndexOutOfBounds(col);
  const int64_t dense = DenseRows();
  if (row < dense) return dense_[static_cast<std::size_t>(row) * cols_ + col];
  if (row < std::max(2 * dense, kMinDenseRows)) {
    dense_.resize(static_cast<std::size_t>(row + 1) * cols_);
    // Rows that lived in the side map now belong to the dense array.
    while (!far_.empty() && far_.begin()->first <= row) {
      const auto& [r, cells] = *far_.begin();
      std::move(cells.get(), cells.get() + cols_,
                dense_.begin() + static_cast<std::ptrdiff_t>(r) * cols_);
      far_.erase(far_.begin());
    }
    return dense_[static_cast<std::size_t>(row) * cols_ + col];
  }
  auto& cells = far_[row];
  if (!cells) cells = std::make_unique<CellText[]>(static_cast<std::size_t>(cols_));
  return cells[col];
}

void Table::SetCells(int32_t col, int32_t row, std::string_view text) {
  if (col >= cols_ && col >= 0 && row >= 0) throw EListError::IndexOutOfBounds(col);
  if (At(col, row).View() == text) return;  // also keeps unwritten cells from taking room
  // Built before Slot() may grow the storage that `text` could point into.
  CellText fresh(text);
  Slot(col, row) = std::move(fresh);
}

void Table::Put(int32_t col, int32_t row, const CellText& text) {
  if (col >= cols_ && col >= 0 && row >= 0) throw EListError::IndexOutOfBounds(col);
  if (At(col, row).SameAs(text)) return;
  CellText copy(text);
  Slot(col, row) = std::move(copy);
}

std::size_t Table::MemoryBytes() const {
  std::size_t bytes = dense_.capacity() * sizeof(CellText);
  for (const CellText& c : dense_) bytes += c.HeapBytes();
  for (const auto& [row, cells] : far_) {
    bytes += cols_ * sizeof(CellText);
    for (int32_t c = 0; c < cols_; ++c) bytes += cells[c].HeapBytes();
  }
  return bytes;
}

}  // namespace reg
