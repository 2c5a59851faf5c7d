/*
 * Keeps a tab bar and a stack of pages in step, with shown_ as the index both return to. A change
 * of tab arrives at TabPicked, which asks OnChange and then either puts the tab back or calls
 * Show; SetPageIndex reaches Show without asking. AddPage, SetPageIndex and a refusal block the
 * tab bar's signals, so they don't set off TabPicked. Pages start disabled, and shown_ is -1 until
 * the first Show.
 */
#include "notebook.h"

#include <QApplication>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

namespace ui {

TabbedNotebook::TabbedNotebook(QWidget* parent, int tabRowHeight)
    : QWidget(parent),
      tabs_(new QTabBar(this)),
      pages_(new QStackedWidget(this)),
      tabRowHeight_(tabRowHeight) {
  tabs_->setDrawBase(true);
  tabs_->setExpanding(false);
  tabs_->setUsesScrollButtons(false);
  tabs_->setFocusPolicy(Qt::StrongFocus);
  pages_->setFrameShape(QFrame::NoFrame);
  connect(tabs_, &QTabBar::currentChanged, this, &TabbedNotebook::TabPicked);
  // Ctrl+Tab and Ctrl+Shift+Tab move to the next and previous page from anywhere inside.
  auto step = [this](int by) {
    // Adding the count keeps the remainder from going negative: with 4 tabs, page 0 and a step of
    // -1, (0 - 1 + 4) % 4 gives 3. Signals stay on here, so OnChange can refuse this move too.
    if (tabs_->count() > 0) tabs_->setCurrentIndex((shown_ + by + tabs_->count()) % tabs_->count());
  };
  for (const auto& [keys, by] :
       {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1}}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [step, by = by] { step(by); });
  }
}

QWidget* TabbedNotebook::AddPage(const QString& caption) {
  auto* page = new QWidget;
  page->setEnabled(false);
  pages_->addWidget(page);
  // The first tab added becomes current at once, which would otherwise run TabPicked.
  const QSignalBlocker quiet(tabs_);
  tabs_->addTab(caption);
  return page;
}

QWidget* TabbedNotebook::Page(int index) const {
  return pages_->widget(index);
}

void TabbedNotebook::SetPageIndex(int index) {
  const QSignalBlocker quiet(tabs_);
  tabs_->setCurrentIndex(index);
  Show(index);
}

void TabbedNotebook::TabPicked(int index) {
  if (index == shown_ || index < 0) return;
  bool allow = true;
  if (OnChange) OnChange(index, allow);
  if (!allow) {
    // The tab bar has already moved when TabPicked runs, so a refusal has to move it back.
    const QSignalBlocker quiet(tabs_);
    tabs_->setCurrentIndex(shown_);
    return;
  }
  // Focus inside the page being left goes to the tab row.
  if (QWidget* focus = QApplication::focusWidget(); focus && pages_->isAncestorOf(focus)) {
    // This comes before Show, which disables the old page; Qt would then move the focus by its own
    // choice.
    tabs_->setFocus(Qt::TabFocusReason);
  }
  Show(index);
}

void TabbedNotebook::Show(int index) {
  if (shown_ >= 0) pages_->widget(shown_)->setEnabled(false);
  pages_->widget(index)->setEnabled(true);
  pages_->setCurrentIndex(index);
  shown_ = index;
}

void TabbedNotebook::resizeEvent(QResizeEvent*) {
  tabs_->setGeometry(0, 0, width(), tabRowHeight_);
  // Each page fills the notebook below the tab row, its origin kPageLeft, tabRowHeight_ inside
  // the notebook; the frame around the pages is drawn in the margin.
  pages_->setGeometry(kPageLeft, tabRowHeight_, width() - 2 * kPageLeft,
                      height() - tabRowHeight_ - kPageLeft);
}

void TabbedNotebook::paintEvent(QPaintEvent*) {
  QStyleOptionTabWidgetFrame frame;
  frame.initFrom(this);
  frame.rect = QRect(0, tabRowHeight_ - 1, width(), height() - tabRowHeight_ + 1);
  frame.shape = QTabBar::RoundedNorth;
  frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  frame.tabBarSize = tabs_->sizeHint();
  frame.tabBarRect = tabs_->geometry();
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

}  // namespace ui
