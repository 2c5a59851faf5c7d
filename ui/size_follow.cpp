/*
 * Places controls for a larger window from the geometry recorded by Add and AddColumn, not from
 * where they are now, so repeated resizing adds up no errors and shrinking restores the layout.
 * Both must therefore run while the widgets still have their layout sizes, before Apply has moved
 * anything.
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

void SizeFollower::AddColumn(QHeaderView* header, int column) {
  columns_.push_back({header, column, header->sectionSize(column)});
}

void SizeFollower::Apply(QSize added) {
  // A side smaller than the default counts as no growth: (-20, 30) becomes (0, 30).
  added = added.expandedTo(QSize(0, 0));
  if (added == added_) return;
  added_ = added;
  for (const Item& item : items_) {
    // A QPointer becomes null when its widget is destroyed, and the item is then skipped.
    if (!item.widget) continue;
    const auto [left, width] =
        Follow(item.layout.x(), item.layout.width(), item.across, added.width());
    const auto [top, height] =
        Follow(item.layout.y(), item.layout.height(), item.down, added.height());
    if (item.across != Edge::Grow && item.down != Edge::Grow) {
      item.widget->move(left, top);  // a label keeps the size its text gives it
    } else if (item.widget->minimumSize() == item.widget->maximumSize()) {
      // setGeometry alone would be held to the old fixed size, so the limits themselves are
      // changed.
      item.widget->setFixedSize(width, height);  // a fixed size: a scroll area's content
      item.widget->move(left, top);
    } else {
      item.widget->setGeometry(left, top, width, height);
    }
  }
  for (const Column& column : columns_)
    if (column.header) column.header->resizeSection(column.column, column.width + added.width());
}

}  // namespace ui
