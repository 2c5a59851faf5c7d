// Not a test: a payment by member through the real window, for the pictures in the README, saved
// into the folder given. The fresh window's two first pages (screenshot.png, screenshot-ledger.png);
// then 151 members are registered, "Член" is clicked and part of a surname typed, and the list of
// the members it names is saved (screenshot-member.png); then one amount is booked as a treasurer
// does it from the keyboard: Ctrl+A, a part of the name, Enter (the member goes into "№ строки",
// the focus on to "Сумма"), the amount, Enter (screenshot-payment.png); then the window is
// maximised (screenshot-maximised.png). Prints the status line.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTableView>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "Unit1.h"
#include "find_box.h"
#include "notebook.h"
#include "qt_translations.h"
#include "status_line.h"

namespace {

const char* const kSurnames[] = {
    "Иванов",   "Смирнов",  "Кузнецов", "Попов",    "Васильев", "Петров",   "Соколов",
    "Михайлов", "Новиков",  "Фёдоров",  "Морозов",  "Волков",   "Алексеев", "Лебедева",
    "Семёнов",  "Егоров",   "Павлов",   "Козлов",   "Степанов", "Николаев", "Орлов",
    "Андреев",  "Макаров",  "Никитин",  "Захаров"};
const char* const kInitials[] = {"А. В.", "Е. С.", "И. П.", "М. А.", "О. Г.", "Т. Р."};
const char* const kPlaces[] = {"Тула", "Омск", "Тверь", "Иваново", "Курск", "Псков", "Калуга"};

void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

void Type(const QString& text) {
  for (QChar c : text)
    QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(c),
                        Qt::NoModifier);
}

}  // namespace

int main(int argc, char** argv) {
  // Each window keeps its unsaved work in a recovery file, left when it closes: here, where no
  // later run of the program finds it.
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: payment_driver folder\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]) + "/";
  const auto save = [&](QWidget& window, const char* name) {
    return window.grab().save(folder + name);
  };
  QApplication::setFont(TForm1::WindowFont());
  ui::InstallQtTranslations();
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  form.activateWindow();
  (void)QTest::qWaitForWindowActive(&form);
  QApplication::setActiveWindow(&form);  // a virtual display without a window manager

  QTabBar* tabs = form.TabbedNotebook1->Tabs();
  QTest::qWait(300);
  if (!save(form, "screenshot-ledger.png")) return 1;
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
  QTest::qWait(300);
  if (!save(form, "screenshot.png")) return 1;
  for (int i = 0; i < 151; ++i) {
    form.Edit1->setText(i == 6 ? QString("Лебедев Д. Н.")
                               : QString("%1 %2").arg(kSurnames[i % 25], kInitials[i / 25]));
    form.Edit2->setText(kPlaces[i % 7]);
    form.Edit3->setText("02.03.2026");
    form.Edit4->setText("");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
  }
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  form.ComboBox2->setCurrentIndex(0);

  // The members a part of a surname names.
  QTest::mouseClick(form.Edit7, Qt::LeftButton);
  Type("ивано");
  QTest::qWait(300);
  if (!save(form, "screenshot-member.png")) return 1;

  // The payment, from the keyboard.
  Key(Qt::Key_A, Qt::ControlModifier);
  Type("лебедев д");
  Key(Qt::Key_Return);
  QTest::keyClicks(QApplication::focusWidget(), "100");
  Key(Qt::Key_Return);
  QTest::qWait(300);
  std::printf("%s\n%s\n", form.StatusLine1->Said().toUtf8().constData(),
              form.StatusLine1->FileText().toUtf8().constData());
  if (!save(form, "screenshot-payment.png")) return 1;

  form.showMaximized();
  QTest::qWait(300);
  // A virtual display without a window manager does not maximise: the screen's size is given.
  const QRect screen = form.screen()->availableGeometry();
  if (form.size() != screen.size()) form.setGeometry(screen);
  QTest::qWait(300);
  std::printf("maximised: %dx%d\n", form.width(), form.height());
  if (!save(form, "screenshot-maximised.png")) return 1;
  return 0;
}
