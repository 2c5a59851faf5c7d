// Finding a text in a table's shown rows, as the window's find box does: a cell matches when it
// contains the text, letters compared without regard to case (Latin and Cyrillic) and "ё" taken
// for "е". Texts are Windows-1251.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "table.h"

namespace reg {

class TextFinder {
 public:
  // `text` must not be empty.
  explicit TextFinder(std::string_view text);
  // Whether `cell` contains the text.
  bool In(std::string_view cell) const noexcept;
  // Whether `cell`, its leading blanks skipped, begins with the text.
  bool Begins(std::string_view cell) const noexcept;

 private:
  std::array<unsigned char, 256> fold_;  // each character's lower case, "ё" as "е"
  std::string folded_;                   // the text sought, folded
};

// Where a find stands: the row of its last match (1 .. RowCount - 1) and the pass that found it;
// row 0 is the start, before the first row (after the last going backward).
struct FindAt {
  int32_t row = 0;
  int pass = 0;
};

struct Found {
  int32_t row;
  int pass;
  bool wrapped;  // the search went past the last match (or before the first) to find it
};

// The next shown row of `table` after `from` (before it when `backward`) with a cell that contains
// the text, going round past the end; `from` itself comes last. The rows are met in two passes
// when `laterColumn` names a column (the place, "Откуда"): first the rows with the text in another
// column, then, in pass 1, those with it in that column alone, so that a place named after a
// surname never comes before the member of that name.
std::optional<Found> FindRow(const Table& table, const TextFinder& finder, FindAt from,
                             bool backward, int32_t laterColumn = -1);

}  // namespace reg
