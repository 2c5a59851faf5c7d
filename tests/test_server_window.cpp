// The window on a ledger kept on a PostgreSQL server, against a real PostgreSQL 15 started for the
// suite (tests/pg_cluster.*): windows opened from "Открыть с сервера..." as a treasurer opens them,
// two of them on one ledger seeing each other's work, the server stopped or killed under a window
// that books, a password asked and kept nowhere, the file commands of a window on a server, and
// what the server refuses.
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <thread>

#include "Unit1.h"
#include "journal_page.h"
#include "left_work.h"
#include "notebook.h"
#include "pg_cluster.h"
#include "pg_sql.h"
#include "server_dialog.h"
#include "status_line.h"
#include "test_util.h"

#ifndef LEDGER_WRITER
#error "LEDGER_WRITER: the path of the second process"
#endif

using namespace std::chrono_literals;

namespace {

// One treasurer's window, with what its boxes were asked to show.
struct Treasurer {
  std::unique_ptr<TForm1> form;
  QStringList failures;   // the failure boxes' texts
  QStringList told;       // notes and offers
  QStringList questions;  // questions asked (answered "Да")
  QStringList secrets;    // the password questions
  std::optional<QString> password;

  Treasurer() : form(std::make_unique<TForm1>("16.12.2026")) {
    form->AppTitle = "register";
    form->ShowFailure = [this](const QString&, const QString& text) { failures << text; };
    form->AskQuestion = [this](const QString&, const QString& text) {
      questions << text;
      return true;
    };
    form->AskUser = [this](const QString&, const QString& text, const QStringList&) {
      told << text;
      return 0;
    };
    form->AskSecret = [this](const QString& question) -> std::optional<QString> {
      secrets << question;
      return password;
    };
    form->show();
  }
  TForm1& F() { return *form; }
  QString Said() const { return form->StatusLine1->Said(); }
  QString Ledger() const { return form->StatusLine1->FileText(); }
  void ClickTab(int index) {
    QTabBar* tabs = F().TabbedNotebook1->Tabs();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
  }
  static void TypeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  void Register(const QString& name) {
    ClickTab(0);
    F().Edit1->setText(name);
    F().Edit2->setText("Москва");
    QTest::mouseClick(F().Button1, Qt::LeftButton);
  }
  void Pay(int row, int contribution, int amount) {
    // What came meanwhile, as the event loop takes it between a treasurer's clicks.
    QCoreApplication::processEvents();
    ClickTab(1);
    F().ComboBox2->setCurrentIndex(contribution - 1);
    TypeInto(F().Edit5, QString::number(row));
    TypeInto(F().Edit6, QString::number(amount));
    QTest::mouseClick(F().Button2, Qt::LeftButton);
  }
  // The contributions grid's cell of a table row (from 1), as shown.
  QString Cell(int row, int col) const {
    return form->StringGrid2->model()->index(row - 1, col).data().toString();
  }
  int JournalLines() const { return form->JournalPage1->Grid->model()->rowCount(); }
  // Every cell of the register and the contributions, and the journal's size.
  QByteArray Tables() {
    QByteArray s;
    for (const reg::Table* t : {&F().Core().StringGrid1, &F().Core().StringGrid2}) {
      s += QByteArray::number(t->RowCount());
      for (int r = 0; r < t->RowCount(); ++r)
        for (int c = 0; c < t->ColCount(); ++c) s += '|' + QByteArray::fromStdString(std::string(t->Cells(c, r)));
    }
    return s + " ops " + QByteArray::number(qulonglong(F().Core().journal.Size()));
  }
};

// Every file under `folder` whose bytes hold `secret`.
QStringList FilesHolding(const QString& folder, const QByteArray& secret) {
  QStringList found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (ReadAll(path).contains(secret)) found << path;
  }
  return found;
}

}  // namespace

class TestServerWindow : public QObject {
  Q_OBJECT

  std::unique_ptr<PgCluster> cluster_;
  int ledgers_ = 0;

