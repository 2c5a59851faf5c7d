// The least a Qt Widgets program does to show a 900 x 452 window with a tab widget.
#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>

#include "first_paint_probe.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  ProbeFirstPaint(app);
  QMainWindow window;
  auto* tabs = new QTabWidget;
  for (const char* page : {"One", "Two", "Three"}) tabs->addTab(new QWidget, page);
  window.setCentralWidget(tabs);
  window.resize(900, 452);
  window.show();
  return app.exec();
}
