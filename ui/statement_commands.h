// The statement's commands as the window's menu runs them: its settings, printing with the
// preview, the PDF and CSV exports, and the journal's CSV export. The window gives the dialogs'
// names and shows progress; these make the statement of the register as it is.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "register/register_state.h"
#include "register/statement.h"
#include "statement_pages.h"

class QPrinter;
class QWidget;

namespace ui {

class StatementPreview;

// Today's date by the register's clock, which dates its operations.
reg::Date TodayOf(const reg::Register& core);
// The heading of a statement made now, naming the file last opened or saved.
StatementHeading StatementHeadingFor(const reg::Register& core, const QString& lastFile);

struct StatementPrinting {
  // More pages than this are not previewed: the print dialog comes at once.
  int previewPageLimit = 500;
  // Shows the prepared preview instead of running it (tests).
  std::function<void(StatementPreview&)> presenter;
  // Instead of the system's print dialog; false cancels (tests).
  std::function<bool(QPrinter&)> printDialog;
  // The failure box.
  std::function<void(const QString&)> fail;
  // Before a PDF file is written over (the note of a kept copy).
  std::function<void(const std::string&)> beforeSave;
};

// "Печать...": the statement laid out (progress, Cancel), then its preview, from which it is
// printed; past the page limit, the print dialog at once.
void PrintStatementCommand(QWidget* window, const reg::Register& core, const QString& lastFile,
                           const StatementPrinting& how);

// The exports, each written as a save to `name`.
void ExportStatementPdf(const reg::Register& core, const QString& lastFile, const std::string& name,
                        const reg::ExportProgress& progress);
void ExportStatementCsv(const reg::Register& core, const std::string& name,
                        const reg::ExportProgress& progress);
void ExportJournalCsv(const reg::Register& core, const std::string& name,
                      const reg::ExportProgress& progress);

}  // namespace ui