  std::string NewLedger() {
    const std::string db = "window_" + std::to_string(++ledgers_);
    cluster_->MakeLedger(db);
    return db;
  }
  static QString Param(const regserver::ServerAddress& address, const std::string& key) {
    for (const auto& [k, v] : address.parameters)
      if (k == key) return QString::fromStdString(v);
    return {};
  }
  // "Открыть с сервера..." (or "Выгрузить на сервер...") with the dialog filled in as a treasurer
  // fills it: the server's folder of sockets as its host, its port, the database and the login.
  static void FromServer(Treasurer& t, const PgCluster& cluster, const std::string& db,
                         const std::string& user, bool upload = false) {
    const regserver::ServerAddress address = cluster.Address(db, user);
    t.F().ServerPresenter = [address](ui::ServerDialog& dialog) {
      dialog.Host->setText(Param(address, "host"));
      dialog.Port->setText(Param(address, "port"));
      dialog.Database->setText(Param(address, "dbname"));
      dialog.User->setText(Param(address, "user"));
      return true;
    };
    (upload ? t.F().N16 : t.F().N15)->trigger();
  }
  std::unique_ptr<Treasurer> Opened(const std::string& db, const std::string& user,
                                    std::initializer_list<const char*> members = {}) {
    auto t = std::make_unique<Treasurer>();
    FromServer(*t, *cluster_, db, user);
    [&] {
      QVERIFY2(t->failures.isEmpty(), qPrintable(t->failures.join('\n')));
      QVERIFY2(t->Said().startsWith("Открыт реестр"), qPrintable(t->Said()));
    }();
    for (const char* m : members) t->Register(m);
    t->ClickTab(1);
    return t;
  }
  std::string Count(const std::string& db, const std::string& sql) {
    Sql s(*cluster_, db, "admin");
    return s.Must(sql);
  }

 private slots:
  void initTestCase() {
    RemoveLeftWork();
    cluster_ = std::make_unique<PgCluster>();
    for (const char* t : {"ivanova", "petrova"}) cluster_->AddTreasurer(t);
    cluster_->AddAuditor("petrov");
  }
  void cleanupTestCase() { cluster_.reset(); }

  // Two windows on one ledger: each sees the other's payment and registration as they are
  // committed, applied among its own, while its own selection, scroll and typing stay as they
  // were.
  void othersWorkSeenLive() {
    const std::string db = NewLedger();
    auto a = Opened(db, "ivanova");
    for (int i = 1; i <= 40; ++i) a->Register(QString("Член %1").arg(i));
    a->ClickTab(1);
    QCOMPARE(a->Cell(40, 1), QString("Член 40"));
    auto b = Opened(db, "petrova");
    QCOMPARE(b->Cell(40, 1), QString("Член 40"));
    QTRY_VERIFY2(b->Ledger().contains("окон: 2"), qPrintable(b->Ledger()));
    QTRY_VERIFY2(a->Ledger().contains("окон: 2"), qPrintable(a->Ledger()));

    // B's treasurer has scrolled down, chosen row 33 and is typing an amount.
    QTableView* grid = b->F().StringGrid2;
    grid->scrollToBottom();
    grid->selectRow(32);
    b->F().ComboBox2->setCurrentIndex(1);
    Treasurer::TypeInto(b->F().Edit5, "33");
    Treasurer::TypeInto(b->F().Edit6, "12");
    b->F().Edit6->setCursorPosition(1);
    const int scrolled = grid->verticalScrollBar()->value();
    QVERIFY(scrolled > 0);
    const int lines = b->JournalLines();

    a->Pay(1, 2, 250);
    a->Register("Новиков Н. Н.");
    QVERIFY2(a->failures.isEmpty(), qPrintable(a->failures.join('\n')));
    QTRY_COMPARE(b->Cell(41, 1), QString("Новиков Н. Н."));
    QCOMPARE(b->Cell(1, 4), QString("50"));  // -200 + 250
    QVERIFY(b->JournalLines() > lines);  // the journal page shows them too
    QCOMPARE(b->JournalLines(), a->JournalLines());
    QVERIFY2(b->Said().startsWith("Операций других окон:"), qPrintable(b->Said()));
    // Nothing of B's own moved.
    QCOMPARE(grid->currentIndex().row(), 32);
    QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(grid->selectionModel()->selectedRows().front().row(), 32);
    QCOMPARE(grid->verticalScrollBar()->value(), scrolled);
    QCOMPARE(b->F().Edit5->text(), QString("33"));
    QCOMPARE(b->F().Edit6->text(), QString("12"));
    QCOMPARE(b->F().Edit6->cursorPosition(), 1);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(b->F().Edit6));
    QTest::keyClicks(b->F().Edit6, "5");  // typing goes on where it was: 152
    QCOMPARE(b->F().Edit6->text(), QString("152"));

