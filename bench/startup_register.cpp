// The program's own start, with the first paint noted.
#include <QApplication>

#include "app.h"
#include "first_paint_probe.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  ProbeFirstPaint(app);
  return RegisterMain(app);
}
