// The field "Член" on "Бухгалтер": a member chosen, never guessed. Typing part of a name, or a row
// number (what "№ строки" takes), lists the members it names (№, Ф.И.О., Откуда and the balance of
// the contribution chosen): the row of that number, then the names that begin with the text, then
// the names that contain it, then, under a line of their own, the places that contain it. Up and
// Down move through the list, Enter or a click chooses: the row goes into "№ строки" as if typed
// there. A row typed into "№ строки" or picked in the grid shows its member here. While the field
// holds typed text that chose no member, no amount is booked (NamesOneMember). The list holds the
// first kLimit members, drops over what is below the field (or above it where there is more room)
// and goes when the member is chosen, with Esc, or when the focus leaves the field (coming back
// with the text typed brings it back).
#pragma once

#include <QObject>
#include <QRect>
#include <functional>
#include <optional>

#include "register/member_search.h"
#include "register/table.h"

class QLabel;
class QLineEdit;
class QTableView;
class QWidget;

namespace ui {

class MemberMatches;

class MemberChooser : public QObject {
  Q_OBJECT
 public:
  // The label and the field stand on `page` at the geometries given. `table` is the contributions
  // table; `contribution` tells the contribution chosen (0 to 2, -1 for none).
  MemberChooser(QWidget* page, QRect label, QRect field, const reg::Table& table,
                std::function<int()> contribution);

  QLabel* Label;
  QLineEdit* Field;
  QTableView* List = nullptr;  // the list, made when a text is first typed

  // A member chosen from the list: its table row.
  std::function<void(int32_t row)> Chosen;
  // Enter in the field while it names the member chosen: on to the amount.
  std::function<void()> Confirmed;
  // Typing began in the field: the member chosen before is chosen no more.
  std::function<void()> Unchosen;

  // What "№ строки" names now: the row whose member the field shows, or nothing (an empty field).
  // Typed text in the field gives way to it.
  void ShowRow(std::optional<int32_t> row);
  // Whether an amount may be booked: the field is empty or shows the member chosen, not typed text
  // that chose none.
  bool NamesOneMember() const;
  // Whether the member shown was chosen from the list (not by "№ строки" or the grid).
  bool ChosenFromList() const { return fromList_; }
  // After a command, with what "№ строки" names now: the member's name as the table holds it now,
  // or the list searched again where the table changed.
  void Refresh(std::optional<int32_t> named);
  // The contribution chosen changed: the list shows its balances.
  void ContributionChanged();

  // The list's lines, as shown: a member's table row, or 0 for a line that is no member.
  int LineCount() const;
  int32_t RowOfLine(int line) const;
  int CurrentLine() const;

  static constexpr std::size_t kLimit = 50;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void MakeList();
  bool Listed() const;
  void Typed();
  void Search();
  void ShowList();
  void HideList();
  void Place();
  void Move(int by);
  void Choose(int line);
  void Enter();
  QString NameOf(int32_t row) const;

  QWidget* page_;
  const reg::Table& table_;
  MemberMatches* matches_;
  bool typed_ = false;               // the text was typed, and chose no member yet
  bool fromList_ = false;            // the member shown was chosen from the list
  bool clearing_ = false;            // "№ строки" is being emptied for the text typed
  std::optional<int32_t> shownRow_;  // the row whose member the field shows
  uint64_t searchedVersion_ = 0;
};

}  // namespace ui
