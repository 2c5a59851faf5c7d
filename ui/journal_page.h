// The page "Журнал": the journal's lines in a grid, newest last, with a filter by member and by
// period above it, the button "Выписка по члену..." (while the filter keeps one member's lines)
// and the button "Сторно" (both also on the grid's context menu). The grid's model reads the
// journal itself: no line is kept as text, so a journal of millions of postings opens and scrolls
// as a short one does. The filter changes nothing in the tables and runs no command; "Сторно" and
// the member's account are the window's commands (TForm1::ReverseClick, MemberAccountClick).
#pragma once

#include <QAbstractTableModel>
#include <QObject>
#include <optional>

#include "register/journal_view.h"
#include "register/member_account.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace ui {

class JournalModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  JournalModel(const reg::Journal& journal, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Tells the view of the lines of operations appended since, or of a journal read anew; the
  // marks of earlier lines are drawn again.
  void Sync();
  void SetFilter(reg::JournalFilter filter);
  const reg::JournalLines& Lines() const { return lines_; }

 private:
  const reg::Journal& journal_;
  reg::JournalLines lines_;
  int shownRows_ = 0;
  std::size_t shownOps_ = 0;
};

class JournalPage : public QObject {
  Q_OBJECT
 public:
  // Lays the page out on `page`, around `grid`, which shows `model`; `ids` are the register's
  // members, whom the filter's lines name.
  JournalPage(QWidget* page, QTableView* grid, JournalModel* model, const reg::EntryIds& ids);

  QTableView* Grid;
  QLineEdit* Member;  // part of a name, or a number
  QLineEdit* From;    // the period's first day
  QLineEdit* To;      // the period's last day
  QLabel* Note;       // the lines shown, or what of the filter was not understood
  QPushButton* ReverseButton;
  QAction* ReverseItem;  // the grid's context menu
  QPushButton* AccountButton;  // "Выписка по члену...", enabled while one member is kept
  QAction* AccountItem;        // the same on the grid's context menu

  JournalModel& Model() const { return *model_; }
  // The operation of the grid's current line, or nothing.
  std::optional<std::size_t> CurrentOperation() const;
  // Makes the operation's last line the current one and scrolls to it.
  void ShowOperation(std::size_t op);
  // Follows the journal after a command.
  void Sync();
  // The one member whose lines the filter keeps, found by identity; nothing when it keeps the
  // lines of several, or names none.
  std::optional<reg::MemberRef> KeptMember() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FilterChanged();
  void ShowNote();

  QWidget* page_;
  JournalModel* model_;
  const reg::EntryIds& ids_;
  QString dateNote_;  // a period field whose text is no date
};

}  // namespace ui
