// Figures for the ledger on a PostgreSQL server, against a throwaway PostgreSQL 15 started for the
// run (fsync on, a Unix socket):
//   - an operation's round trip: a payment's call until its answer, and until the client has read
//     it back (median and 99th percentile);
//   - a notice's delay: from a call's answer to the server's notice at another connection, and to
//     the operation read by another client;
//   - the operations per second three writers sustain together (three processes adding amounts
//     to the same 15 cells at once; goal: at least 200);
//   - the open of 10^6 entries with one journal line each, read whole from the server and from a
//     book file holding the same ledger, in turns (goal: at most 2 times the book), then the reset
//     of all of them and its reversal as a treasurer's calls.
//   bench_server [--calls N] [--each N] [--entries N] [--rounds N]
#include <libpq-fe.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client_loop.h"
#include "ledger_load.h"
#include "pg_cluster.h"
#include "register/cp1251.h"
#include "register_file/book/book.h"
#include "register_server/calls.h"
#include "register_server/client.h"
#include "sample_entries.h"

#ifndef LEDGER_WRITER
#error "LEDGER_WRITER: the writers' program"
#endif

using namespace regserver;
using namespace std::chrono_literals;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Samples are collected in any order, and At sorts them in place, so the order they were taken in
// is lost after the first call. Adding more samples and calling At again still works, since each
// call sorts anew.
struct Figures {
  std::vector<double> values;
  double At(double q) {
    std::sort(values.begin(), values.end());
    // Has to come before the index is computed: size() - 1 of an empty vector would wrap round to
    // the largest std::size_t.
    if (values.empty()) return 0;
    // The value at rank q, without interpolation. Five rounds at q = 0.5 give 2.5, cut to index 2,
    // the true middle; 2000 calls give index 1000, the upper of the two middle values. The min
    // keeps q = 1 on the last element.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
  }
};

// Processor time of the calling thread alone: sleeping in poll adds nothing, and neither does work
// done by other threads. Only the difference of two calls on the same thread means anything.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Ends the process if the connection fails, so callers use the result unchecked. The caller owns
// the connection and closes it with PQfinish.
PGconn* Connect(const PgCluster& cluster, const std::string& db, const std::string& user) {
  const std::string conninfo = "host=" + cluster.Socket() + " port=" + std::to_string(cluster.Port()) +
                               " dbname=" + db + " user=" + user;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::fprintf(stderr, "%s", PQerrorMessage(conn));
    std::exit(1);
  }
  return conn;
}

// Sends the call and blocks until its result. Success here means a result with rows: a statement
// that completes without returning any would end the run as a failure.
void Exec(PGconn* conn, const regserver::Call& call) {
  std::vector<const char*> values;
  // The pointers refer to strings inside call.params, so the call must outlive the query. An
  // absent parameter becomes a null pointer, which libpq sends as SQL NULL, while an empty string
  // stays an empty text.
  for (const auto& p : call.params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* r = PQexecParams(conn, call.sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "%s", PQresultErrorMessage(r));
    std::exit(1);
  }
  PQclear(r);
}

// Books one new entry with charges of -100, -200 and -300 on its cells 1 to 3 and returns its
// random id, which Payment needs to address those cells. The journal is a scratch one that serves
// only to build the call. In a fresh ledger this becomes operation 1.
reg::EntryId Register(PGconn* conn, int i) {
  reg::Journal j;
  j.Begin(reg::OperationKind::Charge, reg::LocalTime::Now());
  const reg::EntryId id = reg::EntryId::Random();
  const reg::CellText name(reg::cp1251::FromUtf8("Член " + std::to_string(i)));
  for (int k = 1; k <= 3; ++k) j.Add(1, k, 1, name, std::nullopt, -100 * k, id);
  j.SetRegistration({name, {}, {}, {}});
  Exec(conn, CallFor(j, j.Commit()));
  return id;
}

// Only builds the call, through a scratch journal holding a single posting; the caller decides how
// to send it.
regserver::Call Payment(const reg::EntryId& entry, int k, int32_t amount) {
  reg::Journal j;
  j.Begin(reg::OperationKind::Payment, reg::LocalTime::Now());
  j.Add(1, k, 1, reg::CellText(), 0, amount, entry);
  return CallFor(j, j.Commit());
}

