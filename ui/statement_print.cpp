/*
 * Counts the statement's pages on A4 portrait and picks one of two routes. A count up to and
 * including the limit opens a preview that asks for the pages; a larger one asks for a print
 * dialog first, then paints straight to the printer with optional progress. Both routes paint
 * through PaintStatement.
 */
#include "statement_print.h"

#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "register/cp1251.h"
#include "register/errors.h"

namespace ui {

void PrintStatement(QWidget* parent, const reg::Statement& statement,
                    const StatementHeading& heading, const StatementPrinting& how) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName("Ведомость взносов");
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  printer.setPageMargins(QMarginsF(12, 12, 12, 10), QPageLayout::Millimeter);
  if (StatementPageCount(printer, statement.Entries()) > how.previewPageLimit) {
    // Too many pages for a preview: the system's print dialog, then the pages one by one.
    if (how.printDialogPresenter) {
      if (!how.printDialogPresenter(printer)) return;
    } else {
      QPrintDialog dialog(&printer, parent);
      if (dialog.exec() != QDialog::Accepted) return;
    }
    const reg::ExportProgress progress = how.beginPages ? how.beginPages() : nullptr;
    // Tells a stop requested by the progress function from a failure to print: only the latter
    // throws. Without a progress function it stays false.
    bool stopped = false;
    const bool printed =
        PaintStatement(printer, statement, heading, [&](int64_t done, int64_t total) {
          stopped = progress && !progress(done, total);
          return !stopped;
        });
    if (!printed && !stopped)
      throw reg::Exception(reg::cp1251::FromUtf8("Ведомость не напечатана: принтер не принял её"));
    return;
  }
  QPrintPreviewDialog preview(&printer, parent);
  preview.setWindowTitle("Ведомость взносов");
  // The preview can ask again, as after a paper change, so painting goes to the printer it passes.
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                   [&](QPrinter* target) { PaintStatement(*target, statement, heading); });
  if (how.previewPresenter) {
    how.previewPresenter(preview);
  } else {
    preview.exec();
  }
}

}  // namespace ui
