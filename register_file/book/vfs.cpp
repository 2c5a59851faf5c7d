#include "book/vfs.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <thread>

#include "book/connection.h"

namespace regfile::book {

// What SQLite keeps of an open file: its methods first, as SQLite requires, then the VFS whose
// one file it is.
struct BookVfs::OpenFile {
  sqlite3_file base;
  BookVfs* vfs;
};

BookVfs::OpenFile& BookVfs::Of(sqlite3_file* file) noexcept {
  return *reinterpret_cast<OpenFile*>(file);
}

BookVfs::BookVfs(SharedFile& file) : file_(&file), book_(nullptr) {
  Register();
}

BookVfs::BookVfs(CommittedBook& book, const Interruption* interruption)
    : file_(nullptr), book_(&book), interruption_(interruption) {
  Register();
}

void BookVfs::Register() {
  // A name of its own, so that two books at once (a test's, say) never share a VFS.
  char name[48];
  std::snprintf(name, sizeof name, "register-book-%p", static_cast<void*>(this));
  name_ = name;
  vfs_.iVersion = 1;
  vfs_.szOsFile = static_cast<int>(sizeof(OpenFile));
  vfs_.mxPathname = 64;
  vfs_.zName = name_.c_str();
  vfs_.pAppData = this;
  vfs_.xOpen = Open;
  vfs_.xDelete = Delete;
  vfs_.xAccess = Exists;
  vfs_.xFullPathname = FullPathname;
  vfs_.xRandomness = Randomness;
  vfs_.xSleep = Sleep;
  vfs_.xCurrentTime = CurrentTime;
  vfs_.xGetLastError = LastError;
  Sqlite().vfs_register(&vfs_, 0);
}

BookVfs::~BookVfs() {
  Sqlite().vfs_unregister(&vfs_);
}

Db BookVfs::Connect(int flags, int& rc) const {
  sqlite3* raw = nullptr;
  rc = Sqlite().open_v2(kDatabaseName, &raw, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                        vfs_.zName);
  if (!raw) rc = SQLITE_NOMEM;  // no handle at all: its memory was refused
  return Db(raw);
}

int BookVfs::Failed(int code, int sqliteCode) noexcept {
  if (failure_ == kOk) failure_ = code;
  return code == kDiskFull ? SQLITE_FULL : sqliteCode;
}

int BookVfs::Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* outFlags) {
  BookVfs& self = Of(vfs);
  file->pMethods = nullptr;  // SQLite closes nothing that failed to open
  // The book itself, once; a rollback journal, a log or a temporary file has no place here.
  if (!(flags & SQLITE_OPEN_MAIN_DB) || self.opened_ || !name ||
      std::strcmp(name, kDatabaseName) != 0) {
    return SQLITE_CANTOPEN;
  }
  const bool writable = self.file_ != nullptr;
  if ((flags & SQLITE_OPEN_READWRITE) && !writable) return SQLITE_CANTOPEN;
  self.opened_ = true;
  OpenFile& open = Of(file);
  open.vfs = &self;
  open.base.pMethods = &kMethods;
  if (outFlags) {
    *outFlags = SQLITE_OPEN_MAIN_DB |
                (writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY);
  }
  return SQLITE_OK;
}

// There is nothing else to delete: no rollback journal or log was ever made here.
int BookVfs::Delete(sqlite3_vfs*, const char*, int) {
  return SQLITE_OK;
}

// No other file exists: SQLite finds no rollback journal or log to look at.
int BookVfs::Exists(sqlite3_vfs*, const char*, int, int* out) {
  *out = 0;
  return SQLITE_OK;
}

