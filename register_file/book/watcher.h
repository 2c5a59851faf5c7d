// The file system of SQLite's under a SharedBook's connection: SQLite's own of this system
// underneath, watched, opening the book and its side files alone (the rollback journal, the log
// and its index): which snapshot of the log a transaction reads, what a commit writes, a hot
// rollback journal checked before SQLite plays it back, and side files that are not SQLite's
// refused. Only shared_book.cpp, which drives it, includes it.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "book/rollback_journal.h"
#include "book/shared_book.h"
#include "book/side_files.h"
#include "files/side_names.h"

namespace regfile::book {

namespace watching {

inline int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline uint32_t Big32(const unsigned char* p) {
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

inline SqliteWriteHook& WriteHook() {
  static SqliteWriteHook hook;
  return hook;
}

[[noreturn]] inline void Refuse(int code, const std::string& note) {
  RaiseCode(code, note);
}

}  // namespace watching

using namespace watching;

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
  // zeroed, or began and never synced). Any other file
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
      return BeginsAs(SideFile::RollbackJournal, bytes) || zeros || BegunUnsynced(bytes);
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

}  // namespace regfile::book
