// The program's access to files, the only one of the save and open commands: files read and
// written (records, or pages of a book) under SQLite's locks, and the file system that opens, makes
// and replaces them; safe_save.h builds the save on it. Every step
// returns a failure code: 0 for success, 2 no such file, 3 a folder of the name is missing,
// 4 no room for another open file, 5 access denied, 100 a short read, 101 a short write or no
// space, 32 another program has the file open (Windows), 33 another program holds a lock in the
// way (writing the file); a few codes of the program's own past the system's; any other system
// failure is SystemError(its own error code), shown as "I/O error %d".
// The codes follow the Windows file calls, so that a Windows implementation of this interface
// maps its errors one to one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/locks.h"

namespace regfile {

enum FileCode : int {
  kOk = 0,
  kFileNotFound = 2,
  kInvalidFilename = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kReadBeyondEnd = 100,
  kDiskFull = 101,
  kInUse = 32,   // another program has the file open without sharing it as the step needs
  kLocked = 33,  // another program holds a lock on the file that the step needs
  kLinkToNothing = 0x8001,  // a symbolic link whose target cannot be found (Windows)
  kNotRegularFile = 0x8002,  // a pipe, a device: not a file to read
  kNoLocks = 0x8003,         // the file system takes no locks (a network share without its lock service)
  kFolderIsLink = 0x8004,    // the folder for kept copies is a symbolic link, not the user's own
  kReading = 0x8005,         // another program reads the file (holds SQLite's shared lock) in the way
  kBusy = 0x8006,            // another program holds the file for itself alone
  kSystemErrorBase = 0x10000,
};

// A system failure without a code of its own above; kept apart so that, say, errno 5 (EIO) is not
// taken for code 5 (access denied).
constexpr int SystemError(int systemCode) {
  return kSystemErrorBase + systemCode;
}

// The message shown for a failure code.
std::string IoMessage(int code);
// Raises EInOutError for a failure code other than kOk.
void Check(int code);

// What tells a file from another, and one version of it from the next: the device and inode (on
// Windows the volume and the file's index), its size and its last modification time.
struct FileStamp {
  uint64_t volume = 0, index = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // in the system's own units
  bool SameFile(const FileStamp& other) const {
    return volume == other.volume && index == other.index;
  }
  bool operator==(const FileStamp&) const = default;
};

// A file the program reads or writes (a .bd file's records, a book's pages, an export), which other
// programs and other copies of this one may share: positional and sequential access, and SQLite's
// locks on it.
class SharedFile {
 public:
  virtual ~SharedFile() = default;
  // Reads all `size` bytes from where the last read or write ended, or fails (kReadBeyondEnd at
  // the end of the file).
  virtual int ReadBytes(void* data, std::size_t size) = 0;
  // Writes all `size` bytes or fails.
  virtual int WriteBytes(const void* data, std::size_t size) = 0;
  // Positional access, for a file made page by page (a book): all `size` bytes at `offset`.
  virtual int WriteAt(const void* data, std::size_t size, uint64_t offset) = 0;
  // Reads up to `size` bytes at `offset`; `got` tells how many there were before the end.
  virtual int ReadAt(void* data, std::size_t size, uint64_t offset, std::size_t& got) = 0;
  virtual int Truncate(uint64_t size) = 0;
  virtual int Size(uint64_t& size) = 0;
  // Puts everything written on the disk.
  virtual int Flush() = 0;
  virtual int Close() = 0;
  // Takes SQLite's lock of that level on the file (locks.h), or gives it up (None), without
  // waiting: kLocked when another program (or another open file of this one) holds a lock in the
  // way, kNoLocks where the file system takes none. A refused exclusive lock stays at the highest
  // level reached (pending keeps new readers out while the caller tries again); None drops it.
  // The lock lives as long as this open file, whatever else of the process opens or closes the
  // same file. Files without locks (in memory) take every lock.
  virtual int Lock(LockLevel level) {
    (void)level;
    return kOk;
  }
  // The level held now.
  virtual LockLevel Held() const { return LockLevel::None; }
  // The file's stamp; files that are no file on a disk (in memory) have none (kInvalidFilename).
  virtual int Stamp(FileStamp& stamp) {
    (void)stamp;
    return kInvalidFilename;
  }
  // Whether another program (or another open of the file) holds a lock on any byte of `length`
  // bytes at `offset` that would keep a writer out (or, `writeLocks`, only a write lock, which
  // would keep a reader out): `held` tells, the result whether it could be asked. Nothing is locked
  // by asking. Files without locks (in memory) have none held.
  virtual int HeldElsewhere(uint64_t offset, uint64_t length, bool& held, bool writeLocks = false) {
    (void)offset;
    (void)length;
    (void)writeLocks;
    held = false;
    return kOk;
  }
};

// Takes the lock `level` on `file`, trying again for a bounded time while another program holds a
// lock in the way; `waiting` is told now and then how long it has waited of how long it may
// (milliseconds). kLocked when the time ran out: any part of the lock taken is given up. A writer
// refused the reserved byte holds nothing while it waits (the writer holding it may be waiting
// for this one's shared lock to go).
using LockWaiting = std::function<void(int64_t waited, int64_t limit)>;
int LockWithin(SharedFile& file, LockLevel level, const LockWaiting& waiting = {});
// Takes SQLite's lock `level` on a file, waiting as LockWithin does; where it cannot be had, raises
// EInOutError naming what is in the way: another program writing the file, or (for an exclusive
// lock) one reading it. kNoLocks is returned, not raised: the caller decides what a file system
// without locks allows.
int LockOrRefuse(SharedFile& file, LockLevel level, const LockWaiting& waiting = {});
// Raises EInOutError for a failure code with a note (UTF-8) after its message, the message kept in
// UTF-8 too, so that the names of files in the note show as they are.
[[noreturn]] void RaiseCode(int code, const std::string& note);
// The longest a lock is waited for, in milliseconds (tests shorten it); 0 restores the default.
void SetLockWaitLimit(int64_t milliseconds);
int64_t LockWaitLimit();

// What a replace left when it did not simply succeed.
struct ReplaceOutcome {
  int code = kOk;         // the failed step's code, kOk when none failed
  bool replaced = false;  // the new file has the target's name
  // Copies the step left under other names, each a full path, to be named in the message: the
  // old file's when the new one took its place but the old one could not be removed, or both
  // files' when neither could be put back under the target's name.
  std::string oldCopy, newCopy;
  // The new file in its place, still open and holding the save's lock, where the system lets the
  // save keep it so: the save finishes its work on the book under it, then closes it.
  std::shared_ptr<SharedFile> holder;
};

// Whether a save may write `target` by putting a new file in its place (which on Windows needs the
// right to delete the old one), or only by writing over it in place.
enum class SaveAccess { Replace, InPlace };

// Closes a file on every way out of a scope; a close that fails there is not told (a caller that
// must know closes the file itself first and resets the pointer).
struct CloseOnExit {
  std::unique_ptr<SharedFile>& file;
  ~CloseOnExit() {
    if (file) file->Close();
  }
};

class FileSystem;
// The file system of this machine.
FileSystem& SystemFiles();

// The file system that opens, makes, replaces and removes files. Names are UTF-8 text: the bytes
// Linux takes as they are, turned into wide names on Windows.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading, at its start, without waiting for anything: a folder
  // gives kAccessDenied, any other name that is no regular file (a pipe, a device)
  // kNotRegularFile.
  virtual int OpenForReading(const std::string& path, std::unique_ptr<SharedFile>& file) = 0;
  // The file a save to `path` writes: `path` itself, or the file a symbolic link there points to
  // (the link stays a link). Also refuses names no file may have.
  virtual int ResolveSaveTarget(const std::string& path, std::string& target) = 0;
  // 0 when `target` does not exist or may be written by a save of that kind; else why not
  // (kAccessDenied, ...).
  virtual int CheckWritable(const std::string& target, SaveAccess access) = 0;
  // Creates the new file for `target` in its folder, open for reading and writing and invisible to
  // others until Replace; `temporaryPath` receives its name, or stays empty while it has none. The
  // name is one fixed name for each target (TemporaryName), so that a save removes what an
  // interrupted save of the same file left.
  virtual int CreateBeside(const std::string& target, std::unique_ptr<SharedFile>& file,
                           std::string& temporaryPath) = 0;
  // Puts the new file written through `file` (from CreateBeside, flushed) in the place of `target`
  // in one step, flushes the folder and closes the file. Whatever happens, `target` names the
  // user's old or new file afterwards but where the outcome names both copies; `temporaryPath` is
  // cleared when its file may not be removed.
  virtual ReplaceOutcome Replace(std::unique_ptr<SharedFile>& file, std::string& temporaryPath,
                                 const std::string& target) = 0;
  // Opens the existing `target` for reading and writing in place, as it is: the save's way out
  // when its folder takes no new file but the file itself may be written.
  virtual int OpenInPlace(const std::string& target, std::unique_ptr<SharedFile>& file) = 0;
  // Opens `path` for reading and writing in place where it is a regular file of the user's own
  // under that name alone (a link is never followed): a file of the program's own folder, which
  // the program may empty and remove. kNotRegularFile for anything else (a link, a folder, a pipe,
  // a file with another name too, another user's file).
  virtual int OpenOwnFile(const std::string& path, std::unique_ptr<SharedFile>& file) {
    return OpenInPlace(path, file);
  }
  // The folder where a save writing in place keeps the old contents meanwhile: the user's
  // temporary folder.
  virtual std::string KeepingFolder() = 0;
  // Creates the file `path` afresh, for reading and writing, readable by the user alone: a file of
  // that name already there is removed first, and a link is never followed.
  virtual int CreateAfresh(const std::string& path, std::unique_ptr<SharedFile>& file) = 0;
  // Removes a file; one that is not there counts as removed.
  virtual int Remove(const std::string& path) = 0;
  // Creates a file of the user's temporary folder for reading and writing, removed when it is
  // closed (or the process ends): work space no one else sees.
  virtual int CreateTemporary(std::unique_ptr<SharedFile>& file) {
    (void)file;
    return kInvalidFilename;
  }

