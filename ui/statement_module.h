// The statement's code — its settings dialog, its pages and preview, printing through Qt's print
// support, the PDF and CSV exports, the journal's CSV export, a member's account — is a module of
// its own
// (register_statement.so, register_statement.dll), loaded when it is first used: a start of the
// program loads neither it nor Qt's print support. The window calls it through the table of entry
// points below, which the module's one export gives; each is the function of statement_commands.h
// or statement_settings.h of the same name.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "register/register_state.h"
#include "register/statement.h"
#include "statement_commands.h"

class QWidget;

namespace ui {

class StatementSettingsDialog;

struct StatementCode {
  // "Ведомость...": EditStatementSettings.
  void (*editSettings)(QWidget* parent, reg::Register& core,
                       const std::function<bool(StatementSettingsDialog&)>& presenter);
  // "Печать...": PrintStatementCommand.
  void (*print)(QWidget* window, const reg::Register& core, const QString& lastFile,
                const StatementPrinting& how);
  // The exports: ExportStatementPdf, ExportStatementCsv, ExportJournalCsv.
  void (*exportPdf)(const reg::Register& core, const QString& lastFile, const std::string& name,
                    const reg::ExportProgress& progress);
  void (*exportCsv)(const reg::Register& core, const std::string& name,
                    const reg::ExportProgress& progress);
  void (*exportJournalCsv)(const reg::Register& core, const std::string& name,
                           const reg::ExportProgress& progress);
  // "Выписка по члену...": PrintAccountCommand, ExportAccountPdf, ExportAccountCsv.
  void (*printAccount)(QWidget* window, const reg::Register& core, const reg::MemberRef& member,
                       const QString& lastFile, const StatementPrinting& how);
  void (*exportAccountPdf)(const reg::Register& core, const reg::MemberRef& member,
                           const QString& lastFile, const std::string& name,
                           const reg::ExportProgress& progress);
  void (*exportAccountCsv)(const reg::Register& core, const reg::MemberRef& member,
                           const std::string& name, const reg::ExportProgress& progress);
  // The names the exports' dialogs propose: ProposedName.
  QString (*proposedName)(const reg::Register& core, ExportKind kind, const reg::MemberRef& member);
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
