#include "book/shared_book.h"

#include "book/sqlite_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "book/format.h"
#include "book/rollback_journal.h"
#include "book/read_connection.h"
#include "book/side_files.h"
#include "book/sqlite_memory.h"
#include "book/structure.h"
#include "files/side_names.h"

namespace regfile::book {

namespace {

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t Big32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// SQLite's index of a log (NAME-shm) begins with its header, twice, then the checkpoint's record,
// whose bytes 120 .. 127 are the log's locks: the writer's, the checkpointer's, recovery's, then
// a reader's for each of the five read marks.
struct LogIndexHeader {  // as SQLite lays it out, in the machine's byte order
  uint32_t version, unused, change;
  uint8_t initialised, bigEndianChecksums;
  uint16_t pageSize;
  uint32_t lastFrame, pages;
  uint32_t frameChecksum[2];
  unsigned char salts[8];  // as the log's header has them (big-endian)
  uint32_t checksum[2];
  uint32_t Salt(int i) const { return Big32(salts + 4 * i); }
};
static_assert(sizeof(LogIndexHeader) == 48);
constexpr int kWriteLock = 0;     // SQLite's shared-memory lock numbers
constexpr int kFirstReadLock = 3;
constexpr int kReadLocks = 5;
constexpr uint64_t kShmLocksAt = 120;

// A file SQLite opened, read by the program through SQLite's own handle (a second descriptor of
// the process would drop SQLite's locks when closed).
class SqliteFileReader final : public SharedFile {
 public:
  explicit SqliteFileReader(sqlite3_file* file) : file_(file) {}
  int ReadBytes(void*, std::size_t) override { return kAccessDenied; }
  int WriteBytes(const void*, std::size_t) override { return kAccessDenied; }
  int WriteAt(const void*, std::size_t, uint64_t) override { return kAccessDenied; }
  int Truncate(uint64_t) override { return kAccessDenied; }
  int Flush() override { return kOk; }
  int Close() override { return kOk; }
  int Size(uint64_t& size) override {
    sqlite3_int64 bytes = 0;
    const int rc = file_->pMethods->xFileSize(file_, &bytes);
    if (rc != SQLITE_OK) return SystemError(rc);
    size = static_cast<uint64_t>(bytes);
    return kOk;
  }
  int ReadAt(void* data, std::size_t size, uint64_t offset, std::size_t& got) override {
    got = 0;
    auto* bytes = static_cast<char*>(data);
    while (got < size) {
      const int amount = static_cast<int>(std::min<std::size_t>(size - got, std::size_t{1} << 30));
      const int rc = file_->pMethods->xRead(file_, bytes + got, amount,
                                            static_cast<sqlite3_int64>(offset + got));
      if (rc == SQLITE_IOERR_SHORT_READ) {
        // Filled with zeros past the end: what there was counts.
        uint64_t end = 0;
        if (const int code = Size(end)) return code;
        got = static_cast<std::size_t>(
            std::min<uint64_t>(size, end > offset ? end - offset : 0));
        return kOk;
      }
      if (rc != SQLITE_OK) return SystemError(rc);
      got += static_cast<std::size_t>(amount);
    }
    return kOk;
  }

 private:
  sqlite3_file* file_;
};

SqliteWriteHook& WriteHook() {
  static SqliteWriteHook hook;
  return hook;
}

[[noreturn]] void Refuse(int code, const std::string& note) {
  RaiseCode(code, note);
}

}  // namespace

// The file system of SQLite's that the connection uses: SQLite's own of this system underneath,
// watched. It opens the book and its side files alone.
class SharedBook::Watcher {
 public:
  Watcher(std::string book, FileSystem& files, bool reading)
      : book_(std::move(book)), files_(files), reading_(reading) {
    base_ = Sqlite().vfs_find(nullptr);
    if (!base_) throw std::bad_alloc();
    // The names SQLite gives the book and its side files are its own full name of the book (on
    // POSIX systems with every link of the path followed, "." and ".." and doubled slashes gone),
    // whatever name the program was given: a book in a linked folder is still known by them.
    std::string full(static_cast<std::size_t>(std::max(base_->mxPathname, 0)) + 1, '\0');
    if ((base_->xFullPathname(base_, book_.c_str(), static_cast<int>(full.size()), full.data()) &
         0xFF) == SQLITE_OK) {
      full.resize(std::strlen(full.c_str()));
      book_ = std::move(full);
    }
    char name[48];
    std::snprintf(name, sizeof name, "register-shared-%p", static_cast<void*>(this));
    name_ = name;
    vfs_ = *base_;
    vfs_.pNext = nullptr;
    vfs_.zName = name_.c_str();
    vfs_.pAppData = this;
    vfs_.szOsFile = static_cast<int>(kRealAt + static_cast<std::size_t>(base_->szOsFile));
    vfs_.xOpen = Open;
    vfs_.xDelete = Delete;
    vfs_.xAccess = Access;
    Sqlite().vfs_register(&vfs_, 0);
  }
  ~Watcher() { Sqlite().vfs_unregister(&vfs_); }

