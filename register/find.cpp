/*
 * Searches a table's rows for a text by passing both sides through one 256-entry folding table, so
 * case is settled by a lookup per byte. TextFinder folds the sought text once and can then be used
 * on many cells; FindRow walks the rows in a circle and asks it about each stored cell.
 */
#include "find.h"

#include "cp1251.h"

namespace reg {

namespace {

constexpr unsigned char kSmallYo = 0xB8, kSmallYe = 0xE5;

bool RowHas(const Table& table, int32_t row, const TextFinder& finder) {
  const CellText* cells = table.Row(row);
  if (!cells) return false;
  for (int32_t c = 0; c < table.ColCount(); ++c) {
    if (finder.In(cells[c].View())) return true;
  }
  return false;
}

}  // namespace

TextFinder::TextFinder(std::string_view text) {
  // Lower-casing comes first, so the capital 0xA8 turns into 0xB8 and then into 0xE5 as well.
  for (int b = 0; b < 256; ++b) {
    auto lower = static_cast<unsigned char>(cp1251::ToLower(static_cast<char>(b)));
    fold_[static_cast<std::size_t>(b)] = lower == kSmallYo ? kSmallYe : lower;
  }
  for (char c : text) folded_ += static_cast<char>(fold_[static_cast<unsigned char>(c)]);
}

bool TextFinder::In(std::string_view cell) const noexcept {
  const std::size_t n = folded_.size();
  // Keeps the unsigned cell.size() - n below from wrapping round.
  if (cell.size() < n) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(cell.data());
  const auto* sought = reinterpret_cast<const unsigned char*>(folded_.data());
  const unsigned char first = sought[0];
  for (std::size_t i = 0, last = cell.size() - n; i <= last; ++i) {
    if (fold_[bytes[i]] != first) continue;
    std::size_t k = 1;
    while (k < n && fold_[bytes[i + k]] == sought[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

std::optional<Found> FindRow(const Table& table, const TextFinder& finder, int32_t from,
                             bool backward) {
  const int32_t last = table.RowCount() - 1;  // row 0 is the header
  if (last < 1) return std::nullopt;
  if (from < 0 || from > last) from = 0;
  int32_t row = from;
  // Exactly `last` steps visit each row once: with three rows and `from` 2 the order is 3, 1, 2.
  for (int32_t step = 0; step < last; ++step) {
    row = backward ? (row <= 1 ? last : row - 1) : (row >= last ? 1 : row + 1);
    if (RowHas(table, row, finder)) {
      // Round past the end: the row lies on the far side of where the search began.
      return Found{row, from != 0 && (backward ? row >= from : row <= from)};
    }
  }
  return std::nullopt;
}

}  // namespace reg
