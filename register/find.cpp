#include "find.h"

#include "cp1251.h"

namespace reg {

namespace {

constexpr unsigned char kSmallYo = 0xB8, kSmallYe = 0xE5;

// Whether a row with these cells is met in `pass`.
bool RowIn(const CellText* cells, int32_t columns, const TextFinder& finder, int pass,
           int32_t laterColumn) {
  if (!cells) return false;
  for (int32_t c = 0; c < columns; ++c) {
    if (c != laterColumn && finder.In(cells[c].View())) return pass == 0;
  }
  return pass == 1 && finder.In(cells[laterColumn].View());
}

}  // namespace

TextFinder::TextFinder(std::string_view text) {
  for (int b = 0; b < 256; ++b) {
    auto lower = static_cast<unsigned char>(cp1251::ToLower(static_cast<char>(b)));
    fold_[static_cast<std::size_t>(b)] = lower == kSmallYo ? kSmallYe : lower;
  }
  for (char c : text) folded_ += static_cast<char>(fold_[static_cast<unsigned char>(c)]);
}

bool TextFinder::In(std::string_view cell) const noexcept {
  const std::size_t n = folded_.size();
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

bool TextFinder::Begins(std::string_view cell) const noexcept {
  std::size_t start = 0;
  while (start < cell.size() && cell[start] == ' ') ++start;
  const std::size_t n = folded_.size();
  if (cell.size() - start < n) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(cell.data()) + start;
  for (std::size_t k = 0; k < n; ++k) {
    if (fold_[bytes[k]] != static_cast<unsigned char>(folded_[k])) return false;
  }
  return true;
}

std::optional<Found> FindRow(const Table& table, const TextFinder& finder, FindAt from,
                             bool backward, int32_t laterColumn) {
  const int32_t last = table.RowCount() - 1;  // row 0 is the header
  if (last < 1) return std::nullopt;
  const int32_t columns = table.ColCount();
  if (laterColumn >= columns) laterColumn = -1;
  const int passes = laterColumn >= 0 ? 2 : 1;
  // The rows of every pass in one sequence: position p is row p % last + 1 of pass p / last.
  const int64_t positions = int64_t{passes} * last;
  const bool started = from.row >= 1 && from.row <= last && from.pass >= 0 && from.pass < passes;
  const int64_t at = started ? int64_t{from.pass} * last + (from.row - 1) : -1;
  for (int64_t step = 1; step <= positions; ++step) {
    int64_t p;
    if (backward) {
      p = ((started ? at : positions) - step) % positions;
      if (p < 0) p += positions;
    } else {
      p = (at + step) % positions;
    }
    const auto row = static_cast<int32_t>(p % last) + 1;
    const auto pass = static_cast<int>(p / last);
    if (RowIn(table.Row(row), columns, finder, pass, laterColumn)) {
      // Round past the end: the match lies on the far side of where the search began.
      return Found{row, pass, started && (backward ? p >= at : p <= at)};
    }
  }
  return std::nullopt;
}

}  // namespace reg
