// Saves of a window's operations into its book as the book is now: what another program wrote in
// between stays, the window's operations land as deltas, and what cannot be applied is refused,
// naming each operation, with nothing written. Another program here is SQLite's own connection
// in this process (its own locks); the tests of second processes are in test_shared_files.
#include <QtTest>

#include <cerrno>
#include <functional>
#include <memory>

#include "register/month_charge.h"
#include "register/register_state.h"
#include "register_file/book/book.h"
#include "register_file/book/sqlite_api.h"
#include "register_file/files/save_faults.h"
#include "crafted_books.h"
#include "merge_cases.h"
#include "sqlite_tool.h"
#include "test_util.h"

using namespace regfile;

namespace {

// Another program's connection to a book, whose statements must go through.
struct Tool : SqliteTool {
  using SqliteTool::SqliteTool;
  void Run(const std::string& sql) {
    if (SqliteTool::Run(sql) != SQLITE_OK)
      QFAIL(qPrintable(QString::fromUtf8(sqlite::Load().errmsg(db)) + " in " + QString::fromStdString(sql)));
  }
};

// A window with three entries and a payment, its book saved and opened again (its book).
struct Window {
  reg::Register r;
  book::BookLink link;
  QString path;
  explicit Window(const QString& book, bool log) : path(book) {
    r.FormCreate("16.12.2026");
    for (const char* name : {"Сидоров", "Козлов", "Петров"})
      r.Button1Click({W(name), W("Тверь"), "1.12.2026", ""});
    r.TabbedNotebook1Change();
    r.Button2Click("1", 0, "500");
    book::SaveBook(r, S(path), link);
    if (log) Tool(path).Run("PRAGMA journal_mode = WAL");
    r = reg::Register();
    r.FormCreate("16.12.2026");
    book::OpenBook(r, S(path), link);
  }
  book::SaveOutcome Save() { return book::SaveBook(r, S(path), link); }
};

// Every cell of both tables up to `rows`, the row counts and CurRow.
QByteArray Snapshot(const reg::Register& p, int rows = 8) {
  QByteArray s = QByteArray::number(p.StringGrid1.RowCount()) + ' ' +
                 QByteArray::number(p.StringGrid2.RowCount()) + ' ' +
                 QByteArray::number(p.values.CurRow);
  for (const reg::Table* t : {&p.StringGrid1, &p.StringGrid2})
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < t->ColCount(); ++c) s += '|' + B(std::string(t->Cells(c, r)));
  return s;
}

// The month after the one the window's members were registered in (at the test's run): one they
// were not charged for at registration.
reg::Month NextMonth(const reg::Register& r) {
  return reg::MonthOf(r.journal.At(0).date).Next();
}

reg::Register Opened(const QString& path) {
  reg::Register back;
  back.FormCreate("16.12.2026");
  book::OpenBook(back, S(path));
  return back;
}

// The merge rules' table of cases through a book: each writer a window that opens the book and
// saves its operations into it.
class BookCases : public cases::Ledger {
 public:
  explicit BookCases(QString path) : path_(std::move(path)) {}
  void Begin(reg::Register& tables) override {
    book::SaveBook(static_cast<const reg::Register&>(tables), S(path_));
    // Opened and saved once: the balances the tables were given are in the book's journal.
    Read()->Commit();
  }
  std::unique_ptr<cases::Writer> Read() override { return std::make_unique<BookWriter>(path_); }
  void Now(reg::Register& out) override { book::OpenBook(out, S(path_)); }

 private:
  class BookWriter : public cases::Writer {
   public:
    explicit BookWriter(const QString& path) : path_(path) {
      window_.FormCreate("16.12.2026");
      book::OpenBook(window_, S(path_), link_);
    }
    reg::Register& Window() override { return window_; }
    cases::Told Commit() override {
      try {
        // A month another program charged meanwhile: the window's charge left out.
        book::SaveOutcome outcome =
            book::SaveBook(window_, S(path_), link_, {}, SystemFiles(), {},
                           [](const std::string&) { return true; });
        return {{}, std::move(outcome.merged.leftOut), std::move(outcome.merged.cleared)};
      } catch (const book::NotApplied& e) {
        return {e.Refusals(), {}, {}};
      }
    }

   private:
    QString path_;
    reg::Register window_;
    book::BookLink link_;
  };

  QString path_;
};

}  // namespace

class TestBookSaves : public QObject {
  Q_OBJECT

