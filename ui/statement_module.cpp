#include "statement_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include "register/cp1251.h"
#include "register/errors.h"

namespace ui {

const char* StatementModuleFile() {
#ifdef Q_OS_WIN
  return "register_statement.dll";
#else
  return "register_statement.so";
#endif
}

const StatementCode& LoadStatementCode() {
  static const StatementCode* code = nullptr;
  if (code) return *code;
  // Beside the program (the Windows zip, the build's own program), in the build's folder of
  // modules (the tests, the benchmarks), where the package installs it.
  const QDir program(QCoreApplication::applicationDirPath());
  const QStringList folders = {program.path(), program.filePath("../modules"),
                               program.filePath(QStringLiteral(REGISTER_MODULE_DIR))};
  QString failure;
  for (const QString& folder : folders) {
    const QString file = QDir(folder).filePath(StatementModuleFile());
    if (!QFileInfo::exists(file)) continue;
    QLibrary module(QDir::cleanPath(file));  // stays loaded while the program runs
    using Entry = const StatementCode* (*)();
    if (auto entry = reinterpret_cast<Entry>(module.resolve("RegisterStatementCode"))) {
      code = entry();
      return *code;
    }
    failure = module.errorString();
  }
  const QString message =
      failure.isEmpty()
          ? QStringLiteral("Не найден модуль ведомости %1 (искали в «%2»)")
                .arg(StatementModuleFile(), folders.join("», «"))
          : QStringLiteral("Модуль ведомости не загружен: %1").arg(failure);
  throw reg::Exception(reg::cp1251::FromUtf8(message.toStdString()), message.toStdString());
}

}  // namespace ui
