#include "book/shared_book.h"

#include "book/sqlite_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "book/format.h"
#include "book/watcher.h"
#include "book/read_connection.h"
#include "book/side_files.h"
#include "book/sqlite_memory.h"
#include "book/structure.h"
#include "files/side_names.h"

namespace regfile::book {

using namespace watching;

SharedBook::SharedBook(const std::string& book, Access access, FileSystem& files,
                       const Progress& progress)
    : book_(book), access_(access), files_(files), progress_(progress) {
  Check(files_.OpenForReading(book_, own_));
  watcher_ = std::make_unique<Watcher>(book_, files_, access_ == Access::Read);
  sqlite3* raw = nullptr;
  // A book that may not be written opens for reading alone (SQLite says so itself).
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE |
                    SQLITE_OPEN_PRIVATECACHE;
  const int rc = Sqlite().open_v2(book_.c_str(), &raw, flags, watcher_->Name());
  if (!raw) throw std::bad_alloc();
  db_.reset(raw);
  if (rc != SQLITE_OK) Failed(rc);
  // The reader's defences for every statement on the book, writes too; then SQLite's waits for
  // other programs become the program's.
  Harden(db_.get(), Sqlite(), [this](int failed) { Failed(failed); });
  Sqlite().busy_handler(db_.get(), OnBusy, this);
  // The log stays as the program's commits leave it: no checkpoint when the connection closes,
  // which would give the book a new log (and the window a state it did not write). SQLite's
  // checkpoints as the log grows, and other programs', fold it into the book.
  int now = 0;
  Sqlite().db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &now);
  Check(own_->Stamp(state_.file));
}

SharedBook::~SharedBook() {
  End();
  snapshot_.reset();
  log_.reset();
  db_.reset();
}

