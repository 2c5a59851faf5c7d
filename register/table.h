// A grid of text cells addressed by (column, row), both from 0; row 0 is the header row.
//
// A cell's text is kept independently of the row count: a cell never written reads as empty,
// lowering the row count hides rows without clearing them and raising it shows their old texts
// again. Any cell at column >= 0 and row >= 0 can be read, also past the row or column count,
// without taking room; a negative column or row raises EListError. Rows live in blocks of 1024,
// allocated when a row of the block is first written, so growing never moves a cell; a write far
// beyond the blocks (more than twice their span away) goes to a side map, so that an isolated
// distant cell never allocates the rows in between.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cell_text.h"

namespace reg {

class Table {
 public:
  Table(int32_t colCount, int32_t rowCount);

  int32_t ColCount() const noexcept { return cols_; }
  int32_t RowCount() const noexcept { return rowCount_; }
  // Shows rows 0 to n - 1; no cell changes. A negative count raises EListError.
  void SetRowCount(int32_t n);

  // The cell's text; the view stays valid until that cell is written again.
  std::string_view Cells(int32_t col, int32_t row) const { return At(col, row).View(); }
  void SetCells(int32_t col, int32_t row, std::string_view text);

  // The stored text itself (shared, not copied, by CopyCells).
  const CellText& At(int32_t col, int32_t row) const;

  // Copies (sharing the texts) or fills the cells of columns firstCol .. lastCol in rows
  // firstRow .. endRow - 1; cells that already hold the text are left as they are.
  void CopyCells(const Table& from, int32_t firstCol, int32_t lastCol, int32_t firstRow,
                 int32_t endRow);
  void FillCells(int32_t firstCol, int32_t lastCol, int32_t firstRow, int32_t endRow,
                 std::string_view text);

  // The first row at or after `row` (>= 0) that may hold a written cell, or -1 when no row does.
  // Rows skipped over hold no written cell; a row returned may hold only empty ones.
  int32_t NextStoredRow(int32_t row) const;

  // The cells of a row (ColCount() of them), or null when none was ever written; valid until the
  // table changes.
  const CellText* Row(int32_t row) const {
    if (row < 0) CheckIndexes(0, row);
    return RowCells(row);
  }
  // The cells of a row for writing them all in one go, as a reader filling a fresh table does.
  // The version grows.
  CellText* WritableRow(int32_t row) { return &Slot(0, row); }

  // Takes every cell and the row count of `other`, which has the same columns; the version keeps
  // growing, so views redraw.
  void Assign(Table&& other);

  // Grows with every change of a cell or of the row count, so a view can tell whether it must
  // redraw.
  uint64_t Version() const noexcept { return version_; }

  // Bytes held by the cells: the handles of every stored row plus the texts' own blocks
  // (a block shared with another table counts in full in each).
  std::size_t MemoryBytes() const;

 private:
  static constexpr int kBlockShift = 10;
  static constexpr int32_t kBlockRows = 1 << kBlockShift;
  static constexpr std::size_t kMinBlocks = 64;

  static void CheckIndexes(int32_t col, int32_t row);
  // As CheckIndexes, and the column must be one of the table's.
  void CheckWritable(int32_t col, int32_t row) const;
  CellText& Slot(int32_t col, int32_t row);
  // The cells of a row, or null when none of them was ever written.
  const CellText* RowCells(int32_t row) const;
  CellText* RowCellsForWrite(int32_t row) { return &Slot(0, row); }
  std::size_t CellsPerBlock() const noexcept {
    return static_cast<std::size_t>(kBlockRows) * cols_;
  }

  struct FreeCells {
    std::size_t count;
    void operator()(CellText* cells) const noexcept;
  };
  using CellBlock = std::unique_ptr<CellText[], FreeCells>;
  static CellBlock NewCells(std::size_t count);

  int32_t cols_;
  int32_t rowCount_;
  uint64_t version_ = 0;
  // Block b holds rows b * kBlockRows .. (b + 1) * kBlockRows - 1, row by row; null until written.
  std::vector<CellBlock> blocks_;
  std::map<int32_t, CellBlock> far_;  // isolated rows past the blocks
};

}  // namespace reg
