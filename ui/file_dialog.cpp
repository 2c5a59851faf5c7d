#include "file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace ui {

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
    QFileDialog dialog(parent, Title, InitialDir);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(kind_ == Kind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The open dialog accepts any name: a missing file is reported by the command.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (kind_ == Kind::Save) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters(NameFilters());
    dialog.setDefaultSuffix(DefaultExt);
    if (!FileName.isEmpty()) dialog.selectFile(QFileInfo(FileName).fileName());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      chosen = dialog.selectedFiles().constFirst();
    }
  }
  if (chosen.isEmpty()) return false;
  FileName = QFileInfo(chosen).absoluteFilePath();
  QDir::setCurrent(QFileInfo(FileName).absolutePath());
  return true;
}

}  // namespace ui