  const char* Name() const { return name_.c_str(); }
  sqlite3_file* BookFile() const { return book_file_; }
  sqlite3_file* LogFile() const { return log_file_; }
  // The read mark SQLite holds in the log, -1 for none, with the log's index header as it was
  // when SQLite took it (the transaction's snapshot): valid once the log is read.
  int ReadMark() const { return readMark_; }
  bool HasSnapshot() const { return snapshotTaken_; }
  const LogIndexHeader& Snapshot() const { return snapshot_; }
  // What the check of a hot rollback journal found (Playable while there was none).
  const RollbackJournalCheck& RollbackJournal() const { return rollbackJournal_; }
  // A side file SQLite could not make beside the book ("" for none), or found no regular file.
  const std::string& NotMade() const { return notMade_; }
  const std::string& NotAFile() const { return notAFile_; }
  // A side file SQLite would have taken for its own that is not ("" for none).
  const std::string& ForeignFile() const { return foreign_; }

  // What the commit wrote: page 1's change counter, or the log's last commit frame and salts.
  void ForgetWrites() {
    wroteCounter_ = wroteCommit_ = false;
  }
  bool WroteCounter() const { return wroteCounter_; }
  uint32_t WrittenCounter() const { return counter_; }
  bool WroteCommit() const { return wroteCommit_; }
  uint32_t CommitFrame() const { return commitFrame_; }
  const uint32_t* CommitSalts() const { return commitSalts_; }

