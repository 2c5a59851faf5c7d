// The server ledger as the window's store (register_server/server_store.h), against a real
// PostgreSQL 15 started for the tests: a window's ledger read whole and committed operation by
// operation through the store, with other treasurers' programs writing the same cells as real
// second processes, the server killed under it, an answer lost on the way, a silent session
// holding the ledger, a refusal, a password, and others' operations followed.
#include <QtTest>
#include <atomic>
#include <set>
#include <thread>
#include <utility>

#include "ledger/take.h"
#include "pg_cluster.h"
#include "pg_sql.h"
#include "register/follow.h"
#include "register/month_charge.h"
#include "register/register_state.h"
#include "register_server/server_store.h"
#include "socket_relay.h"
#include "test_util.h"

#ifndef LEDGER_WRITER
#error "LEDGER_WRITER: the path of the second process"
#endif

using namespace regserver;
using namespace std::chrono_literals;

namespace {

// Short pauses between reconnections: the tests kill the server and bring it back at once.
LedgerClient::Options Quick() {
  LedgerClient::Options options;
  options.firstPause = 100ms;
  options.longestPause = 1000ms;
  return options;
}

// A window's ledger on a server store: read whole, each command's operation committed at once and
// what the commit did taken, as the controller does.
struct Window {
  reg::Register r;
  ServerStore store;
  ledger::Token token;
  ledger::Stop stop;
  std::function<std::optional<std::string>(const std::string&)> secret;
  std::function<bool(const std::string&)> ask;
  std::vector<std::string> notes;

  explicit Window(ServerAddress address) : store(std::move(address), Quick()) { r.FormCreate("16.12.2026"); }
  ledger::Call Call() {
    ledger::Call call;
    call.stop = &stop;
    call.secret = secret;
    call.ask = ask;
    return call;
  }
  void Open() {
    ledger::Contents contents = store.Read(Call());
    token = contents.token;
    ledger::Install(r, std::move(contents), "server");
  }
  // Commits the window's operations not yet committed.
  void Commit() {
    ledger::Committed committed = store.Commit(r, token, Call());
    token = committed.token;
    notes = committed.notes;
    ledger::Take(r, std::move(committed));
  }
  void Pay(int row, int contribution, int amount) {
    r.Button2Click(std::to_string(row), contribution - 1, std::to_string(amount));
    Commit();
  }
  void Register(const char* name) {
    r.Button1Click({W(name), W("Москва"), "", ""});
    Commit();
  }
  std::vector<reg::CellValue> Cells(int row) const {
    return {reg::ValueIn(r.StringGrid2.Cells(3, row)), reg::ValueIn(r.StringGrid2.Cells(4, row)),
            reg::ValueIn(r.StringGrid2.Cells(5, row))};
  }
};

// The tables and journal of a window as text, to compare with a ledger read afresh.
QStringList Shown(const reg::Register& r) {
  QStringList out;
  out << QString("rows %1 %2 cur %3").arg(r.StringGrid1.RowCount()).arg(r.StringGrid2.RowCount()).arg(r.values.CurRow);
  for (int32_t row = 1; row < r.StringGrid1.RowCount() - 1; ++row) {
    QStringList cells;
    for (int32_t c = 0; c < 5; ++c) cells << Utf8(std::string(r.StringGrid1.Cells(c, row)));
    for (int32_t c = 3; c < 6; ++c) cells << Utf8(std::string(r.StringGrid2.Cells(c, row)));
    cells << QString::fromStdString(r.entryIds.Of(row).Hex());
    out << cells.join('|');
  }
  for (std::size_t op = 0; op < r.journal.Size(); ++op) {
    const reg::Journal::Operation& o = r.journal.At(op);
    QString line = QString::fromStdString(o.id.Hex()) + " " + Utf8(reg::KindName(o.kind));
    for (uint64_t p = r.journal.FirstPosting(op); p < r.journal.EndPosting(op); ++p) {
      const reg::Posting posting = r.journal.PostingAt(p);
      line += QString(" %1/%2 %3>%4").arg(posting.row).arg(posting.contribution)
                  .arg(QString::fromStdString(reg::TextOf(posting.before)))
                  .arg(QString::fromStdString(reg::TextOf(posting.after)));
    }
    if (o.reverses != reg::Journal::kNone) line += " of " + QString::fromStdString(r.journal.At(o.reverses).id.Hex());
    out << line;
  }
  return out;
}

// A window that reaches the server through a relay of the test's, Сидоров registered and a
// payment of 75 to his second contribution made but not yet committed.
struct RelayedPayment {
  QTemporaryDir folder;
  SocketRelay relay;
  Window w;
  std::string id;  // the payment's identity
  RelayedPayment(const PgCluster& cluster, const std::string& db)
      : relay(S(folder.path()), cluster.Socket(), cluster.Port()), w(Through(cluster, db, folder.path())) {
    w.Open();
    w.Register("Сидоров С. С.");
    w.r.TabbedNotebook1Change();
    w.r.Button2Click("1", 1, "75");
    id = w.r.journal.At(w.r.journal.Size() - 1).id.Hex();
  }
  static ServerAddress Through(const PgCluster& cluster, const std::string& db, const QString& folder) {
    ServerAddress address = cluster.Address(db, "ivanova");
    address.Set("host", S(folder));
    return address;
  }
};

}  // namespace

