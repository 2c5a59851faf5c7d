#include "find.h"

#include "cp1251.h"

namespace reg {

namespace {

constexpr unsigned char kSmallYo = 0xB8, kSmallYe = 0xE5;

// Whether a row with these cells is met in `pass`. Each pass reads first what rules most rows out:
// the second, the cells but the place; the third, the place.
bool MetIn(int pass, const CellText* cells, int32_t columns, const TextFinder& finder,
           const FindOrder& order) {
  if (!cells) return false;
  const auto named = [&] {
    return (order.numberColumn >= 0 && finder.Is(cells[order.numberColumn].View())) ||
           (order.nameColumn >= 0 && finder.Begins(cells[order.nameColumn].View()));
  };
  const auto elsewhere = [&] {
    for (int32_t c = 0; c < columns; ++c) {
      if (c != order.placeColumn && finder.In(cells[c].View())) return true;
    }
    return false;
  };
  switch (pass) {
    case 0:
      return named();
    case 1:
      return elsewhere() && !named();
    default:
      return finder.In(cells[order.placeColumn].View()) && !elsewhere() && !named();
  }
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

bool TextFinder::Is(std::string_view cell) const noexcept {
  if (cell.size() != folded_.size()) return false;
  for (std::size_t k = 0; k < cell.size(); ++k) {
    if (fold_[static_cast<unsigned char>(cell[k])] != static_cast<unsigned char>(folded_[k]))
      return false;
  }
  return true;
}

std::optional<Found> FindRow(const Table& table, const TextFinder& finder, FindAt from,
                             bool backward, FindOrder order) {
  const int32_t last = table.RowCount() - 1;  // row 0 is the header
  if (last < 1) return std::nullopt;
  const int32_t columns = table.ColCount();
  for (int32_t* column : {&order.numberColumn, &order.nameColumn, &order.placeColumn})
    if (*column >= columns) *column = -1;
  // The passes that can meet a row: the first only where the table has a number or a name, the
  // last only where it has a place.
  const int firstPass = order.numberColumn >= 0 || order.nameColumn >= 0 ? 0 : 1;
  const int passes = order.placeColumn >= 0 ? FindOrder::kPasses : FindOrder::kPasses - 1;
  // The rows of every pass in one sequence: position p is row p % last + 1 of pass
  // firstPass + p / last.
  const int64_t positions = int64_t{passes - firstPass} * last;
  const bool started =
      from.row >= 1 && from.row <= last && from.pass >= firstPass && from.pass < passes;
  const int64_t at = started ? int64_t{from.pass - firstPass} * last + (from.row - 1) : -1;
  for (int64_t step = 1; step <= positions; ++step) {
    int64_t p;
    if (backward) {
      p = ((started ? at : positions) - step) % positions;
      if (p < 0) p += positions;
    } else {
      p = (at + step) % positions;
    }
    const auto row = static_cast<int32_t>(p % last) + 1;
    const auto pass = firstPass + static_cast<int>(p / last);
    if (MetIn(pass, table.Row(row), columns, finder, order)) {
      // Round past the end: the match lies on the far side of where the search began.
      return Found{row, pass, started && (backward ? p >= at : p <= at)};
    }
  }
  return std::nullopt;
}

}  // namespace reg
