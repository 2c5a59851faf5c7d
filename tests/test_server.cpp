// The ledger on a real PostgreSQL 15 server, started for these tests in a temporary folder: its
// rights and its append-only journal, the merge rules of its functions, the client's reads and
// calls, and other treasurers' programs as real second processes writing at the same time, the
// server killed under them, and a silent session ended by its time limit.
#include <libpq-fe.h>

#include <QtTest>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "client_loop.h"
#include "pg_cluster.h"
#include "pg_sql.h"
#include "socket_relay.h"
#include "register/cp1251.h"
#include "register/register_state.h"
#include "register_file/book/book.h"
#include "register_server/calls.h"
#include "register_server/client.h"
#include "test_util.h"

#ifndef LEDGER_WRITER
#error "LEDGER_WRITER: the path of the second process"
#endif

using namespace regserver;
using namespace std::chrono_literals;

namespace {

// Parses the 32 hex digits as an operation identity and takes over its two halves, high and low,
// as the identity of an entry. The result of the parse is dereferenced at once, so the text must
// be well-formed hex.
reg::EntryId EntryOf(const std::string& hex) {
  const auto id = reg::OperationId::FromHex(hex);
  return {id->high, id->low};
}

// The members of the merge cases, registered first: A at row 1, B at row 2.
const std::map<std::string, std::string> kMembers = {{"A", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
                                                     {"B", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
                                                     {"C", "cccccccccccccccccccccccccccccccc"}};

// Builds the call in a throwaway journal: Begin, one posting for each of the three contributions
// from an empty cell to -100, -200 and -300, the texts, then Commit, whose index CallFor takes.
// The member must be a key of kMembers, or at() throws. The postings say row 1 for any member. The
// ledger gives the real row itself, which is why registering C after A and B ends at row 3.
Call RegistrationCall(const std::string& member, const reg::OperationId& id = reg::OperationId::Random()) {
  reg::Journal journal;
  journal.Begin(reg::OperationKind::Charge, reg::LocalTime::Now(), id);
  const reg::CellText name(W(("Член " + member).c_str()));
  for (int k = 1; k <= 3; ++k) journal.Add(1, k, 1, name, std::nullopt, -100 * k, EntryOf(kMembers.at(member)));
  journal.SetRegistration({name, reg::CellText(W("Москва")), {}, {}});
  return CallFor(journal, journal.Commit());
}

// Carries the cell as a window saw it and as it leaves it, not a bare amount, so a test can pass a
// stale `before` on purpose. The row is given as 1 even for B, which stands at row 2: the entry's
// identity is what finds the member. Without a date the operation keeps the one that Begin gave
// it.
Call PaymentCall(const reg::EntryId& entry, int contribution, reg::CellValue before, reg::CellValue after,
                 std::optional<int64_t> date = std::nullopt,
                 const reg::OperationId& id = reg::OperationId::Random()) {
  reg::Journal journal;
  journal.Begin(reg::OperationKind::Payment, reg::LocalTime::Now(), id);
  if (date) journal.SetDate(*date);
  journal.Add(1, contribution, 1, reg::CellText(), before, after, entry);
  return CallFor(journal, journal.Commit());
}

// The journal holds no postings at all, so the call cannot say which cells to clear or from what
// amounts. The ledger works that out when it books, and so amounts booked by others in the
// meantime are cleared as well.
Call ResetCall() {
  reg::Journal journal;
  journal.Begin(reg::OperationKind::Reset, reg::LocalTime::Now());
  return CallFor(journal, journal.Commit());
}

// This journal does not hold the operation being reversed, so the target is named by its identity
// alone. SetReversesElsewhere needs the index that Commit returns and therefore comes after it.
// The hex must be well formed, as it is dereferenced without a check.
Call ReversalCall(const std::string& targetHex) {
  reg::Journal journal;
  journal.Begin(reg::OperationKind::Reversal, reg::LocalTime::Now());
  const std::size_t op = journal.Commit();
  journal.SetReversesElsewhere(op, *reg::OperationId::FromHex(targetHex));
  return CallFor(journal, op);
}

// Reads a cell of a test step: "_" is an empty cell, which differs from "0". The number is read as
// 64 bits and then narrowed, so -2147483648 passes as it is, but a token outside 32 bits would not
// be caught here.
reg::CellValue Amount(const std::string& token) {
  if (token == "_") return std::nullopt;
  return static_cast<int32_t>(std::stoll(token));
}

}  // namespace

// Qt Test runs the private slots, and runs a slot with a `_data` partner once for each row of that
// data. One server process group serves all the tests, while each test books in databases of its
// own, so operation numbers and rows can be compared with constants. Helpers that return a value
// cannot use QVERIFY or QCOMPARE, because those macros return without one; they throw or call
// qFatal instead.
class TestServer : public QObject {
  Q_OBJECT

  std::unique_ptr<PgCluster> cluster_;
  // Raised before it is used, so the first database is ledger_1 and no two tests share a name on
  // the common server.
  int ledgers_ = 0;

  // Gives an empty ledger in which the first operation is number 1 and the first member gets row
  // 1. Many of the expected numbers in the tests rest on that.
  std::string NewLedger() {
    const std::string db = "ledger_" + std::to_string(++ledgers_);
    cluster_->MakeLedger(db);
    return db;
  }

  // A ledger with members A and B registered (rows 1 and 2).
  std::string LedgerWithMembers() {
    // The order of the loop below is part of the contract: A becomes operation 1 at row 1 and B
    // operation 2 at row 2. Tests that expect LastHeld to be 2, or the next operation to be 3,
    // depend on exactly these two registrations.
    const std::string db = NewLedger();
    Sql t(*cluster_, db, "ivanova");
    for (const char* m : {"A", "B"}) {
      const Sql::Result r = t.Call(RegistrationCall(m));
      if (!r.Ok()) throw std::runtime_error(r.message);
    }
    return db;
  }

  // Returns three cells, with SQL NULL turned into an empty cell, or an empty vector when the
  // ledger does not hold the member. The two must not be mixed up: a removed member never compares
  // equal to a member with three empty cells.
  std::vector<reg::CellValue> Cells(Sql& sql, const std::string& member) {
    const Sql::Result r = sql.Run(
        "SELECT contribution_1, contribution_2, contribution_3 FROM ledger.entries WHERE id = decode($1, 'hex')",
        {kMembers.at(member)});
    std::vector<reg::CellValue> cells;
    if (r.rows.empty()) return cells;
    for (const Value& v : r.rows[0]) cells.push_back(v ? reg::CellValue(std::stoi(*v)) : reg::CellValue());
    return cells;
  }

  // Starts the second process and returns without waiting for its work, so several can run side by
  // side. The connection string is slipped in after the mode: {"pay", "5", id} is started as pay,
  // conninfo, 5, id. The two output channels stay apart because the standard output is parsed line
  // by line. The process belongs to the test object, which deletes it at its own end.
  QProcess* Writer(const std::string& db, const std::string& user, const QStringList& args) {
    auto* p = new QProcess(this);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    QStringList all{args[0], Conninfo(*cluster_, db, user)};
    all << args.mid(1);
    p->start(LEDGER_WRITER, all);
    if (!p->waitForStarted()) qFatal("cannot start %s", LEDGER_WRITER);
    return p;
  }

  // Waits up to five minutes by default, then kills the process and waits again so that it has
  // really gone. After a timeout the lines printed so far are still returned, and the caller's
  // counts then fail. Reading takes the output away, so call this once for each process; lines
  // read earlier by the caller are not in the result.
  static Printed Finished(QProcess* p, int ms = 300000) {
    if (!p->waitForFinished(ms)) {
      p->kill();
      p->waitForFinished();
    }
    const Printed printed = Lines(p->readAllStandardOutput());
    const QByteArray err = p->readAllStandardError();
    if (!err.isEmpty()) qWarning("%s", err.constData());
    return printed;
  }

  // Balances equal the postings: each cell is the last `after` of its postings, each posting
  // starts from where the one before on its cell ended, and the cell moved by their deltas.
  void CheckPostingsLeadToBalances(Sql& sql) {
    // Takes the postings of one cell in their order and sets each `before` against the `after`
    // preceding it. The first posting of a cell has no predecessor, hence n > 1. IS DISTINCT FROM
    // treats two empty values as equal, where <> would give NULL and let a broken link pass. Empty
    // to -200 followed by -200 to 300 is a whole chain; a second posting starting from -100 would
    // be counted.
    const Sql::Result r = sql.Run(
        "SELECT count(*) FROM ("
        "  SELECT p.row, p.contribution, p.before, p.after, p.delta,"
        "    lag(p.after) OVER (PARTITION BY p.entry, p.contribution ORDER BY p.posting) AS previous,"
        "    row_number() OVER (PARTITION BY p.entry, p.contribution ORDER BY p.posting) AS n"
        "  FROM ledger.postings AS p) AS chain "
        "WHERE n > 1 AND before IS DISTINCT FROM previous");
    QCOMPARE(QString::fromStdString(r.First()), QString("0"));
    // Turns the three contribution columns into rows (k, cell) and checks each cell in two ways.
    // For a cell that went from empty to -200 to 300, the deltas -200 and 500 must add up to 300,
    // and the last `after` must be 300. A cell changed without a posting, or a posting without its
    // cell, shows up here. A failed QCOMPARE leaves only this helper: the failure is recorded, but
    // the calling test goes on.
    const Sql::Result balances = sql.Run(
        "SELECT count(*) FROM ledger.entries AS e CROSS JOIN LATERAL (VALUES (1, e.contribution_1), "
        "(2, e.contribution_2), (3, e.contribution_3)) AS c(k, cell) "
        "WHERE c.cell IS DISTINCT FROM (SELECT sum(p.delta) FROM ledger.postings AS p "
        "  WHERE p.entry = e.id AND p.contribution = c.k) "
        "OR c.cell IS DISTINCT FROM (SELECT p.after FROM ledger.postings AS p "
        "  WHERE p.entry = e.id AND p.contribution = c.k ORDER BY p.posting DESC LIMIT 1)");
    QCOMPARE(QString::fromStdString(balances.First()), QString("0"));
  }

 private slots:
  // An exception here becomes a QFAIL, and Qt Test then skips the tests instead of running them
  // without a server. Roles belong to the whole server, so they are made once, before any ledger
  // exists. The outsider may log in but is given nothing more, which makes it the measure of what
  // a bare login can do.
  void initTestCase() {
    try {
      cluster_ = std::make_unique<PgCluster>();
      for (const char* t : {"ivanova", "petrova", "sidorov", "kozlova"}) cluster_->AddTreasurer(t);
      cluster_->AddAuditor("auditor");
      cluster_->Psql("postgres", "CREATE ROLE outsider LOGIN;");
    } catch (const std::exception& e) {
      QFAIL(e.what());
    }
  }
  void cleanupTestCase() { cluster_.reset(); }

  // Treasurers read and call the functions, and write no table; auditors read; others nothing.
  void rights_data() {
    // Each row is a role, a statement and the codes accepted for it. 42501 is PostgreSQL's code
    // for a missing privilege. Naming the code matters: a statement that failed because of a
    // typing error or a constraint would otherwise count as refused.
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("sqlstates");  // those accepted, "|" between; "" for success
    const char* tables[] = {"book", "entries", "operations", "postings", "entry_texts", "settings"};
    for (const char* table : tables) {
      const QString t = QString("ledger.") + table;
      // DEFAULT VALUES would hardly make a valid row, but the privilege is checked before any row
      // is formed, so the answer is still 42501.
      QTest::addRow("treasurer inserts into %s", table) << "ivanova" << "INSERT INTO " + t + " DEFAULT VALUES" << "42501";
      // The updated column has to exist, because an unknown column is reported as such before
      // privileges are looked at. Tables missing from this map, postings and entry_texts, are
      // updated through their `row` column.
      const std::map<QString, QString> columns = {{"book", "current_row"}, {"entries", "number"},
                                                  {"operations", "note"}, {"settings", "value"}};
      const QString column = columns.count(table) ? columns.at(table) : "row";
      QTest::addRow("treasurer updates %s", table) << "ivanova" << "UPDATE " + t + " SET " + column + " = " + column << "42501";
      QTest::addRow("treasurer deletes from %s", table) << "ivanova" << "DELETE FROM " + t << "42501";
      QTest::addRow("treasurer truncates %s", table) << "ivanova" << "TRUNCATE " + t + " CASCADE" << "42501";
      QTest::addRow("treasurer reads %s", table) << "ivanova" << "SELECT count(*) FROM " + t << "";
      QTest::addRow("auditor reads %s", table) << "auditor" << "SELECT count(*) FROM " + t << "";
      // Two codes are accepted because a delete by an auditor can be stopped in two ways: by the
      // missing privilege (42501), or by a read-only transaction (25006), whichever the server
      // meets first.
      QTest::addRow("auditor deletes from %s", table) << "auditor" << "DELETE FROM " + t << "42501|25006";
      QTest::addRow("outsider reads %s", table) << "outsider" << "SELECT count(*) FROM " + t << "42501";
    }
    // SELECT ... FOR UPDATE needs more than the right to read: PostgreSQL asks for the UPDATE
    // privilege too. A treasurer who could lock this row at will could hold up the others'
    // bookings for as long as the transaction stayed open.
    QTest::newRow("treasurer locks the order") << "ivanova" << "SELECT * FROM ledger.book FOR UPDATE" << "42501";
    QTest::newRow("treasurer takes the order itself") << "ivanova" << "SELECT ledger.take_order()" << "42501";
    QTest::newRow("treasurer reads the journal") << "ivanova" << "SELECT count(*) FROM ledger.journal" << "";
    QTest::newRow("treasurer disables the triggers") << "ivanova" << "ALTER TABLE ledger.postings DISABLE TRIGGER append_only" << "42501";
    QTest::newRow("treasurer drops a trigger") << "ivanova" << "DROP TRIGGER append_only ON ledger.operations" << "42501";
    QTest::newRow("treasurer makes a table") << "ivanova" << "CREATE TABLE ledger.mine (x integer)" << "42501";
    QTest::newRow("treasurer sets a setting") << "ivanova" << "SELECT ledger.change_setting('statement.order', 'name')" << "";
    QTest::newRow("auditor reads the journal") << "auditor" << "SELECT count(*) FROM ledger.journal" << "";
    QTest::newRow("auditor sets a setting") << "auditor" << "SELECT ledger.change_setting('statement.order', 'name')" << "42501";
    // The arguments only have to fit the function's parameters so that the call is resolved. The
    // right to execute is checked before the body runs, so their content plays no part in the
    // refusal.
    QTest::newRow("auditor books") << "auditor" << "SELECT ledger.book_operation('00000000000000000000000000000001', 'Обнуление', 0, NULL, NULL, NULL, '{}', '{}', '{}', '{}', '{}')" << "42501";
    QTest::newRow("outsider books") << "outsider" << "SELECT ledger.book_operation('00000000000000000000000000000001', 'Обнуление', 0, NULL, NULL, NULL, '{}', '{}', '{}', '{}', '{}')" << "42501";
  }
  void rights() {
    QFETCH(QString, user);
    QFETCH(QString, sql);
    QFETCH(QString, sqlstates);
    // The slot runs anew for each data row, so the ledger is kept in a static and built by the
    // first row alone. Sharing it works because the rows expect no writing beyond a setting, and
    // none of them looks at that setting's value.
    static std::string db;
    if (db.empty()) db = LedgerWithMembers();
    Sql connection(*cluster_, db, user.toStdString());
    const Sql::Result r = connection.Run(sql.toStdString());
    // SkipEmptyParts makes "" an empty list, which stands for success. Without it the split would
    // give one empty string and the success branch would never be taken. "42501|25006" gives two
    // accepted codes.
    const QStringList accepted = sqlstates.split('|', Qt::SkipEmptyParts);
    if (accepted.isEmpty()) {
      QVERIFY2(r.Ok(), r.message.c_str());
    } else {
      QVERIFY2(accepted.contains(QString::fromStdString(r.sqlstate)), (r.sqlstate + " " + r.message).c_str());
    }
  }

  // The journal is only appended to, whoever writes: the owner and a superuser are refused too.
  void journalAppendOnly_data() {
    QTest::addColumn<QString>("sql");
    for (const char* table : {"operations", "postings", "entry_texts"}) {
      const QString t = QString("ledger.") + table;
      const QString column = QString(table) == "operations" ? "note" : "row";
      QTest::addRow("update %s", table) << "UPDATE " + t + " SET " + column + " = " + column;
      // A row-level trigger would not fire for a statement that matches no row. Expecting a
      // refusal here too demands triggers at statement level, which also stop an empty update or
      // delete.
      QTest::addRow("update nothing of %s", table) << "UPDATE " + t + " SET " + column + " = " + column + " WHERE false";
      QTest::addRow("delete from %s", table) << "DELETE FROM " + t;
      QTest::addRow("delete nothing from %s", table) << "DELETE FROM " + t + " WHERE false";
      // CASCADE keeps a foreign key pointing at the table from being the reason for the refusal,
      // so that the trigger has to answer.
      QTest::addRow("truncate %s", table) << "TRUNCATE " + t + " CASCADE";
    }
    QTest::newRow("update an operation's note") << "UPDATE ledger.operations SET note = 'x' WHERE operation = 1";
  }
  void journalAppendOnly() {
    QFETCH(QString, sql);
    static std::string db;
    if (db.empty()) db = LedgerWithMembers();
    // Both rounds log in as admin and then switch role, so one statement is tried as the owner of
    // the tables and as the superuser. Privileges stop neither of them. The expected RG900 is the
    // ledger's own code, not a privilege error.
    for (const char* role : {"register_owner", "admin"}) {
      Sql admin(*cluster_, db, "admin");
      admin.Must(std::string("SET ROLE ") + role);
      const Sql::Result r = admin.Run(sql.toStdString());
      QVERIFY2(r.sqlstate == "RG900", (std::string(role) + ": " + r.sqlstate + " " + r.message).c_str());
    }
    Sql check(*cluster_, db, "ivanova");
    // The two operations are the registrations of A and B. The count shows that the refused
    // statements also left the rows in place.
    QCOMPARE(QString::fromStdString(check.Must("SELECT count(*) FROM ledger.operations")), QString("2"));
  }

  // The treasurers' sessions carry their time limits; the functions run as the owner (no
  // superuser) with a fixed search path and a lock waited for 5 s at most.
  void limitsAndDefiners() {
    const std::string db = NewLedger();
    Sql t(*cluster_, db, "ivanova");
    QCOMPARE(QString::fromStdString(t.Must("SHOW idle_in_transaction_session_timeout")), QString("10s"));
    QCOMPARE(QString::fromStdString(t.Must("SHOW lock_timeout")), QString("5s"));
    QCOMPARE(QString::fromStdString(t.Must("SHOW statement_timeout")), QString("30s"));
    QCOMPARE(QString::fromStdString(t.Must("SELECT rolsuper FROM pg_roles WHERE rolname = 'register_owner'")), QString("f"));
    // Reads from the catalogue what cannot be seen by calling the functions: prosecdef says that a
    // function runs with its owner's rights, and proconfig holds the settings fixed for the length
    // of a call, joined here into one text.
    const Sql::Result functions = t.Run(
        "SELECT p.proname, p.prosecdef, pg_get_userbyid(p.proowner), array_to_string(p.proconfig, ';') "
        "FROM pg_proc AS p WHERE p.pronamespace = 'ledger'::regnamespace AND p.proname IN "
        "('book_operation', 'register_entry', 'change_entry', 'change_setting') ORDER BY 1");
    // Four names must give four rows. A missing function would give fewer, and a second overload
    // of one of them would add a fifth row, with settings of its own that need the same care.
    QCOMPARE(functions.rows.size(), std::size_t{4});
    for (const auto& row : functions.rows) {
      QCOMPARE(QString::fromStdString(*row[1]), QString("t"));
      QCOMPARE(QString::fromStdString(*row[2]), QString("register_owner"));
      // pg_temp has to be named, and named last. When a search path leaves it out, PostgreSQL
      // looks for tables in the temporary schema first, and a caller's own temporary table could
      // then stand in for one the function means.
      QVERIFY2(row[3]->find("search_path=pg_catalog, pg_temp") != std::string::npos, row[3]->c_str());
      QVERIFY2(row[3]->find("lock_timeout=5s") != std::string::npos, row[3]->c_str());
    }
    // What a treasurer makes of its own session changes nothing of what the functions write.
    t.Must("CREATE TEMP TABLE entries (row integer, contribution_1 integer)");
    t.Must("CREATE TEMP TABLE operations (operation bigint)");
    // The caller's path now puts the decoys first. The registration must still land in
    // ledger.entries, counted as 1 below, and leave the temporary table of the same name at 0.
    t.Must("SET search_path = pg_temp, public");
    const Sql::Result booked = t.Call(RegistrationCall("A"));
    QVERIFY2(booked.Ok(), booked.message.c_str());
    QCOMPARE(QString::fromStdString(t.Must("SELECT count(*) FROM ledger.entries")), QString("1"));
    QCOMPARE(QString::fromStdString(t.Must("SELECT count(*) FROM pg_temp.entries")), QString("0"));
    // Only READ COMMITTED: another level would see the ledger as it was before the lock.
    t.Must("SET default_transaction_isolation = 'serializable'");
    QCOMPARE(QString::fromStdString(t.Call(ResetCall()).sqlstate), QString("RG010"));
  }

  // The merge rules of the functions, each case a few steps on members A (row 1) and B (row 2),
  // registered with -100, -200, -300:
  //   pay M K BEFORE AFTER [DATE]   an amount added to contribution K as a window saw it
  //   reset | reverse N (none: an operation the ledger does not hold) | register M
  //   change M BEFORE AFTER         the full name, as the window saw it and as it leaves it
  //   N! SQLSTATE                   step N was refused with that code
  //   cells M C1 C2 C3              the member's three contributions (_ for an empty cell)
  //   row M R                       the member's row and number
  //   date N YYYY-MM-DD | name M TEXT | count KIND N
  //   blank M K | gone M            the owner empties a cell, removes a member (as a ledger put
  //                                 on the server from a book may hold them)
  void merges_data() {
    // Step numbers count from 1 and include the checks, not just the calls. In "change, name,
    // change, 3! RG009" the refused call is the third step, the second change. "sizes R C N", used
    // further down, compares the register rows, contribution rows and current row of ledger.book:
    // two members give 4 3 2 and three give 5 4 3.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("the cell as the window saw it takes its value")
        << QStringList{"pay A 2 -200 300", "cells A -100 300 -300"};
    // The first payment moves the cell by +100, to -100. The second still saw -200 and wanted 300,
    // a change of +500. Applied to what the ledger now holds, that gives -100 + 500 = 400, not the
    // 300 its window expected.
    QTest::newRow("another's amount meanwhile: the change goes on top")
        << QStringList{"pay A 2 -200 -100", "pay A 2 -200 300", "cells A -100 400 -300"};
    // The first payment reaches the largest 32-bit value, a change of 2147483747 that is itself
    // wider than 32 bits, so the difference has to be worked out in a wider type. One more on top
    // no longer fits and is refused whole, leaving one payment in the journal.
    QTest::newRow("a sum past 32 bits is refused, nothing changed")
        << QStringList{"pay A 1 -100 2147483647", "pay A 1 0 1", "2! RG003", "cells A 2147483647 -200 -300",
                       "count Взнос 1"};
    QTest::newRow("below 32 bits too")
        << QStringList{"pay A 1 -100 -2147483648", "pay A 1 -5 -6", "2! RG003"};
    QTest::newRow("a member the ledger does not hold")
        << QStringList{"pay C 1 0 5", "1! RG004"};
    QTest::newRow("the reset clears others' later amounts too")
        << QStringList{"pay B 3 -300 -250", "reset", "cells A 0 0 0", "cells B 0 0 0", "count Обнуление 1"};
    // Payment 1 is worth +500 and payment 2, seen from -100, +100, so the cell stands at 500. The
    // reversal takes off the 500 of payment 1 and leaves 0. It does not restore the -100 that
    // stood before payment 1, which would lose payment 2.
    QTest::newRow("a reversal takes off what the ledger holds of the operation")
        << QStringList{"pay A 1 -100 400", "pay A 1 -100 0", "cells A 500 -200 -300", "reverse 1",
                       "cells A 0 -200 -300"};
    // The reset moved A's first cell by +100 and B's second by -50. After the later payment A's
    // cell is 10, so the reversal gives 10 - 100 = -90, while B's goes from 0 back to 50. The
    // other cells return to their dues.
    QTest::newRow("a reversal of a reset gives each cell its net change back")
        << QStringList{"pay B 2 -200 50", "reset", "pay A 1 0 10", "reverse 2", "cells A -90 -200 -300",
                       "cells B -100 50 -300"};
    QTest::newRow("reversed once: the second is refused as already reversed")
        << QStringList{"pay A 3 -300 0", "reverse 1", "reverse 1", "3! RG002", "cells A -100 -200 -300",
                       "count Сторно 1"};
    // An empty cell and a zero count alike in sums, so the net change of the reset on this cell is
    // 0 and subtracting it would leave 0. The ledger has to remember that the cell was empty to
    // put the emptiness back, and does so only while the cell is still 0.
    QTest::newRow("a reset's empty cell, still 0, is empty again when reversed")
        << QStringList{"blank A 2", "reset", "reverse 2", "cells A -100 _ -300", "cells B -100 -200 -300"};
    QTest::newRow("a reset's empty cell changed since keeps the change")
        << QStringList{"blank A 2", "reset", "pay A 2 0 5", "reverse 2", "cells A -100 5 -300"};
    // There is no amount to take the 500 off, and counting the empty cell as 0 would invent a
    // balance of -500. The reversal is refused as a whole, and the other cells stay as they were.
    QTest::newRow("a reversal meeting an empty cell")
        << QStringList{"pay A 2 -200 300", "blank A 2", "reverse 1", "3! RG006", "cells A -100 _ -300"};
    QTest::newRow("a reversal of a member no longer there")
        << QStringList{"pay A 2 -200 300", "gone A", "reverse 1", "3! RG004", "cells B -100 -200 -300"};
    QTest::newRow("a reversal of an operation the ledger does not hold")
        << QStringList{"reverse none", "1! RG011"};
    QTest::newRow("a reversal is not reversed")
        << QStringList{"pay A 3 -300 0", "reverse 1", "reverse 2", "3! RG005"};
    // The dues are taken off but the member stays, with cells at 0 and not empty, although the
    // registration's postings started from empty cells. Only the reversal of a reset brings
    // emptiness back in these cases.
    QTest::newRow("a registration's dues reversed")
        << QStringList{"register C", "reverse 1", "cells C 0 0 0"};
    QTest::newRow("a registration at the entry row, numbered by it")
        << QStringList{"register C", "row C 3", "cells C -100 -200 -300", "sizes 5 4 3"};
    QTest::newRow("a member registered twice")
        << QStringList{"register A", "1! RG008", "sizes 4 3 2"};
    // The payment is dated far ahead, so a reversal carrying today's date would stand before the
    // operation it undoes. The ledger is expected to raise the reversal's date to that of its
    // target.
    QTest::newRow("a reversal dated no earlier than what it reverses")
        << QStringList{"pay A 1 -100 0 2099-01-01", "reverse 1", "date 1 2099-01-01", "date 2 2099-01-01"};
    // Texts cannot be merged by difference as amounts are. The second change still names the old
    // text as what it saw, finds another one in the ledger and is refused, so the first change
    // survives.
    QTest::newRow("an entry changed, and changed over another's change")
        << QStringList{"change A Член_A Иванов", "name A Иванов", "change A Член_A Петров", "3! RG009",
                       "name A Иванов", "count Изменение 1"};
    QTest::newRow("a change reversed: its text put back")
        << QStringList{"change A Член_A Иванов", "reverse 1", "name A Член_A", "count Сторно 1"};
    // The reversal would put the first text back only if the ledger still held what change 1 left,
    // "Иванов". It holds "Петров", so going on would wipe out the later change.
    QTest::newRow("a change not reversed over a later change of the same text")
        << QStringList{"change A Член_A Иванов", "change A Иванов Петров", "reverse 1", "3! RG009",
                       "name A Петров"};
  }
  // Plays the steps in order. `results` and `ids` grow by one for every step, blank for those that
  // are not calls, so step N is found at index N - 1 in both. A refused call does not stop the
  // run: its result is kept for a later "N! CODE" step and for the sweep at the end.
  void merges() {
    QFETCH(QStringList, steps);
    const std::string db = LedgerWithMembers();
    Sql t(*cluster_, db, "ivanova");
    std::vector<Sql::Result> results;
    std::vector<std::string> ids;
    bool ownerChanged = false;
    for (const QString& step : steps) {
      const std::vector<std::string> w = Words(step.toStdString());
      const std::string& verb = w[0];
      std::optional<regserver::Call> call;
      if (verb == "pay") {
        std::optional<int64_t> date;
        if (w.size() > 5) date = reg::DaysOfIsoDate(w[5]);
        call = PaymentCall(EntryOf(kMembers.at(w[1])), std::stoi(w[2]), Amount(w[3]), Amount(w[4]), date);
      } else if (verb == "reset") {
        call = ResetCall();
      } else if (verb == "reverse") {
        call = ReversalCall(w[1] == "none" ? reg::OperationId::Random().Hex()
                                           : ids.at(static_cast<std::size_t>(std::stoi(w[1]) - 1)));
      } else if (verb == "register") {
        call = RegistrationCall(w[1]);
      } else if (verb == "change") {
        // Steps are split into words, so a name with a space is written with an underscore:
        // "Член_A" means "Член A". The call takes the text in cp1251. The "name" check further
        // down compares in UTF-8, as the server's answer comes, and so does not convert.
        auto name = [](std::string text) {
          std::replace(text.begin(), text.end(), '_', ' ');
          return reg::cp1251::FromUtf8(text);
        };
        call = EntryChangeCall(reg::OperationId::Random(), EntryOf(kMembers.at(w[1])), {0, 180}, "",
                               {name(w[2]), W("Москва"), "", ""}, {name(w[3]), W("Москва"), "", ""});
      }
      if (call) {
        results.push_back(t.Call(*call));
        ids.push_back(call->id->Hex());
        continue;
      }
      // Keeps both lists in step with the step numbers. Without these blanks "3!" after a check
      // would point at the wrong call.
      results.emplace_back();
      ids.emplace_back();
      if (verb == "blank" || verb == "gone") {
        Sql owner(*cluster_, db, "admin");
        // The column's number goes into the text of the statement because a parameter can stand
        // for a value but not for a column name. "gone" has no third word; w[2] is read only in
        // the branch for "blank".
        owner.Must(verb == "gone" ? "DELETE FROM ledger.entries WHERE id = decode($1, 'hex')"
                                  : "UPDATE ledger.entries SET contribution_" + w[2] + " = NULL WHERE id = decode($1, 'hex')",
                   {kMembers.at(w[1])});
        ownerChanged = true;
      } else if (verb.back() == '!') {
        // stoi stops at the exclamation mark, so "3!" gives 3 and index 2.
        const std::size_t n = static_cast<std::size_t>(std::stoi(verb)) - 1;
        QVERIFY2(results.at(n).sqlstate == w[1], qPrintable(step + ": " + QString::fromStdString(results[n].sqlstate + " " + results[n].message)));
      } else if (verb == "cells") {
        const std::vector<reg::CellValue> cells = Cells(t, w[1]);
        QCOMPARE(cells, (std::vector<reg::CellValue>{Amount(w[2]), Amount(w[3]), Amount(w[4])}));
      } else if (verb == "row") {
        const Sql::Result r = t.Run("SELECT row, number FROM ledger.entries WHERE id = decode($1, 'hex')", {kMembers.at(w[1])});
        QCOMPARE(*r.rows.at(0)[0], w[2]);
        // The same word is compared with the row and with the number, because a registration
        // numbers the member by the row it lands on.
        QCOMPARE(*r.rows.at(0)[1], w[2]);
      } else if (verb == "sizes") {
        const Sql::Result r = t.Run("SELECT register_rows || ' ' || contribution_rows || ' ' || current_row FROM ledger.book");
        QCOMPARE(r.First(), w[1] + " " + w[2] + " " + w[3]);
      } else if (verb == "date") {
        const std::string& id = ids.at(static_cast<std::size_t>(std::stoi(w[1]) - 1));
        QCOMPARE(t.Must("SELECT date FROM ledger.operations WHERE id = $1", {id}), w[2]);
      } else if (verb == "name") {
        std::string name = w[2];
        std::replace(name.begin(), name.end(), '_', ' ');
        QCOMPARE(t.Must("SELECT full_name FROM ledger.entries WHERE id = decode($1, 'hex')", {kMembers.at(w[1])}), name);
      } else if (verb == "count") {
        QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE kind = $1", {w[1]}), w[2]);
      } else {
        QFAIL(qPrintable("unknown step: " + step));
      }
    }
    // Every step booked unless a later one says it was refused.
    for (std::size_t i = 0; i < results.size(); ++i) {
      // The exclamation mark in the prefix keeps step 1 from matching "11!". The blank results of
      // steps that are not calls pass through here too and have to read as Ok.
      const bool refusedOnPurpose = std::any_of(steps.begin(), steps.end(), [&](const QString& s) {
        return s.startsWith(QString::number(i + 1) + "!");
      });
      if (!refusedOnPurpose) QVERIFY2(results[i].Ok(), qPrintable(steps[static_cast<int>(i)] + ": " + QString::fromStdString(results[i].message)));
    }
    if (!ownerChanged) CheckPostingsLeadToBalances(t);  // the owner's changes are not the journal's
  }

  // A window's commands committed one by one through the client, then the ledger read whole by
  // another client: the same tables, identities and journal as the window's own book gives.
  void readWholeAsABook() {
    const std::string db = NewLedger();
    reg::Register window;
    window.FormCreate("14.03.2026");
    LedgerClient::Handlers handlers;
    int64_t booked = 0;
    std::string refused;
    handlers.booked = [&](const Call&, int64_t, bool) { ++booked; };
    handlers.refused = [&](const Call&, const Refusal& r) { refused = r.message; };
    LedgerClient client(cluster_->Address(db, "ivanova"), handlers);
    client.Start();
    int64_t expected = 0;
    // Sends the newest operation of the window's journal and waits for its answer, so it must
    // follow each command directly, with no second command in between. One answer at a time keeps
    // the ledger's order equal to the window's. The checks return from the lambda alone: after a
    // failure the test is marked failed but the lines below still run.
    auto commitLast = [&] {
      client.Commit(CallFor(window.journal, window.journal.Size() - 1));
      ++expected;
      QVERIFY2(RunClient(client, [&] { return booked == expected || !refused.empty(); }, 20s), "no answer");
      QCOMPARE(QString::fromStdString(refused), QString());
    };
    // Quotes, braces and a backslash have a meaning of their own in PostgreSQL's array text, so
    // the second name comes back unchanged only if it is escaped properly on the way.
    const char* names[] = {"Иванов Иван Иванович", "Петрова \"Анна\" {\\}", "Сидоров"};
    for (const char* name : names) {
      window.Button1Click({W(name), W("Москва, ул. Ленина"), W("1.1.2020"), ""});
      commitLast();
    }
    window.Button2Click("2", 1, "250");
    commitLast();
    window.Button2Click("1", 2, "1000");
    commitLast();
    window.Reverse(window.journal.Size() - 1);
    commitLast();
    window.Button3Click();
    commitLast();
    window.Reverse(window.journal.Size() - 1);
    commitLast();
    window.Button2Click("3", 0, "7");
    commitLast();
    window.TabbedNotebook1Change();

    std::optional<LedgerContents> read;
    std::string failed;
    LedgerClient::Handlers readHandlers;
    readHandlers.read = [&](LedgerContents&& c) { read = std::move(c); };
    readHandlers.readFailed = [&](const std::string& why, bool) { failed = why; };
    // The auditor's login shows that a whole read needs no right to book. ReadWhole is asked for
    // straight after Start, without waiting for the connection, so the client has to hold the
    // request until it can send it.
    LedgerClient reader(cluster_->Address(db, "auditor"), readHandlers);
    reader.Start();
    reader.ReadWhole();
    QVERIFY(RunClient(reader, [&] { return read || !failed.empty(); }, 20s));
    QVERIFY2(read, failed.c_str());
    // Three registrations, three payments, two reversals and one reset make nine operations,
    // numbered from 1 without a gap, so the last number equals the number of calls.
    QCOMPARE(read->lastOperation, expected);

    QTemporaryDir folder;
    const std::string book = S(folder.filePath("ledger.bdx"));
    // The window is saved and read back so that both sides are the same type, Contents, and can be
    // compared field by field.
    regfile::book::SaveBook(window, book);
    const regfile::book::Contents fromBook = regfile::book::ReadBook(book);
    const regfile::book::Contents& fromServer = read->contents;

    QCOMPARE(fromServer.registerTable.RowCount(), fromBook.registerTable.RowCount());
    QCOMPARE(fromServer.contributions.RowCount(), fromBook.contributions.RowCount());
    QCOMPARE(fromServer.curRow, fromBook.curRow);
    for (int32_t r = 0; r < fromBook.registerTable.RowCount(); ++r) {
      for (int32_t c = 0; c < 5; ++c)
        QCOMPARE(std::string(fromServer.registerTable.Cells(c, r)), std::string(fromBook.registerTable.Cells(c, r)));
      for (int32_t c = 0; c < 6; ++c)
        QCOMPARE(std::string(fromServer.contributions.Cells(c, r)), std::string(fromBook.contributions.Cells(c, r)));
      QCOMPARE(fromServer.entryIds.Of(r), fromBook.entryIds.Of(r));
    }
    const reg::Journal& a = fromServer.journal;
    const reg::Journal& b = fromBook.journal;
    QCOMPARE(a.Size(), b.Size());
    QCOMPARE(a.PostingCount(), b.PostingCount());
    for (std::size_t op = 0; op < b.Size(); ++op) {
      QCOMPARE(a.At(op).id, b.At(op).id);
      QCOMPARE(a.At(op).kind, b.At(op).kind);
      QCOMPARE(a.At(op).date, b.At(op).date);
      QCOMPARE(a.At(op).reverses, b.At(op).reverses);
      QCOMPARE(a.At(op).reversedBy, b.At(op).reversedBy);
      // The author is compared with a constant and not with the book: the server takes it from the
      // login that booked, whoever reads it later.
      QCOMPARE(a.Author(op), std::string("ivanova"));
      QCOMPARE(a.FirstPosting(op), b.FirstPosting(op));
      // The two negations turn the pointers into "absent or not". Once they agree, a registration
      // found in the book is known to exist on the server's side as well, so the pointer can be
      // followed below.
      QCOMPARE(!a.Registration(op), !b.Registration(op));
      if (const reg::RegistrationTexts* t = b.Registration(op)) {
        QCOMPARE(std::string(a.Registration(op)->name.View()), std::string(t->name.View()));
        QCOMPARE(std::string(a.Registration(op)->origin.View()), std::string(t->origin.View()));
        QCOMPARE(std::string(a.Registration(op)->entryDate.View()), std::string(t->entryDate.View()));
      }
    }
    for (uint64_t p = 0; p < b.PostingCount(); ++p) {
      const reg::Posting x = a.PostingAt(p), y = b.PostingAt(p);
      QCOMPARE(x.row, y.row);
      QCOMPARE(x.contribution, y.contribution);
      QCOMPARE(x.number, y.number);
      QCOMPARE(std::string(x.name), std::string(y.name));
      QCOMPARE(x.entry, y.entry);
      QCOMPARE(x.before, y.before);
      QCOMPARE(x.after, y.after);
    }
  }

  // Another treasurer's operations arrive by the server's notice, in the ledger's order: amounts,
  // a registration with its texts and the sizes, an entry changed, a setting.
  void othersArrive() {
    const std::string db = LedgerWithMembers();
    std::vector<LedgerIncrement> arrived;
    bool ready = false;
    LedgerClient::Handlers handlers;
    handlers.read = [&](LedgerContents&&) { ready = true; };
    handlers.arrived = [&](LedgerIncrement&& i) {
      // Increments that bring neither an operation nor this setting are passed over, such as a
      // mere change of sizes. This makes arrived[0] to arrived[3] match the four actions below one
      // to one.
      if (!i.journal.Empty() || i.settings.count("statement.order")) arrived.push_back(std::move(i));
    };
    LedgerClient::Options options;
    options.followEvery = 10min;  // a notice, not the turn, brings them
    LedgerClient follower(cluster_->Address(db, "petrova"), handlers, options);
    follower.Start();
    follower.ReadWhole();
    QVERIFY(RunClient(follower, [&] { return ready; }, 20s));
    // The follower holds operations 1 and 2, the members' registrations, so the payment below has
    // to arrive as "after 2, last 3".
    QCOMPARE(follower.LastHeld(), int64_t{2});

    Sql other(*cluster_, db, "ivanova");
    auto wait = [&](std::size_t n) { return RunClient(follower, [&] { return arrived.size() >= n; }, 20s); };
    QVERIFY(other.Call(PaymentCall(EntryOf(kMembers.at("A")), 2, -200, 300)).Ok());
    QVERIFY(wait(1));
    QCOMPARE(arrived[0].after, int64_t{2});
    QCOMPARE(arrived[0].last, int64_t{3});
    QCOMPARE(arrived[0].journal.Size(), std::size_t{1});
    QCOMPARE(arrived[0].journal.At(0).kind, reg::OperationKind::Payment);
    QCOMPARE(arrived[0].journal.PostingAt(0).after, reg::CellValue(300));
    QCOMPARE(arrived[0].journal.PostingAt(0).row, 1);

    QVERIFY(other.Call(RegistrationCall("C")).Ok());
    QVERIFY(wait(2));
    // The registration is the ledger's fourth operation: two members, the payment, then this one.
    // The member itself gets row 3, as the sizes 5, 4, 3 below show.
    QCOMPARE(arrived[1].numbers, std::vector<int64_t>{4});
    QVERIFY(arrived[1].journal.Registration(0));
    QCOMPARE(Utf8(std::string(arrived[1].journal.Registration(0)->name.View())), QString("Член C"));
    const LedgerSizes& sizes = arrived[1].sizes;
    QCOMPARE((std::vector<int32_t>{sizes.registerRows, sizes.contributionRows, sizes.currentRow}),
             (std::vector<int32_t>{5, 4, 3}));
    // The program's one session on the ledger (the tests' own connection is not the program's),
    // a treasurer's, who may book.
    QCOMPARE(sizes.windows, int64_t{1});
    QVERIFY(sizes.writable);

    QVERIFY(other.Call(EntryChangeCall(reg::OperationId::Random(), EntryOf(kMembers.at("B")), {0, 0}, "",
                                       {W("Член B"), W("Москва"), "", ""}, {W("Петров"), W("Москва"), "", ""})).Ok());
    QVERIFY(wait(3));
    QCOMPARE(arrived[2].journal.Size(), std::size_t{1});
    QCOMPARE(arrived[2].journal.At(0).kind, reg::OperationKind::Edit);
    QVERIFY(arrived[2].journal.Edit(0));
    QCOMPARE(arrived[2].journal.Edit(0)->row, 2);
    QCOMPARE(Utf8(std::string(arrived[2].journal.Edit(0)->after[0].View())), QString("Петров"));

    QVERIFY(other.Call(SettingCall("statement.order", "debt")).Ok());
    QVERIFY(wait(4));
    QCOMPARE(arrived[3].settings.at("statement.order"), std::string("debt"));
    // Five and not six: two registrations, the payment, C's registration and the change. A setting
    // reaches the follower but is not an operation and takes no number.
    QCOMPARE(follower.LastHeld(), int64_t{5});
  }

  // A ledger put in the place of the one a client follows (restored from a copy, or another
  // one): the client says so and takes nothing of it as following what it read.
  void ledgerReplaced() {
    const std::string db = LedgerWithMembers();
    bool ready = false;
    std::string diverged;
    std::vector<LedgerIncrement> arrived;
    LedgerClient::Handlers handlers;
    handlers.read = [&](LedgerContents&&) { ready = true; };
    handlers.arrived = [&](LedgerIncrement&& i) {
      if (!i.journal.Empty()) arrived.push_back(std::move(i));
    };
    handlers.diverged = [&](const std::string& why) { diverged = why; };
    LedgerClient::Options options;
    options.firstPause = 50ms;
    LedgerClient follower(cluster_->Address(db, "petrova"), handlers, options);
    follower.Start();
    follower.ReadWhole();
    QVERIFY(RunClient(follower, [&] { return ready; }, 20s));
    // The same database, begun again: three registrations, numbered 1 to 3 again.
    cluster_->Psql("postgres", "DROP DATABASE " + db + " WITH (FORCE);");
    cluster_->MakeLedger(db);
    {
      Sql other(*cluster_, db, "ivanova");
      // Three registrations are one more than the follower has read. Going by numbers alone,
      // operation 3 would look like a proper continuation of 2. The client has to notice that the
      // operations up to 2 are no longer the ones it holds.
      for (const char* m : {"C", "A", "B"}) QVERIFY(other.Call(RegistrationCall(m)).Ok());
    }
    QVERIFY(RunClient(follower, [&] { return !diverged.empty(); }, 30s));
    QVERIFY(arrived.empty());
    // -1 means that nothing is held any more. The client does not keep the old position, from
    // which later operations of the new ledger would seem to follow.
    QCOMPARE(follower.LastHeld(), int64_t{-1});
  }

  // A whole read cancelled half-way ends as cancelled, and the next read reads it all.
  void readCancelled() {
    const std::string db = NewLedger();
    // Enough rows for the read to report progress while it is still under way. The cancel is given
    // from the progress handler, so a read that ended without reporting would never be cancelled.
    constexpr int kEntries = 200000;
    {
      Sql admin(*cluster_, db, "admin");
      // Writes the table directly, past the functions and the journal, which saves booking 200,000
      // operations. The row number padded with zeros to 32 hex digits serves as the identity, so
      // 255 becomes thirty zeros and "ff". The third contribution is -r, which lets the last row
      // be recognised at the end.
      admin.Must("INSERT INTO ledger.entries SELECT r, r, 'Член ' || r, 'Откуда', NULL, NULL, r, 0, -r, "
                 "decode(lpad(to_hex(r), 32, '0'), 'hex') FROM generate_series(1, $1::integer) AS r",
                 {std::to_string(kEntries)});
      // The functions normally keep these sizes. Rows put in by hand leave them behind, so they
      // are set here by the same rule: members plus 2 and members plus 1.
      admin.Must("UPDATE ledger.book SET register_rows = $1::integer + 2, contribution_rows = $1::integer + 1",
                 {std::to_string(kEntries)});
    }
    int reads = 0;
    bool cancelled = false;
    std::string failed;
    std::optional<LedgerContents> read;
    // The handlers are given to the client's constructor, so they exist before it does. The
    // pointer closes the circle and has to be set before Start, when the first handler can run.
    LedgerClient* self = nullptr;
    LedgerClient::Handlers handlers;
    handlers.progress = [&](int64_t, int64_t) {
      // Cancels from inside the client's own callback, and in the first read alone. `reads` is
      // raised to 2 before the second one, which then runs to its end.
      if (reads == 1) self->Cancel();
    };
    handlers.readFailed = [&](const std::string& why, bool c) {
      failed = why;
      cancelled = c;
    };
    handlers.read = [&](LedgerContents&& c) { read = std::move(c); };
    LedgerClient client(cluster_->Address(db, "ivanova"), handlers);
    self = &client;
    client.Start();
    reads = 1;
    client.ReadWhole();
    QVERIFY(RunClient(client, [&] { return read || !failed.empty(); }, 30s));
    QVERIFY2(cancelled && !read, failed.c_str());
    reads = 2;
    // Without this the next wait would end at once, as its condition is already met by the message
    // of the cancelled read.
    failed.clear();
    client.ReadWhole();
    QVERIFY(RunClient(client, [&] { return read || !failed.empty(); }, 30s));
    QVERIFY2(read, failed.c_str());
    QCOMPARE(read->contents.registerTable.RowCount(), kEntries + 2);
    // Row 0 is above the first member, so member r stands at row r, and the last cell must read
    // "-200000". A read cut short or shifted by a row would show here.
    QCOMPARE(std::string(read->contents.contributions.Cells(5, kEntries)), "-" + std::to_string(kEntries));
  }

  // No server at that address: the reason said, and tried again after a pause, never blocking.
  void noServer() {
    ServerAddress address;
    // libpq takes a host that begins with a slash as the folder of a Unix socket. This folder does
    // not exist, so the attempt fails at once on any machine, without a network, and the path
    // turns up in the message checked below.
    address.Set("host", cluster_->Socket() + "/none");
    address.Set("dbname", "ledger");
    int lost = 0;
    std::string reason;
    LedgerClient::Handlers handlers;
    handlers.lost = [&](const std::string& why) {
      ++lost;
      reason = why;
    };
    LedgerClient client(address, handlers);
    client.Start();
    // The second loss is the point: it can only come from a second attempt, made by the client
    // itself after the first had failed.
    QVERIFY(RunClient(client, [&] { return lost >= 2; }, 10s));
    QVERIFY2(reason.find("/none") != std::string::npos, reason.c_str());
  }

  // A call lost on its way to the server, and an answer lost after the server committed the call
  // (what a client sees as "server closed the connection" either way): the client looks the
  // call's identity up once connected again, sends it again in the first case only, and the
  // ledger holds it once.
  void answerLost_data() {
    QTest::addColumn<int>("cut");
    QTest::addColumn<bool>("earlier");
    // The enumerator travels as an int, since a test column of the enum's own type would have to
    // be made known to Qt's type system first. The slot casts it back.
    QTest::newRow("the call lost: sent again") << static_cast<int>(SocketRelay::Cut::Call) << false;
    QTest::newRow("the answer lost: found booked") << static_cast<int>(SocketRelay::Cut::Answer) << true;
  }
  void answerLost() {
    QFETCH(int, cut);
    QFETCH(bool, earlier);
    const std::string db = LedgerWithMembers();
    QTemporaryDir folder;
    // The relay listens in the temporary folder and passes traffic on to the real socket. Changing
    // "host" in the address is enough to lead the client through it, while the checks at the end
    // connect to the server directly.
    SocketRelay relay(S(folder.path()), cluster_->Socket(), cluster_->Port());
    ServerAddress address = cluster_->Address(db, "ivanova");
    address.Set("host", S(folder.path()));
    int lost = 0, booked = 0;
    bool bookedEarlier = false;
    std::string refused;
    LedgerClient::Handlers handlers;
    handlers.lost = [&](const std::string&) { ++lost; };
    handlers.booked = [&](const Call&, int64_t, bool e) {
      ++booked;
      bookedEarlier = e;
    };
    handlers.refused = [&](const Call&, const Refusal& r) { refused = r.message; };
    LedgerClient client(address, handlers);
    client.Start();
    QVERIFY(RunClient(client, [&] { return client.Connected(); }, 10s));
    // Armed only once the client is connected; armed earlier, the relay could cut the login
    // instead of the call under test.
    relay.Arm(static_cast<SocketRelay::Cut>(cut));
    const Call call = PaymentCall(EntryOf(kMembers.at("A")), 1, -100, 0);
    client.Commit(call);
    QVERIFY(RunClient(client, [&] { return booked || !refused.empty(); }, 20s));
    QCOMPARE(QString::fromStdString(refused), QString());
    QCOMPARE(relay.Cuts(), 1);
    QCOMPARE(lost, 1);
    // This tells the two cases apart. After a lost answer the look-up finds the call booked, and
    // the client reports it as booked earlier. After a lost call it finds nothing, and the call is
    // sent again as new.
    QCOMPARE(bookedEarlier, earlier);
    Sql t(*cluster_, db, "auditor");
    QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE id = $1", {call.id->Hex()}), std::string("1"));
    // The amount is a good witness of a double booking. The call is worth +100, so once gives 0,
    // while a second booking would go on top and give 100.
    QCOMPARE(Cells(t, "A"), (std::vector<reg::CellValue>{0, -200, -300}));
  }

  // A whole read whose connection is lost: told as such (not as cancelled), and the next read,
  // once connected again, reads it all.
  void readLost() {
    const std::string db = LedgerWithMembers();
    QTemporaryDir folder;
    SocketRelay relay(S(folder.path()), cluster_->Socket(), cluster_->Port());
    ServerAddress address = cluster_->Address(db, "ivanova");
    address.Set("host", S(folder.path()));
    std::optional<LedgerContents> read;
    std::string failed;
    // Starts as true so that the check below proves the handler really said "not cancelled".
    bool cancelled = true;
    LedgerClient::Handlers handlers;
    handlers.read = [&](LedgerContents&& c) { read = std::move(c); };
    handlers.readFailed = [&](const std::string& why, bool c) {
      failed = why;
      cancelled = c;
    };
    LedgerClient client(address, handlers);
    client.Start();
    QVERIFY(RunClient(client, [&] { return client.Connected(); }, 10s));
    relay.Arm(SocketRelay::Cut::Answer);
    client.ReadWhole();
    QVERIFY(RunClient(client, [&] { return read || !failed.empty(); }, 20s));
    QVERIFY(!read);
    QVERIFY2(QString::fromStdString(failed).startsWith("Нет связи с сервером"), failed.c_str());
    QVERIFY(!cancelled);
    client.ReadWhole();
    // Waits for the contents alone, because `failed` still holds the first read's message and
    // would end the wait at once. The four rows read are the two members plus 2.
    QVERIFY(RunClient(client, [&] { return read.has_value(); }, 20s));
    QCOMPARE(read->contents.registerTable.RowCount(), 4);
  }

  // Three programs add 10,000 amounts each to the same 15 cells at once: none is lost, every
  // posting starts where the one before on its cell ended, and the balances are the postings.
  void threeWriters() {
    const std::string db = NewLedger();
    QStringList entries;
    {
      Sql t(*cluster_, db, "ivanova");
      for (int i = 0; i < 5; ++i) {
        const reg::EntryId id = reg::EntryId::Random();
        reg::Journal j;
        j.Begin(reg::OperationKind::Charge, reg::LocalTime::Now());
        // Five members with three contributions each make the 15 cells, starting at -100, -200 and
        // -300, that is -600 for a member.
        for (int k = 1; k <= 3; ++k) j.Add(1, k, 1, reg::CellText(W("Член")), std::nullopt, -100 * k, id);
        j.SetRegistration({reg::CellText(W("Член")), {}, {}, {}});
        QVERIFY(t.Call(CallFor(j, j.Commit())).Ok());
        entries << QString::fromStdString(id.Hex());
      }
    }
    constexpr int kEach = 10000;
    std::vector<QProcess*> writers;
    // The three processes are started in this loop and waited for in the next one. Waiting here
    // would run them one after another and test no contention.
    for (const char* user : {"ivanova", "petrova", "sidorov"})
      writers.push_back(Writer(db, user, QStringList{"pay", QString::number(kEach)} + entries));
    std::set<std::string> ids;
    for (QProcess* w : writers) {
      const Printed p = Finished(w);
      QCOMPARE(p.Count("booked"), std::size_t{kEach});
      QCOMPARE(p.Count("refused"), std::size_t{0});
      for (const auto& line : p.lines)
        if (line[0] == "booked") ids.insert(line[1]);
    }
    // 30,000 distinct identities: no two programs were told of the same operation.
    QCOMPARE(ids.size(), std::size_t{3 * kEach});
    Sql t(*cluster_, db, "auditor");
    QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE kind = 'Взнос'"), std::to_string(3 * kEach));
    // The highest number equals the count, so the numbers run from 1 without a gap even under
    // contention. A plain sequence would not promise this, since a transaction rolled back uses up
    // its number.
    QCOMPARE(t.Must("SELECT max(operation) - count(*) FROM ledger.operations"), std::string("0"));
    // Each writer's amounts 1..7 in turn: the 15 cells together moved by all of them.
    const int64_t added = 3 * (int64_t{kEach} / 7 * 28 + (kEach % 7) * (kEach % 7 + 1) / 2);
    QCOMPARE(t.Must("SELECT sum(contribution_1 + contribution_2 + contribution_3) FROM ledger.entries"),
             std::to_string(added - 5 * 600));
    CheckPostingsLeadToBalances(t);
  }

  // Four programs register at once: distinct rows, each numbered by its row.
  void fourRegistrations() {
    const std::string db = NewLedger();
    constexpr int kEach = 50;
    std::vector<QProcess*> writers;
    for (const char* user : {"ivanova", "petrova", "sidorov", "kozlova"})
      writers.push_back(Writer(db, user, {"register", QString::number(kEach)}));
    for (QProcess* w : writers) QCOMPARE(Finished(w).Count("booked"), std::size_t{kEach});
    Sql t(*cluster_, db, "auditor");
    // Read together, the five figures leave no room for a clash: 200 distinct rows between 1 and
    // 200 fill the range without a gap, and each number equals its row. Two programs given the
    // same free row would lower the first figure.
    QCOMPARE(t.Must("SELECT count(DISTINCT row) || ' ' || min(row) || ' ' || max(row) || ' ' || "
                    "count(*) FILTER (WHERE number = row) || ' ' || count(DISTINCT id) FROM ledger.entries"),
             std::string("200 1 200 200 200"));
    QCOMPARE(t.Must("SELECT register_rows || ' ' || contribution_rows || ' ' || current_row FROM ledger.book"),
             std::string("202 201 200"));
    // Each registration's dues and texts on its own row.
    QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations AS o JOIN ledger.entry_texts AS t USING (operation) "
                    "JOIN ledger.entries AS e ON e.id = t.entry AND e.row = t.row AND e.full_name = t.full_name"),
             std::string("200"));
    CheckPostingsLeadToBalances(t);
  }

