#include "book.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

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
constexpr const char* kEntriesColumns[] = {
    "row",       "number",         "full_name",      "origin",        "entry_date",
    "exit_date", "contribution_1", "contribution_2", "contribution_3"};
constexpr int kEntriesWidth = 9;
constexpr const char* kLedgerColumns[] = {"row", "number", "full_name", "origin"};
// Entries go in by statements of this many rows: far fewer steps than one row a statement.
constexpr int kBatchRows = 32;
// Rows between two reports of progress.
constexpr int32_t kProgressRows = 1 << 14;

std::string Cp(std::string_view utf8) {
  return reg::cp1251::FromUtf8(utf8);
}

void RegisterBookVfs();

// SQLite set up once, before its first use: without memory statistics, which cost a lock and a
// count on every allocation and which the program never reads.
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

// A failure of SQLite while writing: a failed step of the file underneath in the program's usual
// words ("Disk full", ...), else SQLite's own.
[[noreturn]] void WriteFailed(sqlite3* db, int rc, const int* fileFailure) {
  if (fileFailure) Check(*fileFailure);
  if ((rc & 0xFF) == SQLITE_NOMEM) throw std::bad_alloc();
  Fail("Книгу не удалось составить" + Why(db));
}

// `fileFailure` is null while reading, the writer's file's failure code while writing.
Statement Prepare(sqlite3* db, std::string_view sql, const int* fileFailure = nullptr) {
  sqlite3_stmt* s = nullptr;
  const int rc = Sql().prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    if (!fileFailure) ReadFailed(db, rc);
    WriteFailed(db, rc, fileFailure);
  }
  return Statement(s);
}

// Runs statements that return no rows, while writing.
void Execute(sqlite3* db, const char* sql, const int* fileFailure) {
  const int rc = Sql().exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) WriteFailed(db, rc, fileFailure);
}

// One integer a PRAGMA or query gives, while reading.
int64_t QueryInteger(sqlite3* db, std::string_view sql) {
  const Statement s = Prepare(db, sql);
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
  const int code =
      Of(f).file->WriteAt(data, static_cast<std::size_t>(amount), static_cast<uint64_t>(offset));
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

// One row of the tables as the book stores it: numbers parsed, texts in UTF-8.
struct BookRow {
  int32_t row = 0;
  std::optional<int32_t> number;
  std::array<std::string, 4> texts;  // full name, origin, entry date, exit date; "" is empty
  std::array<std::optional<int32_t>, 3> contributions;
  bool copies = false;  // the contributions table's copies differ from the register's
  std::optional<int32_t> copyNumber;
  std::array<std::string, 2> copyTexts;
};

// Rows go from the thread that reads the tables to the one that writes the book in batches.
struct RowBatch {
  std::vector<BookRow> rows;
  int size = 0;
  std::exception_ptr failure;  // what made the reading stop, after the rows before it
  bool last = false;
};

constexpr int kRowsPerBatch = kBatchRows * 16;

// Reads the tables and makes book rows on a thread of its own, a few batches ahead of the writer:
// on two cores, turning cells into UTF-8 and numbers costs the writer nothing. The tables are only
// read meanwhile (the window may paint them; nothing changes them until the save has ended).
class RowMaker {
 public:
  explicit RowMaker(const reg::Register& state) : state_(state) {
    for (auto& batch : pool_) {
      batch.rows.resize(kRowsPerBatch);
      free_.push_back(&batch);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~RowMaker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  RowMaker(const RowMaker&) = delete;
  RowMaker& operator=(const RowMaker&) = delete;

  // The next batch, in row order; give it back with Done.
  RowBatch* Next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !full_.empty(); });
    RowBatch* batch = full_.front();
    full_.pop_front();
    return batch;
  }
  void Done(RowBatch* batch) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(batch);
    }
    changed_.notify_all();
  }

 private:
  void Run() {
    RowBatch* batch = Take();
    if (!batch) return;
    try {
      const reg::Table& g1 = state_.StringGrid1;
      const reg::Table& g2 = state_.StringGrid2;
      int32_t row = 1;
      for (;;) {
        const int32_t next1 = g1.NextStoredRow(row);
        const int32_t next2 = g2.NextStoredRow(row);
        if (next1 < 0 && next2 < 0) break;
        row = next1 < 0 ? next2 : next2 < 0 ? next1 : std::min(next1, next2);
        if (Make(row, batch->rows[static_cast<std::size_t>(batch->size)]) &&
            ++batch->size == kRowsPerBatch) {
          Give(batch);
          if (!(batch = Take())) return;
        }
        if (row == INT32_MAX) break;
        ++row;
      }
    } catch (...) {
      batch->failure = std::current_exception();
    }
    batch->last = true;
    Give(batch);
  }

  RowBatch* Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
    if (stop_) return nullptr;
    RowBatch* batch = free_.front();
    free_.pop_front();
    batch->size = 0;
    batch->failure = nullptr;
    batch->last = false;
    return batch;
  }
  void Give(RowBatch* batch) {
    {
      std::lock_guard lock(mutex_);
      full_.push_back(batch);
    }
    changed_.notify_all();
  }

  static std::optional<int32_t> Number(std::string_view text, const char* column, int32_t row) {
    if (text.empty()) return std::nullopt;
    int32_t value = 0;
    if (!CanonicalInteger(text, value)) {
      // The commands write only numbers to these cells.
      Fail("В строке " + std::to_string(row) + " ячейка «" + column +
           "» держит не число: книга такой не вмещает");
    }
    return value;
  }
  static void Text(std::string_view text, std::string& out, int32_t row) {
    reg::cp1251::ToUtf8(text, out);
    if (out.size() > static_cast<std::size_t>(kMaxTextBytes)) {
      Fail("Текст в строке " + std::to_string(row) + " длиннее " +
           std::to_string(kMaxTextBytes >> 20) + " МиБ: книга такой не вмещает");
    }
  }

  // False for a row none of whose cells holds anything.
  bool Make(int32_t r, BookRow& out) const {
    static const reg::CellText kNone[6];
    const reg::CellText* r1 = state_.StringGrid1.Row(r);
    const reg::CellText* r2 = state_.StringGrid2.Row(r);
    if (!r1) r1 = kNone;
    if (!r2) r2 = kNone;
    bool any = false;
    for (int c = 0; c < 5 && !any; ++c) any = !r1[c].Empty();
    for (int c = 0; c < 6 && !any; ++c) any = !r2[c].Empty();
    if (!any) return false;
    out.row = r;
    out.number = Number(r1[0].View(), "number", r);
    for (int c = 1; c <= 4; ++c) Text(r1[c].View(), out.texts[static_cast<std::size_t>(c - 1)], r);
    for (int k = 0; k < 3; ++k) {
      out.contributions[static_cast<std::size_t>(k)] =
          Number(r2[3 + k].View(), kEntriesColumns[6 + k], r);
    }
    // The contributions table's copies of number, name and origin, where they differ from the
    // register's (they equal them after every change of page).
    bool same = true;
    for (int c = 0; c < 3 && same; ++c) same = r2[c].SameAs(r1[c]) || r2[c].View() == r1[c].View();
    out.copies = !same;
    if (out.copies) {
      out.copyNumber = Number(r2[0].View(), "ledger_copies.number", r);
      Text(r2[1].View(), out.copyTexts[0], r);
      Text(r2[2].View(), out.copyTexts[1], r);
    }
    return true;
  }

  const reg::Register& state_;
  std::array<RowBatch, 4> pool_;
  std::deque<RowBatch*> free_, full_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;
};

