/*
 * Shows the journal's lines in a grid, narrowed by a filter, and says how many of them are in
 * view. A change in one of the three fields builds a new filter, which the model takes inside a
 * reset; the note and the account controls are then set to match. After a command, Sync brings the
 * model level with the journal in the same way. Text, alignment and colour of a cell are worked
 * out when the view asks for them.
 */
#include "journal_page.h"

#include <QAction>
#include <QBrush>
#include <QHeaderView>
#include <QColor>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <limits>

#include "text_edge.h"

namespace ui {

namespace {

using Lines = reg::JournalLines;

// The size is passed along, so the text is not cut at a zero byte inside it.
QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <typename W>
W* Place(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

// lines_ must stay declared before shownRows_ in the class: members are built in that order, and
// shownRows_ is read from lines_. The journal is held by reference and has to outlive the model.
JournalModel::JournalModel(const reg::Journal& journal, QObject* parent)
    : QAbstractTableModel(parent),
      journal_(journal),
      lines_(journal),
      shownRows_(static_cast<int>(lines_.Size())),
      shownOps_(journal.Size()) {}

// Answers with the count last told to the view, not with lines_.Size(), which is already ahead of
// it for a moment while Sync runs. Cells have no children, hence 0 under a valid parent.
int JournalModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shownRows_;
}

int JournalModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Lines::kColumns;
}

QVariant JournalModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const auto line = static_cast<std::size_t>(index.row());
  const auto column = static_cast<Lines::Column>(index.column());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return Utf8(lines_.Text(line, column));
    case Qt::ToolTipRole:
      // A file opened is shown by its name alone; its folders are in the tip.
      if (column == Lines::kOperation) {
        const std::string file = lines_.FileName(line);
        if (!file.empty()) return Utf8(file);
      }
      return {};
    case Qt::TextAlignmentRole:
      if (column == Lines::kNumber || column == Lines::kAmount || column == Lines::kBalance)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case Qt::ForegroundRole:
      // Operations reversed, and their reversals, are grey (still readable: 4.5:1 on white):
      // together they changed nothing.
      if (lines_.Reversed(line) || lines_.IsReversal(line)) return QBrush(QColor(0x76, 0x76, 0x76));
      return {};
    default:
      return {};
  }
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  if (section < 0 || section >= Lines::kColumns) return {};
  return Utf8(Lines::Headers()[static_cast<std::size_t>(section)]);
}

Qt::ItemFlags JournalModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Follow moves lines_ on first, then the view hears of the difference: with 10 lines shown and 13
// now there, rows 10 to 12 are inserted. When the lines were built anew, the old rows say nothing
// about the new ones, so the view is reset instead.
void JournalModel::Sync() {
  const Lines::Followed followed = lines_.Follow();
  const int rows = static_cast<int>(lines_.Size());
  if (followed.anew) {
    beginResetModel();
    shownRows_ = rows;
    shownOps_ = journal_.Size();
    endResetModel();
    return;
  }
  if (rows > shownRows_) {
    beginInsertRows({}, shownRows_, rows - 1);
    shownRows_ = rows;
    endInsertRows();
  }
  // A new operation may be the reversal of an earlier one, whose lines then show its mark.
  if (journal_.Size() != shownOps_ && shownRows_ > 0) {
    // The operation count decides here, not the row count: the filter may keep out the lines of a
    // new operation while an earlier line in view still changes its mark.
    emit dataChanged(index(0, 0), index(shownRows_ - 1, Lines::kColumns - 1));
  }
  shownOps_ = journal_.Size();
}

// The lines also catch up with the journal inside the reset, so both counts stored here are
// current and the next Sync does not tell the same growth again.
void JournalModel::SetFilter(reg::JournalFilter filter) {
  beginResetModel();
  lines_.Follow();
  lines_.SetFilter(std::move(filter));
  shownRows_ = static_cast<int>(lines_.Size());
  shownOps_ = journal_.Size();
  endResetModel();
}

