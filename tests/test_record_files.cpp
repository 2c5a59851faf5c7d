// The record file layer on this machine's own file system: what each system failure reads as,
// files that may not be written, names in Cyrillic, and (on Windows) files other programs hold.
#include <QtTest>

#include "register/table.h"
#include "register_file/register_io.h"
#include "test_util.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

using namespace regfile;

namespace {

std::string S(const QString& path) {
  return path.toUtf8().toStdString();  // the layer takes names as UTF-8
}

reg::Table OneEntry(const std::string& name) {
  reg::Table t(5, 3);
  t.SetCells(1, 1, name);
  return t;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs `check` as a user the file permissions apply to, and returns its result. Root may write
// any file, so as root the check runs in a child process that gives up its rights first.
bool AsOrdinaryUser(const std::function<bool()>& check) {
#ifdef _WIN32
  return check();
#else
  if (::geteuid() != 0) return check();
  const pid_t child = ::fork();
  if (child == 0) {
    const uid_t nobody = 65534;
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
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
    QTest::newRow("ERROR_SHARING_VIOLATION") << 32 << here << QByteArray("I/O error 32");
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
    QCOMPARE(QDir(dir_.path()).entryList({"*ro.bd*"}, QDir::Files | QDir::Hidden),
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

#ifdef _WIN32
  // Another program holding the file without sharing it: both commands fail with the system's
  // code 32 and change nothing.
  void fileHeldByAnotherProgram() {
    const QString file = Path("held.bd");
    SaveRegister(OneEntry("held"), S(file));
    const QByteArray before = ReadAll(file);
    const HANDLE held =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(file).utf16()),
                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    reg::Table t(5, 2);
    QCOMPARE(FailureOf([&] { OpenRegister(t, S(file)); }), std::string("I/O error 32"));
    QCOMPARE(FailureOf([&] { SaveRegister(OneEntry("new"), S(file)); }),
             std::string("I/O error 32"));
    ::CloseHandle(held);
    QCOMPARE(ReadAll(file), before);
    QCOMPARE(t.RowCount(), 2);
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
  void savedFileKeepsItsPermissions() {
    const QString file = Path("perm.bd");
    SaveRegister(OneEntry(""), S(file));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    SaveRegister(OneEntry("x"), S(file));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
  }
#endif
};

QTEST_APPLESS_MAIN(TestRecordFiles)
#include "test_record_files.moc"
