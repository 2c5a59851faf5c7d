// Two windows on one server ledger (a real PostgreSQL 15 started for the test), one of them inside
// a command — its dialog or its last question open, or its call waiting on another's lock — while
// the other commits an operation that meets it. What the command showed the treasurer (the month's members and total, an entry's texts)
// stays as it was until the command has ended; its own commit then meets the other's operation by
// the merge rules, as it would have met it had the notice come a second later: a month another
// treasurer charged is asked about, a text another changed is refused.
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QComboBox>
#include <QTimer>
#include <thread>
#include <QTabBar>
#include <QTableView>
#include <QtTest>
#include <memory>

#include "Unit1.h"
#include "entry_dialog.h"
#include "left_work.h"
#include "month_charge_dialog.h"
#include "notebook.h"
#include "pg_cluster.h"
#include "pg_sql.h"
#include "register/journal.h"
#include "server_dialog.h"
#include "status_line.h"
#include "test_util.h"

namespace {

int OperationsOf(const TForm1& window, reg::OperationKind kind) {
  int count = 0;
  const reg::Journal& journal = const_cast<TForm1&>(window).Core().journal;
  for (std::size_t op = 0; op < journal.Size(); ++op) count += journal.At(op).kind == kind;
  return count;
}

QString Cell(QTableView* grid, int row, int column) {
  return grid->model()->index(row - 1, column).data().toString();
}

// Lets the other window's notice reach `window` (a fraction of a millisecond on the socket; up to
// two seconds here), returning as soon as `reached` holds.
void LetTheNoticeCome(const std::function<bool()>& reached) {
  for (int i = 0; i < 40 && !reached(); ++i) QTest::qWait(50);
}

}  // namespace

class TestServerQuestions : public QObject {
  Q_OBJECT

  std::unique_ptr<PgCluster> cluster_;
  int ledgers_ = 0;
  std::string db_;
  std::unique_ptr<TForm1> a_, b_;
  QStringList questionsA_, failuresA_, failuresB_;

  std::unique_ptr<TForm1> Open(const std::string& user, QStringList& failures) {
    auto window = std::make_unique<TForm1>();
    window->AppTitle = "register";
    window->ShowFailure = [&failures](const QString&, const QString& text) { failures << text; };
    window->AskQuestion = [](const QString&, const QString&) { return true; };
    const std::string socket = cluster_->Socket();
    const int port = cluster_->Port();
    const std::string db = db_;
    window->ServerPresenter = [=](ui::ServerDialog& dialog) {
      dialog.Host->setText(QString::fromStdString(socket));
      dialog.Port->setText(QString::number(port));
      dialog.Database->setText(QString::fromStdString(db));
      dialog.User->setText(QString::fromStdString(user));
      return true;
    };
    // Shown, and what a shown window does once (FormShow) done, before the ledger is opened.
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return window;
    QTest::qWait(0);
    window->N15->trigger();
    return window;
  }
  void Register(TForm1& window, const QString& name) {
    QTabBar* tabs = window.TabbedNotebook1->Tabs();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    window.Edit1->setText(name);
    window.Edit2->setText("Тула");
    QTest::mouseClick(window.Button1, Qt::LeftButton);
  }
  std::string Server(const std::string& sql) const { return cluster_->Psql(db_, sql); }

 private slots:
  void initTestCase() {
    RemoveLeftWork();
    cluster_ = std::make_unique<PgCluster>();
    cluster_->AddTreasurer("ivanova");
    cluster_->AddTreasurer("sidorov");
  }
  void cleanupTestCase() { cluster_.reset(); }

  // A fresh ledger with two members, open in two windows that both hold them.
  void init() {
    db_ = "questions" + std::to_string(++ledgers_);
    cluster_->MakeLedger(db_);
    questionsA_.clear();
    failuresA_.clear();
    failuresB_.clear();
    a_ = Open("ivanova", failuresA_);
    Register(*a_, "Первый");
    Register(*a_, "Второй");
    b_ = Open("sidorov", failuresB_);
    QCOMPARE(b_->Core().StringGrid1.RowCount(), a_->Core().StringGrid1.RowCount());
    a_->AskQuestion = [this](const QString&, const QString& text) {
      questionsA_ << text;
      return true;
    };
  }
  void cleanup() {
    QVERIFY2(failuresB_.isEmpty(), qPrintable(failuresB_.join('\n')));
    a_.reset();
    b_.reset();
  }

  // The other window charges March while this one's question "Начислить взносы за март..." is
  // open. Answered "Да", the window finds the other's charge before it sends its own and asks
  // whether to leave its own out (here it does): the month is charged once.
  void monthChargedByTheOtherWhileAsked() {
    const auto march = [](ui::MonthChargeDialog& dialog) {
      dialog.Month->setText("3.2026");
      return true;
    };
    b_->ChargePresenter = march;
    a_->ChargePresenter = march;
    a_->AskQuestion = [this](const QString&, const QString& text) {
      questionsA_ << text;
      if (text.startsWith("Начислить взносы за март 2026?")) {
        b_->N12->trigger();
        LetTheNoticeCome([this] { return OperationsOf(*a_, reg::OperationKind::MonthCharge) > 0; });
      }
      return true;
    };
    a_->N12->trigger();

    QCOMPARE(Server("SELECT count(*) FROM ledger.operations WHERE kind = 'Начисление за месяц'"),
             std::string("1\n"));
    QVERIFY2(questionsA_.filter("уже начислил").size() == 1, qPrintable(questionsA_.join("\n--\n")));
    QVERIFY2(failuresA_.isEmpty(), qPrintable(failuresA_.join('\n')));
    // The status line tells what became of the window's charge, not "Начислены ...; проведено".
    const QString said = a_->StatusLine1->Said();
    QVERIFY2(said.startsWith("начисление окна не проведено: этот месяц уже начислила другая") &&
                 !said.contains("Начислены") && !said.contains("проведено на сервере"),
             qPrintable(said));
    // Both windows show the month charged once: the dues at registration and March's.
    for (TForm1* window : {a_.get(), b_.get()}) {
      QTRY_COMPARE(OperationsOf(*window, reg::OperationKind::MonthCharge), 1);
      QCOMPARE(Cell(window->StringGrid2, 1, 3), QString("-200"));
      QCOMPARE(Cell(window->StringGrid2, 2, 5), QString("-600"));
    }
  }

