// The book's format, version 3, as docs/book-format.md describes it: how a book identifies itself,
// its tables and their columns (the checks that a file is a book of this format are in
// schema_checks.h). A book of
// version 1 (the first three tables alone, without the journal and the settings) and of version 2
// (the journal in one table of flat lines, entries without identities) is read too. A book
// is recognised by its structure as SQLite describes it, never by the text of its definitions, so
// that any tool that keeps the tables keeps the book readable. What each object of the schema is
// (a table, an index, a view, a trigger, a virtual table) is told, before SQLite parses any of it,
// from its SQL as SQLite would take it, never from the type or root page its row states.
#pragma once

#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace regfile::book {


struct Column {
  std::string_view name;
  std::string_view type;  // the declared type, INTEGER or TEXT
  bool notNull = false;
  bool primaryKey = false;  // the row's own number in SQLite (INTEGER PRIMARY KEY)
};

struct TableLayout {
  std::string_view name;
  std::span<const Column> columns;
};

inline constexpr Column kBookColumns[] = {
    {"register_rows", "INTEGER", true},
    {"contribution_rows", "INTEGER", true},
    {"current_row", "INTEGER", true},
};
// The entries; `id` (the member's identity, 16 bytes) since version 3.
inline constexpr Column kEntriesColumns[] = {
    {"row", "INTEGER", false, true},
    {"number", "INTEGER"},
    {"full_name", "TEXT"},
    {"origin", "TEXT"},
    {"entry_date", "TEXT"},
    {"exit_date", "TEXT"},
    {"contribution_1", "INTEGER"},
    {"contribution_2", "INTEGER"},
    {"contribution_3", "INTEGER"},
    {"id", "BLOB"},
};
enum EntriesColumn {
  kEntryRow, kEntryNumber, kEntryFullName, kEntryOrigin, kEntryEntryDate, kEntryExitDate,
  kEntryContribution1, kEntryContribution2, kEntryContribution3, kEntryId, kEntriesColumnCount
};
static_assert(std::size(kEntriesColumns) == kEntriesColumnCount);
inline constexpr Column kLedgerColumns[] = {
    {"row", "INTEGER", false, true},
    {"number", "INTEGER"},
    {"full_name", "TEXT"},
    {"origin", "TEXT"},
};
// Version 2's journal: one line per posting, with its operation's identity, kind, time and order
// repeated on each; an operation without postings (a file opened) has lines of its own.
inline constexpr Column kJournalColumns[] = {
    {"line", "INTEGER", false, true},
    {"operation", "INTEGER", true},
    {"id", "TEXT", true},
    {"kind", "TEXT", true},
    {"time", "TEXT", true},
    {"reverses", "TEXT"},
    {"row", "INTEGER"},
    {"number", "INTEGER"},
    {"full_name", "TEXT"},
    {"contribution", "INTEGER"},
    {"before", "INTEGER"},
    {"after", "INTEGER"},
    {"delta", "INTEGER"},
    {"origin", "TEXT"},
    {"entry_date", "TEXT"},
    {"exit_date", "TEXT"},
    {"file", "TEXT"},
};
enum JournalColumn {
  kLine, kOperation, kId, kKind, kTime, kReverses, kRow, kNumber, kFullName, kContribution,
  kBefore, kAfter, kDelta, kOrigin, kEntryDate, kExitDate, kFile, kJournalColumnCount
};
static_assert(std::size(kJournalColumns) == kJournalColumnCount);
// Version 3: the operations, one line each, in the book's order.
inline constexpr Column kOperationsColumns[] = {
    {"operation", "INTEGER", false, true},
    {"id", "TEXT", true},
    {"kind", "TEXT", true},
    {"time", "TEXT", true},
    {"date", "TEXT", true},
    {"note", "TEXT"},
    {"author", "TEXT"},
    {"reverses", "TEXT"},
    {"file", "TEXT"},
    {"rows_before", "INTEGER"},
    {"rows_after", "INTEGER"},
};
enum OperationsColumn {
  kOpOperation, kOpId, kOpKind, kOpTime, kOpDate, kOpNote, kOpAuthor, kOpReverses, kOpFile,
  kOpRowsBefore, kOpRowsAfter, kOperationsColumnCount
};
static_assert(std::size(kOperationsColumns) == kOperationsColumnCount);
// The postings: one line for each contributions cell an operation changed, in the book's order.
inline constexpr Column kPostingsColumns[] = {
    {"posting", "INTEGER", false, true},
    {"operation", "INTEGER", true},
    {"row", "INTEGER", true},
    {"entry", "BLOB"},
    {"number", "INTEGER"},
    {"full_name", "TEXT"},
    {"contribution", "INTEGER", true},
    {"before", "INTEGER"},
    {"after", "INTEGER"},
    {"delta", "INTEGER", true},
};
enum PostingsColumn {
  kPostPosting, kPostOperation, kPostRow, kPostEntry, kPostNumber, kPostFullName,
  kPostContribution, kPostBefore, kPostAfter, kPostDelta, kPostingsColumnCount
};
static_assert(std::size(kPostingsColumns) == kPostingsColumnCount);
// The register texts an operation wrote: a registration's (one line), a register file's opened
// (one line for each row it wrote).
inline constexpr Column kEntryTextsColumns[] = {
    {"line", "INTEGER", false, true},
    {"operation", "INTEGER", true},
    {"row", "INTEGER", true},
    {"entry", "BLOB"},
    {"number", "INTEGER"},
    {"full_name", "TEXT"},
    {"origin", "TEXT"},
    {"entry_date", "TEXT"},
    {"exit_date", "TEXT"},
};
enum EntryTextsColumn {
  kTextLine, kTextOperation, kTextRow, kTextEntry, kTextNumber, kTextFullName, kTextOrigin,
  kTextEntryDate, kTextExitDate, kEntryTextsColumnCount
};
static_assert(std::size(kEntryTextsColumns) == kEntryTextsColumnCount);
inline constexpr Column kSettingsColumns[] = {
    {"name", "TEXT", true},
    {"value", "TEXT"},
};
inline constexpr TableLayout kBookTable{"book", kBookColumns};
inline constexpr TableLayout kEntriesTable{"entries", kEntriesColumns};
// Versions 1 and 2: the entries without their identities.
inline constexpr TableLayout kEntriesTableV2{
    "entries", std::span<const Column>(kEntriesColumns).first(kEntryId)};
