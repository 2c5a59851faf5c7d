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
  bool In(std::string_view cell) const noexcept;

 private:
  std::array<unsigned char, 256> fold_;  // each character's lower case, "ё" as "е"
  std::string folded_;                   // the text sought, folded
};

struct Found {
  int32_t row;
  bool wrapped;  // the search went past the last row (or before the first) to find it
};

// The next shown row of `table` (1 .. RowCount - 1) after `from`, or before it when `backward`,
// with a cell that contains the text, going round past the end; `from` itself comes last. `from`
// 0 starts before the first row (after the last when backward).
std::optional<Found> FindRow(const Table& table, const TextFinder& finder, int32_t from,
                             bool backward);

}  // namespace reg
