#include "qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

QTranslator* InstallQtTranslations() {
  const QString name = QStringLiteral("qtbase_ru.qm");
  QString file =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations/") + name);
  if (!QFileInfo::exists(file))
    file = QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(name);
  auto* translator = new QTranslator(QCoreApplication::instance());
  // The file is mapped, not read: only the pages of the texts asked for come into memory.
  if (translator->load(file)) QCoreApplication::installTranslator(translator);
  return translator;
}

}  // namespace ui
