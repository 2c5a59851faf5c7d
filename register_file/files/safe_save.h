// The save of a file in one step, on the file access of files/access.h: a new file beside the old
// one put in its place, or where that cannot keep the file as it was, the file written over in
// place with its old contents kept meanwhile. The names of the side files a save makes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "files/access.h"

namespace regfile {

// Sixteen hexadecimal digits no one can guess, for the names of a save's side files.
std::string UniquePart();
// The name of the new file of a save of `target` in its folder, from the target's own name and a
// part of its own (UniquePart): ".~NAME.<unique>.new" (hidden), or for a name too long for that a
// shorter one with a digest of it.
std::string TemporaryName(const std::string& target, const std::string& unique);
// The name of the old file's backup beside `target` while a replace keeps one (Windows):
// ".~NAME.<unique>.old".
std::string BackupName(const std::string& target, const std::string& unique);
// Whether `name` (a name in the folder of `target`, without the folder) is one TemporaryName or
// BackupName gives for `target` with the suffix `suffix` (".new" or ".old").
bool IsSideName(const std::string& target, const std::string& name, const std::string& suffix);
// The name, in KeepingFolder(), of the old contents of `target` kept by a save in place:
// "kept-<digest of the target's path>-<unique>-NAME", one for each save.
std::string KeptName(const std::string& keepingFolder, const std::string& target,
                     const std::string& unique);
// The copies in KeepingFolder() of old contents of the file `path` that saves in place could not
// remove (they were stopped), each a full path; none where the folder has none. A copy a live save
// still holds is not one of them.
std::vector<std::string> KeptCopiesOf(const std::string& path, FileSystem& files);
// A note (UTF-8) telling the user of those copies, empty where there are none.
std::string KeptCopiesNote(const std::string& path, FileSystem& files = SystemFiles());

// Saves the file `path` in one step: `write` fills the new file, which is then flushed and put
// in the place of the old one. Any failure raises EInOutError (or what `write` raises) and leaves
// an existing file exactly as it was, with no temporary file behind. A symbolic link is followed
// and kept. Where the folder takes no new file but the file may be written, the file is written
// over in place instead: `check` first tells whether everything can be written (raising if not),
// the old contents are kept in KeepingFolder() until the new ones are whole, and written back
// should anything fail.
// Another program holding the file's lock is waited for a bounded time (told to `waiting`), then
// the save is refused: the old file is never replaced or written while another program writes it.
// SQLite's log or journal beside the file belongs to the old book and goes with it.
void SaveReplacing(const std::string& path, FileSystem& files,
                   const std::function<void(SharedFile&)>& write,
                   const std::function<void()>& check = {}, const LockWaiting& waiting = {});

}  // namespace regfile
