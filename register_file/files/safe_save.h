// The save of a file in one step, on the file access of files/access.h: a new file beside the old
// one put in its place, or where that cannot keep the file as it was, the file written over in
// place with its old contents kept meanwhile (kept_copies.h). The names of the side files a save
// makes are in side_names.h.
#pragma once

#include <functional>
#include <string>

#include "files/access.h"
#include "files/kept_copies.h"
#include "files/side_names.h"

namespace regfile {

// What a caller's save does at its steps.
struct SaveSteps {
  // Fills the new file (or the old one, written in place), from its start.
  std::function<void(SharedFile&)> write;
  // Tells, raising if not, that everything can be written, before a save in place touches the
  // file.
  std::function<void()> check;
  // The file already there, open and under the save's exclusive lock (where the file system has
  // locks), before anything is written: raising stops the save with the file untouched.
  std::function<void(SharedFile& old)> existing;
  // The new contents are under the target's name (the file a link points to) and still locked:
  // `file` is that file, open, where the save still holds it (else null).
  std::function<void(const std::string& target, SharedFile* file)> placed;
  // Told how long the save has waited for another program's lock.
  LockWaiting waiting;
};

// Saves the file `path` in one step: `steps.write` fills the new file, which is then flushed and
// put in the place of the old one. Any failure raises EInOutError (or what `write` raises) and
// leaves an existing file exactly as it was, with no temporary file behind. A symbolic link is
// followed and kept. Where the folder takes no new file but the file may be written, the file is
// written over in place instead: `check` first tells whether everything can be written (raising if
// not), the old contents are kept in KeepingFolder() until the new ones are whole, and written back
// should anything fail (or the user cancel: reg::Cancelled passes through, the file as it was).
// Another program holding the file's lock is waited for a bounded time, then the save is refused:
// the old file is never replaced or written while another program writes it. On a file system
// without locks a file is still replaced by a new one (one step, which no reader sees half-done),
// but never written in place.
void SaveReplacing(const std::string& path, FileSystem& files, const SaveSteps& steps);
void SaveReplacing(const std::string& path, FileSystem& files,
                   const std::function<void(SharedFile&)>& write,
                   const std::function<void()>& check = {}, const LockWaiting& waiting = {});

}  // namespace regfile