class Writer {
 public:
  Writer(sqlite3* db, const reg::Register& state, const int& fileFailure)
      : db_(db), state_(state), fileFailure_(fileFailure) {}

  void Write(const Progress& progress) {
    const int* failure = &fileFailure_;
    Execute(db_,
            "PRAGMA page_size = 65536; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
            "PRAGMA secure_delete = OFF; PRAGMA temp_store = MEMORY;"
            "PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -2048;",
            failure);
    const std::string ids = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                            "; PRAGMA user_version = " + std::to_string(kFormatVersion) + ";";
    Execute(db_, ids.c_str(), failure);
    Execute(db_, "BEGIN", failure);
    for (std::string_view table : {kBookTable, kEntriesTable, kLedgerTable})
      Execute(db_, std::string(table).c_str(), failure);

    const Statement book = Prepare(db_, "INSERT INTO book VALUES (?1, ?2, ?3)", failure);
    Sql().bind_int(book.get(), 1, state_.StringGrid1.RowCount());
    Sql().bind_int(book.get(), 2, state_.StringGrid2.RowCount());
    Sql().bind_int(book.get(), 3, state_.values.CurRow);
    Step(book.get());

    const Statement batch = Prepare(db_, InsertSql("entries", kEntriesWidth, kBatchRows), failure);
    const Statement single = Prepare(db_, InsertSql("entries", kEntriesWidth, 1), failure);
    const Statement ledger = Prepare(db_, InsertSql("ledger_copies", 4, 1), failure);
    const int64_t rows = std::max(state_.StringGrid1.RowCount(), state_.StringGrid2.RowCount());
    int32_t reported = 0;
    RowMaker maker(state_);
    for (bool last = false; !last;) {
      RowBatch* rowBatch = maker.Next();
      last = rowBatch->last;
      const int size = rowBatch->size;
      const BookRow* made = rowBatch->rows.data();
      // Whole statements while there are rows for them, then the rest one by one.
      int i = 0;
      for (; i + kBatchRows <= size; i += kBatchRows) {
        for (int k = 0; k < kBatchRows; ++k) BindEntry(batch.get(), k, made[i + k]);
        Step(batch.get());
      }
      for (; i < size; ++i) {
        BindEntry(single.get(), 0, made[i]);
        Step(single.get());
      }
      for (int k = 0; k < size; ++k) {
        if (made[k].copies) BindCopies(ledger.get(), made[k]);
      }
      if (size > 0 && progress && made[size - 1].row - reported >= kProgressRows) {
        reported = made[size - 1].row;
        progress(std::min<int64_t>(reported, rows), rows);
      }
      const std::exception_ptr failed = rowBatch->failure;
      maker.Done(rowBatch);
      if (failed) std::rethrow_exception(failed);
    }
    Execute(db_, "COMMIT", failure);
  }

