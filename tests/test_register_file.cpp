#include <QtTest>
#include <cerrno>

#include <map>

#include "register/statement.h"
#include "register/table.h"
#include "register_file/book/book.h"
#include "register_file/book/shared_book.h"
#include "register_file/files/locks.h"
#include "register_file/files/safe_save.h"
#include "register_file/records/commands.h"
#include "fake_files.h"
#include "test_util.h"

using namespace regfile;

namespace {

reg::Table RegisterWith(const std::vector<std::array<std::string, 4>>& entries) {
  reg::Table t(5, 2);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    t.SetRowCount(row + 2);
    t.SetCells(0, row, std::to_string(row));
    for (int c = 1; c <= 4; ++c) t.SetCells(c, row, entries[i][c - 1]);
  }
  return t;
}

QByteArray Hex(const QByteArray& bytes, int from, int count) {
  return bytes.mid(from, count).toHex(' ').toUpper();
}

QByteArray Snapshot(const reg::Table& t, int rows = 12) {
  QByteArray s = QByteArray::number(t.RowCount());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 5; ++c) s += '|' + B(std::string(t.Cells(c, r)));
  return s;
}

std::string Name26() {
  return W("Абвгдеёжзийклмнопрстуфхцчш");
}

QStringList EntriesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// A system's byte-range locks as a table of the ranges held, refusing the locks a test names.
// Where locks do not convert (Windows), a second lock on a range held is one more lock beside it.
struct FakeByteLocks : regfile::ByteLocks {
  bool converts = true;
  QStringList refused;  // "pending:r", "shared:w", ...
  std::map<uint64_t, QStringList> held;  // by offset: "r" or "w" for each lock held there

  static QString Name(uint64_t offset) {
    return offset == regfile::kPendingByte ? "pending"
           : offset == regfile::kReservedByte ? "reserved"
                                              : "shared";
  }
  int LockRange(uint64_t offset, uint64_t, bool write) override {
    const QString kind = write ? "w" : "r";
    if (refused.contains(Name(offset) + ":" + kind)) return regfile::kLocked;
    QStringList& locks = held[offset];
    if (converts) locks.clear();
    locks << kind;
    return regfile::kOk;
  }
  int UnlockRange(uint64_t offset, uint64_t) override {
    held.erase(offset);
    return regfile::kOk;
  }
  bool Converts() const override { return converts; }
  // "pending:w reserved:w shared:r", in the order of the bytes.
  QString Held() const {
    QStringList all;
    for (const auto& [offset, locks] : held)
      if (!locks.isEmpty()) all << Name(offset) + ":" + locks.join(",");
    return all.join(' ');
  }
};

}  // namespace