int SharedBook::OnBusy(void* self, int) {
  auto& book = *static_cast<SharedBook*>(self);
  const int64_t waited = Now() - book.waitStart_;
  if (waited >= LockWaitLimit()) return 0;
  // Nothing may be raised through SQLite: kept, and the wait given up.
  try {
    if (book.progress_) book.progress_(waited, LockWaitLimit());
  } catch (...) {
    book.interrupted_ = std::current_exception();
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 1;
}

void SharedBook::Run(const char* sql) {
  waitStart_ = Now();
  int rc = SQLITE_OK;
  {
    const Statement s = PrepareStatement(db_.get(), sql, rc);
    if (rc == SQLITE_OK) {
      rc = Sqlite().step(s.get());
      if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    }
  }
  if (rc != SQLITE_OK) Failed(rc);
}

void SharedBook::Begin(const char* sql) {
  Run(sql);
  // The header's user version: SQLite's read of the book begins (its lock, its read mark, a hot
  // rollback journal played back), and no schema is read.
  Run("PRAGMA user_version");
  watcher_->ForgetWrites();
  TakeSnapshot();
}

void SharedBook::BeginRead() {
  Begin("BEGIN");
}

void SharedBook::BeginWrite() {
  Begin("BEGIN IMMEDIATE");
}

BookState SharedBook::Commit() {
  snapshot_.reset();
  log_.reset();
  Run("COMMIT");
  return Written();
}

// The state a commit made: the log's frames and salts it wrote, or the change counter it wrote
// into page 1, over the state the transaction read.
BookState SharedBook::Written() const {
  BookState after = state_;
  if (watcher_->WroteCommit()) {
    after.log = true;
    after.counter = 0;
    after.frames = watcher_->CommitFrame();
    after.salts[0] = watcher_->CommitSalts()[0];
    after.salts[1] = watcher_->CommitSalts()[1];
  } else if (watcher_->WroteCounter()) {
    after.log = false;
    after.counter = watcher_->WrittenCounter();
  }
  return after;
}

BookState SharedBook::CopyFrom(sqlite3* source) {
  End();
  watcher_->ForgetWrites();
  waitStart_ = Now();
  sqlite3_backup* backup = Sqlite().backup_init(db_.get(), "main", source, "main");
  if (!backup) Failed(Sqlite().extended_errcode(db_.get()));
  int rc = Sqlite().backup_step(backup, -1);
  const int finished = Sqlite().backup_finish(backup);
  if (rc == SQLITE_DONE) rc = finished;
  if (rc != SQLITE_OK && rc != SQLITE_DONE) Failed(rc);
  // What SQLite says of the book from now on: a log where the book keeps one.
  if (!watcher_->WroteCommit() && !watcher_->WroteCounter()) {
    BeginRead();
    End();
    return state_;
  }
  return Written();
}

void SharedBook::End() noexcept {
  snapshot_.reset();
  log_.reset();
  if (db_ && !Sqlite().get_autocommit(db_.get()))
    Sqlite().exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

CommittedBook& SharedBook::Snapshot() {
  return *snapshot_;
}

void SharedBook::TakeSnapshot() {
  snapshot_.reset();
  log_.reset();
  if (!watcher_->BookFile()) Fail("Книгу не удалось прочитать: SQLite не открыл её файл");
  bookFile_ = std::make_unique<SqliteFileReader>(watcher_->BookFile());
  BookState state;
  // The file as the transaction's lock keeps it (with a read mark that takes nothing from the
  // log, no checkpoint writes it meanwhile).
  Check(own_->Stamp(state.file));
  if (sqlite3_file* log = watcher_->LogFile()) {
    state.log = true;
    const bool indexed = watcher_->HasSnapshot() && watcher_->ReadMark() >= 0;
    const LogIndexHeader& header = watcher_->Snapshot();
    // Read mark 0: the whole log is in the book's file already, and SQLite reads the file alone.
    if (!indexed || (watcher_->ReadMark() > 0 && header.lastFrame > 0)) {
      logFile_ = std::make_unique<SqliteFileReader>(log);
      log_.emplace(*logFile_, progress_, indexed ? header.lastFrame : CommittedLog::kAllFrames);
      if (indexed && (log_->LastCommitFrame() != header.lastFrame ||
                      log_->Salt(0) != header.Salt(0) || log_->Salt(1) != header.Salt(1) ||
                      log_->PageCount() != header.pages)) {
        Fail("Книга повреждена: журнал рядом с ней (" +
             SideFileName(book_, SideFile::Log).substr(names::NameStart(book_)) +
             ") не совпадает со своим индексом, по которому его читает SQLite");
      }
      state.salts[0] = log_->Salt(0);
      state.salts[1] = log_->Salt(1);
      state.frames = log_->LastCommitFrame();
    }
    if (indexed) {
      state.salts[0] = header.Salt(0);
      state.salts[1] = header.Salt(1);
      state.frames = header.lastFrame;
    }
  }
  snapshot_.emplace(*bookFile_, log_ ? &*log_ : nullptr);
  // With a log every commit adds frames, and page 1's counter tells nothing more (SQLite raises
  // it only when page 1 is written).
  if (!state.log) {
    unsigned char counter[4] = {};
    std::size_t got = 0;
    Check(snapshot_->ReadAt(counter, sizeof counter, 24, got));
    state.counter = Big32(counter);
  }
  state_ = state;
}

void SharedBook::Failed(int rc) {
  if (interrupted_) std::rethrow_exception(interrupted_);
  const std::string name = book_.substr(names::NameStart(book_));
  switch (watcher_->RollbackJournal().verdict) {
    case RollbackJournalCheck::Playable:
      break;
    case RollbackJournalCheck::NotAJournal:
      Fail("Рядом с книгой лежит файл «" + name + "-journal» с именем журнала SQLite, но это не "
           "журнал, и SQLite удалил бы его. Книга не тронута; если это ваш файл, переименуйте его");
    case RollbackJournalCheck::Refused:
      Fail("Рядом с книгой остался журнал незаконченной записи другой программы («" + name +
           "-journal»), и SQLite не дан откатить её: " + watcher_->RollbackJournal().why +
           ". Книга не тронута; откройте её в той программе, что её писала");
  }
  if (!watcher_->ForeignFile().empty()) {
    const std::string side = watcher_->ForeignFile();
    Fail("Рядом с книгой лежит файл «" + side.substr(names::NameStart(side)) + "» с именем файла "
         "SQLite, но он не SQLite, и SQLite записал бы поверх него. Книга не тронута; если это "
         "ваш файл, переименуйте его");
  }
  if (!watcher_->NotAFile().empty()) {
    const std::string side = watcher_->NotAFile();
    Fail("Рядом с книгой вместо файла SQLite «" + side.substr(names::NameStart(side)) +
         "» лежит канал или устройство: книга не тронута. Уберите его и повторите");
  }
  if (!watcher_->NotMade().empty()) {
    const std::string side = watcher_->NotMade();
    Fail("SQLite не смог создать рядом с книгой свой файл «" + side.substr(names::NameStart(side)) +
         "» (папка не принимает новых файлов или они запрещены): книга не тронута. Сохраните её "
         "в другой папке");
  }
  const int primary = rc & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) RefuseBusy();
  if (rc == SQLITE_READONLY_ROLLBACK) {
    Fail("Рядом с книгой остался журнал незаконченной записи другой программы («" + name +
         "-journal»), а откатить её здесь нельзя: книгу здесь нельзя записать. Откройте её там, "
         "где её можно записать (или в той программе, что её писала)");
  }
  if (primary == SQLITE_READONLY) {
    Refuse(kAccessDenied, ": книгу здесь можно только читать, сохранение отменено, книга не "
                          "тронута");
  }
  if (primary == SQLITE_NOMEM) throw std::bad_alloc();
  // SQLite refused what it read: the walk of the pages, or the reader of the log, says what is
  // wrong in the program's words where it can.
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_CANTOPEN) Diagnose();
  if (primary == SQLITE_NOTADB) Fail("Файл не является книгой реестра" + SqliteWords(db_.get()));
  if (primary == SQLITE_CORRUPT) Fail("Книга повреждена" + SqliteWords(db_.get()));
  if (primary == SQLITE_FULL) Check(kDiskFull);
  if (primary == SQLITE_CONSTRAINT) {
    Fail("Книга не приняла запись: правило, добавленное в неё другой программой, отклонило "
         "строку" + SqliteWords(db_.get()) + ". Книга не тронута");
  }
  Fail((access_ == Access::Write ? "Книгу не удалось записать" : "Книгу не удалось прочитать") +
       SqliteWords(db_.get()));
}

