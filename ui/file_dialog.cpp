#include "file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <shobjidl.h>
#include <windows.h>

#include <QWidget>
#include <QWindow>
#include <vector>
#else
#include <QSettings>
#endif

namespace ui {

namespace {

#ifdef Q_OS_WIN
// Windows: the system's own file dialog (the Common Item Dialog), as Windows programs show it.
// Qt's QFileDialog is not used there: it keeps its history and view state in the registry
// (HKCU\Software\QtProject), creating that key as soon as a dialog is made, and the program keeps
// nothing between runs. Nor is Qt's platform helper: it asks the dialog to refuse read-only files
// and missing folders itself, where the commands report them ("File access denied", "Invalid
// filename"); the dialog here is asked for no such checks and no question before replacing.
template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

const wchar_t* W(const QString& text) {
  return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString ShowSystemDialog(const TFileDialog& d, bool save, QWidget* parent) {
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  struct Uninit {
    HRESULT com;
    ~Uninit() {
      if (SUCCEEDED(com)) ::CoUninitialize();
    }
  } uninit{com};
  Com<IFileDialog> dialog;
  if (FAILED(::CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                                CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p)))) {
    return {};
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  options &= ~(FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | FOS_NOREADONLYRETURN | FOS_OVERWRITEPROMPT |
               FOS_NOCHANGEDIR);
  dialog->SetOptions(options | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(W(d.Title));
  // The types, from "description|pattern" pairs; the first is chosen.
  const QStringList parts = d.Filter.split('|');
  std::vector<QString> texts(parts.begin(), parts.end());
  std::vector<COMDLG_FILTERSPEC> types;
  for (std::size_t i = 0; i + 1 < texts.size(); i += 2) types.push_back({W(texts[i]), W(texts[i + 1])});
  if (!types.empty()) {
    dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
    dialog->SetFileTypeIndex(1);
  }
  Com<IShellItem> folder;
  const QString initial = QDir::toNativeSeparators(d.InitialDir);
  if (SUCCEEDED(::SHCreateItemFromParsingName(W(initial), nullptr, IID_PPV_ARGS(&folder.p))))
    dialog->SetFolder(folder.p);
  if (!d.FileName.isEmpty()) dialog->SetFileName(W(QFileInfo(d.FileName).fileName()));
  QWidget* window = parent ? parent->window() : nullptr;
  const HWND owner = window && window->windowHandle()
                         ? reinterpret_cast<HWND>(window->windowHandle()->winId())
                         : nullptr;
  if (FAILED(dialog->Show(owner))) return {};  // cancelled
  Com<IShellItem> result;
  if (FAILED(dialog->GetResult(&result.p))) return {};
  PWSTR path = nullptr;
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return {};
  QString chosen = QDir::fromNativeSeparators(QString::fromWCharArray(path));
  ::CoTaskMemFree(path);
  // A bare name gets the extension of the type chosen (the dialog is given none of its own: it
  // would add it also to a name with another extension, "x.bdx" becoming "x.bdx.bd").
  UINT type = 1;
  if (QFileInfo(chosen).suffix().isEmpty() && SUCCEEDED(dialog->GetFileTypeIndex(&type)))
    chosen += '.' + d.DefaultExtFor(static_cast<int>(type) - 1);
  return chosen;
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
    chosen = ShowSystemDialog(*this, kind_ == Kind::Save, parent);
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
