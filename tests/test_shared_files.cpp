// Files shared with other programs and other copies of this one, each a real second process (locks
// belong to processes): SQLite's locks and side files, two saves at once, files that keep their
// other names, ACLs and attributes, shared folders, and where a save in place keeps the old file.
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <vector>

#include "fake_files.h"
#include "register/register_state.h"
#include "register_file/book/book.h"
#include "register_file/records/commands.h"
#include "register_file/files/safe_save.h"
#include "register_file/files/save_faults.h"
#include "register_file/book/sqlite_api.h"
#include "crafted_books.h"
#include "sqlite_tool.h"
#include "test_util.h"

using namespace regfile;

namespace {

constexpr unsigned kNobody = 65534, kUser = 12346, kTeam = 12345;

const sqlite::Api& Sql() {
  return sqlite::Load();
}

// A second process running `f`, as this user or (uid != 0, this process being root) as user `uid`
// of group `gid`, also a member of `groups`. `f` gets a descriptor on which it tells the test it
// is ready (Ready); the process ends with 0 where `f` returned true.
class Child {
 public:
  explicit Child(const std::function<bool(int ready)>& f, unsigned uid = 0, unsigned gid = 0,
                 std::vector<unsigned> groups = {}) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      if (uid != 0 && ::geteuid() == 0) {
        std::vector<gid_t> ids(groups.begin(), groups.end());
        if (::setgroups(ids.size(), ids.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
          ::_exit(3);
      }
      bool passed = false;
      try {
        passed = f(ends[1]);
      } catch (...) {
      }
      ::_exit(passed ? 0 : 1);
    }
    ::close(ends[1]);
    ready_ = ends[0];
  }
  ~Child() {
    if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL), Ended();
    if (ready_ >= 0) ::close(ready_);
  }
  // Waits (at most 20 s) until the child says it is ready.
  bool WaitReady() {
    pollfd p{ready_, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, 20000) == 1 && ::read(ready_, &byte, 1) == 1;
  }
  // Waits for the child's end: true when `f` returned true.
  bool Ended() {
    ended_ = true;
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  bool ended_ = false;
};

void Ready(int fd) {
  if (::write(fd, "r", 1) != 1) ::_exit(4);
}

using Tool = SqliteTool;

// A tool in another process writing the book: `begin` (BEGIN IMMEDIATE or EXCLUSIVE) and a change
// of the first entry's name to "tool", held `holdMs` ms, then committed; the process ends with 0
// where the tool was told its commit went through.
Child ToolWriting(const QString& file, const char* begin, int holdMs) {
  return Child([file, begin, holdMs](int ready) {
    Tool t(file);
    if (t.Run(std::string(begin) + "; UPDATE entries SET full_name = 'tool' WHERE row = 1;") !=
        SQLITE_OK) {
      return false;
    }
    Ready(ready);
    ::usleep(static_cast<useconds_t>(holdMs) * 1000);
    return t.Run("COMMIT") == SQLITE_OK;
  });
}

// A program whose first entry is named `name`.
reg::Register Named(const char* name) {
  reg::Register p;
  p.FormCreate("16.12.2026");
  p.Button1Click({name, "b", "c", "d"});
  return p;
}

// The first entry's name in the book, as the program reads it ("" where it refuses the book).
QString FirstName(const QString& path) {
  reg::Register back;
  back.FormCreate("");
  try {
    book::OpenBook(back, S(path));
  } catch (const reg::Exception& e) {
    return "refused: " + Utf8(e.Message());
  }
  return Utf8(std::string(back.StringGrid1.Cells(1, 1)));
}

QStringList FilesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

int Shell(const QString& command) {
  return std::system(command.toLocal8Bit().constData());
}

QByteArray Xattr(const QString& path, const char* name) {
  char value[256];
  const ssize_t got = ::getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
  return got < 0 ? QByteArray("none") : QByteArray(value, static_cast<int>(got));
}


// Waits (at most 20 s) until the file `path` is there: a signal between processes.
bool WaitFor(const QString& path) {
  for (int i = 0; i < 2000 && !QFileInfo::exists(path); ++i) ::usleep(10'000);
  return QFileInfo::exists(path);
}

// A window of the program: its tables, and its book as it last opened or saved it.
struct Window {
  reg::Register r;
  book::BookLink link;
  Window() { r.FormCreate("16.12.2026"); }
  void Open(const QString& path) { book::OpenBook(r, S(path), link); }
  book::SaveOutcome Save(const QString& path) { return book::SaveBook(r, S(path), link); }
};

// A book of `entries` entries, each of three dues and a name, its first entry paid `paid`.
void MakeBook(const QString& path, int entries, bool log) {
  reg::Register p;
  p.FormCreate("16.12.2026");
  for (int i = 1; i <= entries; ++i) p.Button1Click({"entry " + std::to_string(i), "o", "", ""});
  p.TabbedNotebook1Change();
  book::SaveBook(p, S(path));
  if (log) Tool(path).Run("PRAGMA journal_mode = WAL");
}

}  // namespace

class TestSharedFiles : public QObject {
  Q_OBJECT

