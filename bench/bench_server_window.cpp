// Figures of the window's side of a ledger on a PostgreSQL server, against a throwaway
// PostgreSQL 15 started for the run (fsync on, a Unix socket):
//   - a commit's round trip through the store: a payment made in a window's ledger, committed by
//     the server store (ServerStore::Commit) and taken (ledger::Take), median and 99th percentile;
//   - a notice's delay from window to window: two real windows (TForm1, offscreen, in this one
//     process), a payment booked in the first (its command ended, the operation committed) until
//     the second window's grid shows it (the arrival taken and the grid told), median and 99th
//     percentile;
//   - the whole read of 10^6 entries with one journal line each through the server store
//     (ServerStore::Read) against the book store's read of a book holding the same ledger, in
//     turns, medians.
//   bench_server_window [--commits N] [--notices N] [--entries N] [--rounds N]
#include <libpq-fe.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "Unit1.h"
#include "ledger/take.h"
#include "ledger_load.h"
#include "notebook.h"
#include "pg_cluster.h"
#include "register/cp1251.h"
#include "register/register_state.h"
#include "register_file/book/book.h"
#include "register_file/stores.h"
#include "register_server/server_store.h"
#include "sample_entries.h"
#include "server_dialog.h"
#include "status_line.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  std::vector<double> values;
  double At(double q) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
  }
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

ledger::Call CallWith(ledger::Stop& stop) {
  ledger::Call call;
  call.stop = &stop;
  return call;
}

void CommitRoundTrips(PgCluster& cluster, int commits) {
  cluster.MakeLedger("commits");
  regserver::ServerStore store(cluster.Address("commits", "ivanova"));
  ledger::Stop stop;
  reg::Register r;
  r.FormCreate("5.01.2027");
  ledger::Contents contents = store.Read(CallWith(stop));
  ledger::Token token = contents.token;
  ledger::Install(r, std::move(contents), "server");
  for (const char* name : {"Абрамова Е. В.", "Белов И. С."}) {
    r.Button1Click({reg::cp1251::FromUtf8(name), "", "", ""});
    ledger::Committed c = store.Commit(r, token, CallWith(stop));
    token = c.token;
    ledger::Take(r, std::move(c));
  }
  r.TabbedNotebook1Change();
  Figures took, committing;
  for (int i = 0; i < commits; ++i) {
    r.Button2Click(std::to_string(1 + i % 2), i % 3, "1");
    const Clock::time_point start = Clock::now();
    ledger::Committed c = store.Commit(r, token, CallWith(stop));
    committing.values.push_back(Ms(Clock::now() - start));
    token = c.token;
    ledger::Take(r, std::move(c));
    took.values.push_back(Ms(Clock::now() - start));
  }
  std::printf("== A payment's commit through the server store (Commit and Take), %d commits\n", commits);
  std::printf("  median %.2f ms, p99 %.2f ms (the store's Commit alone: median %.2f ms, p99 %.2f ms)\n",
              took.At(0.5), took.At(0.99), committing.At(0.5), committing.At(0.99));
}

// A window opened on the ledger from "Открыть с сервера...", its boxes answered.
std::unique_ptr<TForm1> Window(PgCluster& cluster, const std::string& db, const std::string& user) {
  auto form = std::make_unique<TForm1>("5.01.2027");
  form->ShowFailure = [](const QString&, const QString& text) {
    std::fprintf(stderr, "failure: %s\n", text.toUtf8().constData());
    std::exit(1);
  };
  form->AskQuestion = [](const QString&, const QString&) { return true; };
  form->AskUser = [](const QString&, const QString&, const QStringList&) { return 0; };
  const regserver::ServerAddress address = cluster.Address(db, user);
  form->ServerPresenter = [address](ui::ServerDialog& dialog) {
    for (const auto& [k, v] : address.parameters) {
      const QString value = QString::fromStdString(v);
      if (k == "host") dialog.Host->setText(value);
      if (k == "port") dialog.Port->setText(value);
      if (k == "dbname") dialog.Database->setText(value);
      if (k == "user") dialog.User->setText(value);
    }
    return true;
  };
  form->show();
  form->N15->trigger();
  return form;
}

