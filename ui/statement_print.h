// "Печать...": the statement in Qt's print preview, whose printer button opens the system's print
// dialog; a statement of more pages than a preview may hold (it keeps every page in memory) goes
// to the system's print dialog at once and is printed page by page.
#pragma once

#include "statement_module.h"

namespace ui {

void PrintStatement(QWidget* parent, const reg::Statement& statement,
                    const StatementHeading& heading, const StatementPrinting& how);

}  // namespace ui
