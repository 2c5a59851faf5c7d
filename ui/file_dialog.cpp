#include "file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>
#include <QUrl>
#include <QWindow>
#include <memory>
#else
#include <QSettings>
#endif

namespace ui {

namespace {

#ifdef Q_OS_WIN
// Windows: the system's own file dialog, as Windows programs show it, through Qt's platform
// helper. Qt's QFileDialog is not used there: it keeps its history and view state in the registry
// (HKCU\Software\QtProject), creating that key as soon as a dialog is made, and the program keeps
// nothing between runs.
QString ShowSystemDialog(const TFileDialog& d, bool save, const QStringList& filters,
                         QWidget* parent) {
  const QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
  std::unique_ptr<QPlatformFileDialogHelper> helper(
      theme ? static_cast<QPlatformFileDialogHelper*>(
                  theme->createPlatformDialogHelper(QPlatformTheme::FileDialog))
            : nullptr);
  if (!helper) return {};
  auto options = QFileDialogOptions::create();
  options->setWindowTitle(d.Title);
  options->setAcceptMode(save ? QFileDialogOptions::AcceptSave : QFileDialogOptions::AcceptOpen);
  // The open dialog accepts any name: a missing file is reported by the command.
  options->setFileMode(QFileDialogOptions::AnyFile);
  options->setOption(QFileDialogOptions::DontConfirmOverwrite, save);
  options->setNameFilters(filters);
  options->setDefaultSuffix(d.DefaultExt);
  options->setInitialDirectory(QUrl::fromLocalFile(d.InitialDir));
  if (!d.FileName.isEmpty()) {
    options->setInitiallySelectedFiles(
        {QUrl::fromLocalFile(QDir(d.InitialDir).filePath(QFileInfo(d.FileName).fileName()))});
  }
  helper->setOptions(options);
  bool accepted = false;
  QObject::connect(helper.get(), &QPlatformDialogHelper::accept, [&accepted] { accepted = true; });
  QWindow* owner = parent ? parent->window()->windowHandle() : nullptr;
  if (!helper->show(Qt::Dialog, Qt::ApplicationModal, owner)) return {};
  helper->exec();
  if (!accepted || helper->selectedFiles().isEmpty()) return {};
  return helper->selectedFiles().constFirst().toLocalFile();
}
#else
// Qt's own file dialog reads its history, last folder and view state from the settings of
// "QtProject" in the user's config folder when it is made, and writes them back there when it is
// destroyed. The program keeps nothing between runs: settings files are pointed at a place under a
// device file, where none can be read or made.
void KeepNoSettings() {
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    QSettings::setPath(format, QSettings::SystemScope, QStringLiteral("/dev/null"));
  }
}
#endif

}  // namespace

QStringList TFileDialog::NameFilters() const {
  QStringList filters;
  const QStringList parts = Filter.split('|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    filters << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), patterns);
  }
  return filters;
}

QString TFileDialog::DefaultExtFor(int index) const {
  const QStringList parts = Filter.split('|');
  if (index <= 0 || 2 * index + 1 >= parts.size()) return DefaultExt;
  const QString pattern = parts[2 * index + 1].section(';', 0, 0).trimmed();
  const QString extension = pattern.mid(2);
  return pattern.startsWith(QStringLiteral("*.")) && !extension.contains('*') ? extension
                                                                              : DefaultExt;
}

bool TFileDialog::Execute(QWidget* parent) {
  QString chosen;
  if (Presenter) {
    chosen = Presenter(*this);
  } else {
#ifdef Q_OS_WIN
    chosen = ShowSystemDialog(*this, kind_ == Kind::Save, NameFilters(), parent);
#else
    KeepNoSettings();
    QFileDialog dialog(parent, Title, InitialDir);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(kind_ == Kind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The open dialog accepts any name: a missing file is reported by the command.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (kind_ == Kind::Save) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = NameFilters();
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(DefaultExt);
    // A bare name gets the extension of the file type chosen.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [this, &dialog, filters](const QString& filter) {
                       dialog.setDefaultSuffix(DefaultExtFor(filters.indexOf(filter)));
                     });
    if (!FileName.isEmpty()) dialog.selectFile(QFileInfo(FileName).fileName());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      chosen = dialog.selectedFiles().constFirst();
    }
#endif
  }
  if (chosen.isEmpty()) return false;
  FileName = QFileInfo(chosen).absoluteFilePath();
  QDir::setCurrent(QFileInfo(FileName).absolutePath());
  return true;
}

}  // namespace ui