 private slots:
  // With nothing written by others in between, the book after the save is the window's tables,
  // and its journal the window's: a registration, an amount, a reset, a reversal, an undo, and a
  // registration taken back (neither it nor its taking back is written). In rollback mode and
  // with a write-ahead log.
  void nothingForeignGivesTheWindowsTables_data() {
    QTest::addColumn<bool>("log");
    QTest::newRow("rollback journal") << false;
    QTest::newRow("write-ahead log") << true;
  }
  void nothingForeignGivesTheWindowsTables() {
    QFETCH(bool, log);
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), log);
    w.r.Button1Click({W("Новиков"), "", "", ""});
    w.r.TabbedNotebook1Change();
    w.r.Button2Click("4", 1, "70");
    w.r.Button2Click("2", 2, "15");
    w.r.Reverse(w.r.journal.Size() - 1);  // the 15 taken back by a reversal
    w.r.Button3Click();                   // every amount back to 0
    w.r.Button2Click("3", 0, "40");
    w.r.Undo();                           // the 40 undone
    w.r.Button1Click({W("Лишний"), "", "", ""});
    w.r.Undo();                           // a registration taken back whole
    const std::size_t operations = w.r.journal.Size();
    const book::SaveOutcome outcome = w.Save();
    QVERIFY(!outcome.tookIn);
    const reg::Register back = Opened(w.path);
    QCOMPARE(Snapshot(back), Snapshot(w.r));
    // The book's journal: every operation but the registration taken back and its taking back,
    // and on opening no balance that the journal does not lead to.
    QCOMPARE(back.journal.Size(), operations - 2);
    QCOMPARE(back.journal.At(back.journal.Size() - 1).kind, reg::OperationKind::Reversal);
    Tool tool(w.path);
    QCOMPARE(tool.Rows("SELECT count(*) FROM entries WHERE full_name = 'Лишний'"), "0");
    QCOMPARE(tool.Rows("PRAGMA integrity_check"), "ok");
    QCOMPARE(tool.Rows("PRAGMA journal_mode"), log ? "wal" : "delete");
  }

  // A treasurer's operations saved into the window's book as it is now: a dated payment with its
  // note, a month's charge on top of another program's amounts, a name corrected where another
  // program changed the same member's origin (each text kept as its writer left it), a member
  // gone, an edit undone; with nothing foreign in between the book is the window's tables.
  void treasurersOperationsSaved_data() {
    QTest::addColumn<bool>("foreign");
    QTest::newRow("nothing foreign") << false;
    QTest::newRow("another program's changes in between") << true;
  }
  void treasurersOperationsSaved() {
    QFETCH(bool, foreign);
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), false);
    if (foreign) {
      Tool(w.path).Run("UPDATE entries SET origin = 'Псков', contribution_2 = contribution_2 + 50 "
                       "WHERE row = 2");
    }
    w.r.Button2Click("2", 0, "100", reg::ReadPaymentDetail("30.11.2026", W("банк, п/п 12")));
    w.r.ChargeMonth(reg::PlanMonthCharge(w.r, NextMonth(w.r), {100, 200, 0}));
    w.r.EditEntry(2, {W("Козлов К. К."), W("Тверь"), "1.12.2026", ""});
    w.r.EditEntry(3, {W("Петров"), W("Тверь"), "1.12.2026", "20.12.2026"});
    w.r.EditEntry(1, {W("Сидоровъ"), W("Тверь"), "1.12.2026", ""});
    w.r.Undo();
    const std::size_t operations = w.r.journal.Size() - w.r.journal.Saved();
    QCOMPARE(w.Save().tookIn, foreign);
    Tool tool(w.path);
    QCOMPARE(tool.Rows("SELECT row, full_name, origin, exit_date, contribution_1, contribution_2 "
                       "FROM entries ORDER BY row"),
             QString("1|Сидоров|Тверь|NULL|300|-400\n"
                     "2|Козлов К. К.|%1|NULL|-100|%2\n"
                     "3|Петров|Тверь|20.12.2026|-200|-400")
                 .arg(foreign ? "Псков" : "Тверь", foreign ? "-350" : "-400"));
    QCOMPARE(tool.Rows("SELECT count(*) FROM operations WHERE operation > 4"),
             QString::number(operations));
    QCOMPARE(tool.Rows("SELECT date, note FROM operations WHERE operation = 5"),
             "2026-11-30|банк, п/п 12");
    // The edit's texts as the book held them before and has them after.
    QCOMPARE(tool.Rows("SELECT full_name, origin FROM entry_texts WHERE operation = 7 ORDER BY line"),
             QString("Козлов|%1\nКозлов К. К.|%1").arg(foreign ? "Псков" : "Тверь"));
    QCOMPARE(Snapshot(w.r), Snapshot(Opened(w.path)));
    const reg::Register back = Opened(w.path);
    QCOMPARE(back.journal.Size(), back.journal.Saved());
    QVERIFY(back.journal.At(back.journal.Size() - 2).reversedBy != reg::Journal::kNone);
  }

  // A book named otherwise than SQLite names it (SQLite knows a file by its full name, every link
  // of its folders followed): through a linked folder, with "." or a doubled separator in the
  // path, relative to the working folder. The window opens it, another program writes it in
  // between, and the save goes into it in place, in rollback mode and with a log.
  void bookByAnyOfItsNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("log");
    for (const bool log : {false, true}) {
      const char* mode = log ? ", write-ahead log" : ", rollback journal";
#ifndef _WIN32
      QTest::newRow(qPrintable(QString("a linked folder") + mode)) << "linked/ledger.bdx" << log;
      QTest::newRow(qPrintable(QString("a doubled separator") + mode)) << "real//ledger.bdx" << log;
#endif
      QTest::newRow(qPrintable(QString("a dot") + mode)) << "real/./ledger.bdx" << log;
      QTest::newRow(qPrintable(QString("a relative name") + mode)) << "" << log;
    }
  }
  void bookByAnyOfItsNames() {
    QFETCH(QString, name);
    QFETCH(bool, log);
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir("real"));
    const QString path = folder.filePath("real/ledger.bdx");
    Window made(path, log);
#ifndef _WIN32
    QVERIFY(QFile::link("real", folder.filePath("linked")));
