// The book (.bdx): what it keeps, what other tools see in it, and the files it refuses.
#include <sqlite3.h>

#include <QtTest>
#include <functional>

#include "register/register_state.h"
#include "register_file/book.h"
#include "test_util.h"

using namespace regfile;

namespace {

std::string S(const QString& path) {
  return path.toUtf8().toStdString();
}

// A program with a little of everything: entries with long and Cyrillic texts, amounts, a hidden
// row below a lowered row count, copies in the contributions table that differ from the register.
std::unique_ptr<reg::Register> Busy() {
  auto p = std::make_unique<reg::Register>();
  p->FormCreate("16.12.2026");
  p->Button1Click({W("Иванов Иван Иванович, старший бухгалтер"), "Tula", "1.12.2026", ""});
  p->Button1Click({"Petrov", W("Москва ") + "\x98", "", "2.12.2026"});
  p->TabbedNotebook1Change();
  p->Button2Click("1", 1, "2500");
  p->Button2Click("2", 2, "2147483647");
  p->Button1Click({std::string(300, 'x'), "", "", ""});  // not yet copied to the ledger
  p->Button1Click({"hidden", "h", "h", "h"});
  p->StringGrid1.SetRowCount(4);  // the last entry stays, hidden
  p->StringGrid1.SetCells(1, 2, "renamed");  // the ledger still holds "Petrov"
  return p;
}

// Every cell of both tables up to `rows`, the row counts and CurRow.
QByteArray Snapshot(const reg::Register& p, int rows = 12) {
  QByteArray s = QByteArray::number(p.StringGrid1.RowCount()) + ' ' +
                 QByteArray::number(p.StringGrid2.RowCount()) + ' ' +
                 QByteArray::number(p.values.CurRow);
  for (const reg::Table* t : {&p.StringGrid1, &p.StringGrid2, &p.StringGrid3})
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < t->ColCount(); ++c) s += '|' + B(std::string(t->Cells(c, r)));
  return s;
}

struct Database {
  sqlite3* db = nullptr;
  std::string path;
  explicit Database(const QString& name) : path(S(name)) { Reopen(); }
  ~Database() { sqlite3_close(db); }
  // A new connection, which reads the stored definitions afresh.
  void Reopen() {
    if (db) sqlite3_close(db);
    db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) qFatal("cannot open %s", path.c_str());
  }
  void Run(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const QString why = QString::fromUtf8(error);
      sqlite3_free(error);
      QFAIL(qPrintable(why + " in " + QString::fromStdString(sql)));
    }
  }
  // The rows of a query, columns joined by '|', rows by '\n'.
  QString Rows(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return "error";
    QStringList rows;
    while (sqlite3_step(s) == SQLITE_ROW) {
      QStringList cells;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        cells << (t ? QString::fromUtf8(t) : QString("NULL"));
      }
      rows << cells.join('|');
    }
    sqlite3_finalize(s);
    return rows.join('\n');
  }
};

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
    // The next registration continues the numbering.
    saved->Button1Click({"next", "", "", ""});
    fresh.Button1Click({"next", "", "", ""});
    QCOMPARE(Snapshot(fresh), Snapshot(*saved));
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
    QCOMPARE(d.Rows("PRAGMA user_version"), QString("1"));
    QCOMPARE(d.Rows("SELECT register_rows, contribution_rows, current_row FROM book"),
             QString("4|5|4"));
    QCOMPARE(d.Rows("SELECT typeof(contribution_1), typeof(full_name) FROM entries WHERE row = 1"),
             QString("integer|text"));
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
    }) << "Книга повреждена (database disk image is malformed)";
    QTest::newRow("another application")
        << fromGood([](Database& d) { d.Run("PRAGMA application_id = 7"); })
        << "Файл не является книгой реестра: это база данных другой программы (application_id 7)";
    QTest::newRow("another application's tables") << Make([](const QString& p) {
      Database d(p);
      d.Run("CREATE TABLE t (x)");
    }) << "Файл не является книгой реестра: это база данных другой программы (application_id 0)";
    QTest::newRow("newer format")
        << fromGood([](Database& d) { d.Run("PRAGMA user_version = 2"); })
        << "Книга записана более новой версией программы (формат 2; эта версия читает формат 1)";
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
    QTest::newRow("trigger") << fromGood([](Database& d) {
      d.Run("CREATE TRIGGER t AFTER INSERT ON book BEGIN DELETE FROM entries; END");
    }) << "В книге есть то, чего в книге реестра не бывает: trigger «t»";
    QTest::newRow("view") << fromGood([](Database& d) {
      d.Run("CREATE VIEW v AS SELECT * FROM entries");
    }) << "В книге есть то, чего в книге реестра не бывает: view «v»";
    QTest::newRow("index") << fromGood([](Database& d) {
      d.Run("CREATE INDEX i ON entries (full_name)");
    }) << "В книге есть то, чего в книге реестра не бывает: index «i»";
    QTest::newRow("changed table") << fromGood([](Database& d) {
      d.Run("ALTER TABLE entries ADD COLUMN extra TEXT");
    }) << "Книга повреждена: таблица «entries» устроена не так, как в книге реестра";
    QTest::newRow("missing table") << fromGood([](Database& d) { d.Run("DROP TABLE book"); })
                                   << "Книга повреждена: в ней нет таблиц book, entries и "
                                      "ledger_copies";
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

  // Each is refused with a message saying what is wrong, and nothing changes.
  void hostileBooksAreRefused() {
    QFETCH(std::function<void(const QString&)>, make);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString path = folder.filePath("hostile.bdx");
    make(path);
    const auto p = Busy();
    const QByteArray before = Snapshot(*p);
    const QByteArray fileBefore = ReadAll(path);
    QCOMPARE(QString::fromUtf8(reg::cp1251::ToUtf8(FailureOf([&] {
               book::OpenBook(*p, S(path));
             }))),
             message);
    QCOMPARE(Snapshot(*p), before);
    QCOMPARE(ReadAll(path), fileBefore);  // read, never written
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
    QCOMPARE(FailureOf([&] { book::SaveBook(p, S(Path("no-folder/x.bdx"))); }),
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
    QCOMPARE(lastTotal, int64_t{40000});  // the last row written
  }
};

QTEST_APPLESS_MAIN(TestBook)
#include "test_book.moc"
