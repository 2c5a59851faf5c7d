// The real window killed with SIGKILL in a process of its own (window_driver) loses nothing: its
// operations are offered when its book is opened again, after another window saved the book
// meanwhile, and merged with that window's; a window killed without a book has its work offered
// once the next window shows, the start otherwise as always.
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QtTest>

#include "Unit1.h"
#include "left_work.h"
#include "notebook.h"
#include "status_line.h"
#include "test_util.h"

namespace {

// The window in a process of its own, doing `steps`, then killed.
struct Driver {
  QProcess process;
  explicit Driver(QStringList steps) {
#ifdef _WIN32
    // Wine keeps QT_* variables from Windows programs: the platform named on the command line.
    steps << "-platform" << "offscreen";
#endif
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationDirPath() + "/window_driver", steps);
  }
  ~Driver() {
    if (process.state() != QProcess::NotRunning) Kill();
  }
  bool Ready() {
    while (!process.canReadLine()) {
      if (!process.waitForReadyRead(30000)) return false;
    }
    return process.readLine().trimmed() == "ready";
  }
  // SIGKILL (TerminateProcess on Windows): nothing of the program runs after it.
  bool Kill() {
    process.kill();
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::CrashExit;
  }
};

// A window of the test's, its questions answered "Да" and recorded with whether the window was
// on the screen when asked.
struct Shown {
  TForm1 form{QString("14.03.2026")};
  QStringList asked;
  explicit Shown(bool show = true) {
    form.ShowFailure = [this](const QString&, const QString& text) { asked << "failure|" + text; };
    form.AskQuestion = [this](const QString&, const QString& text) {
      asked << QString(form.isVisible() ? "shown|" : "hidden|") + text;
      return true;
    };
    form.AskUser = [this](const QString&, const QString& text, const QStringList&) {
      asked << "told|" + text;
      return 0;
    };
    if (show) {
      form.show();
      if (!QTest::qWaitForWindowExposed(&form)) asked << "not exposed";
      QCoreApplication::processEvents();
    }
  }
  void Open(const QString& file) {
    form.OpenDialog1.Presenter = [file](const ui::TFileDialog&) { return file; };
    form.N3->trigger();
  }
  void SaveAs(const QString& file) {
    form.SaveDialog1.Presenter = [file](const ui::TFileDialog&) { return file; };
    form.N2->trigger();
  }
  void Register(const QString& name) {
    form.TabbedNotebook1->Tabs()->setCurrentIndex(0);  // only the page shown takes input
    form.Edit1->setText(name);
    form.Button1->click();
  }
  void Pay(int row, int contribution, int amount) {
    form.TabbedNotebook1->Tabs()->setCurrentIndex(1);
    form.ComboBox2->setCurrentIndex(contribution - 1);
    form.Edit5->setText(QString::number(row));
    form.Edit6->setText(QString::number(amount));
    form.Button2->click();
  }
  QString Cell(int col, int row) { return Utf8(std::string(form.Core().StringGrid2.Cells(col, row))); }
  QString Name(int row) { return Utf8(std::string(form.Core().StringGrid1.Cells(1, row))); }
};

}  // namespace

class TestRecoveryWindow : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

 private slots:
  void init() { RemoveLeftWork(); }

  // A window on a book killed with its work unsaved; another window, open on the book all along,
  // saves its own meanwhile; the next window that opens the book is asked, and "Да" shows both;
  // saved, the book holds both, each operation once.
  void killedWindowsWorkMergedWithAnotherSave() {
    const QString book = dir_.filePath("club.bdx");
    {
      Shown maker(false);
      for (const char* name : {"Иванов", "Петров", "Сидоров"}) maker.Register(name);
      maker.SaveAs(book);
      QCOMPARE(maker.asked, QStringList());
    }
    Shown other(false);
    other.Open(book);
    {
      Driver killed({"open:" + book, "pay:1:1:100", "register:Новиков", "pay:2:3:70", "undo", "pay:2:3:7"});
      QVERIFY(killed.Ready());
      QVERIFY(killed.Kill());
    }
    QCOMPARE(QDir(TForm1::RecoveryFolder()).entryList(QDir::Files).size(), 1);
    other.Pay(1, 1, 5);
    other.Register("Другой");
    other.form.N11->trigger();
    QCOMPARE(other.asked, QStringList());

    Shown next;
    next.Open(book);
    QCOMPARE(next.asked.size(), 1);
    QVERIFY2(next.asked[0].startsWith("shown|Окно закрылось, не сохранив 5 операций (последняя: «Взнос» № 2 Петров, "
                                      "Взнос 3, сумма +7, "),
             qPrintable(next.asked[0]));
    QCOMPARE(next.Cell(3, 1), "5");   // -100, the other's 5, the killed window's 100
    QCOMPARE(next.Cell(5, 2), "-293");  // -300, 70 taken back by its undo, 7
    QCOMPARE(next.Name(4), "Другой");
    QCOMPARE(next.Name(5), "Новиков");
    next.form.N11->trigger();
    QCOMPARE(next.asked.size(), 1);

    Shown check(false);
    check.Open(book);
    QCOMPARE(check.asked, QStringList());
    QCOMPARE(check.Cell(3, 1), "5");
    QCOMPARE(check.Cell(5, 2), "-293");
    QCOMPARE(check.form.Core().StringGrid1.RowCount(), 7);
  }

  // "Выход" with 57 registrations unsaved closes at once, asking nothing, and loses nothing: the
  // next window offers them once it shows, and "Да" gives it the register as it was.
  void closingLosesNothing() {
    QStringList names;
    {
      Shown closing;
      for (int i = 1; i <= 57; ++i) {
        names << QString("Член %1").arg(i);
        closing.Register(names.last());
      }
      QTimer::singleShot(0, &closing.form, [&] { closing.form.N4->trigger(); });
      QTRY_VERIFY(!closing.form.isVisible());
      QCOMPARE(closing.asked, QStringList());
    }
    Shown next;
    QTRY_COMPARE(next.asked.size(), 1);
    QVERIFY2(next.asked[0].startsWith("shown|Окно закрылось, не сохранив 57 операций (последняя: «Начисление» № 57 "
                                      "Член 57, сумма -600, "),
             qPrintable(next.asked[0]));
    QStringList shown;
    for (int row = 1; row <= 57; ++row) shown << next.Name(row);
    QCOMPARE(shown, names);
    QCOMPARE(next.form.Core().StringGrid1.RowCount(), 59);
    QCOMPARE(next.form.StatusLine1->FileText(), QString("Файл не выбран — изменения не сохранены"));
  }

  // A window without a book killed: the next window shows as it always does, then asks; "Да" gives
  // it the killed window's register and amounts, unsaved.
  void killedWindowWithoutABookOfferedAtTheStart() {
    {
      Driver killed({"register:Первый", "register:Второй", "pay:2:1:40"});
      QVERIFY(killed.Ready());
      QVERIFY(killed.Kill());
    }
    Shown next;
    QTRY_COMPARE(next.asked.size(), 1);
    QVERIFY2(next.asked[0].startsWith("shown|Окно закрылось, не сохранив 3 операции"), qPrintable(next.asked[0]));
    QCOMPARE(next.form.TabbedNotebook1->PageIndex(), 1);
    QCOMPARE(next.Name(1), "Первый");
    QCOMPARE(next.Name(2), "Второй");
    QCOMPARE(next.Cell(3, 2), "-60");
    QCOMPARE(next.form.Ledger().WhatIsUnsaved(), ledger::Controller::Unsaved::Register);
  }
};

QTEST_MAIN(TestRecoveryWindow)
#include "test_recovery_window.moc"