void RoundTrips(PgCluster& cluster, int calls) {
  cluster.MakeLedger("trips");
  PGconn* setup = Connect(cluster, "trips", "ivanova");
  const reg::EntryId entry = Register(setup, 0);
  PQfinish(setup);
  std::printf("== An operation's round trip (%d payments, one after another)\n", calls);
  // Both passes use the same ledger, so the second one starts with the registration and the first
  // pass's payments already booked.
  for (const bool readBack : {false, true}) {
    Figures figures;
    Clock::time_point sent;
    int64_t booked = 0, wanted = 0;
    LedgerClient::Handlers h;
    h.booked = [&](const Call&, int64_t number, bool) {
      booked = number;
      if (!readBack) figures.values.push_back(Ms(Clock::now() - sent));
    };
    int64_t arrivedUpTo = 0;
    h.arrived = [&](LedgerIncrement&& i) {
      arrivedUpTo = i.last;
      // While wanted is 0 the client is still catching up on older operations, and those
      // increments must not count as samples.
      if (readBack && wanted && i.last >= wanted) figures.values.push_back(Ms(Clock::now() - sent));
    };
    h.refused = [](const Call&, const Refusal& r) {
      std::fprintf(stderr, "refused: %s\n", r.message.c_str());
      std::exit(1);
    };
    LedgerClient::Options options;
    options.readAfterBooking = readBack;
    LedgerClient client(cluster.Address("trips", "ivanova"), h, options);
    client.Start();
    RunClient(client, [&] { return client.Connected(); }, 10s);
    if (readBack) {
      // Reads from the beginning of the ledger. The registration is already booked, so at least
      // one operation arrives and the wait can end.
      client.Follow(0);
      RunClient(client, [&] { return arrivedUpTo > 0; }, 10s);
    }
    for (int i = 0; i < calls; ++i) {
      // One payment is under way at a time: the handler of this pass adds a sample, and the
      // growing count is what lets the loop go on.
      const int64_t before = figures.values.size();
      // Taken before the payment is built, so the figure includes making the call as well as
      // sending it.
      sent = Clock::now();
      // This client is the only writer, so its next operation follows the last one read: with
      // operations up to 2001 read, it waits for 2002. In the first pass nothing arrives and the
      // value goes unused.
      wanted = arrivedUpTo + 1;
      client.Commit(Payment(entry, 1, 1));
      RunClient(client, [&] { return static_cast<int64_t>(figures.values.size()) > before; }, 30s);
    }
    std::printf("  %-34s median %7.3f ms   p99 %7.3f ms\n",
                readBack ? "booked and read back" : "booked (the call's answer)", figures.At(0.5),
                figures.At(0.99));
    (void)booked;
  }
}

