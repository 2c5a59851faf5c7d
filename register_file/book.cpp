#include "book.h"


#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "register/cp1251.h"
#include "register/errors.h"
#include "sqlite_api.h"

namespace regfile::book {

namespace {

const sqlite::Api& Sql() {
  return sqlite::Load();
}

// The tables of format version 1, exactly as a book stores their definitions.
constexpr std::string_view kBookTable =
    "CREATE TABLE book (\n"
    "  register_rows INTEGER NOT NULL,\n"
    "  contribution_rows INTEGER NOT NULL,\n"
    "  current_row INTEGER NOT NULL\n"
    ")";
constexpr std::string_view kEntriesTable =
    "CREATE TABLE entries (\n"
    "  row INTEGER PRIMARY KEY,\n"
    "  number INTEGER,\n"
    "  full_name TEXT,\n"
    "  origin TEXT,\n"
    "  entry_date TEXT,\n"
    "  exit_date TEXT,\n"
    "  contribution_1 INTEGER,\n"
    "  contribution_2 INTEGER,\n"
    "  contribution_3 INTEGER\n"
    ")";
constexpr std::string_view kLedgerTable =
    "CREATE TABLE ledger_copies (\n"
    "  row INTEGER PRIMARY KEY,\n"
    "  number INTEGER,\n"
    "  full_name TEXT,\n"
    "  origin TEXT\n"
    ")";
constexpr const char* kEntriesColumns[] = {"row",        "number",         "full_name",
                                           "origin",     "entry_date",     "exit_date",
                                           "contribution_1", "contribution_2", "contribution_3"};
constexpr int kEntriesWidth = 9;
constexpr const char* kLedgerColumns[] = {"row", "number", "full_name", "origin"};
// Entries go in by statements of this many rows: far fewer steps than one row a statement.
constexpr int kBatchRows = 32;
// Rows between two reports of progress.
constexpr int32_t kProgressRows = 1 << 14;

std::string Cp(std::string_view utf8) {
  return reg::cp1251::FromUtf8(utf8);
}

// SQLite set up once, before its first use: without memory statistics, which cost a lock and a
// count on every allocation and which the program never reads.
void RegisterBookVfs();

void Initialize() {
  static const bool done = [] {
    Sql().config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (Sql().initialize() != SQLITE_OK) return false;
    RegisterBookVfs();
    return true;
  }();
  if (!done) throw std::bad_alloc();
}

[[noreturn]] void Fail(std::string_view utf8Message) {
  throw reg::Exception(Cp(utf8Message));
}

struct CloseDb {
  void operator()(sqlite3* db) const noexcept { Sql().close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
struct Finalize {
  void operator()(sqlite3_stmt* s) const noexcept { Sql().finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// SQLite's own words for what went wrong, in parentheses.
std::string Why(sqlite3* db) {
  return std::string(" (") + Sql().errmsg(db) + ")";
}

// A failure of SQLite while reading: the file is no book or a damaged one.
[[noreturn]] void ReadFailed(sqlite3* db, int rc) {
  const int primary = rc & 0xFF;
  if (primary == SQLITE_NOTADB) Fail("Файл не является книгой реестра" + Why(db));
  if (primary == SQLITE_NOMEM) throw std::bad_alloc();
  if (primary == SQLITE_TOOBIG) {
    Fail("Книга повреждена: текст длиннее " + std::to_string(kMaxTextBytes >> 20) + " МиБ" +
         Why(db));
  }
  if (primary == SQLITE_CORRUPT) Fail("Книга повреждена" + Why(db));
  Fail("Книгу не удалось прочитать" + Why(db));
}

Statement Prepare(sqlite3* db, std::string_view sql, bool reading) {
  sqlite3_stmt* s = nullptr;
  const int rc = Sql().prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    if (reading) ReadFailed(db, rc);
    if ((rc & 0xFF) == SQLITE_NOMEM) throw std::bad_alloc();
    Fail("Книгу не удалось составить" + Why(db));
  }
  return Statement(s);
}

// Runs statements that return no rows, while writing; a failed step of the file underneath is
// reported in the program's usual words.
void Execute(sqlite3* db, const char* sql, const int* fileFailure = nullptr) {
  char* error = nullptr;
  const int rc = Sql().exec(db, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    if (fileFailure && *fileFailure != kOk) {
      Sql().free(error);
      Check(*fileFailure);
    }
    const std::string why = error ? error : Sql().errstr(rc);
    Sql().free(error);
    if ((rc & 0xFF) == SQLITE_NOMEM) throw std::bad_alloc();
    Fail("Книгу не удалось составить (" + why + ")");
  }
}

// One integer a PRAGMA or query gives, while reading.
int64_t QueryInteger(sqlite3* db, std::string_view sql) {
  const Statement s = Prepare(db, sql, true);
  const int rc = Sql().step(s.get());
  if (rc != SQLITE_ROW) ReadFailed(db, rc);
  return Sql().column_int64(s.get(), 0);
}

// A cell of a number column holds an integer as IntToStr writes it: no sign but "-", no leading
// zero, within 32 bits.
bool CanonicalInteger(std::string_view text, int32_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && (digits.size() > 1 || negative)))
    return false;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writing: SQLite writes the book straight into the save's new file, through a file system of
// SQLite's (a VFS) whose one database file is that file of the record file layer. The layer makes
// it, flushes it and puts it in place of the old one, as for every save.

struct BookFile {
  sqlite3_file base;
  RecordFile* file;
  int* failure;  // the layer's code of the first failed step
};

// The file the next database opened through the book VFS gets; set just around that open.
RecordFile* g_nextFile = nullptr;
int* g_nextFailure = nullptr;

BookFile& Of(sqlite3_file* f) {
  return *reinterpret_cast<BookFile*>(f);
}

int Failed(sqlite3_file* f, int code, int sqliteCode) {
  if (*Of(f).failure == kOk) *Of(f).failure = code;
  return code == kDiskFull ? SQLITE_FULL : sqliteCode;
}

int FileClose(sqlite3_file*) {
  return SQLITE_OK;  // the layer closes it
}

int FileRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  std::size_t got = 0;
  const int code = Of(f).file->ReadAt(data, static_cast<std::size_t>(amount),
                                      static_cast<uint64_t>(offset), got);
  if (code != kOk) return Failed(f, code, SQLITE_IOERR_READ);
  if (got < static_cast<std::size_t>(amount)) {
    std::memset(static_cast<char*>(data) + got, 0, static_cast<std::size_t>(amount) - got);
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int FileWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  const int code = Of(f).file->WriteAt(data, static_cast<std::size_t>(amount),
                                       static_cast<uint64_t>(offset));
  return code == kOk ? SQLITE_OK : Failed(f, code, SQLITE_IOERR_WRITE);
}

int FileTruncate(sqlite3_file* f, sqlite3_int64 size) {
  const int code = Of(f).file->Truncate(static_cast<uint64_t>(size));
  return code == kOk ? SQLITE_OK : Failed(f, code, SQLITE_IOERR_TRUNCATE);
}

int FileSync(sqlite3_file*, int) {
  return SQLITE_OK;  // the layer flushes the whole file before it takes the old one's place
}

int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  uint64_t bytes = 0;
  const int code = Of(f).file->Size(bytes);
  if (code != kOk) return Failed(f, code, SQLITE_IOERR_FSTAT);
  *size = static_cast<sqlite3_int64>(bytes);
  return SQLITE_OK;
}

// The new file is the process's own until it is put in place: nothing to lock.
int FileLock(sqlite3_file*, int) {
  return SQLITE_OK;
}
int FileReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
int FileControl(sqlite3_file*, int, void*) {
  return SQLITE_NOTFOUND;
}
int FileSectorSize(sqlite3_file*) {
  return 4096;
}
int FileCharacteristics(sqlite3_file*) {
  return 0;
}

const sqlite3_io_methods kBookFileMethods = [] {
  sqlite3_io_methods m{};
  m.iVersion = 1;
  m.xClose = FileClose;
  m.xRead = FileRead;
  m.xWrite = FileWrite;
  m.xTruncate = FileTruncate;
  m.xSync = FileSync;
  m.xFileSize = FileSize;
  m.xLock = FileLock;
  m.xUnlock = FileLock;
  m.xCheckReservedLock = FileReservedLock;
  m.xFileControl = FileControl;
  m.xSectorSize = FileSectorSize;
  m.xDeviceCharacteristics = FileCharacteristics;
  return m;
}();

sqlite3_vfs* SystemVfs() {
  static sqlite3_vfs* system = Sql().vfs_find(nullptr);
  return system;
}

int VfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  if ((flags & SQLITE_OPEN_MAIN_DB) && g_nextFile) {
    BookFile& book = Of(f);
    book.base.pMethods = &kBookFileMethods;
    book.file = g_nextFile;
    book.failure = g_nextFailure;
    if (outFlags) *outFlags = flags;
    return SQLITE_OK;
  }
  // Nothing else is expected (no journal, temporary data in memory); the system's files serve.
  return SystemVfs()->xOpen(SystemVfs(), name, f, flags, outFlags);
}
int VfsDelete(sqlite3_vfs*, const char* name, int sync) {
  return SystemVfs()->xDelete(SystemVfs(), name, sync);
}
int VfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return SystemVfs()->xAccess(SystemVfs(), name, flags, out);
}
int VfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return SystemVfs()->xFullPathname(SystemVfs(), name, size, out);
}
int VfsRandomness(sqlite3_vfs*, int size, char* out) {
  return SystemVfs()->xRandomness(SystemVfs(), size, out);
}
int VfsSleep(sqlite3_vfs*, int microseconds) {
  return SystemVfs()->xSleep(SystemVfs(), microseconds);
}
int VfsCurrentTime(sqlite3_vfs*, double* now) {
  return SystemVfs()->xCurrentTime(SystemVfs(), now);
}
int VfsLastError(sqlite3_vfs*, int size, char* out) {
  return SystemVfs()->xGetLastError ? SystemVfs()->xGetLastError(SystemVfs(), size, out) : 0;
}