 private slots:
  // Two copies of the program save one file at once: the new file without a name, with a name of
  // its own, and written in place (the folder takes no new file). The first save is slow; the
  // second begins while the first writes. The file is the second save's, whole, both saves say
  // they succeeded, and nothing else is left in the folder.
  void twoSavesAtOnce_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("nameless new file") << "nameless";
    QTest::newRow("named new file") << "named";
    QTest::newRow("in place") << "in place";
  }
  void twoSavesAtOnce() {
    QFETCH(QString, way);
    QTemporaryDir folder, state;
    const QString file = folder.filePath("ledger.bd");
    WriteAll(file, "old");
    const QByteArray first(1 << 20, 'a'), second(1 << 20, 'b');
    const StepHook hook([&](SaveStep at) {
      return at == SaveStep::CreateUnnamed && way == "named" ? EOPNOTSUPP : 0;
    });
    unsigned uid = 0;
    if (way == "in place") {
      if (::geteuid() != 0) QSKIP("only root may give the file to another user");
      QCOMPARE(::chown(QFile::encodeName(file).constData(), kNobody, kNobody), 0);
      QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0666), 0);
      QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 0555), 0);
      QCOMPARE(::chmod(QFile::encodeName(state.path()).constData(), 01777), 0);
      uid = kNobody;
    }
    const Environment home("XDG_STATE_HOME", QFile::encodeName(state.path()));
    auto save = [&](const QByteArray& contents, bool slow) {
      return [&, contents, slow](int ready) {
        SaveReplacing(S(file), SystemFiles(), [&](SharedFile& f) {
          Ready(ready);
          Check(f.WriteBytes(contents.data(), contents.size() / 2));
          if (slow) ::usleep(700'000);
          Check(f.WriteBytes(contents.data() + contents.size() / 2, contents.size() / 2));
        });
        return true;
      };
    };
    Child one(save(first, true), uid, uid);
    QVERIFY(one.WaitReady());
    Child two(save(second, false), uid, uid);
    const bool oneSaved = one.Ended(), twoSaved = two.Ended();
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    QVERIFY(oneSaved);
    QVERIFY(twoSaved);
    QVERIFY(ReadAll(file) == second);
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bd"});
  }

  // A tool holds SQLite's write lock on the book (a write transaction): the save waits for it.
  // Where the tool commits within the wait, the save follows; where it holds on, the save is
  // refused with a message, and the tool's commit lands in the book.
  void writerHoldsSqlitesWriteLock_data() {
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("cancel");  // the user cancels the wait
    QTest::newRow("the writer commits while the save waits") << 300 << 10000 << false;
    QTest::newRow("the writer holds on past the wait") << 2500 << 400 << false;
    QTest::newRow("the user cancels the wait") << 2500 << 10000 << true;
  }
  void writerHoldsSqlitesWriteLock() {
    QFETCH(int, holdMs);
    QFETCH(int, waitMs);
    QFETCH(bool, cancel);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    book::SaveBook(Named("old"), S(file));
    Child tool = ToolWriting(file, "BEGIN IMMEDIATE", holdMs);
    QVERIFY(tool.WaitReady());
    const LockWait wait(waitMs);
    int64_t waited = 0;
    bool cancelled = false;
    const std::string failure = FailureOf([&] {
      try {
        book::SaveBook(Named("saved"), S(file), [&](int64_t done, int64_t) {
          waited = done;
          if (cancel && done >= 200) throw book::Cancelled();
        });
      } catch (const book::Cancelled&) {
        cancelled = true;
      }
    });
    QVERIFY(tool.Ended());
    QCOMPARE(cancelled, cancel);
    if (cancel) {
      QCOMPARE(Utf8(failure), QString());
      QCOMPARE(FirstName(file), "tool");  // the tool's commit is in the book, not the save
    } else if (holdMs < waitMs) {
      QCOMPARE(Utf8(failure), QString());
      QCOMPARE(FirstName(file), "saved");
    } else {
      QVERIFY2(Utf8(failure).startsWith("Файл открыт для записи в другой программе: сохранение "
                                        "отменено, книга не тронута"),
               qPrintable(Utf8(failure)));
      QCOMPARE(FirstName(file), "tool");  // the tool's commit is in the book
    }
    QVERIFY(waited > 0);  // the wait was shown
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bdx"});
  }

  // The program holds SQLite's shared lock while it reads: a tool cannot begin to write meanwhile.
  // And a copy of the program saving a record file keeps another copy from reading it half-saved.
  void openHoldsTheSharedLock() {
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    book::SaveBook(Named("old"), S(file));
    std::unique_ptr<SharedFile> reading;
    QCOMPARE(SystemFiles().OpenForReading(S(file), reading), int(kOk));
    QCOMPARE(LockOrRefuse(*reading, LockLevel::Shared), int(kOk));
    Child blocked([&](int) {
      Tool t(file);
      return t.Run("BEGIN EXCLUSIVE") == SQLITE_BUSY;
    });
    QVERIFY(blocked.Ended());
    reading->Close();
    Child free([&](int) {
      Tool t(file);
      return t.Run("BEGIN EXCLUSIVE; COMMIT;") == SQLITE_OK;
    });
    QVERIFY(free.Ended());

    const QString bd = folder.filePath("ledger.bd");
    SaveRegister(reg::Table(5, 3), S(bd));
    Child saving([&](int ready) {
      SaveReplacing(S(bd), SystemFiles(), [&](SharedFile& f) {
        Ready(ready);
        ::usleep(1'500'000);
        Check(f.WriteBytes("x", 1));
      });
      return true;
    });
    QVERIFY(saving.WaitReady());
    const LockWait wait(300);
    reg::Table t(5, 2);
    QVERIFY2(Utf8(FailureOf([&] {
               OpenRegister(t, S(bd));
             })).startsWith("Файл открыт для записи в другой программе: он не открыт"),
             "the open must wait for the save, then refuse");
    QVERIFY(saving.Ended());

    // A tool writing the book (SQLite's exclusive lock): the open of the book waits, showing
    // that it waits as its progress, then refuses.
    Child writing = ToolWriting(file, "BEGIN EXCLUSIVE", 1'500);
    QVERIFY(writing.WaitReady());
    int64_t waited = 0;
    reg::Register opened;
    opened.FormCreate("");
    QVERIFY(Utf8(FailureOf([&] {
              book::OpenBook(opened, S(file), [&](int64_t done, int64_t) { waited = done; });
            })).startsWith("Файл открыт для записи в другой программе: он не открыт"));
    QVERIFY(waited > 0);
    QVERIFY(writing.Ended());
  }

  // SQLite's side files beside a book a tool left are SQLite's, and the save goes through SQLite:
  // a log the tool did not fold back into the book is read with it, a journal of a transaction it
  // did not finish (hot) is rolled back and removed, as SQLite does, also beside the file a link
  // points to. After the save every reader, a tool as well as the program, sees the saved book. A
  // file of such a name that is not SQLite's, or beside the link rather than its target, stays.
  void sqlitesSideFilesAreSqlites_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("a log with commits not in the book") << "-wal" << false;
    QTest::newRow("a hot journal") << "-journal" << false;
    QTest::newRow("a log beside a link's target") << "-wal" << true;
  }
  void sqlitesSideFilesAreSqlites() {
    QFETCH(QString, left);
    QFETCH(bool, throughLink);
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath("real"));
    const QString file = folder.filePath("real/ledger.bdx");
    const QString link = folder.filePath("link.bdx");
    QCOMPARE(::symlink("real/ledger.bdx", QFile::encodeName(link).constData()), 0);
    book::SaveBook(Named("old"), S(file));
    // The tool stops without closing the book.
    Child tool([&](int) {
      Tool t(file);
      if (left == "-wal") {
        return t.Run(
                   "PRAGMA journal_mode = WAL; UPDATE entries SET full_name = 'stale' "
                   "WHERE row = 1;") == SQLITE_OK &&
               (::raise(SIGKILL), true);
      }
      // Enough changed rows that SQLite spills them into the book before the commit.
      return t.Run(
                 "PRAGMA cache_size = 1; BEGIN; UPDATE entries SET full_name = 'torn';"
                 "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                 " INSERT INTO entries (row, full_name) SELECT i, printf('%.2000c', 'x') FROM "
                 "n;") == SQLITE_OK &&
             (::raise(SIGKILL), true);
    });
    tool.Ended();
    QVERIFY2(QFileInfo(file + left).size() > 0, "the tool left its side file");
    WriteAll(link + left, "a user's own file");  // beside the link: not the book's
    book::SaveBook(Named("saved"), S(throughLink ? link : file));
    if (left == "-journal") QVERIFY(!QFileInfo::exists(file + left));
    QCOMPARE(ReadAll(link + left), QByteArray("a user's own file"));
    QCOMPARE(FirstName(file), "saved");
    Tool reader(file);
    QCOMPARE(reader.Value("SELECT full_name FROM entries WHERE row = 1"), "saved");
    QCOMPARE(reader.Value("SELECT count(*) FROM entries"), "1");
    QCOMPARE(reader.Value("PRAGMA integrity_check"), "ok");
  }

  // A writer killed after SQLite began its journal and before it synced it leaves a journal whose
  // magic and count SQLite has not written yet (zeros) and the rest of its header written: no
  // longer hot, SQLite's own to remove, and a save goes through. A file of that name that only
  // begins with zeros stays, the save refused.
  void aJournalBegunAndNotSynced_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("sqlites");
    const auto Header = [](uint32_t sector, uint32_t page) {
      QByteArray h(12, '\0');
      for (const uint32_t word : {0x5738cfc6u, 8u, sector, page})
        for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>((word >> shift) & 0xFF);
      return h + QByteArray(static_cast<int>(sector) - 28, '\0') + QByteArray(4096, '\x5a');
    };
    QTest::newRow("SQLite's, sectors of 512") << Header(512, 65536) << true;
    QTest::newRow("SQLite's, sectors of 4096") << Header(4096, 4096) << true;
    QTest::newRow("a sector size no disk has") << Header(500, 65536) << false;
    QTest::newRow("a page size SQLite has not") << Header(512, 1000) << false;
    QTest::newRow("zeros, then a user's text") << QByteArray(12, '\0') + "notes of the user's own" << false;
  }
  void aJournalBegunAndNotSynced() {
    QFETCH(QByteArray, header);
    QFETCH(bool, sqlites);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    book::SaveBook(Named("old"), S(file));
    WriteAll(file + "-journal", header);
    const std::string failure = FailureOf([&] { book::SaveBook(Named("saved"), S(file)); });
    if (sqlites) {
      QCOMPARE(Utf8(failure), QString());
      QCOMPARE(FirstName(file), "saved");
      QVERIFY(!QFileInfo::exists(file + "-journal"));
    } else {
      QVERIFY2(Utf8(failure).startsWith("Рядом с книгой лежит файл «ledger.bdx-journal» с именем файла SQLite"),
               qPrintable(Utf8(failure)));
      QCOMPARE(FirstName(file), "old");
      QCOMPARE(ReadAll(file + "-journal"), header);
    }
  }

  // A file of a journal's name that is not SQLite's journal is nobody's to remove: a save refuses
  // saying so (SQLite would remove it), the book and the file as they were. Other files of a
  // save's side names stay too.
  void otherFilesOfSideNamesStay() {
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    book::SaveBook(Named("old"), S(file));
    const QByteArray before = ReadAll(file);
    WriteAll(file + "-journal", "notes");
    WriteAll(folder.filePath(".~ledger.bdx.new"), "a user's own file");
    QVERIFY2(Utf8(FailureOf([&] { book::SaveBook(Named("saved"), S(file)); }))
                 .startsWith("Рядом с книгой лежит файл «ledger.bdx-journal» с именем файла "
                             "SQLite, но он не SQLite, и SQLite записал бы поверх него. Книга не "
                             "тронута"),
             "refused, naming the file");
    QCOMPARE(ReadAll(file), before);
    QCOMPARE(ReadAll(file + "-journal"), QByteArray("notes"));
    QCOMPARE(ReadAll(folder.filePath(".~ledger.bdx.new")), QByteArray("a user's own file"));
  }

  // A tool commits numbered rows through SQLite, one after another, while the program opens the
  // book, adds an amount and saves it again and again (as one window, and as a window opened
  // afresh): every commit the tool was told went through is in the final book, and every amount
  // of the program too. In rollback mode and with a write-ahead log.
  void toolCommittingWhileTheProgramSaves_data() {
    QTest::addColumn<bool>("log");
    QTest::newRow("rollback journal") << false;
    QTest::newRow("write-ahead log") << true;
  }
  void toolCommittingWhileTheProgramSaves() {
    QFETCH(bool, log);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    MakeBook(file, 3, log);
    const QString told = folder.filePath("told"), stop = folder.filePath("stop");
    Child tool([&](int ready) {
      Tool t(file);
      t.Run("PRAGMA busy_timeout = 20000");
      std::FILE* out = std::fopen(S(told).c_str(), "w");
      Ready(ready);
      for (int i = 1; !QFileInfo::exists(stop); ++i) {
        const std::string n = std::to_string(i);
        if (t.Run("INSERT INTO entries (row, number, full_name) VALUES (" +
                  std::to_string(1'000'000 + i) + ", " + n + ", 'tool " + n + "')") == SQLITE_OK) {
          std::fprintf(out, "%d\n", i);
          std::fflush(out);
        }
        ::usleep(3'000);
      }
      std::fclose(out);
      return true;
    });
    QVERIFY(tool.WaitReady());
    const LockWait wait(20'000);
    constexpr int kRounds = 16;
    Window w;
    for (int round = 0; round < kRounds; ++round) {
      if (round % 4 == 0) {
        w = Window();
        w.Open(file);
      }
      w.r.Button2Click("1", 0, "1");
      const std::string failure = FailureOf([&] { w.Save(file); });
      QVERIFY2(failure.empty(), qPrintable(Utf8(failure)));
      ::usleep(30'000);  // the tool commits meanwhile too
    }
    WriteAll(stop, "");
    QVERIFY(tool.Ended());
    const QList<QByteArray> committed = ReadAll(told).split('\n');
    QVERIFY(committed.size() > kRounds);
    Tool reader(file);
    int found = 0;
    for (const QByteArray& i : committed) {
      if (i.isEmpty()) continue;
      found += reader.Value("SELECT count(*) FROM entries WHERE row = " +
                            std::to_string(1'000'000 + i.toInt())) == "1";
      QCOMPARE(reader.Value("SELECT full_name FROM entries WHERE row = " +
                            std::to_string(1'000'000 + i.toInt())),
               "tool " + QString(i));
    }
    QCOMPARE(found, committed.size() - 1);
    QCOMPARE(reader.Value("SELECT contribution_1 FROM entries WHERE row = 1"),
             QString::number(-100 + kRounds));
    QCOMPARE(reader.Value("SELECT count(*) FROM journal WHERE kind = 'Взнос'"),
             QString::number(kRounds));
    QCOMPARE(reader.Value("PRAGMA integrity_check"), "ok");
  }

  // Two copies of the program (each its own process, started afresh) add an amount to the same
  // entry of the same book, each having opened it before the other saved, and save at the same
  // moment: both amounts are counted. A book of an earlier version becomes version 3 in whichever
  // save comes first, and the other's amount lands on the entry it gave an identity.
  void twoCopiesAddToOneEntry_data() {
    QTest::addColumn<int>("version");
    QTest::newRow("version 3") << 3;
    QTest::newRow("version 2") << 2;
    QTest::newRow("version 1") << 1;
  }
  void twoCopiesAddToOneEntry() {
    QFETCH(int, version);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    if (version == 3) {
      MakeBook(file, 2, false);
    } else {
      Tool(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).Run(crafted::OldBookSql(version));
    }
    const QString row = version == 3 ? "2" : "1";
    const QString go = folder.filePath("go");
    const QString helper =
        QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).dir().filePath("file_holder");
    QProcess one, two;
    one.start(helper, {"amount", file, row, "30", go});
    two.start(helper, {"amount", file, row, "12", go});
    for (QProcess* p : {&one, &two}) {
      QVERIFY(p->waitForReadyRead(20'000));
      QCOMPARE(p->readLine().trimmed(), QByteArray("ready"));
    }
    WriteAll(go, "");
    for (QProcess* p : {&one, &two}) {
      QVERIFY(p->waitForFinished(30'000));
      QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
    }
    Tool reader(file);
    QCOMPARE(reader.Value("SELECT contribution_1 FROM entries WHERE row = " + row.toStdString()),
             QString::number(-100 + 30 + 12));
    // (The book of version 2 held a payment of its own.)
    QCOMPARE(reader.Value("SELECT count(*) FROM journal WHERE kind = 'Взнос'"),
             version == 2 ? "3" : "2");
    QCOMPARE(reader.Value("PRAGMA user_version"), "3");
    QCOMPARE(reader.Value("SELECT count(*) FROM entries WHERE length(id) = 16"),
             version == 3 ? "2" : "1");
  }

  // Two copies of the program, each in a process of its own, reverse one payment of a shared book
  // (and each adds an amount of its own) and save at once, in rollback mode and with a log: both
  // saves succeed, the book holds the payment reversed once and both amounts, and the copy that
  // saved second says its reversal was left out, the payment being reversed by the other already.
  void twoCopiesReverseOnePayment_data() {
    QTest::addColumn<bool>("log");
    QTest::newRow("rollback journal") << false;
    QTest::newRow("write-ahead log") << true;
  }
  void twoCopiesReverseOnePayment() {
    QFETCH(bool, log);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    MakeBook(file, 2, false);
    {
      Window w;
      w.Open(file);
      w.r.Button2Click("1", 0, "700");
      w.Save(file);
    }
    if (log) Tool(file).Run("PRAGMA journal_mode = WAL");
    const QString go = folder.filePath("go");
    const QString helper =
        QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).dir().filePath("file_holder");
    QProcess one, two;
    one.start(helper, {"reverse", file, "1", "30", go});
    two.start(helper, {"reverse", file, "2", "12", go});
    for (QProcess* p : {&one, &two}) {
      QVERIFY(p->waitForReadyRead(20'000));
      QCOMPARE(p->readLine().trimmed(), QByteArray("ready"));
    }
    WriteAll(go, "");
    QStringList told;
    for (QProcess* p : {&one, &two}) {
      QVERIFY(p->waitForFinished(30'000));
      QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
      told << QString::fromUtf8(p->readAllStandardOutput()).trimmed();
    }
    told.removeAll(QString());
    QCOMPARE(told.size(), 1);  // the one that saved second
    QVERIFY2(told[0].startsWith("«Сторно»") &&
                 told[0].endsWith("не сохранено: операция уже сторнирована другой программой"),
             qPrintable(told[0]));
    Tool reader(file);
    QCOMPARE(reader.Value("SELECT count(*) FROM operations WHERE kind = 'Сторно' AND reverses = "
                          "(SELECT id FROM operations WHERE kind = 'Взнос')"),
             "1");
    QCOMPARE(reader.Rows("SELECT row, contribution_1, contribution_2 FROM entries ORDER BY row"),
             "1|-100|-170\n2|-100|-188");
    QCOMPARE(reader.Value("PRAGMA integrity_check"), "ok");
    Window back;
    back.Open(file);
    QCOMPARE(back.r.StringGrid2.Cells(3, 1), "-100");
  }

  // Two copies of the program, each in a process of its own, charge one month of a shared book and
  // save at once: the one that saves second meets the other's charge of that month, is asked, and
  // leaves its own out on "Да" (the book holds one charge) or saves it too on "Нет" (two).
  void twoCopiesChargeOneMonth_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("its own left out") << "yes";
    QTest::newRow("both kept") << "no";
  }
  void twoCopiesChargeOneMonth() {
    QFETCH(QString, answer);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    MakeBook(file, 2, false);
    // A month its members were not charged for at their registration (made now).
    const QDate next = QDate::currentDate().addMonths(1);
    const QString month = QStringLiteral("%1.%2").arg(next.month()).arg(next.year());
    const QString go = folder.filePath("go");
    const QString helper =
        QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).dir().filePath("file_holder");
    QProcess one, two;
    one.start(helper, {"charge", file, month, answer, go});
    two.start(helper, {"charge", file, month, answer, go});
    for (QProcess* p : {&one, &two}) {
      QVERIFY(p->waitForReadyRead(20'000));
      QCOMPARE(p->readLine().trimmed(), QByteArray("ready"));
    }
    WriteAll(go, "");
    QStringList said;
    for (QProcess* p : {&one, &two}) {
      QVERIFY(p->waitForFinished(30'000));
      QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
      const QString out = QString::fromUtf8(p->readAllStandardOutput()).trimmed();
      if (!out.isEmpty()) said << out;
    }
    QCOMPARE(said.size(), 1);  // the one that saved second was asked, the first nothing
    QVERIFY2(said[0].startsWith("asked: Взносы за ") &&
                 said[0].contains(" уже начислила другая программа"),
             qPrintable(said[0]));
    QCOMPARE(said[0].contains("told: «Начисление за месяц»") &&
                 said[0].contains("не сохранено: этот месяц уже начислила другая программа"),
             answer == "yes");
    Tool reader(file);
    QCOMPARE(reader.Value("SELECT count(*) FROM operations WHERE kind = 'Начисление за месяц'"),
             answer == "yes" ? "1" : "2");
    QCOMPARE(reader.Rows("SELECT row, contribution_1, contribution_2, contribution_3 FROM entries "
                         "ORDER BY row"),
             answer == "yes" ? "1|-200|-400|-600\n2|-200|-400|-600"
                             : "1|-300|-600|-900\n2|-300|-600|-900");
  }

  // Two copies of the program edit one entry of a shared book and save at once: edits of other
  // texts both go in; edits of the same text to other values: the second save is refused, naming
  // the edit, and the book keeps the first.
  void twoCopiesEditOneEntry_data() {
    QTest::addColumn<QString>("second");  // the second copy's text and value
    QTest::addColumn<bool>("refused");
    QTest::newRow("another text") << "2 Тверь" << false;
    QTest::newRow("the same text, another value") << "1 Петров" << true;
    QTest::newRow("the same text, the same value") << "1 Сидоров" << false;
  }
  void twoCopiesEditOneEntry() {
    QFETCH(QString, second);
    QFETCH(bool, refused);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    MakeBook(file, 2, false);
    const QString go = folder.filePath("go");
    const QString helper =
        QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).dir().filePath("file_holder");
    const QStringList texts = second.split(' ');
    QProcess one, two;
    one.start(helper, {"edit", file, "1", "1", "Сидоров", go});
    two.start(helper, {"edit", file, "1", texts[0], texts[1], go});
    for (QProcess* p : {&one, &two}) {
      QVERIFY(p->waitForReadyRead(20'000));
      QCOMPARE(p->readLine().trimmed(), QByteArray("ready"));
    }
    WriteAll(go, "");
    QStringList said;  // the first copy's, the second's
    for (QProcess* p : {&one, &two}) {
      QVERIFY(p->waitForFinished(30'000));
      QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
      said << QString::fromUtf8(p->readAllStandardOutput()).trimmed();
    }
    const qsizetype refusedOne = said[0].isEmpty() ? (said[1].isEmpty() ? -1 : 1) : 0;
    QCOMPARE(refusedOne >= 0, refused);
    Tool reader(file);
    const QString name = reader.Value("SELECT full_name FROM entries WHERE row = 1");
    if (refused) {
      const QString& why = said[refusedOne];
      QVERIFY2(why.startsWith("refused: Книга не сохранена") && why.contains("— «Изменение»") &&
                   why.contains("другая программа изменила те же тексты записи"),
               qPrintable(why));
      QCOMPARE(name, refusedOne == 0 ? texts[1] : QString("Сидоров"));  // the other copy's
    } else {
      QCOMPARE(name, QString("Сидоров"));
    }
    QCOMPARE(reader.Value("SELECT origin FROM entries WHERE row = 1"),
             texts[0] == "2" ? "Тверь" : "o");
    QCOMPARE(reader.Value("SELECT count(*) FROM operations WHERE kind = 'Изменение'"),
             refused ? "1" : "2");
  }

  // Two copies edit one entry; the second also adds 70 to its first contribution and saves after
  // the first. Where its edit is refused (the same text, another value), it reverses the edit
  // ("Сторно", as Ctrl+Z does) and saves again: the amount goes in, the edit and its reversal are
  // left out together (told once), and the name stays the first copy's. Where its edit goes in,
  // the first save succeeds.
  void editRefusedThenReversed_data() {
    QTest::addColumn<QString>("second");  // the second copy's text and value
    QTest::addColumn<bool>("refused");
    QTest::newRow("the same text, another value") << "1 Петров" << true;
    QTest::newRow("another text") << "2 Тверь" << false;
  }
  void editRefusedThenReversed() {
    QFETCH(QString, second);
    QFETCH(bool, refused);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    MakeBook(file, 2, false);
    const QString goOne = folder.filePath("go1"), goTwo = folder.filePath("go2");
    const QString helper =
        QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).dir().filePath("file_holder");
    const QStringList texts = second.split(' ');
    QProcess one, two;
    one.start(helper, {"edit", file, "1", "1", "Сидоров", goOne});
    two.start(helper, {"edit-pay", file, "1", texts[0], texts[1], goTwo});
    for (QProcess* p : {&one, &two}) {
      QVERIFY(p->waitForReadyRead(20'000));
      QCOMPARE(p->readLine().trimmed(), QByteArray("ready"));
    }
    WriteAll(goOne, "");
    QVERIFY(one.waitForFinished(30'000));
    QVERIFY2(one.exitCode() == 0, one.readAllStandardError().constData());
    QCOMPARE(one.readAllStandardOutput().trimmed(), QByteArray());
    WriteAll(goTwo, "");
    QVERIFY(two.waitForFinished(30'000));
    QVERIFY2(two.exitCode() == 0, two.readAllStandardError().constData());
    // The refusal's lines, "saved", then what the second save told.
    const QString said = QString::fromUtf8(two.readAllStandardOutput()).trimmed();
    Tool reader(file);
    QCOMPARE(reader.Value("SELECT full_name FROM entries WHERE row = 1"), QString("Сидоров"));
    QCOMPARE(reader.Value("SELECT contribution_1 FROM entries WHERE row = 1"), QString("-30"));
    QCOMPARE(reader.Value("SELECT count(*) FROM operations WHERE kind = 'Взнос'"), QString("1"));
    QCOMPARE(reader.Value("SELECT count(*) FROM operations WHERE kind = 'Сторно'"), QString("0"));
    if (refused) {
      const qsizetype saved = said.indexOf("\nsaved\n");
      QVERIFY2(saved > 0, qPrintable(said));
      const QString refusal = said.left(saved), told = said.mid(saved + 7);
      QVERIFY2(refusal.startsWith("refused: Книга не сохранена") &&
                   refusal.contains("отмените его (Ctrl+Z или «Сторно») и сохраните снова"),
               qPrintable(refusal));
      QVERIFY2(told.startsWith("told: «Изменение»") && !told.contains('\n') &&
                   told.contains("не записаны ни оно, ни его отмена"),
               qPrintable(told));
      QCOMPARE(reader.Value("SELECT count(*) FROM operations WHERE kind = 'Изменение'"),
               QString("1"));
    } else {
      QCOMPARE(said, QString());
      QCOMPARE(reader.Value("SELECT origin FROM entries WHERE row = 1"), texts[1]);
      QCOMPARE(reader.Value("SELECT count(*) FROM operations WHERE kind = 'Изменение'"),
               QString("2"));
    }
    // Each cell as the journal's last posting on it leaves it.
    QCOMPARE(reader.Value("SELECT count(*) FROM entries AS e WHERE contribution_1 IS NOT "
                          "(SELECT after FROM postings AS p WHERE p.entry = e.id AND "
                          "contribution = 1 ORDER BY posting DESC LIMIT 1)"),
             QString("0"));
    QCOMPARE(reader.Value("PRAGMA integrity_check"), QString("ok"));
  }

  // A tool with the book open and idle across the program's save (in WAL mode it holds its
  // connection's lock; in rollback mode, with a warm cache, nothing at all), then writing: its
  // write lands in the book the program saved, and loses nothing of it.
  void idleToolWritesAfterTheSave_data() {
    QTest::addColumn<bool>("log");
    QTest::newRow("an idle connection in WAL mode") << true;
    QTest::newRow("a warm cache in rollback mode") << false;
  }
  void idleToolWritesAfterTheSave() {
    QFETCH(bool, log);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    MakeBook(file, 3, log);
    const QString go = folder.filePath("go");
    Child tool([&](int ready) {
      Tool t(file);
      if (t.Value("SELECT count(*) FROM entries") != "3") return false;  // its cache warm
      Ready(ready);
      return WaitFor(go) && t.Run("UPDATE entries SET origin = 'tool' WHERE row = 2") == SQLITE_OK;
    });
    QVERIFY(tool.WaitReady());
    Window w;
    w.Open(file);
    w.r.Button2Click("1", 0, "500");
    w.r.Button1Click({"saved", "", "", ""});
    w.Save(file);
    WriteAll(go, "");
    QVERIFY(tool.Ended());
    Tool reader(file);
    QCOMPARE(reader.Value("SELECT contribution_1 || ' ' || (SELECT origin FROM entries WHERE row "
                          "= 2) || ' ' || (SELECT full_name FROM entries WHERE row = 4) FROM "
                          "entries WHERE row = 1"),
             "400 tool saved");
    QCOMPARE(reader.Value("PRAGMA integrity_check"), "ok");
    Window back;
    back.Open(file);
    QCOMPARE(back.r.StringGrid1.Cells(2, 2), "tool");
  }

  // The program opens a book with a log while a tool rewrites every entry and folds its log
  // into the book again and again (a checkpoint that empties the log): every open reads one state
  // the book had, all entries of one generation, and none is refused.
  void openRacingACheckpoint() {
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    constexpr int kEntries = 20'000;
    MakeBook(file, kEntries, true);
    Tool(file).Run("UPDATE entries SET full_name = 'gen 0'");
    const QString stop = folder.filePath("stop");
    Child tool([&](int ready) {
      Tool t(file);
      t.Run("PRAGMA busy_timeout = 20000");
      Ready(ready);
      for (int k = 1; !QFileInfo::exists(stop); ++k) {
        if (t.Run("UPDATE entries SET full_name = 'gen " + std::to_string(k) + "'") != SQLITE_OK)
          return false;
        t.Run("PRAGMA wal_checkpoint(TRUNCATE)");
      }
      return true;
    });
    QVERIFY(tool.WaitReady());
    const LockWait wait(20'000);
    QSet<QString> generations;
    for (int i = 0; i < 12; ++i) {
      Window w;
      const std::string failure = FailureOf([&] { w.Open(file); });
      QVERIFY2(failure.empty(), qPrintable(Utf8(failure)));
      const std::string first(w.r.StringGrid1.Cells(1, 1));
      for (int row = 2; row <= kEntries; ++row)
        QVERIFY2(w.r.StringGrid1.Cells(1, row) == first, qPrintable(QString::number(row)));
      generations << QString::fromStdString(first);
    }
    WriteAll(stop, "");
    QVERIFY(tool.Ended());
    QVERIFY2(generations.size() > 1, "the tool wrote while the program read");
  }

  // A tool that only reads, or holds the book for itself, keeps the save waiting, then refused in
  // words that name what it does: a read transaction or a connection in exclusive mode after a
  // read (rollback mode: it holds SQLite's shared lock), a connection in exclusive mode with a log
  // (it holds the book alone). The book is as it was, and the tool's reading goes on.
  void readersRefuseTheSaveTruthfully_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("log");
    QTest::addColumn<QString>("message");
    const QString reading = "Файл сейчас читает другая программа: сохранение отменено, книга не "
                            "тронута. Закройте книгу в той программе (или завершите в ней чтение) "
                            "и сохраните снова";
    QTest::newRow("a read transaction") << "BEGIN" << false << reading;
    QTest::newRow("exclusive mode after a read") << "PRAGMA locking_mode = EXCLUSIVE" << false
                                                 << reading;
    QTest::newRow("exclusive mode with a log")
        << "PRAGMA locking_mode = EXCLUSIVE" << true
        << "Файл занят другой программой: она держит книгу только для себя. Сохранение "
           "отменено, книга не тронута; закройте книгу в той программе и сохраните снова";
  }
  void readersRefuseTheSaveTruthfully() {
    QFETCH(QString, setup);
    QFETCH(bool, log);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    MakeBook(file, 2, log);
    Window w;
    w.Open(file);
    const QString go = folder.filePath("go");
    Child tool([&](int ready) {
      Tool t(file);
      t.Run(S(setup));
      if (t.Value("SELECT count(*) FROM entries") != "2") return false;
      Ready(ready);
      return WaitFor(go) && t.Value("SELECT count(*) FROM entries") == "2";
    });
    QVERIFY(tool.WaitReady());
    const QByteArray before = ReadAll(file);
    w.r.Button2Click("1", 0, "5");
    const LockWait wait(400);
    int64_t waited = 0;
    const std::string failure = FailureOf([&] {
      book::SaveBook(w.r, S(file), w.link, [&](int64_t done, int64_t) { waited = done; });
    });
    WriteAll(go, "");
    QVERIFY(tool.Ended());
    QCOMPARE(Utf8(failure), message);
    QVERIFY(waited > 0);
    if (!log) QCOMPARE(ReadAll(file), before);
    QCOMPARE(FirstName(file), "entry 1");
  }

  // A journal a program left when it stopped half-way, beside a book the user may only read: the
  // open cannot roll it back, and says why, touching nothing.
  void hotJournalOfABookThatMayNotBeWritten() {
    if (::geteuid() != 0) QSKIP("only root may read the book as another user");
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    MakeBook(file, 2, false);
    Child tool([&](int) {
      Tool t(file);
      return t.Run("PRAGMA cache_size = 1; BEGIN; UPDATE entries SET full_name = 'torn';"
                   "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < "
                   "60) INSERT INTO entries (row, full_name) SELECT i, printf('%.9000c', 'x') "
                   "FROM n;") == SQLITE_OK &&
             (::raise(SIGKILL), true);
    });
    tool.Ended();
    QVERIFY(QFileInfo(file + "-journal").size() > 0);
    QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    for (const QString& name : {file, file + "-journal"})
      QCOMPARE(::chmod(QFile::encodeName(name).constData(), 0644), 0);
    const QByteArray book = ReadAll(file), journal = ReadAll(file + "-journal");
    QTemporaryDir out;
    QCOMPARE(::chmod(QFile::encodeName(out.path()).constData(), 0777), 0);
    const QString message = out.filePath("message");
    Child reading(
        [&](int) {
          Window w;
          WriteAll(message, QByteArray::fromStdString(
                                reg::cp1251::ToUtf8(FailureOf([&] { w.Open(file); }))));
          return true;
        },
        kNobody, kNobody);
    QVERIFY(reading.Ended());
    QCOMPARE(QString::fromUtf8(ReadAll(message)),
             "Рядом с книгой остался журнал незаконченной записи другой программы "
             "(«ledger.bdx-journal»), а откатить её здесь нельзя: книгу здесь нельзя записать. "
             "Откройте её там, где её можно записать (или в той программе, что её писала)");
    QCOMPARE(ReadAll(file), book);
    QCOMPARE(ReadAll(file + "-journal"), journal);
  }

  // A book in a folder that takes no new file (the user may write the book, not the folder):
  // SQLite cannot make its journal beside it, and the save into it is refused in words that say
  // so, the book whole; a book in WAL mode there, whose log and index are there already, saves.
  void folderTakesNoNewFile_data() {
    QTest::addColumn<bool>("log");
    QTest::newRow("rollback journal") << false;
    QTest::newRow("write-ahead log") << true;
  }
  void folderTakesNoNewFile() {
    QFETCH(bool, log);
    if (::geteuid() != 0) QSKIP("only root may give the book to another user");
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bdx");
    MakeBook(file, 2, log);
    if (log) {
      // The log and its index kept beside the book (a tool's persistent log).
      Tool t(file);
      int on = 1;
      QCOMPARE(Sql().file_control(t.db, "main", SQLITE_FCNTL_PERSIST_WAL, &on), SQLITE_OK);
      QCOMPARE(t.Run("UPDATE entries SET origin = 'x' WHERE row = 2"), SQLITE_OK);
    }
    for (const QString& name : QDir(folder.path()).entryList(QDir::Files)) {
      QCOMPARE(::chown(QFile::encodeName(folder.filePath(name)).constData(), kNobody, kNobody), 0);
      QCOMPARE(::chmod(QFile::encodeName(folder.filePath(name)).constData(), 0666), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QByteArray before = ReadAll(file);
    QTemporaryDir out;
    QCOMPARE(::chmod(QFile::encodeName(out.path()).constData(), 0777), 0);
    const QString message = out.filePath("message");
    Child saving(
        [&](int) {
          Window w;
          w.Open(file);
          w.r.Button2Click("1", 0, "5");
          const std::string failure = FailureOf([&] { w.Save(file); });
          WriteAll(message, QByteArray::fromStdString(reg::cp1251::ToUtf8(failure)));
          return true;
        },
        kNobody, kNobody);
    QVERIFY(saving.Ended());
    const QString failure = QString::fromUtf8(ReadAll(message));
    if (log) {
      QCOMPARE(failure, QString());
      QCOMPARE(Tool(file).Value("SELECT contribution_1 FROM entries WHERE row = 1"), "-95");
    } else {
      QCOMPARE(failure, "SQLite не смог создать рядом с книгой свой файл «ledger.bdx-journal» "
                        "(папка не принимает новых файлов или они запрещены): книга не тронута. "
                        "Сохраните её в другой папке");
      QCOMPARE(ReadAll(file), before);
    }
  }

  // A file as it was after the save: every name it has, its ACL, its extended attributes, and in
  // a folder that refuses new names (sticky, append-only) saved in place with nothing left behind.
  void filesKeptAsTheyWere_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"second name", "ACL", "extended attribute", "sticky shared folder",
                             "append-only folder"}) {
      QTest::newRow(kind) << QString(kind);
    }
  }
  void filesKeptAsTheyWere() {
    QFETCH(QString, kind);
    QTemporaryDir folder, state;
    QCOMPARE(::chmod(QFile::encodeName(state.path()).constData(), 01777), 0);
    const Environment home("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString file = folder.filePath("ledger.bd");
    const QByteArray path = QFile::encodeName(file);
    SaveRegister(reg::Table(5, 3), S(file));
    QStringList names{"ledger.bd"};
    unsigned uid = 0, gid = 0;
    std::vector<unsigned> groups;
    QString acl;
    if (kind == "second name") {
      QCOMPARE(::link(path.constData(), QFile::encodeName(folder.filePath("other.bd")).constData()),
               0);
      names << "other.bd";
    } else if (kind == "ACL") {
      // Shared with one colleague alone: the group bits are the ACL's mask, not the group's right.
      QCOMPARE(::chmod(path.constData(), 0600), 0);
      if (Shell("setfacl -m u:" + QString::number(kUser) + ":rw " + file) != 0)
        QSKIP("setfacl (Debian's acl) is missing or the file system has no ACLs");
    } else if (kind == "extended attribute") {
      if (::setxattr(path.constData(), "user.origin", "ledger", 6, 0) != 0)
        QSKIP("the file system keeps no extended attributes");
    } else if (kind == "sticky shared folder") {
      if (::geteuid() != 0) QSKIP("only root may make a colleague's file and a team");
      // A colleague's file the team may write, in a folder where only a file's owner renames it.
      QCOMPARE(::chown(path.constData(), kNobody, kTeam), 0);
      QCOMPARE(::chmod(path.constData(), 0664), 0);
      QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 01777), 0);
      uid = kUser, gid = kUser, groups = {kTeam};
    } else if (kind == "append-only folder") {
      if (Shell("chattr +a " + folder.path() + " 2>/dev/null") != 0)
        QSKIP("chattr +a is not possible on this file system");
    }
    auto getfacl = [&] {
      QProcess p;
      p.start("getfacl", {"-cp", file});
      p.waitForFinished();
      return QString::fromLocal8Bit(p.readAllStandardOutput());
    };
    if (kind == "ACL") acl = getfacl();
    struct stat before {};
    QCOMPARE(::stat(path.constData(), &before), 0);
    reg::Table saved(5, 3);
    saved.SetCells(1, 1, "new");
    Child saving(
        [&](int) {
          SaveRegister(saved, S(file));
          return true;
        },
        uid, gid, groups);
    const bool done = saving.Ended();
    if (kind == "append-only folder") Shell("chattr -a " + folder.path());
    QVERIFY(done);
    QCOMPARE(FilesIn(folder.path()), names);
    for (const QString& name : names) {
      reg::Table back(5, 2);
      OpenRegister(back, S(folder.filePath(name)));
      QCOMPARE(back.Cells(1, 1), "new");
    }
    struct stat after {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_nlink, before.st_nlink);
    if (kind == "ACL") QCOMPARE(getfacl(), acl);
    QCOMPARE(Xattr(file, "user.origin"), kind == "extended attribute" ? "ledger" : "none");
    QCOMPARE(FilesIn(state.filePath("register")), QStringList());
  }

  // A save in place keeps the old contents in the user's own private folder: files planted in the
  // shared temporary folder (the old kept names, a link to a private file) change nothing, and a
  // state folder that is not the user's own is not used.
  void keptCopiesOutOfOthersReach() {
    if (::geteuid() != 0) QSKIP("only root may make another user's files");
    QTemporaryDir folder, temporary, state, secrets;
    const QString file = folder.filePath("ledger.bd");
    SaveRegister(reg::Table(5, 3), S(file));
    QCOMPARE(::chown(QFile::encodeName(file).constData(), kNobody, kNobody), 0);
    QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 0555), 0);
    QCOMPARE(::chmod(QFile::encodeName(temporary.path()).constData(), 01777), 0);
    QCOMPARE(::chmod(QFile::encodeName(state.path()).constData(), 01777), 0);
    const QString secret = secrets.filePath("secret");
    WriteAll(secret, "private");
    QCOMPARE(::chown(QFile::encodeName(secret).constData(), kNobody, kNobody), 0);
    // What another user may plant where the kept copy used to go, under the very name a save
    // would have given it there (from a digest of the file's path): a link to a private file.
    uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a, as that name was made
    for (const unsigned char c : QFile::encodeName(file)) digest = (digest ^ c) * 0x100000001b3ull;
    const QString planted =
        temporary.filePath(QString("register-kept-%1-ledger.bd").arg(digest, 16, 16, QChar('0')));
    QCOMPARE(
        ::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(planted).constData()),
        0);
    WriteAll(temporary.filePath("register-kept-0000000000000000-ledger.bd"), "planted");
    const Environment tmpdir("TMPDIR", QFile::encodeName(temporary.path()));
    const Environment home("XDG_STATE_HOME", QFile::encodeName(state.path()));
    reg::Table saved(5, 3);
    saved.SetCells(1, 1, "new");
    Child saving(
        [&](int) {
          SaveRegister(saved, S(file));
          return true;
        },
        kNobody, kNobody);
    QVERIFY(saving.Ended());
    QCOMPARE(ReadAll(secret), QByteArray("private"));
    QCOMPARE(FilesIn(temporary.path()).size(), 2);
    reg::Table back(5, 2);
    OpenRegister(back, S(file));
    QCOMPARE(back.Cells(1, 1), "new");

    // Another user's folder in the place of the user's state folder: the save is refused.
    QVERIFY(QDir(state.filePath("register")).removeRecursively());
    QVERIFY(QDir(state.path()).mkpath("register"));
    QCOMPARE(::chmod(QFile::encodeName(state.filePath("register")).constData(), 0777), 0);
    const QByteArray before = ReadAll(file);
    saved.SetCells(1, 1, "newer");
    Child refused([&](int) { return !FailureOf([&] { SaveRegister(saved, S(file)); }).empty(); },
                  kNobody, kNobody);
    const bool wasRefused = refused.Ended();
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    QVERIFY(wasRefused);
    QCOMPARE(ReadAll(file), before);
  }
};

QTEST_APPLESS_MAIN(TestSharedFiles)
#include "test_shared_files.moc"