inline constexpr TableLayout kLedgerTable{"ledger_copies", kLedgerColumns};
inline constexpr TableLayout kJournalTable{"journal", kJournalColumns};
inline constexpr TableLayout kOperationsTable{"operations", kOperationsColumns};
inline constexpr TableLayout kPostingsTable{"postings", kPostingsColumns};
inline constexpr TableLayout kEntryTextsTable{"entry_texts", kEntryTextsColumns};
inline constexpr TableLayout kSettingsTable{"settings", kSettingsColumns};
// The tables of a book of the current version, in the order they are made, and of the versions
// before it.
inline constexpr TableLayout kTables[] = {kBookTable,       kEntriesTable,   kLedgerTable,
                                          kOperationsTable, kPostingsTable,  kEntryTextsTable,
                                          kSettingsTable};
inline constexpr TableLayout kTablesV2[] = {kBookTable, kEntriesTableV2, kLedgerTable,
                                            kJournalTable, kSettingsTable};
inline constexpr std::size_t kTablesOfVersion1 = 3;
// The tables of a book of `version` (1, 2 or 3), in order.
std::span<const TableLayout> TablesOf(int version);

// The one view a book holds (since version 3): the journal's flat lines, one for each posting
// and for each text an operation wrote, one for an operation with neither, as a spreadsheet or
// `sqlite3` reads them. Its definition is exactly this text.
extern const char* const kJournalViewName;
extern const char* const kJournalViewSql;

// The statement that makes a table, as the program writes it.
std::string CreateStatement(const TableLayout& table);

}  // namespace regfile::book