constexpr const char* kBookVfs = "register-book";

void RegisterBookVfs() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs v{};
    v.iVersion = 1;
    v.szOsFile = std::max<int>(static_cast<int>(sizeof(BookFile)), SystemVfs()->szOsFile);
    v.mxPathname = SystemVfs()->mxPathname;
    v.zName = kBookVfs;
    v.xOpen = VfsOpen;
    v.xDelete = VfsDelete;
    v.xAccess = VfsAccess;
    v.xFullPathname = VfsFullPathname;
    v.xRandomness = VfsRandomness;
    v.xSleep = VfsSleep;
    v.xCurrentTime = VfsCurrentTime;
    v.xGetLastError = VfsLastError;
    return v;
  }();
  Sql().vfs_register(&vfs, 0);
}

std::string InsertSql(const char* table, int width, int rows) {
  std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
  for (int r = 0; r < rows; ++r) {
    sql += r ? ",(" : "(";
    for (int c = 0; c < width; ++c) sql += c ? ",?" : "?";
    sql += ')';
  }
  return sql;
}

class Writer {
 public:
  Writer(sqlite3* db, const reg::Register& state, const int& fileFailure)
      : db_(db), state_(state), fileFailure_(fileFailure) {}

  void Write(const Progress& progress) {
    const int* failure = &fileFailure_;
    Execute(db_,
            "PRAGMA page_size = 65536; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
            "PRAGMA secure_delete = OFF;"
            "PRAGMA temp_store = MEMORY; PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -2048;",
            failure);
    const std::string ids = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                            "; PRAGMA user_version = " + std::to_string(kFormatVersion) + ";";
    Execute(db_, ids.c_str(), failure);
    Execute(db_, "BEGIN", failure);
    for (std::string_view table : {kBookTable, kEntriesTable, kLedgerTable})
      Execute(db_, std::string(table).c_str(), failure);

    const Statement book = Prepare(db_, "INSERT INTO book VALUES (?1, ?2, ?3)", false);
    Sql().bind_int(book.get(), 1, state_.StringGrid1.RowCount());
    Sql().bind_int(book.get(), 2, state_.StringGrid2.RowCount());
    Sql().bind_int(book.get(), 3, state_.values.CurRow);
    Step(book.get());

    batch_ = Prepare(db_, InsertSql("entries", kEntriesWidth, kBatchRows), false);
    single_ = Prepare(db_, InsertSql("entries", kEntriesWidth, 1), false);
    ledger_ = Prepare(db_, InsertSql("ledger_copies", 4, 1), false);
    const reg::Table& g1 = state_.StringGrid1;
    const reg::Table& g2 = state_.StringGrid2;
    const int64_t rows = std::max(g1.RowCount(), g2.RowCount());
    int32_t row = 1;
    int32_t reported = 0;
    for (;;) {
      const int32_t next1 = g1.NextStoredRow(row);
      const int32_t next2 = g2.NextStoredRow(row);
      if (next1 < 0 && next2 < 0) break;
      row = next1 < 0 ? next2 : next2 < 0 ? next1 : std::min(next1, next2);
      WriteRow(row);
      if (progress && row - reported >= kProgressRows) {
        reported = row;
        progress(std::min<int64_t>(row, rows), rows);
      }
      if (row == INT32_MAX) break;
      ++row;
    }
    // The rows short of a whole statement, one by one.
    for (int i = 0; i < pending_; ++i) {
      BindEntry(single_.get(), 0, i);
      Step(single_.get());
    }
    Execute(db_, "COMMIT", failure);
  }

