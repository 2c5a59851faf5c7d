// The statement's code — its pages, printing through Qt's print support, the PDF and CSV exports —
// is a module of its own (register_statement.so, register_statement.dll), loaded when a statement
// is first made: a start of the program loads neither it nor Qt's print support. The window calls
// it through the table of entry points below, which the module's one export gives.
#pragma once

#include <functional>
#include <string>

#include "register/statement.h"
#include "register_file/files/safe_save.h"
#include "statement.h"

class QPrintPreviewDialog;
class QPrinter;
class QWidget;

namespace ui {

// How "Печать..." shows what it shows; the presenters replace the dialogs (tests).
struct StatementPrinting {
  int previewPageLimit = 500;
  std::function<void(QPrintPreviewDialog&)> previewPresenter;
  std::function<bool(QPrinter&)> printDialogPresenter;
  // Called when printing page by page begins; the progress it gives is told after each page.
  std::function<reg::ExportProgress()> beginPages;
};

struct StatementCode {
  // "Печать...": Qt's print preview, or past the preview's page limit the system's print dialog
  // and then the pages one by one.
  void (*print)(QWidget* parent, const reg::Statement& statement,
                const StatementHeading& heading, const StatementPrinting& how);
  // ui::SaveStatementPdf and ui::SaveStatementCsv.
  void (*savePdf)(const reg::Statement& statement, const StatementHeading& heading,
                  const std::string& path, const reg::ExportProgress& progress,
                  regfile::FileSystem& files);
  void (*saveCsv)(const reg::Statement& statement, const std::string& path,
                  const reg::ExportProgress& progress, regfile::FileSystem& files);
};

// The module's entry points, the module loaded on the first call: beside the program, in the
// build's folder "modules", or where the package installs it. Raises reg::Exception, naming the
// file, when it cannot be loaded.
const StatementCode& LoadStatementCode();

// The module's file name on this system.
const char* StatementModuleFile();

}  // namespace ui

// The module's one export, resolved by name: extern "C" const ui::StatementCode*
// RegisterStatementCode().
