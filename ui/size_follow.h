// The pages follow the window's size. At the window's default size or smaller every control stands
// where the layout puts it (a smaller window scrolls); what a larger window adds goes to the grids,
// which grow by all of it, while the controls beside and below them keep their distance from the
// right and bottom edges; a grid's columns may share the added width as well.
#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <initializer_list>
#include <utility>
#include <vector>

class QHeaderView;
class QWidget;

namespace ui {

class SizeFollower {
 public:
  // How a control follows the added width (across) and height (down).
  enum class Edge { Stay, Move, Grow };

  // Records `widget`'s layout geometry, from which Apply places it.
  void Add(QWidget* widget, Edge across, Edge down);
  // Records the widths of a grid's columns, which share the added width by their weights (the
  // first column takes what division leaves over).
  void AddColumns(QHeaderView* header, std::initializer_list<std::pair<int, int>> columnWeights);
  // Places everything for a window `added` larger than its default size (no side below 0).
  void Apply(QSize added);
  QSize Added() const { return added_; }

 private:
  struct Item {
    QPointer<QWidget> widget;
    QRect layout;
    Edge across, down;
  };
  struct Column {
    int column;
    int width;
    int weight;
  };
  struct Columns {
    QPointer<QHeaderView> header;
    std::vector<Column> columns;
  };
  std::vector<Item> items_;
  std::vector<Columns> columns_;
  QSize added_{0, 0};
};

}  // namespace ui