 private:
  void Step(sqlite3_stmt* s) {
    const int rc = Sql().step(s);
    if (rc != SQLITE_DONE) {
      Check(fileFailure_);  // a failed file step, in the program's usual words ("Disk full", ...)
      if ((rc & 0xFF) == SQLITE_NOMEM) throw std::bad_alloc();
      Fail("Книгу не удалось составить" + Why(db_));
    }
    Sql().reset(s);
  }

  // A text column: nothing for an empty cell.
  void BindText(sqlite3_stmt* s, int index, std::string_view text, std::string& buffer,
                int32_t row) {
    if (text.empty()) {
      Sql().bind_null(s, index);
      return;
    }
    reg::cp1251::ToUtf8(text, buffer);
    if (buffer.size() > static_cast<std::size_t>(kMaxTextBytes)) {
      Fail("Текст в строке " + std::to_string(row) + " длиннее " +
           std::to_string(kMaxTextBytes >> 20) + " МиБ: книга такой не вмещает");
    }
    Sql().bind_text(s, index, buffer.data(), static_cast<int>(buffer.size()), SQLITE_STATIC);
  }

  // A number column: nothing for an empty cell.
  void BindNumber(sqlite3_stmt* s, int index, std::string_view text, const char* column,
                  int32_t row) {
    int32_t value = 0;
    if (text.empty()) {
      Sql().bind_null(s, index);
    } else if (CanonicalInteger(text, value)) {
      Sql().bind_int(s, index, value);
    } else {
      // The commands write only numbers to these cells.
      Fail("В строке " + std::to_string(row) + " ячейка «" + column +
           "» держит не число: книга такой не вмещает");
    }
  }