class TestServerStore : public QObject {
  Q_OBJECT

  std::unique_ptr<PgCluster> cluster_;
  int ledgers_ = 0;

  std::string NewLedger() {
    const std::string db = "store_" + std::to_string(++ledgers_);
    cluster_->MakeLedger(db);
    return db;
  }

  QProcess* Writer(const std::string& db, const std::string& user, const QStringList& args) {
    auto* p = new QProcess(this);
    QStringList all{args[0], Conninfo(*cluster_, db, user)};
    all << args.mid(1);
    p->start(LEDGER_WRITER, all);
    if (!p->waitForStarted()) qFatal("cannot start %s", LEDGER_WRITER);
    return p;
  }
  static Printed Finished(QProcess* p, int ms = 300000) {
    if (!p->waitForFinished(ms)) {
      p->kill();
      p->waitForFinished();
    }
    const QByteArray err = p->readAllStandardError();
    if (!err.isEmpty()) qWarning("%s", err.constData());
    return Lines(p->readAllStandardOutput());
  }

  // A window opened on a new ledger, with members registered through it (rows 1, 2, ...).
  std::unique_ptr<Window> Opened(const std::string& db, std::initializer_list<const char*> members,
                                 const std::string& user = "ivanova") {
    auto w = std::make_unique<Window>(cluster_->Address(db, user));
    w->Open();
    for (const char* m : members) w->Register(m);
    w->r.TabbedNotebook1Change();
    return w;
  }

  // The window shows the ledger as a window that reads it afresh does.
  void CheckShowsTheLedger(const Window& w, const std::string& db) {
    Window fresh(cluster_->Address(db, "petrov"));
    fresh.Open();
    fresh.r.TabbedNotebook1Change();
    QCOMPARE(Shown(w.r), Shown(fresh.r));
  }

  void CheckPostingsLeadToBalances(const std::string& db) {
    Sql t(*cluster_, db, "admin");
    QCOMPARE(t.Must("SELECT count(*) FROM (SELECT p.before, lag(p.after) OVER (PARTITION BY p.entry, p.contribution "
                    "ORDER BY p.posting) AS previous, row_number() OVER (PARTITION BY p.entry, p.contribution "
                    "ORDER BY p.posting) AS n FROM ledger.postings AS p) AS chain "
                    "WHERE n > 1 AND before IS DISTINCT FROM previous"),
             std::string("0"));
  }

 private slots:
  void initTestCase() {
    cluster_ = std::make_unique<PgCluster>();
    for (const char* t : {"ivanova", "petrova", "sidorov"}) cluster_->AddTreasurer(t);
    cluster_->AddAuditor("petrov");
  }
  void cleanupTestCase() { cluster_.reset(); }

  // Every kind of operation the window makes, each committed at once and read back: the
  // window's tables and journal are the ledger's.
  void eachOperationCommitted() {
    const std::string db = NewLedger();
    auto w = Opened(db, {"Сидоров С. С.", "Козлов К. К."});
    w->Pay(1, 2, 250);
    w->Pay(2, 1, 40);
    w->r.Reverse(w->r.journal.Size() - 1);
    w->Commit();
    w->r.Button3Click();
    w->Commit();
    w->r.Undo();  // the reset
    w->Commit();
    QCOMPARE(w->Cells(1), (std::vector<reg::CellValue>{-100, 50, -300}));
    QCOMPARE(w->r.journal.Saved(), w->r.journal.Size());
    CheckShowsTheLedger(*w, db);
    // A setting changed (the statement's order), with no operation: kept with the ledger.
    w->r.settings["statement.order"] = "debt";
    w->Commit();
    Window fresh(cluster_->Address(db, "petrov"));
    fresh.Open();
    QCOMPARE(fresh.r.settings.at("statement.order"), std::string("debt"));
    QCOMPARE(fresh.r.settings.at("book_id"), w->r.settings.at("book_id"));
    // Nothing of the window's own is another's: Ctrl+Z still reaches them.
    QCOMPARE(w->r.NewestUndoable(), std::optional<std::size_t>(2));
  }