// The grid must already have its model, because moveSection acts on header sections that exist. It
// changes the visual order alone; the column numbers passed to data and headerData stay as they
// were.
JournalPage::JournalPage(QWidget* page, QTableView* grid, JournalModel* model,
                         const reg::EntryIds& ids)
    : QObject(page), Grid(grid), page_(page), model_(model), ids_(ids) {
  auto* memberLabel = Place(new QLabel("Ф.И.О. или №:", page), 8, 12, 76, 13);
  Member = Place(new QLineEdit(page), 88, 8, 160, 21);
  auto* fromLabel = Place(new QLabel("Период с", page), 260, 12, 46, 13);
  From = Place(new QLineEdit(page), 310, 8, 80, 21);
  auto* toLabel = Place(new QLabel("по", page), 396, 12, 14, 13);
  To = Place(new QLineEdit(page), 414, 8, 80, 21);
  Note = Place(new QLabel(page), 506, 4, 150, 28);
  Note->setWordWrap(true);
  AccountButton = Place(new QPushButton("Выписка по члену...", page), 662, 6, 128, 25);
  AccountButton->setAutoDefault(false);
  AccountButton->setToolTip("Выписка по члену, чьи строки оставил фильтр «Ф.И.О. или №»");
  ReverseButton = Place(new QPushButton("Сторно", page), 798, 6, 75, 25);
  ReverseButton->setAutoDefault(false);
  memberLabel->setBuddy(Member);
  fromLabel->setBuddy(From);
  toLabel->setBuddy(To);
  Member->setAccessibleName("Ф.И.О. или №");
  From->setAccessibleName("Период с");
  To->setAccessibleName("Период по");
  Note->setAccessibleName("Строки журнала");
  for (QLineEdit* date : {From, To}) {
    date->setPlaceholderText("дд.мм.гггг");
    date->setMaxLength(32);
  }
  // Lifts the line edit's default limit of 32767 characters, at which a longer text would be cut.
  Member->setMaxLength(std::numeric_limits<int>::max());
  QWidget::setTabOrder(Member, From);
  QWidget::setTabOrder(From, To);
  QWidget::setTabOrder(To, AccountButton);
  QWidget::setTabOrder(AccountButton, ReverseButton);
  QWidget::setTabOrder(ReverseButton, Grid);

  // The day a line's money counts on comes first, before the time it was booked.
  Grid->horizontalHeader()->moveSection(Lines::kDate, 0);
  // A line is one posting: the whole line is selected, and the context menu has "Сторно".
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  ReverseItem = new QAction("Сторно", Grid);
  Grid->addAction(ReverseItem);
  AccountItem = new QAction("Выписка по члену...", Grid);
  Grid->addAction(AccountItem);
  Grid->setContextMenuPolicy(Qt::ActionsContextMenu);

  for (QLineEdit* field : {Member, From, To})
    connect(field, &QLineEdit::textChanged, this, &JournalPage::FilterChanged);
  page_->installEventFilter(this);
  // Nothing has been typed yet, so this call gives the note and the account controls their first
  // state.
  ShowNote();
}

std::optional<std::size_t> JournalPage::CurrentOperation() const {
  const QModelIndex current = Grid->currentIndex();
  if (!current.isValid()) return std::nullopt;
  const Lines::Line line = model_->Lines().At(static_cast<std::size_t>(current.row()));
  return line.op;
}

// An operation without a line in the list leaves the current line and the scroll position alone.
void JournalPage::ShowOperation(std::size_t op) {
  const std::optional<std::size_t> line = model_->Lines().LastLineOf(op);
  if (!line) return;
  const QModelIndex index = model_->index(static_cast<int>(*line), 0);
  Grid->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Grid->scrollTo(index);
}

void JournalPage::Sync() {
  model_->Sync();
  ShowNote();
}

std::optional<reg::MemberRef> JournalPage::KeptMember() const {
  const std::optional<reg::JournalLines::Member> one = model_->Lines().OneMember(ids_);
  if (!one) return std::nullopt;
  // The member's row now: an identity is found wherever it stands.
  return reg::MemberRef{one->id, one->id.Empty() ? one->row : ids_.RowOf(one->id)};
}

// Runs at every change of text, also one made by code, and builds the filter from nothing, so a
// field just emptied drops out of it.
void JournalPage::FilterChanged() {
  reg::JournalFilter filter;
  const QString member = Member->text();
  filter.member = ToCore(member);
  // A character no name of the register can hold is in no name.
  filter.none = FromCore(filter.member) != member;
  // Cleared first, so that a corrected date takes its message away. In the loop the first date not
  // understood gets the note, and a second one does not replace it.
  dateNote_.clear();
  for (auto [field, bound] : {std::pair{From, &filter.from}, std::pair{To, &filter.to}}) {
    const QString text = field->text().trimmed();
    if (text.isEmpty()) continue;
    *bound = reg::DateTyped(ToCore(text));
    if (!*bound && dateNote_.isEmpty())
      dateNote_ = QStringLiteral("Дата «%1» не понята: пишите дд.мм.гггг").arg(text);
  }
  model_->SetFilter(std::move(filter));
  ShowNote();
}

// The account controls are set before the early return, so they follow the filter even while a
// date message takes up the note.
void JournalPage::ShowNote() {
  const bool one = model_->Lines().OneMember(ids_).has_value();
  AccountButton->setEnabled(one);
  AccountItem->setEnabled(one);
  if (!dateNote_.isEmpty()) {
    Note->setText(dateNote_);
    return;
  }
  const reg::JournalLines& lines = model_->Lines();
  Note->setText(lines.Filter().Any()
                    ? QStringLiteral("Показано строк: %1 из %2").arg(lines.Size()).arg(lines.Total())
                    : QStringLiteral("Строк: %1").arg(lines.Total()));
}

bool JournalPage::eventFilter(QObject* watched, QEvent* event) {
  // Shown, the page opens at its newest lines, or at the line chosen before.
  if (watched == page_ && event->type() == QEvent::Show) {
    if (Grid->currentIndex().isValid()) {
      Grid->scrollTo(Grid->currentIndex());
    } else {
      Grid->scrollToBottom();
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ui