#endif
    // The working folder as it was, whatever the test's end.
    const std::unique_ptr<const QString, void (*)(const QString*)> previous(
        new QString(QDir::currentPath()), [](const QString* p) {
          QDir::setCurrent(*p);
          delete p;
        });
    if (name.isEmpty()) QVERIFY(QDir::setCurrent(folder.filePath("real")));
    const QString given = name.isEmpty() ? "ledger.bdx" : folder.path() + "/" + name;
    reg::Register r;
    r.FormCreate("16.12.2026");
    book::BookLink link;
    QCOMPARE(Utf8(FailureOf([&] { book::OpenBook(r, S(given), link); })), QString());
    Tool(path).Run("UPDATE entries SET contribution_2 = 7 WHERE row = 2");
    r.Button2Click("1", 0, "30");
    QCOMPARE(Utf8(FailureOf([&] { book::SaveBook(r, S(given), link); })), QString());
    Tool tool(path);
    QCOMPARE(tool.Rows("SELECT contribution_1, contribution_2 FROM entries WHERE row IN (1, 2)"),
             "430|-200\n-100|7");
    QCOMPARE(tool.Rows("PRAGMA journal_mode"), log ? "wal" : "delete");
    QCOMPARE(tool.Rows("PRAGMA integrity_check"), "ok");
  }

  // Another program wrote the book between the window's open and its save: an amount on the same
  // cell, a registration of its own. Both stay; the window's amount is added to theirs, its
  // registration goes to the book's next row with that row's number, and its later amount follows
  // it there. The window then shows the book as it is, and is told what it took in.
  void othersChangesAreKept_data() {
    nothingForeignGivesTheWindowsTables_data();
  }
  void othersChangesAreKept() {
    QFETCH(bool, log);
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), log);
    {
      Tool tool(w.path);
      tool.Run("BEGIN; UPDATE entries SET contribution_1 = contribution_1 + 100 WHERE row = 1;"
               "INSERT INTO entries (row, number, full_name, contribution_1, contribution_2, "
               "contribution_3) VALUES (4, 4, 'Чужой', -100, -200, -300);"
               "UPDATE book SET register_rows = 6, contribution_rows = 5, current_row = 4; COMMIT");
    }
    w.r.Button2Click("1", 0, "50");
    w.r.Button1Click({W("Свой"), W("Тула"), "", ""});  // row 4 in the window
    w.r.TabbedNotebook1Change();
    w.r.Button2Click("4", 1, "7");
    const book::SaveOutcome outcome = w.Save();
    QVERIFY(outcome.tookIn);
    QVERIFY(outcome.changedCells > 0);
    Tool tool(w.path);
    QCOMPARE(tool.Rows("SELECT row, number, full_name, contribution_1, contribution_2 FROM entries "
                       "WHERE row IN (1, 4, 5) ORDER BY row"),
             "1|1|Сидоров|550|-200\n4|4|Чужой|-100|-200\n5|5|Свой|-100|-193");
    QCOMPARE(tool.Rows("SELECT * FROM book"), "7|6|5");
    // The journal's lines as the book took them: the registration at row 5, its amount too.
    QCOMPARE(tool.Rows("SELECT kind, row, number, delta FROM journal WHERE full_name = 'Свой' "
                       "ORDER BY line"),
             "Начисление|5|5|-100\nНачисление|5|5|-200\nНачисление|5|5|-300\nВзнос|5|5|7");
    QCOMPARE(Snapshot(w.r), Snapshot(Opened(w.path)));
    QCOMPARE(Utf8(std::string(w.r.StringGrid1.Cells(1, 5))), QString("Свой"));
  }

  // Members registered and the book first saved before any change of page, so the book keeps the
  // contributions table's empty copies of their number, name and origin; then the page changed
  // (the window's mirror copy) and an amount added. The next save gives the book the window's
  // copies, so that the book opened again, here or by another copy of the program, shows the
  // contributions page with its names, as the window does: with nothing foreign in between, and
  // where another program registered a member meanwhile (its own copies stay as it wrote them).
  void mirrorCopyAfterTheFirstSaveIsSaved_data() {
    QTest::addColumn<bool>("foreign");
    QTest::newRow("nothing foreign") << false;
    QTest::newRow("another program's registration in between") << true;
  }
  void mirrorCopyAfterTheFirstSaveIsSaved() {
    QFETCH(bool, foreign);
    QTemporaryDir folder;
    const QString path = folder.filePath("ledger.bdx");
    reg::Register r;
    r.FormCreate("16.12.2026");
    for (const char* name : {"Сидоров", "Козлов", "Петров"})
      r.Button1Click({W(name), W("Тверь"), "1.12.2026", ""});
    book::BookLink link;
    book::SaveBook(r, S(path), link);
    QCOMPARE(Tool(path).Rows("SELECT count(*) FROM ledger_copies"), "3");
    if (foreign) {
      Tool(path).Run(
          "BEGIN; INSERT INTO entries (row, number, full_name, contribution_1, contribution_2, "
          "contribution_3) VALUES (4, 4, 'Чужой', -100, -200, -300);"
          "INSERT INTO ledger_copies (row) VALUES (4);"
          "UPDATE book SET register_rows = 6, contribution_rows = 6, current_row = 4; COMMIT");
    }
    r.TabbedNotebook1Change();
    r.Button2Click("2", 0, "100");
    QCOMPARE(book::SaveBook(r, S(path), link).tookIn, foreign);
    const reg::Register back = Opened(path);
    QCOMPARE(Snapshot(back), Snapshot(r));
    QCOMPARE(Utf8(std::string(back.StringGrid2.Cells(1, 2))), QString("Козлов"));
    QCOMPARE(Tool(path).Rows("SELECT count(*) || ':' || ifnull(group_concat(row), '') "
                             "FROM ledger_copies"),
             foreign ? "1:4" : "0:");
  }

  // Settings another program changed after the window's open: a setting the window left alone
  // keeps the other program's value; one the window changed too takes the window's (the last
  // writer's); one the window added arrives beside them.
  void settingsMergeByName() {
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), false);
    w.r.settings["organisation"] = W("Клуб");
    w.r.settings["order"] = "number";
    w.Save();
    Tool(w.path).Run("BEGIN; DELETE FROM settings WHERE name IN ('organisation', 'order');"
                     "INSERT INTO settings (name, value) VALUES ('organisation', 'Их клуб'), "
                     "('order', 'name'); COMMIT");
    w.r.settings["order"] = "debt";
    w.r.settings["debtors_only"] = "1";
    w.r.Button2Click("2", 0, "5");
    QVERIFY(w.Save().tookIn);
    QCOMPARE(Tool(w.path).Rows("SELECT name, value FROM settings WHERE name <> 'book_id' "
                               "ORDER BY name"),
             "debtors_only|1\norder|debt\norganisation|Их клуб");
    QCOMPARE(Utf8(w.r.settings["organisation"]), QString("Их клуб"));
  }

  // A tool made the window's book too costly to read (ten partial indexes of 99.9 KB: some 40 MB
  // of SQLite's memory to parse) or damaged its schema: the save refuses it in the words an open
  // uses, and writes nothing, rather than write the window's tables over what others wrote. The
  // same where the tool changed a copy of the book and renamed it into the book's place (whose
  // book the file is cannot be read).
  void unreadableBookIsNotWrittenOver_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<QString>("message");
    std::string indexes = "BEGIN;";
    for (int i = 0; i < 10; ++i)
      indexes += crafted::LongPartialIndex("p" + std::to_string(i), 99'900) + ";";
    const QString heavy = "Книга слишком сложна для чтения: SQLite понадобилось бы больше";
    const QString view = "Файл не является книгой реестра: в нём есть представление «debtors»";
    for (const bool renamed : {false, true}) {
      const QString how = renamed ? ", a copy put in its place" : "";
      QTest::newRow(qPrintable("heavy indexes" + how))
          << QString::fromStdString(indexes + "COMMIT") << renamed << heavy;
      QTest::newRow(qPrintable("a view" + how))
          << "CREATE VIEW debtors AS SELECT * FROM entries" << renamed << view;
    }
  }
  void unreadableBookIsNotWrittenOver() {
    QFETCH(QString, change);
    QFETCH(bool, renamed);
    QFETCH(QString, message);
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), false);
    const QString changed = renamed ? folder.filePath("copy.bdx") : w.path;
    if (renamed) QVERIFY(QFile::copy(w.path, changed));
    Tool(changed).Run("UPDATE entries SET origin = 'tool' WHERE row = 3;" + change.toStdString());
    if (renamed) QVERIFY(QFile::remove(w.path) && QFile::rename(changed, w.path));
    w.r.Button2Click("2", 0, "5");
    const QByteArray before = ReadAll(w.path);
    const QString failure = Utf8(FailureOf([&] { w.Save(); }));
    QVERIFY2(failure.startsWith(message), qPrintable(failure));
    QCOMPARE(ReadAll(w.path), before);
  }

  // The merge rules' table of cases, as the engine's tests run it, through a book.
  void mergeCases_data() {
    QTest::addColumn<int>("index");
    const std::vector<cases::Case> all = cases::Parse(cases::Text());
    for (std::size_t i = 0; i < all.size(); ++i)
      QTest::newRow(all[i].name.c_str()) << static_cast<int>(i);
  }
  void mergeCases() {
    QFETCH(int, index);
    const cases::Case c = cases::Parse(cases::Text())[static_cast<std::size_t>(index)];
    QTemporaryDir folder;
    BookCases book(folder.filePath("ledger.bdx"));
    const std::string differs = cases::Run(c, book);
    QVERIFY2(differs.empty(), differs.c_str());
  }

  // A book copied to another machine, changed there once and copied back over the window's book
  // in place (as cp or rsync --inplace do) carries the very change counter of the window's last
  // save: its journal is told by its last operation not to continue the one the window read. The
  // next save writes nothing, reads the book again and applies the window's own operation to it,
  // unsaved; Ctrl+Z then undoes that operation and never reaches the payment the book no longer
  // holds; the save after writes the book as the window shows it.
  void copiedBackBookIsReadAgain() {
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), false);
    const QByteArray asRead = ReadAll(w.path);
    w.r.Button2Click("1", 0, "100");  // row 1: 400 -> 500, saved
    w.Save();
    const std::string lost = w.r.journal.At(w.r.journal.Size() - 1).id.Hex();
    // Elsewhere: the copy as the window read it, a payment of 701 to row 2 saved into it.
    const QString laptop = folder.filePath("laptop.bdx");
    WriteAll(laptop, asRead);
    reg::Register other;
    other.FormCreate("16.12.2026");
    book::BookLink otherLink;
    book::OpenBook(other, S(laptop), otherLink);
    other.Button2Click("2", 0, "701");
    book::SaveBook(other, S(laptop), otherLink);
    const QByteArray copied = ReadAll(laptop);
    QCOMPARE(copied.mid(24, 4), ReadAll(w.path).mid(24, 4));  // the same change counter
    WriteAll(w.path, copied);  // in place

    w.r.Button2Click("3", 0, "50");
    const book::SaveOutcome outcome = w.Save();
    QVERIFY(outcome.readAgain);
    QVERIFY(outcome.reapplied.refusals.empty());
    QCOMPARE(ReadAll(w.path), copied);  // nothing written
    QCOMPARE(w.r.StringGrid2.Cells(3, 1), "400");  // as the book holds it, without the 100
    QCOMPARE(w.r.StringGrid2.Cells(3, 2), "601");
    QCOMPARE(w.r.StringGrid2.Cells(3, 3), "-50");  // the window's own, applied again
    QVERIFY(w.r.journal.Saved() < w.r.journal.Size());
    QVERIFY(w.r.Undo());                       // the 50
    QCOMPARE(w.r.StringGrid2.Cells(3, 3), "-100");
    QVERIFY(!w.r.Undo());                      // nothing the book does not hold
    w.Save();
    Tool tool(w.path);
    QCOMPARE(tool.Rows("SELECT row, contribution_1 FROM entries ORDER BY row"),
             "1|400\n2|601\n3|-100");
    QCOMPARE(tool.Value("SELECT count(*) FROM operations WHERE reverses = '" + lost + "' OR id = '" +
                        lost + "'"),
             "0");
    QCOMPARE(Snapshot(w.r), Snapshot(Opened(w.path)));
  }

  // What cannot be applied to the book as it is now refuses the save, naming each operation and
  // why; nothing is written, and the window's operations stay unsaved.
  void operationsThatCannotBeApplied_data() {
    QTest::addColumn<QString>("other");   // what another program does
    QTest::addColumn<QString>("window");  // what the window does
    QTest::addColumn<QString>("why");
    QTest::newRow("the entry's row given to another member")
        << "UPDATE entries SET id = randomblob(16), full_name = 'Другой' WHERE row = 2"
        << "amount 2" << "№ 2 «Козлов»: в книге нет этого члена (его запись удалена или заменена другой)";
    QTest::newRow("the entry deleted")
        << "DELETE FROM entries WHERE row = 2" << "amount 2"
        << "№ 2 «Козлов»: в книге нет этого члена";
    QTest::newRow("without identities: two entries of one number and name")
        << "UPDATE entries SET id = NULL;"
           "UPDATE entries SET full_name = 'Козлов', number = 2 WHERE row IN (1, 3);"
           "UPDATE entries SET number = 7 WHERE row = 2"
        << "amount 2" << "№ 2 «Козлов»: в книге нет этого члена";
    QTest::newRow("a sum past 32 bits")
        << "UPDATE entries SET contribution_1 = 2147483600 WHERE row = 1" << "amount 1"
        << "№ 1 «Сидоров»: сумма в строке 1 вышла бы за пределы 32 бит";
    QTest::newRow("an entry deleted before the window's edit of it")
        << "DELETE FROM entries WHERE row = 2" << "edit 2"
        << "№ 2 «Козлов»: в книге нет этого члена";
    QTest::newRow("a sum past 32 bits by a month's charge")
        << "UPDATE entries SET contribution_3 = -2147483600 WHERE row = 3" << "charge"
        << "№ 1 «Сидоров»: сумма в строке 3 вышла бы за пределы 32 бит";
    QTest::newRow("a register file opened over another program's writing")
        << "UPDATE entries SET origin = 'Псков' WHERE row = 3" << "file"
        << "файл «short.bd»: после того как книга была прочитана здесь, её файл записывала "
           "другая программа";
  }
  void operationsThatCannotBeApplied() {
    QFETCH(QString, other);
    QFETCH(QString, window);
    QFETCH(QString, why);
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), false);
    Tool(w.path).Run(S(other));
    const QByteArray book = ReadAll(w.path);
    if (window == "file") {
      const int32_t rows = w.r.StringGrid1.RowCount();
      w.r.StringGrid1.SetRowCount(3);
      w.r.StringGrid1.SetCells(1, 1, "new");
      w.r.RecordFileOpened("short.bd", rows);
    } else if (window == "edit 2") {
      w.r.EditEntry(2, {W("Козлов К. К."), W("Тверь"), "1.12.2026", ""});
    } else if (window == "charge") {
      w.r.ChargeMonth(reg::PlanMonthCharge(w.r, NextMonth(w.r), {100, 200, 300}));
    } else {
      w.r.Button2Click(S(window.mid(7)), 0, "100");
    }
    const std::size_t saved = w.r.journal.Saved();
    const QString failure = Utf8(FailureOf<book::NotApplied>([&] { w.Save(); }));
    QVERIFY2(failure.startsWith("Книга не сохранена: её изменила другая программа, и эти операции к "
                                "ней не применить:\n— «"),
             qPrintable(failure));
    QVERIFY2(failure.contains(why), qPrintable(failure));
    QVERIFY(failure.endsWith("В книге ничего не изменено. Её можно сохранить как новую книгу."));
    QCOMPARE(ReadAll(w.path), book);
    QCOMPARE(w.r.journal.Saved(), saved);
  }

  // Members are found by their identity: a tool that deleted the father (row 2, "Иванов И. И.")
  // and moved his son (the next "Иванов И. И.") into his row and number leaves the window's
  // payment to the father refused, and its payment to the son on the son's new row; a member a
  // tool renamed still gets his payment.
  void namesakesAreToldApartByIdentity() {
    QTemporaryDir folder;
    const QString path = folder.filePath("ledger.bdx");
    reg::Register r;
    r.FormCreate("16.12.2026");
    for (const char* name : {"Сидоров", "Иванов И. И.", "Иванов И. И.", "Петров"})
      r.Button1Click({W(name), W("Тверь"), "1.12.2026", ""});
    r.TabbedNotebook1Change();
    book::BookLink link;
    book::SaveBook(r, S(path), link);
    const QString copy = folder.filePath("copy.bdx");
    QVERIFY(QFile::copy(path, copy));
    const auto renumber = [&](const QString& path) {
      Tool(path).Run("DELETE FROM entries WHERE row = 2;"
                     "UPDATE entries SET row = row - 1, number = number - 1 WHERE row > 2;"
                     "UPDATE entries SET full_name = 'Петров-Водкин' WHERE full_name = 'Петров';"
                     "UPDATE book SET register_rows = register_rows - 1, "
                     "contribution_rows = contribution_rows - 1, current_row = current_row - 1");
    };
    const auto opened = [](const QString& book, book::BookLink& link) {
      reg::Register window;
      window.FormCreate("16.12.2026");
      book::OpenBook(window, S(book), link);
      return window;
    };
    {
      book::BookLink at;
      reg::Register father = opened(path, at);
      renumber(path);
      father.Button2Click("2", 0, "700");
      const QByteArray before = ReadAll(path);
      const QString failure =
          Utf8(FailureOf<book::NotApplied>([&] { book::SaveBook(father, S(path), at); }));
      QVERIFY2(failure.contains("№ 2 «Иванов И. И.»: в книге нет этого члена"), qPrintable(failure));
      QCOMPARE(ReadAll(path), before);
    }
    book::BookLink at;
    reg::Register son = opened(copy, at);
    renumber(copy);
    son.Button2Click("3", 0, "300");
    son.Button2Click("4", 1, "50");
    book::SaveBook(son, S(copy), at);
    QCOMPARE(Tool(copy).Rows("SELECT row, number, full_name, contribution_1, contribution_2 "
                             "FROM entries ORDER BY row"),
             "1|1|Сидоров|-100|-200\n2|2|Иванов И. И.|200|-200\n3|3|Петров-Водкин|-100|-150");
    // The window shows the book as it is now.
    QCOMPARE(son.StringGrid2.Cells(3, 2), "200");
    QCOMPARE(son.StringGrid1.Cells(1, 3), W("Петров-Водкин"));
  }

  // A tool's payment of two postings on one cell (-100 -> 400 -> 900), reversed in the window
  // and saved, alone and after another program's amount on that cell: the window's tables are
  // the book's after each save.
  void reversalOfSeveralPostingsOnOneCellIsSavedAsShown() {
    for (const bool foreign : {false, true}) {
      QTemporaryDir folder;
      Window w(folder.filePath("ledger.bdx"), false);
      Tool(w.path).Run(
          "INSERT INTO operations (id, kind, time, date) VALUES "
          "('0000000000000000000000000000aaaa', 'Взнос', '2026-12-16T12:00:00+03:00', "
          "'2026-12-16');"
          "INSERT INTO postings (operation, row, entry, number, full_name, contribution, before, "
          "after, delta) SELECT last_insert_rowid(), 2, id, 2, full_name, 1, -100, 400, 500 FROM "
          "entries WHERE row = 2;"
          "INSERT INTO postings (operation, row, entry, number, full_name, contribution, before, "
          "after, delta) SELECT max(operation), 2, (SELECT id FROM entries WHERE row = 2), 2, "
          "'Козлов', 1, 400, 900, 500 FROM operations;"
          "UPDATE entries SET contribution_1 = 900 WHERE row = 2");
      reg::Register& r = w.r;
      r = reg::Register();
      r.FormCreate("16.12.2026");
      book::OpenBook(r, S(w.path), w.link);
      QCOMPARE(r.journal.Saved(), r.journal.Size());
      if (foreign) Tool(w.path).Run("UPDATE entries SET contribution_1 = 950 WHERE row = 2");
      r.Reverse(r.journal.Size() - 1);
      QCOMPARE(r.StringGrid2.Cells(3, 2), "-100");
      w.Save();
      QCOMPARE(r.StringGrid2.Cells(3, 2), foreign ? "-50" : "-100");
      QCOMPARE(Snapshot(r), Snapshot(Opened(w.path)));
    }
  }

  // A save of many operations tells its progress as it applies and writes their postings;
  // Cancel there leaves the book untouched and the operations unsaved, and the next save saves
  // them.
  void cancelledSaveOfManyOperations() {
    QTemporaryDir folder;
    const QString path = folder.filePath("ledger.bdx");
    reg::Register r;
    r.FormCreate("16.12.2026");
    for (int i = 0; i < 12000; ++i) r.Button1Click({"n" + std::to_string(i), "", "", ""});
    r.TabbedNotebook1Change();
    book::BookLink link;
    book::SaveBook(r, S(path), link);
    r.Button3Click();  // 36,000 postings
    const std::size_t saved = r.journal.Saved();
    const QByteArray before = ReadAll(path);
    int64_t lastDone = -1, calls = 0;
    auto cancel = [&](int64_t done, int64_t total) {
      if (total != 2 * 36000) return;
      QVERIFY(done > lastDone && done <= total);
      lastDone = done;
      if (++calls == 2) throw book::Cancelled();
    };
    QVERIFY_THROWS_EXCEPTION(book::Cancelled, book::SaveBook(r, S(path), link, cancel));
    QCOMPARE(ReadAll(path), before);
    QCOMPARE(r.journal.Saved(), saved);
    lastDone = -1;
    calls = -1000;
    book::SaveBook(r, S(path), link, cancel);
    QCOMPARE(lastDone, int64_t{2 * 36000});
    QCOMPARE(r.journal.Saved(), r.journal.Size());
    QCOMPARE(Tool(path).Rows("SELECT count(*), sum(delta) FROM postings WHERE operation = "
                             "(SELECT max(operation) FROM operations)"),
             "36000|7200000");
  }

  // Many operations saved into a small book: the save's budget of SQLite's steps grows with the
  // operations it writes, not only with the book it found.
  void manyOperationsIntoASmallBook() {
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), false);
    for (int i = 0; i < 30000; ++i) w.r.Button1Click({"n" + std::to_string(i), "", "", ""});
    w.r.Button3Click();
    w.Save();
    QCOMPARE(Tool(w.path).Rows("SELECT count(*) FROM entries"), "30003");
    QCOMPARE(w.r.journal.Saved(), w.r.journal.Size());
  }

  // A reset sets every contributions cell of the book to 0, as the reset command does: an amount
  // another program added meanwhile too (it comes before the reset in the book's order), and the
  // save names it; a member without a contributions row is not touched. The reset's postings are
  // the book's cells as they were.
  void resetSetsEveryCellOfTheBook() {
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), false);
    Tool(w.path).Run("UPDATE entries SET contribution_2 = contribution_2 + 30 WHERE row = 1;"
                     "INSERT INTO entries (row, contribution_3) VALUES (7, 9)");  // no one shows it
    w.r.Button3Click();
    const book::SaveOutcome outcome = w.Save();
    Tool tool(w.path);
    QCOMPARE(tool.Rows("SELECT row, contribution_1, contribution_2, contribution_3 FROM entries "
                       "ORDER BY row"),
             "1|0|0|0\n2|0|0|0\n3|0|0|0\n7|NULL|NULL|9");
    QCOMPARE(tool.Rows("SELECT row, contribution, before FROM postings WHERE operation = "
                       "(SELECT max(operation) FROM operations) ORDER BY posting"),
             "1|1|400\n1|2|-170\n1|3|-300\n2|1|-100\n2|2|-200\n2|3|-300\n3|1|-100\n3|2|-200\n3|3|-300");
    QCOMPARE(outcome.notes.size(), std::size_t{1});
    QVERIFY2(QString::fromStdString(outcome.notes[0])
                 .endsWith("обнулило и суммы других программ: № 1 «Сидоров», взнос 2: 30"),
             outcome.notes[0].c_str());
    QCOMPARE(Snapshot(w.r), Snapshot(Opened(w.path)));
  }

  // A tool's rule (a unique index) refuses a row of the save: the save is refused naming it, and
  // the book stays as it was.
  void toolsRuleRefusesTheSave() {
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), false);
    Tool(w.path).Run("CREATE UNIQUE INDEX one_name ON entries (full_name)");
    const QByteArray book = ReadAll(w.path);
    w.r.Button1Click({W("Сидоров"), "", "", ""});
    const QString failure = Utf8(FailureOf([&] { w.Save(); }));
    QCOMPARE(failure, "Книга не приняла запись: правило, добавленное в неё другой программой, "
                      "отклонило строку (UNIQUE constraint failed: entries.full_name). Книга не "
                      "тронута");
    QCOMPARE(ReadAll(w.path), book);
  }

  // Books of versions 1 and 2, opened by windows, become version 3 in the first save's own
  // transaction: the entries get their identities, a version 2 journal's lines go into the
  // operations, postings and texts tables (the view of the journal gives them back as they were),
  // the window's operations follow; a tool's index stays. Two windows that opened the old book
  // both save: the second one's amounts land on the entries the first one gave identities to.
  void oldBooksBecomeVersionThree_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("lines");  // the view's lines after both saves
    QTest::newRow("version 1") << 1
                               << "Остаток|1|1|-100\nОстаток|1|2|-200\nОстаток|1|3|-300\n"
                                  "Взнос|1|1|100\nВзнос|1|1|20";
    QTest::newRow("version 2") << 2
                               << "Начисление|1|1|-100\nНачисление|1|2|-200\nНачисление|1|3|-300\n"
                                  "Взнос|1|1|500\nСторно|1|1|-500\nОткрыт файл|NULL|NULL|NULL\n"
                                  "Открыт файл|1|NULL|NULL\nВзнос|1|1|100\nВзнос|1|1|20";
  }
  void oldBooksBecomeVersionThree() {
    QFETCH(int, version);
    QFETCH(QString, lines);
    QTemporaryDir folder;
    const QString path = folder.filePath("old.bdx");
    {
      const std::string sql = crafted::OldBookSql(version);
      Tool(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).Run(sql);
    }
    reg::Register first, second;
    book::BookLink firstLink, secondLink;
    for (auto [r, link] : {std::pair{&first, &firstLink}, std::pair{&second, &secondLink}}) {
      r->FormCreate("16.12.2026");
      book::OpenBook(*r, S(path), *link);
    }
    QCOMPARE(firstLink.id.empty(), version == 1);
    const std::size_t read = first.journal.Size();
    first.Button2Click("1", 0, "100");
    book::SaveBook(first, S(path), firstLink);
    QCOMPARE(QString::fromStdString(firstLink.id).size(), 32);
    second.Button2Click("1", 0, "20");
    const book::SaveOutcome outcome = book::SaveBook(second, S(path), secondLink);
    QVERIFY(outcome.tookIn);
    Tool tool(path);
    QCOMPARE(tool.Rows("PRAGMA user_version"), "3");
    QCOMPARE(tool.Rows("PRAGMA integrity_check"), "ok");
    QCOMPARE(tool.Rows("SELECT contribution_1, length(id) FROM entries WHERE row = 1"), "20|16");
    QCOMPARE(tool.Rows("SELECT kind, row, contribution, delta FROM journal ORDER BY line"), lines);
    // Every posting of the two windows names the entry by the identity the book gave it.
    QCOMPARE(tool.Rows("SELECT count(*) FROM postings JOIN entries USING (row) "
                       "WHERE postings.entry = entries.id AND "
                       "postings.operation > (SELECT max(operation) - 2 FROM operations)"),
             "2");
    QCOMPARE(tool.Rows("SELECT value FROM settings WHERE name = 'book_id'"),
             QString::fromStdString(firstLink.id));
    QCOMPARE(tool.Rows("SELECT name FROM sqlite_schema WHERE type = 'index'"), "by_name");
    QCOMPARE(tool.Rows("SELECT type, name FROM sqlite_schema WHERE name = 'journal'"),
             "view|journal");
    // Read back, the old operations are as the old book gave them, dates and all.
    const reg::Register back = Opened(path);
    QCOMPARE(back.journal.Size(), read + 2);
    for (std::size_t op = 0; op < read; ++op) {
      QCOMPARE(back.journal.At(op).id, first.journal.At(op).id);
      QCOMPARE(back.journal.At(op).kind, first.journal.At(op).kind);
      QCOMPARE(back.journal.At(op).date, first.journal.At(op).date);
      QCOMPARE(back.journal.At(op).reverses, first.journal.At(op).reverses);
      QCOMPARE(back.journal.EndPosting(op) - back.journal.FirstPosting(op),
               first.journal.EndPosting(op) - first.journal.FirstPosting(op));
    }
    if (version == 2) {
      QCOMPARE(reg::IsoDate(back.journal.At(0).date), std::string("2026-11-30"));
      QCOMPARE(back.journal.Registration(0)->origin.View(), W("Тверь"));
      QCOMPARE(back.journal.FileOpened(3)->fileName, std::string("/home/t/old.bd"));
      QCOMPARE(back.journal.FileOpened(3)->written.size(), std::size_t{1});
    }
    QCOMPARE(Snapshot(back), Snapshot(second));
    // Saved again, it is the same book.
    second.Button2Click("1", 1, "5");
    book::SaveBook(second, S(path), secondLink);
    QCOMPARE(tool.Rows("SELECT count(*) FROM operations"), QString::number(read + 3));
  }

  // Another book in the place of the window's (another program renamed it there, or saved
  // another book over it in place, giving it an identity of its own): it is not the window's
  // book. The window is asked first; on "no" nothing is written, on "yes" (or where no one is
  // asked) the save replaces its contents with the window's whole tables, in one transaction on
  // that file, as a book of an identity of its own.
  void anotherBookInItsPlace_data() {
    QTest::addColumn<bool>("renamed");  // put there by a rename, else saved over it in place
    QTest::addColumn<int>("answer");    // -1: no question; 0: no; 1: yes
    for (bool renamed : {true, false}) {
      const QString how = renamed ? "renamed there" : "saved over it";
      QTest::newRow(qPrintable(how + ", no question")) << renamed << -1;
      QTest::newRow(qPrintable(how + ", kept")) << renamed << 0;
      QTest::newRow(qPrintable(how + ", replaced")) << renamed << 1;
    }
  }
  void anotherBookInItsPlace() {
    QFETCH(bool, renamed);
    QFETCH(int, answer);
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), false);
    const std::string before = w.link.id;
    {
      reg::Register other;
      other.FormCreate("16.12.2026");
      other.Button1Click({"someone else", "", "", ""});
      if (renamed) {
        book::SaveBook(other, S(folder.filePath("other.bdx")));
        QVERIFY(QFile::remove(w.path));
        QVERIFY(QFile::rename(folder.filePath("other.bdx"), w.path));
      } else {
        book::SaveBook(other, S(w.path));
      }
    }
    const QByteArray theirs = ReadAll(w.path);
    w.r.Button2Click("2", 0, "10");
    int asked = 0;
    std::function<bool()> question;
    if (answer >= 0) question = [&] { return ++asked, answer == 1; };
    if (answer == 0) {
      QVERIFY_THROWS_EXCEPTION(reg::Cancelled,
                               book::SaveBook(w.r, S(w.path), w.link, {}, SystemFiles(), question));
      QCOMPARE(asked, 1);
      QCOMPARE(ReadAll(w.path), theirs);
      QCOMPARE(w.link.id, before);
      return;
    }
    const book::SaveOutcome outcome =
        book::SaveBook(w.r, S(w.path), w.link, {}, SystemFiles(), question);
    QCOMPARE(asked, answer == 1 ? 1 : 0);
    QVERIFY(!outcome.tookIn);
    QVERIFY(w.link.id != before);
    QCOMPARE(Snapshot(Opened(w.path)), Snapshot(w.r));
  }

  // A journal a program left when it stopped in the middle of a write (hot: no program holds the
  // reserved lock) is checked, then rolled back as SQLite rolls it back, by an open and by a save
  // alike; the result is checked as any book. One SQLite may not play back is refused, saying why,
  // the book and the journal untouched: of another page size, naming a super-journal, giving the
  // book back more pages than the book and the journal hold.
  void hotJournals_data() {
    QTest::addColumn<QString>("journal");  // what is done to the journal
    QTest::addColumn<QString>("command");  // open or save
    QTest::addColumn<QString>("refusal");  // why it is not played back, "" where it is
    for (const char* command : {"open", "save"}) {
      QTest::newRow(qPrintable(QString(command) + ", rolled back"))
          << "" << command << QString();
      QTest::newRow(qPrintable(QString(command) + ", another page size"))
          << "page size" << command << "его страницы по 4096 байт, а книги по 65536";
      QTest::newRow(qPrintable(QString(command) + ", a super-journal"))
          << "super" << command << "он ссылается на общий журнал записи в несколько баз";
      QTest::newRow(qPrintable(QString(command) + ", a size past the files"))
          << "size" << command
          << "он вернул бы книге 100000 страниц по 65536 байт, больше, чем книга и журнал держат "
             "вместе";
    }
  }
  void hotJournals() {
    QFETCH(QString, journal);
    QFETCH(QString, command);
    QFETCH(QString, refusal);
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), false);
    const QByteArray saved = ReadAll(w.path);
    // A writer stopped half-way: the book with the pages it spilled, and its journal, as they were.
    QByteArray book, hot;
    {
      Tool tool(w.path);
      tool.Run("PRAGMA cache_size = 1; BEGIN; UPDATE entries SET full_name = 'torn';"
               "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
               " INSERT INTO entries (row, full_name) SELECT i, printf('%.9000c', 'x') FROM n;");
      book = ReadAll(w.path);
      hot = ReadAll(w.path + "-journal");
      tool.Run("ROLLBACK");
    }
    QVERIFY(book != saved);
    QVERIFY(hot.size() > 512);
    auto put = [&](int at, uint32_t v) {
      for (int i = 3; i >= 0; --i, v >>= 8) hot[at + i] = static_cast<char>(v & 0xFF);
    };
    if (journal == "page size") put(24, 4096);
    if (journal == "size") put(16, 100000);
    if (journal == "super") {
      const QByteArray name = "/elsewhere/all.super";
      uint32_t sum = 0;
      for (const char c : name) sum += static_cast<unsigned char>(c);
      QByteArray tail(4, '\0');  // the lock-byte page's number, then the name
      tail += name;
      QByteArray numbers(8, '\0');
      hot += tail;
      const int at = hot.size();
      hot += numbers;
      put(at, static_cast<uint32_t>(name.size()));
      put(at + 4, sum);
      hot += QByteArray("\xD9\xD5\x05\xF9\x20\xA1\x63\xD7", 8);
    }
    WriteAll(w.path, book);
    WriteAll(w.path + "-journal", hot);
    reg::Register r;
    r.FormCreate("16.12.2026");
    const QString failure = Utf8(FailureOf([&] {
      if (command == "open") {
        book::OpenBook(r, S(w.path));
      } else {
        book::SaveBook(w.r, S(w.path), w.link);
      }
    }));
    if (refusal.isEmpty()) {
      QCOMPARE(failure, QString());
      QVERIFY(!QFileInfo::exists(w.path + "-journal"));
      QCOMPARE(Tool(w.path).Rows("SELECT count(*) FROM entries WHERE full_name = 'torn'"), "0");
      QCOMPARE(Tool(w.path).Rows("PRAGMA integrity_check"), "ok");
    } else {
      QCOMPARE(failure, "Рядом с книгой остался журнал незаконченной записи другой программы "
                        "(«ledger.bdx-journal»), и SQLite не дан откатить её: " + refusal +
                        ". Книга не тронута; откройте её в той программе, что её писала");
      QCOMPARE(ReadAll(w.path), book);
      QCOMPARE(ReadAll(w.path + "-journal"), hot);
    }
  }

  // A folder whose file system takes no locks (every lock fails as ENOLCK fails it): a book opens
  // read alone, and the window is told; its save to that book is refused in words that say why,
  // the book untouched; a new book is saved all the same.
  void fileSystemWithoutLocks() {
    QTemporaryDir folder;
    Window w(folder.filePath("ledger.bdx"), false);
    const QByteArray book = ReadAll(w.path);
#ifdef _WIN32
    SetLockFault(50);  // ERROR_NOT_SUPPORTED
#else
    SetLockFault(ENOLCK);
#endif
    book::BookLink link;
    reg::Register r;
    r.FormCreate("16.12.2026");
    const std::string opened = FailureOf([&] { book::OpenBook(r, S(w.path), link); });
    const bool withoutLocks = link.withoutLocks;
    r.Button2Click("1", 0, "5");
    const QString saved = Utf8(FailureOf([&] { book::SaveBook(r, S(w.path), link); }));
    const std::string asNew =
        FailureOf([&] { book::SaveBook(r, S(folder.filePath("new.bdx")), link); });
    SetLockFault(0);
    QCOMPARE(opened, std::string());
    QVERIFY(withoutLocks);
    QVERIFY(!link.withoutLocks);  // the new book's
    QCOMPARE(Snapshot(r), Snapshot(Opened(folder.filePath("new.bdx"))));
    QCOMPARE(saved, "Папка не поддерживает блокировку файлов: книгу в этой папке нельзя изменить, "
                    "не рискуя записью другой программы, которая её открыла. Книга не тронута; "
                    "сохраните её как новую книгу, под другим именем");
    QCOMPARE(ReadAll(w.path), book);
    QCOMPARE(asNew, std::string());
    QCOMPARE(Opened(folder.filePath("new.bdx")).StringGrid2.Cells(3, 1), "405");
  }
};

QTEST_APPLESS_MAIN(TestBookSaves)
#include "test_book_saves.moc"
