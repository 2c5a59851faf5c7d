/*
 * Finds members as text is typed into a field and lets one be chosen from a list laid over the
 * page. An edit goes through Typed to Search, which fills the matches, makes the first member
 * current and shows the list; Enter or a click then leads to Choose, which reports the table row.
 * The flag typed_ ties this together: it is set while the text is the user's own and has chosen no
 * one, and it decides what Enter, the arrow keys and Refresh do.
 */
#include "member_chooser.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QFocusEvent>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "grid_model.h"
#include "register/register_state.h"
#include "text_edge.h"

namespace ui {

namespace {

constexpr int kListWidth = 377;
constexpr int kLineHeight = 18;
constexpr int kLinesShown = 10;
constexpr int kMargin = 4;  // between the list and the page's edges
// The first three values are also the table's column numbers. kBalance is not: its cells come from
// column 3, 4 or 5 of the table, for the contribution 0, 1 or 2.
enum Column { kNumber, kName, kPlace, kBalance, kColumns };

}  // namespace

// The lines of the list: the members found, with a line before the places found, and one saying
// that there are more (or that there are none). It keeps the rows alone and reads their cells
// from the table as they are drawn.
class MemberMatches : public QAbstractTableModel {
 public:
  struct Line {
    enum class Kind : uint8_t { Member, PlacesHeading, More, None };
    Kind kind;
    // Stays 0 for a line that is no member. Row 0 of the table is its header, so RowOfLine can
    // return 0 for "no member" too.
    int32_t row = 0;
    reg::MemberFound::How how = reg::MemberFound::How::Row;
  };

  MemberMatches(const reg::Table& table, std::function<int()> contribution, QObject* parent)
      : QAbstractTableModel(parent), table_(table), contribution_(std::move(contribution)) {}

