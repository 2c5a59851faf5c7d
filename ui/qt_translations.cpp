#include "qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <mutex>

namespace ui {

namespace {

QString TranslationsFile() {
  const QString name = QStringLiteral("qtbase_ru.qm");
  const QString beside =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations/") + name);
  if (QFileInfo::exists(beside)) return beside;
  return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(name);
}

// Reads the file on the first text asked for.
class OnFirstUse : public QTranslator {
 public:
  using QTranslator::QTranslator;

  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    std::call_once(loaded_, [this] { (void)texts_.load(TranslationsFile()); });
    return texts_.translate(context, sourceText, disambiguation, n);
  }
  bool isEmpty() const override { return false; }

 private:
  mutable std::once_flag loaded_;
  mutable QTranslator texts_;
};

}  // namespace

QTranslator* InstallQtTranslations() {
  auto* translator = new OnFirstUse(QCoreApplication::instance());
  QCoreApplication::installTranslator(translator);
  return translator;
}

}  // namespace ui
