/*
 * Runs the search over whichever grid the shownGrid_ callback returns at that moment, so a change
 * of page needs no notice here. Shortcuts, the button and Enter in the field all lead to FindNext,
 * which opens the box when there is nothing to search for. The text, grid and position of the last
 * match are kept together, and a search goes on from that position only while text and grid are
 * still the same.
 */
#include "find_box.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <limits>
#include <optional>

#include "register/find.h"
#include "text_edge.h"

namespace ui {

namespace {

constexpr QSize kBoxSize{420, 22};

}  // namespace

FindBox::FindBox(QWidget* window, QWidget* host, QPoint place, std::function<Grid()> shownGrid)
    : QObject(window), host_(host), place_(place), shownGrid_(std::move(shownGrid)) {
  // Window keys: they reach the window before any field of it, so no key filter ever sees them.
  const std::pair<QKeySequence, std::function<void()>> keys[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_F), [this] { Open(); }},
      {QKeySequence(Qt::Key_F3), [this] { FindNext(false); }},
      {QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindNext(true); }},
  };
  for (const auto& [sequence, run] : keys) {
    auto* shortcut = new QShortcut(sequence, window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, run);
  }
}

void FindBox::Make() {
  box_ = new QWidget(host_);
  box_->setObjectName("FindBox");
  box_->setGeometry(QRect(place_, kBoxSize));
  auto* layout = new QHBoxLayout(box_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* label = new QLabel("Найти:", box_);
  field_ = new QLineEdit(box_);
  field_->setAccessibleName("Найти");
  // Lifts QLineEdit's default limit of 32767 characters.
  field_->setMaxLength(std::numeric_limits<int>::max());
  field_->setFixedWidth(150);
  label->setBuddy(field_);
  button_ = new QPushButton("Далее", box_);
  button_->setAccessibleName("Найти далее");
  // Inside a dialog an auto-default button would also answer Enter; here Enter is handled by
  // eventFilter.
  button_->setAutoDefault(false);
  status_ = new QLabel(box_);
  status_->setAccessibleName("Итог поиска");
  layout->addWidget(label);
  layout->addWidget(field_);
  layout->addWidget(button_);
  layout->addWidget(status_, 1);
  QWidget::setTabOrder(field_, button_);
  field_->installEventFilter(this);
  connect(button_, &QPushButton::clicked, this, [this] { FindNext(false); });
}

void FindBox::Open() {
  // A page with its own filter field never shows the box: one left open from another page is
  // hidden and the focus goes to the filter.
  if (QLineEdit* filter = shownGrid_().filter) {
    if (box_) box_->hide();
    filter->setFocus(Qt::ShortcutFocusReason);
    filter->selectAll();
    return;
  }
  if (!box_) Make();
  status_->clear();
  box_->show();
  box_->raise();
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
}

// Focus is tested before hiding, since hiding a widget takes the focus from it. It moves to the
// grid only if it was inside the box, so closing does not pull the user out of another field.
void FindBox::Close() {
  if (!box_ || box_->isHidden()) return;
  const bool focused = box_->isAncestorOf(QApplication::focusWidget());
  box_->hide();
  if (focused) shownGrid_().view->setFocus(Qt::OtherFocusReason);
}

void FindBox::FindNext(bool backward) {
  if (!box_ || field_->text().isEmpty() || shownGrid_().filter) {
    Open();
    return;
  }
  // F3 after Esc: the box returns to show the outcome, but the focus stays where the user is
  // working.
  if (box_->isHidden()) {
    box_->show();
    box_->raise();
  }
  const QString text = field_->text();
  const std::string core = ToCore(text);
  const Grid grid = shownGrid_();
  std::optional<reg::Found> found;
  // A text changed, or another page's grid, starts from the top.
  if (text != foundText_ || grid.view != foundIn_) foundAt_ = {};
  // A text with a character the tables cannot hold is in no cell.
  if (FromCore(core) == text) {
    // The search resumes after foundAt_; an empty position, set above or by a failed search, means
    // from the top.
    found = reg::FindRow(*grid.table, reg::TextFinder(core), foundAt_, backward, grid.order);
  }
  if (!found) {
    foundAt_ = {};
    status_->setText("Не найдено");
    // Nothing found, nothing chosen: the row chosen before is not taken for the one sought.
    grid.view->selectionModel()->clear();
    emit NothingFound();
    return;
  }
  foundText_ = text;
  foundIn_ = grid.view;
  // The pass is kept with the row, because the rows are visited in several passes and the row
  // alone would not tell how far the search had come.
  foundAt_ = {found->row, found->pass};
  // Found rows count from 1 and model rows from 0, so found row 5 is model row 4.
  const QModelIndex row = grid.view->model()->index(found->row - 1, 0);
  grid.view->selectionModel()->setCurrentIndex(
      row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  grid.view->scrollTo(row);
  // A plain match clears the message left by an earlier search; only a wrapped one is announced.
  status_->setText(!found->wrapped ? QString()
                   : backward      ? QStringLiteral("Поиск продолжен с конца")
                                   : QStringLiteral("Поиск продолжен с начала"));
}

bool FindBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      Close();
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Shift+Enter searches backward, as Shift+F3 does. Returning true keeps the key from the
      // field and from whatever would handle Enter after it.
      FindNext(key->modifiers() & Qt::ShiftModifier);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ui
