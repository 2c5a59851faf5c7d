// The copies of a file's old contents that a save writing the file in place keeps in the user's
// own folder until the new contents are whole: their names, making and removing one, and finding
// those a stopped save left.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files/access.h"

namespace regfile {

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

// Copies the whole of `from` into `to` (emptied first), then flushes `to`.
int CopyWhole(SharedFile& from, SharedFile& to);

// The old contents of one file, kept by one save: made in the user's private folder (locked, so
// that no one takes it for a stopped save's), flushed there, and either removed when the save is
// done or written back over the file.
class KeptCopy {
 public:
  explicit KeptCopy(FileSystem& files) : files_(files) {}
  ~KeptCopy();
  KeptCopy(const KeptCopy&) = delete;
  KeptCopy& operator=(const KeptCopy&) = delete;

  // Keeps the contents of `file` (the target `target`, open): kOk, or why not, with nothing left
  // behind. `folder` tells the folder it was to be kept in.
  int Keep(SharedFile& file, const std::string& target, std::string& folder);
  // Writes the kept contents back over `file`.
  int RestoreInto(SharedFile& file) { return CopyWhole(*copy_, file); }
  // Removes the copy: the file is whole.
  int Remove();
  const std::string& Path() const noexcept { return path_; }

 private:
  FileSystem& files_;
  std::unique_ptr<SharedFile> copy_;
  std::string path_;
};

}  // namespace regfile