 private:
  struct File {
    sqlite3_file base;  // SQLite's view: this file system's methods
    Watcher* watcher;
    int flags;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(this) + kRealAt); }
  };
  static constexpr std::size_t kRealAt = (sizeof(File) + 15) & ~std::size_t{15};

  static Watcher& Of(sqlite3_vfs* vfs) { return *static_cast<Watcher*>(vfs->pAppData); }
  static File& Of(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }
  static sqlite3_file* Real(sqlite3_file* file) { return Of(file).Real(); }

  // The names SQLite may open or delete through the book's connection: the book's and its side
  // files'.
  bool Ours(const char* name) const {
    if (!name) return false;
    const std::string n(name);
    return n == book_ || n == SideFileName(book_, SideFile::RollbackJournal) ||
           n == SideFileName(book_, SideFile::Log);
  }

  // Whether SQLite may open the side file `name`: it is not there, or is a regular file (a pipe
  // would keep SQLite waiting for a writer for ever; a device is no file). SQLite locks none of
  // the side files it opens by name, so the file access's look at one drops no lock of SQLite's.
  bool Regular(const char* name) const {
    std::unique_ptr<SharedFile> file;
    const int code = files_.OpenForReading(name, file);
    if (file) file->Close();
    return code != kNotRegularFile;
  }
  bool Side(const char* name) const { return Ours(name) && book_ != name; }

  // Whether the rollback journal or log `name` is SQLite's own to use: not there, empty, or
  // beginning as SQLite's files of its kind begin (a rollback journal also as one SQLite left
  // zeroed). Any other file
  // of such a name SQLite would write over or remove. (The log's index, NAME-shm, SQLite opens
  // itself, and locks: it is not looked at here, as a look would drop a lock of SQLite's.)
  bool Sqlites(const std::string& name) const {
    std::unique_ptr<SharedFile> file;
    if (files_.OpenForReading(name, file) != kOk) return true;
    unsigned char start[28] = {};
    std::size_t got = 0;
    const bool read = file->ReadAt(start, sizeof start, 0, got) == kOk;
    file->Close();
    if (!read || got == 0) return true;
    const std::string_view bytes(reinterpret_cast<char*>(start), got);
    const bool zeros = bytes.find_first_not_of('\0') == std::string_view::npos;
    if (name == SideFileName(book_, SideFile::RollbackJournal))
      return BeginsAs(SideFile::RollbackJournal, bytes) || zeros;
    return BeginsAs(SideFile::Log, bytes);
  }
  // Refuses SQLite a side file that is not its own, keeping its name for the message.
  bool Foreign(const std::string& name) {
    if (Sqlites(name)) return false;
    foreign_ = name;
    return true;
  }

  static int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    Watcher& self = Of(vfs);
    // A side file that is no file is passed over, as if it were not there, and so is a file of
    // the log's name that is no log (a book without a log has no use for it); for a reader, a
    // file of the rollback journal's name that is no rollback journal too (SQLite would remove it).
    if (self.Side(name)) {
      const bool rollback = name == SideFileName(self.book_, SideFile::RollbackJournal);
      if (!self.Regular(name) || ((!rollback || self.reading_) && !self.Sqlites(name))) {
        *out = 0;
        return SQLITE_OK;
      }
    }
    return self.base_->xAccess(self.base_, name, flags, out);
  }

  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* outFlags) {
    Watcher& self = Of(vfs);
    File& f = Of(file);
    file->pMethods = nullptr;
    sqlite3_file* real = f.Real();
    real->pMethods = nullptr;
    f.watcher = &self;
    f.flags = flags;
    const bool temporary = flags & (SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                                    SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB);
    // The book's own files; temporary ones SQLite keeps in memory (temp_store) otherwise.
    if (!temporary && !(flags & SQLITE_OPEN_MAIN_DB) && !self.Ours(name)) return SQLITE_CANTOPEN;
    if (self.Side(name) && !self.Regular(name)) {
      self.notAFile_ = name;
      return SQLITE_CANTOPEN;
    }
    // A rollback journal or log SQLite makes would be written over a file of that name that is no
    // rollback journal or log.
    if ((flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) && self.Foreign(name))
      return SQLITE_CANTOPEN;
    const int rc = self.base_->xOpen(self.base_, name, real, flags, outFlags);
    if (rc != SQLITE_OK) {
      if (real->pMethods) real->pMethods->xClose(real);
      if ((flags & SQLITE_OPEN_CREATE) && !(flags & SQLITE_OPEN_MAIN_DB) && name)
        self.notMade_ = name;
      return rc;
    }
    file->pMethods = real->pMethods->iVersion >= 3   ? &kMethods[2]
                     : real->pMethods->iVersion == 2 ? &kMethods[1]
                                                     : &kMethods[0];
    if (flags & SQLITE_OPEN_MAIN_DB) self.book_file_ = file;
    if (flags & SQLITE_OPEN_WAL) self.log_file_ = file;
    // A rollback journal opened for writing without being made: SQLite plays a hot one back.
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) && (flags & SQLITE_OPEN_READWRITE) &&
        !(flags & SQLITE_OPEN_CREATE) && self.book_file_) {
      SqliteFileReader rollback(real), book(self.book_file_);
      self.rollbackJournal_ = CheckHotRollbackJournal(rollback, book);
      if (self.rollbackJournal_.verdict != RollbackJournalCheck::Playable) {
        real->pMethods->xClose(real);
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
      }
    }
    return SQLITE_OK;
  }

  static int Delete(sqlite3_vfs* vfs, const char* name, int sync) {
    Watcher& self = Of(vfs);
    if (!self.Ours(name)) return SQLITE_IOERR_DELETE;
    return self.base_->xDelete(self.base_, name, sync);
  }

  static int Close(sqlite3_file* file) {
    File& f = Of(file);
    if (f.watcher->book_file_ == file) f.watcher->book_file_ = nullptr;
    if (f.watcher->log_file_ == file) f.watcher->log_file_ = nullptr;
    return Real(file)->pMethods->xClose(Real(file));
  }
  static int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    return Real(file)->pMethods->xRead(Real(file), data, amount, offset);
  }
  static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    File& f = Of(file);
    Watcher& self = *f.watcher;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (WriteHook() && WriteHook()(++self.writes_)) return SQLITE_FULL;
    if (file == self.book_file_ && offset == 0 && amount >= 28) {
      self.counter_ = Big32(bytes + 24);
      self.wroteCounter_ = true;
    }
    const int rc = Real(file)->pMethods->xWrite(Real(file), data, amount, offset);
    // A frame's header written to the log (SQLite writes each apart from its page): a commit
    // names the book's size after it.
    if (rc == SQLITE_OK && file == self.log_file_ && amount == 24 && offset >= 32) {
      unsigned char header[32];
      if (Real(file)->pMethods->xRead(Real(file), header, 32, 0) == SQLITE_OK) {
        const uint64_t frame = 24 + uint64_t{Big32(header + 8)};
        if ((static_cast<uint64_t>(offset) - 32) % frame == 0 && Big32(bytes + 4) != 0) {
          self.commitFrame_ = static_cast<uint32_t>((static_cast<uint64_t>(offset) - 32) / frame + 1);
          self.commitSalts_[0] = Big32(header + 16);
          self.commitSalts_[1] = Big32(header + 20);
          self.wroteCommit_ = true;
        }
      }
    }
    return rc;
  }
  static int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    return Real(file)->pMethods->xTruncate(Real(file), size);
  }
  static int Sync(sqlite3_file* file, int flags) {
    return Real(file)->pMethods->xSync(Real(file), flags);
  }
  static int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Real(file)->pMethods->xFileSize(Real(file), size);
  }
  static int Lock(sqlite3_file* file, int level) {
    return Real(file)->pMethods->xLock(Real(file), level);
  }
  static int Unlock(sqlite3_file* file, int level) {
    return Real(file)->pMethods->xUnlock(Real(file), level);
  }
  static int CheckReservedLock(sqlite3_file* file, int* reserved) {
    return Real(file)->pMethods->xCheckReservedLock(Real(file), reserved);
  }
  static int FileControl(sqlite3_file* file, int op, void* arg) {
    return Real(file)->pMethods->xFileControl(Real(file), op, arg);
  }
  static int SectorSize(sqlite3_file* file) {
    return Real(file)->pMethods->xSectorSize(Real(file));
  }
  static int DeviceCharacteristics(sqlite3_file* file) {
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
  }
  static int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** at) {
    const int rc = Real(file)->pMethods->xShmMap(Real(file), region, size, extend, at);
    if (rc == SQLITE_OK && region == 0) Of(file).watcher->index_ = *at;
    return rc;
  }
  // A read mark taken is where SQLite's snapshot of the log begins: SQLite compares the index's
  // header with its own copy right after, and tries again where it changed; the header as it is
  // the moment the lock is had is therefore the snapshot's.
  static int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
    Watcher& self = *Of(file).watcher;
    const int rc = Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
    if (rc != SQLITE_OK || n != 1 || offset < kFirstReadLock ||
        offset >= kFirstReadLock + kReadLocks) {
      return rc;
    }
    if (flags == (SQLITE_SHM_LOCK | SQLITE_SHM_SHARED) && self.index_) {
      std::memcpy(&self.snapshot_, const_cast<const void*>(self.index_), sizeof self.snapshot_);
      self.snapshotTaken_ = true;
      self.readMark_ = offset - kFirstReadLock;
    } else if (flags == (SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED) &&
               offset - kFirstReadLock == self.readMark_) {
      self.readMark_ = -1;
    }
    return rc;
  }
  static void ShmBarrier(sqlite3_file* file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
  static int ShmUnmap(sqlite3_file* file, int deleteFlag) {
    Of(file).watcher->index_ = nullptr;
    return Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag);
  }
  static int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** at) {
    return Real(file)->pMethods->xFetch(Real(file), offset, amount, at);
  }
  static int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* at) {
    return Real(file)->pMethods->xUnfetch(Real(file), offset, at);
  }

  static sqlite3_io_methods Methods(int version) {
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = Close;
    m.xRead = Read;
    m.xWrite = Write;
    m.xTruncate = Truncate;
    m.xSync = Sync;
    m.xFileSize = FileSize;
    m.xLock = Lock;
    m.xUnlock = Unlock;
    m.xCheckReservedLock = CheckReservedLock;
    m.xFileControl = FileControl;
    m.xSectorSize = SectorSize;
    m.xDeviceCharacteristics = DeviceCharacteristics;
    if (version >= 2) {
      m.xShmMap = ShmMap;
      m.xShmLock = ShmLock;
      m.xShmBarrier = ShmBarrier;
      m.xShmUnmap = ShmUnmap;
    }
    if (version >= 3) {
      m.xFetch = Fetch;
      m.xUnfetch = Unfetch;
    }
    return m;
  }
  static inline const sqlite3_io_methods kMethods[3] = {Methods(1), Methods(2), Methods(3)};

  std::string book_;
  FileSystem& files_;
  bool reading_;
  std::string name_;
  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_file* book_file_ = nullptr;
  sqlite3_file* log_file_ = nullptr;
  void volatile* index_ = nullptr;
  LogIndexHeader snapshot_{};
  bool snapshotTaken_ = false;
  int readMark_ = -1;
  RollbackJournalCheck rollbackJournal_;
  std::string notMade_, notAFile_, foreign_;
  bool wroteCounter_ = false, wroteCommit_ = false;
  int writes_ = 0;
  uint32_t counter_ = 0, commitFrame_ = 0;
  uint32_t commitSalts_[2] = {0, 0};
};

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
