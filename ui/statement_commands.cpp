/*
 * Runs the commands of the statement and of a member's account. A command makes its reg::Statement
 * or reg::MemberAccount afresh from the register and hands it to a preview or to one of the Save
 * functions, so nothing is kept between calls. The two print commands set up a printer, build a
 * StatementPreview on it and meet in Preview(), which lays the document out and then chooses
 * between the preview and the print dialog. Dates come through TodayOf, so the heading, the period
 * and the proposed file name follow one clock.
 */
#include "statement_commands.h"

#include <QDate>
#include <QFileInfo>
#include <QPrinter>

#include "account_pages.h"
#include "statement.h"
#include "statement_csv.h"
#include "statement_preview.h"
#include "text_edge.h"

namespace ui {

namespace {

// Shows a laid-out preview, or past the page limit goes to the print dialog at once.
void Preview(StatementPreview& preview, QWidget* window, const StatementPrinting& how) {
  // The hooks go in before LayOut and Print, so a document past the page limit, which goes to the
  // print dialog without being shown, has them as well.
  preview.PrintDialogPresenter = how.printDialog;
  preview.BeforeSave = how.beforeSave;
  preview.AfterSave = how.saved;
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

// A member's number as a file's name may hold it.
QString NameSafe(std::string_view cp1251) {
  // The text is cp1251, one byte to a character, so a cut at 20 bytes never splits one. The cut
  // comes before the trimming: 20 bytes with a space at either end leave 18 characters.
  QString text = FromCore(cp1251.substr(0, 20)).trimmed();
  for (QChar& c : text) {
    // Letters and digits of any script stay, and everything else but a space and a hyphen becomes
    // an underscore: "12/3.a" gives "12_3_a".
    if (!c.isLetterOrNumber() && c != ' ' && c != '-') c = '_';
  }
  return text;
}

}  // namespace

reg::Date TodayOf(const reg::Register& core) {
  return core.Clock().LocalDate();
}

StatementHeading StatementHeadingFor(const reg::Register& core, const QString& lastFile) {
  const reg::Date today = TodayOf(core);
  // QFileInfo drops the folder, so the heading names the file alone; with no file the name stays
  // empty and the heading leaves that part out.
  return {QDate(today.year, today.month, today.day),
          lastFile.isEmpty() ? QString() : QFileInfo(lastFile).fileName()};
}

QString ProposedName(const reg::Register& core, ExportKind kind, const reg::MemberRef& member) {
  const reg::Date today = TodayOf(core);
  // Found the same way as in ExportJournalCsv, so the name tells the period that export writes
  // while the settings and the day stay the same.
  const reg::StatementPeriod period = reg::PeriodOf(
      core.journal, reg::StatementSettings::From(core.settings, reg::Statement::kOrganisationKept),
      today);
  QString what;
  switch (kind) {
    case ExportKind::StatementPdf:
    case ExportKind::StatementCsv:
      what = QStringLiteral("Ведомость");
      break;
    case ExportKind::JournalCsv:
      what = QStringLiteral("Журнал");
      break;
    case ExportKind::AccountPdf:
    case ExportKind::AccountCsv:
      // The one place that reads `member`; a row below 1 leaves the number empty instead of
      // reading the grid.
      what =
          QStringLiteral("Выписка № %1")
              .arg(member.row >= 1 ? NameSafe(core.StringGrid1.Cells(0, member.row)) : QString());
      break;
  }
  const bool pdf = kind == ExportKind::StatementPdf || kind == ExportKind::AccountPdf;
  return QStringLiteral("%1 %2-%3 от %4.%5")
      .arg(what, QString::fromStdString(reg::DateText(period.from)),
           QString::fromStdString(reg::DateText(period.to)),
           QString::fromStdString(reg::DateText(today)), pdf ? "pdf" : "csv");
}

void PrintStatementCommand(QWidget* window, const reg::Register& core, const QString& lastFile,
                           const StatementPrinting& how) {
  // StatementPages holds the statement by reference, so it is declared ahead of the preview and
  // destroyed after it.
  const reg::Statement statement(core, TodayOf(core));
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QStringLiteral("Ведомость взносов"));
  printer.setPageLayout(DefaultStatementLayout());
  StatementPreview preview(printer, statement, StatementHeadingFor(core, lastFile),
                           how.previewPageLimit, how.fail, window);
  Preview(preview, window, how);
}

void ExportStatementPdf(const reg::Register& core, const QString& lastFile, const std::string& name,
                        const reg::ExportProgress& progress) {
  const reg::Statement statement(core, TodayOf(core));
  SaveStatementPdf(statement, StatementHeadingFor(core, lastFile), name, progress);
}

void ExportStatementCsv(const reg::Register& core, const std::string& name,
                        const reg::ExportProgress& progress) {
  const reg::Statement statement(core, TodayOf(core));
  SaveStatementCsv(statement, TodayOf(core), name, progress);
}

void ExportJournalCsv(const reg::Register& core, const std::string& name,
                      const reg::ExportProgress& progress) {
  const reg::Date today = TodayOf(core);
  const reg::StatementPeriod period = reg::PeriodOf(
      core.journal, reg::StatementSettings::From(core.settings, reg::Statement::kOrganisationKept),
      today);
  SaveJournalCsv(core.journal, period, today, name, progress);
}

void PrintAccountCommand(QWidget* window, const reg::Register& core, const reg::MemberRef& member,
                         const QString& lastFile, const StatementPrinting& how) {
  const reg::MemberAccount account(core, member, TodayOf(core));
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageLayout(DefaultStatementLayout());
  auto pages = std::make_unique<AccountPages>(account, StatementHeadingFor(core, lastFile),
                                              printer.pageLayout());
  // The title is asked for before the pages are moved into the preview, after which `pages` is
  // null.
  printer.setDocName(pages->Title());
  StatementPreview preview(printer, std::move(pages), how.previewPageLimit, how.fail, window);
  if (how.exportPdf || how.exportCsv) preview.OfferExports(how.exportPdf, how.exportCsv);
  Preview(preview, window, how);
}

void ExportAccountPdf(const reg::Register& core, const reg::MemberRef& member,
                      const QString& lastFile, const std::string& name,
                      const reg::ExportProgress& progress) {
  const reg::MemberAccount account(core, member, TodayOf(core));
  AccountPages pages(account, StatementHeadingFor(core, lastFile), DefaultStatementLayout());
  SaveDocumentPdf(pages, name, progress);
}

void ExportAccountCsv(const reg::Register& core, const reg::MemberRef& member,
                      const std::string& name, const reg::ExportProgress& progress) {
  const reg::MemberAccount account(core, member, TodayOf(core));
  SaveAccountCsv(account, TodayOf(core), name, progress);
}

}  // namespace ui
