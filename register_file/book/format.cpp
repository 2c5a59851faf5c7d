/*
 * Turns the column layouts of the header into the table list for a book's version and into CREATE
 * TABLE text, and holds the SQL of the view that flattens operations, postings and entry texts
 * into journal lines.
 */
#include "book/format.h"

namespace regfile::book {

std::span<const TableLayout> TablesOf(int version) {
  // Depends on the order of kTablesV2: its first three are book, entries without id, and
  // ledger_copies.
  if (version == 1) return std::span<const TableLayout>(kTablesV2).first(kTablesOfVersion1);
  if (version == 2) return kTablesV2;
  // Any version other than 1 or 2 gets the current tables, so the caller must have checked the
  // number.
  return kTables;
}

const char* const kJournalViewName = "journal";
// UNION ALL matches columns by position, so each branch must keep the order of the first; thus
// rows_before and rows_after appear under before and after. Within an operation, part puts its own
// line (0) ahead of postings (1) and texts (2). A 'Начисление' text is joined onto its postings
// instead, so a second text for that operation would double them.
const char* const kJournalViewSql =
    "CREATE VIEW journal AS\n"
    "SELECT row_number() OVER (ORDER BY operation, part, at) AS line,\n"
    "  operation, id, kind, time, date, note, author, reverses, row, entry, number, full_name,\n"
    "  contribution, before, after, delta, origin, entry_date, exit_date, file\n"
    "FROM (\n"
    "  SELECT o.operation, 1 AS part, p.posting AS at, o.id, o.kind, o.time, o.date, o.note,\n"
    "    o.author, o.reverses, p.row, lower(hex(p.entry)) AS entry, p.number, p.full_name,\n"
    "    p.contribution, p.before, p.after, p.delta, t.origin, t.entry_date, t.exit_date, o.file\n"
    "  FROM operations AS o JOIN postings AS p ON p.operation = o.operation\n"
    "  LEFT JOIN entry_texts AS t ON t.operation = o.operation AND o.kind = 'Начисление'\n"
    "  UNION ALL\n"
    "  SELECT o.operation, 0, 0, o.id, o.kind, o.time, o.date, o.note, o.author, o.reverses,\n"
    "    NULL, NULL, NULL, NULL, NULL, o.rows_before, o.rows_after, NULL, NULL, NULL, NULL, o.file\n"
    "  FROM operations AS o\n"
    "  WHERE o.rows_before IS NOT NULL OR o.rows_after IS NOT NULL\n"
    "    OR (o.operation NOT IN (SELECT operation FROM postings)\n"
    "      AND o.operation NOT IN (SELECT operation FROM entry_texts))\n"
    "  UNION ALL\n"
    "  SELECT o.operation, 2, t.line, o.id, o.kind, o.time, o.date, o.note, o.author, o.reverses,\n"
    "    t.row, lower(hex(t.entry)), t.number, t.full_name, NULL, NULL, NULL, NULL, t.origin,\n"
    "    t.entry_date, t.exit_date, o.file\n"
    "  FROM operations AS o JOIN entry_texts AS t ON t.operation = o.operation\n"
    "  WHERE o.kind <> 'Начисление'\n"
    ")";

std::string CreateStatement(const TableLayout& table) {
  std::string sql = "CREATE TABLE " + std::string(table.name) + " (\n";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const Column& c = table.columns[i];
    sql += "  " + std::string(c.name) + " " + std::string(c.type);
    // SQLite makes the column the row's own number only if its type is exactly INTEGER.
    if (c.primaryKey) sql += " PRIMARY KEY";
    if (c.notNull) sql += " NOT NULL";
    // The last column takes no comma: settings ends in "value TEXT", a newline and ")".
    sql += i + 1 < table.columns.size() ? ",\n" : "\n";
  }
  return sql + ")";
}

}  // namespace regfile::book