class TestRegisterFile : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString Path(const char* name) { return dir_.filePath(name); }

 private slots:
  // SQLite's lock as one state machine over a system's byte-range locks, with locks that convert
  // (POSIX) and locks that do not (Windows): each step's ranges, a refused step leaving the level
  // reached and exactly the ranges it holds (never a read lock given up and still believed held,
  // never one lock stacked on another).
  void lockLevelsAndTheirBytes_data() {
    QTest::addColumn<bool>("converts");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("steps");  // the levels asked for in turn
    QTest::addColumn<int>("code");       // of the last step
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("held");
    for (const bool converts : {true, false}) {
      const char* how = converts ? "converting locks: " : "locks given up first: ";
      auto row = [&](const char* name) -> QTestData& {
        return QTest::newRow(qPrintable(how + QString(name))) << converts;
      };
      row("a reader") << "" << "shared" << 0 << "shared" << "shared:r";
      row("a writer from nothing")
          << "" << "exclusive" << 0 << "exclusive" << "pending:w reserved:w shared:w";
      row("a writer, then down to reading")
          << "" << "exclusive shared" << 0 << "shared" << "shared:r";
      row("a writer, then nothing") << "" << "exclusive none" << 0 << "none" << "";
      row("a reader refused while a writer waits")
          << "pending:r" << "shared" << int(regfile::kLocked) << "none" << "";
      row("a writer refused the reserved byte keeps reading")
          << "reserved:w" << "shared exclusive" << int(regfile::kLocked) << "shared" << "shared:r";
      row("a writer waiting for a reader keeps the pending byte and its read lock")
          << "shared:w" << "shared exclusive" << int(regfile::kLocked) << "pending"
          << "pending:w reserved:w shared:r";
      row("a writer waiting, then nothing")
          << "shared:w" << "exclusive none" << 0 << "none" << "";
    }
  }
  void lockLevelsAndTheirBytes() {
    QFETCH(bool, converts);
    QFETCH(QString, refused);
    QFETCH(QString, steps);
    QFETCH(int, code);
    QFETCH(QString, level);
    QFETCH(QString, held);
    const QStringList levels{"none", "shared", "reserved", "pending", "exclusive"};
    FakeByteLocks bytes;
    bytes.converts = converts;
    bytes.refused = refused.split(' ', Qt::SkipEmptyParts);
    regfile::SqliteLock lock;
    int last = regfile::kOk;
    for (const QString& step : steps.split(' '))
      last = lock.Take(bytes, regfile::LockLevel(levels.indexOf(step)));
    QCOMPARE(last, code);
    QCOMPARE(levels[int(lock.Level())], level);
    QCOMPARE(bytes.Held(), held);
  }

  void workedExampleByteForByte() {
    const auto t = RegisterWith(
        {{W("Ф.И.О."), W("Откуда"), W("Дата входа"), W("Дата выхода")}, {Name26(), "", "", ""}});
    SaveRegister(t, S(Path("example.bd")));
    const QByteArray f = ReadAll(Path("example.bd"));
    QCOMPARE(f.size(), 3420);
    auto rec = [&](int k) { return f.mid(k * 380, 380); };
    QCOMPARE(Hex(rec(0), 372, 4), QByteArray("02 00 00 00"));
    QCOMPARE(Hex(rec(1), 0, 7), QByteArray("06 D4 2E C8 2E CE 2E"));
    QCOMPARE(Hex(rec(2), 63, 7), QByteArray("06 CE F2 EA F3 E4 E0"));
    QCOMPARE(Hex(rec(3), 126, 11), QByteArray("0A C4 E0 F2 E0 20 E2 F5 EE E4 E0"));
    QCOMPARE(Hex(rec(4), 189, 12), QByteArray("0B C4 E0 F2 E0 20 E2 FB F5 EE E4 E0"));
    QCOMPARE(Hex(rec(5), 21, 1), QByteArray("14"));
    QCOMPARE(rec(5).mid(22, 20), B(Name26().substr(0, 20)));
    QCOMPARE(Hex(rec(6), 84, 1), QByteArray("00"));
    QCOMPARE(Hex(rec(7), 147, 1), QByteArray("00"));
    QCOMPARE(Hex(rec(8), 210, 1), QByteArray("00"));
    // The working record is never cleared: record 8 still holds the count and earlier slots.
    QCOMPARE(Hex(rec(8), 372, 4), QByteArray("02 00 00 00"));
    QCOMPARE(rec(8).mid(0, 7), rec(1).mid(0, 7));
    QCOMPARE(rec(8).mid(21, 21), rec(5).mid(21, 21));
    QCOMPARE(rec(8).mid(63, 7), rec(2).mid(63, 7));
    QCOMPARE(rec(8).mid(126, 11), rec(3).mid(126, 11));
    QCOMPARE(rec(8).mid(189, 12), rec(4).mid(189, 12));

    reg::Table back(5, 2);
    OpenRegister(back, S(Path("example.bd")));
    QCOMPARE(back.RowCount(), 4);
    QCOMPARE(back.Cells(1, 2), Name26().substr(0, 20));
    QCOMPARE(back.Cells(4, 1), W("Дата выхода"));
    QVERIFY(back.Cells(0, 1).empty());  // numbers are not stored
  }

  void nineEntriesFillTheFormat() {
    std::vector<std::array<std::string, 4>> entries;
    for (int i = 1; i <= 9; ++i) {
      // Appended, not "n" + std::to_string(i): GCC 12 at -O3 wrongly warns that the insert
      // behind a literal put before a temporary string may overlap (GCC bug 105329).
      const std::string number = std::to_string(i);
      entries.push_back(
          {std::string("n").append(number), "o", "e", std::string("x").append(number)});
    }
    SaveRegister(RegisterWith(entries), S(Path("nine.bd")));
    const QByteArray f = ReadAll(Path("nine.bd"));
    QCOMPARE(f.size(), 14060);
    QCOMPARE(Hex(f, 372, 4), QByteArray("09 00 00 00"));
    QCOMPARE(f.mid(36 * 380 + 357, 3), QByteArray("\x02x9", 3));  // cell (4, 9) over the count
    reg::Table back(5, 2);
    OpenRegister(back, S(Path("nine.bd")));
    QCOMPARE(back.RowCount(), 11);
    QCOMPARE(back.Cells(4, 9), "x9");
    QCOMPARE(back.Cells(1, 4), "n4");
  }

  void textLengths_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("stored");
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("twenty") << 20 << 20;
    QTest::newRow("twenty-six") << 26 << 20;
  }
  void textLengths() {
    QFETCH(int, length);
    QFETCH(int, stored);
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i);
    SaveRegister(RegisterWith({{text, "", "", ""}}), S(Path("len.bd")));
    const QByteArray f = ReadAll(Path("len.bd"));
    QCOMPARE(f.size(), 380 * 5);
    QCOMPARE(int(static_cast<unsigned char>(f[380])), stored);
    QCOMPARE(f.mid(381, stored), B(text.substr(0, stored)));
    reg::Table back(5, 2);
    OpenRegister(back, S(Path("len.bd")));
    QCOMPARE(back.Cells(1, 1), text.substr(0, stored));
  }

  void emptyRegisterIsOneRecord() {
    SaveRegister(reg::Table(5, 2), S(Path("empty.bd")));
    QCOMPARE(ReadAll(Path("empty.bd")), QByteArray(380, '\0'));
    auto t = RegisterWith({{"a", "b", "c", "d"}});
    OpenRegister(t, S(Path("empty.bd")));
    QCOMPARE(t.RowCount(), 2);
    QCOMPARE(t.Cells(1, 1), "a");  // hidden, unchanged
  }

  void extraRecordsAreNeverRead() {
    SaveRegister(RegisterWith({{"a", "b", "c", "d"}, {"e", "f", "g", "h"}}), S(Path("two.bd")));
    // Three more records that would be refused if read (length bytes 0xFF everywhere).
    WriteAll(Path("twelve.bd"), ReadAll(Path("two.bd")) + QByteArray(3 * 380, '\xFF') + "tail");
    reg::Table t(5, 2);
    OpenRegister(t, S(Path("twelve.bd")));
    QCOMPARE(t.RowCount(), 4);
    QCOMPARE(t.Cells(4, 2), "h");
  }

  void openReplacesOnlyColumnsOneToFour() {
    SaveRegister(RegisterWith({{"new", "o", "e", "x"}}), S(Path("one.bd")));
    auto t = RegisterWith(
        {{"a1", "b1", "c1", "d1"}, {"a2", "b2", "c2", "d2"}, {"a3", "b3", "c3", "d3"}});
    OpenRegister(t, S(Path("one.bd")));
    QCOMPARE(t.RowCount(), 3);
    QCOMPARE(t.Cells(0, 1), "1");
    QCOMPARE(t.Cells(1, 1), "new");
    QCOMPARE(t.Cells(1, 2), "a2");  // the entry row still shows the old second entry
    QCOMPARE(t.Cells(1, 3), "a3");  // hidden, kept
  }

  void badFilesLeaveTheTableUnchanged_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("message");
    QByteArray header3(380, '\0');
    header3[372] = 3;
    QByteArray count10(380, '\0');
    count10[372] = 10;
    QByteArray countMinus(380, '\0');
    countMinus[372] = countMinus[373] = countMinus[374] = countMinus[375] = '\xFF';
    QByteArray header1(380, '\0');
    header1[372] = 1;
    QByteArray longSlot = header1 + QByteArray(380, '\0') + QByteArray(380, '\0');
    longSlot[2 * 380 + 63] = 21;  // cell (2, 1) claims 21 characters
    longSlot += QByteArray(2 * 380, '\0');
    const QByteArray damaged = B(W("Файл повреждён или не является файлом реестра"));
    QTest::newRow("empty file") << QByteArray() << QByteArray("Read beyond end of file");
    QTest::newRow("short header") << QByteArray(379, '\0') << QByteArray("Read beyond end of file");
    QTest::newRow("3 entries, 9 records")
        << header3 + QByteArray(8 * 380, '\0') << QByteArray("Read beyond end of file");
    QTest::newRow("last record short")
        << header1 + QByteArray(4 * 380 - 1, '\0') << QByteArray("Read beyond end of file");
    QTest::newRow("count 10") << count10 + QByteArray(40 * 380, '\0') << damaged;
    QTest::newRow("count -1") << countMinus << damaged;
    QTest::newRow("length 21") << longSlot << damaged;
  }
  void badFilesLeaveTheTableUnchanged() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, message);
    WriteAll(Path("bad.bd"), bytes);
    auto t = RegisterWith(
        {{"a1", "b1", "c1", "d1"}, {"a2", "b2", "c2", "d2"}, {"a3", "b3", "c3", "d3"}});
    const QByteArray before = Snapshot(t);
    QCOMPARE(B(FailureOf([&] { OpenRegister(t, S(Path("bad.bd"))); })), message);
    QCOMPARE(Snapshot(t), before);
  }

  void systemFailuresGetTheirMessages() {
    reg::Table t(5, 2);
    auto openMessage = [&](const QString& p) { return FailureOf([&] { OpenRegister(t, S(p)); }); };
    QCOMPARE(openMessage(Path("missing.bd")), std::string("File not found"));
    QCOMPARE(openMessage(Path("no-folder/x.bd")), std::string("Invalid filename"));
    QCOMPARE(openMessage(dir_.path()), std::string("File access denied"));  // a folder
    auto saveMessage = [&](const QString& p) { return FailureOf([&] { SaveRegister(t, S(p)); }); };
    QCOMPARE(saveMessage(Path("no-folder/x.bd")), std::string("Invalid filename"));
    QCOMPARE(saveMessage(dir_.path()), std::string("File access denied"));
  }

  void tooManyEntriesTouchNoFile() {
    std::vector<std::array<std::string, 4>> ten(10, {"a", "b", "c", "d"});
    SaveRegister(RegisterWith({{"old", "", "", ""}}), S(Path("keep.bd")));
    const QByteArray before = ReadAll(Path("keep.bd"));
    QCOMPARE(B(FailureOf([&] { SaveRegister(RegisterWith(ten), S(Path("keep.bd"))); })),
             B(W("Файл вмещает не более 9 записей (в таблице 10); книга реестра (.bdx) вмещает "
                 "любое число записей")));
    QCOMPARE(ReadAll(Path("keep.bd")), before);
    QVERIFY(FailureOf([&] { SaveRegister(RegisterWith(ten), S(Path("new.bd"))); }).size() > 0);
    QVERIFY(!QFile::exists(Path("new.bd")));
  }

  void failedSaveKeepsTheEarlierFile_data() {
    QTest::addColumn<int>("failWrite");
    QTest::addColumn<bool>("failFlush");
    QTest::addColumn<int>("checkCode");
    QTest::addColumn<QByteArray>("message");
    // Three entries: 13 writes.
    QTest::newRow("first write") << 1 << false << 0 << QByteArray("Disk full");
    QTest::newRow("middle write") << 7 << false << 0 << QByteArray("Disk full");
    QTest::newRow("last write") << 13 << false << 0 << QByteArray("Disk full");
    QTest::newRow("flush") << 0 << true << 0 << QByteArray("I/O error 5");
    QTest::newRow("target read-only") << 0 << false << 5 << QByteArray("File access denied");
  }
  void failedSaveKeepsTheEarlierFile() {
    QFETCH(int, failWrite);
    QFETCH(bool, failFlush);
    QFETCH(int, checkCode);
    QFETCH(QByteArray, message);
    QTemporaryDir folder;
    const QString target = folder.filePath("ledger.bd");
    SaveRegister(RegisterWith({{"earlier", "x", "y", "z"}}), S(target));
    const QByteArray before = ReadAll(target);
    Faults f;
    f.failWrite = failWrite;
    f.failFlush = failFlush;
    f.checkCode = checkCode;
    FaultyFiles files(f);
    const auto t = RegisterWith({{"a", "b", "c", "d"}, {"e", "f", "g", "h"}, {"i", "j", "k", "l"}});
    QCOMPARE(B(FailureOf<reg::EInOutError>([&] { SaveRegister(t, S(target), files); })), message);
    QCOMPARE(ReadAll(target), before);
    QCOMPARE(EntriesIn(folder.path()), QStringList{"ledger.bd"});
  }

  // A book's save fails at any step: the message of the failed step, the old book as it was (or
  // no book), nothing else left in the folder, the window's operations not taken as saved. A new
  // book is written beside its name and put in place; the new contents of another book are written
  // in work space, then copied into it by SQLite; the window's own book gets its operations in
  // SQLite's transaction, which a failed write of SQLite's rolls back.
  void failedBookSaveKeepsTheEarlierBook_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("failWrite");    // the file access's write to fail
    QTest::addColumn<bool>("failFlush");
    QTest::addColumn<int>("sqliteWrite");  // SQLite's write to fail
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("checkCode");    // what the check that the file may be written says
    // -1: a number cell of the window holds no number.
    QTest::newRow("another book, a cell it cannot hold")
        << "other" << 0 << false << -1
        << B(W("В строке 1 ячейка «number» держит не число: книга такой не вмещает")) << 0;
    // In the program's words, naming the book.
    const QByteArray full = B(W("Книга «ledger.bdx» не сохранена: на диске не хватило места. Файл "
                                "остался таким, каким был"));
    QTest::newRow("new book, first write") << "new" << 1 << false << 0 << full << 0;
    QTest::newRow("new book, third write") << "new" << 3 << false << 0 << full << 0;
    QTest::newRow("new book, flush")
        << "new" << 0 << true << 0
        << B(W("Книга «ledger.bdx» не сохранена: ошибка ввода-вывода 5. Файл остался таким, "
               "каким был")) << 0;
    QTest::newRow("another book, first write of the new contents")
        << "other" << 1 << false << 0 << full << 0;
    QTest::newRow("another book, third write of the new contents")
        << "other" << 3 << false << 0 << full << 0;
    for (const int n : {1, 2, 3, 5}) {
      QTest::newRow(qPrintable(QString("another book, SQLite's write %1").arg(n)))
          << "other" << 0 << false << n << full << 0;
      QTest::newRow(qPrintable(QString("its book, SQLite's write %1").arg(n)))
          << "its" << 0 << false << n << full << 0;
    }
    for (const char* target : {"its", "other", "new"}) {
      QTest::newRow(qPrintable(QString("%1 book, the file or its folder read-only").arg(target)))
          << target << 0 << false << 0
          << B(W("Книга «ledger.bdx» не сохранена: нет права записать файл (он или его папка "
                 "только для чтения). Файл остался таким, каким был"))
          << int{kAccessDenied};
    }
  }
  void failedBookSaveKeepsTheEarlierBook() {
    QFETCH(QString, target);
    QFETCH(int, failWrite);
    QFETCH(bool, failFlush);
    QFETCH(int, sqliteWrite);
    QFETCH(QByteArray, message);
    QFETCH(int, checkCode);
    QTemporaryDir folder;
    const QString path = folder.filePath("ledger.bdx");
    reg::Register earlier;
    earlier.FormCreate("");
    earlier.Button1Click({"earlier", "", "", ""});
    if (target != "new") book::SaveBook(earlier, S(path));
    const QByteArray before = ReadAll(path);
    reg::Register window;
    window.FormCreate("");
    book::BookLink link;
    if (target == "its") book::OpenBook(window, S(path), link);
    for (int i = 0; i < 3000; ++i) window.Button1Click({"a longer name of an entry", "o", "d", "e"});
    window.TabbedNotebook1Change();
    window.Button2Click("1", 0, "50");
    if (sqliteWrite < 0) window.StringGrid1.SetCells(0, 1, "x1");
    const std::size_t saved = window.journal.Saved();
    Faults f;
    f.failWrite = failWrite;
    f.failFlush = failFlush;
    f.checkCode = checkCode;
    FaultyFiles files(f);
    book::SetSqliteWriteHook([&](int write) { return write == sqliteWrite; });
    const QByteArray failure =
        B(FailureOf([&] { book::SaveBook(window, S(path), link, {}, files); }));
    book::SetSqliteWriteHook({});
    QCOMPARE(failure, message);
    QCOMPARE(ReadAll(path), before);
    QCOMPARE(EntriesIn(folder.path()), target == "new" ? QStringList() : QStringList{"ledger.bdx"});
    QCOMPARE(window.journal.Saved(), saved);
  }

  // Where the folder takes no new file, the save of a .bd file writes over the file in place,
  // keeping the old contents in the keeping folder meanwhile (a book is written in place by
  // SQLite, in its own transaction). A failure at any step writes them back and says so,
  // leaving nothing else; where they cannot be written back, the kept copy stays and is named;
  // where they cannot be kept, nothing is touched.
  void inPlaceSaveFailuresPutTheOldContentsBack_data() {
    QTest::addColumn<int>("failWrite");
    QTest::addColumn<bool>("failFlush");
    QTest::addColumn<bool>("failWriteBack");
    QTest::addColumn<bool>("noKeepingFolder");
    QTest::addColumn<QString>("message");  // %1: the kept copy, %2: the keeping folder
    const QString back = ". Файл записывался поверх него самого; его прежнее содержимое возвращено";
    QTest::newRow(".bd, saved") << 0 << false << false << false << QString();
    QTest::newRow(".bd, first write") << 1 << false << false << false << "Disk full" + back;
    QTest::newRow(".bd, middle write") << 7 << false << false << false << "Disk full" + back;
    QTest::newRow(".bd, flush") << 0 << true << false << false << "I/O error 5" + back;
    QTest::newRow(".bd, write back fails too")
        << 2 << false << true << false
        << "Disk full. Файл записывался поверх него самого, и вернуть его прежнее содержимое не "
           "удалось (Disk full): оно сохранено в «%1»";
    QTest::newRow(".bd, old contents cannot be kept")
        << 0 << false << false << true
        << "Invalid filename. Файл можно записать только поверх него самого, а его прежнее "
           "содержимое не удалось сохранить в папке «%2»: файл не тронут";
  }
  void inPlaceSaveFailuresPutTheOldContentsBack() {
    QFETCH(int, failWrite);
    QFETCH(bool, failFlush);
    QFETCH(bool, failWriteBack);
    QFETCH(bool, noKeepingFolder);
    QFETCH(QString, message);
    QTemporaryDir folder, keeping;
    const QString target = folder.filePath("ledger.bd");
    reg::Register earlier, later;
    earlier.FormCreate("");
    earlier.Button1Click({"earlier", "x", "y", "z"});
    later.FormCreate("");
    for (const char* name : {"a", "e", "i"}) later.Button1Click({name, "b", "c", "d"});
    SaveRegister(earlier.StringGrid1, S(target));
    const QByteArray before = ReadAll(target);
    Faults f;
    f.createCode = kAccessDenied;  // the folder takes no new file
    f.failWrite = failWrite;
    f.failFlush = failFlush;
    f.failWriteBack = failWriteBack;
    // A folder that cannot be made: a file stands where its parent folder would be.
    QTemporaryDir elsewhere;
    WriteAll(elsewhere.filePath("a file"), "x");
    f.keepingFolder =
        S(noKeepingFolder ? elsewhere.filePath("a file/missing") : keeping.path());
    FaultyFiles files(f);
    const std::string failure =
        FailureOf([&] { SaveRegister(later.StringGrid1, S(target), files); });
    // The copy a failed write-back leaves is the one file in the keeping folder.
    const QStringList left = EntriesIn(keeping.path());
    const std::string kept =
        left.size() == 1 ? S(QDir(keeping.path()).filePath(left.front())) : std::string();
    QCOMPARE(QString::fromUtf8(reg::cp1251::ToUtf8(failure)),
             QString(message)
                 .replace("%1", QString::fromStdString(kept))
                 .replace("%2", QString::fromStdString(f.keepingFolder)));
    QCOMPARE(EntriesIn(folder.path()), QStringList{QFileInfo(target).fileName()});
    if (message.isEmpty()) {
      reg::Register back;
      back.FormCreate("");
      OpenRegister(back.StringGrid1, S(target));
      QCOMPARE(back.StringGrid1.Cells(1, 3), "i");
    } else if (!failWriteBack) {
      QCOMPARE(ReadAll(target), before);
    }
    if (failWriteBack) {
      QCOMPARE(ReadAll(QString::fromStdString(kept)), before);
      QCOMPARE(EntriesIn(keeping.path()).size(), 1);
    } else {
      QCOMPARE(EntriesIn(keeping.path()), QStringList());
    }
  }

  // A save in place that its user cancels (an export written over a file whose folder takes no
  // new file) puts the old contents back and ends quietly: the cancel, and no failure to show.
  void cancelledSaveInPlaceEndsQuietly() {
    QTemporaryDir folder, keeping;
    const QString target = folder.filePath("statement.csv");
    WriteAll(target, "old contents");
    Faults f;
    f.createCode = kAccessDenied;  // the folder takes no new file
    f.keepingFolder = S(keeping.path());
    FaultyFiles files(f);
    bool cancelled = false;
    const std::string failure = FailureOf([&] {
      try {
        SaveReplacing(S(target), files, [](SharedFile& file) {
          Check(file.WriteBytes("new", 3));
          throw reg::ExportCancelled();
        });
      } catch (const reg::Cancelled&) {
        cancelled = true;
      }
    });
    QCOMPARE(failure, std::string());
    QVERIFY(cancelled);
    QCOMPARE(ReadAll(target), QByteArray("old contents"));
    QCOMPARE(EntriesIn(keeping.path()), QStringList());
  }

  void saveReplacesALongerFileWhole() {
    std::vector<std::array<std::string, 4>> five(5, {"a", "b", "c", "d"});
    SaveRegister(RegisterWith(five), S(Path("over.bd")));
    SaveRegister(RegisterWith({{"one", "", "", ""}}), S(Path("over.bd")));
    QCOMPARE(ReadAll(Path("over.bd")).size(), 5 * 380);
    QCOMPARE(EntriesIn(dir_.path()).filter("over").size(), 1);
  }
};

QTEST_APPLESS_MAIN(TestRegisterFile)
#include "test_register_file.moc"
