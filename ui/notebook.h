// A tabbed notebook: one row of tabs over a stack of pages, one page shown and enabled at a time.
// OnChange runs before a switch to another page, while the old page is still shown; it never runs
// for the page already shown, nor for the page set while the window is built.
#pragma once

#include <QWidget>
#include <functional>

class QStackedWidget;
class QTabBar;

namespace ui {

class TabbedNotebook : public QWidget {
  Q_OBJECT
 public:
  TabbedNotebook(QWidget* parent, int tabRowHeight);

  // A page's left edge inside the notebook; its top is the tab row's height.
  static constexpr int kPageLeft = 4;

  QWidget* AddPage(const QString& caption);
  QWidget* Page(int index) const;
  int PageIndex() const { return shown_; }
  // Shows a page without running OnChange (the layout's start page).
  void SetPageIndex(int index);
  QTabBar* Tabs() const { return tabs_; }

  // The new page's index and the permission flag, true on entry; false cancels the switch.
  std::function<void(int newTab, bool& allowChange)> OnChange;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void TabPicked(int index);
  void Show(int index);

  QTabBar* tabs_;
  QStackedWidget* pages_;
  int tabRowHeight_;
  int shown_ = -1;
};

}  // namespace ui
