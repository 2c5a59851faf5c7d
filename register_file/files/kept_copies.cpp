#include "files/kept_copies.h"

#include <algorithm>

#include "files/side_names.h"

namespace regfile {

namespace {

using namespace names;

std::string KeptPrefix(const std::string& target) {
  return "kept-" + Hex(Digest(target)) + "-";
}

std::string Quoted(const std::string& path) {
  return "«" + path + "»";
}

}  // namespace

std::string KeptName(const std::string& keepingFolder, const std::string& target,
                     const std::string& unique) {
  const std::string_view name = std::string_view(target).substr(NameStart(target));
  return WithSeparator(keepingFolder) + KeptPrefix(target) + unique + "-" +
         std::string(Cut(name, 180));
}

std::vector<std::string> KeptCopiesOf(const std::string& path, FileSystem& files) {
  std::string target;
  if (files.ResolveSaveTarget(path, target) != kOk) return {};
  const std::string folder = files.KeepingFolder();
  if (folder.empty()) return {};
  const std::string prefix = KeptPrefix(target);
  const std::string_view name = std::string_view(target).substr(NameStart(target));
  std::string tail = "-";
  tail += Cut(name, 180);
  std::vector<std::string> copies;
  for (const std::string& file : files.FilesIn(folder, prefix)) {
    if (file.size() == prefix.size() + 16 + tail.size() && file.compare(0, prefix.size(), prefix) == 0 &&
        IsHex(std::string_view(file).substr(prefix.size(), 16)) &&
        std::string_view(file).substr(prefix.size() + 16) == tail) {
      // A copy still locked is a live save's (another copy of the program writing the file in
      // place right now), not one a stopped save left.
      const std::string copy = WithSeparator(folder) + file;
      // (On Windows the live save holds it open for itself alone.)
      std::unique_ptr<SharedFile> open;
      const int opened = files.OpenForReading(copy, open);
      bool live = opened == kInUse;
      if (opened == kOk && open->HeldElsewhere(kPendingByte, 2 + kSharedSize, live) != kOk)
        live = false;
      if (open) open->Close();
      if (!live) copies.push_back(copy);
    }
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

std::string KeptCopiesNote(const std::string& path, FileSystem& files) {
  const std::vector<std::string> copies = KeptCopiesOf(path, files);
  if (copies.empty()) return {};
  std::string named;
  for (const std::string& copy : copies) named += (named.empty() ? "" : ", ") + Quoted(copy);
  return "Сохранение файла " + Quoted(path) + " поверх него самого было прервано, и его прежнее "
         "содержимое осталось в копии: " + named + ". Если файл повреждён, верните его, "
         "скопировав копию на его место; копия больше не нужна, когда файл сохранён целым "
         "(её можно удалить).";
}

int CopyWhole(SharedFile& from, SharedFile& to) {
  uint64_t size = 0;
  int code = from.Size(size);
  if (code == kOk) code = to.Truncate(0);
  std::vector<char> buffer(std::size_t{1} << 20);
  for (uint64_t at = 0; code == kOk && at < size;) {
    std::size_t got = 0;
    code = from.ReadAt(buffer.data(), buffer.size(), at, got);
    if (code != kOk) break;
    if (got == 0) break;  // the file ended early: what there was is copied
    code = to.WriteAt(buffer.data(), got, at);
    at += got;
  }
  return code == kOk ? to.Flush() : code;
}

KeptCopy::~KeptCopy() {
  // A copy neither removed nor given up by Remove stays: it may be the only old contents left.
  if (copy_) copy_->Close();
}

int KeptCopy::Keep(SharedFile& file, const std::string& target, std::string& folder) {
  folder = files_.KeepingFolder();
  int code = folder.empty() ? kInvalidFilename : files_.MakePrivateFolder(folder);
  if (code == kOk) {
    path_ = KeptName(folder, target, UniquePart());
    code = files_.CreateAfresh(path_, copy_);
  }
  // Locked for this save alone; a file system without locks keeps it all the same.
  if (code == kOk) {
    code = copy_->Lock(LockLevel::Exclusive);
    if (code == kNoLocks) code = kOk;
  }
  if (code == kOk) code = CopyWhole(file, *copy_);
  if (code == kOk) code = files_.FlushFolder(folder);
  if (code != kOk && copy_) {
    copy_->Close();
    copy_.reset();
    files_.Remove(path_);
  }
  return code;
}

int KeptCopy::Remove() {
  copy_->Close();
  copy_.reset();
  return files_.Remove(path_);
}

}  // namespace regfile
