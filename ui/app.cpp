#include "app.h"

#include <QApplication>

#include "Unit1.h"
#include "app_title.h"

int RegisterMain(QApplication& app) {
  TForm1 form;
  form.AppTitle = ui::ApplicationTitleFor(QCoreApplication::applicationFilePath());
  form.show();
  return app.exec();
}
