// The book (.bdx): what it keeps, what other tools see in it and may do to it, the files it
// refuses, and what opening any file may cost.
#include <QtTest>
#include <atomic>
#include <cstdarg>
#include <functional>
#include <thread>

#include "crafted_books.h"
#include "register/arena.h"
#include "register/month_charge.h"
#include "register/register_state.h"
#include "register/statement.h"
#include "register_file/book/book.h"
#include "register_file/records/commands.h"
#include "register_file/book/read_connection.h"
#include "register_file/book/sqlite_api.h"
#include "sqlite_tool.h"
#include "test_util.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace regfile;

namespace {

// SQLite as the program loads it.
const sqlite::Api& Sql() {
  return sqlite::Load();
}

// A program with a little of everything: entries with long and Cyrillic texts, amounts, a hidden
// row below a lowered row count, copies in the contributions table that differ from the register.
std::unique_ptr<reg::Register> Busy() {
  auto p = std::make_unique<reg::Register>();
  p->FormCreate("16.12.2026");
  p->Clock = [] { return reg::LocalTime{reg::DaysFromCivil(2026, 12, 16) * 86400 + 36000, 180}; };
  p->Button1Click({W("Иванов Иван Иванович, старший бухгалтер"), "Tula", "1.12.2026", ""});
  p->Button1Click({"Petrov", W("Москва ") + "\x98", "", "2.12.2026"});
  p->TabbedNotebook1Change();
  p->Button2Click("1", 1, "2500");
  p->Button2Click("2", 2, "2147483647");
  p->Button1Click({std::string(300, 'x'), "", "", ""});  // not yet copied to the ledger
  p->Button1Click({"hidden", "h", "h", "h"});
  p->StringGrid1.SetRowCount(4);  // the last entry stays, hidden
  p->StringGrid1.SetCells(1, 2, "renamed");  // the ledger still holds "Petrov"
  p->Button2Click("1", 2, "7");  // a mistake, reversed
  p->Undo();
  p->settings["organisation"] = W("Клуб «Ёлка»");
  return p;
}

// Busy, and a treasurer's operations besides: a payment dated the day before with a note, a month's
// charge (of November: the members registered in December, one entered then), a name corrected and
// a member gone (its exit date), one edit undone, a charge undone.
std::unique_ptr<reg::Register> Kept() {
  auto p = Busy();
  p->Button2Click("1", 0, "300", reg::ReadPaymentDetail("15.12.2026", W("квитанция № 7; банк")));
  p->ChargeMonth(reg::PlanMonthCharge(*p, {2026, 11}, {100, 0, 50}));  // Petrov alone
  p->EditEntry(1, {W("Иванов Иван Иванович"), "Tula", "1.12.2026", ""});
  p->EditEntry(2, {"renamed", W("Москва ") + "\x98", "", "16.12.2026"});
  p->EditEntry(1, {W("Иванов И. И."), "Tula", "1.12.2026", ""});
  p->Undo();  // the second correction of the name
  p->ChargeMonth(reg::PlanMonthCharge(*p, {2027, 1}, {100, 200, 300}));
  p->Undo();
  return p;
}

// Every operation of the journal with every field of it and of its postings (the random
// identities only when asked for).
QByteArray JournalDump(const reg::Journal& j, bool withIds = false) {
  QByteArray s;
  for (std::size_t op = 0; op < j.Size(); ++op) {
    const reg::Journal::Operation& o = j.At(op);
    if (withIds) s += QByteArray::fromStdString(o.id.Hex() + " ");
    s += QByteArray::fromStdString(o.Time().Iso() + " ") + B(reg::KindName(o.kind));
    if (o.reverses != reg::Journal::kNone) s += " of " + QByteArray::number(quint64(o.reverses));
    if (const reg::OperationId* elsewhere = j.ReversesElsewhere(op))
      s += " of " + QByteArray::fromStdString(elsewhere->Hex());
    if (const reg::RegistrationTexts* t = j.Registration(op)) {
      for (const reg::CellText* text : {&t->name, &t->origin, &t->entryDate, &t->exitDate})
        s += " [" + B(std::string(text->View())) + "]";
    }
    if (const reg::FileOpenedDetail* f = j.FileOpened(op)) {
      s += " " + QByteArray::fromStdString(f->fileName) + " " +
           QByteArray::number(f->rowCountBefore) + ">" + QByteArray::number(f->rowCountAfter);
      for (const auto& row : f->written)
        for (const reg::CellText& text : row) s += " [" + B(std::string(text.View())) + "]";
    }
    if (o.date != reg::DayOf(o.Time()))
      s += " dated " + QByteArray::fromStdString(reg::IsoDate(o.date));
    if (!j.Note(op).empty()) s += " note [" + B(std::string(j.Note(op))) + "]";
    if (const reg::EntryEdit* e = j.Edit(op)) {
      s += " edit " + QByteArray::number(e->row) + " " + QByteArray::fromStdString(e->entry.Hex()) +
           " " + (e->number ? QByteArray::number(*e->number) : QByteArray("_"));
      for (const auto* four : {&e->before, &e->after})
        for (const reg::CellText& text : *four) s += " [" + B(std::string(text.View())) + "]";
    }
    for (uint64_t p = j.FirstPosting(op); p < j.EndPosting(op); ++p) {
      const reg::Posting x = j.PostingAt(p);
      auto v = [](const reg::CellValue& c) { return c ? QByteArray::number(*c) : QByteArray("_"); };
      s += " (" + QByteArray::number(x.row) + "/" + QByteArray::number(x.contribution) + " " +
           v(x.number) + " " + B(std::string(x.name)) + " " + v(x.before) + ">" + v(x.after) + ")";
    }
    s += '\n';
  }
  return s;
}

// Every cell of both tables up to `rows`, the row counts and CurRow, the journal and settings.
QByteArray Snapshot(const reg::Register& p, int rows = 12, bool withJournal = true) {
  QByteArray s = QByteArray::number(p.StringGrid1.RowCount()) + ' ' +
                 QByteArray::number(p.StringGrid2.RowCount()) + ' ' +
                 QByteArray::number(p.values.CurRow) + '\n';
  if (withJournal) s += JournalDump(p.journal);
  // (The book's identity, new for every book written, is left out.)
  for (const auto& [name, value] : p.settings) {
    if (name != book::kBookIdSetting) s += QByteArray::fromStdString(name) + '=' + B(value) + '\n';
  }
  for (const reg::Table* t : {&p.StringGrid1, &p.StringGrid2, &p.StringGrid3})
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < t->ColCount(); ++c) s += '|' + B(std::string(t->Cells(c, r)));
  return s;
}

// Another tool's connection to a book: SQLite's own file system, reading and writing (making the
// book where there is none); a statement that fails fails the test.
struct Database : SqliteTool {
  explicit Database(const QString& name)
      : SqliteTool(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    if (opened != SQLITE_OK) qFatal("cannot open %s", qPrintable(name));
  }
  void Run(const std::string& sql) {
    char* error = nullptr;
    if (Sql().exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const QString why = QString::fromUtf8(error);
      Sql().free(error);
      QFAIL(qPrintable(why + " in " + QString::fromStdString(sql)));
    }
  }
};

// The documented tables, laid out as a script might write them, one line each; `entries` and
// `book` may be given otherwise.
void BookFromScript(const QString& path, const std::string& entries =
                        "create table if not exists entries(row integer primary key, number "
                        "integer, full_name text, origin text, entry_date text, exit_date text, "
                        "contribution_1 integer, contribution_2 integer, contribution_3 integer)",
                    const std::string& book =
                        "CREATE TABLE \"book\"(register_rows integer not null,contribution_rows "
                        "INTEGER NOT NULL, current_row Integer Not Null)") {
  QFile::remove(path);
  Database d(path);
  d.Run("PRAGMA page_size = 4096; PRAGMA application_id = 1111775307; PRAGMA user_version = 1;");
  d.Run(book);
  d.Run(entries);
  d.Run("CREATE TABLE ledger_copies (row INTEGER PRIMARY KEY, number INTEGER, full_name TEXT, "
        "origin TEXT)");
  d.Run("INSERT INTO book VALUES (4, 4, 2)");
  d.Run("INSERT INTO entries (row, number, full_name, origin, contribution_1) VALUES "
        "(1, 1, 'Сидоров', 'Тверь', 500), (2, 2, 'Козлов', NULL, -100)");
}

// Lengthens the book at `path` by `bytes` of nothing (a sparse file). With `staleCount` its
// header's page count is first marked as left from an older change, so that SQLite counts the
// pages from the file's length, tail included.
void AddTail(const QString& path, int64_t bytes, bool staleCount) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::ReadWrite));
  if (staleCount) {
    const QByteArray header = f.read(100);
    QCOMPARE(header.size(), 100);
    QByteArray validFor = header.mid(24, 4);
    validFor[3] = static_cast<char>(validFor[3] + 1);
    QVERIFY(f.seek(92));
    QCOMPARE(f.write(validFor), qint64{4});
  }
  QVERIFY(f.resize(f.size() + bytes));
}

// How much the peak of the process's memory grows while `f` runs, in bytes.
int64_t PeakGrowth(const std::function<void()>& f) {
#ifdef _WIN32
  auto peak = [] {
    PROCESS_MEMORY_COUNTERS counters{};
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<int64_t>(counters.PeakWorkingSetSize);
  };
  const int64_t before = peak();
  f();
  return peak() - before;
#else
  auto status = [](const char* field) {
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly)) return int64_t{-1};
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.startsWith(field))
        return int64_t{line.mid(qstrlen(field)).trimmed().split(' ')[0].toLongLong() * 1024};
    }
    return int64_t{-1};
  };
  // The peak starts again from what the process holds now.
  QFile clear("/proc/self/clear_refs");
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
  clear.close();
  const int64_t before = status("VmRSS:");
  f();
  return status("VmHWM:") - before;
#endif
}

// Opens the book `path` into `p`: the failure's message ("" for none) and how much the peak of the
// process's memory grew meanwhile.
std::pair<std::string, int64_t> OpenMeasured(reg::Register& p, const QString& path) {
  std::string failure;
  const int64_t growth = PeakGrowth([&] {
    failure = FailureOf([&] { regfile::book::OpenBook(p, path.toUtf8().toStdString()); });
  });
  return {failure, growth};
}

// SQLite's configuration call for a connection with one switch that does not take: the switch
// g_ignoredSwitch answers success and stays the other way.
int g_ignoredSwitch = 0;
int DbConfigIgnoring(sqlite3* db, int op, ...) {
  va_list args;
  va_start(args, op);
  const int value = va_arg(args, int);
  int* now = va_arg(args, int*);
  va_end(args);
  if (op != g_ignoredSwitch) return sqlite::Load().db_config(db, op, value, now);
  *now = !value;
  return SQLITE_OK;
}
// The limit g_ignoredLimit stays where it was.
int g_ignoredLimit = -1;
int LimitIgnoring(sqlite3* db, int id, int value) {
  return sqlite::Load().limit(db, id, id == g_ignoredLimit ? -1 : value);
}
const char* g_ignoredPragma = "";
int ExecIgnoring(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                 void* argument, char** error) {
  if (std::strcmp(sql, g_ignoredPragma) == 0) return SQLITE_OK;
  return sqlite::Load().exec(db, sql, callback, argument, error);
}

}  // namespace

