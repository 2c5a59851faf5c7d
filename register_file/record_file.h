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
};

// Names are UTF-8 text: the bytes Linux takes as they are, turned into wide names on Windows.
class RecordFileSystem {
 public:
  virtual ~RecordFileSystem() = default;
  // Opens an existing file for reading, at its start.
  virtual int OpenForReading(const std::string& path, std::unique_ptr<RecordFile>& file) = 0;
  // The file a save to `path` writes: `path` itself, or the file a symbolic link there points to
  // (the link stays a link). Also refuses names no file may have.
  virtual int ResolveSaveTarget(const std::string& path, std::string& target) = 0;
  // 0 when `target` does not exist or may be written over; else why not (kAccessDenied, ...).
  virtual int CheckWritable(const std::string& target) = 0;
  // Creates the new file for `target` in its folder, open for reading and writing and invisible to others
  // until Replace; `temporaryPath` receives its name, or stays empty while it has none.
  virtual int CreateBeside(const std::string& target, std::unique_ptr<RecordFile>& file,
                           std::string& temporaryPath) = 0;
  // Opens the existing `target` emptied, for writing (and reading back) in place: the save's way out when
  // its folder takes no new file but the file itself may be written.
  virtual int OpenForRewrite(const std::string& target, std::unique_ptr<RecordFile>& file) = 0;
  // Puts the new file written through `file` (from CreateBeside, flushed) in the place of `target`
  // in one step and closes it. Whatever happens, `target` names the user's old or new file
  // afterwards; `temporaryPath` is cleared when its file may not be removed.
  virtual int Replace(std::unique_ptr<RecordFile>& file, std::string& temporaryPath,
                      const std::string& target) = 0;
  // Removes a file this layer created; failures are ignored (it is only tidying up).
  virtual void Remove(const std::string& path) = 0;
};

// Saves the file `path` in one step: `write` fills the new file, which is then flushed and put
// in the place of the old one. Any failure raises EInOutError (or what `write` raises) and leaves
// an existing file exactly as it was, with no temporary file behind. A symbolic link is followed
// and kept. Where the folder takes no new file but the file may be written, the file is written
// over in place instead.
void SaveReplacing(const std::string& path, RecordFileSystem& files,
                   const std::function<void(RecordFile&)>& write);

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
#endif

// The code for the system error `error` of a call on `path`: on POSIX systems an errno value, a
// missing name being code 2 when its folder exists and 3 when it does not; on Windows a
// GetLastError value, which is the code itself but for a full disk.
int CodeForSystemError(int error, const std::string& path);

}  // namespace regfile
