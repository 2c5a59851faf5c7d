// Finding a member: Ctrl+F opens a small find box over the right of the tab row, where the tabs
// leave room; Enter (or its button) selects the first row of the shown page's grid whose cells
// contain the text, F3 and Shift+F3 (and Enter again) the next and the previous match from
// anywhere in the window. A text changed starts again from the top. The rows the text names (its
// number, or a name that begins with it) come first, then the other rows with it, those with it
// in the place ("Откуда") alone last. A find that finds nothing leaves no row current or selected. Esc closes the box. A find
// changes nothing in the tables and runs no command: it only makes the row found the grid's
// current, selected row. The box is made on first use and keeps its text while the program runs.
// A page that finds by a filter of its own (the journal) has Ctrl+F, F3 and Shift+F3 put the
// focus in its filter field instead.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>

#include "register/find.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;

namespace ui {

class FindBox : public QObject {
  Q_OBJECT
 public:
  // The grid of the page shown, and the table it shows; or its filter field, where the page
  // finds by filtering.
  struct Grid {
    QTableView* view;
    const reg::Table* table;
    QLineEdit* filter = nullptr;
    reg::FindOrder order = {};  // the rows the text names first, the places last
  };

  // Binds the keys in `window`; the box, when made, sits in `host` at `place`.
  FindBox(QWidget* window, QWidget* host, QPoint place, std::function<Grid()> shownGrid);

  // Ctrl+F: shows the box, its text selected for typing over.
  void Open();
  // Enter, F3 (forward) and Shift+F3 (backward).
  void FindNext(bool backward);
  // Esc: hides the box; the focus goes to the shown grid.
  void Close();

  // The box's parts, null until it is first opened.
  QWidget* Box() const { return box_; }
  QLineEdit* Field() const { return field_; }
  QLabel* Status() const { return status_; }

 signals:
  // A find found no row: none is current or selected now.
  void NothingFound();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Make();

  QWidget* host_;
  QPoint place_;
  std::function<Grid()> shownGrid_;
  QWidget* box_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* button_ = nullptr;
  QLabel* status_ = nullptr;
  // The last match, of this text in this grid: F3 and Enter go on from it.
  QString foundText_;
  QTableView* foundIn_ = nullptr;
  reg::FindAt foundAt_;
};

}  // namespace ui