  // Two programs reverse the same twenty operations at once: each reversed once, the other told
  // it was reversed already.
  void reversedOnce() {
    const std::string db = LedgerWithMembers();
    QStringList targets;
    {
      Sql t(*cluster_, db, "ivanova");
      for (int i = 0; i < 20; ++i) {
        // Odd turns go to A and even ones to B, over the three contributions in rotation. `before`
        // is 0, which is not what the cells hold, so the payments count by their difference: the
        // first adds 1 to B's -100. Once all twenty are reversed the cells must be back at their
        // dues.
        const Call call = PaymentCall(EntryOf(kMembers.at(i % 2 ? "A" : "B")), i % 3 + 1, 0, i + 1);
        QVERIFY(t.Call(call).Ok());
        targets << QString::fromStdString(call.id->Hex());
      }
    }
    QProcess* first = Writer(db, "petrova", QStringList{"reverse"} + targets);
    QProcess* second = Writer(db, "sidorov", QStringList{"reverse"} + targets);
    const Printed a = Finished(first), b = Finished(second);
    // How the twenty are shared between the two programs is left to chance. Only the sum is fixed,
    // and the loser of each race must have been told RG002 and no other code.
    QCOMPARE(a.Count("booked") + b.Count("booked"), std::size_t{20});
    for (const Printed* p : {&a, &b}) {
      for (const auto& line : p->lines)
        if (line[0] == "refused") QCOMPARE(QString::fromStdString(line[2]), QString("RG002"));
    }
    Sql t(*cluster_, db, "auditor");
    QCOMPARE(t.Must("SELECT count(*) || ' ' || count(DISTINCT reverses) FROM ledger.operations WHERE kind = 'Сторно'"),
             std::string("20 20"));
    QCOMPARE(Cells(t, "A"), (std::vector<reg::CellValue>{-100, -200, -300}));
    QCOMPARE(Cells(t, "B"), (std::vector<reg::CellValue>{-100, -200, -300}));
    CheckPostingsLeadToBalances(t);
  }

