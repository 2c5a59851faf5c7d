/*
 * Keeps a grid of texts sparsely: rows live in blocks allocated on first write, and a row far past
 * the last block is held alone in a side map until the blocks grow to reach it. The row's block
 * index decides where to look: below blocks_.size() only the blocks count, from there on only the
 * map. Reads find the row through RowCells() and yield an empty text for what is not stored, while
 * SetCells() compares first and writes through Slot(). The row count is separate from the storage
 * and bounds neither reads nor writes.
 */
#include "table.h"

#include <algorithm>
#include <new>

#include "arena.h"
#include "errors.h"

namespace reg {

namespace {
// At() returns references to this for cells that have no storage, so it has to outlive the call.
const CellText kEmpty;
}  // namespace

EListError EListError::IndexOutOfBounds(long long index) {
  return EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The count travels with the pointer because a block and a side-map row hold different numbers of
// cells, and the arena is given back the size it was asked for.
void Table::FreeCells::operator()(CellText* cells) const noexcept {
  for (std::size_t i = 0; i < count; ++i) cells[i].~CellText();
  arena::Free(cells, count * sizeof(CellText));
}

Table::CellBlock Table::NewCells(std::size_t count) {
  auto* cells = static_cast<CellText*>(arena::Allocate(count * sizeof(CellText)));
  for (std::size_t i = 0; i < count; ++i) new (cells + i) CellText();
  return CellBlock(cells, FreeCells{count});
}

Table::Table(int32_t colCount, int32_t rowCount) : cols_(colCount), rowCount_(rowCount) {}

// Cells past a lowered count are not cleared; raising the count again shows their old texts.
void Table::SetRowCount(int32_t n) {
  if (n < 0) throw EListError::IndexOutOfBounds(n);
  if (n == rowCount_) return;
  rowCount_ = n;
  ++version_;
}

void Table::CheckIndexes(int32_t col, int32_t row) {
  if (row < 0) throw EListError::IndexOutOfBounds(row);
  if (col < 0) throw EListError::IndexOutOfBounds(col);
}

// A column past the last reads as empty, whereas writing to it throws; negative indexes throw in
// both cases.
const CellText& Table::At(int32_t col, int32_t row) const {
  CheckIndexes(col, row);
  if (col >= cols_) return kEmpty;
  const CellText* cells = RowCells(row);
  return cells ? cells[col] : kEmpty;
}

CellText& Table::Slot(int32_t col, int32_t row) {
  CheckWritable(col, row);
  ++version_;  // every caller writes the slot it asks for
  const auto b = static_cast<std::size_t>(row) >> kBlockShift;
  if (b >= blocks_.size()) {
    // Growth is limited so that one distant row does not allocate a long run of block pointers.
    // With 100 blocks, and kMinBlocks no more than 200, a row in block 150 grows the vector to
    // 151, while one in block 200 goes to the map.
    if (b >= std::max(2 * blocks_.size(), kMinBlocks)) {
      auto& cells = far_[row];
      if (!cells) cells = NewCells(static_cast<std::size_t>(cols_));
      return cells[col];
    }
    blocks_.resize(b + 1);
    // Rows that lived in the side map now belong to the blocks.
    const auto end = static_cast<int64_t>(blocks_.size()) * kBlockRows;
    // Lookups stop consulting the map for rows below the new end, so leaving one there would make
    // its texts vanish. The map is ordered by row, so taking from the front until `end` finds them
    // all; the erase frees the old cells.
    while (!far_.empty() && far_.begin()->first < end) {
      const int32_t r = far_.begin()->first;
      auto& block = blocks_[static_cast<std::size_t>(r) >> kBlockShift];
      if (!block) block = NewCells(CellsPerBlock());
      std::move(far_.begin()->second.get(), far_.begin()->second.get() + cols_,
                block.get() + static_cast<std::size_t>(r & (kBlockRows - 1)) * cols_);
      far_.erase(far_.begin());
    }
  }
  auto& block = blocks_[b];
  if (!block) block = NewCells(CellsPerBlock());
  // Cells lie row by row within a block. If blocks had 4 rows and the table 3 columns, row 6,
  // column 1 would be cell 2 * 3 + 1 = 7 of block 1.
  return block[static_cast<std::size_t>(row & (kBlockRows - 1)) * cols_ + col];
}

void Table::CheckWritable(int32_t col, int32_t row) const {
  CheckIndexes(col, row);
  if (col >= cols_) throw EListError::IndexOutOfBounds(col);
}

void Table::SetCells(int32_t col, int32_t row, std::string_view text) {
  CheckWritable(col, row);
  if (At(col, row).View() == text) return;  // also keeps unwritten cells from taking room
  // Built before Slot() may grow the storage that `text` could point into.
  CellText fresh(text);
  Slot(col, row) = std::move(fresh);
}

// Gives the first row at or after `row` that has storage, or -1. Its cells may still all be empty,
// since a block is allocated whole. The map is searched last because its rows all lie past the
// blocks.
int32_t Table::NextStoredRow(int32_t row) const {
  if (row < 0) row = 0;
  const auto blockCount = static_cast<int64_t>(blocks_.size());
  for (int64_t b = static_cast<int64_t>(row) >> kBlockShift; b < blockCount; ++b) {
    if (blocks_[static_cast<std::size_t>(b)]) {
      return std::max<int32_t>(row, static_cast<int32_t>(b << kBlockShift));
    }
  }
  const auto it = far_.lower_bound(row);
  return it == far_.end() ? -1 : it->first;
}

void Table::Assign(Table&& other) {
  if (other.cols_ != cols_) throw EListError::IndexOutOfBounds(other.cols_);
  // Exceeds both tables' versions, so a version remembered from either one does not match the new
  // contents.
  const uint64_t version = version_ + other.version_ + 1;
  blocks_ = std::move(other.blocks_);
  far_ = std::move(other.far_);
  rowCount_ = other.rowCount_;
  version_ = version;
  other.blocks_.clear();
  other.far_.clear();
}

const CellText* Table::RowCells(int32_t row) const {
  const auto b = static_cast<std::size_t>(row) >> kBlockShift;
  if (b < blocks_.size()) {
    const auto& block = blocks_[b];
    return block ? block.get() + static_cast<std::size_t>(row & (kBlockRows - 1)) * cols_ : nullptr;
  }
  if (far_.empty()) return nullptr;
  const auto it = far_.find(row);
  return it == far_.end() ? nullptr : it->second.get();
}

void Table::CopyCells(const Table& from, int32_t firstCol, int32_t lastCol, int32_t firstRow,
                      int32_t endRow) {
  if (firstRow >= endRow || firstCol > lastCol) return;
  CheckWritable(firstCol, firstRow);
  CheckWritable(lastCol, firstRow);
  for (int32_t r = firstRow; r < endRow; ++r) {
    const CellText* src = from.RowCells(r);
    const CellText* dst = RowCells(r);
    for (int32_t c = firstCol; c <= lastCol; ++c) {
      const CellText& text = src && c < from.cols_ ? src[c] : kEmpty;
      // Equal cells are skipped, and an empty source cell does not allocate a row that has no
      // storage.
      if (dst ? dst[c].SameAs(text) : text.Empty()) continue;
      CellText* row = RowCellsForWrite(r);  // blocks never move, so `text` stays valid
      row[c] = text;
      // The row may have just received its storage, so later columns compare with that instead of
      // the earlier null.
      dst = row;
    }
  }
}

void Table::FillCells(int32_t firstCol, int32_t lastCol, int32_t firstRow, int32_t endRow,
                      std::string_view text) {
  if (firstRow >= endRow || firstCol > lastCol) return;
  CheckWritable(firstCol, firstRow);
  CheckWritable(lastCol, firstRow);
  const CellText value(text);
  for (int32_t r = firstRow; r < endRow; ++r) {
    CellText* row = nullptr;
    const CellText* current = RowCells(r);
    for (int32_t c = firstCol; c <= lastCol; ++c) {
      if (current ? current[c].SameAs(value) || current[c].View() == text : text.empty()) continue;
      if (!row) row = RowCellsForWrite(r);
      row[c] = value;
    }
  }
}

// Counts the block pointers, the cells and the texts' heap storage, but not the side map's own
// nodes.
std::size_t Table::MemoryBytes() const {
  std::size_t bytes = blocks_.capacity() * sizeof(blocks_[0]);
  for (const auto& block : blocks_) {
    if (!block) continue;
    bytes += CellsPerBlock() * sizeof(CellText);
    for (std::size_t i = 0; i < CellsPerBlock(); ++i) bytes += block[i].HeapBytes();
  }
  for (const auto& [row, cells] : far_) {
    bytes += cols_ * sizeof(CellText);
    for (int32_t c = 0; c < cols_; ++c) bytes += cells[c].HeapBytes();
  }
  return bytes;
}

}  // namespace reg