void NoticeDelays(PgCluster& cluster, int notices) {
  cluster.MakeLedger("notices");
  auto a = Window(cluster, "notices", "ivanova");
  for (const char* name : {"Абрамова Е. В.", "Белов И. С."}) {
    a->TabbedNotebook1->SetPageIndex(0);
    a->Edit1->setText(QString::fromUtf8(name));
    a->Button1->click();
  }
  auto b = Window(cluster, "notices", "petrova");
  a->TabbedNotebook1->SetPageIndex(1);
  b->TabbedNotebook1->SetPageIndex(1);
  QAbstractItemModel* shown = b->StringGrid2->model();
  Figures delay;
  for (int i = 0; i < notices; ++i) {
    const int row = 1 + i % 2, contribution = i % 3;
    const QString before = shown->index(row - 1, 3 + contribution).data().toString();
    a->ComboBox2->setCurrentIndex(contribution);
    a->Edit5->setText(QString::number(row));
    a->Edit6->setText("1");
    a->Button2->click();  // returns once the payment is committed
    const Clock::time_point committed = Clock::now();
    QElapsedTimer waited;
    waited.start();
    while (shown->index(row - 1, 3 + contribution).data().toString() == before) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (waited.elapsed() > 10000) {
        std::fprintf(stderr, "the second window never showed payment %d\n", i + 1);
        std::exit(1);
      }
    }
    delay.values.push_back(Ms(Clock::now() - committed));
    // The windows settle (the first one's own notice, the windows' count) before the next.
    QTest::qWait(5);
  }
  std::printf("== A notice's delay from window to window: a payment committed in one window until "
              "another window's grid shows it, %d payments\n", notices);
  std::printf("  median %.2f ms, p99 %.2f ms\n", delay.At(0.5), delay.At(0.99));
}

void WholeReads(PgCluster& cluster, int64_t n, int rounds) {
  std::printf("== The whole read of %lld entries with one journal line each through the stores: "
              "the server store against the book store\n", static_cast<long long>(n));
  const auto sample = SampleEntries(n, SampleJournal::OnePosting);
  cluster.MakeLedger("large");
  {
    regserver::ServerAddress admin = cluster.Address("large", "admin");
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : admin.parameters) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    LoadLedger(conn, *sample);
    PQfinish(conn);
  }
  const std::string book = "/tmp/register-bench-server-window-" + std::to_string(getpid()) + ".bdx";
  regfile::book::SaveBook(*sample, book);
  Figures server, books;
  for (int round = 0; round < rounds; ++round) {
    {
      regserver::ServerStore store(cluster.Address("large", "ivanova"));
      ledger::Stop stop;
      const Clock::time_point start = Clock::now();
      const ledger::Contents contents = store.Read(CallWith(stop));
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      server.values.push_back(s);
      std::printf("  round %d: server store %.3f s (%d rows)", round + 1, s, contents.registerTable.RowCount());
    }
    {
      const std::unique_ptr<ledger::Store> store = regfile::StoreFor(book);
      ledger::Stop stop;
      const Clock::time_point start = Clock::now();
      const ledger::Contents contents = store->Read(CallWith(stop));
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      books.values.push_back(s);
      std::printf(", book store %.3f s\n", s);
    }
  }
  std::remove(book.c_str());
  const double s = server.At(0.5), b = books.At(0.5);
  std::printf("  medians: server store %.3f s, book store %.3f s: %.2f times the book\n", s, b, s / b);
}

}  // namespace

int main(int argc, char** argv) {
  int commits = 1000, notices = 300, rounds = 5;
  int64_t entries = 1000000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--commits") commits = std::atoi(argv[i + 1]);
    if (flag == "--notices") notices = std::atoi(argv[i + 1]);
    if (flag == "--entries") entries = std::atoll(argv[i + 1]);
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  // The windows' data folders the run's own: no recovery file of the user's offered to them.
  QTemporaryDir home;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
    qputenv(name, QFile::encodeName(home.path()));
  int qargc = 1;
  QApplication app(qargc, argv);
  PgCluster::Options options;
  options.fsync = true;
  PgCluster cluster(options);
  for (const char* t : {"ivanova", "petrova"}) cluster.AddTreasurer(t);
  std::printf("PostgreSQL 15 on a Unix socket, fsync on\n");
  CommitRoundTrips(cluster, commits);
  NoticeDelays(cluster, notices);
  if (entries > 0) WholeReads(cluster, entries, rounds);
  return 0;
}
