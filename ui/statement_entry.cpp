// The statement module's one export: its entry points.
#include "statement_commands.h"
#include "statement_module.h"
#include "statement_settings.h"

#ifdef _WIN32
#define REGISTER_EXPORT __declspec(dllexport)
#else
#define REGISTER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" REGISTER_EXPORT const ui::StatementCode* RegisterStatementCode() {
  // Filled by position, so the order must be that of StatementCode's fields: exportCsv and
  // exportJournalCsv have the same type, and the compiler would not notice the two swapped.
  static const ui::StatementCode code{
      ui::EditStatementSettings, ui::PrintStatementCommand, ui::ExportStatementPdf,
      ui::ExportStatementCsv,    ui::ExportJournalCsv,      ui::PrintAccountCommand,
      ui::ExportAccountPdf,      ui::ExportAccountCsv,      ui::ProposedName};
  return &code;
}
