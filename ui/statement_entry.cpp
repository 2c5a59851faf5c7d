// The statement module's one export: its entry points.
#include "statement_csv.h"
#include "statement_module.h"
#include "statement_print.h"

#ifdef _WIN32
#define REGISTER_EXPORT __declspec(dllexport)
#else
#define REGISTER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" REGISTER_EXPORT const ui::StatementCode* RegisterStatementCode() {
  static const ui::StatementCode code{
      ui::PrintStatement,
      [](const reg::Statement& statement, const ui::StatementHeading& heading,
         const std::string& path, const reg::ExportProgress& progress,
         regfile::FileSystem& files) { ui::SaveStatementPdf(statement, heading, path, progress, files); },
      [](const reg::Statement& statement, const std::string& path,
         const reg::ExportProgress& progress, regfile::FileSystem& files) {
        ui::SaveStatementCsv(statement, path, progress, files);
      }};
  return &code;
}