  // Whether `path` still names the file open as `file` (a save of another program's may have put
  // a new file in its place since it was opened).
  virtual bool StillNamed(SharedFile& file, const std::string& path) {
    (void)file, (void)path;
    return true;
  }
  // The names of the files in `folder` (not its subfolders) that begin with `prefix`; none where
  // it cannot be read.
  virtual std::vector<std::string> FilesIn(const std::string& folder, const std::string& prefix) {
    (void)folder, (void)prefix;
    return {};
  }
  // Removes the file `path` when it is an abandoned side file of a save: a file of the user's, no
  // longer locked by the save that made it. Anything else stays. True when it was removed.
  virtual bool RemoveAbandoned(const std::string& path) {
    (void)path;
    return false;
  }
  // Makes `folder` (and the folders above it) for the user alone, or checks that it is: a folder,
  // not a link, the user's own, open to nobody else. kOk, or why not.
  virtual int MakePrivateFolder(const std::string& folder) {
    (void)folder;
    return kOk;
  }
  // Puts the names in `folder` on the disk.
  virtual int FlushFolder(const std::string& folder) {
    (void)folder;
    return kOk;
  }
  // Removes the regular file `path`, or where the folder keeps its names, empties it. Anything
  // but a regular file is left alone. kOk when it is gone or empty (or never was).
  virtual int RemoveOrEmpty(const std::string& path) {
    (void)path;
    return kOk;
  }
};

// The code for the system error `error` of a call on `path`: on POSIX systems an errno value, a
// missing name being code 2 when its folder exists and 3 when it does not; on Windows a
// GetLastError value, which is the code itself but for a full disk.
int CodeForSystemError(int error, const std::string& path);

}  // namespace regfile