  // Binds pending entry `i` as row `slot` of statement `s`.
  void BindEntry(sqlite3_stmt* s, int slot, int i) {
    const Pending& e = pendingRows_[static_cast<std::size_t>(i)];
    const int base = slot * kEntriesWidth;
    Sql().bind_int(s, base + 1, e.row);
    BindNumber(s, base + 2, e.cells1[0].View(), "number", e.row);
    for (int c = 1; c <= 4; ++c) {
      BindText(s, base + 2 + c, e.cells1[c].View(), buffers_[static_cast<std::size_t>(i * 4 + c - 1)],
               e.row);
    }
    for (int k = 0; k < 3; ++k)
      BindNumber(s, base + 7 + k, e.cells2[3 + k].View(), kEntriesColumns[6 + k], e.row);
  }

  void WriteRow(int32_t r) {
    static const reg::CellText kNone[6];
    const reg::CellText* r1 = state_.StringGrid1.Row(r);
    const reg::CellText* r2 = state_.StringGrid2.Row(r);
    if (!r1) r1 = kNone;
    if (!r2) r2 = kNone;
    bool any = false;
    for (int c = 0; c < 5 && !any; ++c) any = !r1[c].Empty();
    for (int c = 0; c < 6 && !any; ++c) any = !r2[c].Empty();
    if (!any) return;
    pendingRows_[static_cast<std::size_t>(pending_++)] = {r, r1, r2};
    if (pending_ == kBatchRows) {
      for (int i = 0; i < kBatchRows; ++i) BindEntry(batch_.get(), i, i);
      Step(batch_.get());
      pending_ = 0;
    }
    // The contributions table's copies of number, name and origin, where they differ from the
    // register's (they equal them after every change of page).
    bool same = true;
    for (int c = 0; c < 3 && same; ++c)
      same = r2[c].SameAs(r1[c]) || r2[c].View() == r1[c].View();
    if (same) return;
    sqlite3_stmt* s = ledger_.get();
    Sql().bind_int(s, 1, r);
    BindNumber(s, 2, r2[0].View(), "ledger_copies.number", r);
    BindText(s, 3, r2[1].View(), ledgerBuffers_[0], r);
    BindText(s, 4, r2[2].View(), ledgerBuffers_[1], r);
    Step(s);
  }

