#include <QApplication>
#include <QFileInfo>

#include "Unit1.h"
#include "app_title.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  TForm1 form;
  form.AppTitle = ui::ApplicationTitleFor(QCoreApplication::applicationFilePath());
  form.show();
  return app.exec();
}