  // Expects the members found by place to come after the others, since the heading is put in once,
  // before the first of them. Two found by name and three by place give six lines: members at 0
  // and 1, the heading at 2, members at 3 to 5. `searched` is false for a blank field, which then
  // gets no line saying that nothing was found.
  void Set(const reg::MembersFound& found, bool searched) {
    beginResetModel();
    lines_.clear();
    bool places = false;
    for (const reg::MemberFound& member : found.members) {
      if (member.how == reg::MemberFound::How::Place && !places) {
        places = true;
        lines_.push_back({Line::Kind::PlacesHeading});
      }
      lines_.push_back({Line::Kind::Member, member.row, member.how});
    }
    if (found.more) lines_.push_back({Line::Kind::More});
    if (searched && found.members.empty()) lines_.push_back({Line::Kind::None});
    endResetModel();
  }
  const std::vector<Line>& Lines() const { return lines_; }
  bool IsMember(int line) const {
    return line >= 0 && line < static_cast<int>(lines_.size()) &&
           lines_[static_cast<std::size_t>(line)].kind == Line::Kind::Member;
  }
  void BalancesChanged() {
    emit headerDataChanged(Qt::Horizontal, kBalance, kBalance);
    if (!lines_.empty()) emit dataChanged(index(0, kBalance), index(rowCount() - 1, kBalance));
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : kColumns;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Line& line = lines_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    if (line.kind != Line::Kind::Member) {
      if (role == Qt::ForegroundRole) return QColor(0x59, 0x59, 0x59);  // 7:1 on white
      // The text sits in the first column, which Search spans over the whole line.
      if (column != kNumber || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
      switch (line.kind) {
        case Line::Kind::PlacesHeading:
          return QStringLiteral("Совпадения в «Откуда»:");
        case Line::Kind::More:
          return QStringLiteral("Показаны первые %1 — уточните текст").arg(MemberChooser::kLimit);
        default:
          return QStringLiteral("Не найдено");
      }
    }
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: {
        const int contribution = contribution_();
        // Outside 0 to 2 there is no balance column to read: the cells stay empty, and headerData
        // falls back to a general word.
        if (column == kBalance && (contribution < 0 || contribution > 2)) return {};
        const int32_t cell = column == kBalance ? contribution + 3 : column;
        return FromCore(table_.Cells(cell, line.row).substr(0, GridModel::kShownBytes));
      }
      case Qt::FontRole: {
        // The column the text was found in.
        const int found = line.how == reg::MemberFound::How::Row     ? kNumber
                          : line.how == reg::MemberFound::How::Place ? kPlace
                                                                     : kName;
        if (column != found) return {};
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      case Qt::TextAlignmentRole:
        if (column == kNumber || column == kBalance)
          return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
      default:
        return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
      return {};
    switch (section) {
      case kNumber:
        return QStringLiteral("№");
      case kName:
        return QStringLiteral("Ф.И.О.");
      case kPlace:
        return QStringLiteral("Откуда");
      default: {
        const int contribution = contribution_();
        if (contribution < 0 || contribution > 2) return QStringLiteral("Взнос");
        return FromCore(reg::Texts::ContributionItems()[static_cast<std::size_t>(contribution)]);
      }
    }
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    return IsMember(index.row()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
  }

 private:
  const reg::Table& table_;
  std::function<int()> contribution_;
  std::vector<Line> lines_;
};

MemberChooser::MemberChooser(QWidget* page, QRect label, QRect field, const reg::Table& table,
                             std::function<int()> contribution)
    : QObject(page),
      Label(new QLabel(QStringLiteral("Член"), page)),
      Field(new QLineEdit(page)),
      page_(page),
      table_(table),
      matches_(new MemberMatches(table, std::move(contribution), this)) {
  Label->setGeometry(label);
  Label->adjustSize();
  Label->setBuddy(Field);
  Field->setGeometry(field);
  Field->setAccessibleName(QStringLiteral("Член"));
  Field->setAccessibleDescription(
      QStringLiteral("часть фамилии или № строки; стрелки и Enter выбирают из списка"));
  Field->setPlaceholderText(QStringLiteral("фамилия или № строки"));
  Field->setMaxLength(std::numeric_limits<int>::max());

  // textEdited is sent for the user's edits and not for setText, so ShowRow and Choose can write a
  // name into the field without starting a search.
  connect(Field, &QLineEdit::textEdited, this, [this] { Typed(); });
  Field->installEventFilter(this);
  page_->installEventFilter(this);
}

void MemberChooser::MakeList() {
  // Made at the first text typed: a window that never lists a member starts without it.
  // The list takes no focus: the keys stay in the field, and a click on a line chooses it.
  List = new QTableView(page_);
  List->setModel(matches_);
  List->hide();
  List->setFocusPolicy(Qt::NoFocus);
  List->setAccessibleName(QStringLiteral("Найденные члены"));
  List->setEditTriggers(QAbstractItemView::NoEditTriggers);
  List->setSelectionMode(QAbstractItemView::SingleSelection);
  List->setSelectionBehavior(QAbstractItemView::SelectRows);
  List->setShowGrid(false);
  List->setWordWrap(false);
  List->setTabKeyNavigation(false);
  List->setCornerButtonEnabled(false);
  List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  List->verticalHeader()->hide();
  List->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The minimum is set first, because a default size below it would be raised to it, and Place
  // counts on rows of exactly kLineHeight.
  List->verticalHeader()->setMinimumSectionSize(kLineHeight);
  List->verticalHeader()->setDefaultSectionSize(kLineHeight);
  QHeaderView* header = List->horizontalHeader();
  header->setSectionsClickable(false);
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setFixedHeight(kLineHeight);
  header->setMinimumSectionSize(1);
  for (const auto& [column, width] :
       {std::pair{kNumber, 40}, std::pair{kPlace, 90}, std::pair{kBalance, 64}}) {
    header->setSectionResizeMode(column, QHeaderView::Fixed);
    header->resizeSection(column, width);
  }
  header->setSectionResizeMode(kName, QHeaderView::Stretch);
  {
    // The line chosen shows as chosen although the list never has the focus.
    QPalette palette = List->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
      palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    List->setPalette(palette);
  }

  connect(List, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) Choose(index.row());
  });
}

// Asks whether the list itself was hidden; isVisible would also say no while the page around it is
// not shown.
bool MemberChooser::Listed() const {
  return List && !List->isHidden();
}

QString MemberChooser::NameOf(int32_t row) const {
  const QString name = FromCore(table_.Cells(1, row).substr(0, GridModel::kShownBytes));
  return name.isEmpty() ? QStringLiteral("строка %1").arg(row) : name;
}

void MemberChooser::ShowRow(std::optional<int32_t> row) {
  // While Typed is calling Unchosen, a call that comes back here is ignored: it would replace the
  // text being typed.
  if (clearing_) return;
  typed_ = false;
  fromList_ = false;
  shownRow_ = row;
  HideList();
  const QString text = row ? NameOf(*row) : QString();
  // Setting the same text again would move the cursor and drop the undo history.
  if (Field->text() != text) Field->setText(text);
}

// True for an empty field as well; it is false just while typed text has chosen no one.
bool MemberChooser::NamesOneMember() const {
  return !typed_ || Field->text().isEmpty();
}

// Without typed text the field follows `named`, whose name is read anew from the table. Whether
// the row still is the one chosen from the list is worked out before ShowRow, which overwrites
// both shownRow_ and fromList_.
void MemberChooser::Refresh(std::optional<int32_t> named) {
  if (!typed_) {
    const bool fromList = fromList_ && named == shownRow_;
    ShowRow(named);
    fromList_ = fromList;
    return;
  }
  if (Listed() && table_.Version() != searchedVersion_) Search();
}

void MemberChooser::ContributionChanged() {
  matches_->BalancesChanged();
}

int MemberChooser::LineCount() const {
  return matches_->rowCount();
}

int32_t MemberChooser::RowOfLine(int line) const {
  return matches_->IsMember(line) ? matches_->Lines()[static_cast<std::size_t>(line)].row : 0;
}

int MemberChooser::CurrentLine() const {
  const QModelIndex current = List ? List->currentIndex() : QModelIndex();
  return current.isValid() ? current.row() : -1;
}

// typed_ is set before Unchosen runs, so code called from there already sees the new state.
// Unchosen is called at every edit, not just at the first one after a choice.
void MemberChooser::Typed() {
  typed_ = true;
  fromList_ = false;
  shownRow_.reset();
  if (Unchosen) {
    clearing_ = true;
    Unchosen();
    clearing_ = false;
  }
  Search();
}

void MemberChooser::Search() {
  const QString text = Field->text();
  searchedVersion_ = table_.Version();
  if (text.trimmed().isEmpty()) {
    matches_->Set({}, false);
    HideList();
    return;
  }
  if (!List) MakeList();
  const std::string core = ToCore(text);
  reg::MembersFound found;
  // A text with a character the tables cannot hold names no one.
  if (FromCore(core) == text) found = reg::FindMembers(table_, core, kLimit);
  matches_->Set(found, true);
  // A line that is no member is one text across the columns.
  List->clearSpans();
  // The view keeps spans by line number, so those of the last search had to go before the new ones
  // are set.
  for (int line = 0; line < matches_->rowCount(); ++line)
    if (!matches_->IsMember(line)) List->setSpan(line, 0, 1, kColumns);
  const int first = found.members.empty() ? -1 : matches_->IsMember(0) ? 0 : 1;
  if (first >= 0) {
    List->selectionModel()->setCurrentIndex(
        matches_->index(first, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  ShowList();
}

void MemberChooser::ShowList() {
  if (!List || matches_->rowCount() == 0) {
    HideList();
    return;
  }
  Place();
  List->show();
  List->raise();
  if (List->currentIndex().isValid()) List->scrollTo(List->currentIndex());
}

void MemberChooser::HideList() {
  if (List) List->hide();
}

void MemberChooser::Place() {
  const int frame = List->frameWidth();
  const int lines = std::min(matches_->rowCount(), kLinesShown);
  const int wanted = List->horizontalHeader()->height() + lines * kLineHeight + 2 * frame;
  const QRect field = Field->geometry();
  // QRect's bottom is top + height - 1, hence the extra 1. On a page 400 high, a field at 100 and
  // 21 high leaves 400 - 120 - 1 - 8 = 271 below and 92 above; ten lines with a frame of 1 want 18
  // + 180 + 2 = 200 and go below, from 125. With the field at 300, the 71 below are too few, and
  // the list goes above, from 96.
  const int below = page_->height() - field.bottom() - 1 - 2 * kMargin;
  const int above = field.top() - 2 * kMargin;
  // Below the field where the lines fit there, else on the side with more room.
  const bool down = wanted <= below || below >= above;
  // At least 36 pixels, the header and one line, even where neither side has that room.
  const int height = std::max(kLineHeight * 2, std::min(wanted, down ? below : above));
  const int right = page_->width() - 2 * kMargin;
  const int left = std::max(kMargin, right - kListWidth);
  const int top = down ? field.bottom() + 1 + kMargin : field.top() - kMargin - height;
  List->setGeometry(left, top, right - left, height);
}

// Counts members, not lines, and stops at the last one it can reach. With members at 0, 1, 3, 4
// and 5 and the heading at 2, one step down from 1 lands on 3, and nine steps down from 0 end on
// 5. The list must exist; eventFilter makes sure of it by asking Listed first.
void MemberChooser::Move(int by) {
  const int count = matches_->rowCount();
  int line = CurrentLine();
  int target = line;
  for (int step = 0, n = std::abs(by); step < n; ++step) {
    int next = target + (by > 0 ? 1 : -1);
    while (next >= 0 && next < count && !matches_->IsMember(next)) next += by > 0 ? 1 : -1;
    if (next < 0 || next >= count) break;
    target = next;
  }
  if (target == line || !matches_->IsMember(target)) return;
  const QModelIndex index = matches_->index(target, 0);
  List->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  List->scrollTo(index);
}

// A heading, a message line or the -1 of CurrentLine does nothing here.
void MemberChooser::Choose(int line) {
  if (!matches_->IsMember(line)) return;
  const int32_t row = matches_->Lines()[static_cast<std::size_t>(line)].row;
  typed_ = false;
  HideList();
  const QString name = NameOf(row);
  if (Field->text() != name) Field->setText(name);
  if (Chosen) Chosen(row);
  // Set after Chosen has run, since a call of ShowRow from there would clear fromList_ again.
  shownRow_ = row;
  fromList_ = true;
}

// Goes by stages: typed text whose list is hidden opens the list, the next Enter chooses the
// current line, and with a member chosen or the field empty Enter confirms.
void MemberChooser::Enter() {
  if (!typed_ || Field->text().isEmpty()) {
    if (Confirmed) Confirmed();
    return;
  }
  if (!Listed()) {
    ShowList();
    return;
  }
  Choose(CurrentLine());
}

bool MemberChooser::eventFilter(QObject* watched, QEvent* event) {
  if (watched == page_) {
    if (event->type() == QEvent::Resize && Listed()) Place();
    return false;
  }
  if (watched != Field) return false;
  if (event->type() == QEvent::FocusIn) {
    // Back in the field with text that chose no one: the list it named again.
    if (typed_ && !Field->text().trimmed().isEmpty() && !Listed()) ShowList();
    return false;
  }
  if (event->type() == QEvent::FocusOut) {
    // A popup of the field's own (its context menu) keeps the list.
    if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) HideList();
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  const auto& key = *static_cast<QKeyEvent*>(event);
  // Shift is not among these, so Shift with an arrow key still moves in the list.
  if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  switch (key.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      if (!typed_ || Field->text().isEmpty()) return false;
      if (!Listed()) {
        ShowList();
        return true;
      }
      // A page key moves by 9 members, one less than the most lines shown at once.
      const int step =
          key.key() == Qt::Key_PageUp || key.key() == Qt::Key_PageDown ? kLinesShown - 1 : 1;
      Move(key.key() == Qt::Key_Up || key.key() == Qt::Key_PageUp ? -step : step);
      return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The repeats of a held Enter are swallowed; otherwise they would go on from choosing a
      // member to confirming.
      if (key.isAutoRepeat()) return true;
      Enter();
      return true;
    case Qt::Key_Escape:
      // Escape is taken while the list is open; otherwise it goes on to the field and the window.
      if (!Listed()) return false;
      HideList();
      return true;
    default:
      return false;
  }
}

}  // namespace ui
