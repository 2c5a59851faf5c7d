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
  // Whether `cell` is the text, letters compared as above.
  bool Is(std::string_view cell) const noexcept;

 private:
  std::array<unsigned char, 256> fold_;  // each character's lower case, "ё" as "е"
  std::string folded_;                   // the text sought, folded
};

// Which columns of a table hold an entry's number, name and place (-1: none). A find meets the
// rows in three passes: first the rows the text names (its number, or a name that begins with
// it), then those with the text in another column but the place, then those with it in the place
// alone; so a place named after a surname ("Иваново"), or a patronymic ("Степановна"), never comes
// before the member of that name.
struct FindOrder {
  int32_t numberColumn = -1, nameColumn = -1, placeColumn = -1;
  static constexpr int kPasses = 3;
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
// the text, in the passes of `order`, going round past the end; `from` itself comes last.
std::optional<Found> FindRow(const Table& table, const TextFinder& finder, FindAt from,
                             bool backward, FindOrder order = {});

}  // namespace reg