  // The server killed (every process of it at once) again and again while a program books: each
  // operation it was told booked is in the ledger once, and nothing is booked twice, though some
  // answers were lost with operations the server had committed.
  void serverKilled() {
    const std::string db = LedgerWithMembers();
    constexpr int kPayments = 1500;
    QProcess* writer = Writer(db, "ivanova", QStringList{"pay", QString::number(kPayments), QString::fromStdString(kMembers.at("A")),
                                                        QString::fromStdString(kMembers.at("B"))});
    QByteArray out;
    int kills = 0;
    // Reads in slices of 50 ms at most so that the kills fall while the writer is at work. The
    // whole output is parsed anew each time, because a slice may end in the middle of a line.
    while (writer->state() != QProcess::NotRunning) {
      writer->waitForReadyRead(50);
      out += writer->readAllStandardOutput();
      const std::size_t booked = Lines(out).Count("booked");
      // The kills come at 200, 500, 800 and 1100 answers, all well before the 1500 payments are
      // done, so there is always work in flight.
      if (kills < 4 && booked >= static_cast<std::size_t>(200 + 300 * kills)) {
        cluster_->Kill();
        QTest::qSleep(300);
        cluster_->Start();
        ++kills;
      }
    }
    writer->waitForFinished();
    // Picks up what was printed after the last read in the loop. Without it the final answers
    // would be missing from the count.
    out += writer->readAllStandardOutput();
    const Printed p = Lines(out);
    QCOMPARE(kills, 4);
    QCOMPARE(p.Count("booked"), std::size_t{kPayments});
    // At least four and not exactly four: the client also reports a loss when an attempt to
    // connect fails, which may happen while the server is down.
    QVERIFY(p.Count("lost") >= 4);
    std::set<std::string> told;
    std::size_t earlier = 0;
    for (const auto& line : p.lines) {
      if (line[0] != "booked") continue;
      // insert() says whether the identity was new, so a second answer for the same call is caught
      // at the very line that repeats it.
      QVERIFY2(told.insert(line[1]).second, "told booked twice");
      if (line[3] == "1") ++earlier;
    }
    // Reported and not checked, because it depends on the moment of the kill whether an operation
    // was already committed when its answer was lost.
    qInfo("connections lost: %zu; calls the server had committed though their answer was lost: %zu",
          p.Count("lost"), earlier);
    Sql t(*cluster_, db, "auditor");
    QCOMPARE(t.Must("SELECT count(*) || ' ' || count(DISTINCT id) FROM ledger.operations WHERE kind = 'Взнос'"),
             std::to_string(kPayments) + " " + std::to_string(kPayments));
    for (const std::string& id : told)
      QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE id = $1", {id}), std::string("1"));
    CheckPostingsLeadToBalances(t);
  }

