/*
 * Places widgets and sizes grid columns for a window larger than its default. Add and AddColumns
 * record the geometry and widths current at the call, so they belong before the first Apply that
 * enlarges anything. Apply computes from those records, not from the present positions, so
 * repeated resizing doesn't accumulate rounding or drift.
 */
#include "size_follow.h"

#include <QHeaderView>
#include <QWidget>

namespace ui {

namespace {

// A side's start and length, moved or grown by `added`.
std::pair<int, int> Follow(int start, int length, SizeFollower::Edge edge, int added) {
  switch (edge) {
    case SizeFollower::Edge::Move:
      return {start + added, length};
    case SizeFollower::Edge::Grow:
      return {start, length + added};
    case SizeFollower::Edge::Stay:
      break;
  }
  return {start, length};
}

}  // namespace

void SizeFollower::Add(QWidget* widget, Edge across, Edge down) {
  items_.push_back({widget, widget->geometry(), across, down});
}

void SizeFollower::AddColumns(QHeaderView* header,
                              std::initializer_list<std::pair<int, int>> columnWeights) {
  Columns grid{header, {}};
  for (const auto& [column, weight] : columnWeights)
    grid.columns.push_back({column, header->sectionSize(column), weight});
  columns_.push_back(std::move(grid));
}

void SizeFollower::Apply(QSize added) {
  added = added.expandedTo(QSize(0, 0));
  // An unchanged size returns early, so an item added after an Apply isn't placed until the added
  // size differs.
  if (added == added_) return;
  added_ = added;
  for (const Item& item : items_) {
    // The QPointer turns null when its widget is destroyed, and the entry is then skipped.
    if (!item.widget) continue;
    const auto [left, width] =
        Follow(item.layout.x(), item.layout.width(), item.across, added.width());
    const auto [top, height] =
        Follow(item.layout.y(), item.layout.height(), item.down, added.height());
    if (item.across != Edge::Grow && item.down != Edge::Grow) {
      item.widget->move(left, top);  // a label keeps the size its text gives it
    } else if (item.widget->minimumSize() == item.widget->maximumSize()) {
      item.widget->setFixedSize(width, height);  // a fixed size: a scroll area's content
      item.widget->move(left, top);
    } else {
      item.widget->setGeometry(left, top, width, height);
    }
  }
  for (const Columns& grid : columns_) {
    if (!grid.header || grid.columns.empty()) continue;
    int weights = 0;
    for (const Column& column : grid.columns) weights += column.weight;
    if (weights <= 0) continue;
    int left = added.width();
    for (std::size_t i = grid.columns.size(); i-- > 0;) {
      const Column& column = grid.columns[i];
      // Shares round down and the first column, reached last, takes the remainder: 10 added pixels
      // with weights 2 and 1 give the second column 3 and the first 7, so the sum is exact.
      const int share = i == 0 ? left : added.width() * column.weight / weights;
      left -= share;
      grid.header->resizeSection(column.column, column.width + share);
    }
  }
}

}  // namespace ui
