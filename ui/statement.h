// The outputs of the statement and of a member's account: a PDF file and a printer. Both are made
// page by page from the laid-out pages (statement_paper.h), so a register of any size costs the
// memory of one page; a PDF file, whether exported or printed to a file, is written as a save:
// beside the old file, put in its place only when whole, so a failure or a cancel leaves the old
// file as it was.
#pragma once

#include <string>

#include "register/statement.h"
#include "register_file/files/safe_save.h"
#include "statement_pages.h"

class QPrinter;

namespace ui {

// Exports laid-out pages as a PDF file. Raises as a save does, and reg::ExportCancelled when
// `progress` asked to stop; `progress` is told the pages done of all.
void SaveStatementPdf(const PaperDocument& pages, const std::string& path,
                      const reg::ExportProgress& progress = {},
                      regfile::FileSystem& files = regfile::SystemFiles());

// Lays a document out and exports it as a PDF file, as above; `progress` is told the lines laid
// out, then the pages written.
void SaveDocumentPdf(PaperDocument& document, const std::string& path,
                     const reg::ExportProgress& progress = {},
                     regfile::FileSystem& files = regfile::SystemFiles());

// Lays the statement out on `layout` and exports it as a PDF file, as above; `progress` is told
// the lines laid out, then the pages written.
void SaveStatementPdf(const reg::Statement& statement, const StatementHeading& heading,
                      const std::string& path, const reg::ExportProgress& progress = {},
                      regfile::FileSystem& files = regfile::SystemFiles(),
                      const QPageLayout& layout = DefaultStatementLayout());

// Prints a document on a printer the print dialog set up: its paper and the pages it chose. The
// document's pages are used where laid out for the printer's paper, else it is laid out anew.
// Printing to a PDF file is a save as above; printing to a printer sends the pages one by one
// and, stopped, aborts the job (nothing printed). Raises reg::ExportCancelled when `progress`
// asked to stop, and reg::Exception where the printer refused the job.
void PrintDocument(QPrinter& printer, const PaperDocument& document,
                   const reg::ExportProgress& progress = {},
                   regfile::FileSystem& files = regfile::SystemFiles());
// The statement printed so, laid out anew where `pages` are none or not for the printer's paper.
void PrintStatement(QPrinter& printer, const reg::Statement& statement,
                    const StatementHeading& heading, const StatementPages* pages,
                    const reg::ExportProgress& progress = {},
                    regfile::FileSystem& files = regfile::SystemFiles());

}  // namespace ui