    // B books what it typed; A, its journal page shown and a line of it chosen, sees it.
    a->ClickTab(3);
    QTableView* journal = a->F().JournalPage1->Grid;
    journal->selectRow(3);
    const int aLines = a->JournalLines();
    QTest::mouseClick(b->F().Button2, Qt::LeftButton);
    QVERIFY2(b->failures.isEmpty(), qPrintable(b->failures.join('\n')));
    b->Register("Орлова О. О.");
    QTRY_COMPARE(a->Cell(42, 1), QString("Орлова О. О."));
    QTRY_COMPARE(a->JournalLines(), b->JournalLines());
    QVERIFY(a->JournalLines() > aLines);
    QCOMPARE(a->Cell(33, 4), QString("-48"));  // -200 + 152
    QCOMPARE(journal->currentIndex().row(), 3);
    // Each window holds the ledger as the server does, its operations in the ledger's order.
    QCOMPARE(a->Tables(), b->Tables());
    QCOMPARE(a->F().Core().journal.Saved(), a->F().Core().journal.Size());
    QCOMPARE(Count(db, "SELECT count(*) FROM ledger.operations"),
             std::to_string(b->F().Core().journal.Size()));
  }

  // The server stopped, or killed with a payment on the way, while a window books: told at once
  // ("Нет связи с сервером" with the reason, the window only reading, a payment refused in words
  // and nothing changed), back again by itself and told so; every payment acknowledged is on the
  // server once, the one whose answer was lost once at most, and nothing twice.
  void serverStoppedWhileBooking_data() {
    QTest::addColumn<bool>("kill");
    QTest::newRow("stopped between payments") << false;
    QTest::newRow("killed under a payment") << true;
  }
  void serverStoppedWhileBooking() {
    QFETCH(bool, kill);
    const std::string db = NewLedger();
    auto t = Opened(db, "ivanova", {"Сидоров С. С.", "Козлов К. К."});
    // Payments until one is refused or stopped (the treasurer reads the box).
    const auto book = [&](int n) {
      for (int i = 0; i < n && t->failures.isEmpty(); ++i) t->Pay(1 + i % 2, 1 + i % 3, 1 + i);
    };
    book(6);
    QVERIFY2(t->failures.isEmpty(), qPrintable(t->failures.join('\n')));
    std::thread killer;
    if (kill) {
      // Killed while the next payments go out.
      killer = std::thread([this] {
        std::this_thread::sleep_for(30ms);
        cluster_->Kill();
      });
      book(20);
      killer.join();
    } else {
      cluster_->Stop();
    }
    QTRY_VERIFY2(t->Ledger().contains("нет связи, только чтение"), qPrintable(t->Ledger()));
    QTRY_VERIFY2(t->Said().startsWith("Нет связи с сервером: "), qPrintable(t->Said()));
    QVERIFY(t->Said().size() > QString("Нет связи с сервером: ").size() + 5);  // the reason
    t->failures.clear();
    const QByteArray before = t->Tables();
    t->Pay(2, 3, 7);
    QCOMPARE(t->failures.size(), 1);
    QVERIFY2(t->failures[0].startsWith("Нет связи с сервером"), qPrintable(t->failures[0]));
    QVERIFY2(t->failures[0].contains("только для чтения"), qPrintable(t->failures[0]));
    QCOMPARE(t->Tables(), before);

    cluster_->Start();
    QTRY_VERIFY_WITH_TIMEOUT(t->Said().startsWith("Связь с сервером восстановлена"), 15000);
    QTRY_VERIFY(!t->Ledger().contains("нет связи"));
    t->failures.clear();
    book(6);
    QVERIFY2(t->failures.isEmpty(), qPrintable(t->failures.join('\n')));
    // Every payment the window holds is the server's, once.
    const reg::Journal& j = t->F().Core().journal;
    QTRY_COMPARE(j.Saved(), j.Size());
    QCOMPARE(Count(db, "SELECT count(*) FROM ledger.operations"), std::to_string(j.Size()));
    QCOMPARE(Count(db, "SELECT count(DISTINCT id) FROM ledger.operations"), std::to_string(j.Size()));
    Sql s(*cluster_, db, "admin");
    for (std::size_t op = 0; op < j.Size(); ++op) {
      QCOMPARE(s.Must("SELECT count(*) FROM ledger.operations WHERE id = '" + j.At(op).id.Hex() + "'"),
               std::string("1"));
    }
    auto fresh = Opened(db, "petrova");
    QCOMPARE(fresh->Tables(), t->Tables());
  }

  // A server that wants a password: the window asks for it, once, and it is kept in no file:
  // not in the home folder, the program's data and state folders, its recovery files or the
  // settings, after a session of work and after the window closed; the dialog has no field for it.
  void passwordAskedNeverStored() {
    PgCluster::Options options;
    options.passwords = true;
    PgCluster locked(options);
    locked.AddTreasurer("ivanova");
    const QString password = "Пароль-для-проверки-42";
    locked.SetPassword("ivanova", password.toStdString());
    locked.MakeLedger("locked");
    {
      Treasurer t;
      t.password = password;
      FromServer(t, locked, "locked", "ivanova");
      QVERIFY2(t.failures.isEmpty(), qPrintable(t.failures.join('\n')));
      QCOMPARE(t.secrets.size(), 1);
      QVERIFY2(t.secrets[0].startsWith("Сервер просит пароль пользователя «ivanova»"), qPrintable(t.secrets[0]));
      t.Register("Сидоров С. С.");
      t.Pay(1, 1, 100);
      QVERIFY2(t.failures.isEmpty(), qPrintable(t.failures.join('\n')));
      QCOMPARE(t.secrets.size(), 1);
      QVERIFY(t.F().findChildren<QLineEdit*>().size() > 0);
      for (QLineEdit* edit : t.F().findChildren<QLineEdit*>())
        QVERIFY(!edit->text().contains(password));
      // The dialog asked again shows what was given before, and no password.
      QStringList fields;
      t.F().ServerPresenter = [&](ui::ServerDialog& dialog) {
        for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
          fields << QString("%1 %2").arg(edit->text()).arg(edit->echoMode() == QLineEdit::Normal);
        return false;
      };
      t.F().N15->trigger();
      QVERIFY2(fields.contains("ivanova 1"), qPrintable(fields.join('|')));
      for (const QString& field : fields) {
        QVERIFY2(field.endsWith(" 1"), qPrintable(field));  // no field typed unseen
        QVERIFY(!field.contains(password));
      }
      const QByteArray secret = password.toUtf8();
      for (const QString& folder : {QDir::homePath(), QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME")),
                                    QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")), TForm1::RecoveryFolder()})
        QCOMPARE(FilesHolding(folder, secret), QStringList());
    }
    const QByteArray secret = password.toUtf8();
    for (const QString& folder : {QDir::homePath(), QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME")),
                                  QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))})
      QCOMPARE(FilesHolding(folder, secret), QStringList());
    // Refused: asked again with the reason; declined, the window stays as it was.
    Treasurer wrong;
    wrong.password = QString("не тот");
    int asked = 0;
    wrong.F().AskSecret = [&](const QString& question) -> std::optional<QString> {
      wrong.secrets << question;
      return ++asked == 1 ? std::optional<QString>("не тот") : std::nullopt;
    };
    FromServer(wrong, locked, "locked", "ivanova");
    QCOMPARE(wrong.secrets.size(), 2);
    QVERIFY2(wrong.secrets[1].startsWith("Пароль не подошёл."), qPrintable(wrong.secrets[1]));
    QCOMPARE(wrong.failures, QStringList());
    QVERIFY(!wrong.Ledger().startsWith("Сервер:"));
  }

  // What the file commands do in a window on a server ledger: "Сохранить" has nothing to do and
  // says so; "Сохранить как..." writes a book holding the ledger and its journal and the window
  // stays on the server; a .bd file opened over it is refused in words, nothing changed.
  void fileCommandsOnAServerLedger() {
    const std::string db = NewLedger();
    auto t = Opened(db, "ivanova", {"Сидоров С. С.", "Козлов К. К."});
    t->Pay(1, 2, 250);
    t->Pay(2, 1, 40);
    const QByteArray before = t->Tables();

    t->F().N11->trigger();
    QCOMPARE(t->failures, QStringList());
    QVERIFY2(t->Said().contains("сохранять нечего"), qPrintable(t->Said()));
    QVERIFY2(t->Ledger().startsWith("Сервер:"), qPrintable(t->Ledger()));

    QTemporaryDir dir;
    const QString copy = dir.filePath("копия.bdx");
    // The dialog of "Сохранить как..." offers a book first, the copy being one.
    QString filter, ext;
    t->F().SaveDialog1.Presenter = [&](const ui::TFileDialog& d) {
      filter = d.Filter;
      ext = d.DefaultExt;
      return copy;
    };
    const QString folder = QDir::currentPath();  // the dialog goes to the chosen file's folder
    t->F().N2->trigger();
    QDir::setCurrent(folder);
    QCOMPARE(t->failures, QStringList());
    QVERIFY2(filter.startsWith("Книга реестра и взносов|*.bdx|"), qPrintable(filter));
    QCOMPARE(ext, QString("bdx"));
    QVERIFY2(t->Said().startsWith("Копия реестра сохранена в «копия.bdx»"), qPrintable(t->Said()));
    QVERIFY2(t->Ledger().startsWith("Сервер:"), qPrintable(t->Ledger()));
    {
      Treasurer reader;
      reader.F().Run("N3Click", [&] { reader.F().Ledger().Open(S(copy)); });
      QCOMPARE(reader.failures, QStringList());
      QCOMPARE(reader.Tables(), before);
      const reg::Journal& mine = t->F().Core().journal;
      const reg::Journal& theirs = reader.F().Core().journal;
      for (std::size_t op = 0; op < mine.Size(); ++op) QCOMPARE(theirs.At(op).id.Hex(), mine.At(op).id.Hex());
    }
    // The next payment goes to the server, not into the copy.
    t->Pay(1, 3, 5);
    QCOMPARE(t->failures, QStringList());
    QCOMPARE(Count(db, "SELECT count(*) FROM ledger.operations WHERE kind = 'Взнос'"), std::string("3"));
    {
      Treasurer reader;
      reader.F().Run("N3Click", [&] { reader.F().Ledger().Open(S(copy)); });
      QCOMPARE(reader.Tables(), before);
    }

    // A .bd file of another register.
    const QString bd = dir.filePath("филиал.bd");
    {
      Treasurer maker;
      for (const char* name : {"Первый", "Второй", "Третий"}) maker.Register(name);
      maker.F().Run("N2Click", [&] { maker.F().Ledger().SaveTo(S(bd)); });
      QCOMPARE(maker.failures, QStringList());
    }
    const QByteArray now = t->Tables();
    t->F().Run("N3Click", [&] { t->F().Ledger().Open(S(bd)); });
    QCOMPARE(t->failures.size(), 1);
    QVERIFY2(t->failures[0].startsWith("Файл реестра «филиал.bd» не открыт: он записал бы свои строки поверх реестра"),
             qPrintable(t->failures[0]));
    QVERIFY2(t->failures[0].contains("Откройте его в отдельном окне"), qPrintable(t->failures[0]));
    QCOMPARE(t->Tables(), now);
    QVERIFY2(t->Ledger().startsWith("Сервер:"), qPrintable(t->Ledger()));
    t->failures.clear();
    t->Pay(2, 2, 1);
    QCOMPARE(t->failures, QStringList());
  }

  // "Выгрузить на сервер..." from a window on a book: into an empty ledger the book's tables and
  // journal go whole and the window works on the server from then on; into a ledger that holds
  // anything it is refused in words, and the window stays on its book, unchanged.
  void uploadFromABook_data() {
    QTest::addColumn<bool>("empty");
    QTest::newRow("into an empty ledger") << true;
    QTest::newRow("into a ledger in use") << false;
  }
  void uploadFromABook() {
    QFETCH(bool, empty);
    const std::string db = NewLedger();
    if (!empty) Opened(db, "petrova", {"Чужой Ч. Ч."});
    QTemporaryDir dir;
    const QString bookPath = dir.filePath("книга.bdx");
    Treasurer t;
    t.Register("Сидоров С. С.");
    t.Register("Козлов К. К.");
    t.Pay(1, 2, 250);
    t.F().Run("N2Click", [&] { t.F().Ledger().SaveTo(S(bookPath)); });
    QCOMPARE(t.failures, QStringList());
    const QByteArray book = t.Tables();
    const QString shown = t.Ledger();
    FromServer(t, *cluster_, db, "ivanova", true);
    if (empty) {
      QCOMPARE(t.failures, QStringList());
      QVERIFY2(t.Said().startsWith("Книга выгружена в реестр"), qPrintable(t.Said()));
      QVERIFY2(t.Ledger().startsWith("Сервер:"), qPrintable(t.Ledger()));
      QCOMPARE(t.Tables(), book);
      auto fresh = Opened(db, "petrova");
      QCOMPARE(fresh->Tables(), book);
      t.Pay(2, 1, 3);
      QCOMPARE(t.failures, QStringList());
      QTRY_COMPARE(fresh->Tables(), t.Tables());
    } else {
      QCOMPARE(t.failures.size(), 1);
      QVERIFY2(t.failures[0].startsWith("Книга не выгружена: Реестр на сервере не пуст"), qPrintable(t.failures[0]));
      QCOMPARE(t.Tables(), book);
      QCOMPARE(t.Ledger(), shown);
      QCOMPARE(QString::fromStdString(t.F().Ledger().File()), bookPath);
      QCOMPARE(Count(db, "SELECT count(*) FROM ledger.operations"), std::string("1"));
    }
  }

  // The server killed under an upload waiting for the ledger's lock: the window is told the
  // answer was lost rather than kept behind its progress, stays on its book unchanged, and the
  // ledger, once the server is back, holds none of the book (never a part of it).
  void uploadWhenTheServerIsKilled() {
    const std::string db = NewLedger();
    Treasurer t;
    for (int i = 1; i <= 200; ++i)
      t.F().Core().Button1Click({W("Член"), W("Тула"), "", ""});
    t.F().Core().TabbedNotebook1Change();
    const QByteArray before = t.Tables();
    const QString shown = t.Ledger();
    auto lock = std::make_unique<Sql>(*cluster_, db, "admin");
    lock->Must("BEGIN");
    lock->Must("SELECT 1 FROM ledger.book FOR UPDATE");
    std::thread killer([this] {
      std::this_thread::sleep_for(700ms);
      cluster_->Kill();
    });
    FromServer(t, *cluster_, db, "ivanova", true);
    killer.join();
    lock.reset();
    QCOMPARE(t.failures.size(), 1);
    QVERIFY2(t.failures[0].startsWith("Нет связи с сервером: ответ на выгрузку потерян"), qPrintable(t.failures[0]));
    QCOMPARE(t.Tables(), before);
    QCOMPARE(t.Ledger(), shown);
    cluster_->Start();
    QCOMPARE(Count(db, "SELECT count(*) FROM ledger.entries"), std::string("0"));
    QCOMPARE(Count(db, "SELECT count(*) FROM ledger.operations"), std::string("0"));
  }

  // An operation the server refuses (the ledger changed under the window otherwise than by
  // operations, as an administrator's repair would): the failure box gives the server's reason,
  // and the window's tables and journal stay as they were, with nothing left unsaved.
  void refusedOperationChangesNothing_data() {
    QTest::addColumn<QString>("repair");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a sum past 32 bits") << "UPDATE ledger.entries SET contribution_2 = 2147483000 WHERE row = 1"
                                        << false << "32";
    QTest::newRow("a reversal meeting an empty cell") << "UPDATE ledger.entries SET contribution_2 = NULL WHERE row = 1"
                                                      << true << "пуст";
  }
  void refusedOperationChangesNothing() {
    QFETCH(QString, repair);
    QFETCH(bool, reverse);
    QFETCH(QString, reason);
    const std::string db = NewLedger();
    auto t = Opened(db, "ivanova", {"Сидоров С. С."});
    t->Pay(1, 2, 250);
    Count(db, repair.toStdString() + " RETURNING 1");
    const QByteArray before = t->Tables();
    const std::string operations = Count(db, "SELECT count(*) FROM ledger.operations");
    if (reverse) {
      t->F().Run("UndoItemClick", [&] { t->F().UndoItemClick(); });
    } else {
      t->Pay(1, 2, 1000);
    }
    QCOMPARE(t->failures.size(), 1);
    QVERIFY2(t->failures[0].contains(reason), qPrintable(t->failures[0]));
    QCOMPARE(t->Tables(), before);
    QCOMPARE(t->F().Core().journal.Saved(), t->F().Core().journal.Size());
    QVERIFY2(t->Ledger().startsWith("Сервер:") && !t->Ledger().contains("ждут"), qPrintable(t->Ledger()));
    QCOMPARE(Count(db, "SELECT count(*) FROM ledger.operations"), operations);
  }

  // A payment waiting for another writer's lock: its progress shows with "Отмена"; cancelled,
  // nothing is booked and the window says so, its tables as they were; the window goes on.
  void waitingPaymentCancelled() {
    const std::string db = NewLedger();
    auto t = Opened(db, "ivanova", {"Сидоров С. С."});
    t->F().ProgressDelayMs = 100;
    QProcess holder;
    holder.start(LEDGER_WRITER, {"hold", Conninfo(*cluster_, db, "petrova"),
                                 QString::fromStdString(t->F().Core().entryIds.Of(1).Hex())});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(10000));
    const QByteArray before = t->Tables();
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QProgressDialog*>(w);
        if (!dialog || !dialog->isVisible()) continue;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
          if (button->text() != "Отмена") continue;
          shown = true;
          poll.stop();
          button->click();
        }
      }
    });
    poll.start(50);
    t->Pay(1, 1, 5);
    poll.stop();
    QVERIFY(shown);
    QCOMPARE(t->failures, QStringList());
    QVERIFY2(t->Said().startsWith("Операция отменена"), qPrintable(t->Said()));
    QCOMPARE(t->Tables(), before);
    holder.kill();
    holder.waitForFinished();
    QCOMPARE(Count(db, "SELECT count(*) FROM ledger.operations WHERE kind = 'Взнос'"), std::string("0"));
    t->Pay(1, 1, 6);
    QCOMPARE(t->failures, QStringList());
    QCOMPARE(Count(db, "SELECT count(*) FROM ledger.operations WHERE kind = 'Взнос'"), std::string("1"));
  }
};

QTEST_MAIN(TestServerWindow)
#include "test_server_window.moc"
