// Not a test by itself: the real window in a process of its own, for the tests that kill it
// (test_recovery_window). It shows the window offscreen, does the steps it is given through the
// window's controls and menu, prints "ready", and runs until it is killed.
//   window_driver STEP...
//     open:FILE  saveas:FILE  save  register:NAME  pay:ROW:CONTRIBUTION:AMOUNT  reset  undo
// A failure box or a question is printed on stderr (a question answered "Да").
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <cstdio>

#include "Unit1.h"
#include "notebook.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TForm1 form(QString("14.03.2026"));
  form.ShowFailure = [](const QString&, const QString& text) {
    std::fprintf(stderr, "failure: %s\n", text.toUtf8().constData());
  };
  form.AskQuestion = [](const QString&, const QString& text) {
    std::fprintf(stderr, "question: %s\n", text.toUtf8().constData());
    return true;
  };
  form.AskUser = [](const QString&, const QString& text, const QStringList&) {
    std::fprintf(stderr, "told: %s\n", text.toUtf8().constData());
    return 0;
  };
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  QCoreApplication::processEvents();
  // (Qt's arguments: on Windows the command line in full Unicode, not the code page's argv.)
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QStringList step = arguments[i].split(':');
    const QString what = step.front();
    const QString file = arguments[i].section(':', 1);
    if (what == "open") {
      form.OpenDialog1.Presenter = [file](const ui::TFileDialog&) { return file; };
      form.N3->trigger();
    } else if (what == "saveas") {
      form.SaveDialog1.Presenter = [file](const ui::TFileDialog&) { return file; };
      form.N2->trigger();
    } else if (what == "save") {
      form.N11->trigger();
    } else if (what == "register" && step.size() == 2) {
      form.TabbedNotebook1->Tabs()->setCurrentIndex(0);  // only the page shown takes input
      form.Edit1->setText(step[1]);
      form.Edit2->setText("");
      form.Button1->click();
    } else if (what == "pay" && step.size() == 4) {
      form.TabbedNotebook1->Tabs()->setCurrentIndex(1);
      form.ComboBox2->setCurrentIndex(step[2].toInt() - 1);
      form.Edit5->setText(step[1]);
      form.Edit6->setText(step[3]);
      form.Button2->click();
    } else if (what == "reset") {
      form.TabbedNotebook1->Tabs()->setCurrentIndex(2);
      form.Button3->click();
    } else if (what == "undo") {
      form.UndoItem->trigger();
    } else {
      std::fprintf(stderr, "unknown step %s\n", arguments[i].toUtf8().constData());
      return 2;
    }
  }
  std::puts("ready");
  std::fflush(stdout);
  return QApplication::exec();
}