// The book's pages and log as SQLite opened them, read without a transaction (SQLite refused to
// begin one) for the walk's and the log reader's words on what is wrong; nothing where they find
// nothing.
void SharedBook::Diagnose() {
  if (!watcher_->BookFile()) return;
  SqliteFileReader file(watcher_->BookFile());
  std::optional<SqliteFileReader> logFile;
  std::optional<CommittedLog> log;
  if (watcher_->LogFile()) {
    logFile.emplace(watcher_->LogFile());
    log.emplace(*logFile);
  }
  CommittedBook book(file, log ? &*log : nullptr);
  CheckPages(book);
}

// What holds the book so that SQLite waited for it in vain, asked once the transaction is given
// up (the program's own locks of SQLite's would be taken for another program's; a connection to a
// book with a log keeps its shared lock, which a question about write locks passes over). With a
// log: a program holding the whole book for itself (a write lock on the shared range: SQLite's
// exclusive mode), or the log's writer. In rollback mode: a writer (its reserved or pending byte,
// or the whole shared range while it commits), or readers (locks on the shared range).
void SharedBook::RefuseBusy() {
  snapshot_.reset();
  log_.reset();
  End();
  unsigned char header[20] = {};
  std::size_t got = 0;
  const bool log = own_->ReadAt(header, sizeof header, 0, got) == kOk && got == sizeof header &&
                   header[18] == 2;
  bool bytes = false, alone = false, reader = false, logWriter = false;
  own_->HeldElsewhere(kPendingByte, 2, bytes);
  own_->HeldElsewhere(kSharedFirst, kSharedSize, alone, true);
  if (!log) own_->HeldElsewhere(kSharedFirst, kSharedSize, reader);
  std::unique_ptr<SharedFile> index;
  if (log && files_.OpenForReading(SideFileName(book_, SideFile::SharedMemory), index) == kOk) {
    index->HeldElsewhere(kShmLocksAt + kWriteLock, 1, logWriter, true);
    index->Close();
  }
  const bool writer = log ? logWriter && !alone : bytes || alone;
  const bool saving = access_ == Access::Write;
  if (writer) {
    Refuse(kLocked, saving ? ": сохранение отменено, книга не тронута. Дождитесь, пока та "
                             "программа закончит запись, и сохраните снова"
                           : ": он не открыт. Дождитесь, пока та программа допишет файл, и "
                             "откройте его снова");
  }
  if (!log && reader) {
    Refuse(kReading, saving ? ": сохранение отменено, книга не тронута. Закройте книгу в той "
                              "программе (или завершите в ней чтение) и сохраните снова"
                            : ": он не открыт. Откройте его снова, когда та программа его "
                              "прочтёт");
  }
  Refuse(kBusy, saving ? ": она держит книгу только для себя. Сохранение отменено, книга не "
                         "тронута; закройте книгу в той программе и сохраните снова"
                       : ": она держит файл только для себя, он не открыт. Закройте его в той "
                         "программе и откройте снова");
}

SharedConnection::SharedConnection(SharedBook& book, uint64_t bytes, const Progress& progress,
                                   const SqliteMemory* memory)
    : ReadConnection(book.Handle(), SQLITE_OK, bytes, nullptr, progress, nullptr, memory),
      book_(book) {
  // The journal's lines go in by statements of many rows, each a variable a column.
  Sqlite().limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, 32 * kOperationsColumnCount);
}

void SharedConnection::Raise(int rc) const {
  // A read stopped by its budgets (of steps or of SQLite's memory) or by its user is told as the
  // reader tells it.
  if (interrupted_ || exhausted_ || (memory_ && memory_->Exceeded())) ReadConnection::Raise(rc);
  book_.Failed(rc);
}

void SetSqliteWriteHook(SqliteWriteHook hook) {
  WriteHook() = std::move(hook);
}

bool StartsAsDatabase(SharedFile& file) {
  // The header as SQLite takes it for a database's: its text, a page size it knows, the fixed
  // fractions of a page's payload; and at least one page of a size SQLite reads.
  unsigned char header[100] = {};
  std::size_t got = 0;
  uint64_t size = 0;
  if (file.ReadAt(header, sizeof header, 0, got) != kOk || got != sizeof header ||
      file.Size(size) != kOk || std::memcmp(header, "SQLite format 3", 16) != 0) {
    return false;
  }
  const uint32_t pageSize = header[16] == 0 && header[17] == 1 ? 65536
                                                               : uint32_t{header[16]} << 8 | header[17];
  return pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0 &&
         header[21] == 64 && header[22] == 32 && header[23] == 32 && size >= 512;
}

}  // namespace regfile::book