  // The other window renames Первый while this one's "Изменить запись..." shows "Первый". The
  // window's edit was made over the text it showed: refused as a text another treasurer changed,
  // never written over the other's name unseen.
  void entryRenamedByTheOtherWhileEdited() {
    QString shown;
    a_->EntryPresenter = [this, &shown](ui::EntryDialog& dialog) {
      shown = dialog.Fields[0]->text();
      b_->EntryPresenter = [](ui::EntryDialog& other) {
        other.Fields[0]->setText("Первов");
        return true;
      };
      b_->StringGrid1->setCurrentIndex(b_->StringGrid1->model()->index(0, 1));
      b_->EditItem1->trigger();
      LetTheNoticeCome([this] { return Cell(a_->StringGrid1, 1, 1) != "Первый"; });
      dialog.Fields[0]->setText("Перваков");
      return true;
    };
    a_->StringGrid1->setCurrentIndex(a_->StringGrid1->model()->index(0, 1));
    a_->EditItem1->trigger();

    QCOMPARE(shown, QString("Первый"));
    QCOMPARE(Server("SELECT full_name FROM ledger.entries WHERE row = 1"), std::string("Первов\n"));
    QCOMPARE(Server("SELECT count(*) FROM ledger.operations WHERE kind = 'Изменение'"),
             std::string("1\n"));
    QVERIFY2(failuresA_.join('\n').contains("Изменение"), qPrintable(failuresA_.join('\n')));
    for (TForm1* window : {a_.get(), b_.get()}) {
      QTRY_COMPARE(Cell(window->StringGrid1, 1, 1), QString("Первов"));
      QCOMPARE(OperationsOf(*window, reg::OperationKind::Edit), 1);
    }
  }

  // A payment waits on the ledger's lock another session holds; "Отмена" on its progress takes it
  // back out of the window, and the status line says that alone, not the "+100, остаток" of a
  // payment the server never booked.
  void paymentStoppedWhileWaitingForALock() {
    // The ledger's lock held by another session of the test's own until it lets it go.
    Sql holder(*cluster_, db_, "admin");
    holder.Must("SET lock_timeout = '20s'");
    holder.Must("BEGIN");
    holder.Must("SELECT 1 FROM ledger.book FOR UPDATE");
    QString label;
    QTimer::singleShot(0, [&] {
      const auto cancel = [&](const auto& again) -> void {
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
          QTimer::singleShot(10, [=] { again(again); });
          return;
        }
        label = dialog->labelText();
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
      };
      cancel(cancel);
    });
    a_->ProgressDelayMs = 0;
    QTabBar* tabs = a_->TabbedNotebook1->Tabs();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    a_->ComboBox2->setCurrentIndex(0);
    a_->Edit5->setText("1");
    a_->Edit6->setText("100");
    QTest::mouseClick(a_->Button2, Qt::LeftButton);
    holder.Must("COMMIT");

    QVERIFY2(label.startsWith("Проведение операции"), qPrintable(label));
    QCOMPARE(a_->StatusLine1->Said(), QString("Операция отменена: на сервере её нет"));
    QCOMPARE(Server("SELECT count(*) FROM ledger.operations WHERE kind = 'Взнос'"), std::string("0\n"));
    QCOMPARE(Cell(a_->StringGrid2, 1, 3), QString("-100"));
    QVERIFY2(failuresA_.isEmpty(), qPrintable(failuresA_.join('\n')));
  }

  // The server stopped under the windows: a payment is refused in one sentence of the window's,
  // libpq's lines (a tab before each after the first, a line end after the last) made one line
  // within it; the windows connect again by themselves once it is back.
  void paymentRefusedWithTheServerStopped() {
    cluster_->Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!a_->Ledger().CurrentLink().connected, 10000);
    QTabBar* tabs = a_->TabbedNotebook1->Tabs();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    a_->ComboBox2->setCurrentIndex(0);
    a_->Edit5->setText("1");
    a_->Edit6->setText("100");
    QTest::mouseClick(a_->Button2, Qt::LeftButton);
    cluster_->Start();

    QCOMPARE(failuresA_.size(), 1);
    const QString text = failuresA_.takeFirst();
    QVERIFY2(text.startsWith("Нет связи с сервером: ") && text.contains(" Пока связь не вернётся") &&
                 !text.contains('\n') && !text.contains('\t') && !text.contains("  ") &&
                 !text.contains("?.") && !text.contains(" ."),
             qPrintable(text));
    QCOMPARE(Cell(a_->StringGrid2, 1, 3), QString("-100"));
    for (TForm1* window : {a_.get(), b_.get()})
      QTRY_VERIFY_WITH_TIMEOUT(window->Ledger().CurrentLink().connected, 20000);
  }
};

QTEST_MAIN(TestServerQuestions)
#include "test_server_questions.moc"
