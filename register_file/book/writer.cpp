// Writing a book whole: SQLite writes it straight into a file of the file access (the save's new
// file, or work space) through the book's file system, whose one file it is.
#include <algorithm>
#include <new>

#include "book/writer.h"

#include "book/book.h"
#include "book/format.h"
#include "book/journal_lines.h"
#include "book/rows.h"
#include "book/connection.h"
#include "book/vfs.h"

namespace regfile::book {

namespace {

// Entries go in by statements of this many rows: far fewer steps than one row a statement.
constexpr int kRowsPerInsert = 32;
static_assert(kRowsPerHandOver % kRowsPerInsert == 0);
// Rows between two reports of progress.
constexpr int32_t kRowsPerReport = 1 << 14;

std::string InsertStatement(const TableLayout& table, int rows) {
  std::string sql = "INSERT INTO " + std::string(table.name) + " VALUES ";
  for (int r = 0; r < rows; ++r) {
    sql += r ? ",(" : "(";
    for (std::size_t c = 0; c < table.columns.size(); ++c) sql += c ? ",?" : "?";
    sql += ')';
  }
  return sql;
}

// Binds `row` as row `slot` of a statement inserting entries.
void BindEntry(sqlite3_stmt* s, int slot, const BookRow& row) {
  const int base = slot * static_cast<int>(std::size(kEntriesColumns));
  Sqlite().bind_int(s, base + 1, row.row);
  BindNumber(s, base + 2, row.number);
  for (int c = 0; c < 4; ++c) BindText(s, base + 3 + c, row.texts[static_cast<std::size_t>(c)]);
  for (int k = 0; k < 3; ++k)
    BindNumber(s, base + 7 + k, row.contributions[static_cast<std::size_t>(k)]);
  BindEntryId(s, base + 1 + kEntryId, row.id);
}

void BindCopies(sqlite3_stmt* s, const BookRow& row) {
  Sqlite().bind_int(s, 1, row.row);
  BindNumber(s, 2, row.copyNumber);
  BindText(s, 3, row.copyTexts[0]);
  BindText(s, 4, row.copyTexts[1]);
}

void Write(const Connection& db, const reg::Register& state, const std::string& id,
           const Progress& progress, uint32_t pageSize) {
  // The file is new and not in place until it is whole: no journal, no flushes of SQLite's own.
  db.Execute(
      "PRAGMA page_size = " + std::to_string(pageSize) +
      "; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
      "PRAGMA secure_delete = OFF; PRAGMA temp_store = MEMORY;"
      "PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -2048;");
  db.Execute("PRAGMA application_id = " + std::to_string(kApplicationId) +
             "; PRAGMA user_version = " + std::to_string(kFormatVersion) + ";");
  db.Execute("BEGIN");
  for (const TableLayout& table : kTables) db.Execute(CreateStatement(table));
  db.Execute(kJournalViewSql);

  const Statement sizes = db.Prepare("INSERT INTO book VALUES (?1, ?2, ?3)");
  Sqlite().bind_int(sizes.get(), 1, state.StringGrid1.RowCount());
  Sqlite().bind_int(sizes.get(), 2, state.StringGrid2.RowCount());
  Sqlite().bind_int(sizes.get(), 3, state.values.CurRow);
  db.Run(sizes.get());

  const Statement many = db.Prepare(InsertStatement(kEntriesTable, kRowsPerInsert));
  const Statement one = db.Prepare(InsertStatement(kEntriesTable, 1));
  const Statement copies = db.Prepare(InsertStatement(kLedgerTable, 1));
  // Progress counts rows, then postings.
  const int64_t postings = static_cast<int64_t>(state.journal.PostingCount());
  const int64_t rows = std::max(state.StringGrid1.RowCount(), state.StringGrid2.RowCount());
  const int64_t total = rows + postings;
  int32_t reported = 0;
  RowMaker maker(state);
  for (bool last = false; !last;) {
    RowHandOver* handOver = maker.Next();
    last = handOver->last;
    const int size = handOver->size;
    const BookRow* made = handOver->rows.data();
    // Whole statements while there are rows for them, then the rest one by one.
    int i = 0;
    for (; i + kRowsPerInsert <= size; i += kRowsPerInsert) {
      for (int k = 0; k < kRowsPerInsert; ++k) BindEntry(many.get(), k, made[i + k]);
      db.Run(many.get());
    }
    for (; i < size; ++i) {
      BindEntry(one.get(), 0, made[i]);
      db.Run(one.get());
    }
    for (int k = 0; k < size; ++k) {
      if (!made[k].copies) continue;
      BindCopies(copies.get(), made[k]);
      db.Run(copies.get());
    }
    if (size > 0 && progress && made[size - 1].row - reported >= kRowsPerReport) {
      reported = made[size - 1].row;
      progress(std::min<int64_t>(reported, rows), total);
    }
    const std::exception_ptr failed = handOver->failure;
    maker.Done(handOver);
    if (failed) std::rethrow_exception(failed);
  }
  WriteJournal(db, state.journal, 0, 1, [&](int64_t written) {
    if (progress) progress(rows + written, total);
  });
  std::map<std::string, std::string> settings = state.settings;
  settings[kBookIdSetting] = id;
  WriteSettings(db, settings);
  db.Execute("COMMIT");
}

}  // namespace

WholeBook::WholeBook(SharedFile& file, const reg::Register& state, const std::string& id,
                     const Progress& progress, uint32_t pageSize)
    : vfs_(file) {
  int rc = SQLITE_OK;
  db_ = vfs_.Connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, rc);
  const Connection connection(db_.get(), Connection::Role::Write, &vfs_.FileFailure());
  if (rc != SQLITE_OK) connection.Failed(rc);
  Write(connection, state, id, progress, pageSize);
}

WholeBook::~WholeBook() {
  db_.reset();  // before the file system it uses
}

}  // namespace regfile::book