  // Another treasurer's operations reach a window that follows the ledger, in its order, and the
  // window shows them as the ledger holds them; the windows connected are counted.
  void othersFollowed() {
    const std::string db = NewLedger();
    auto w = Opened(db, {"Сидоров С. С."});
    std::mutex mutex;
    std::vector<ledger::Arrived> arrived;
    const auto following = w->store.Follow([&](ledger::Arrived&& a) {
      const std::lock_guard lock(mutex);
      arrived.push_back(std::move(a));
    });
    std::optional<ledger::Link> link;
    const auto take = [&] {
      const std::lock_guard lock(mutex);
      for (ledger::Arrived& a : arrived) {
        if (a.link) link = a.link;
        if (a.link) continue;
        reg::Changes changes;
        reg::ApplyArrived(w->r, a.operations, changes);
        w->token = a.token;
      }
      arrived.clear();
    };
    auto other = Opened(db, {"Козлов К. К."}, "petrova");
    other->Pay(1, 3, 7);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (w->r.journal.Size() < other->r.journal.Size() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      take();
    }
    w->r.TabbedNotebook1Change();
    QCOMPARE(Shown(w->r), Shown(other->r));
    QVERIFY(w->r.journal.At(w->r.journal.Size() - 1).theirs);
    // Both windows are counted, the link told as connected.
    for (int i = 0; i < 100 && (!link || link->windows != 2); ++i) {
      std::this_thread::sleep_for(20ms);
      take();
    }
    QVERIFY(link && link->connected);
    QCOMPARE(link->windows, int64_t{2});
    // The window's own next payment lands on the ledger as it is now.
    take();
    w->Pay(1, 3, 1);
    QCOMPARE(w->Cells(1), (std::vector<reg::CellValue>{-100, -200, -292}));
    CheckShowsTheLedger(*w, db);
  }

