// Files of fixed-size records, the only file access of the save and open commands. Every step
// returns a failure code: 0 for success, 2 no such file, 3 a folder of the name is missing,
// 4 no room for another open file, 5 access denied, 100 a short read, 101 a short write or no
// space; any other system failure is SystemError(its own error code), shown as "I/O error %d".
// The codes follow the Windows file calls, so that a Windows implementation of this interface
// maps its errors one to one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "register_record.h"

namespace regfile {

enum FileCode : int {
  kOk = 0,
  kFileNotFound = 2,
  kInvalidFilename = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kReadBeyondEnd = 100,
  kDiskFull = 101,
  kLinkToNothing = 0x8001,  // a symbolic link whose target cannot be found (Windows)
  kNotRegularFile = 0x8002,  // a pipe, a device: not a file to read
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

class RecordFile {
 public:
  virtual ~RecordFile() = default;
  virtual int Read(TRegisterRec& record) = 0;
  int Write(const TRegisterRec& record) { return WriteBytes(record.Bytes.data(), record.Bytes.size()); }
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
  // Whether another program (or another open of the file) holds a lock on any byte of `length`
  // bytes at `offset` that would keep a writer out: `held` tells, the result whether it could be
  // asked. Nothing is locked by asking.
  virtual int HeldElsewhere(uint64_t offset, uint64_t length, bool& held) = 0;
};

// What a replace left when it did not simply succeed.
struct ReplaceOutcome {
  int code = kOk;         // the failed step's code, kOk when none failed
  bool replaced = false;  // the new file has the target's name
  // Copies the step left under other names, each a full path, to be named in the message: the
  // old file's when the new one took its place but the old one could not be removed, or both
  // files' when neither could be put back under the target's name.
  std::string oldCopy, newCopy;
};

// Whether a save may write `target` by putting a new file in its place (which on Windows needs the
// right to delete the old one), or only by writing over it in place.
enum class SaveAccess { Replace, InPlace };

// Closes a file on every way out of a scope; a close that fails there is not told (a caller that
// must know closes the file itself first and resets the pointer).
struct CloseOnExit {
  std::unique_ptr<RecordFile>& file;
  ~CloseOnExit() {
    if (file) file->Close();
  }
};

// Names are UTF-8 text: the bytes Linux takes as they are, turned into wide names on Windows.
class RecordFileSystem {
 public:
  virtual ~RecordFileSystem() = default;
  // Opens an existing file for reading, at its start, without waiting for anything: a folder
  // gives kAccessDenied, any other name that is no regular file (a pipe, a device)
  // kNotRegularFile.
  virtual int OpenForReading(const std::string& path, std::unique_ptr<RecordFile>& file) = 0;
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
  virtual int CreateBeside(const std::string& target, std::unique_ptr<RecordFile>& file,
                           std::string& temporaryPath) = 0;
  // Puts the new file written through `file` (from CreateBeside, flushed) in the place of `target`
  // in one step, flushes the folder and closes the file. Whatever happens, `target` names the
  // user's old or new file afterwards but where the outcome names both copies; `temporaryPath` is
  // cleared when its file may not be removed.
  virtual ReplaceOutcome Replace(std::unique_ptr<RecordFile>& file, std::string& temporaryPath,
                                 const std::string& target) = 0;
  // Opens the existing `target` for reading and writing in place, as it is: the save's way out
  // when its folder takes no new file but the file itself may be written.
  virtual int OpenInPlace(const std::string& target, std::unique_ptr<RecordFile>& file) = 0;
  // The folder where a save writing in place keeps the old contents meanwhile: the user's
  // temporary folder.
  virtual std::string KeepingFolder() = 0;
  // Creates the file `path` afresh, for reading and writing, readable by the user alone: a file of
  // that name already there is removed first, and a link is never followed.
  virtual int CreateAfresh(const std::string& path, std::unique_ptr<RecordFile>& file) = 0;
  // Removes a file; one that is not there counts as removed.
  virtual int Remove(const std::string& path) = 0;
};

// The fixed name of the new file of a save of `target` in its folder, from the target's own name:
// ".~NAME.new" (hidden), or for a name too long for that a shorter one with a digest of it.
std::string TemporaryName(const std::string& target);
// The fixed name of the old file's backup beside `target` while a replace keeps one (Windows):
// ".~NAME.old".
std::string BackupName(const std::string& target);
// The fixed name, in KeepingFolder(), of the old contents of `target` kept by a save in place.
std::string KeptName(const std::string& keepingFolder, const std::string& target);

// Saves the file `path` in one step: `write` fills the new file, which is then flushed and put
// in the place of the old one. Any failure raises EInOutError (or what `write` raises) and leaves
// an existing file exactly as it was, with no temporary file behind. A symbolic link is followed
// and kept. Where the folder takes no new file but the file may be written, the file is written
// over in place instead: `check` first tells whether everything can be written (raising if not),
// the old contents are kept in KeepingFolder() until the new ones are whole, and written back
// should anything fail.
void SaveReplacing(const std::string& path, RecordFileSystem& files,
                   const std::function<void(RecordFile&)>& write,
                   const std::function<void()>& check = {});

// The file system of this machine.
RecordFileSystem& SystemFiles();

#ifdef _WIN32
// The call that puts a save's new file in the place of the old one keeping a backup of it: by
// default ReplaceFileW, whose result is 0 for success or the system's error code. Tests put in
// calls that fail as the system documents it may, leaving the files as it says.
using ReplaceCall = std::function<unsigned long(
    const std::wstring& replaced, const std::wstring& replacement, const std::wstring& backup)>;
// An empty call restores ReplaceFileW.
void SetReplaceCall(ReplaceCall call);
#else
// The steps of a save on Linux where a test may make the system fail (or stop the process).
enum class SaveStep { CreateUnnamed, Link, Close, Rename, FlushFolder };
// Called before each step: a nonzero result is taken as the errno that step failed with. An empty
// hook restores the ordinary steps.
using SaveStepHook = std::function<int(SaveStep)>;
void SetSaveStepHook(SaveStepHook hook);
#endif

// The code for the system error `error` of a call on `path`: on POSIX systems an errno value, a
// missing name being code 2 when its folder exists and 3 when it does not; on Windows a
// GetLastError value, which is the code itself but for a full disk.
int CodeForSystemError(int error, const std::string& path);

}  // namespace regfile
