// Saving the register table to a .bd file and opening one into it.
#pragma once

#include <string>

#include "files/access.h"
#include "register/table.h"

namespace regfile {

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