void Notices(PgCluster& cluster, int calls) {
  cluster.MakeLedger("notices");
  PGconn* setup = Connect(cluster, "notices", "ivanova");
  const reg::EntryId entry = Register(setup, 0);
  PQfinish(setup);
  // A connection of its own that listens, read as soon as its socket has something.
  PGconn* listener = Connect(cluster, "notices", "petrova");
  // Must precede the first payment: PostgreSQL doesn't keep notices for sessions that start
  // listening later.
  PQclear(PQexec(listener, "LISTEN register_ledger"));
  PQsetnonblocking(listener, 1);

  Figures notice, arrival;
  // Keyed by operation number, so that the three moments of one payment meet whatever order they
  // come in. A notice handled before the writer's answer gives a negative delay.
  std::map<int64_t, Clock::time_point> answered, noticed, arrived;
  LedgerClient::Handlers wh;
  wh.booked = [&](const Call&, int64_t number, bool) { answered[number] = Clock::now(); };
  LedgerClient::Options wo;
  wo.readAfterBooking = false;
  LedgerClient writer(cluster.Address("notices", "ivanova"), wh, wo);
  LedgerClient::Handlers fh;
  fh.arrived = [&](LedgerIncrement&& i) {
    for (const int64_t n : i.numbers) arrived[n] = Clock::now();
  };
  LedgerClient::Options fo;
  fo.followEvery = 10min;
  LedgerClient follower(cluster.Address("notices", "sidorov"), fh, fo);
  writer.Start();
  follower.Start();
  RunClients({&writer, &follower}, [&] { return writer.Connected() && follower.Connected(); }, 10s);
  // Operation 1 is the registration, so following starts after it and the first arrival is a
  // payment.
  follower.Follow(1);

  // Drives both clients and the listening connection from one thread, so the three kinds of
  // moments are stamped by the same loop. It returns when done() holds or the limit has passed,
  // without telling which.
  auto pump = [&](std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const Clock::time_point end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
      std::vector<pollfd> fds;
      LedgerClient* clients[] = {&writer, &follower};
      for (LedgerClient* c : clients) {
        // Asked anew on each turn, because what a client waits for changes as its work proceeds.
        const WaitFor w = c->Wait();
        fds.push_back({w.socket, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0});
      }
      fds.push_back({PQsocket(listener), POLLIN, 0});
      // Activity on a socket ends the wait at once; the 5 ms cap lets done(), the limit and the
      // clients' Pump run even when nothing happens.
      poll(fds.data(), fds.size(), 5);
      for (int i = 0; i < 2; ++i) {
        const short r = fds[static_cast<std::size_t>(i)].revents;
        // A hangup or an error counts as ready both ways, so the client gets to its socket and
        // meets the failure itself.
        clients[i]->Pump(r & (POLLIN | POLLHUP | POLLERR), r & (POLLOUT | POLLHUP | POLLERR));
      }
      // Index 2 is the listener because it is pushed after the two clients.
      if (fds[2].revents & POLLIN) {
        PQconsumeInput(listener);
        // PQnotifies only hands out what PQconsumeInput has already read, and one read may bring
        // several notices, so it is called until it returns null.
        while (PGnotify* n = PQnotifies(listener)) {
          noticed[std::atoll(n->extra)] = Clock::now();
          PQfreemem(n);
        }
      }
    }
  };
  for (int i = 0; i < calls; ++i) {
    // The registration took number 1, so payment i = 0 is operation 2. Any further operation
    // booked in this ledger before or between the payments would shift the numbers and leave the
    // wait below without its match.
    const int64_t number = static_cast<int64_t>(i) + 2;
    writer.Commit(Payment(entry, 1, 1));
    pump(30s, [&] { return answered.count(number) && noticed.count(number) && arrived.count(number); });
    notice.values.push_back(Ms(noticed[number] - answered[number]));
    arrival.values.push_back(Ms(arrived[number] - answered[number]));
  }
  std::printf("== A notice's delay after the call's answer (%d payments; another connection)\n", calls);
  std::printf("  %-34s median %7.3f ms   p99 %7.3f ms\n", "the server's notice", notice.At(0.5), notice.At(0.99));
  std::printf("  %-34s median %7.3f ms   p99 %7.3f ms\n", "the operation read by another client",
              arrival.At(0.5), arrival.At(0.99));
  PQfinish(listener);
}

