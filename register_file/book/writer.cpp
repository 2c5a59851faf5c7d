// Writing a book: SQLite writes it straight into the save's new file through the book's file
// system, whose one file is that file of the file access. The save makes the file, flushes
// it and puts it in place of the old one, as for every save.
#include <algorithm>
#include <new>

#include "book/book.h"
#include "book/format.h"
#include "book/journal_lines.h"
#include "book/rows.h"
#include "book/connection.h"
#include "book/vfs.h"
#include "files/safe_save.h"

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

void BindNumber(sqlite3_stmt* s, int index, const std::optional<int32_t>& value) {
  if (value) {
    Sqlite().bind_int(s, index, *value);
  } else {
    Sqlite().bind_null(s, index);
  }
}

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
  if (text.empty()) {
    Sqlite().bind_null(s, index);
  } else {
    Sqlite().bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
}

// Binds `row` as row `slot` of a statement inserting entries.
void BindEntry(sqlite3_stmt* s, int slot, const BookRow& row) {
  const int base = slot * static_cast<int>(std::size(kEntriesColumns));
  Sqlite().bind_int(s, base + 1, row.row);
  BindNumber(s, base + 2, row.number);
  for (int c = 0; c < 4; ++c) BindText(s, base + 3 + c, row.texts[static_cast<std::size_t>(c)]);
  for (int k = 0; k < 3; ++k)
    BindNumber(s, base + 7 + k, row.contributions[static_cast<std::size_t>(k)]);
}

void BindCopies(sqlite3_stmt* s, const BookRow& row) {
  Sqlite().bind_int(s, 1, row.row);
  BindNumber(s, 2, row.copyNumber);
  BindText(s, 3, row.copyTexts[0]);
  BindText(s, 4, row.copyTexts[1]);
}

void Write(const Connection& db, const reg::Register& state, const Progress& progress) {
  // The file is new and not in place until it is whole: no journal, no flushes of SQLite's own.
  db.Execute(
      "PRAGMA page_size = 65536; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
      "PRAGMA secure_delete = OFF; PRAGMA temp_store = MEMORY;"
      "PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -2048;");
  db.Execute("PRAGMA application_id = " + std::to_string(kApplicationId) +
             "; PRAGMA user_version = " + std::to_string(kFormatVersion) + ";");
  db.Execute("BEGIN");
  for (const TableLayout& table : kTables) db.Execute(CreateStatement(table));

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
  WriteSettings(db, state.settings);
  db.Execute("COMMIT");
}

}  // namespace

void SaveBook(const reg::Register& state, const std::string& path, const Progress& progress,
              FileSystem& files) {
  Sqlite();  // a missing or outdated SQLite is told before any file is touched
  SaveReplacing(path, files, [&](SharedFile& file) {
    const BookVfs vfs(file);
    int rc = SQLITE_OK;
    const Db db = vfs.Connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, rc);
    const Connection connection(db.get(), Connection::Role::Write, &vfs.FileFailure());
    if (rc != SQLITE_OK) connection.Failed(rc);
    Write(connection, state, progress);
  }, [&] { CheckRows(state); }, [&](int64_t waited, int64_t limit) {
    if (progress) progress(waited, limit);  // waiting for another program to finish writing
  });
}

}  // namespace regfile::book
