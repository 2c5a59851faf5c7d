// A file system of SQLite's (a VFS) that holds exactly one file: the book's, a file of the record
// file layer that the save or the open has already opened. SQLite reaches nothing else through
// it: no name is resolved against a folder, nothing is looked up, made or deleted on disk, and
// any other file SQLite asks for (a journal, a temporary file) is refused. An open reads the book
// as committed, its log's pages included (CommittedBook): SQLite sees one whole database in
// rollback mode.
#pragma once

#include <sqlite3.h>

#include <string>

#include "book/log.h"
#include "book/connection.h"
#include "files/access.h"

namespace regfile::book {

class BookVfs {
 public:
  // A save's new file, written by SQLite.
  explicit BookVfs(SharedFile& file);
  // A book read as committed. Where its header says write-ahead logging, SQLite is shown the
  // header of an ordinary database instead: the log's pages are already in what it reads. Once
  // `interruption` is interrupted, SQLite's reads fail.
  explicit BookVfs(CommittedBook& book, const Interruption* interruption = nullptr);
  // The connection opened through it must be closed first.
  ~BookVfs();
  BookVfs(const BookVfs&) = delete;
  BookVfs& operator=(const BookVfs&) = delete;

  // A connection to the one file, opened with `flags` (SQLITE_OPEN_...); `rc` is SQLite's result,
  // and the connection comes back whatever it is, so that a failure can be told in SQLite's words
  // (null, with SQLITE_NOMEM, where SQLite could not make one).
  Db Connect(int flags, int& rc) const;

  // The layer's code of the first failed step of the file, kOk while none failed.
  const int& FileFailure() const noexcept { return failure_; }

 private:
  struct OpenFile;
  void Register();
  static BookVfs& Of(sqlite3_vfs* vfs) noexcept { return *static_cast<BookVfs*>(vfs->pAppData); }
  static OpenFile& Of(sqlite3_file* file) noexcept;
  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* outFlags);
  static int Delete(sqlite3_vfs* vfs, const char* name, int sync);
  static int Exists(sqlite3_vfs* vfs, const char* name, int flags, int* out);
  static int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out);
  static int Randomness(sqlite3_vfs* vfs, int size, char* out);
  static int Sleep(sqlite3_vfs* vfs, int microseconds);
  static int CurrentTime(sqlite3_vfs* vfs, double* now);
  static int LastError(sqlite3_vfs* vfs, int size, char* out);

  static int Close(sqlite3_file* file);
  static int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset);
  static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset);
  static int Truncate(sqlite3_file* file, sqlite3_int64 size);
  static int Sync(sqlite3_file* file, int flags);
  static int FileSize(sqlite3_file* file, sqlite3_int64* size);
  static int Lock(sqlite3_file* file, int level);
  static int CheckReservedLock(sqlite3_file* file, int* reserved);
  static int FileControl(sqlite3_file* file, int op, void* arg);
  static int SectorSize(sqlite3_file* file);
  static int DeviceCharacteristics(sqlite3_file* file);
  static const sqlite3_io_methods kMethods;

  // The name SQLite knows the one file by; it stands for nothing on disk.
  static constexpr const char* kDatabaseName = "book";

  // Keeps the layer's code of the first failure and gives SQLite its code for it.
  int Failed(int code, int sqliteCode) noexcept;

  SharedFile* file_;     // written, for a save
  CommittedBook* book_;  // read, for an open
  const Interruption* interruption_ = nullptr;
  bool opened_ = false;
  int failure_ = kOk;
  std::string name_;
  sqlite3_vfs vfs_{};
};

}  // namespace regfile::book