  // A row waiting for its statement: the cells stay where they are until the book is made.
  struct Pending {
    int32_t row;
    const reg::CellText* cells1;
    const reg::CellText* cells2;
  };

  sqlite3* db_;
  const reg::Register& state_;
  const int& fileFailure_;
  Statement batch_, single_, ledger_;
  std::array<Pending, kBatchRows> pendingRows_{};
  int pending_ = 0;
  std::array<std::string, kBatchRows * 4> buffers_;
  std::array<std::string, 2> ledgerBuffers_;
};

// ---------------------------------------------------------------------------------------------
// Reading

[[noreturn]] void Damaged(const char* table, int64_t row, const char* column,
                          std::string_view what) {
  Fail(std::string("Книга повреждена: таблица ") + table + ", строка " + std::to_string(row) +
       ", столбец «" + column + "»: " + std::string(what));
}

void CheckIdentity(sqlite3* db) {
  // Reading the header first tells a file that is no database at all.
  const int64_t id = QueryInteger(db, "PRAGMA application_id");
  if (id != kApplicationId) {
    Fail("Файл не является книгой реестра: это база данных другой программы (application_id " +
         std::to_string(id) + ")");
  }
  const int64_t version = QueryInteger(db, "PRAGMA user_version");
  if (version > kFormatVersion) {
    Fail("Книга записана более новой версией программы (формат " + std::to_string(version) +
         "; эта версия читает формат " + std::to_string(kFormatVersion) + ")");
  }
  if (version < kFormatVersion) {
    Fail("Файл не является книгой реестра (версия формата " + std::to_string(version) + ")");
  }
  const Statement encoding = Prepare(db, "PRAGMA encoding", true);
  const int rc = Sql().step(encoding.get());
  if (rc != SQLITE_ROW) ReadFailed(db, rc);
  const auto* name = reinterpret_cast<const char*>(Sql().column_text(encoding.get(), 0));
  if (!name || std::string_view(name) != "UTF-8") Fail("Книга повреждена: тексты не в UTF-8");
}

