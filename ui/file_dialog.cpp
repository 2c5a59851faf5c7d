#include "file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>

namespace ui {

namespace {

// Qt's own file dialog reads its history, last folder and view state from the settings of
// "QtProject" when it is made, and writes them back when it is destroyed: a file in the user's
// config folder, or the registry on Windows. The program keeps nothing between runs, so:
// - settings files are pointed at a place where none can be read or made (under a device file
//   on Linux, behind a character Windows names cannot hold on Windows);
// - the registry cannot be pointed elsewhere, so each kind of dialog is made once and kept for
//   the whole run, never destroyed; what it may have read is set anew before every showing.
void KeepNoSettings() {
#ifdef Q_OS_WIN
  const QString nowhere = QStringLiteral("|");
#else
  const QString nowhere = QStringLiteral("/dev/null");
#endif
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, nowhere);
    QSettings::setPath(format, QSettings::SystemScope, nowhere);
  }
}

QFileDialog& KeptDialog(TFileDialog::Kind kind) {
  static QFileDialog* dialogs[2] = {};  // never deleted: see above
  QFileDialog*& dialog = dialogs[kind == TFileDialog::Kind::Save ? 0 : 1];
  if (!dialog) {
    KeepNoSettings();
    dialog = new QFileDialog;
    dialog->setOption(QFileDialog::DontUseNativeDialog);
  }
  return *dialog;
}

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

bool TFileDialog::Execute(QWidget* parent) {
  QString chosen;
  if (Presenter) {
    chosen = Presenter(*this);
  } else {
    QFileDialog& dialog = KeptDialog(kind_);
    dialog.setParent(parent, Qt::Dialog);
    dialog.setWindowTitle(Title);
    dialog.setAcceptMode(kind_ == Kind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The open dialog accepts any name: a missing file is reported by the command.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, kind_ == Kind::Save);
    dialog.setNameFilters(NameFilters());
    dialog.setDefaultSuffix(DefaultExt);
    dialog.setDirectory(InitialDir);
    dialog.setHistory({});
    if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit")) name->clear();
    if (!FileName.isEmpty()) dialog.selectFile(QFileInfo(FileName).fileName());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      chosen = dialog.selectedFiles().constFirst();
    }
    dialog.setParent(nullptr, Qt::Dialog);  // the window's end must not end the dialog
  }
  if (chosen.isEmpty()) return false;
  FileName = QFileInfo(chosen).absoluteFilePath();
  QDir::setCurrent(QFileInfo(FileName).absolutePath());
  return true;
}

}  // namespace ui
