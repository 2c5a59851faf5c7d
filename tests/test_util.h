#pragma once

#include <QtTest>
#include <string>

#include "register/cp1251.h"
#include "register/errors.h"

// Windows-1251 bytes of a UTF-8 literal, as the register keeps texts.
inline std::string W(const char* utf8) {
  return reg::cp1251::FromUtf8(utf8);
}
inline QByteArray B(const std::string& s) {
  return QByteArray::fromStdString(s);
}

// A whole file's bytes (empty when it cannot be read), and writing them.
// A file name as the file layer takes it (UTF-8).
inline std::string S(const QString& path) {
  return path.toUtf8().toStdString();
}

// A Windows-1251 text of the program's shown as Unicode.
inline QString Utf8(const std::string& cp1251) {
  return QString::fromUtf8(reg::cp1251::ToUtf8(cp1251));
}

inline QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Runs `f` and returns the message of the reg::Exception it raised ("" if none).
template <typename Ex = reg::Exception, typename F>
std::string FailureOf(F&& f) {
  try {
    f();
  } catch (const Ex& e) {
    return e.Message();
  }
  return {};
}

// Every test process runs with its own empty home and config folders, so nothing a test (or Qt on
// its behalf) writes lands in the home of whoever runs the tests, and no settings found there
// change what a test sees. XDG_CONFIG_HOME is the home folder itself; caches go elsewhere.
struct TestHome {
  QTemporaryDir home;
  QTemporaryDir caches;
  TestHome() {
#ifdef _WIN32
    // The local application data there: kept copies, the windows' recovery files.
    qputenv("LOCALAPPDATA", QFile::encodeName(QDir::toNativeSeparators(caches.path())));
#endif
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
      qputenv(name, QFile::encodeName(caches.path()));
  }
};
inline const TestHome kTestHome;
