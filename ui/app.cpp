#include "app.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>

#include "Unit1.h"
#include "app_title.h"
#include "qt_translations.h"

namespace {

// A standard icon read only when it is first drawn. The menu bar asks for the icon of its
// overflow button as it is made, and reading it loads every image format plugin; the button shows
// only when the menu does not fit, which this window's never does.
class DeferredIcon : public QIconEngine {
 public:
  DeferredIcon(QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QIconEngine* clone() const override { return new DeferredIcon(style_, which_); }

 private:
  QIcon& Icon() {
    if (!loaded_ && style_) icon_ = style_->standardIcon(which_);
    loaded_ = true;
    return icon_;
  }

  QPointer<QStyle> style_;
  QStyle::StandardPixmap which_;
  QIcon icon_;
  bool loaded_ = false;
};

class DeferredIconsStyle : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                     const QWidget* widget) const override {
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
      return QIcon(new DeferredIcon(baseStyle(), which));
    return QProxyStyle::standardIcon(which, option, widget);
  }
};

}  // namespace

int RegisterMain(QApplication& app) {
  QApplication::setStyle(new DeferredIconsStyle);
  // One face for the whole program, its dialogs and menus too: the window's (a second face would
  // be read and laid out beside it for the few texts outside the window).
  QApplication::setFont(TForm1::WindowFont());
  ui::InstallQtTranslations();
  TForm1 form;
  form.AppTitle = ui::ApplicationTitleFor(QCoreApplication::applicationFilePath());
  form.show();
  return app.exec();
}