// The file must hold the two tables, defined exactly so, and nothing else: no index, view or
// trigger of its own.
void CheckStructure(sqlite3* db) {
  const Statement s =
      Prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name", true);
  int found = 0;
  for (;;) {
    const int rc = Sql().step(s.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) ReadFailed(db, rc);
    auto text = [&](int i) {
      const auto* p = reinterpret_cast<const char*>(Sql().column_text(s.get(), i));
      return std::string(p ? p : "", static_cast<std::size_t>(Sql().column_bytes(s.get(), i)));
    };
    const std::string type = text(0), name = text(1), table = text(2), sql = text(3);
    const bool known = (name == "book" && sql == kBookTable) ||
                       (name == "entries" && sql == kEntriesTable) ||
                       (name == "ledger_copies" && sql == kLedgerTable);
    if (type != "table" || table != name || !known) {
      std::string shown = name.substr(0, 60);
      std::string printable;
      for (char c : shown) printable += (static_cast<unsigned char>(c) < 32 ? '?' : c);
      if (type == "table" && (name == "book" || name == "entries" || name == "ledger_copies")) {
        Fail("Книга повреждена: таблица «" + printable + "» устроена не так, как в книге реестра");
      }
      Fail("В книге есть то, чего в книге реестра не бывает: " + type.substr(0, 20) + " «" +
           printable + "»");
    }
    ++found;
  }
  if (found != 3) Fail("Книга повреждена: в ней нет таблиц book, entries и ledger_copies");
}

struct Sizes {
  int32_t registerRows, contributionRows, curRow;
};

Sizes ReadSizes(sqlite3* db) {
  const Statement s =
      Prepare(db, "SELECT register_rows, contribution_rows, current_row FROM book", true);
  int rc = Sql().step(s.get());
  if (rc == SQLITE_DONE) Fail("Книга повреждена: таблица book пуста");
  if (rc != SQLITE_ROW) ReadFailed(db, rc);
  int64_t values[3];
  const char* names[3] = {"register_rows", "contribution_rows", "current_row"};
  const int64_t lowest[3] = {2, 2, 0};
  const int64_t highest[3] = {kMaxRowCount, kMaxRowCount, kMaxRow};
  for (int i = 0; i < 3; ++i) {
    if (Sql().column_type(s.get(), i) != SQLITE_INTEGER)
      Fail(std::string("Книга повреждена: ") + names[i] + " не целое число");
    values[i] = Sql().column_int64(s.get(), i);
    if (values[i] < lowest[i] || values[i] > highest[i]) {
      Fail(std::string("Книга повреждена: ") + names[i] + " = " + std::to_string(values[i]) +
           ", а должно быть от " + std::to_string(lowest[i]) + " до " +
           std::to_string(highest[i]));
    }
  }
  rc = Sql().step(s.get());
  if (rc == SQLITE_ROW) Fail("Книга повреждена: в таблице book больше одной строки");
  if (rc != SQLITE_DONE) ReadFailed(db, rc);
  return {static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1]),
          static_cast<int32_t>(values[2])};
}

class Reader {
 public:
  Reader(sqlite3* db, Contents& out) : db_(db), out_(out) {}

  void Read(const Progress& progress) {
    const int64_t last = QueryInteger(db_, "SELECT coalesce(max(row), 0) FROM entries");
    Rows("entries",
         "SELECT row, number, full_name, origin, entry_date, exit_date, contribution_1, "
         "contribution_2, contribution_3 FROM entries ORDER BY row",
         kEntriesColumns, progress, last, [this](int32_t row) { ReadEntry(row); });
    Rows("ledger_copies",
         "SELECT row, number, full_name, origin FROM ledger_copies ORDER BY row", kLedgerColumns,
         {}, 0, [this](int32_t row) { ReadCopies(row); });
  }

