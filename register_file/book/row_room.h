// The room the fresh tables of a book being read take for their rows, and for what else its lines
// keep, within bounds in proportion to the book's size: a damaged or hostile book whose few rows
// are numbered far apart is refused before the tables grow past what its size warrants.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "book/book.h"
#include "book/connection.h"

namespace regfile::book {

// The tables keep rows in blocks of this many (reg::Table), a handle of 8 bytes a cell.
constexpr int kBlockShift = 10;
constexpr int64_t kBlockBytes = int64_t{8} << kBlockShift;

// The room the fresh tables take for their rows, charged as the rows come: a block of rows when a
// table first gets a row of it, whichever of the book's tables gives the row. Also counts the lines
// of the book each table is given, which bound the rows it may show.
class RowRoom {
 public:
  // What one fresh table has taken.
  struct Filled {
    const reg::Table* table;
    int64_t lines = 0;
    std::vector<uint64_t> blocks;  // a bit for each block of rows charged
    std::size_t last = SIZE_MAX;   // the block charged last
  };

  explicit RowRoom(uint64_t bytes)
      : left_(std::max(kRowRoomFloor, kRowRoomPerByte * static_cast<int64_t>(bytes))) {}

  // What `table` has taken; the same for as long as the room lives.
  Filled& Of(const reg::Table& table) {
    Filled& filled = filled_.try_emplace(&table).first->second;
    filled.table = &table;
    return filled;
  }

  // A line of the book gives its table (`filled`) its row `row`.
  void Line(Filled& filled, int32_t row) {
    ++filled.lines;
    Block(filled, row);
  }

  // Row `row` of the table is written: its block is charged unless the table has it already.
  void Block(Filled& filled, int32_t row) {
    const auto block = static_cast<std::size_t>(row >> kBlockShift);
    if (block == filled.last) return;  // rows come in order: mostly the block of the row before
    filled.last = block;
    std::vector<uint64_t>& blocks = filled.blocks;
    if (block / 64 >= blocks.size()) blocks.resize(block / 64 + 1);
    uint64_t& word = blocks[block / 64];
    const uint64_t bit = uint64_t{1} << (block % 64);
    if (word & bit) return;
    word |= bit;
    left_ -= kBlockBytes * filled.table->ColCount();
    if (left_ < 0) {
      Fail("Книга повреждена: её строки (до " + std::to_string(row) +
           "-й) разбросаны так редко, что таблицам понадобилось бы несоразмерно много "
           "памяти для файла такого размера");
    }
  }

  // `bytes` for line `line` of `table`, kept otherwise than in the tables' blocks.
  void Take(int64_t bytes, std::string_view table, int64_t line) {
    left_ -= bytes;
    if (left_ < 0) {
      Fail("Книга повреждена: её строки (в таблице " + std::string(table) + " до " +
           std::to_string(line) +
           "-й) заняли бы несоразмерно много памяти для файла такого "
           "размера");
    }
  }

 private:
  int64_t left_;
  std::map<const reg::Table*, Filled> filled_;
};

}  // namespace regfile::book
