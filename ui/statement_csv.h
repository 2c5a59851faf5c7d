// Exporting the contributions statement and the journal to CSV files, as saves: the new file is
// written beside the old one and put in its place only when whole.
#pragma once

#include <string>

#include "register/statement.h"
#include "register_file/files/safe_save.h"

namespace ui {

// Writes the statement as CSV (reg::StatementCsv) to `path`. Any failure raises as a save does and
// leaves an existing file as it was; `progress` returning false raises reg::ExportCancelled, with
// the same effect.
void SaveStatementCsv(const reg::Statement& statement, const std::string& path,
                      const reg::ExportProgress& progress = {},
                      regfile::FileSystem& files = regfile::SystemFiles());

// Writes the whole journal as CSV (reg::JournalCsv) to `path`, as above.
void SaveJournalCsv(const reg::Journal& journal, const std::string& path,
                    const reg::ExportProgress& progress = {},
                    regfile::FileSystem& files = regfile::SystemFiles());

}  // namespace ui