// A name stands for itself; nothing is resolved against the current folder.
int BookVfs::FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  const std::size_t length = std::strlen(name);
  if (length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

int BookVfs::Randomness(sqlite3_vfs*, int size, char* out) {
  thread_local std::mt19937 random{std::random_device{}()};
  for (int i = 0; i < size; ++i) out[i] = static_cast<char>(random());
  return size;
}

int BookVfs::Sleep(sqlite3_vfs*, int microseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  return microseconds;
}

int BookVfs::CurrentTime(sqlite3_vfs*, double* now) {
  // Julian day number, as SQLite counts time.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  *now = 2440587.5 + std::chrono::duration<double>(since).count() / 86400.0;
  return SQLITE_OK;
}

int BookVfs::LastError(sqlite3_vfs*, int, char*) {
  return 0;
}

int BookVfs::Close(sqlite3_file*) {
  return SQLITE_OK;  // the save or the open that made the file closes it
}

int BookVfs::Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  BookVfs& self = *Of(file).vfs;
  // A stopped open reads nothing more: SQLite ends where it is (a long text's chain of pages).
  if (self.interruption_ && self.interruption_->Interrupted()) return SQLITE_IOERR_READ;
  std::size_t got = 0;
  const int code =
      self.book_ ? self.book_->ReadAt(data, static_cast<std::size_t>(amount),
                                      static_cast<uint64_t>(offset), got)
                 : self.file_->ReadAt(data, static_cast<std::size_t>(amount),
                                      static_cast<uint64_t>(offset), got);
  if (code != kOk) return self.Failed(code, SQLITE_IOERR_READ);
  // Bytes 18 and 19 of the header: the file format's write and read versions, 2 for a log.
  if (self.book_ && offset <= 18 && offset + amount >= 20 &&
      got >= static_cast<std::size_t>(20 - offset)) {
    auto* bytes = static_cast<unsigned char*>(data);
    // Each on its own: a read version past 2 stays, for SQLite to refuse as it always does.
    for (unsigned char* version : {bytes + 18 - offset, bytes + 19 - offset})
      if (*version == 2) *version = 1;
  }
  if (got < static_cast<std::size_t>(amount)) {
    std::memset(static_cast<char*>(data) + got, 0, static_cast<std::size_t>(amount) - got);
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int BookVfs::Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  BookVfs& self = *Of(file).vfs;
  if (!self.file_) return SQLITE_READONLY;
  const int code =
      self.file_->WriteAt(data, static_cast<std::size_t>(amount), static_cast<uint64_t>(offset));
  return code == kOk ? SQLITE_OK : self.Failed(code, SQLITE_IOERR_WRITE);
}

int BookVfs::Truncate(sqlite3_file* file, sqlite3_int64 size) {
  BookVfs& self = *Of(file).vfs;
  if (!self.file_) return SQLITE_READONLY;
  const int code = self.file_->Truncate(static_cast<uint64_t>(size));
  return code == kOk ? SQLITE_OK : self.Failed(code, SQLITE_IOERR_TRUNCATE);
}

int BookVfs::Sync(sqlite3_file*, int) {
  return SQLITE_OK;  // the save flushes the whole file before it takes the old one's place
}

int BookVfs::FileSize(sqlite3_file* file, sqlite3_int64* size) {
  BookVfs& self = *Of(file).vfs;
  uint64_t bytes = 0;
  const int code = self.book_ ? self.book_->Size(bytes) : self.file_->Size(bytes);
  if (code != kOk) return self.Failed(code, SQLITE_IOERR_FSTAT);
  *size = static_cast<sqlite3_int64>(bytes);
  return SQLITE_OK;
}

// The save's new file is the process's own until it is put in place, and the open reads a file it
// does not write: there is nothing to lock against.
int BookVfs::Lock(sqlite3_file*, int) {
  return SQLITE_OK;
}

int BookVfs::CheckReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}

int BookVfs::FileControl(sqlite3_file*, int, void*) {
  return SQLITE_NOTFOUND;
}

int BookVfs::SectorSize(sqlite3_file*) {
  return 4096;
}

int BookVfs::DeviceCharacteristics(sqlite3_file*) {
  return 0;
}

const sqlite3_io_methods BookVfs::kMethods = [] {
  sqlite3_io_methods m{};
  m.iVersion = 1;
  m.xClose = Close;
  m.xRead = Read;
  m.xWrite = Write;
  m.xTruncate = Truncate;
  m.xSync = Sync;
  m.xFileSize = FileSize;
  m.xLock = Lock;
  m.xUnlock = Lock;
  m.xCheckReservedLock = CheckReservedLock;
  m.xFileControl = FileControl;
  m.xSectorSize = SectorSize;
  m.xDeviceCharacteristics = DeviceCharacteristics;
  return m;
}();

}  // namespace regfile::book
