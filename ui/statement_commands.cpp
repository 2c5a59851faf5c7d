/*
 * Printing and the two statement exports build a fresh reg::Statement up to the date of the
 * register's clock and hand it to the code that pages or writes it; the journal export passes the
 * journal straight on. Printing lays the pages out first and then opens the preview, or goes to
 * the print dialog when there are too many.
 */
#include "statement_commands.h"

#include <QDate>
#include <QFileInfo>
#include <QPrinter>

#include "statement.h"
#include "statement_csv.h"
#include "statement_preview.h"

namespace ui {

reg::Date TodayOf(const reg::Register& core) {
  return core.Clock().LocalDate();
}

StatementHeading StatementHeadingFor(const reg::Register& core, const QString& lastFile) {
  const reg::Date today = TodayOf(core);
  // Only the file's name goes in, without its folders. With no file yet the name is empty, and the
  // heading then leaves the file out.
  return {QDate(today.year, today.month, today.day),
          lastFile.isEmpty() ? QString() : QFileInfo(lastFile).fileName()};
}

void PrintStatementCommand(QWidget* window, const reg::Register& core, const QString& lastFile,
                           const StatementPrinting& how) {
  const reg::Statement statement(core, TodayOf(core));
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QStringLiteral("Ведомость взносов"));
  printer.setPageLayout(DefaultStatementLayout());
  // Declared last, so that it is destroyed before the printer and the statement it was given.
  StatementPreview preview(printer, statement, StatementHeadingFor(core, lastFile),
                           how.previewPageLimit, how.fail, window);
  // The hooks are set before LayOut, Print or exec can run.
  preview.PrintDialogPresenter = how.printDialog;
  preview.BeforeSave = how.beforeSave;
  if (!preview.LayOut(window)) return;  // cancelled
  if (preview.PastLimit()) {
    preview.Print();  // too many pages to look through: straight to the print dialog
    return;
  }
  if (how.presenter) {
    how.presenter(preview);
  } else {
    preview.exec();
  }
}

void ExportStatementPdf(const reg::Register& core, const QString& lastFile, const std::string& name,
                        const reg::ExportProgress& progress) {
  const reg::Statement statement(core, TodayOf(core));
  SaveStatementPdf(statement, StatementHeadingFor(core, lastFile), name, progress);
}

void ExportStatementCsv(const reg::Register& core, const std::string& name,
                        const reg::ExportProgress& progress) {
  const reg::Statement statement(core, TodayOf(core));
  SaveStatementCsv(statement, name, progress);
}

void ExportJournalCsv(const reg::Register& core, const std::string& name,
                      const reg::ExportProgress& progress) {
  SaveJournalCsv(core.journal, name, progress);
}

}  // namespace ui