  // A session that books inside a transaction and then falls silent holds the ledger's order:
  // another writer waits (refused after 5 s each time, and tries again) until the server ends
  // the silent session after 10 s; its operation is not booked, the other's all are.
  void silentSessionEnded() {
    const std::string db = LedgerWithMembers();
    QProcess* silent = Writer(db, "ivanova", {"hold", QString::fromStdString(kMembers.at("A"))});
    // The writer may start only after this line has arrived. Started earlier, it could book before
    // the silent session held anything, and the test would pass without any waiting. Taking one
    // line leaves the later "ended" for Finished.
    QVERIFY(silent->waitForReadyRead(10000));
    const std::vector<std::string> holding = Words(silent->readLine().toStdString());
    QCOMPARE(QString::fromStdString(holding.at(0)), QString("holding"));
    QProcess* writer = Writer(db, "petrova", {"pay", "5", QString::fromStdString(kMembers.at("B"))});
    const Printed w = Finished(writer, 60000);
    QCOMPARE(w.Count("booked"), std::size_t{5});
    const Printed s = Finished(silent, 60000);
    QCOMPARE(s.Count("ended"), std::size_t{1});
    Sql t(*cluster_, db, "auditor");
    // The held operation had run but was never committed, so ending the session rolls it back. A's
    // cells, compared last, show that its amount went with it.
    QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE id = $1", {holding.at(1)}), std::string("0"));
    QCOMPARE(t.Must("SELECT count(*) FROM ledger.operations WHERE kind = 'Взнос'"), std::string("5"));
    QCOMPARE(Cells(t, "A"), (std::vector<reg::CellValue>{-100, -200, -300}));
  }
};

// Makes a main with a QCoreApplication, so processes and timers work without a display. The moc
// file has to be included after it because a class with Q_OBJECT is defined in this .cpp and not
// in a header.
QTEST_GUILESS_MAIN(TestServer)
#include "test_server.moc"
