// The record file layer on this machine's own file system: what each system failure reads as,
// files that may not be written, names in Cyrillic, and (on Windows) files other programs hold.
#include <QtTest>

#include <vector>

#include "register/register_state.h"
#include "register/table.h"
#include "register_file/book/book.h"
#include "register_file/records/commands.h"
#include "register_file/files/safe_save.h"
#include "register_file/files/save_faults.h"
#include "fake_files.h"
#include "test_util.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

using namespace regfile;

namespace {

reg::Table OneEntry(const std::string& name) {
  reg::Table t(5, 3);
  t.SetCells(1, 1, name);
  return t;
}

// Runs `check` as a user the file permissions apply to, and returns its result. Root may write
// any file, so as root the check runs in a child process that gives up its rights first: it
// becomes user `uid` of group `gid`, also a member of `groups`.
bool AsUser(unsigned uid, unsigned gid, std::vector<unsigned> groups,
            const std::function<bool()>& check) {
#ifdef _WIN32
  (void)uid, (void)gid, (void)groups;
  return check();
#else
  if (::geteuid() != 0) return check();
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<gid_t> ids(groups.begin(), groups.end());
    if (::setgroups(ids.size(), ids.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
      ::_exit(3);
    bool passed = false;
    try {
      passed = check();
    } catch (...) {
    }
    ::_exit(passed ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

bool AsOrdinaryUser(const std::function<bool()>& check) {
  return AsUser(65534, 65534, {}, check);
}

#ifndef _WIN32
// Runs `f` in a child process, which ends as `f` makes it (a test kills it there); true when the
// child was killed.
bool KilledInChild(const std::function<void()>& f) {
  const pid_t child = ::fork();
  if (child == 0) {
    f();
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}


#endif

QStringList FilesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The names of a folder's files with the part of its own of each save's side file shown as "*".
QStringList Masked(const QStringList& names) {
  static const QRegularExpression unique("\\.[0-9a-f]{16}\\.(new|old)$");
  QStringList masked;
  for (QString name : names) masked << name.replace(unique, ".*.\\1");
  masked.sort();  // in the order of the masked names, whatever their random parts
  return masked;
}

#ifdef _WIN32
// The one file of the folder whose name ends with `suffix`, as a full path ("" for none).
QString SideFileIn(const QString& folder, const QString& suffix) {
  const QStringList found =
      FilesIn(folder).filter(QRegularExpression(QRegularExpression::escape(suffix) + "$"));
  return found.size() == 1 ? QDir(folder).filePath(found.front()) : QString();
}
#endif

// The helper process beside this test's program (file_holder.cpp): another copy of the program,
// or another program, holding a file.
QString HelperProgram() {
#ifdef _WIN32
  wchar_t self[MAX_PATH + 1] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return QFileInfo(QString::fromWCharArray(self)).dir().filePath("file_holder.exe");
#else
  return QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).dir().filePath("file_holder");
#endif
}

struct Helper {
  QProcess process;
  explicit Helper(const QStringList& args) { process.start(HelperProgram(), args); }
  ~Helper() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished();
    }
  }
  bool Ready() {
    while (!process.canReadLine()) {
      if (!process.waitForReadyRead(20000)) return false;
    }
    return process.readLine().trimmed() == "ready";
  }
  bool Succeeded() {
    const bool ok = process.waitForFinished(30000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // What the helper said of its failure, for the test's report.
    if (!ok) qWarning("helper: %s", process.readAllStandardError().constData());
    return ok;
  }
};


}  // namespace

class TestRecordFiles : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString Path(const QString& name) { return dir_.filePath(name); }

 private slots:
  void initTestCase() {
    // The unprivileged check must reach the files.
    QVERIFY(QFile::setPermissions(
        dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                         QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
  }

  void systemFailuresReadAsTheirMessages_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("message");
    const QString here = QDir::tempPath() + "/x.bd";
#ifdef _WIN32
    // The system's own codes are the messages' codes.
    QTest::newRow("ERROR_FILE_NOT_FOUND") << 2 << here << QByteArray("File not found");
    QTest::newRow("ERROR_PATH_NOT_FOUND") << 3 << here << QByteArray("Invalid filename");
    QTest::newRow("ERROR_TOO_MANY_OPEN_FILES") << 4 << here << QByteArray("Too many open files");
    QTest::newRow("ERROR_ACCESS_DENIED") << 5 << here << QByteArray("File access denied");
    QTest::newRow("ERROR_SHARING_VIOLATION")
        << 32 << here << B(W("Файл открыт в другой программе"));
    QTest::newRow("ERROR_LOCK_VIOLATION")
        << 33 << here << B(W("Файл открыт для записи в другой программе"));
    QTest::newRow("ERROR_HANDLE_DISK_FULL") << 39 << here << QByteArray("Disk full");
    QTest::newRow("ERROR_DISK_FULL") << 112 << here << QByteArray("Disk full");
    QTest::newRow("ERROR_INVALID_NAME") << 123 << here << QByteArray("I/O error 123");
#else
    QTest::newRow("ENOENT, folder exists") << ENOENT << here << QByteArray("File not found");
    QTest::newRow("ENOENT, no folder")
        << ENOENT << "/no/such/folder/x.bd" << QByteArray("Invalid filename");
    QTest::newRow("ENOTDIR") << ENOTDIR << here << QByteArray("Invalid filename");
    QTest::newRow("EMFILE") << EMFILE << here << QByteArray("Too many open files");
    QTest::newRow("ENFILE") << ENFILE << here << QByteArray("Too many open files");
    QTest::newRow("EACCES") << EACCES << here << QByteArray("File access denied");
    QTest::newRow("EROFS") << EROFS << here << QByteArray("File access denied");
    QTest::newRow("ENOSPC") << ENOSPC << here << QByteArray("Disk full");
    QTest::newRow("EIO") << EIO << here << QByteArray("I/O error 5");
    QTest::newRow("EBUSY") << EBUSY << here << QByteArray("I/O error 16");
#endif
  }
  void systemFailuresReadAsTheirMessages() {
    QFETCH(int, error);
    QFETCH(QString, path);
    QFETCH(QByteArray, message);
    QCOMPARE(B(IoMessage(CodeForSystemError(error, S(path)))), message);
  }

  // A file that may be read but not written: it opens (reading is all the open needs), and a
  // save over it is refused, leaving it as it was.
  void readOnlyFile() {
    const QString file = Path("ro.bd");
    SaveRegister(OneEntry("ro"), S(file));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray before = ReadAll(file);
    QVERIFY(AsOrdinaryUser([&] {
      reg::Table t(5, 2);
      OpenRegister(t, S(file));
      return t.Cells(1, 1) == "ro";
    }));
    QVERIFY(AsOrdinaryUser([&] {
      return FailureOf([&] { SaveRegister(OneEntry("new"), S(file)); }) == "File access denied";
    }));
    QCOMPARE(ReadAll(file), before);
    QCOMPARE(QDir(dir_.path()).entryList({"*ro.bd*", ".~*"}, QDir::Files | QDir::Hidden),
             QStringList{"ro.bd"});
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
  }

  void cyrillicNames() {
    QVERIFY(QDir(dir_.path()).mkpath("Реестр взносов"));
    const QString file = Path("Реестр взносов/Книга учёта.bd");
    SaveRegister(OneEntry(W("Иванов")), S(file));
    QCOMPARE(QFileInfo(file).size(), 5 * 380);
    SaveRegister(OneEntry(W("Петров")), S(file));  // replacing keeps working there too
    reg::Table t(5, 2);
    OpenRegister(t, S(file));
    QCOMPARE(B(std::string(t.Cells(1, 1))), B(W("Петров")));
    QCOMPARE(B(FailureOf([&] { OpenRegister(t, S(Path("Нет такой папки/Книга.bd"))); })),
             QByteArray("Invalid filename"));
  }

  // Another process holds a lock on the file: another copy of the program saving it, a reader,
  // a tool writing the book. What needs a lock in the way waits for it a bounded time, then is
  // refused with a message, the file as it was; a lock let go within the wait lets it through.
  void lockHeldByAnotherProcess_data() {
    QTest::addColumn<QString>("held");   // the helper's command
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");  // the start of the refusal, empty for success
    const QString saveRefused = "Файл открыт для записи в другой программе: сохранение отменено";
    QTest::newRow("a copy saving it: an open waits, then refuses")
        << "exclusive" << 3000 << "open" << "Файл открыт для записи в другой программе: он не открыт";
    // Told as reading, not writing: the reader only holds SQLite's shared lock.
    QTest::newRow("a reader: a save waits, then refuses")
        << "shared" << 3000 << "save"
        << "Файл сейчас читает другая программа: сохранение отменено, файл не тронут";
    QTest::newRow("a reader lets go: the save follows") << "shared" << 300 << "save" << "";
    QTest::newRow("a reader beside a reader") << "shared" << 3000 << "open" << "";
    QTest::newRow("a tool writing the book: the save refused")
        << "sqlite" << 3000 << "save book" << saveRefused;
    QTest::newRow("a tool committing within the wait") << "sqlite" << 300 << "save book" << "";
  }
  void lockHeldByAnotherProcess() {
    QFETCH(QString, held);
    QFETCH(int, holdMs);
    QFETCH(QString, action);
    QFETCH(QString, message);
#ifdef _WIN32
    // A reader on Windows (the program's, or SQLite's) opens the file without leave to delete it,
    // which the replace of a .bd file needs: the save is refused at once, before any lock comes
    // into question. (A book is saved in place, in SQLite's transaction, and waits as anywhere.)
    if (action == "save") {
      if (message.isEmpty()) QSKIP("on Windows a save is refused at once while another program reads");
      message = "Файл открыт в другой программе";
    }
#endif
    QTemporaryDir folder;
    const bool book = held == "sqlite";
    const QString file = folder.filePath(book ? "ledger.bdx" : "ledger.bd");
    reg::Register before;
    before.FormCreate("");
    before.Button1Click({"old", "b", "c", "d"});
    if (book) {
      book::SaveBook(before, S(file));
    } else {
      SaveRegister(before.StringGrid1, S(file));
    }
    const QByteArray bytes = ReadAll(file);
    Helper helper(book ? QStringList{"sqlite", file, QString::number(holdMs)}
                       : QStringList{"lock", file, held, QString::number(holdMs)});
    QVERIFY(helper.Ready());
    const LockWait wait(holdMs > 1000 ? 400 : 10000);
    reg::Register after;
    after.FormCreate("");
    after.Button1Click({"new", "b", "c", "d"});
    int64_t waited = 0;  // the wait as told to the user
    const auto told = [&](int64_t done, int64_t) { waited = done; };
    const std::string failure = FailureOf([&] {
      if (action == "open") {
        reg::Table t(5, 2);
        OpenRegister(t, S(file), SystemFiles(), told);
      } else if (action == "save book") {
        book::SaveBook(after, S(file), told);
      } else {
        SaveRegister(after.StringGrid1, S(file), SystemFiles(), told);
      }
    });
    QVERIFY(helper.Succeeded());  // whatever the helper did went through: a tool's commit too
    const QString got = QString::fromUtf8(reg::cp1251::ToUtf8(failure));
    QVERIFY2(message.isEmpty() ? got.isEmpty() : got.startsWith(message), qPrintable(got));
    if (!got.isEmpty() && !got.startsWith("Файл открыт в другой")) QVERIFY(waited > 0);  // after a wait
    QCOMPARE(FilesIn(folder.path()), QStringList{QFileInfo(file).fileName()});
    reg::Register back;
    back.FormCreate("");
    if (book) {
      book::OpenBook(back, S(file));
      QCOMPARE(back.StringGrid1.Cells(1, 1), message.isEmpty() ? "new" : "tool");
    } else if (action == "save") {
      OpenRegister(back.StringGrid1, S(file));
      QCOMPARE(back.StringGrid1.Cells(1, 1), message.isEmpty() ? "new" : "old");
      if (!message.isEmpty()) QCOMPARE(ReadAll(file), bytes);
    }
  }

#ifndef _WIN32
  // A side file of a save's shape is removed by a later save only once no save holds its lock:
  // another copy's live save keeps it, and the save after that copy has stopped removes it.
  void liveSideFilesStay() {
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bd");
    SaveRegister(OneEntry("old"), S(file));
    const QString side = folder.filePath(".~ledger.bd.0123456789abcdef.new");
    WriteAll(side, "half a book");
    {
      Helper live({"lock", side, "exclusive", "3000"});
      QVERIFY(live.Ready());
      SaveRegister(OneEntry("new"), S(file));
      QCOMPARE(ReadAll(side), QByteArray("half a book"));
    }
    SaveRegister(OneEntry("newer"), S(file));
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bd"});
  }
#endif

  // A save over the .bd file the window last opened or saved, which another program (or another
  // copy of this one) saved meanwhile, asks whether to replace it, under the lock it is written
  // under: "Нет" keeps the other's file, "Да" replaces it. A file as the window left it is saved
  // without a question, and so is another file.
  void fileChangedSinceTheWindowsOpen_data() {
    QTest::addColumn<bool>("other");    // another program saved the file meanwhile
    QTest::addColumn<bool>("answer");   // the answer to the question, where asked
    QTest::newRow("unchanged") << false << false;
    QTest::newRow("changed, kept") << true << false;
    QTest::newRow("changed, replaced") << true << true;
  }
  void fileChangedSinceTheWindowsOpen() {
    QFETCH(bool, other);
    QFETCH(bool, answer);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bd");
    SaveRegister(OneEntry("first"), S(file));
    reg::Table window(5, 2);
    RecordLink link;
    OpenRegister(window, S(file), link);
    if (other) {
      Helper saving({"save", file, "x", "0"});
      QVERIFY(saving.Ready());
      QVERIFY(saving.Succeeded());
    }
    const QByteArray before = ReadAll(file);
    window.SetCells(1, 1, "mine");
    int asked = 0;
    bool cancelled = false;
    try {
      SaveRegister(window, S(file), link, [&] {
        ++asked;
        return answer;
      });
    } catch (const reg::Cancelled&) {
      cancelled = true;
    }
    QCOMPARE(asked, other ? 1 : 0);
    QCOMPARE(cancelled, other && !answer);
    if (cancelled) {
      QCOMPARE(ReadAll(file), before);
    } else {
      reg::Table back(5, 2);
      OpenRegister(back, S(file));
      QCOMPARE(back.Cells(1, 1), "mine");
      // Saved again from the same window: the file is as the window left it, no question.
      window.SetCells(1, 1, "again");
      SaveRegister(window, S(file), link, [&] { return ++asked, false; });
      QCOMPARE(asked, other ? 1 : 0);
    }
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bd"});
  }

  // Two copies of the program save one file at once, the first slowly: they save one after the
  // other, each told the truth, and the file is the second's, whole.
  void twoProcessesSaveAtOnce() {
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bd");
    WriteAll(file, "old");
    Helper first({"save", file, "a", "700"});
    QVERIFY(first.Ready());
    Helper second({"save", file, "b", "0"});
    QVERIFY(first.Succeeded());
    QVERIFY(second.Succeeded());
    QVERIFY(ReadAll(file) == QByteArray(1 << 20, 'b'));
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bd"});
  }

#ifdef _WIN32
  // Another program holds the file with one of the share modes; each command either works or
  // fails before anything is written, leaving the file and the folder as they were.
  void filesHeldByAnotherProgram_data() {
    QTest::addColumn<int>("share");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QByteArray>("message");
    const int r = FILE_SHARE_READ, w = FILE_SHARE_WRITE, d = FILE_SHARE_DELETE;
    const QByteArray inUse = B(W("Файл открыт в другой программе"));
    QTest::newRow("none, open") << 0 << false << inUse;
    QTest::newRow("read, open") << r << false << QByteArray();
    QTest::newRow("read+write, open") << (r | w) << false << QByteArray();
    QTest::newRow("read+write+delete, open") << (r | w | d) << false << QByteArray();
    QTest::newRow("none, save") << 0 << true << inUse;
    QTest::newRow("read, save") << r << true << inUse;
    // The replace needs to delete the old file: refused at once, with nothing written.
    QTest::newRow("read+write, save") << (r | w) << true << inUse;
    QTest::newRow("read+write+delete, save") << (r | w | d) << true << QByteArray();
  }
  void filesHeldByAnotherProgram() {
    QFETCH(int, share);
    QFETCH(bool, save);
    QFETCH(QByteArray, message);
    QTemporaryDir folder;
    const QString file = folder.filePath("held.bd");
    SaveRegister(OneEntry("held"), S(file));
    const QByteArray before = ReadAll(file);
    const HANDLE held = ::CreateFileW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(file).utf16()),
        GENERIC_READ | GENERIC_WRITE, static_cast<DWORD>(share), nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    reg::Table t(5, 2);
    const std::string failure = FailureOf([&] {
      if (save) {
        SaveRegister(OneEntry("new"), S(file));
      } else {
        OpenRegister(t, S(file));
      }
    });
    ::CloseHandle(held);
    QCOMPARE(B(failure), message);
    QCOMPARE(FilesIn(folder.path()), QStringList{"held.bd"});
    if (save && message.isEmpty()) {
      reg::Table back(5, 2);
      OpenRegister(back, S(file));
      QCOMPARE(back.Cells(1, 1), "new");
    } else {
      QCOMPARE(ReadAll(file), before);
      QCOMPARE(t.Cells(1, 1), save || !message.isEmpty() ? "" : "held");
    }
  }

  // The replace call fails as its documentation says it may, leaving the files as it says, and
  // other programs hold files the recovery must move: the target's name ends up holding the old
  // file or the new one, and what could not be moved or removed is named where it is needed. The
  // next save removes whatever was left.
  void replaceFailuresKeepTheUsersFile_data() {
    QTest::addColumn<QString>("fake");
    QTest::addColumn<QString>("message");  // %old, %new: the backup's and the new file's names
    QTest::addColumn<QByteArray>("kept");  // the name in the file afterwards, empty for no file
    QTest::addColumn<QStringList>("left");
    const QStringList alone{"ledger.bd"};
    const QString saved = "Файл открыт в другой программе. Файл сохранён, но его прежняя версия "
                          "осталась рядом, в «%old»: её удалит следующее сохранение";
    QTest::newRow("success") << "0" << "" << QByteArray("new") << alone;
    // Refused (as where the old file's ACL cannot go to the new one): written in place instead.
    QTest::newRow("5, every time") << "5" << "" << QByteArray("new") << alone;
    const QString inUse = "Файл открыт в другой программе";
    QTest::newRow("32, every time") << "32" << inUse << QByteArray("old") << alone;
    QTest::newRow("32 once, a scanner") << "32 once" << "" << QByteArray("new") << alone;
    // Not supported (a share): a move would drop the old file's ACL, so written in place, also
    // while another program holds the file open, letting it be written.
    QTest::newRow("87, not supported: in place") << "87" << "" << QByteArray("new") << alone;
    QTest::newRow("not supported, the file held: in place")
        << "50, target held" << "" << QByteArray("new") << alone;
    QTest::newRow("1175, old not removed") << "1175" << "I/O error 1175" << QByteArray("old")
                                           << alone;
    QTest::newRow("1175 with a backup present")
        << "1175 backup" << "I/O error 1175" << QByteArray("old") << alone;
    QTest::newRow("1176, both keep their names") << "1176" << "I/O error 1176"
                                                 << QByteArray("old") << alone;
    QTest::newRow("1176, old file gone") << "1176 gone" << "" << QByteArray("new") << alone;
    QTest::newRow("1177, old under the backup name") << "1177" << "" << QByteArray("new") << alone;
    QTest::newRow("1177 and the new file held")
        << "1177 new held" << "I/O error 1177" << QByteArray("old")
        << QStringList{".~ledger.bd.*.new", "ledger.bd"};
    QTest::newRow("1177 and the backup held")
        << "1177 backup held" << saved << QByteArray("new")
        << QStringList{".~ledger.bd.*.old", "ledger.bd"};
    QTest::newRow("1177 and both held")
        << "1177 both held"
        << "I/O error 1177. Под именем файла не осталось ни прежней, ни новой его версии: прежняя "
           "лежит в «%old», новая в «%new»"
        << QByteArray() << QStringList{".~ledger.bd.*.new", ".~ledger.bd.*.old"};
  }
  void replaceFailuresKeepTheUsersFile() {
    QFETCH(QString, fake);
    QFETCH(QString, message);
    QFETCH(QByteArray, kept);
    QFETCH(QStringList, left);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bd");
    SaveRegister(OneEntry("old"), S(file));
    std::vector<HANDLE> held;
    // Another program holding a file lets it be read and written (the save holds the old one open
    // for its lock) but not deleted or renamed.
    auto hold = [&](const std::wstring& name, DWORD share) {
      held.push_back(::CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
    };
    int calls = 0;
    SetReplaceCall([&](const std::wstring& replaced, const std::wstring& replacement,
                       const std::wstring& backup) -> unsigned long {
      ++calls;
      auto real = [&] {
        return ::ReplaceFileW(replaced.c_str(), replacement.c_str(), backup.c_str(), 0, nullptr,
                              nullptr)
                   ? 0ul
                   : ::GetLastError();
      };
      if (fake == "0") return real();
      if (fake == "32 once") return calls == 1 ? 32ul : real();
      if (fake == "50, target held") {
        hold(replaced, FILE_SHARE_READ | FILE_SHARE_WRITE);
        return ERROR_NOT_SUPPORTED;
      }
      if (fake == "1175 backup") {
        ::CopyFileW(replaced.c_str(), backup.c_str(), FALSE);
        return 1175;
      }
      if (fake == "1176 gone") {
        // Away from its name at once, though the save holds it open (for its lock) meanwhile.
        const std::wstring away = replaced + L".gone";
        ::MoveFileW(replaced.c_str(), away.c_str());
        ::DeleteFileW(away.c_str());
        return 1176;
      }
      if (fake.startsWith("1177")) {
        ::MoveFileW(replaced.c_str(), backup.c_str());
        if (fake == "1177 new held" || fake == "1177 both held") hold(replacement, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (fake == "1177 backup held" || fake == "1177 both held") hold(backup, FILE_SHARE_READ | FILE_SHARE_WRITE);
        return 1177;
      }
      return fake.toULong();
    });
    const std::string failure = FailureOf([&] { SaveRegister(OneEntry("new"), S(file)); });
    SetReplaceCall({});
    for (HANDLE h : held) ::CloseHandle(h);
    const QString expected = QString(message)
                                 .replace("%old", SideFileIn(folder.path(), ".old"))
                                 .replace("%new", SideFileIn(folder.path(), ".new"));
    QString got = QString::fromUtf8(reg::cp1251::ToUtf8(failure));
    // A move over a file held without leave to delete it: refused as shared or as denied.
    if (fake == "50, target held" && got == "File access denied") got = "Файл открыт в другой программе";
    QCOMPARE(got, expected);
    QCOMPARE(Masked(FilesIn(folder.path())), left);
    if (!kept.isEmpty()) {
      reg::Table back(5, 2);
      OpenRegister(back, S(file));
      QCOMPARE(B(std::string(back.Cells(1, 1))), kept);
    }
    SaveRegister(OneEntry("next"), S(file));
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bd"});
  }

  // Names no file may have are refused with the system's code for them, and nothing is made.
  void namesNoFileMayHave_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("a stream") << "x.bd:s";
    QTest::newRow("a device") << "CON.bd";
    QTest::newRow("a device, any case") << "lpt1.bdx";
    QTest::newRow("a device with blanks") << "nul .bd";
    QTest::newRow("the console's input") << "CONIN$";
    QTest::newRow("the console's output") << "conout$.bd";
    QTest::newRow("a port with a superscript") << "COM¹.bd";
    QTest::newRow("a printer with a superscript") << "lpt³";
    QTest::newRow("ending in a dot") << "ledger.bd.";
    QTest::newRow("ending in a blank") << "ledger.bd ";
  }
  void namesNoFileMayHave() {
    QFETCH(QString, name);
    QTemporaryDir folder;
    QCOMPARE(FailureOf([&] { SaveRegister(OneEntry("x"), S(folder.filePath(name))); }),
             std::string("I/O error 123"));
    QVERIFY(FilesIn(folder.path()).isEmpty());
  }

  // A symbolic link to a file that is not there: the save says so and makes nothing.
  void linkToNothing() {
    QTemporaryDir folder;
    const std::wstring link = folder.filePath("link.bd").toStdWString();
    const std::wstring nothing = folder.filePath("nothing.bd").toStdWString();
    const DWORD attributes =
        ::CreateSymbolicLinkW(link.c_str(), nothing.c_str(), 0) ? ::GetFileAttributesW(link.c_str())
                                                                 : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      QSKIP("this system shows no symbolic link to a missing file as Windows does (Wine)");
    QCOMPARE(QString::fromUtf8(reg::cp1251::ToUtf8(FailureOf(
                 [&] { SaveRegister(OneEntry("x"), S(folder.filePath("link.bd"))); }))),
             QString("Символическая ссылка указывает на файл, которого нет"));
    QVERIFY(!QFile::exists(folder.filePath("nothing.bd")));
  }

  // The open lets other programs go on reading and writing the file.
  void openSharesTheFile() {
    const QString file = Path("shared.bd");
    SaveRegister(OneEntry("shared"), S(file));
    const HANDLE writer = ::CreateFileW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(file).utf16()), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(writer != INVALID_HANDLE_VALUE);
    reg::Table t(5, 2);
    OpenRegister(t, S(file));
    ::CloseHandle(writer);
    QCOMPARE(t.Cells(1, 1), "shared");
  }
#else
  // Ordinary files a save must handle as the user expects. Each row makes the target, saves over
  // it (as an unprivileged user where root would get through anyway), and checks the result.
  void savesOrdinaryFiles_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"mode 0600", "mode 0666", "mode 0640", "symbolic link",
                             "relative link to a file not there yet", "folder takes no new file",
                             "folder without read permission", "owner and group kept",
                             "a colleague's file: its group kept", "name of 255 bytes"}) {
      QTest::newRow(kind) << QString(kind);
    }
  }
  void savesOrdinaryFiles() {
    QFETCH(QString, kind);
    QTemporaryDir folder, keeping;
    QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::ReadOther |
                                                     QFile::ExeOther));
    const QByteArray dir = QFile::encodeName(folder.path());
    QCOMPARE(::chmod(QFile::encodeName(keeping.path()).constData(), 01777), 0);
    const Environment tmpdir("TMPDIR", QFile::encodeName(keeping.path()));
    const Environment state("XDG_STATE_HOME", QFile::encodeName(keeping.path()));
    QString name = "ledger.bd";
    if (kind == "name of 255 bytes") name = QString(252, 'n') + ".bd";
    const QString file = folder.filePath(name);
    const QByteArray path = QFile::encodeName(file);
    QStringList expected{name};
    QString saveTo = file;
    const mode_t umaskBefore = ::umask(022);
    if (kind != "relative link to a file not there yet") SaveRegister(OneEntry("old"), S(file));
    // The user saving: this process, or (where root would get through anyway) an ordinary user.
    unsigned uid = 0, gid = 0;
    std::vector<unsigned> groups;
    bool asAnotherUser = false;
    constexpr unsigned kColleague = 65534, kUser = 12346, kTeam = 12345;

    if (kind.startsWith("mode ")) {
      QCOMPARE(::chmod(path.constData(), kind.mid(5).toUInt(nullptr, 8)), 0);
    } else if (kind == "symbolic link") {
      QCOMPARE(::symlink(path.constData(), (dir + "/link.bd").constData()), 0);
      saveTo = folder.filePath("link.bd");
      expected = QStringList{"ledger.bd", "link.bd"};
    } else if (kind == "relative link to a file not there yet") {
      QCOMPARE(::symlink("ledger.bd", (dir + "/link.bd").constData()), 0);
      saveTo = folder.filePath("link.bd");
      expected = QStringList{"ledger.bd", "link.bd"};
    } else if (kind == "folder takes no new file") {
      // The file may be written, its folder takes no new file: written over in place.
      if (::geteuid() == 0) QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
      QCOMPARE(::chmod(path.constData(), 0666), 0);
      QCOMPARE(::chmod(dir.constData(), 0555), 0);
      asAnotherUser = true, uid = 65534, gid = 65534;
    } else if (kind == "folder without read permission") {
      // The folder's own flush cannot open it: the whole file system is flushed instead.
      if (::geteuid() == 0) QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
      QCOMPARE(::chmod(dir.constData(), 0733), 0);
      asAnotherUser = true, uid = 65534, gid = 65534;
    } else if (kind == "owner and group kept") {
      if (::geteuid() != 0) QSKIP("only root may give a file to another user");
      QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    } else if (kind == "a colleague's file: its group kept") {
      // A file of a colleague's, writable by the team both belong to, in the team's folder: a new
      // file of the user's could not keep the colleague as its owner, so the file is written in
      // place and stays the colleague's, in the team's group.
      if (::geteuid() != 0) QSKIP("only root may make a colleague's file and a team");
      QCOMPARE(::chown(path.constData(), kColleague, kTeam), 0);
      QCOMPARE(::chmod(path.constData(), 0664), 0);
      QCOMPARE(::chown(dir.constData(), 0, kTeam), 0);
      QCOMPARE(::chmod(dir.constData(), 0775), 0);
      asAnotherUser = true, uid = kUser, gid = kUser, groups = {kTeam};
    }
    struct stat before {};
    QCOMPARE(::stat(path.constData(), &before) == 0, kind != "relative link to a file not there yet");

    auto save = [&] { return FailureOf([&] { SaveRegister(OneEntry("new"), S(saveTo)); }); };
    std::string failure;
    if (asAnotherUser) {
      QVERIFY(AsUser(uid, gid, groups, [&] { return save().empty(); }));
    } else {
      failure = save();
    }
    ::umask(umaskBefore);
    ::chmod(dir.constData(), 0755);
    QCOMPARE(failure, std::string());
    QCOMPARE(FilesIn(folder.path()), expected);
    QCOMPARE(FilesIn(keeping.path()), QStringList());
    QCOMPARE(FilesIn(keeping.filePath("register")), QStringList());
    reg::Table back(5, 2);
    OpenRegister(back, S(file));
    QCOMPARE(back.Cells(1, 1), "new");
    struct stat after {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    if (kind.contains("link")) {
      struct stat link {};
      QCOMPARE(::lstat((dir + "/link.bd").constData(), &link), 0);
      QVERIFY(S_ISLNK(link.st_mode));  // still a link
    }
    if (kind == "relative link to a file not there yet") {
      QCOMPARE(after.st_mode & 07777, 0644u);  // as any new file under umask 022
      return;
    }
    QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_uid, before.st_uid);
  }

  // A name that holds a pipe or a device is no file to save: the save is refused with the
  // program's message, the node stays what it was, and nothing else is made in the folder.
  void noFileIsSavedOver_data() {
    QTest::addColumn<QString>("node");
    QTest::newRow("a pipe nobody reads") << "pipe";
    QTest::newRow("a pipe another program reads") << "read pipe";
    QTest::newRow("a device") << "device";
  }
  void noFileIsSavedOver() {
    QFETCH(QString, node);
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath("ledger.bd"));
    if (node == "device") {
      if (::geteuid() != 0) QSKIP("only root may make a device");
      QCOMPARE(::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
    } else {
      QCOMPARE(::mkfifo(path.constData(), 0666), 0);
    }
    // A reader keeps the pipe open for writing without waiting.
    const int reader =
        node == "read pipe" ? ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const std::string failure =
        FailureOf([&] { SaveRegister(OneEntry("new"), path.toStdString()); });
    if (reader >= 0) ::close(reader);
    QCOMPARE(QString::fromUtf8(reg::cp1251::ToUtf8(failure)),
             QString("Это не файл, а канал или устройство"));
    struct stat st {};
    QCOMPARE(::lstat(path.constData(), &st), 0);
    QVERIFY(node == "device" ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode));
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bd"});
  }

  // The steps inside the replace fail as the system may make them fail; the layer's own cleanup
  // runs: the old file as it was and nothing else in the folder, but where the new file had
  // already taken its place and only the folder's flush failed, which is told as such. Each step
  // with the new file without a name (where the file system allows it) and with its named one.
  void replaceStepFailuresLeaveTheOldFile_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("replaced");
    const auto link = int(SaveStep::Link), close = int(SaveStep::Close),
               rename = int(SaveStep::Rename), flush = int(SaveStep::FlushFolder);
    const QString notFlushed = "I/O error 5. Файл сохранён, но не удалось убедиться, что он "
                               "записан на диск";
    QTest::newRow("link") << link << EIO << false << "I/O error 5" << false;
    for (const bool named : {false, true}) {
      const char* how = named ? ", named new file" : ", nameless new file";
      QTest::newRow(qPrintable(QString("close") + how))
          << close << ENOSPC << named << "Disk full" << false;
      QTest::newRow(qPrintable(QString("rename") + how))
          << rename << EXDEV << named << "I/O error 18" << false;
      QTest::newRow(qPrintable(QString("folder's flush") + how))
          << flush << EIO << named << notFlushed << true;
    }
  }
  void replaceStepFailuresLeaveTheOldFile() {
    QFETCH(int, step);
    QFETCH(int, error);
    QFETCH(bool, named);
    QFETCH(QString, message);
    QFETCH(bool, replaced);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bd");
    SaveRegister(OneEntry("old"), S(file));
    const QByteArray before = ReadAll(file);
    std::vector<SaveStep> steps;
    const StepHook hook([&](SaveStep at) {
      steps.push_back(at);
      if (at == SaveStep::CreateUnnamed && named) return EOPNOTSUPP;
      return int(at) == step ? error : 0;
    });
    const std::string failure = FailureOf([&] { SaveRegister(OneEntry("new"), S(file)); });
    QCOMPARE(QString::fromUtf8(reg::cp1251::ToUtf8(failure)), message);
    QVERIFY(std::find(steps.begin(), steps.end(), SaveStep(step)) != steps.end());
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bd"});
    reg::Table back(5, 2);
    OpenRegister(back, S(file));
    QCOMPARE(back.Cells(1, 1), replaced ? "new" : "old");
    if (!replaced) QCOMPARE(ReadAll(file), before);
  }

  // The system refuses to put the new file in the old one's place (the rename denied): the old
  // file is written in place with the contents already made, not made a second time.
  void refusedReplaceWritesTheFileOnce() {
    QTemporaryDir folder, keeping;
    const Environment state("XDG_STATE_HOME", QFile::encodeName(keeping.path()));
    const QString file = folder.filePath("ledger.bd");
    SaveRegister(OneEntry("old"), S(file));
    const StepHook hook([](SaveStep at) { return at == SaveStep::Rename ? EACCES : 0; });
    int writes = 0;
    SaveReplacing(S(file), SystemFiles(), [&](SharedFile& f) {
      ++writes;
      Check(f.WriteBytes("made once", 9));
    });
    QCOMPARE(writes, 1);
    QCOMPARE(ReadAll(file), QByteArray("made once"));
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bd"});
    QCOMPARE(FilesIn(keeping.filePath("register")), QStringList());
  }

  // The folder where a save in place keeps the old contents is a link: refused in words that say
  // so, the file untouched.
  void keepingFolderThatIsALink() {
    QTemporaryDir folder, state, elsewhere;
    const Environment home("XDG_STATE_HOME", QFile::encodeName(state.path()));
    QCOMPARE(::symlink(QFile::encodeName(elsewhere.path()).constData(),
                       QFile::encodeName(state.filePath("register")).constData()),
             0);
    const QString file = folder.filePath("ledger.bd");
    SaveRegister(OneEntry("old"), S(file));
    const QByteArray before = ReadAll(file);
    Faults f;
    f.createCode = kAccessDenied;  // the folder takes no new file
    FaultyFiles inPlace(f);
    const QString failure = QString::fromUtf8(reg::cp1251::ToUtf8(
        FailureOf([&] { SaveRegister(OneEntry("new"), S(file), inPlace); })));
    QVERIFY2(failure.startsWith("Папка для копий — символическая ссылка, а не папка пользователя. "
                                "Файл можно записать только поверх него самого"),
             qPrintable(failure));
    QCOMPARE(ReadAll(file), before);
    QCOMPARE(FilesIn(elsewhere.path()), QStringList());
  }

  // A file system without locks (a network share without its lock service: every lock fails with
  // ENOLCK). A .bd file is still read in one pass and saved by a new file taking its place; where
  // it could only be written in place, the save is refused in words that say why.
  void fileSystemWithoutLocks() {
    QTemporaryDir folder, keeping;
    const Environment state("XDG_STATE_HOME", QFile::encodeName(keeping.path()));
    const QString file = folder.filePath("ledger.bd");
    SaveRegister(OneEntry("old"), S(file));
    SetLockFault(ENOLCK);
    reg::Table back(5, 2);
    const std::string opened = FailureOf([&] { OpenRegister(back, S(file)); });
    const std::string saved = FailureOf([&] { SaveRegister(OneEntry("new"), S(file)); });
    Faults f;
    f.createCode = kAccessDenied;  // the folder takes no new file
    FaultyFiles inPlace(f);
    const QByteArray before = ReadAll(file);
    const QString refused = QString::fromUtf8(reg::cp1251::ToUtf8(
        FailureOf([&] { SaveRegister(OneEntry("newer"), S(file), inPlace); })));
    SetLockFault(0);
    QCOMPARE(QString::fromUtf8(reg::cp1251::ToUtf8(opened)), QString());
    QCOMPARE(back.Cells(1, 1), "old");
    QCOMPARE(QString::fromUtf8(reg::cp1251::ToUtf8(saved)), QString());
    QVERIFY2(refused.startsWith("Папка не поддерживает блокировку файлов: файл можно записать "
                                "только поверх него самого"),
             qPrintable(refused));
    QCOMPARE(ReadAll(file), before);
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bd"});
  }

  // A save killed half-way leaves the old file as it was: nothing else where the new file has no
  // name yet, at most the new file's one fixed name where it has one (a file system without
  // nameless files, or between the link and the rename), which the next save removes.
  void killedSaveLeavesTheOldFile_data() {
    QTest::addColumn<int>("killAt");  // a step, or -1 while writing
    QTest::addColumn<bool>("named");
    QTest::addColumn<QStringList>("left");
    const QStringList alone{"ledger.bd"}, withNew{".~ledger.bd.*.new", "ledger.bd"};
    QTest::newRow("while writing, nameless new file") << -1 << false << alone;
    QTest::newRow("while writing, named new file") << -1 << true << withNew;
    QTest::newRow("between the link and the rename") << int(SaveStep::Rename) << false << withNew;
    QTest::newRow("before the rename, named new file") << int(SaveStep::Rename) << true << withNew;
  }
  void killedSaveLeavesTheOldFile() {
    QFETCH(int, killAt);
    QFETCH(bool, named);
    QFETCH(QStringList, left);
    QTemporaryDir folder;
    const QString file = folder.filePath("ledger.bd");
    SaveRegister(OneEntry("old"), S(file));
    const QByteArray before = ReadAll(file);
    const StepHook hook([&](SaveStep at) {
      if (at == SaveStep::CreateUnnamed && named) return EOPNOTSUPP;
      if (int(at) == killAt) ::raise(SIGKILL);
      return 0;
    });
    QVERIFY(KilledInChild([&] {
      SaveReplacing(S(file), SystemFiles(), [&](SharedFile& f) {
        f.WriteBytes("half a book", 11);
        if (killAt < 0) ::raise(SIGKILL);
        f.WriteBytes(" and the rest", 13);
      });
    }));
    QCOMPARE(ReadAll(file), before);
    // A file system without nameless files leaves the named one in every case.
    const QStringList found = Masked(FilesIn(folder.path()));
    QVERIFY2(found == left || found == QStringList({".~ledger.bd.*.new", "ledger.bd"}),
             qPrintable(found.join(", ")));
    SetSaveStepHook({});
    SaveRegister(OneEntry("next"), S(file));
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bd"});
  }

  // Killed while writing over the file in place (its folder takes no new file), then the
  // temporary folder emptied as a restart does: the old contents are in the user's private state
  // folder, in a copy of that save's own, and the next open or save of the file names it.
  void killedInPlaceSaveKeepsTheOldContents() {
    QTemporaryDir folder, state, temporary;
    const QString file = folder.filePath("ledger.bd");
    SaveRegister(OneEntry("old"), S(file));
    const QByteArray before = ReadAll(file);
    const QByteArray dir = QFile::encodeName(folder.path());
    if (::geteuid() == 0) QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    QCOMPARE(::chmod(QFile::encodeName(state.path()).constData(), 01777), 0);
    QCOMPARE(::chmod(QFile::encodeName(temporary.path()).constData(), 01777), 0);
    QCOMPARE(::chmod(dir.constData(), 0555), 0);
    const Environment tmpdir("TMPDIR", QFile::encodeName(temporary.path()));
    const Environment home("XDG_STATE_HOME", QFile::encodeName(state.path()));
    auto killedSave = [&] {
      return AsOrdinaryUser([&] {
        return KilledInChild([&] {
          SaveReplacing(S(file), SystemFiles(), [](SharedFile& f) {
            f.WriteBytes("half a book", 11);
            ::raise(SIGKILL);
          });
        });
      });
    };
    const bool killed = killedSave();
    QVERIFY(QDir(temporary.path()).removeRecursively());  // the restart
    const QString keeping = state.filePath("register");
    QCOMPARE(FilesIn(temporary.path()), QStringList());
    QVERIFY(killed);
    const QStringList copies = FilesIn(keeping);
    QCOMPARE(copies.size(), 1);
    const QString kept = QDir(keeping).filePath(copies.front());
    QCOMPARE(ReadAll(kept), before);
    QCOMPARE(ReadAll(file), QByteArray("half a book"));
    QCOMPARE(FilesIn(folder.path()), QStringList{"ledger.bd"});
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(keeping).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);  // the user's alone
    // The next open is told of the copy, by its name.
    const std::string note = KeptCopiesNote(S(file));
    QVERIFY2(QString::fromStdString(note).contains("«" + kept + "»"), note.c_str());
    // A second stopped save keeps a copy of its own: the first one stays as it was.
    WriteAll(file, "whole again");
    QVERIFY(killedSave());
    ::chmod(dir.constData(), 0755);
    QCOMPARE(FilesIn(keeping).size(), 2);
    QCOMPARE(ReadAll(kept), before);
    QCOMPARE(KeptCopiesOf(S(file), SystemFiles()).size(), std::size_t{2});
    // The copy of another copy's save that is writing the file in place right now is no
    // interrupted save's: it is not named.
    {
      int ends[2];
      QCOMPARE(::pipe(ends), 0);
      const pid_t live = ::fork();
      if (live == 0) {
        ::close(ends[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        try {
          SaveReplacing(S(file), SystemFiles(), [&](SharedFile& f) {
            if (::write(ends[1], "r", 1) != 1) ::_exit(4);
            ::usleep(1'000'000);
            Check(f.WriteBytes("whole", 5));
          });
        } catch (...) {
          ::_exit(1);
        }
        ::_exit(0);
      }
      ::close(ends[1]);
      char byte = 0;
      QCOMPARE(::read(ends[0], &byte, 1), ssize_t{1});
      ::close(ends[0]);
      QCOMPARE(FilesIn(keeping).size(), 3);
      const std::size_t named = KeptCopiesOf(S(file), SystemFiles()).size();
      int status = 0;
      QCOMPARE(::waitpid(live, &status, 0), live);
      QCOMPARE(named, std::size_t{2});
      QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A save that completes removes its own copy and no other.
    SaveRegister(OneEntry("done"), S(file));
    QCOMPARE(FilesIn(keeping).size(), 2);
  }

  // The names of a save's side files: the target's own name and a part of the save's own, valid
  // wherever the target's name is; only names of that shape are taken for such files.
  void sideNamesFollowTheTargetsName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("temporary");
    QTest::newRow("short") << "ledger.bd" << ".~ledger.bd.";
    QTest::newRow("Cyrillic") << "Книга учёта.bdx" << ".~Книга учёта.bdx.";
    // Too long for ".~" and the rest around it: cut, with a digest of the whole name.
    QTest::newRow("255 bytes") << QString(252, 'n') + ".bd" << ".~" + QString(200, 'n') + "~";
  }
  void sideNamesFollowTheTargetsName() {
    QFETCH(QString, name);
    QFETCH(QString, temporary);
    const std::string target = S("/some/folder/" + name);
    const std::string unique = UniquePart();
    QCOMPARE(unique.size(), std::size_t{16});
    QVERIFY(unique != UniquePart());
    const QString made = QString::fromStdString(TemporaryName(target, unique));
    QVERIFY2(made.startsWith("/some/folder/" + temporary) &&
                 made.endsWith("." + QString::fromStdString(unique) + ".new"),
             qPrintable(made));
    const std::string file = S(QFileInfo(made).fileName());
    QVERIFY(file.size() <= 255);
    QVERIFY(IsSideName(target, file, ".new"));
    QVERIFY(IsSideName(target, S(QFileInfo(QString::fromStdString(BackupName(target, unique))).fileName()), ".old"));
    QVERIFY(!IsSideName(target, file, ".old"));
    QVERIFY(!IsSideName(S("/some/folder/other.bd"), file, ".new"));
    // A user's own files of like names are not a save's.
    for (const QString& own : {".~" + name + ".new", ".~" + name + ".notahexnumber!.new",
                               ".~" + name + ".0123456789ABCDEF.new", name})
      QVERIFY2(!IsSideName(target, S(own), ".new"), qPrintable(own));
  }
#endif

  // A lock another open holds on a byte of a range is seen (as SQLite's users hold a byte of its
  // shared-memory file), and asking locks nothing.
  void locksHeldElsewhereAreSeen() {
    const QString path = Path("locked");
    WriteAll(path, QByteArray(200, 'x'));
    std::unique_ptr<SharedFile> file;
    QCOMPARE(SystemFiles().OpenForReading(S(path), file), kOk);
    bool held = true;
    QCOMPARE(file->HeldElsewhere(120, 9, held), kOk);
    QVERIFY(!held);
#ifdef _WIN32
    const HANDLE other = ::CreateFileW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        0, nullptr);
    QVERIFY(other != INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    at.Offset = 128;
    QVERIFY(::LockFileEx(other, 0, 0, 1, 0, &at));  // shared, one byte
#else
    const int other = ::open(S(path).c_str(), O_RDWR | O_CLOEXEC);
    QVERIFY(other >= 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 128;
    lock.l_len = 1;
    QCOMPARE(::fcntl(other, F_SETLK, &lock), 0);  // a classic lock, as SQLite takes
#endif
    QCOMPARE(file->HeldElsewhere(120, 9, held), kOk);
    QVERIFY(held);
    QCOMPARE(file->HeldElsewhere(0, 120, held), kOk);
    QVERIFY(!held);
#ifdef _WIN32
    ::CloseHandle(other);
#else
    ::close(other);
#endif
    QCOMPARE(file->HeldElsewhere(120, 9, held), kOk);
    QVERIFY(!held);
    QCOMPARE(file->Close(), kOk);
  }
};

QTEST_APPLESS_MAIN(TestRecordFiles)
#include "test_record_files.moc"
