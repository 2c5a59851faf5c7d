// A second process for the server ledger's tests and benchmark: another treasurer's program
// writing the same ledger through the client, each line it prints flushed at once:
//   ledger_writer pay CONNINFO N ENTRY...      N amounts (1 to 7) added in turn to the three
//                                              contributions of the entries (identities in hex)
//   ledger_writer register CONNINFO N          N registrations
//   ledger_writer reverse CONNINFO OPERATION...  the reversal of each operation (identities)
//   ledger_writer hold CONNINFO ENTRY          a silent session: one amount booked inside a
//                                              transaction that is never ended
// CONNINFO is "host=... port=... dbname=... user=...". It prints "booked ID NUMBER EARLIER" for
// each call booked (EARLIER 1: booked by a sending whose answer was lost), "refused ID SQLSTATE MESSAGE" for each refused, "lost REASON" at each loss of
// the connection, then "done BOOKED REFUSED"; `hold` prints "holding", then "ended MESSAGE" once
// the server has ended its session. A refusal for a lock waited for too long is made again.
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client_loop.h"
#include "register/cp1251.h"
#include "register_server/calls.h"
#include "register_server/client.h"

using namespace regserver;

namespace {

ServerAddress Parse(const std::string& conninfo) {
  ServerAddress address;
  std::size_t at = 0;
  while (at < conninfo.size()) {
    std::size_t space = conninfo.find(' ', at);
    if (space == std::string::npos) space = conninfo.size();
    const std::string item = conninfo.substr(at, space - at);
    const std::size_t eq = item.find('=');
    if (eq != std::string::npos) address.Set(item.substr(0, eq), item.substr(eq + 1));
    at = space + 1;
  }
  return address;
}

reg::EntryId EntryOf(const char* hex) {
  const auto id = reg::OperationId::FromHex(hex);
  if (!id) {
    std::fprintf(stderr, "not an identity: %s\n", hex);
    std::exit(2);
  }
  return {id->high, id->low};
}

void Line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

Call Payment(const reg::EntryId& entry, int contribution, int32_t amount) {
  reg::Journal journal;
  journal.Begin(reg::OperationKind::Payment, reg::LocalTime::Now());
  journal.Add(1, contribution, 1, reg::CellText(), 0, amount, entry);
  return CallFor(journal, journal.Commit());
}

Call Registration(int i) {
  reg::Journal journal;
  journal.Begin(reg::OperationKind::Charge, reg::LocalTime::Now());
  const reg::EntryId entry = reg::EntryId::Random();
  const reg::CellText name(reg::cp1251::FromUtf8("Член " + std::to_string(getpid()) + "-" + std::to_string(i)));
  for (int k = 1; k <= 3; ++k) journal.Add(1, k, 1, name, std::nullopt, -100 * k, entry);
  journal.SetRegistration({name, reg::CellText(reg::cp1251::FromUtf8("Откуда")), {}, {}});
  return CallFor(journal, journal.Commit());
}

Call Reversal(const char* hex) {
  const auto target = reg::OperationId::FromHex(hex);
  if (!target) std::exit(2);
  reg::Journal journal;
  journal.Begin(reg::OperationKind::Reversal, reg::LocalTime::Now());
  const std::size_t op = journal.Commit();
  journal.SetReversesElsewhere(op, *target);
  return CallFor(journal, op);
}

int Calls(const ServerAddress& address, std::vector<Call> calls) {
  std::size_t booked = 0, refused = 0;
  const std::size_t total = calls.size();
  LedgerClient* self = nullptr;
  LedgerClient::Handlers handlers;
  handlers.lost = [](const std::string& reason) { Line("lost " + reason.substr(0, reason.find('\n'))); };
  handlers.booked = [&](const Call& call, int64_t number, bool earlier) {
    ++booked;
    Line("booked " + call.id->Hex() + " " + std::to_string(number) + " " + (earlier ? "1" : "0"));
  };
  handlers.refused = [&](const Call& call, const Refusal& refusal) {
    if (refusal.sqlstate == "55P03") {
      self->Commit(call);  // the ledger was held by another: the same call again
      return;
    }
    ++refused;
    Line("refused " + call.id->Hex() + " " + refusal.sqlstate + " " + refusal.message);
  };
  LedgerClient::Options options;
  options.readAfterBooking = false;
  LedgerClient client(address, handlers, options);
  self = &client;
  client.Start();
  for (Call& call : calls) client.Commit(std::move(call));
  const bool ended = RunClient(client, [&] { return booked + refused == total; }, std::chrono::minutes(10));
  Line("done " + std::to_string(booked) + " " + std::to_string(refused));
  return ended && refused == 0 ? 0 : 1;
}

int Hold(const std::string& conninfo, const char* entry) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    Line(std::string("ended ") + PQerrorMessage(conn));
    return 1;
  }
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  PQclear(PQexec(conn, "BEGIN"));
  const Call call = Payment(EntryOf(entry), 1, 1);
  std::vector<const char*> values;
  for (const auto& p : call.params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* r = PQexecParams(conn, call.sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0);
  const bool held = PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  if (!held) {
    Line(std::string("ended ") + PQerrorMessage(conn));
    return 1;
  }
  Line("holding " + call.id->Hex());
  // Silent: nothing sent until the server ends the session (it tells so before it closes).
  pollfd fd{PQsocket(conn), POLLIN, 0};
  poll(&fd, 1, 60000);
  PQconsumeInput(conn);
  PGresult* end = PQexec(conn, "COMMIT");
  std::string message = PQerrorMessage(conn);
  PQclear(end);
  PQfinish(conn);
  Line("ended " + message.substr(0, message.find('\n')));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: ledger_writer pay|register|reverse|hold CONNINFO ...\n", stderr);
    return 2;
  }
  const std::string mode = argv[1], conninfo = argv[2];
  const ServerAddress address = Parse(conninfo);
  std::vector<Call> calls;
  if (mode == "pay" && argc >= 5) {
    const int n = std::atoi(argv[3]);
    std::vector<reg::EntryId> entries;
    for (int i = 4; i < argc; ++i) entries.push_back(EntryOf(argv[i]));
    for (int i = 0; i < n; ++i) {
      const std::size_t cell = static_cast<std::size_t>(i) % (entries.size() * 3);
      calls.push_back(Payment(entries[cell / 3], static_cast<int>(cell % 3) + 1, i % 7 + 1));
    }
    return Calls(address, std::move(calls));
  }
  if (mode == "register" && argc == 4) {
    for (int i = 0; i < std::atoi(argv[3]); ++i) calls.push_back(Registration(i));
    return Calls(address, std::move(calls));
  }
  if (mode == "reverse" && argc >= 4) {
    for (int i = 3; i < argc; ++i) calls.push_back(Reversal(argv[i]));
    return Calls(address, std::move(calls));
  }
  if (mode == "hold" && argc == 4) return Hold(conninfo, argv[3]);
  std::fputs("usage: ledger_writer pay|register|reverse|hold CONNINFO ...\n", stderr);
  return 2;
}