 private:
  void Step(sqlite3_stmt* s) {
    const int rc = Sql().step(s);
    if (rc != SQLITE_DONE) {
      WriteFailed(db_, rc, &fileFailure_);
    }
    Sql().reset(s);
  }

  static void BindNumber(sqlite3_stmt* s, int index, const std::optional<int32_t>& value) {
    if (value) {
      Sql().bind_int(s, index, *value);
    } else {
      Sql().bind_null(s, index);
    }
  }
  static void BindText(sqlite3_stmt* s, int index, const std::string& text) {
    if (text.empty()) {
      Sql().bind_null(s, index);
    } else {
      Sql().bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
  }

  // Binds `row` as row `slot` of a statement of entries.
  static void BindEntry(sqlite3_stmt* s, int slot, const BookRow& row) {
    const int base = slot * kEntriesWidth;
    Sql().bind_int(s, base + 1, row.row);
    BindNumber(s, base + 2, row.number);
    for (int c = 0; c < 4; ++c) BindText(s, base + 3 + c, row.texts[static_cast<std::size_t>(c)]);
    for (int k = 0; k < 3; ++k)
      BindNumber(s, base + 7 + k, row.contributions[static_cast<std::size_t>(k)]);
  }

  void BindCopies(sqlite3_stmt* s, const BookRow& row) {
    Sql().bind_int(s, 1, row.row);
    BindNumber(s, 2, row.copyNumber);
    BindText(s, 3, row.copyTexts[0]);
    BindText(s, 4, row.copyTexts[1]);
    Step(s);
  }

  sqlite3* db_;
  const reg::Register& state_;
  const int& fileFailure_;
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
  const Statement encoding = Prepare(db, "PRAGMA encoding");
  const int rc = Sql().step(encoding.get());
  if (rc != SQLITE_ROW) ReadFailed(db, rc);
  const auto* name = reinterpret_cast<const char*>(Sql().column_text(encoding.get(), 0));
  if (!name || std::string_view(name) != "UTF-8") Fail("Книга повреждена: тексты не в UTF-8");
}

// The file must hold the two tables, defined exactly so, and nothing else: no index, view or
// trigger of its own.
void CheckStructure(sqlite3* db) {
  const Statement s =
      Prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name");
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
  const Statement s = Prepare(db, "SELECT register_rows, contribution_rows, current_row FROM book");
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
           ", а должно быть от " + std::to_string(lowest[i]) + " до " + std::to_string(highest[i]));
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
    Rows("ledger_copies", "SELECT row, number, full_name, origin FROM ledger_copies ORDER BY row",
         kLedgerColumns, {}, 0, [this](int32_t row) { ReadCopies(row); });
  }

 private:
  template <typename F>
  void Rows(const char* table, const char* sql, const char* const* columns,
            const Progress& progress, int64_t last, F&& each) {
    const Statement s = Prepare(db_, sql);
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

  // False, with `cell` emptied, for NULL; a value of another type than `type` is refused.
  bool Present(int col, int type, const char* wrongType, reg::CellText& cell, int32_t row) {
    const int stored = Sql().column_type(s_, col);
    if (stored == SQLITE_NULL) {
      cell = reg::CellText();
      return false;
    }
    if (stored != type) Damaged(table_, row, columns_[col], wrongType);
    return true;
  }

  // A number column into `cell`: an empty cell for NULL, else a 32-bit integer.
  void ReadNumber(int col, reg::CellText& cell, int32_t row) {
    if (!Present(col, SQLITE_INTEGER, "не целое число", cell, row)) return;
    const int64_t value = Sql().column_int64(s_, col);
    if (value < INT32_MIN || value > INT32_MAX)
      Damaged(table_, row, columns_[col], "число не умещается в 32 бита");
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    cell.Assign(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  // A text column into `cell`: an empty cell for NULL.
  void ReadText(int col, reg::CellText& cell, int32_t row) {
    if (!Present(col, SQLITE_TEXT, "не текст", cell, row)) return;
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
  Sql().exec(db, "PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0;", nullptr, nullptr, nullptr);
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
    const int rc = Sql().open_v2(
        "book", &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
        kBookVfs);
    g_nextFile = nullptr;
    g_nextFailure = nullptr;
    const Db db(raw);
    if (rc != SQLITE_OK) {
      if (!raw) throw std::bad_alloc();
      WriteFailed(raw, rc, &failure);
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
  const int rc =
      Sql().open_v2(PlainName(path).c_str(), &raw,
                    SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX, nullptr);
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
