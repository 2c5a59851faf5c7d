/*
 * Turns the selected grid cells into spreadsheet text and puts it on the clipboard. An event
 * filter on the grid catches the copy key and hands the selected indexes to CopiedText, which
 * finds the rectangle around them and writes it cell by cell, quoting through Field.
 */
#include "cell_copy.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTableView>
#include <algorithm>

namespace ui {

namespace {

QString Field(const QString& text) {
  if (!text.contains('\t') && !text.contains('\n') && !text.contains('\r') && !text.contains('"'))
    return text;
  QString quoted = text;
  quoted.replace('"', QStringLiteral("\"\""));
  return '"' + quoted + '"';
}

class CopyKeys : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress ||
        !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
      return false;
    }
    auto* grid = static_cast<QTableView*>(watched);
    const QModelIndexList selected = grid->selectionModel()->selectedIndexes();
    // The key is consumed even with nothing selected, so the view's own copying does not run and
    // the clipboard keeps its content.
    if (!selected.isEmpty()) QApplication::clipboard()->setText(CopiedText(selected));
    return true;
  }
};

}  // namespace

QString CopiedText(const QModelIndexList& selected) {
  if (selected.isEmpty()) return {};
  int top = selected.front().row(), bottom = top;
  int left = selected.front().column(), right = left;
  for (const QModelIndex& index : selected) {
    top = std::min(top, index.row());
    bottom = std::max(bottom, index.row());
    left = std::min(left, index.column());
    right = std::max(right, index.column());
  }
  const QAbstractItemModel* model = selected.front().model();
  QString text;
  for (int row = top; row <= bottom; ++row) {
    // An unselected cell stays empty but keeps its tab, so columns line up: cells (0,0) and (1,1)
    // give "a\t\n\tb\n".
    for (int column = left; column <= right; ++column) {
      if (column > left) text += '\t';
      const QModelIndex index = model->index(row, column);
      // EditRole gives the whole text, where DisplayRole may be cut.
      if (selected.contains(index)) text += Field(index.data(Qt::EditRole).toString());
    }
    text += '\n';
  }
  return text;
}

void EnableCellCopy(QTableView* grid) {
  grid->installEventFilter(new CopyKeys(grid));
}

}  // namespace ui
