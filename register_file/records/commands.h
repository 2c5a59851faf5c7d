// Saving the register table to a .bd file and opening one into it.
#pragma once

#include <functional>
#include <string>

#include "files/access.h"
#include "register/table.h"

namespace regfile {

// What the window knows of the .bd file it last opened or saved: that file (a link's target), as
// it was then: its stamp, and the bytes read or written.
struct RecordLink {
  std::string file;
  FileStamp stamp;
  std::string bytes;
  bool Empty() const noexcept { return file.empty(); }
};

// Asked, while the save holds the file's exclusive lock, whether to replace the file the window
// last opened or saved, which another program changed since: false keeps it.
using ReplaceQuestion = std::function<bool()>;

// As SaveRegister below, then `link` is the file saved. Where `path` is the file of `link` and the
// file changed since (another file in its place, its size, its modification time or the bytes
// read or written), `ask` is asked first, under the lock the save writes it under; on false the
// file is kept and reg::Cancelled raised.
void SaveRegister(const reg::Table& grid, const std::string& path, RecordLink& link,
                  const ReplaceQuestion& ask, FileSystem& files = SystemFiles(),
                  const LockWaiting& waiting = {});
// As OpenRegister below, then `link` is the file read.
void OpenRegister(reg::Table& grid, const std::string& path, RecordLink& link,
                  FileSystem& files = SystemFiles(), const LockWaiting& waiting = {});

// Writes the entries of rows 1 .. RowCount - 2 (columns 1 to 4) to `path`. The new file is written
// beside the target, flushed and then put in its place in one step, so a failure at any point
// leaves an existing file exactly as it was and no temporary file behind. More than 9 entries
// fail before any file is touched. A wait for another program's lock is told to `waiting`.
void SaveRegister(const reg::Table& grid, const std::string& path,
                  FileSystem& files = SystemFiles(), const LockWaiting& waiting = {});

// Reads and checks the whole file at `path`, then sets the row count to n + 2 and columns 1 to 4
// of rows 1 .. n. Column 0, the rows past n and every other table are left alone. Any failure
// leaves the table unchanged. A wait for another program's lock is told to `waiting`.
void OpenRegister(reg::Table& grid, const std::string& path,
                  FileSystem& files = SystemFiles(), const LockWaiting& waiting = {});

}  // namespace regfile