// The time runs from before the processes start until the last has exited, so their start and
// connection are part of the rate. Five entries with three cells each make the 15 shared cells.
void ThreeWriters(PgCluster& cluster, int each) {
  cluster.MakeLedger("writers");
  PGconn* setup = Connect(cluster, "writers", "ivanova");
  std::string entries;
  // The leading space separates the ids, since the string is appended to the command as its last
  // arguments.
  for (int i = 0; i < 5; ++i) entries += " " + Register(setup, i).Hex();
  PQfinish(setup);
  const Clock::time_point start = Clock::now();
  std::vector<FILE*> writers;
  for (const char* user : {"ivanova", "petrova", "sidorov"}) {
    // popen hands this to a shell: the single quotes keep the connection string, which contains
    // spaces, one argument.
    const std::string command = std::string(LEDGER_WRITER) + " pay 'host=" + cluster.Socket() +
                                " port=" + std::to_string(cluster.Port()) + " dbname=writers user=" + user +
                                "' " + std::to_string(each) + entries;
    // popen returns without waiting for the program, so all three are started before the output of
    // any is read.
    writers.push_back(popen(command.c_str(), "r"));
  }
  long booked = 0;
  for (FILE* f : writers) {
    char line[512];
    while (std::fgets(line, sizeof line, f)) booked += std::strncmp(line, "booked ", 7) == 0;
    // Waits for the process to exit, so the elapsed time covers the slowest writer whatever order
    // they finish in.
    pclose(f);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("== Three writers at once (3 processes x %d payments on the same 15 cells)\n", each);
  std::printf("  %ld operations in %.2f s: %.0f operations/s together (goal: at least 200)\n", booked,
              seconds, static_cast<double>(booked) / seconds);
}

void Open(PgCluster& cluster, int64_t n, int rounds) {
  std::printf("== The open of %lld entries with one journal line each: the server against a book\n",
              static_cast<long long>(n));
  const auto sample = SampleEntries(n, SampleJournal::OnePosting);
  cluster.MakeLedger("large");
  PGconn* admin = Connect(cluster, "large", "admin");
  LoadLedger(admin, *sample);
  PQfinish(admin);
  const std::string book = "/tmp/register-bench-server-" + std::to_string(getpid()) + ".bdx";
  regfile::book::SaveBook(*sample, book);
  Figures server, book_, cpu;
  // Server and book alternate within a round, so a slow spell of the machine tends to touch both
  // rather than one.
  for (int round = 0; round < rounds; ++round) {
    {
      // Declared before the client whose handlers write to it, and in a block of its own, so this
      // ledger's contents are freed before the book is read.
      std::optional<LedgerContents> read;
      std::string failed;
      LedgerClient::Handlers h;
      h.read = [&](LedgerContents&& c) { read = std::move(c); };
      h.readFailed = [&](const std::string& why, bool) { failed = why; };
      LedgerClient client(cluster.Address("large", "ivanova"), h);
      client.Start();
      RunClient(client, [&] { return client.Connected(); }, 10s);
      // Started once the client is connected, so the figure leaves out connecting.
      const Clock::time_point start = Clock::now();
      const double cpuStart = ThreadSeconds();
      client.ReadWhole();
      RunClient(client, [&] { return read || !failed.empty(); }, 300s);
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      const double used = ThreadSeconds() - cpuStart;
      if (!read) {
        std::fprintf(stderr, "the read failed: %s\n", failed.c_str());
        std::exit(1);
      }
      server.values.push_back(wall);
      cpu.values.push_back(used);
      std::printf("  round %d: server %.3f s (the client's processor %.3f s)", round + 1, wall, used);
    }
    {
      const Clock::time_point start = Clock::now();
      const regfile::book::Contents contents = regfile::book::ReadBook(book);
      // Taken while the contents are still alive, so freeing them isn't timed; the same holds for
      // the server's read above.
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      book_.values.push_back(wall);
      std::printf(", book %.3f s\n", wall);
    }
  }
  std::remove(book.c_str());
  // The reset of every entry and its reversal, as a treasurer's calls (the treasurers' limit of
  // 30 s a statement holds): each writes a posting for every cell that changes.
  {
    PGconn* treasurer = Connect(cluster, "large", "ivanova");
    // One journal holds both operations, since the reversal names the reset by its index here. No
    // postings are added on this side.
    reg::Journal j;
    j.Begin(reg::OperationKind::Reset, reg::LocalTime::Now());
    const std::size_t reset = j.Commit();
    j.Begin(reg::OperationKind::Reversal, reg::LocalTime::Now());
    const std::size_t reversal = j.Commit(static_cast<uint32_t>(reset));
    // The order matters: the reset has to be on the server before its reversal is sent.
    for (const std::size_t op : {reset, reversal}) {
      const Clock::time_point start = Clock::now();
      Exec(treasurer, CallFor(j, op));
      std::printf("  the %s of every entry on the server: %.3f s\n", op == reset ? "reset" : "reset's reversal",
                  std::chrono::duration<double>(Clock::now() - start).count());
    }
    PQfinish(treasurer);
  }
  const double s = server.At(0.5), b = book_.At(0.5);
  std::printf("  medians: server %.3f s (the client's processor %.3f s), book %.3f s: %.2f times "
              "the book (goal: at most 2)\n",
              s, cpu.At(0.5), b, s / b);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 2000, each = 3000, rounds = 5;
  int64_t entries = 1000000;
  // Arguments are taken in pairs. An unknown flag is skipped with its value, and a last flag
  // without a value is ignored: "--calls 500 --each" leaves each at 3000.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--calls") calls = std::atoi(argv[i + 1]);
    if (flag == "--each") each = std::atoi(argv[i + 1]);
    if (flag == "--entries") entries = std::atoll(argv[i + 1]);
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  PgCluster::Options options;
  // With fsync on, a commit normally waits until its log has reached the disk; turned off, the
  // commit figures would leave out that wait.
  options.fsync = true;
  PgCluster cluster(options);
  for (const char* t : {"ivanova", "petrova", "sidorov"}) cluster.AddTreasurer(t);
  std::printf("PostgreSQL 15 on a Unix socket, fsync on\n");
  RoundTrips(cluster, calls);
  // A quarter of the calls but at least 100, so that the 99th percentile has some samples under
  // it: 2000 gives 500, 200 gives 100.
  Notices(cluster, std::max(100, calls / 4));
  ThreeWriters(cluster, each);
  // "--entries 0" leaves out this part, which loads the large ledger.
  if (entries > 0) Open(cluster, entries, rounds);
  return 0;
}