 private:
  template <typename F>
  void Rows(const char* table, const char* sql, const char* const* columns,
            const Progress& progress, int64_t last, F&& each) {
    const Statement s = Prepare(db_, sql, true);
    s_ = s.get();
    table_ = table;
    columns_ = columns;
    int64_t previous = 0;
    int64_t reported = 0;
    for (;;) {
      const int rc = Sql().step(s_);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) ReadFailed(db_, rc);
      if (Sql().column_type(s_, 0) != SQLITE_INTEGER)
        Damaged(table, previous + 1, "row", "не целое число");
      const int64_t row = Sql().column_int64(s_, 0);
      if (row < 1 || row > kMaxRow) {
        Damaged(table, row, "row", "номер строки вне пределов 1.." + std::to_string(kMaxRow));
      }
      if (row <= previous) Damaged(table, row, "row", "строки не по порядку");
      previous = row;
      each(static_cast<int32_t>(row));
      if (progress && row - reported >= kProgressRows) {
        reported = row;
        progress(row, std::max(last, row));
      }
    }
    s_ = nullptr;
  }

  // A number column into `cell`: an empty cell for NULL, else a 32-bit integer.
  void ReadNumber(int col, reg::CellText& cell, int32_t row) {
    const int type = Sql().column_type(s_, col);
    if (type == SQLITE_NULL) {
      cell = reg::CellText();
      return;
    }
    if (type != SQLITE_INTEGER) Damaged(table_, row, columns_[col], "не целое число");
    const int64_t value = Sql().column_int64(s_, col);
    if (value < INT32_MIN || value > INT32_MAX)
      Damaged(table_, row, columns_[col], "число не умещается в 32 бита");
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    cell.Assign(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  // A text column into `cell`: an empty cell for NULL.
  void ReadText(int col, reg::CellText& cell, int32_t row) {
    const int type = Sql().column_type(s_, col);
    if (type == SQLITE_NULL) {
      cell = reg::CellText();
      return;
    }
    if (type != SQLITE_TEXT) Damaged(table_, row, columns_[col], "не текст");
    const auto* p = reinterpret_cast<const char*>(Sql().column_text(s_, col));
    const int bytes = Sql().column_bytes(s_, col);
    if (!p && bytes > 0) throw std::bad_alloc();
    if (!reg::cp1251::FromValidUtf8(std::string_view(p ? p : "", static_cast<std::size_t>(bytes)),
                                    text_)) {
      Damaged(table_, row, columns_[col], "текст не в UTF-8");
    }
    cell.Assign(text_);
  }

  // Fills the row of both fresh tables. The contributions table's copies are the register's
  // texts, shared, unless ledger_copies says otherwise.
  void ReadEntry(int32_t row) {
    reg::CellText* r1 = out_.registerTable.WritableRow(row);
    ReadNumber(1, r1[0], row);
    for (int c = 1; c <= 4; ++c) ReadText(1 + c, r1[c], row);
    reg::CellText* r2 = out_.contributions.WritableRow(row);  // another table: r1 stays valid
    for (int k = 0; k < 3; ++k) ReadNumber(6 + k, r2[3 + k], row);
    for (int c = 0; c < 3; ++c) r2[c] = r1[c];
  }

  void ReadCopies(int32_t row) {
    reg::CellText* r2 = out_.contributions.WritableRow(row);
    ReadNumber(1, r2[0], row);
    ReadText(2, r2[1], row);
    ReadText(3, r2[2], row);
  }

  sqlite3* db_;
  Contents& out_;
  sqlite3_stmt* s_ = nullptr;
  const char* table_ = "";
  const char* const* columns_ = nullptr;
  std::string text_;
};

// A name SQLite takes as a plain file name, never as a URI.
std::string PlainName(const std::string& path) {
  return path.rfind("file:", 0) == 0 ? "./" + path : path;
}

}  // namespace

