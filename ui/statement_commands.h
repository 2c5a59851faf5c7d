// The statement's commands as the window's menu runs them: its settings, printing with the
// preview, the PDF and CSV exports, the journal's CSV export, and a member's account (its
// preview, PDF and CSV). The window gives the dialogs' names and shows progress; these make the
// statement of the register as it is.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "register/member_account.h"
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
  // After a print to a file wrote it: its name, for the status line.
  std::function<void(const QString&)> saved;
  // The preview's export buttons, where given (a member's account).
  std::function<void()> exportPdf, exportCsv;
};

// What an export writes, for the name its dialog proposes.
enum class ExportKind : uint8_t { StatementPdf, StatementCsv, JournalCsv, AccountPdf, AccountCsv };
// The name an export's dialog proposes (without folder): what it is, the period and the day it is
// made, with the type's extension: "Ведомость 01.03.2026-31.03.2026 от 02.04.2026.csv". A
// member's account names the member's number.
QString ProposedName(const reg::Register& core, ExportKind kind, const reg::MemberRef& member);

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

// "Выписка по члену...": the member's account laid out, then its preview, from which it is
// printed and exported (how.exportPdf, how.exportCsv); past the page limit, the print dialog at
// once. Raises reg::Exception where the register holds no such member.
void PrintAccountCommand(QWidget* window, const reg::Register& core, const reg::MemberRef& member,
                         const QString& lastFile, const StatementPrinting& how);
// The account's exports, each written as a save to `name`.
void ExportAccountPdf(const reg::Register& core, const reg::MemberRef& member,
                      const QString& lastFile, const std::string& name,
                      const reg::ExportProgress& progress);
void ExportAccountCsv(const reg::Register& core, const reg::MemberRef& member,
                      const std::string& name, const reg::ExportProgress& progress);

}  // namespace ui
