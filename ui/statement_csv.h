// Exporting the contributions statement, the journal and a member's account to CSV files, as
// saves: the new file is written beside the old one and put in its place only when whole.
#pragma once

#include <string>

#include "register/member_account.h"
#include "register/statement.h"
#include "register_file/files/safe_save.h"

namespace ui {

// Writes the statement made on `made` as CSV (reg::StatementCsv) to `path`. Any failure raises as
// a save does and leaves an existing file as it was; `progress` returning false raises
// reg::ExportCancelled, with the same effect.
void SaveStatementCsv(const reg::Statement& statement, const reg::Date& made,
                      const std::string& path, const reg::ExportProgress& progress = {},
                      regfile::FileSystem& files = regfile::SystemFiles());

// Writes the journal's operations dated in `period` as CSV (reg::JournalCsv) to `path`, as above.
void SaveJournalCsv(const reg::Journal& journal, const reg::StatementPeriod& period,
                    const reg::Date& made, const std::string& path,
                    const reg::ExportProgress& progress = {},
                    regfile::FileSystem& files = regfile::SystemFiles());

// Writes a member's account as CSV (reg::AccountCsv) to `path`, as above.
void SaveAccountCsv(const reg::MemberAccount& account, const reg::Date& made,
                    const std::string& path, const reg::ExportProgress& progress = {},
                    regfile::FileSystem& files = regfile::SystemFiles());

}  // namespace ui