class TestBook : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString Path(const QString& name) { return dir_.filePath(name); }

 private slots:
  // Everything comes back in a freshly started program: hidden rows, texts of any length, the
  // ledger's own copies, the counts and where the next registration goes.
  void freshProgramGetsEverythingBack() {
    const auto saved = Busy();
    book::SaveBook(*saved, S(Path("all.bdx")));
    reg::Register fresh;
    fresh.FormCreate("1.1.2027");
    book::OpenBook(fresh, S(Path("all.bdx")));
    QCOMPARE(Snapshot(fresh), Snapshot(*saved));
    QCOMPARE(fresh.StringGrid1.Cells(1, 3), std::string(300, 'x'));
    // The journal came whole, and is the book's: nothing of it is to be saved, nothing undone.
    QCOMPARE(JournalDump(fresh.journal, true), JournalDump(saved->journal, true));
    QCOMPARE(fresh.journal.Saved(), fresh.journal.Size());
    QVERIFY(!fresh.Undo());
    // The next registration continues the numbering.
    saved->Button1Click({"next", "", "", ""});
    fresh.Button1Click({"next", "", "", ""});
    QCOMPARE(Snapshot(fresh, 12, false), Snapshot(*saved, 12, false));
  }

  // Opening replaces both tables whole: what the book does not hold reads as empty.
  void openingReplacesTheTablesWhole() {
    reg::Register small;
    small.FormCreate("16.12.2026");
    small.Button1Click({"one", "", "", ""});
    book::SaveBook(small, S(Path("small.bdx")));
    const auto busy = Busy();
    book::OpenBook(*busy, S(Path("small.bdx")));
    QCOMPARE(Snapshot(*busy), Snapshot(small));
  }

  // Other tools read it: named tables and columns, UTF-8 texts, integer contributions, and the
  // documented query listing each member with their contributions.
  void otherToolsReadIt() {
    const auto p = Busy();
    book::SaveBook(*p, S(Path("tools.bdx")));
    Database d(Path("tools.bdx"));
    QCOMPARE(d.Rows("PRAGMA application_id"), QString::number(book::kApplicationId));
    QCOMPARE(d.Rows("PRAGMA user_version"), QString("3"));
    QCOMPARE(d.Rows("SELECT register_rows, contribution_rows, current_row FROM book"),
             QString("4|5|4"));
    QCOMPARE(d.Rows("SELECT typeof(contribution_1), typeof(full_name), length(id) FROM entries "
                    "WHERE row = 1"),
             QString("integer|text|16"));
    QCOMPARE(d.Rows("SELECT e.number, e.full_name, e.origin,\n"
                    "       e.contribution_1, e.contribution_2, e.contribution_3\n"
                    "FROM entries AS e\n"
                    "JOIN book ON e.row < book.register_rows - 1\n"
                    "ORDER BY e.row"),
             QString("1|Иванов Иван Иванович, старший бухгалтер|Tula|-100|2300|-300\n"
                     "2|renamed|Москва \u0098|-100|-200|2147483347"));
    // The contributions table's own copies, where they differ from the register's: the renamed
    // entry, and the two registered since the last change of page.
    QCOMPARE(d.Rows("SELECT row, number, full_name, origin FROM ledger_copies ORDER BY row"),
             QString("2|2|Petrov|Москва \u0098\n3|NULL|NULL|NULL\n4|NULL|NULL|NULL"));
  }

  // The journal as other tools read it: the documented query of what was collected in a month
  // by contribution, a reversal counted against what it reverses; the settings as pairs.
  void journalForOtherTools() {
    const auto p = Busy();
    book::SaveBook(*p, S(Path("journal.bdx")));
    Database d(Path("journal.bdx"));
    QCOMPARE(d.Rows("SELECT contribution, sum(delta) FROM journal\n"
                    "WHERE (kind = 'Взнос' OR (kind = 'Сторно' AND reverses IN\n"
                    "       (SELECT id FROM journal WHERE kind = 'Взнос')))\n"
                    "  AND time >= '2026-12-01' AND time < '2027-01-01'\n"
                    "GROUP BY contribution ORDER BY contribution"),
             QString("2|2500\n3|2147483647"));
    QCOMPARE(d.Rows("SELECT operation, kind, row, number, full_name, contribution, before, after, "
                    "delta, origin FROM journal WHERE line <= 3 OR operation >= 7"),
             QString("1|Начисление|1|1|Иванов Иван Иванович, старший бухгалтер|1|NULL|-100|-100|Tula\n"
                     "1|Начисление|1|1|Иванов Иван Иванович, старший бухгалтер|2|NULL|-200|-200|Tula\n"
                     "1|Начисление|1|1|Иванов Иван Иванович, старший бухгалтер|3|NULL|-300|-300|Tula\n"
                     "7|Взнос|1|1|Иванов Иван Иванович, старший бухгалтер|3|-300|-293|7|NULL\n"
                     "8|Сторно|1|1|Иванов Иван Иванович, старший бухгалтер|3|-293|-300|-7|NULL"));
    // The same through the tables themselves, by the operations' dates.
    QCOMPARE(d.Rows("SELECT p.contribution, sum(p.delta) AS collected\n"
                    "FROM postings AS p JOIN operations AS o USING (operation)\n"
                    "WHERE (o.kind = 'Взнос'\n"
                    "       OR (o.kind = 'Сторно' AND o.reverses IN (SELECT id FROM operations "
                    "WHERE kind = 'Взнос')))\n"
                    "  AND o.date BETWEEN '2026-12-01' AND '2026-12-31'\n"
                    "GROUP BY p.contribution\n"
                    "ORDER BY p.contribution"),
             QString("2|2500\n3|2147483647"));
    QCOMPARE(d.Rows("SELECT time, date FROM journal WHERE line = 1"),
             QString("2026-12-16T13:00:00+03:00|2026-12-16"));
    QCOMPARE(d.Rows("SELECT name, value FROM settings WHERE name <> 'book_id'"),
             QString("organisation|Клуб «Ёлка»"));
    // The book's identity: 32 hexadecimal digits of its own.
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$")
                .match(d.Rows("SELECT value FROM settings WHERE name = 'book_id'"))
                .hasMatch());
  }

  // Operations of many postings (written by whole statements) come back as they were, a
  // registration's texts and the lines around them in their places.
  void largeOperationsComeBack() {
    auto p = Busy();
    for (int i = 0; i < 40; ++i) p->Button1Click({"n" + std::to_string(i), "o", "e", "x"});
    p->Button3Click();  // 3 x 40 postings and more: whole statements and a remainder
    p->Button2Click("2", 0, "5");
    p->Undo();
    p->Reverse(p->journal.Size() - 3);
    book::SaveBook(*p, S(Path("large.bdx")));
    reg::Register q;
    book::OpenBook(q, S(Path("large.bdx")));
    QCOMPARE(JournalDump(q.journal, true), JournalDump(p->journal, true));
    QCOMPARE(q.journal.Size(), q.journal.Saved());  // nothing found beside the journal
  }

  // A treasurer's operations come back whole: a payment's date and note, a month's charge, edits
  // (their texts before and after) and their reversal; other tools read them through the view
  // and the tables.
  void treasurersOperationsComeBack() {
    const auto saved = Kept();
    book::SaveBook(*saved, S(Path("kept.bdx")));
    reg::Register fresh;
    fresh.FormCreate("1.1.2027");
    book::OpenBook(fresh, S(Path("kept.bdx")));
    QCOMPARE(Snapshot(fresh), Snapshot(*saved));
    QCOMPARE(JournalDump(fresh.journal, true), JournalDump(saved->journal, true));
    QCOMPARE(fresh.journal.Saved(), fresh.journal.Size());  // nothing found beside the journal
    QVERIFY(fresh.journal.At(14).reversedBy != reg::Journal::kNone);  // the second correction
    QCOMPARE(reg::MonthDues::From(fresh.settings).amounts, (std::array<int32_t, 3>{100, 200, 300}));
    Database d(Path("kept.bdx"));
    QCOMPARE(d.Rows("SELECT operation, kind, date, note FROM operations WHERE operation BETWEEN 9 "
                    "AND 10"),
             QString("9|Взнос|2026-12-15|квитанция № 7; банк\n10|Начисление за месяц|2026-11-01|NULL"));
    // An edit's two lines through the view: the texts before, then after.
    QCOMPARE(d.Rows("SELECT operation, kind, row, number, full_name, exit_date, contribution FROM "
                    "journal WHERE kind = 'Изменение' OR (kind = 'Сторно' AND row IS NOT NULL AND "
                    "contribution IS NULL) ORDER BY line"),
             QString("11|Изменение|1|1|Иванов Иван Иванович, старший бухгалтер|NULL|NULL\n"
                     "11|Изменение|1|1|Иванов Иван Иванович|NULL|NULL\n"
                     "12|Изменение|2|2|renamed|2.12.2026|NULL\n"
                     "12|Изменение|2|2|renamed|16.12.2026|NULL\n"
                     "13|Изменение|1|1|Иванов Иван Иванович|NULL|NULL\n"
                     "13|Изменение|1|1|Иванов И. И.|NULL|NULL\n"
                     "14|Сторно|1|1|Иванов И. И.|NULL|NULL\n"
                     "14|Сторно|1|1|Иванов Иван Иванович|NULL|NULL"));
    QCOMPARE(d.Rows("SELECT count(*), sum(delta) FROM postings WHERE operation = 10"),
             QString("2|-150"));
    // The documentation's queries of the month's dues and of the corrections.
    QCOMPARE(d.Rows("SELECT substr(c.date, 1, 7) AS month, sum(p.delta) AS charged\n"
                    "FROM operations AS c\n"
                    "JOIN operations AS o ON o.operation = c.operation OR (o.kind = 'Сторно' AND "
                    "o.reverses = c.id)\n"
                    "JOIN postings AS p ON p.operation = o.operation\n"
                    "WHERE c.kind = 'Начисление за месяц'\n"
                    "GROUP BY month ORDER BY month"),
             QString("2026-11|-150\n2027-01|0"));
    QCOMPARE(d.Rows("SELECT o.date, b.number, b.full_name AS before, a.full_name AS after,\n"
                    "       b.exit_date AS exit_before, a.exit_date AS exit_after\n"
                    "FROM operations AS o\n"
                    "JOIN entry_texts AS b ON b.operation = o.operation\n"
                    "JOIN entry_texts AS a ON a.operation = o.operation AND a.line = b.line + 1\n"
                    "WHERE o.kind = 'Изменение'\n"
                    "ORDER BY o.operation"),
             QString("2026-12-16|1|Иванов Иван Иванович, старший бухгалтер|Иванов Иван Иванович|NULL|NULL\n"
                     "2026-12-16|2|renamed|renamed|2.12.2026|16.12.2026\n"
                     "2026-12-16|1|Иванов Иван Иванович|Иванов И. И.|NULL|NULL"));
  }

  // A tool's "Сторно" of an edit that does not put back the texts the edit changed is a change
  // outside the program: the edit stays unreversed.
  void toolsReversalOfAnEdit_data() {
    QTest::addColumn<QString>("afterName");  // the tool's reversal's name after
    QTest::addColumn<bool>("undoes");
    QTest::newRow("puts the name back") << "Иванов Иван Иванович, старший бухгалтер" << true;
    QTest::newRow("puts another name") << "Иванов" << false;
  }
  void toolsReversalOfAnEdit() {
    QFETCH(QString, afterName);
    QFETCH(bool, undoes);
    auto p = Busy();
    p->EditEntry(1, {W("Иванов Иван Иванович"), "Tula", "1.12.2026", ""});
    const QString path = Path("tool-edit.bdx");
    book::SaveBook(*p, S(path));
    {
      Database d(path);
      d.Run("INSERT INTO operations (id, kind, time, date, reverses) SELECT "
            "'0000000000000000000000000000dddd', 'Сторно', '2026-12-17T12:00:00+03:00', "
            "'2026-12-17', id FROM operations WHERE kind = 'Изменение';"
            "INSERT INTO entry_texts (operation, row, entry, number, full_name, origin, "
            "entry_date) SELECT last_insert_rowid(), 1, id, 1, full_name, origin, entry_date "
            "FROM entries WHERE row = 1;"
            "INSERT INTO entry_texts (operation, row, entry, number, full_name, origin, "
            "entry_date) SELECT (SELECT max(operation) FROM operations), 1, id, 1, '" +
            afterName.toStdString() + "', origin, entry_date FROM entries WHERE row = 1;"
            "UPDATE entries SET full_name = '" + afterName.toStdString() + "' WHERE row = 1");
    }
    reg::Register q;
    book::OpenBook(q, S(path));
    const std::size_t edit = q.journal.Size() - 2;
    QCOMPARE(q.journal.At(edit).kind, reg::OperationKind::Edit);
    QCOMPARE(q.journal.At(edit).reversedBy != reg::Journal::kNone, undoes);
    QCOMPARE(q.journal.At(edit + 1).undoesNot, !undoes);
    QCOMPARE(Utf8(std::string(q.StringGrid1.Cells(1, 1))), afterName);
  }

  // Balances the journal does not lead to are found on opening, as one "Остаток" not yet saved:
  // every balance of a book of the first version (saved again, it is of the third and holds
  // them), and only the cells a tool changed in a book with a journal. A reversal whose
  // operation a tool removed keeps naming it.
  void balancesFoundOnOpening() {
    BookFromScript(Path("v1.bdx"));
    reg::Register p;
    p.FormCreate("");
    book::OpenBook(p, S(Path("v1.bdx")));
    QCOMPARE(JournalDump(p.journal).mid(26),
             B(W("Остаток (1/1 1 Сидоров _>500) (2/1 2 Козлов _>-100)")) + "\n");
    QCOMPARE(p.journal.Saved(), std::size_t{0});
    book::SaveBook(p, S(Path("v1.bdx")));
    QCOMPARE(Database(Path("v1.bdx")).Rows("PRAGMA user_version"), QString("3"));
    reg::Register q;
    book::OpenBook(q, S(Path("v1.bdx")));
    QCOMPARE(JournalDump(q.journal, true), JournalDump(p.journal, true));
    QCOMPARE(q.journal.Saved(), std::size_t{1});

    book::SaveBook(*Busy(), S(Path("edited.bdx")));
    {
      Database d(Path("edited.bdx"));
      d.Run("UPDATE entries SET contribution_1 = 999 WHERE row = 1; "
            "DELETE FROM postings WHERE operation = 7; DELETE FROM operations WHERE operation = 7");
    }
    reg::Register r;
    book::OpenBook(r, S(Path("edited.bdx")));
    QCOMPARE(r.journal.Size(), std::size_t{8});  // 7 kept, and the balance found
    QCOMPARE(r.journal.At(7).kind, reg::OperationKind::Balance);
    QCOMPARE(r.journal.EndPosting(7) - r.journal.FirstPosting(7), uint64_t{1});
    const reg::Posting found = r.journal.PostingAt(r.journal.FirstPosting(7));
    QCOMPARE(found.row, 1);
    QCOMPARE(found.contribution, 1);
    QCOMPARE(found.before, reg::CellValue(-100));
    QCOMPARE(found.after, reg::CellValue(999));
    QVERIFY(r.journal.ReversesElsewhere(6));
    QCOMPARE(r.journal.At(6).kind, reg::OperationKind::Reversal);
  }

  // A tool appends to the journal's tables as the documentation shows: its payment is read as
  // an operation of the journal (its author kept, no balance found beside it); its "Сторно"
  // whose postings do not take back what it names (adding 1 000 000 to a 500 payment, or naming
  // Иванов's dues but clearing Петров's) is read for what its postings did, a change outside the
  // program, and leaves the operation it names unreversed; the window's operations go on from
  // there.
  void toolsLinesInTheJournal() {
    reg::Register p;
    p.FormCreate("16.12.2026");
    p.Button1Click({W("Иванов"), "", "", ""});
    p.Button1Click({W("Петров"), "", "", ""});
    p.TabbedNotebook1Change();
    p.Button2Click("1", 0, "500");  // operation 3: -100 -> 400
    const QString path = Path("tools-lines.bdx");
    book::SaveBook(p, S(path));
    {
      Database d(path);
      d.Run("BEGIN;"
            "INSERT INTO operations (id, kind, time, date, author) VALUES "
            "('0000000000000000000000000000aaaa', 'Взнос', '2026-12-16T12:00:00+03:00', "
            "'2026-12-15', 'скрипт');"
            "INSERT INTO postings (operation, row, entry, number, full_name, contribution, "
            "before, after, delta) SELECT last_insert_rowid(), 2, id, 2, full_name, 1, -100, 0, "
            "100 FROM entries WHERE row = 2;"
            "UPDATE entries SET contribution_1 = 0 WHERE row = 2;"
            "INSERT INTO operations (id, kind, time, date, reverses) SELECT "
            "'0000000000000000000000000000bbbb', 'Сторно', '2026-12-16T12:01:00+03:00', "
            "'2026-12-16', id FROM operations WHERE operation = 3;"
            "INSERT INTO postings (operation, row, contribution, before, after, delta) VALUES "
            "(last_insert_rowid(), 1, 1, 400, 1000400, 1000000);"
            "UPDATE entries SET contribution_1 = 1000400 WHERE row = 1;"
            "INSERT INTO operations (id, kind, time, date, reverses) SELECT "
            "'0000000000000000000000000000cccc', 'Сторно', '2026-12-16T12:02:00+03:00', "
            "'2026-12-16', id FROM operations WHERE operation = 1;"
            "INSERT INTO postings (operation, row, contribution, before, after, delta) VALUES "
            "((SELECT max(operation) FROM operations), 2, 2, -200, 0, 200), "
            "((SELECT max(operation) FROM operations), 2, 3, -300, 0, 300);"
            "UPDATE entries SET contribution_2 = 0, contribution_3 = 0 WHERE row = 2;"
            "COMMIT");
    }
    reg::Register q;
    q.FormCreate("16.12.2026");
    book::BookLink link;
    book::OpenBook(q, S(path), link);
    const reg::Journal& j = q.journal;
    QCOMPARE(j.Size(), std::size_t{6});
    QCOMPARE(j.Saved(), j.Size());  // nothing found beside the journal
    QCOMPARE(j.Author(3), std::string("скрипт"));
    QCOMPARE(reg::IsoDate(j.At(3).date), std::string("2026-12-15"));
    for (const std::size_t reversal : {4, 5}) {
      QVERIFY(j.At(reversal).undoesNot);
      QCOMPARE(j.At(reversal).reverses, reg::Journal::kNone);
    }
    QCOMPARE(j.At(2).reversedBy, reg::Journal::kNone);
    QCOMPARE(j.At(0).reversedBy, reg::Journal::kNone);
    // Received: the two payments; outside the program: what the two reversals did.
    const reg::Statement statement(q, reg::LocalTime::Date{2026, 12, 31});
    const std::array<reg::PeriodFigures, 4>& f = statement.Figures();
    QCOMPARE(f[0].received, int64_t{600});
    QCOMPARE(f[0].outside, int64_t{1000000});
    QCOMPARE(f[1].outside, int64_t{200});
    QCOMPARE(f[2].outside, int64_t{300});
    QCOMPARE(f[0].closing, int64_t{1000400});
    // The payment the false reversal named is reversed by the window, and saved after the tool's.
    q.Reverse(2);
    QCOMPARE(q.StringGrid2.Cells(3, 1), "999900");
    book::SaveBook(q, S(path), link);
    Database d(path);
    QCOMPARE(d.Rows("SELECT operation, kind, reverses = (SELECT id FROM operations WHERE "
                    "operation = 3) FROM operations WHERE operation > 3"),
             QString("4|Взнос|NULL\n5|Сторно|1\n6|Сторно|0\n7|Сторно|1"));
    QCOMPARE(d.Rows("SELECT contribution_1 FROM entries WHERE row = 1"), QString("999900"));
  }

  // A posting's name is read as the register's own text where it converts to it (the register's
  // text shared, not kept twice), whether its bytes are that text's form or not; otherwise as a
  // text of its own.
  void postingNamesReadBack_data() {
    QTest::addColumn<QString>("entryName");    // as a tool left it in the book
    QTest::addColumn<QString>("postingName");  // the payment's posting's
    QTest::addColumn<QString>("shown");        // the posting's name, read back
    QTest::addColumn<bool>("shared");
    // (Names longer than seven bytes: shorter texts live in the cell's handle, never shared.)
    const QString name = "Иванов Иван", lacking = "Лихачёв 😀 Иван", shownLacking = "Лихачёв ? Иван";
    QTest::newRow("the register's") << name << name << name << true;
    QTest::newRow("in another case") << name << "иванов Иван" << "иванов Иван" << false;
    QTest::newRow("one letter more") << name << name + "а" << name + "а" << false;
    QTest::newRow("a character the code page lacks, in both")
        << lacking << lacking << shownLacking << true;
    QTest::newRow("the character the code page lacks, against ?")
        << shownLacking << lacking << shownLacking << true;
    QTest::newRow("? against the character the code page lacks")
        << lacking << shownLacking << shownLacking << true;
    QTest::newRow("none") << name << "" << "" << false;
  }
  void postingNamesReadBack() {
    QFETCH(QString, entryName);
    QFETCH(QString, postingName);
    QFETCH(QString, shown);
    QFETCH(bool, shared);
    reg::Register p;
    p.FormCreate("16.12.2026");
    p.Button1Click({W("Иванов"), "", "", ""});
    p.TabbedNotebook1Change();
    p.Button2Click("1", 0, "500");  // operation 2, posting 4
    const QString path = Path("posting-names.bdx");
    book::SaveBook(p, S(path));
    {
      Database d(path);
      d.Run("UPDATE entries SET full_name = '" + entryName.toStdString() + "' WHERE row = 1;"
            "UPDATE postings SET full_name = '" + postingName.toStdString() + "' WHERE operation = 2");
    }
    reg::Register q;
    q.FormCreate("16.12.2026");
    book::OpenBook(q, S(path));
    const reg::Posting posting = q.journal.PostingAt(3);
    QCOMPARE(QString::fromStdString(reg::cp1251::ToUtf8(posting.name)), shown);
    QCOMPARE(posting.name.data() == q.StringGrid1.Cells(1, 1).data(), shared);
  }

  // A member a tool moved to another row: the window's reversal of his payment, made on the row
  // that holds him now, is read back as that payment's reversal; a tool's "Сторно" on his old
  // row, naming the member there now, is a change outside the program.
  void reversalOfAMovedMember() {
    reg::Register p;
    p.FormCreate("16.12.2026");
    for (const char* name : {"Иванов", "Петров", "Сидоров"}) p.Button1Click({W(name), "", "", ""});
    p.TabbedNotebook1Change();
    p.Button2Click("2", 1, "100");  // operation 4: Петров's
    const QString path = Path("moved.bdx");
    book::SaveBook(p, S(path));
    const auto swapRows = [&] {
      Database(path).Run(
          "CREATE TEMP TABLE s AS SELECT * FROM entries WHERE row IN (2, 3);"
          "DELETE FROM entries WHERE row IN (2, 3);"
          "INSERT INTO entries SELECT 5 - row, number, full_name, origin, entry_date, exit_date, "
          "contribution_1, contribution_2, contribution_3, id FROM s;");
    };
    swapRows();
    reg::Register q;
    q.FormCreate("16.12.2026");
    book::BookLink link;
    book::OpenBook(q, S(path), link);
    // (The cells the tool moved are found beside the journal as balances first.)
    const std::size_t reversal = q.Reverse(3);
    QCOMPARE(q.journal.PostingAt(q.journal.FirstPosting(reversal)).row, 3);  // where Петров is now
    QCOMPARE(q.StringGrid2.Cells(4, 3), "-200");
    book::SaveBook(q, S(path), link);
    Database(path).Run(
        "INSERT INTO operations (id, kind, time, date, reverses) SELECT "
        "'0000000000000000000000000000dddd', 'Сторно', '2026-12-16T12:00:00+03:00', "
        "'2026-12-16', id FROM operations WHERE operation = 4;"
        "INSERT INTO postings (operation, row, entry, contribution, before, after, delta) "
        "SELECT max(operation), 2, (SELECT id FROM entries WHERE row = 2), 2, -200, -300, -100 "
        "FROM operations;"
        "UPDATE entries SET contribution_2 = -300 WHERE row = 2");
    reg::Register r;
    r.FormCreate("16.12.2026");
    book::OpenBook(r, S(path));
    const std::size_t last = r.journal.Size() - 1;
    QCOMPARE(r.journal.At(3).reversedBy, static_cast<uint32_t>(reversal));
    QVERIFY(!r.journal.At(reversal).undoesNot);
    QVERIFY(r.journal.At(last).undoesNot);
    QCOMPARE(r.journal.At(last).reverses, reg::Journal::kNone);
  }

  void hostileBooksAreRefused_data() {
    QTest::addColumn<std::function<void(const QString&)>>("make");
    QTest::addColumn<QString>("message");
    using Make = std::function<void(const QString&)>;
    auto fromGood = [](std::function<void(Database&)> change) -> Make {
      return [change](const QString& path) {
        book::SaveBook(*Busy(), S(path));
        Database d(path);
        change(d);
      };
    };
    QTest::newRow("not a database")
        << Make([](const QString& p) { WriteAll(p, QByteArray(5000, 'x')); })
        << "Файл не является книгой реестра (file is not a database)";
    QTest::newRow("empty file") << Make([](const QString& p) { WriteAll(p, {}); })
                                << "Файл не является книгой реестра: это база данных другой программы (application_id 0)";
    QTest::newRow("truncated") << Make([](const QString& p) {
      reg::Register big;
      big.FormCreate("");
      for (int i = 0; i < 3000; ++i) big.Button1Click({"name of some length", "o", "d", "e"});
      book::SaveBook(big, S(p));
      QFile f(p);
      QVERIFY(f.resize(f.size() / 2));
    }) << "Книга повреждена: в заголовке 28 страниц, а в файле только 14";
    QTest::newRow("another application")
        << fromGood([](Database& d) { d.Run("PRAGMA application_id = 7"); })
        << "Файл не является книгой реестра: это база данных другой программы (application_id 7)";
    QTest::newRow("a log's header") << Make([](const QString& p) {
      WriteAll(p, QByteArray("SQLite format 3\0", 16) + QByteArray(4, '\x02'));
    }) << "Файл не является книгой реестра (file is not a database)";
    // A read version past SQLite's (byte 19) beside the log's write version (byte 18): SQLite
    // refuses the file, as every tool does.
    QTest::newRow("newer read version") << Make([](const QString& p) {
      book::SaveBook(*Busy(), S(p));
      QByteArray bytes = ReadAll(p);
      bytes[18] = 2;
      bytes[19] = 3;
      WriteAll(p, bytes);
    }) << "Файл не является книгой реестра (file is not a database)";
    QTest::newRow("another application's tables") << Make([](const QString& p) {
      Database d(p);
      d.Run("CREATE TABLE t (x)");
    }) << "Файл не является книгой реестра: это база данных другой программы (application_id 0)";
    QTest::newRow("newer format")
        << fromGood([](Database& d) { d.Run("PRAGMA user_version = 4"); })
        << "Книга записана более новой версией программы (формат 4; эта версия читает формат 3)";
    QTest::newRow("format 0")
        << fromGood([](Database& d) { d.Run("PRAGMA user_version = 0"); })
        << "Файл не является книгой реестра (версия формата 0)";
    QTest::newRow("text in a contribution") << fromGood([](Database& d) {
      d.Run("UPDATE entries SET contribution_2 = 'many' WHERE row = 2");
    }) << "Книга повреждена: таблица entries, строка 2, столбец «contribution_2»: не целое число";
    QTest::newRow("real number in a contribution") << fromGood([](Database& d) {
      d.Run("UPDATE entries SET contribution_1 = 2.5 WHERE row = 1");
    }) << "Книга повреждена: таблица entries, строка 1, столбец «contribution_1»: не целое число";
    QTest::newRow("blob in a name") << fromGood([](Database& d) {
      d.Run("UPDATE entries SET full_name = x'4142' WHERE row = 1");
    }) << "Книга повреждена: таблица entries, строка 1, столбец «full_name»: не текст";
    QTest::newRow("blob in a ledger copy") << fromGood([](Database& d) {
      d.Run("UPDATE ledger_copies SET origin = x'00' WHERE row = 3");
    }) << "Книга повреждена: таблица ledger_copies, строка 3, столбец «origin»: не текст";
    QTest::newRow("integer beyond 32 bits")
        << fromGood([](Database& d) { d.Run("UPDATE entries SET contribution_3 = 1 << 33"); })
        << "Книга повреждена: таблица entries, строка 1, столбец «contribution_3»: число не "
           "умещается в 32 бита";
    QTest::newRow("number beyond 32 bits")
        << fromGood([](Database& d) { d.Run("UPDATE entries SET number = -2147483649"); })
        << "Книга повреждена: таблица entries, строка 1, столбец «number»: число не умещается "
           "в 32 бита";
    QTest::newRow("ledger number beyond 32 bits")
        << fromGood([](Database& d) { d.Run("UPDATE ledger_copies SET number = 1 << 32"); })
        << "Книга повреждена: таблица ledger_copies, строка 2, столбец «number»: число не "
           "умещается в 32 бита";
    QTest::newRow("row far beyond the tables")
        << fromGood([](Database& d) { d.Run("UPDATE entries SET row = 1 << 40 WHERE row = 4"); })
        << "Книга повреждена: таблица entries, строка 1099511627776, столбец «row»: номер "
           "строки вне пределов 1..10000001";
    QTest::newRow("ledger row far beyond the tables") << fromGood([](Database& d) {
      d.Run("UPDATE ledger_copies SET row = 10000002 WHERE row = 4");
    }) << "Книга повреждена: таблица ledger_copies, строка 10000002, столбец «row»: номер "
          "строки вне пределов 1..10000001";
    QTest::newRow("row 0") << fromGood([](Database& d) {
      d.Run("UPDATE entries SET row = 0 WHERE row = 1");
    }) << "Книга повреждена: таблица entries, строка 0, столбец «row»: номер строки вне "
          "пределов 1..10000001";
    QTest::newRow("huge count")
        << fromGood([](Database& d) { d.Run("UPDATE book SET register_rows = 2147483647"); })
        << "Книга повреждена: register_rows = 2147483647, а должно быть от 2 до 10000002";
    QTest::newRow("negative current row")
        << fromGood([](Database& d) { d.Run("UPDATE book SET current_row = -1"); })
        << "Книга повреждена: current_row = -1, а должно быть от 0 до 10000001";
    QTest::newRow("no sizes") << fromGood([](Database& d) { d.Run("DELETE FROM book"); })
                              << "Книга повреждена: таблица book пуста";
    QTest::newRow("two sizes")
        << fromGood([](Database& d) { d.Run("INSERT INTO book VALUES (2, 2, 0)"); })
        << "Книга повреждена: в таблице book больше одной строки";
    // Not a book of this program, or its tables defined differently: never read as one.
    QTest::newRow("trigger") << fromGood([](Database& d) {
      d.Run("CREATE TRIGGER t AFTER INSERT ON book BEGIN DELETE FROM entries; END");
    }) << "Файл не является книгой реестра: в нём есть триггер «t»";
    QTest::newRow("view") << fromGood([](Database& d) {
      d.Run("CREATE VIEW v AS SELECT * FROM entries");
    }) << "Файл не является книгой реестра: в нём есть представление «v»";
    QTest::newRow("another table") << fromGood([](Database& d) {
      d.Run("CREATE TABLE notes (row INTEGER, note TEXT)");
    }) << "Файл не является книгой реестра: в нём есть таблица «notes», которой в книге нет (её "
          "строки пропали бы при следующем сохранении)";
    // What a schema row defines is told from its SQL, before SQLite parses any of it, whatever
    // SQLite's limits would say of it, and whatever type or root page the row states.
    QTest::newRow("view of five compound terms") << fromGood([](Database& d) {
      d.Run(crafted::UnionView("v", 5));
    }) << "Файл не является книгой реестра: в нём есть представление «v»";
    QTest::newRow("trigger of 100.5 KB") << fromGood([](Database& d) {
      d.Run(crafted::LongTrigger("t", 100'500));
    }) << "Файл не является книгой реестра: в нём есть триггер «t»";
    QTest::newRow("view in lower case behind comments") << fromGood([](Database& d) {
      d.Run("PRAGMA writable_schema = ON; INSERT INTO sqlite_schema VALUES ('table', 'v w', 'v w', "
            "0, 'create /* a view */ temp -- of one row\n view \"v w\" as select 1');");
    }) << "Файл не является книгой реестра: в нём есть представление «v w»";
    QTest::newRow("virtual table") << fromGood([](Database& d) {
      d.Run("CREATE VIRTUAL TABLE notes USING fts5(text)");
    }) << "Файл не является книгой реестра: в нём есть виртуальная таблица «notes»";
    QTest::newRow("virtual table in a row of a table with its pages") << fromGood([](Database& d) {
      d.Run("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE VIRTUAL TABLE "
            "entries USING fts5(row, number, full_name, origin, entry_date, exit_date, "
            "contribution_1, contribution_2, contribution_3)' WHERE name = 'entries';");
    }) << "Таблица «entries» определена иначе, чем в книге реестра: это виртуальная таблица";
    QTest::newRow("table in a row of an index") << fromGood([](Database& d) {
      d.Run("CREATE TABLE notes (x); PRAGMA writable_schema = ON; UPDATE sqlite_schema SET "
            "type = 'index', tbl_name = 'entries' WHERE name = 'notes';");
    }) << "Файл не является книгой реестра: в нём есть таблица «notes», которой в книге нет (её "
          "строки пропали бы при следующем сохранении)";
    QTest::newRow("row named other than its definition") << fromGood([](Database& d) {
      d.Run("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET name = 'book' WHERE name = "
            "'ledger_copies';");
    }) << "Книга повреждена: запись её схемы «book» («table») не совпадает со своим "
          "определением";
    QTest::newRow("table without a root") << fromGood([](Database& d) {
      d.Run("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET rootpage = 0 WHERE name = "
            "'ledger_copies';");
    }) << "Книга повреждена: у таблицы «ledger_copies» в её схеме нет корня дерева";
    // Row counts within the lines the book gives their table and 1,024 more.
    QTest::newRow("contribution rows far past the lines")
        << fromGood([](Database& d) { d.Run("UPDATE book SET contribution_rows = 2000"); })
        << "Книга повреждена: contribution_rows = 2000, а должно быть не больше 1033 (строк в "
           "таблицах entries и ledger_copies: 7)";
    // SQLite's own names only for SQLite's own tables.
    const QString reserved = "Файл не является книгой реестра: таблица «%1» устроена не так, как "
                             "её делает SQLite (её строки пропали бы при следующем сохранении)";
    QTest::newRow("statistics table of its own") << fromGood([](Database& d) {
      d.Run("PRAGMA writable_schema = ON; CREATE TABLE sqlite_stat1 (tbl, idx, stat, note); "
            "INSERT INTO sqlite_stat1 VALUES ('entries', NULL, '1', 'kept');");
    }) << reserved.arg("sqlite_stat1");
    QTest::newRow("virtual table under a statistics name") << fromGood([](Database& d) {
      d.Run("PRAGMA writable_schema = ON; INSERT INTO sqlite_schema VALUES ('table', "
            "'sqlite_stat4', 'sqlite_stat4', 0, 'CREATE VIRTUAL TABLE sqlite_stat4 USING "
            "fts5(x)');");
    }) << reserved.arg("sqlite_stat4");
    QTest::newRow("sequence table of other columns") << fromGood([](Database& d) {
      d.Run("PRAGMA writable_schema = ON; CREATE TABLE sqlite_sequence (name, seq, note);");
    }) << reserved.arg("sqlite_sequence");
    QTest::newRow("missing table") << fromGood([](Database& d) { d.Run("DROP TABLE book"); })
                                   << "Файл не является книгой реестра: в нём нет таблицы «book»";
    QTest::newRow("added column") << fromGood([](Database& d) {
      d.Run("ALTER TABLE entries ADD COLUMN extra TEXT");
    }) << "Таблица «entries» определена иначе, чем в книге реестра: лишний столбец «extra»";
    QTest::newRow("generated column") << fromGood([](Database& d) {
      d.Run("ALTER TABLE ledger_copies ADD COLUMN g TEXT GENERATED ALWAYS AS (origin) VIRTUAL");
    }) << "Таблица «ledger_copies» определена иначе, чем в книге реестра: лишний столбец «g»";
    auto script = [](std::string entries, std::string book = {}) -> Make {
      return [entries, book](const QString& path) {
        if (book.empty()) {
          BookFromScript(path, entries);
        } else {
          BookFromScript(path, entries, book);
        }
      };
    };
    const std::string tail =
        ", origin TEXT, entry_date TEXT, exit_date TEXT, contribution_1 INTEGER, contribution_2 "
        "INTEGER, contribution_3 INTEGER)";
    QTest::newRow("missing column")
        << script("CREATE TABLE entries (row INTEGER PRIMARY KEY, number INTEGER, full_name "
                  "TEXT, origin TEXT, entry_date TEXT, contribution_1 INTEGER, contribution_2 "
                  "INTEGER, contribution_3 INTEGER)")
        << "Таблица «entries» определена иначе, чем в книге реестра: нет столбца «exit_date»";
    QTest::newRow("columns in another order")
        << script("CREATE TABLE entries (row INTEGER PRIMARY KEY, full_name TEXT, number INTEGER" +
                  tail)
        << "Таблица «entries» определена иначе, чем в книге реестра: столбцы не в том порядке: "
           "на месте «number» стоит «full_name»";
    QTest::newRow("another type")
        << script("CREATE TABLE entries (row INTEGER PRIMARY KEY, number TEXT, full_name TEXT" +
                  tail)
        << "Таблица «entries» определена иначе, чем в книге реестра: столбец «number» объявлен "
           "как «TEXT», а должен быть INTEGER";
    QTest::newRow("no type")
        << script("CREATE TABLE entries (row INTEGER PRIMARY KEY, number, full_name TEXT" + tail)
        << "Таблица «entries» определена иначе, чем в книге реестра: столбец «number» объявлен "
           "как столбец без типа, а должен быть INTEGER";
    QTest::newRow("generated documented column")
        << script("CREATE TABLE entries (row INTEGER PRIMARY KEY, number INTEGER, full_name TEXT, "
                  "origin TEXT, entry_date TEXT GENERATED ALWAYS AS ('x') VIRTUAL, exit_date TEXT, "
                  "contribution_1 INTEGER, contribution_2 INTEGER, contribution_3 INTEGER)")
        << "Таблица «entries» определена иначе, чем в книге реестра: столбец «entry_date» "
           "вычисляемый или скрытый";
    QTest::newRow("without rowid")
        << script("CREATE TABLE entries (row INTEGER PRIMARY KEY, number INTEGER, full_name TEXT" +
                  tail.substr(0, tail.size() - 1) + ") WITHOUT ROWID")
        << "Таблица «entries» определена иначе, чем в книге реестра: первичный ключ — не номер "
           "строки SQLite (WITHOUT ROWID или PRIMARY KEY DESC)";
    QTest::newRow("key in descending order")
        << script("CREATE TABLE entries (row INTEGER PRIMARY KEY DESC, number INTEGER, full_name "
                  "TEXT" + tail)
        << "Таблица «entries» определена иначе, чем в книге реестра: первичный ключ — не номер "
           "строки SQLite (WITHOUT ROWID или PRIMARY KEY DESC)";
    QTest::newRow("key of another column")
        << script("CREATE TABLE entries (row INTEGER, number INTEGER PRIMARY KEY, full_name TEXT" +
                  tail)
        << "Таблица «entries» определена иначе, чем в книге реестра: столбец «row» должен быть "
           "INTEGER PRIMARY KEY";
    QTest::newRow("count that may be empty")
        << script("CREATE TABLE entries (row INTEGER PRIMARY KEY, number INTEGER, full_name TEXT" +
                      tail,
                  "CREATE TABLE book (register_rows INTEGER, contribution_rows INTEGER NOT NULL, "
                  "current_row INTEGER NOT NULL)")
        << "Таблица «book» определена иначе, чем в книге реестра: столбец «register_rows» должен "
           "быть NOT NULL";
    // The journal's operations and postings, each checked; identities made plain first, so
    // messages can name them.
    auto journal = [&](std::string change) -> Make {
      return fromGood([change](Database& d) {
        d.Run("UPDATE operations SET id = printf('%032d', operation), reverses = CASE WHEN "
              "reverses IS NULL THEN NULL ELSE printf('%032d', operation - 1) END; " + change);
      });
    };
    const QString cell = "Книга повреждена: таблица %1, строка %2, столбец «%3»: %4";
    QTest::newRow("journal: unknown kind")
        << journal("UPDATE operations SET kind = 'Подарок' WHERE operation = 1")
        << cell.arg("operations").arg(1).arg("kind").arg("неизвестный вид операции");
    QTest::newRow("journal: identity")
        << journal("UPDATE operations SET id = 'xyz' WHERE operation = 1")
        << cell.arg("operations").arg(1).arg("id").arg(
               "идентификатор операции не из 32 шестнадцатеричных цифр");
    QTest::newRow("journal: time")
        << journal("UPDATE operations SET time = '14.03.2026' WHERE operation = 1")
        << cell.arg("operations").arg(1).arg("time").arg(
               "время операции не в виде 2026-03-14T10:05:00+03:00");
    QTest::newRow("journal: date")
        << journal("UPDATE operations SET date = '14.03.2026' WHERE operation = 2")
        << cell.arg("operations").arg(2).arg("date").arg("дата операции не в виде 2026-03-14");
    QTest::newRow("journal: a file named by a payment")
        << journal("UPDATE operations SET file = 'x.bd' WHERE operation = 7")
        << cell.arg("operations").arg(7).arg("file").arg("файл бывает только у открытия файла");
    QTest::newRow("journal: delta that does not add up")
        << journal("UPDATE postings SET delta = 5 WHERE posting = 1")
        << cell.arg("postings").arg(1).arg("delta").arg("delta не равна after - before");
    QTest::newRow("journal: contribution 4")
        << journal("UPDATE postings SET contribution = 4 WHERE posting = 3")
        << cell.arg("postings").arg(3).arg("contribution").arg("взнос не 1, 2 или 3");
    QTest::newRow("journal: a posting of an operation not in the table")
        << journal("UPDATE operations SET operation = 99 WHERE operation = 1")
        << cell.arg("postings").arg(1).arg("operation").arg(
               "проводка операции, которой нет в таблице operations");
    QTest::newRow("journal: postings out of the operations' order")
        << journal("UPDATE postings SET operation = 3 WHERE posting = 1")
        << cell.arg("postings").arg(2).arg("operation").arg("проводки не в порядке операций");
    QTest::newRow("journal: text for an amount")
        << journal("UPDATE postings SET after = 'много' WHERE posting = 2")
        << cell.arg("postings").arg(2).arg("after").arg("не целое число");
    QTest::newRow("journal: an entry's identity of 4 bytes")
        << journal("UPDATE postings SET entry = x'01020304' WHERE posting = 2")
        << cell.arg("postings").arg(2).arg("entry").arg("идентификатор не из 16 байт");
    QTest::newRow("journal: a reversal without its operation")
        << journal("UPDATE operations SET reverses = NULL WHERE kind = 'Сторно'")
        << cell.arg("operations").arg(8).arg("reverses").arg(
               "сторно не называет операцию, которую сторнирует");
    QTest::newRow("journal: a reversal of itself")
        << journal("UPDATE operations SET reverses = id WHERE kind = 'Сторно'")
        << "Книга повреждена: журнал: операция 00000000000000000000000000000008: сторнирует "
           "более позднюю";
    QTest::newRow("journal: two operations of one identity")
        << journal("UPDATE operations SET id = printf('%032d', 1) WHERE operation = 2")
        << "Книга повреждена: журнал: две операции с идентификатором "
           "00000000000000000000000000000001";
    QTest::newRow("two entries of one identity") << fromGood([](Database& d) {
      d.Run("UPDATE entries SET id = x'000102030405060708090a0b0c0d0e0f' WHERE row IN (1, 3)");
    }) << "Книга повреждена: у записей в строках 1 и 3 один идентификатор "
          "000102030405060708090a0b0c0d0e0f";
    QTest::newRow("an entry's identity of zeros") << fromGood([](Database& d) {
      d.Run("UPDATE entries SET id = zeroblob(16) WHERE row = 2");
    }) << "Книга повреждена: таблица entries, строка 2, столбец «id»: идентификатор из одних нулей";
    auto fromKept = [](std::function<void(Database&)> change) -> Make {
      return [change](const QString& path) {
        book::SaveBook(*Kept(), S(path));
        Database d(path);
        change(d);
      };
    };
    QTest::newRow("an edit with one line of texts") << fromKept([](Database& d) {
      d.Run("DELETE FROM entry_texts WHERE line = (SELECT max(line) FROM entry_texts WHERE "
            "operation = 11)");
    }) << "Книга повреждена: таблица operations, строка 11, столбец «kind»: у изменения записи "
          "нет двух строк текстов, до и после";
    QTest::newRow("an edit without texts") << fromKept([](Database& d) {
      d.Run("DELETE FROM entry_texts WHERE operation = 12");
    }) << "Книга повреждена: таблица operations, строка 12, столбец «kind»: у изменения записи "
          "нет двух строк текстов, до и после";
    QTest::newRow("an edit's texts of two rows") << fromKept([](Database& d) {
      d.Run("UPDATE entry_texts SET row = 2 WHERE line = (SELECT max(line) FROM entry_texts "
            "WHERE operation = 11)");
    }) << "Книга повреждена: таблица entry_texts, строка 6, столбец «row»: тексты изменения до и "
          "после — не одной записи";
    // (Lines moved from one operation to the one before keep the tables in their order.)
    QTest::newRow("an edit with three lines of texts") << fromKept([](Database& d) {
      d.Run("UPDATE entry_texts SET operation = 11 WHERE line = 7");
    }) << "Книга повреждена: таблица entry_texts, строка 7, столбец «operation»: у операции "
          "этого вида нет таких текстов";
    QTest::newRow("an edit with a posting") << fromKept([](Database& d) {
      d.Run("UPDATE postings SET operation = 11 WHERE posting = (SELECT max(posting) FROM "
            "postings WHERE operation = 10)");
    }) << "Книга повреждена: таблица postings, строка 19, столбец «operation»: у изменения записи "
          "нет проводок по взносам";
    QTest::newRow("a month's charge with texts") << fromKept([](Database& d) {
      d.Run("UPDATE entry_texts SET operation = 10 WHERE line = 5");
    }) << "Книга повреждена: таблица entry_texts, строка 5, столбец «operation»: у операции этого "
          "вида нет таких текстов";
    QTest::newRow("an edit in a book of version 2") << Make([](const QString& p) {
      Database d(p);
      d.Run(crafted::OldBookSql(2) +
            "INSERT INTO journal VALUES (8, 5, '00000000000000000000000000000005', 'Изменение', "
            "'2026-12-03T09:00:00+03:00', NULL, 1, 1, 'Сидоров', NULL, NULL, NULL, NULL, "
            "'Тверь', '1.12.2026', NULL, NULL);");
    }) << "Книга повреждена: журнал, строка 8: изменений записей в журнале книги версии 2 не бывает";
    QTest::newRow("the journal's view defined otherwise") << fromGood([](Database& d) {
      d.Run("DROP VIEW journal; CREATE VIEW journal AS SELECT * FROM postings");
    }) << "Файл не является книгой реестра: представление «journal» определено иначе, чем его "
          "определяет программа (книга может держать только своё представление журнала)";
    QTest::newRow("invalid UTF-8") << fromGood([](Database& d) {
      d.Run("UPDATE entries SET origin = CAST(x'C328' AS TEXT) WHERE row = 2");
    }) << "Книга повреждена: таблица entries, строка 2, столбец «origin»: текст не в UTF-8";
    QTest::newRow("surrogate in UTF-8") << fromGood([](Database& d) {
      d.Run("UPDATE ledger_copies SET full_name = CAST(x'EDA080' AS TEXT) WHERE row = 3");
    }) << "Книга повреждена: таблица ledger_copies, строка 3, столбец «full_name»: текст не в "
          "UTF-8";
    QTest::newRow("text past the limit") << fromGood([](Database& d) {
      d.Run("UPDATE entries SET exit_date = CAST(zeroblob(17 << 20) AS TEXT) WHERE row = 1");
    }) << "Книга повреждена: текст длиннее 16 МиБ (string or blob too big)";
  }

  // Each is refused with a message saying what is wrong, and nothing changes: the tables, the file
  // and the folder.
  void hostileBooksAreRefused() {
    QFETCH(std::function<void(const QString&)>, make);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString path = folder.filePath("hostile.bdx");
    make(path);
    const auto p = Busy();
    const QByteArray before = Snapshot(*p);
    const QByteArray fileBefore = ReadAll(path);
    const QString failure = QString::fromUtf8(reg::cp1251::ToUtf8(FailureOf([&] {
      book::OpenBook(*p, S(path));
    })));
    QVERIFY2(failure == message, qPrintable(failure));
    QCOMPARE(Snapshot(*p), before);
    QCOMPARE(ReadAll(path), fileBefore);  // read, never written
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"hostile.bdx"});
  }

  // Books made to cost far more than their size, page by page or by SQLite itself: each is
  // refused, saying what is wrong, before it costs more than its size warrants (here: a fraction
  // of 100 MiB, where reading them whole would take 300 MiB or more, or tens of seconds, or
  // never end).
  void craftedBooksAreRefusedWithinBounds_data() {
    QTest::addColumn<std::function<void(const QString&)>>("make");
    QTest::addColumn<QString>("message");
    using Make = std::function<void(const QString&)>;
    auto crafted = [](std::function<std::string()> bytes) -> Make {
      return [bytes](const QString& path) { WriteAll(path, QByteArray::fromStdString(bytes())); };
    };
    const QString twice = "Книга повреждена: на страницу 5 ссылаются дважды (%1); страницы не "
                          "должны делить несколько родителей";
    // 300 full names of 1 MiB from one chain of 1 MiB.
    QTest::newRow("shared chain of overflow pages")
        << crafted([] { return crafted::SharedOverflowBook(300, 1 << 20); })
        << twice.arg("страница продолжения текста");
    // The same with 1 GiB of nothing after its pages (a sparse file): the bounds come from the
    // pages, not from the file's length.
    QTest::newRow("shared chain and a long tail") << Make([](const QString& path) {
      WriteAll(path, QByteArray::fromStdString(crafted::SharedOverflowBook(300, 1 << 20)));
      QFile f(path);
      QVERIFY(f.resize(f.size() + (int64_t{1} << 30)));
    }) << twice.arg("страница продолжения текста");
    // Some 60^10 visits of one page of schema rows, from 8 KiB.
    QTest::newRow("schema pages pointing many times at the next")
        << crafted([] { return crafted::RepeatedSchemaBook(10); })
        << twice.arg("страница дерева");
    // 60 visits of a 99 KB partial index's definition, from 128 KiB.
    QTest::newRow("schema page of a long index reached many times")
        << crafted([] { return crafted::RepeatedLongSchemaBook(60, 99'000); })
        << "Книга повреждена: на страницу 7 ссылаются дважды (страница дерева); страницы не "
           "должны делить несколько родителей";
    // A schema row whose values' sizes, summed, would wrap around to before the record.
    QTest::newRow("schema row of values past 2^63 bytes")
        << crafted([] { return crafted::HugeValueSizesInSchemaBook(); })
        << "Книга повреждена: запись её схемы не читается";
    // 40 partial indexes of 99 KB each, made by SQLite: 4 MB of definitions to parse.
    QTest::newRow("long schema") << Make([](const QString& path) {
      BookFromScript(path);
      Database d(path);
      for (int i = 0; i < 40; ++i)
        d.Run(crafted::LongPartialIndex(std::string(1, 'p').append(std::to_string(i)), 99'000));
    }) << "Книга слишком сложна для чтения: описания её таблиц и индексов длиннее 1 МиБ";
    // What SQLite makes of a schema of 1 MiB, 2.2 MB with the rest of the book: some 92 MB for
    // terms nested 64 deep, 40 MB for plain lists; refused once SQLite's memory passes what a
    // book of that size is allowed (16 MiB and 2 bytes for each of its bytes).
    const QString heavy = "Книга слишком сложна для чтения: SQLite понадобилось бы больше 18 МиБ "
                          "памяти, несоразмерно много для файла такого размера";
    QTest::newRow("ten partial indexes of nested terms")
        << crafted([] { return crafted::HeavySchemaBook(10, 99'900, 64); }) << heavy;
    QTest::newRow("ten partial indexes of plain lists")
        << crafted([] { return crafted::HeavySchemaBook(10, 99'900, 0); }) << heavy;
    QTest::newRow("heavy schema and rows a block apart")
        << crafted([] { return crafted::HeavySchemaAndScatteredRowsBook(); }) << heavy;
    // 730 rows of 29 KB needing 63 MiB of the tables' blocks.
    QTest::newRow("rows a block apart")
        << crafted([] { return crafted::ScatteredRowsBook(730); })
        << "Книга повреждена: её строки (до 47105-й) разбросаны так редко, что таблицам "
           "понадобилось бы несоразмерно много памяти для файла такого размера";
    // Ten million empty rows of 16 KiB: 8 bytes a row in each of the window's grids.
    QTest::newRow("row counts far past the rows")
        << crafted([] { return crafted::EmptyRowCountsBook(); })
        << "Книга повреждена: register_rows = 10000002, а должно быть не больше 1027 (строк в "
           "таблице entries: 1)";
    // 4,200 plain indexes: SQLite's checks of the schema grow with their square.
    QTest::newRow("many indexes") << Make([](const QString& path) {
      BookFromScript(path);
      Database d(path);
      std::string sql = "BEGIN;";
      for (int i = 0; i < 4200; ++i)
        sql += "CREATE INDEX i" + std::to_string(i) + " ON entries (number);";
      d.Run(sql + "COMMIT;");
    }) << "Книга слишком сложна для чтения: в ней больше 500 таблиц, индексов и других объектов";
  }
  void craftedBooksAreRefusedWithinBounds() {
    QFETCH(std::function<void(const QString&)>, make);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString path = folder.filePath("crafted.bdx");
    make(path);
    const auto p = Busy();
    const QByteArray before = Snapshot(*p);
    const auto [failure, growth] = OpenMeasured(*p, path);
    QCOMPARE(Utf8(failure), message);
    QVERIFY2(growth < (int64_t{100} << 20), qPrintable(QString::number(growth >> 20) + " MiB"));
    QCOMPARE(Snapshot(*p), before);
  }

  // Books tools may make that cost what their size allows: each opens whole, within 100 MiB.
  void craftedBooksThatOpen_data() {
    QTest::addColumn<std::function<std::string()>>("bytes");
    QTest::addColumn<int>("rows");       // the register's row count
    QTest::addColumn<int>("nameBytes");  // the last entry's full name
    // Rows 1 .. 600,000 of the row alone in both tables, as a tool leaves them that added the
    // other columns after inserting the rows: 9.6 MB needing 53 MB of the tables' blocks.
    QTest::newRow("dense rows of the row alone")
        << std::function<std::string()>([] { return crafted::DenseRowsBook(600'000, true); })
        << 600'002 << 0;
    QTest::newRow("one text of 16 MiB")
        << std::function<std::string()>([] { return crafted::LongTextBook((16 << 20) - 16); })
        << 3 << (16 << 20) - 16;
  }
  void craftedBooksThatOpen() {
    QFETCH(std::function<std::string()>, bytes);
    QFETCH(int, rows);
    QFETCH(int, nameBytes);
    QTemporaryDir folder;
    const QString path = folder.filePath("crafted.bdx");
    WriteAll(path, QByteArray::fromStdString(bytes()));
    reg::Register p;
    p.FormCreate("");
    const auto [failure, growth] = OpenMeasured(p, path);
    QCOMPARE(Utf8(failure), QString());
    QCOMPARE(p.StringGrid1.RowCount(), rows);
    QCOMPARE(p.StringGrid1.Cells(1, rows - 2).size(), std::size_t(nameBytes));
    QVERIFY2(growth < (int64_t{100} << 20), qPrintable(QString::number(growth >> 20) + " MiB"));
  }

  // A book with a long tail after its pages opens as SQLite reads it, the tail never read and
  // costing nothing: not where the header's page count leaves it out, nor where SQLite counts it
  // as pages that nothing refers to.
  void tailAfterThePagesIsIgnored_data() {
    QTest::addColumn<int>("pageSize");  // 0: as saved
    QTest::addColumn<qint64>("tail");
    QTest::addColumn<bool>("staleCount");
    QTest::newRow("1 GiB past the header's count") << 0 << (qint64{1} << 30) << false;
#ifndef _WIN32  // a sparse file without asking for one
    QTest::newRow("1 TiB of small pages counted by the file's length")
        << 512 << (qint64{1} << 40) << true;
#endif
  }
  void tailAfterThePagesIsIgnored() {
    QFETCH(int, pageSize);
    QFETCH(qint64, tail);
    QFETCH(bool, staleCount);
    QTemporaryDir folder;
    const QString path = folder.filePath("tail.bdx");
    book::SaveBook(*Busy(), S(path));
    if (pageSize)
      Database(path).Run("PRAGMA page_size = " + std::to_string(pageSize) + "; VACUUM;");
    AddTail(path, tail, staleCount);
    reg::Register p;
    p.FormCreate("");
    const auto [failure, growth] = OpenMeasured(p, path);
    QCOMPARE(Utf8(failure), QString());
    QCOMPARE(Snapshot(p), Snapshot(*Busy()));
    QVERIFY2(growth < (int64_t{100} << 20), qPrintable(QString::number(growth >> 20) + " MiB"));
  }

  // Rows spread one a block apart: a small file that would need a block of the tables for each,
  // however long the file's tail that SQLite counts as pages (nothing refers to them).
  void scatteredRowsAreRefused_data() {
    QTest::addColumn<qint64>("tail");
    QTest::newRow("as written") << qint64{0};
#ifndef _WIN32  // a sparse file without asking for one
    QTest::newRow("1 TiB counted by the file's length") << (qint64{1} << 40);
#endif
  }
  void scatteredRowsAreRefused() {
    QFETCH(qint64, tail);
    QTemporaryDir folder;
    const QString path = folder.filePath("scattered.bdx");
    BookFromScript(path);
    {
      Database d(path);
      d.Run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO entries (row, number) SELECT i * 1024, 1 FROM n");
    }
    QVERIFY(QFileInfo(path).size() < (1 << 20));
    if (tail) AddTail(path, tail, true);
    const auto p = Busy();
    const QByteArray before = Snapshot(*p);
    const auto [failure, growth] = OpenMeasured(*p, path);
    QVERIFY2(Utf8(failure).startsWith("Книга повреждена: её строки (до "), qPrintable(Utf8(failure)));
    QVERIFY2(growth < (int64_t{100} << 20), qPrintable(QString::number(growth >> 20) + " MiB"));
    QCOMPARE(Snapshot(*p), before);
  }

  // What other tools may do to a book: write its tables in their own way, add indexes, gather
  // statistics, rewrite the file. The book opens with what they left, read in row order.
  void otherToolsMayChangeTheBook_data() {
    QTest::addColumn<std::function<void(const QString&)>>("change");
    QTest::addColumn<int>("rows");  // what the register's row count becomes
    using Change = std::function<void(const QString&)>;
    QTest::newRow("tables written on one line by a script")
        << Change([](const QString& p) { BookFromScript(p); }) << 4;
    QTest::newRow("an index and statistics") << Change([](const QString& p) {
      Database d(p);
      d.Run("CREATE INDEX by_name ON entries (full_name DESC); CREATE UNIQUE INDEX by_row_desc ON "
            "entries (row DESC, number, full_name, origin, entry_date, exit_date, contribution_1, "
            "contribution_2, contribution_3); ANALYZE;");
    }) << 4;
    QTest::newRow("statistics and counters of SQLite's own") << Change([](const QString& p) {
      Database d(p);
      d.Run("CREATE TABLE t (x INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO t VALUES (NULL); "
            "DROP TABLE t; CREATE INDEX n ON entries (number); ANALYZE;");
    }) << 4;
    QTest::newRow("partial index of twelve conditions") << Change([](const QString& p) {
      std::string where = "number > 0";
      for (int i = 1; i < 12; ++i) where += " AND number <> " + std::to_string(i * 7);
      Database(p).Run("CREATE INDEX partial ON entries (full_name) WHERE " + where);
    }) << 4;
    QTest::newRow("index on coalesce of nine arguments") << Change([](const QString& p) {
      Database(p).Run("CREATE INDEX merged ON entries (coalesce(contribution_1, contribution_2, "
                      "contribution_3, number, full_name, origin, entry_date, exit_date, 0))");
    }) << 4;
    QTest::newRow("partial index of 99 KB") << Change([](const QString& p) {
      Database(p).Run(crafted::LongPartialIndex("long", 99'000));
    }) << 4;
    // At SQLite's own limits: a statement as long as the schema's definitions may be together,
    // and 2,000 columns.
    QTest::newRow("partial index of 126 KB") << Change([](const QString& p) {
      Database(p).Run(crafted::LongPartialIndex("long", 126'000));
    }) << 4;
    QTest::newRow("index of 101 columns") << Change([](const QString& p) {
      Database(p).Run(crafted::WideIndex("wide", 101));
    }) << 4;
    QTest::newRow("1,024 empty rows shown") << Change([](const QString& p) {
      Database(p).Run("UPDATE book SET register_rows = 1030");
    }) << 1030;
    QTest::newRow("rewritten with other pages") << Change([](const QString& p) {
      Database d(p);
      d.Run("PRAGMA page_size = 1024; VACUUM;");
    }) << 4;
    QTest::newRow("an amount changed and a member added") << Change([](const QString& p) {
      Database d(p);
      d.Run("UPDATE entries SET contribution_3 = 700 WHERE row = 1; INSERT INTO entries (row, "
            "number, full_name) VALUES (5, 5, 'Новиков'); UPDATE book SET register_rows = 7;");
    }) << 7;
    QTest::newRow("left in WAL mode, no log beside") << Change([](const QString& p) {
      Database d(p);
      d.Run("PRAGMA journal_mode = WAL; UPDATE entries SET origin = 'Тверь' WHERE row = 2;");
    }) << 4;
  }
  void otherToolsMayChangeTheBook() {
    QFETCH(std::function<void(const QString&)>, change);
    QFETCH(int, rows);
    QTemporaryDir folder;
    const QString path = folder.filePath("tools.bdx");
    book::SaveBook(*Busy(), S(path));
    change(path);
    // What another tool reads is what the program must read.
    const QString expected =
        Database(path).Rows("SELECT row, number, full_name, origin, contribution_1, "
                            "contribution_3 FROM entries ORDER BY row");
    const QByteArray fileBefore = ReadAll(path);
    reg::Register p;
    p.FormCreate("");
    QCOMPARE(Utf8(FailureOf([&] { book::OpenBook(p, S(path)); })), QString());
    QStringList got;
    for (int r = 1; r <= 5; ++r) {
      if (p.StringGrid1.Cells(1, r).empty() && p.StringGrid1.Cells(0, r).empty()) continue;
      auto cell = [&](const reg::Table& t, int c) {
        const std::string text(t.Cells(c, r));
        return text.empty() ? QString("NULL") : Utf8(text);
      };
      got << QString::number(r) + '|' + cell(p.StringGrid1, 0) + '|' + cell(p.StringGrid1, 1) +
                 '|' + cell(p.StringGrid1, 2) + '|' + cell(p.StringGrid2, 3) + '|' +
                 cell(p.StringGrid2, 5);
    }
    QCOMPARE(got.join('\n'), expected);
    QCOMPARE(p.StringGrid1.RowCount(), rows);
    QCOMPARE(ReadAll(path), fileBefore);
  }

  // Files beside the book of SQLite's names that hold nothing for it: the book reads as it
  // stands. A journal of a transaction another program did not finish is hot as SQLite defines
  // it: played back (here there is nothing in it) and removed, as SQLite does; one left zeroed is
  // no longer hot.
  void unfinishedWritingOfAnotherProgram_data() {
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("removed");
    // A log's first bytes with no valid frames after them: SQLite reads the book as it stands.
    QTest::newRow("a log's magic, no frames")
        << "-wal" << QByteArray("\x37\x7F\x06\x82", 4) + QByteArray(4124, '\x01') << false;
    QTest::newRow("an empty log") << "-wal" << QByteArray() << false;
    QTest::newRow("a file of that name, no log") << "-wal" << QByteArray(4096, 'x') << false;
    QTest::newRow("a hot journal with nothing to play back")
        << "-journal" << QByteArray("\xD9\xD5\x05\xF9\x20\xA1\x63\xD7", 8) + QByteArray(504, '\0')
        << true;
    QTest::newRow("a journal left zeroed") << "-journal" << QByteArray(512, '\0') << false;
  }
  void unfinishedWritingOfAnotherProgram() {
    QFETCH(QString, suffix);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, removed);
    QTemporaryDir folder;
    const QString path = folder.filePath("ledger.bdx");
    book::SaveBook(*Busy(), S(path));
    const QByteArray bookBefore = ReadAll(path);
    WriteAll(path + suffix, bytes);
    reg::Register p;
    p.FormCreate("");
    QCOMPARE(Utf8(FailureOf([&] { book::OpenBook(p, S(path)); })), QString());
    QCOMPARE(Snapshot(p), Snapshot(*Busy()));
    QCOMPARE(ReadAll(path), bookBefore);
    QCOMPARE(QFileInfo::exists(path + suffix), !removed);
    if (!removed) QCOMPARE(ReadAll(path + suffix), bytes);
  }

  // A log beside the book (NAME-wal) is read as SQLite reads it: the pages of its last commit
  // over the book's, what follows a torn frame ignored, also while a live program uses it (the
  // snapshot SQLite's read mark holds). Neither file changes, and no file is added.
  void logsAreReadAsSqliteReadsThem_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");     // entry 1's full name as the book opens
    QTest::addColumn<QString>("origin");   // and its origin
    QTest::addColumn<QString>("failure");  // or why it does not open
    const QString name = "Иванов Иван Иванович, старший бухгалтер";
    // Both changes were checkpointed into the book, and the tool kept its log.
    QTest::newRow("persistent log") << "persistent" << "first" << "second" << QString();
    // Both changes are in the log alone.
    QTest::newRow("log not yet in the book") << "unchecked" << "first" << "second" << QString();
#ifndef _WIN32
    // SQLite names the log after the file a symbolic link points to.
    QTest::newRow("log beside a link's target") << "link" << "first" << "second" << QString();
#endif
    // The second change's commit frame cut in the middle.
    QTest::newRow("torn log") << "torn" << "first" << "Tula" << QString();
    // The first frame's page altered: its checksum fails, nothing is committed.
    QTest::newRow("damaged first frame") << "damaged" << name << "Tula" << QString();
    QTest::newRow("log in use") << "in use" << "first" << "second" << QString();
    // SQLite takes a log beside an empty file for a leftover: an empty database.
    QTest::newRow("log beside an empty file")
        << "empty" << QString() << QString()
        << "Файл не является книгой реестра: это база данных другой программы (application_id 0)";
    // The last commit gives the book more pages than the book's file and the log hold together:
    // pages past the file's end must come from the log.
    QTest::newRow("pages past the end in no frame")
        << "past the end" << QString() << QString()
        << "Книга повреждена: в журнале после записи *";
    // A whole header of a version SQLite does not know: SQLite opens neither file.
    QTest::newRow("log of another version")
        << "version" << QString() << QString()
        << "Книгу не удалось прочитать: журнал рядом с ней записан в формате версии 3007001, а "
           "эта программа читает только версию 3007000";
  }
  void logsAreReadAsSqliteReadsThem() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, origin);
    QFETCH(QString, failure);
    QTemporaryDir folder;
    const QString path = folder.filePath("ledger.bdx");
    book::SaveBook(*Busy(), S(path));
    auto tool = std::make_unique<Database>(path);
    tool->Run("PRAGMA journal_mode = WAL");
    if (kind == "persistent") {
      int on = 1;
      QCOMPARE(Sql().file_control(tool->db, "main", SQLITE_FCNTL_PERSIST_WAL, &on), SQLITE_OK);
    } else {
      int now = 0;
      QCOMPARE(Sql().db_config(tool->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &now), SQLITE_OK);
    }
    tool->Run("UPDATE entries SET full_name = 'first' WHERE row = 1");
    tool->Run("UPDATE entries SET origin = 'second' WHERE row = 1");
    if (kind != "in use") tool.reset();
    const QString log = path + "-wal";
    QVERIFY(QFileInfo(log).size() > 32);
    if (kind == "torn") QVERIFY(QFile(log).resize(QFileInfo(log).size() - 100));
    if (kind == "damaged") {
      QByteArray bytes = ReadAll(log);
      bytes[32 + 24 + 200] = static_cast<char>(bytes[32 + 24 + 200] ^ 1);
      WriteAll(log, bytes);
    }
    if (kind == "empty") WriteAll(path, {});
    QByteArray bytes = ReadAll(log);
    auto word = [&](int at, bool big) {
      const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
      return big ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
                 : uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
    };
    auto put = [&](int at, uint32_t v) {
      for (int i = 3; i >= 0; --i, v >>= 8) bytes[at + i] = static_cast<char>(v & 0xFF);
    };
    if (kind == "past the end") {
      // The last commit's page count raised by 40, every frame's running checksum made anew.
      const bool big = word(0, true) & 1;
      const int frame = 24 + static_cast<int>(word(8, true));
      int last = -1;
      for (int at = 32; at + frame <= bytes.size(); at += frame)
        if (word(at + 4, true) != 0) last = at;
      QVERIFY(last > 0);
      put(last + 4, word(last + 4, true) + 40);
      uint32_t sum[2] = {word(24, true), word(28, true)};
      for (int at = 32; at + frame <= bytes.size(); at += frame) {
        for (int i = 0; i < frame; i += 8) {
          if (i == 8) i = 24;  // the salts and the checksum itself are not summed
          sum[0] += word(at + i, big) + sum[1];
          sum[1] += word(at + i + 4, big) + sum[0];
        }
        put(at + 16, sum[0]);
        put(at + 20, sum[1]);
      }
      WriteAll(log, bytes);
    }
    if (kind == "version") {
      // The version, then the header's checksum over it again (the magic's last bit: of
      // big-endian words).
      put(4, 3007001);
      const bool big = word(0, true) & 1;
      uint32_t sum[2] = {0, 0};
      for (int i = 0; i < 24; i += 8) {
        sum[0] += word(i, big) + sum[1];
        sum[1] += word(i + 4, big) + sum[0];
      }
      put(24, sum[0]);
      put(28, sum[1]);
      WriteAll(log, bytes);
    }
    QString opened = path;
    QTemporaryDir elsewhere;
    if (kind == "link") {
      opened = elsewhere.filePath("link.bdx");
      QVERIFY(QFile::link(path, opened));
    }
    const QByteArray bookBefore = ReadAll(path), logBefore = ReadAll(log);
    const QStringList filesBefore = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    reg::Register p;
    p.FormCreate("");
    const QString got = Utf8(FailureOf([&] { book::OpenBook(p, S(opened)); }));
    if (failure.endsWith('*')) {
      QVERIFY2(got.startsWith(failure.chopped(1)), qPrintable(got));
    } else {
      QCOMPARE(got, failure);
    }
    if (!failure.isEmpty()) {
      QCOMPARE(p.StringGrid1.RowCount(), 2);
    } else {
      QCOMPARE(Utf8(std::string(p.StringGrid1.Cells(1, 1))), name);
      QCOMPARE(Utf8(std::string(p.StringGrid1.Cells(2, 1))), origin);
      QCOMPARE(Utf8(std::string(p.StringGrid1.Cells(1, 2))), QString("renamed"));
    }
    QCOMPARE(ReadAll(path), bookBefore);
    QCOMPARE(ReadAll(log), logBefore);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
  }

#ifndef _WIN32
  // A pipe is no book, and no log or journal: the open returns at once (it would wait forever for
  // a writer), refusing a pipe as the book and passing over pipes beside it.
  void pipesAreNoFiles() {
    QTemporaryDir folder;
    const QString path = folder.filePath("ledger.bdx");
    QCOMPARE(::mkfifo(S(path).c_str(), 0600), 0);
    reg::Register p;
    p.FormCreate("");
    QCOMPARE(Utf8(FailureOf([&] { book::OpenBook(p, S(path)); })),
             QString("Это не файл, а канал или устройство"));
    QVERIFY(QFile::remove(path));
    book::SaveBook(*Busy(), S(path));
    for (const char* beside : {"-wal", "-journal", "-shm"})
      QCOMPARE(::mkfifo((S(path) + beside).c_str(), 0600), 0);
    QCOMPARE(Utf8(FailureOf([&] { book::OpenBook(p, S(path)); })), QString());
    QCOMPARE(Snapshot(p), Snapshot(*Busy()));
  }
#endif

  // The book's file system serves the book alone: files that SQLite would take for a journal, a
  // log or its shared memory, under any name, beside the book or in the current folder, are left
  // as they are by a save and an open, and a current folder that is gone changes nothing.
  void saveAndOpenTouchNoOtherFile() {
    QTemporaryDir folder, current;
    const QStringList names{"book-journal", "book-wal", "book-shm", "ledger.bdx-journal",
                            "ledger.bdx-wal", "ledger.bdx-shm"};
    const QByteArray content("a user's own file");
    for (const QString& name : names) {
      WriteAll(folder.filePath(name), content);
      WriteAll(current.filePath(name), content);
    }
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(current.path()));
    const QString path = folder.filePath("ledger.bdx");
    book::SaveBook(*Busy(), S(path));
    // Over an existing book, SQLite's own transaction would take a file of its journal's name for
    // its own (and remove it): the save is refused, saying so.
    const std::string saved = FailureOf([&] { book::SaveBook(*Busy(), S(path)); });
    reg::Register p;
    p.FormCreate("");
    const std::string opened = FailureOf([&] { book::OpenBook(p, S(path)); });
    QDir::setCurrent(before);
    for (const QString& name : names) {
      QCOMPARE(ReadAll(folder.filePath(name)), content);
      QCOMPARE(ReadAll(current.filePath(name)), content);
    }
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), names.size() + 1);
    QCOMPARE(Utf8(saved), QString("Рядом с книгой лежит файл «ledger.bdx-journal» с именем файла "
                                  "SQLite, но он не SQLite, и SQLite записал бы поверх него. Книга "
                                  "не тронута; если это ваш файл, переименуйте его"));
    // The journal-like files beside it hold no journal: the book opened.
    QCOMPARE(opened, std::string());
    QCOMPARE(Snapshot(p), Snapshot(*Busy()));
  }

#ifndef _WIN32
  void currentFolderGone() {
    QTemporaryDir folder;
    const QString gone = folder.filePath("gone");
    QVERIFY(QDir().mkdir(gone));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(QDir().rmdir(gone));
    const QString path = folder.filePath("ledger.bdx");
    const std::string saved = FailureOf([&] { book::SaveBook(*Busy(), S(path)); });
    reg::Register p;
    p.FormCreate("");
    const std::string opened = FailureOf([&] { book::OpenBook(p, S(path)); });
    QDir::setCurrent(before);
    QCOMPARE(saved, std::string());
    QCOMPARE(opened, std::string());
    QCOMPARE(Snapshot(p), Snapshot(*Busy()));
  }
#endif

  // A defence SQLite does not take (an older or differently built library) refuses the book before
  // anything of it is read, naming the defence.
  void defencesThatDoNotTakeRefuseTheBook_data() {
    QTest::addColumn<int>("ignoredSwitch");
    QTest::addColumn<int>("ignoredLimit");
    QTest::addColumn<QString>("ignoredPragma");
    QTest::addColumn<QString>("named");
    QTest::newRow("defensive") << SQLITE_DBCONFIG_DEFENSIVE << -1 << "" << "SQLITE_DBCONFIG_DEFENSIVE";
    QTest::newRow("trusted schema")
        << SQLITE_DBCONFIG_TRUSTED_SCHEMA << -1 << "" << "SQLITE_DBCONFIG_TRUSTED_SCHEMA";
    QTest::newRow("views") << SQLITE_DBCONFIG_ENABLE_VIEW << -1 << "" << "SQLITE_DBCONFIG_ENABLE_VIEW";
    QTest::newRow("double quotes")
        << SQLITE_DBCONFIG_DQS_DML << -1 << "" << "SQLITE_DBCONFIG_DQS_DML";
    QTest::newRow("length") << 0 << int(SQLITE_LIMIT_LENGTH) << "" << "SQLITE_LIMIT_LENGTH";
    QTest::newRow("attached") << 0 << int(SQLITE_LIMIT_ATTACHED) << "" << "SQLITE_LIMIT_ATTACHED";
    QTest::newRow("cell size check")
        << 0 << -1 << "PRAGMA cell_size_check = ON" << "cell_size_check = ON";
  }
  void defencesThatDoNotTakeRefuseTheBook() {
    QFETCH(int, ignoredSwitch);
    QFETCH(int, ignoredLimit);
    QFETCH(QString, ignoredPragma);
    QFETCH(QString, named);
    sqlite::Api api = Sql();
    api.db_config = DbConfigIgnoring;
    api.limit = LimitIgnoring;
    api.exec = ExecIgnoring;
    g_ignoredSwitch = ignoredSwitch;
    g_ignoredLimit = ignoredLimit;
    const QByteArray pragma = ignoredPragma.toLatin1();
    g_ignoredPragma = pragma.constData();
    sqlite3* db = nullptr;
    QCOMPARE(Sql().open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const std::string failure = FailureOf([&] { book::Harden(db, api, [](int) { QFAIL("read"); }); });
    Sql().close_v2(db);
    g_ignoredSwitch = 0, g_ignoredLimit = -1, g_ignoredPragma = "";
    QCOMPARE(Utf8(failure), "Книги недоступны: SQLite не включил защиту " + named);
  }

  void olderSqliteIsRefused() {
    sqlite::Api api = Sql();
    api.libversion_number = [] { return 3036000; };
    api.libversion = [] { return "3.36.0"; };
    QCOMPARE(Utf8(FailureOf([&] { sqlite::CheckVersion(api); })),
             QString("Книги недоступны: SQLite 3.36.0 старее нужной версии 3.37.0"));
    QCOMPARE(FailureOf([&] { sqlite::CheckVersion(Sql()); }), std::string());
  }

  // Texts other tools wrote with characters Windows-1251 lacks open with "?" for each.
  void foreignCharactersOpenAsQuestionMarks() {
    book::SaveBook(*Busy(), S(Path("foreign.bdx")));
    {
      Database d(Path("foreign.bdx"));
      d.Run("UPDATE entries SET full_name = 'Łódź 😀 Ж' WHERE row = 1");
    }
    reg::Register p;
    p.FormCreate("");
    book::OpenBook(p, S(Path("foreign.bdx")));
    QCOMPARE(B(std::string(p.StringGrid1.Cells(1, 1))), B(W("??d? ? Ж")));
  }

  void missingBookGetsTheUsualMessage() {
    reg::Register p;
    QCOMPARE(FailureOf([&] { book::OpenBook(p, S(Path("none.bdx"))); }),
             std::string("File not found"));
    // A save's failure in the program's words, naming the book (a .bd file's keeps the words of
    // its format).
    QCOMPARE(Utf8(FailureOf([&] { book::SaveBook(p, S(Path("no-folder/x.bdx"))); })),
             QString("Книга «x.bdx» не сохранена: такой папки нет или имя файла недопустимо. Файл "
                     "остался таким, каким был"));
    QCOMPARE(FailureOf([&] { SaveRegister(p.StringGrid1, S(Path("no-folder/x.bd"))); }),
             std::string("Invalid filename"));
    QVERIFY(!QFile::exists(Path("no-folder")));
  }

  // A save over an existing book replaces it whole and leaves nothing else in the folder.
  void saveReplacesTheBookWhole() {
    QTemporaryDir folder;
    const QString path = folder.filePath("book.bdx");
    book::SaveBook(*Busy(), S(path));
    reg::Register empty;
    empty.FormCreate("");
    book::SaveBook(empty, S(path));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"book.bdx"});
    const auto p = Busy();
    book::OpenBook(*p, S(path));
    QCOMPARE(Snapshot(*p), Snapshot(empty));
  }

  // An open is cancelled by what its progress raises, or by an interruption from another thread,
  // wherever it is: while the pages are walked (the first report), or between rows. The tables
  // stay as they were.
  void openCanBeCancelled_data() {
    QTest::addColumn<bool>("betweenRows");
    QTest::addColumn<bool>("interrupted");  // by an Interruption, else raised by the progress
    QTest::newRow("raised while the pages are walked") << false << false;
    QTest::newRow("raised between rows") << true << false;
    QTest::newRow("interrupted while the pages are walked") << false << true;
    QTest::newRow("interrupted between rows") << true << true;
  }
  void openCanBeCancelled() {
    QFETCH(bool, betweenRows);
    QFETCH(bool, interrupted);
    reg::Register big;
    big.FormCreate("");
    for (int i = 0; i < 40000; ++i) big.Button1Click({"n", "o", "e", "x"});
    const QString path = Path("cancelled.bdx");
    book::SaveBook(big, S(path));
    const auto p = Busy();
    const QByteArray before = Snapshot(*p);
    int calls = 0;
    book::Interruption interruption;
    auto progress = [&](int64_t done, int64_t) {
      ++calls;
      if (betweenRows && done == 0) return;
      if (!interrupted) throw book::Cancelled();
      interruption.Interrupt();
    };
    QVERIFY_THROWS_EXCEPTION(book::Cancelled, book::Install(*p, book::ReadBook(S(path), progress,
                                                                             SystemFiles(),
                                                                             &interruption)));
    QVERIFY(betweenRows ? calls > 1 : calls == 1);
    QCOMPARE(Snapshot(*p), before);
  }

  // An interruption from another thread ends a slow open wherever it is, SQLite parsing a heavy
  // schema or reading a long text included, and nothing is read after it: the reading ends long
  // before the book is read whole.
  void interruptionEndsTheOpenWhereItIs_data() {
    QTest::addColumn<int>("afterMs");
    QTest::newRow("at once") << 0;
    QTest::newRow("after 0.1 s (SQLite parses the schema)") << 100;
    QTest::newRow("after 0.25 s") << 250;
  }
  void interruptionEndsTheOpenWhereItIs() {
    QFETCH(int, afterMs);
    static const QByteArray slow = QByteArray::fromStdString(crafted::SlowBook());
    const QString path = Path("slow.bdx");
    if (QFileInfo(path).size() != slow.size()) WriteAll(path, slow);
    book::Interruption interruption;
    std::atomic<bool> ended{false};
    std::exception_ptr failure;
    QElapsedTimer clock;
    clock.start();
    std::thread reader([&] {
      const reg::arena::ThreadStore store;
      try {
        book::ReadBook(S(path), {}, SystemFiles(), &interruption);
      } catch (...) {
        failure = std::current_exception();
      }
      ended = true;
    });
    QTest::qSleep(afterMs);
    const bool endedBefore = ended;
    const qint64 interruptedAt = clock.elapsed();
    interruption.Interrupt();
    reader.join();
    const qint64 took = clock.elapsed() - interruptedAt;
    QVERIFY2(!endedBefore, "the book opened before the interruption: it is not slow here");
    QVERIFY_THROWS_EXCEPTION(book::Cancelled, std::rethrow_exception(failure));
    // The open takes some 0.5 s to 2 s whole here; stopped, it ends within some 0.1 s (the text in
    // hand finished, what SQLite and the reading made freed), half a second on a loaded machine.
    QVERIFY2(took < 500, qPrintable(QString::number(took) + " ms"));
  }

  // Large books report how far they have come.
  void progressIsReported() {
    reg::Register p;
    p.FormCreate("");
    for (int i = 0; i < 40000; ++i) p.Button1Click({"n", "o", "e", "x"});
    int64_t lastDone = -1, lastTotal = 0;
    int calls = 0;
    auto progress = [&](int64_t done, int64_t total) {
      QVERIFY(done >= lastDone && done <= total);
      lastDone = done;
      lastTotal = total;
      ++calls;
    };
    book::SaveBook(p, S(Path("progress.bdx")), progress);
    QVERIFY(calls >= 2);
    calls = 0;
    lastDone = -1;
    reg::Register q;
    book::OpenBook(q, S(Path("progress.bdx")), progress);
    QVERIFY(calls >= 2);
    // The last rows of both tables (no change of page since the registrations, so every row has
    // copies of its own in ledger_copies) and the journal's last line (three postings a
    // registration).
    QCOMPARE(lastTotal, int64_t{40000 + 40000 + 3 * 40000});
  }
};

QTEST_APPLESS_MAIN(TestBook)
#include "test_book.moc"
