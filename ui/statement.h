// The contributions statement ("Ведомость взносов") as an A4 document: a heading, the summary of
// what was paid and what is owed, a bar chart of both, and the table of every entry with its
// header row on each page. The same painting serves the PDF export and the printer; it is made
// page by page, so a register of any size costs the memory of one page.
#pragma once

#include <QDate>
#include <QString>
#include <string>

#include "register/statement.h"
#include "register_file/files/safe_save.h"

class QPagedPaintDevice;

namespace ui {

struct StatementHeading {
  QDate made;        // the date the statement was made
  QString fileName;  // the file last opened or saved, empty for none
};

// How the statement's pages are cut, for a page of the given size in millimetres.
struct StatementPages {
  int firstPageRows = 0;  // table rows on page 1, below the heading, summary and chart
  int pageRows = 0;       // table rows on each later page
  int Count(int64_t entries) const;
};

// The number of pages the statement of `entries` entries takes on `device`.
int StatementPageCount(QPagedPaintDevice& device, int64_t entries);

// Paints the statement on `device` (a PDF writer or a printer, already set up), one page after
// another. `progress` is told after each page; false stops the painting (a printer's job is
// aborted), and the result is false.
bool PaintStatement(QPagedPaintDevice& device, const reg::Statement& statement,
                    const StatementHeading& heading, const reg::ExportProgress& progress = {});

// Exports the statement as a PDF file, as a save does: the new file is written beside the old one
// and takes its place only when whole, so a failure or a cancel leaves the old file as it was.
// Raises as a save does, and reg::ExportCancelled when `progress` asked to stop.
void SaveStatementPdf(const reg::Statement& statement, const StatementHeading& heading,
                      const std::string& path, const reg::ExportProgress& progress = {},
                      regfile::FileSystem& files = regfile::SystemFiles());

}  // namespace ui