void Harden(sqlite3* db) {
  const int off = 0, on = 1;
  Sql().db_config(db, SQLITE_DBCONFIG_DEFENSIVE, on, nullptr);
  Sql().db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, off, nullptr);
  Sql().db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, off, nullptr);
  Sql().db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, off, nullptr);
  Sql().db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, off, nullptr);
  Sql().db_config(db, SQLITE_DBCONFIG_DQS_DDL, off, nullptr);
  Sql().db_config(db, SQLITE_DBCONFIG_DQS_DML, off, nullptr);
  Sql().limit(db, SQLITE_LIMIT_LENGTH, kMaxTextBytes);
  Sql().limit(db, SQLITE_LIMIT_SQL_LENGTH, 100000);
  Sql().limit(db, SQLITE_LIMIT_COLUMN, 100);
  Sql().limit(db, SQLITE_LIMIT_EXPR_DEPTH, 10);
  Sql().limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 3);
  Sql().limit(db, SQLITE_LIMIT_VDBE_OP, 25000);
  Sql().limit(db, SQLITE_LIMIT_FUNCTION_ARG, 8);
  Sql().limit(db, SQLITE_LIMIT_ATTACHED, 0);
  Sql().limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50);
  Sql().limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 16);
  Sql().limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
  Sql().limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);
  Sql().exec(db, "PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0;", nullptr, nullptr,
               nullptr);
}

Contents ReadBook(sqlite3* db, const Progress& progress) {
  CheckIdentity(db);
  CheckStructure(db);
  const Sizes sizes = ReadSizes(db);
  Contents out;
  // Row 0 is the header row of a freshly started program; books keep rows 1 and beyond.
  const auto& h1 = reg::Texts::RegisterHeaders();
  for (int32_t c = 0; c < 5; ++c) out.registerTable.SetCells(c, 0, h1[c]);
  const auto& h2 = reg::Texts::ContributionHeaders();
  for (int32_t c = 0; c < 6; ++c) out.contributions.SetCells(c, 0, h2[c]);
  Reader(db, out).Read(progress);
  out.registerTable.SetRowCount(sizes.registerRows);
  out.contributions.SetRowCount(sizes.contributionRows);
  out.curRow = sizes.curRow;
  return out;
}

void SaveBook(const reg::Register& state, const std::string& path, const Progress& progress,
              RecordFileSystem& files) {
  Initialize();
  SaveReplacing(path, files, [&](RecordFile& file) {
    int failure = kOk;
    sqlite3* raw = nullptr;
    g_nextFile = &file;
    g_nextFailure = &failure;
    const int rc = Sql().open_v2("book", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                     SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                                   kBookVfs);
    g_nextFile = nullptr;
    g_nextFailure = nullptr;
    const Db db(raw);
    if (rc != SQLITE_OK) {
      Check(failure);
      if (!raw || (rc & 0xFF) == SQLITE_NOMEM) throw std::bad_alloc();
      Fail("Книгу не удалось составить" + Why(raw));
    }
    Writer(db.get(), state, failure).Write(progress);
  });
}

void OpenBook(reg::Register& state, const std::string& path, const Progress& progress,
              RecordFileSystem& files) {
  {
    // A missing or unreadable file gets the program's usual messages.
    std::unique_ptr<RecordFile> probe;
    Check(files.OpenForReading(path, probe));
    probe->Close();
  }
  Initialize();
  sqlite3* raw = nullptr;
  const int rc = Sql().open_v2(PlainName(path).c_str(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE |
                                     SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  const Db db(raw);
  if (rc != SQLITE_OK) {
    if (!raw) throw std::bad_alloc();
    ReadFailed(raw, rc);
  }
  Harden(db.get());
  Contents contents = ReadBook(db.get(), progress);
  state.StringGrid1.Assign(std::move(contents.registerTable));
  state.StringGrid2.Assign(std::move(contents.contributions));
  state.values.CurRow = contents.curRow;
}

}  // namespace regfile::book