  // Three other treasurers' programs add amounts to the same cells as the window, at once: the
  // window's every payment is booked once on top of theirs, and it shows the ledger as it is.
  void writersOnTheSameCells() {
    const std::string db = NewLedger();
    auto w = Opened(db, {"Сидоров С. С.", "Козлов К. К.", "Петров П. П."});
    QStringList entries;
    for (int row = 1; row <= 3; ++row) entries << QString::fromStdString(w->r.entryIds.Of(row).Hex());
    constexpr int kEach = 2000, kOwn = 300;
    std::vector<QProcess*> writers;
    for (const char* user : {"petrova", "sidorov", "ivanova"})
      writers.push_back(Writer(db, user, QStringList{"pay", QString::number(kEach)} + entries));
    for (int i = 0; i < kOwn; ++i) w->Pay(i % 3 + 1, i % 2 + 1, 1000);
    for (QProcess* p : writers) QCOMPARE(Finished(p).Count("booked"), std::size_t{kEach});
    w->r.Button3Click();  // a reset among them meets every cell as it is
    w->Commit();
    Sql t(*cluster_, db, "petrov");
    QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE kind = 'Взнос'"),
             std::to_string(3 * kEach + kOwn));
    QCOMPARE(t.Must("SELECT sum(coalesce(contribution_1, 0) + coalesce(contribution_2, 0) + coalesce(contribution_3, 0)) "
                    "FROM ledger.entries"),
             std::string("0"));
    // The window has every operation once, its own as the ledger booked them.
    std::set<std::string> ids;
    for (std::size_t op = 0; op < w->r.journal.Size(); ++op) QVERIFY(ids.insert(w->r.journal.At(op).id.Hex()).second);
    CheckShowsTheLedger(*w, db);
    CheckPostingsLeadToBalances(db);
  }

  // Another treasurer's operation read by the store's thread just as the window's commit begins
  // to gather what is past the window's last: the window takes it once, its own booked on top,
  // and nothing is read again. "at the window's last": the store has handed the window nothing
  // since its last commit; "past it": the store has handed on others' operations the window has
  // not taken yet.
  void othersReadAsCommitBegins_data() {
    QTest::addColumn<bool>("pastWindowsLast");
    QTest::newRow("at the window's last") << false;
    QTest::newRow("past the window's last") << true;
  }
  void othersReadAsCommitBegins() {
    QFETCH(bool, pastWindowsLast);
    const std::string db = NewLedger();
    auto w = Opened(db, {"Сидоров С. С."});
    auto other = Opened(db, {}, "petrova");
    other->r.TabbedNotebook1Change();
    std::atomic<int> batches{0};
    const auto following = w->store.Follow([&](ledger::Arrived&& a) {
      if (!a.operations.Empty()) ++batches;
    });
    // Whether the store has handed on `count` batches of others' operations, within 3 s.
    const auto handedOn = [&](int count) {
      for (int i = 0; i < 150 && batches.load() < count; ++i) std::this_thread::sleep_for(20ms);
      return batches.load() >= count;
    };
    if (pastWindowsLast) {
      other->Pay(1, 1, 5);
      QVERIFY(handedOn(1));
    }
    const int before = batches.load();
    bool held = false;
    w->store.BeforeGathering([&] {
      if (std::exchange(held, true)) return;
      // Booked by the other now, its notice read by the store's thread meanwhile.
      other->Pay(1, 2, 7);
      handedOn(before + 1);
    });
    w->r.Button2Click("1", 2, "100");
    ledger::Committed committed = w->store.Commit(w->r, w->token, w->Call());
    QVERIFY(held);
    QVERIFY(!committed.readAgain);
    w->token = committed.token;
    ledger::Take(w->r, std::move(committed));
    QCOMPARE(w->r.journal.Saved(), w->r.journal.Size());
    std::set<std::string> ids;
    for (std::size_t op = 0; op < w->r.journal.Size(); ++op) QVERIFY(ids.insert(w->r.journal.At(op).id.Hex()).second);
    QCOMPARE(w->Cells(1), (std::vector<reg::CellValue>{pastWindowsLast ? -95 : -100, -193, -200}));
    w->r.TabbedNotebook1Change();
    CheckShowsTheLedger(*w, db);
  }

  // The window follows the ledger afresh, again and again, while another treasurer's program
  // books steadily: what came while nothing listened and what comes next reach the listener in
  // the ledger's order, each batch past the one before, and the window shows the ledger as it is.
  void followedAgainWhileOthersBook() {
    const std::string db = NewLedger();
    auto w = Opened(db, {"Сидоров С. С."});
    constexpr int kPayments = 600;
    QProcess* writer = Writer(db, "petrova", {"pay", QString::number(kPayments),
                                              QString::fromStdString(w->r.entryIds.Of(1).Hex())});
    std::mutex mutex;
    std::vector<ledger::Arrived> arrived;
    const auto listen = [&] {
      return w->store.Follow([&](ledger::Arrived&& a) {
        const std::lock_guard lock(mutex);
        arrived.push_back(std::move(a));
      });
    };
    int64_t last = 0;
    const auto take = [&] {
      const std::lock_guard lock(mutex);
      for (ledger::Arrived& a : arrived) {
        if (a.operations.Empty()) continue;
        const ServerState* state = a.token.As<ServerState>(ServerStore::kKind);
        QVERIFY(state);
        QVERIFY2(state->last > last, qPrintable(QString("%1 after %2").arg(state->last).arg(last)));
        last = state->last;
        reg::Changes changes;
        reg::ApplyArrived(w->r, a.operations, changes);
        w->token = a.token;
      }
      arrived.clear();
    };
    while (!writer->waitForFinished(10)) {
      const auto following = listen();
      std::this_thread::sleep_for(10ms);
      take();
      if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(Finished(writer).Count("booked"), std::size_t{kPayments});
    Sql t(*cluster_, db, "petrov");
    const std::size_t operations = std::stoul(t.Must("SELECT count(*) FROM ledger.operations"));
    const auto following = listen();
    for (int i = 0; i < 250 && w->r.journal.Size() < operations; ++i) {
      std::this_thread::sleep_for(20ms);
      take();
      if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(w->r.journal.Size(), operations);
    w->r.TabbedNotebook1Change();
    CheckShowsTheLedger(*w, db);
  }

  // An operation the server refuses (a sum past 32 bits once another treasurer's amount is under
  // it) changes nothing in the ledger: the store says why, and the window takes it back.
  void refusedChangesNothing() {
    const std::string db = NewLedger();
    auto w = Opened(db, {"Сидоров С. С."});
    auto other = Opened(db, {}, "petrova");
    other->r.TabbedNotebook1Change();
    other->Pay(1, 1, 2147483647 - 500);  // leaves room for 600 more
    QCOMPARE(other->Cells(1), (std::vector<reg::CellValue>{2147483647 - 600, -200, -300}));
    const QStringList before = Shown(w->r);
    w->r.Button2Click("1", 0, "1000");  // on -100 here, but past 32 bits on the server
    const std::string message = FailureOf<ledger::NotApplied>([&] { w->Commit(); });
    QVERIFY2(QString::fromStdString(reg::cp1251::ToUtf8(message)).contains("32 бит"),
             reg::cp1251::ToUtf8(message).c_str());
    std::vector<int32_t> rows;
    w->r.WithdrawUnsaved(rows);
    QCOMPARE(Shown(w->r), before);
    Sql t(*cluster_, db, "petrov");
    QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE kind = 'Взнос'"), std::string("1"));
  }

  // The server killed (every process of it at once) while the window books, again and again:
  // each payment the window was told committed is in the ledger once, none twice, and the window
  // shows the ledger as it is.
  void serverKilled() {
    const std::string db = NewLedger();
    auto w = Opened(db, {"Сидоров С. С."});
    constexpr int kPayments = 400;
    std::atomic<int> done{0};
    std::thread killer([&] {
      for (int kill = 0; kill < 4; ++kill) {
        while (done.load() < 60 + 80 * kill) std::this_thread::sleep_for(2ms);
        cluster_->Kill();
        std::this_thread::sleep_for(300ms);
        cluster_->Start();
      }
    });
    std::set<std::string> told;
    for (int i = 0; i < kPayments; ++i) {
      w->r.Button2Click("1", 0, "1");
      const std::string id = w->r.journal.At(w->r.journal.Size() - 1).id.Hex();
      w->Commit();
      QVERIFY(told.insert(id).second);
      done.store(i + 1);
    }
    killer.join();
    Sql t(*cluster_, db, "petrov");
    QCOMPARE(t.Must("SELECT count(*) || ' ' || count(DISTINCT id) FROM ledger.operations WHERE kind = 'Взнос'"),
             std::to_string(kPayments) + " " + std::to_string(kPayments));
    for (const std::string& id : told)
      QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE id = $1", {id}), std::string("1"));
    QCOMPARE(w->Cells(1), (std::vector<reg::CellValue>{-100 + kPayments, -200, -300}));
    CheckShowsTheLedger(*w, db);
  }

  // A call lost on its way, and an answer lost after the server committed the call: the store
  // looks the operation up once connected again before anything else is sent, and the ledger holds
  // it once.
  void answerLost_data() {
    QTest::addColumn<int>("cut");
    QTest::newRow("the call lost") << static_cast<int>(SocketRelay::Cut::Call);
    QTest::newRow("the answer lost") << static_cast<int>(SocketRelay::Cut::Answer);
  }
  void answerLost() {
    QFETCH(int, cut);
    const std::string db = NewLedger();
    RelayedPayment paid(*cluster_, db);
    SocketRelay& relay = paid.relay;
    Window& w = paid.w;
    const std::string& id = paid.id;
    relay.Arm(static_cast<SocketRelay::Cut>(cut));
    w.Commit();
    QCOMPARE(relay.Cuts(), 1);
    Sql t(*cluster_, db, "petrov");
    QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE id = $1", {id}), std::string("1"));
    QCOMPARE(w.Cells(1), (std::vector<reg::CellValue>{-100, -125, -300}));
    CheckShowsTheLedger(w, db);
  }

  // A call answered, and the link lost before the ledger was read up to it, the server away: the
  // commit ends within the link's grace, waited for or stopped after a second, saying the
  // operation is booked, and the window keeps it; once the link is back the next commit reads it
  // among the ledger's, booked once.
  void answeredThenLinkLost_data() {
    QTest::addColumn<bool>("stopped");
    QTest::newRow("waited for") << false;
    QTest::newRow("stopped with Отмена") << true;
  }
  void answeredThenLinkLost() {
    QFETCH(bool, stopped);
    const std::string db = NewLedger();
    RelayedPayment paid(*cluster_, db);
    SocketRelay& relay = paid.relay;
    Window& w = paid.w;
    const std::string& id = paid.id;
    relay.ArmAfterAnswerTo("SELECT ledger.book_operation(");
    relay.Hold(true);
    // A commit that would wait for the server to come back is stopped after 20 s instead.
    std::atomic<bool> ended{false};
    ledger::Stop stop;
    ledger::Call call = w.Call();
    call.stop = &stop;
    std::thread watchdog([&] {
      for (int i = 0; i < (stopped ? 10 : 200) && !ended; ++i) std::this_thread::sleep_for(100ms);
      if (!ended) stop.Request();
    });
    std::string said;
    try {
      w.store.Commit(w.r, w.token, call);
    } catch (const reg::Exception& e) {
      said = e.Utf8Message();
    }
    ended = true;
    watchdog.join();
    QCOMPARE(relay.Cuts(), 1);
    QVERIFY2(said.starts_with("Нет связи с сервером") && said.find("проведена на сервере") != std::string::npos,
             said.c_str());
    QVERIFY(w.r.journal.Saved() < w.r.journal.Size());
    QCOMPARE(w.Cells(1), (std::vector<reg::CellValue>{-100, -125, -300}));
    relay.Hold(false);
    w.Commit();
    QCOMPARE(w.r.journal.Saved(), w.r.journal.Size());
    Sql t(*cluster_, db, "petrov");
    QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE id = $1", {id}), std::string("1"));
    QCOMPARE(w.Cells(1), (std::vector<reg::CellValue>{-100, -125, -300}));
    CheckShowsTheLedger(w, db);
  }

  // A session that books inside a transaction and falls silent holds the ledger's order: the
  // window's payment waits (its call refused after 5 s, and made again) until the server ends the
  // silent session after 10 s, then goes through; the silent one's is not booked.
  void silentSessionEnded() {
    const std::string db = NewLedger();
    auto w = Opened(db, {"Сидоров С. С."});
    QProcess* silent = Writer(db, "petrova", {"hold", QString::fromStdString(w->r.entryIds.Of(1).Hex())});
    QVERIFY(silent->waitForReadyRead(10000));
    QCOMPARE(QString(silent->readLine()).split(' ').at(0), QString("holding"));
    QElapsedTimer waited;
    waited.start();
    w->Pay(1, 3, 5);
    QVERIFY2(waited.elapsed() > 4000, "the payment did not wait for the silent session");
    QCOMPARE(Finished(silent, 60000).Count("ended"), std::size_t{1});
    QCOMPARE(w->Cells(1), (std::vector<reg::CellValue>{-100, -200, -295}));
    CheckShowsTheLedger(*w, db);
  }

  // A payment that waits for another writer's lock is stopped: the call is cancelled on the
  // server, nothing is booked, and the store says so (reg::Cancelled).
  void waitingCallStopped() {
    const std::string db = NewLedger();
    auto w = Opened(db, {"Сидоров С. С."});
    QProcess* silent = Writer(db, "petrova", {"hold", QString::fromStdString(w->r.entryIds.Of(1).Hex())});
    QVERIFY(silent->waitForReadyRead(10000));
    w->r.Button2Click("1", 0, "5");
    std::thread stopper([&] {
      std::this_thread::sleep_for(1s);
      w->stop.Request();
    });
    QElapsedTimer took;
    took.start();
    bool cancelled = false;
    try {
      w->Commit();
    } catch (const reg::Cancelled&) {
      cancelled = true;
    }
    QVERIFY(cancelled);
    stopper.join();
    QVERIFY(took.elapsed() < 3000);
    silent->kill();
    Finished(silent);
    Sql t(*cluster_, db, "petrov");
    QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE kind = 'Взнос'"), std::string("0"));
  }

  // A book's whole ledger put into an empty server ledger: its tables and journal as they stand
  // (registrations, a registration taken back, payments, a reset, a reversal, a register file
  // opened over it, balances found, an entry corrected, a correction reversed, a month's dues),
  // read back alike; the window then commits on it; a second
  // upload, into a ledger that is not empty any more, is refused in words.
  void uploadedIntoAnEmptyLedger() {
    const std::string db = NewLedger();
    Window w(cluster_->Address(db, "ivanova"));
    for (const char* name : {"Сидоров С. С.", "Козлов К. К.", "Петров П. П."})
      w.r.Button1Click({W(name), W("Москва"), "1.03", ""});
    w.r.Undo();  // Петров taken back whole: neither is put in
    w.r.TabbedNotebook1Change();
    w.r.Button2Click("1", 0, "500");
    w.r.Button2Click("2", 2, "70");
    w.r.Reverse(w.r.journal.Size() - 1);
    w.r.Button3Click();
    w.r.Button2Click("2", 1, "9");
    w.r.StringGrid1.SetCells(2, 2, W("Тула"));  // as a .bd file opened over it would write
    w.r.RecordFileOpened("register.bd", w.r.StringGrid1.RowCount());
    w.r.StringGrid2.SetCells(5, 1, "17");  // a balance no operation leads to, found at open
    w.r.AppendBalancesFound();
    w.r.EditEntry(1, {W("Сидорова С. С."), W("Москва"), "1.03", ""});
    w.r.Reverse(*w.r.EditEntry(2, {W("Козлов К."), W("Тула"), "1.03", ""}));
    w.r.ChargeMonth(reg::PlanMonthCharge(w.r, {2026, 3}, {10, 20, 0}));
    w.r.TabbedNotebook1Change();
    w.Commit();
    QCOMPARE(w.r.journal.Saved(), w.r.journal.Size());
    Window fresh(cluster_->Address(db, "petrov"));
    fresh.Open();
    fresh.r.TabbedNotebook1Change();
    QStringList shown = Shown(w.r);
    // (The registration taken back and its taking back are the window's, not the ledger's.)
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [&](const QString& line) {
                                 return line.startsWith(QString::fromStdString(w.r.journal.At(2).id.Hex())) ||
                                        line.startsWith(QString::fromStdString(w.r.journal.At(3).id.Hex()));
                               }),
                shown.end());
    QCOMPARE(Shown(fresh.r), shown);
    QCOMPARE(Utf8(std::string(fresh.r.StringGrid1.Cells(1, 1))), QString("Сидорова С. С."));
    QCOMPARE(Utf8(std::string(fresh.r.StringGrid1.Cells(1, 2))), QString("Козлов К. К."));
    w.Pay(1, 2, 5);
    QCOMPARE(w.Cells(1), (std::vector<reg::CellValue>{-10, -15, 17}));
    CheckPostingsLeadToBalances(db);

    Window second(cluster_->Address(db, "sidorov"));
    second.r.Button1Click({W("Лишний"), "", "", ""});
    const std::string refused = reg::cp1251::ToUtf8(FailureOf([&] { second.Commit(); }));
    QVERIFY2(QString::fromStdString(refused).startsWith("Книга не выгружена: Реестр на сервере не пуст"), refused.c_str());
  }

  // A month's dues through the store, and a month another treasurer charged meanwhile: asked
  // about first; "yes" leaves the window's charge out (the other's stays, the window shows it),
  // "no" books both; an entry's correction and its reversal go through as the ledger holds them.
  void monthsAndCorrections() {
    const std::string db = NewLedger();
    auto w = Opened(db, {"Сидоров С. С."});
    auto other = Opened(db, {}, "petrova");
    QStringList asked;
    for (const bool leaveOut : {true, false}) {
      const reg::Month month{2026, leaveOut ? 4 : 5};
      other->r.ChargeMonth(reg::PlanMonthCharge(other->r, month, {10, 0, 0}));
      other->Commit();
      w->ask = [&](const std::string& question) {
        asked << QString::fromStdString(question);
        return leaveOut;
      };
      w->r.ChargeMonth(reg::PlanMonthCharge(w->r, month, {10, 0, 0}));
      w->Commit();
      QCOMPARE(asked.size(), leaveOut ? 1 : 2);
      QVERIFY2(asked.back().startsWith("Взносы за " + QString(leaveOut ? "апрель" : "май") + " 2026 уже начислила другая программа"),
               qPrintable(asked.back()));
      // Asked in a server's words: nothing is saved there, each operation is committed.
      QVERIFY2(asked.back().contains("Не проводить начисление этого окна") && !asked.back().contains("сохран"),
               qPrintable(asked.back()));
    }
    QCOMPARE(w->Cells(1), (std::vector<reg::CellValue>{-130, -200, -300}));
    QCOMPARE(QString::fromStdString(w->notes.empty() ? "" : w->notes.back()), QString());
    const std::optional<std::size_t> edit = w->r.EditEntry(1, {W("Сидорова С. С."), W("Москва"), "", ""});
    w->Commit();
    // Another window's reversal of that correction, as the ledger holds it.
    auto third = Opened(db, {}, "sidorov");
    const std::size_t held = third->r.journal.Find(w->r.journal.At(*edit).id);
    QVERIFY(held != reg::Journal::kNone);
    third->r.Reverse(held);
    third->Commit();
    QCOMPARE(Utf8(std::string(third->r.StringGrid1.Cells(1, 1))), QString("Сидоров С. С."));
    // The window's own reversal of it now: left out, reversed elsewhere already, and said so; the
    // window shows the other's reversal.
    w->r.Reverse(*edit);
    w->Commit();
    QCOMPARE(w->notes, (std::vector<std::string>{"не проведено «Сторно»: уже сторнирована другой программой"}));
    QCOMPARE(Utf8(std::string(w->r.StringGrid1.Cells(1, 1))), QString("Сидоров С. С."));
    QCOMPARE(w->r.journal.At(*edit).reversedBy, uint32_t(w->r.journal.Size() - 1));
    CheckPostingsLeadToBalances(db);
  }

  // An auditor's login reads the ledger and is told it may only read it.
  void auditorReadsOnly() {
    const std::string db = NewLedger();
    Opened(db, {"Сидоров С. С."});
    ServerStore store(cluster_->Address(db, "petrov"), Quick());
    ledger::Stop stop;
    ledger::Call call;
    call.stop = &stop;
    const ledger::Contents contents = store.Read(call);
    QCOMPARE(contents.registerTable.RowCount(), 3);
    QVERIFY2(QString::fromStdString(contents.readOnly).contains("только для чтения"), contents.readOnly.c_str());
  }

  // A server that wants a password: asked for when it does (again when it was not taken), never
  // asked where none is needed, and a declined question ends the read.
  void passwordAsked() {
    PgCluster::Options options;
    options.passwords = true;
    PgCluster locked(options);
    locked.AddTreasurer("ivanova");
    locked.SetPassword("ivanova", "верный пароль");
    locked.MakeLedger("store_locked");
    QStringList asked;
    std::vector<std::optional<std::string>> answers{std::string("неверный"), std::string("верный пароль")};
    ServerStore store(locked.Address("store_locked", "ivanova"), Quick());
    ledger::Stop stop;
    ledger::Call call;
    call.stop = &stop;
    call.secret = [&](const std::string& question) -> std::optional<std::string> {
      asked << QString::fromStdString(question);
      if (answers.empty()) return std::nullopt;
      std::optional<std::string> answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
    const ledger::Contents contents = store.Read(call);
    QCOMPARE(contents.registerTable.RowCount(), 2);
    QCOMPARE(asked.size(), 2);
    QVERIFY2(asked[0].startsWith("Сервер просит пароль пользователя «ivanova»"), qPrintable(asked[0]));
    QVERIFY2(asked[1].startsWith("Пароль не подошёл."), qPrintable(asked[1]));
    // Typed slowly: the client goes on trying without a password meanwhile (every 100 ms and
    // more here), and those failures are no answer to it: asked once, taken at once.
    int slowAsked = 0;
    ledger::Call slow;
    slow.stop = &stop;
    slow.secret = [&](const std::string&) -> std::optional<std::string> {
      ++slowAsked;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return std::string("верный пароль");
    };
    ServerStore typedSlowly(locked.Address("store_locked", "ivanova"), Quick());
    QCOMPARE(typedSlowly.Read(slow).registerTable.RowCount(), 2);
    QCOMPARE(slowAsked, 1);
    // Declined: the read ends as cancelled, nothing more asked.
    ServerStore declined(locked.Address("store_locked", "ivanova"), Quick());
    bool cancelled = false;
    try {
      declined.Read(call);
    } catch (const reg::Cancelled&) {
      cancelled = true;
    }
    QVERIFY(cancelled);
    QCOMPARE(asked.size(), 3);
    // The superuser logs in without one: nothing asked.
    ServerStore trusted(locked.Address("store_locked", "admin"), Quick());
    trusted.Read(call);
    QCOMPARE(asked.size(), 3);
  }

  // No server where the address says: the read fails at once with the reason, in words.
  void noServer() {
    ServerAddress address = cluster_->Address("store_none", "ivanova");
    ServerStore store(address, Quick());
    ledger::Call call;
    const std::string message = FailureOf([&] { store.Read(call); });
    QVERIFY2(QString::fromStdString(reg::cp1251::ToUtf8(message)).startsWith("Нет связи с сервером"),
             reg::cp1251::ToUtf8(message).c_str());
  }
};

QTEST_GUILESS_MAIN(TestServerStore)
#include "test_server_store.moc"
