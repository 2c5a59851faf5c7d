/*
 * Creates the QApplication, which must exist before any widget, then runs RegisterMain.
 */
#include <QApplication>

#include "app.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  return RegisterMain(app);
}
