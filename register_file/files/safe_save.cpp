#include "files/safe_save.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <random>
#include <string_view>
#include <vector>

#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile {

namespace {

// The folder part of a name and the name within it.
#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::size_t NameStart(const std::string& path) {
  const auto cut = path.find_last_of(kSeparators);
#ifdef _WIN32
  if (cut == std::string::npos && path.size() >= 2 && path[1] == ':') return 2;
#endif
  return cut == std::string::npos ? 0 : cut + 1;
}

uint64_t Digest(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::string Hex(uint64_t value) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
  return hex;
}

// The first `bytes` bytes of UTF-8 text, not cutting a character.
std::string_view Cut(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// Every file system here takes names of 255 bytes; on Windows 255 UTF-16 units, never fewer.
constexpr std::size_t kLongestName = 255;

// Closes and removes the new file unless the save went through.
class TemporaryFile {
 public:
  explicit TemporaryFile(FileSystem& files) : files_(files) {}
  ~TemporaryFile() {
    if (file) file->Close();
    if (!path.empty()) files_.Remove(path);  // else the next save of the file removes it
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  std::unique_ptr<SharedFile> file;
  std::string path;

 private:
  FileSystem& files_;
};

std::string Quoted(const std::string& path) {
  return "«" + path + "»";
}

// Raises the failure `failure` again with a note (UTF-8) after its message.
[[noreturn]] void RaiseWithNote(const std::exception_ptr& failure, const std::string& note) {
  const std::string added = reg::cp1251::FromUtf8(note);
  auto utf8 = [&](const reg::Exception& e) {
    return (e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message()) : e.Utf8Message()) + note;
  };
  try {
    std::rethrow_exception(failure);
  } catch (const reg::EInOutError& e) {
    throw reg::EInOutError(e.ErrorCode, e.Message() + added, utf8(e));
  } catch (const reg::Exception& e) {
    throw reg::Exception(e.Message() + added, utf8(e));
  } catch (const std::bad_alloc&) {
    throw reg::Exception("Out of memory" + added, "Out of memory" + note);
  } catch (const std::exception& e) {
    throw reg::Exception(e.what() + added, e.what() + note);
  }
}

// Copies the whole of `from` into `to` (emptied first), then flushes `to`.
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

// The folder part of `path` with its separator ("" for a bare name), and the folder to list.
std::string FolderPart(const std::string& path) {
  return path.substr(0, NameStart(path));
}
std::string FolderToList(const std::string& path) {
  const std::string folder = FolderPart(path);
  return folder.empty() ? "." : folder;
}

// Opens the existing `target` to write it and takes its exclusive lock, waiting as LockWithin
// does; kOk, kFileNotFound where there is no such file, or why not. Another copy of the program
// may have put a new file in its place while this one waited: the lock is then taken again, on
// the file the name holds now.
int OpenLocked(FileSystem& files, const std::string& target, std::unique_ptr<SharedFile>& file,
               const LockWaiting& waiting) {
  for (int attempt = 0;; ++attempt) {
    file.reset();
    const int opened = files.OpenInPlace(target, file);
    if (opened != kOk) return opened;
    LockOrRefuse(*file, LockLevel::Exclusive, waiting);
    if (files.StillNamed(*file, target)) return kOk;
    file->Close();
    // The name changes hands again and again: another program is at work on it.
    if (attempt == 8) {
      file.reset();
      return kLocked;
    }
  }
}

// Side files of earlier saves of `target` that no live save holds: what a stopped save left.
void RemoveAbandonedSideFiles(FileSystem& files, const std::string& target) {
  const std::string prefix = FolderPart(target);
  const std::string_view own = std::string_view(target).substr(NameStart(target));
  const std::string stem = ".~" + std::string(Cut(own, 200));  // what every side name begins with
  for (const std::string& name : files.FilesIn(FolderToList(target), stem)) {
    if (IsSideName(target, name, ".new") || IsSideName(target, name, ".old"))
      files.RemoveAbandoned(prefix + name);
  }
}

// SQLite's log or rollback journal beside the book `target` belongs to the book a save replaces:
// left beside the new one, a reader would apply it over the saved book. Only files that begin as
// SQLite's do are taken for such; anything else of those names is left alone. Called while the
// save holds the book's exclusive lock; kOk, or the step that failed.
int DropSqliteSideFiles(FileSystem& files, const std::string& target) {
  struct Side {
    const char* suffix;
    std::string_view magic[2];
  };
  static const Side kSides[] = {
      {"-wal", {std::string_view("\x37\x7F\x06\x82", 4), std::string_view("\x37\x7F\x06\x83", 4)}},
      {"-journal", {std::string_view("\xD9\xD5\x05\xF9\x20\xA1\x63\xD7", 8), {}}},
  };
  bool dropped = false;
  for (const Side& side : kSides) {
    const std::string path = target + side.suffix;
    std::unique_ptr<SharedFile> file;
    if (files.OpenForReading(path, file) != kOk) continue;
    char start[8] = {};
    std::size_t got = 0;
    const bool read = file->ReadAt(start, sizeof start, 0, got) == kOk;
    file->Close();
    file.reset();
    const std::string_view begins(start, got);
    const bool sqlites = read && std::any_of(std::begin(side.magic), std::end(side.magic),
                                             [&](std::string_view m) {
                                               return !m.empty() && begins.substr(0, m.size()) == m;
                                             });
    if (!sqlites) continue;
    if (const int code = files.DropSqliteSideFile(path)) return code;
    dropped = true;
  }
  return dropped ? files.FlushFolder(FolderToList(target)) : kOk;
}

// Raises for a failure to drop SQLite's side files once the new file is in place.
void ReportSideFiles(int code, const std::string& target) {
  if (code != kOk) {
    RaiseCode(code, ". Файл сохранён, но рядом с ним остался журнал другой программы («" +
                    target.substr(NameStart(target)) + "-wal» или «-journal»): удалите его, "
                    "прежде чем открывать файл в другой программе");
  }
}

// The save's way out where the folder takes no new file, or where a new file could not be the old
// one as it was: the target itself is written over, its old contents kept in the user's private
// folder meanwhile (a copy of its own, locked) and written back from that open copy on any
// failure. `file` is the target, open and locked, or null; `refused` is why no new file is made,
// told when the target cannot be written in place.
void SaveInPlace(const std::string& target, FileSystem& files,
                 const std::function<void(SharedFile&)>& write, const std::function<void()>& check,
                 int refused, std::unique_ptr<SharedFile> file, const LockWaiting& waiting) {
  if (!file) {
    if (files.CheckWritable(target, SaveAccess::InPlace) != kOk) Check(refused);
    if (const int opened = OpenLocked(files, target, file, waiting))
      Check(opened == kLocked ? opened : refused);
  }
  const CloseOnExit closer{file};
  if (check) check();  // a cell that cannot be written is told before anything is touched
  const std::string folder = files.KeepingFolder();
  std::unique_ptr<SharedFile> kept;
  const CloseOnExit keptCloser{kept};
  std::string keptPath;
  {
    int code = folder.empty() ? kInvalidFilename : files.MakePrivateFolder(folder);
    if (code == kOk) {
      keptPath = KeptName(folder, target, UniquePart());
      code = files.CreateAfresh(keptPath, kept);
    }
    if (code == kOk) code = kept->Lock(LockLevel::Exclusive);
    if (code == kOk) code = CopyWhole(*file, *kept);
    if (code == kOk) code = files.FlushFolder(folder);
    if (code != kOk) {
      if (kept) {
        kept->Close();
        kept.reset();
        files.Remove(keptPath);
      }
      RaiseCode(code, ". Файл можно записать только поверх него самого, а его прежнее содержимое не "
                  "удалось сохранить в папке " + Quoted(folder) + ": файл не тронут");
    }
  }
  try {
    Check(file->Truncate(0));
    write(*file);
    Check(file->Flush());
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    const int restored = CopyWhole(*kept, *file);
    if (restored == kOk) {
      kept->Close();
      kept.reset();
      files.Remove(keptPath);
      RaiseWithNote(failure, ". Файл записывался поверх него самого; его прежнее содержимое "
                             "возвращено");
    }
    RaiseWithNote(failure, ". Файл записывался поверх него самого, и вернуть его прежнее "
                           "содержимое не удалось (" + IoMessage(restored) + "): оно сохранено в " +
                           Quoted(keptPath));
  }
  const int sideFiles = DropSqliteSideFiles(files, target);
  const int closed = file->Close();
  file.reset();
  if (closed != kOk) {
    // Everything was flushed, yet the system reports a failure: the old contents go back.
    std::unique_ptr<SharedFile> again;
    int restored = files.OpenInPlace(target, again);
    if (restored == kOk) restored = CopyWhole(*kept, *again);
    if (again) again->Close();
    if (restored == kOk) {
      kept->Close();
      kept.reset();
      files.Remove(keptPath);
      RaiseCode(closed, ". Файл записывался поверх него самого; его прежнее содержимое возвращено");
    }
    RaiseCode(closed, ". Файл записывался поверх него самого, и вернуть его прежнее содержимое не "
                  "удалось (" + IoMessage(restored) + "): оно сохранено в " + Quoted(keptPath));
  }
  kept->Close();
  kept.reset();
  const int removed = files.Remove(keptPath);
  ReportSideFiles(sideFiles, target);
  if (removed != kOk) {
    RaiseCode(removed, ". Файл сохранён, но копия его прежнего содержимого осталась в " +
                       Quoted(keptPath));
  }
}

void Report(const ReplaceOutcome& outcome) {
  if (outcome.code == kOk) return;
  if (outcome.replaced && !outcome.oldCopy.empty()) {
    RaiseCode(outcome.code, ". Файл сохранён, но его прежняя версия осталась рядом, в " +
                            Quoted(outcome.oldCopy) + ": её удалит следующее сохранение");
  }
  if (outcome.replaced) {
    RaiseCode(outcome.code, ". Файл сохранён, но не удалось убедиться, что он записан на диск");
  }
  if (!outcome.oldCopy.empty() || !outcome.newCopy.empty()) {
    RaiseCode(outcome.code, ". Под именем файла не осталось ни прежней, ни новой его версии: прежняя "
                        "лежит в " + Quoted(outcome.oldCopy) + ", новая в " +
                        Quoted(outcome.newCopy));
  }
  Check(outcome.code);
}

}  // namespace

namespace {

// ".~NAME.<unique>" + suffix beside `target`, or for a name too long for that a shorter one with
// a digest of it.
std::string SideName(const std::string& target, std::string_view unique, std::string_view suffix) {
  const std::size_t start = NameStart(target);
  const std::string_view name = std::string_view(target).substr(start);
  std::string stem = ".~" + std::string(name);
  if (stem.size() + 1 + 16 + suffix.size() > kLongestName)
    stem = ".~" + std::string(Cut(name, 200)) + "~" + Hex(Digest(name));
  return target.substr(0, start) + stem + "." + std::string(unique) + std::string(suffix);
}

bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string KeptPrefix(const std::string& target) {
  return "kept-" + Hex(Digest(target)) + "-";
}

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && std::string_view(kSeparators).find(folder.back()) == std::string::npos)
    folder += '/';
  return folder;
}

}  // namespace

std::string UniquePart() {
  std::random_device device;
  const uint64_t high = device(), low = device();
  return Hex(high << 32 ^ low);
}

std::string TemporaryName(const std::string& target, const std::string& unique) {
  return SideName(target, unique, ".new");
}

std::string BackupName(const std::string& target, const std::string& unique) {
  return SideName(target, unique, ".old");
}

bool IsSideName(const std::string& target, const std::string& name, const std::string& suffix) {
  const std::string shape = SideName(target, "", suffix);
  const std::string_view stem = std::string_view(shape).substr(NameStart(shape));
  const std::size_t cut = stem.size() - suffix.size();  // where the unique part goes
  if (name.size() != stem.size() + 16) return false;
  const std::string_view n(name);
  return n.substr(0, cut) == stem.substr(0, cut) && IsHex(n.substr(cut, 16)) &&
         n.substr(cut + 16) == suffix;
}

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

void SaveReplacing(const std::string& path, FileSystem& files,
                   const std::function<void(SharedFile&)>& write,
                   const std::function<void()>& check, const LockWaiting& waiting) {
  std::string target;
  Check(files.ResolveSaveTarget(path, target));
  int refused = files.CheckWritable(target, SaveAccess::Replace);
  if (refused == kOk) {
    // The old file, under SQLite's exclusive lock from before anything is written until the new
    // one is in place: no other program writes it meanwhile, or reads it half-replaced.
    std::unique_ptr<SharedFile> old;
    const CloseOnExit oldCloser{old};
    const int opened = OpenLocked(files, target, old, waiting);
    if (opened != kOk && opened != kFileNotFound) Check(opened);
    RemoveAbandonedSideFiles(files, target);
    TemporaryFile temp(files);
    refused = files.CreateBeside(target, temp.file, temp.path);
    if (refused == kOk) {
      // Locked before it has any name, so that the moment it takes the target's name, the book
      // is as locked as the old one was.
      Check(temp.file->Lock(LockLevel::Exclusive));
      write(*temp.file);
      Check(temp.file->Flush());
      const ReplaceOutcome outcome = files.Replace(temp.file, temp.path, target);
      if (old && !outcome.replaced && outcome.code == kAccessDenied && outcome.oldCopy.empty() &&
          outcome.newCopy.empty()) {
        // The system would not give the new file the old one's place as the old one was (on
        // Windows, its ACL): the old file, untouched, is written in place instead.
        if (!temp.path.empty() && files.Remove(temp.path) == kOk) temp.path.clear();
        SaveInPlace(target, files, write, check, kAccessDenied, std::move(old), waiting);
        return;
      }
      const int sideFiles = outcome.replaced ? DropSqliteSideFiles(files, target) : kOk;
      if (outcome.holder) outcome.holder->Close();
      Report(outcome);
      ReportSideFiles(sideFiles, target);
      return;
    }
    // The folder takes no new file, or a new file could not be the old one as it was.
    if (refused != kAccessDenied || !old) Check(refused);
    SaveInPlace(target, files, write, check, refused, std::move(old), waiting);
    return;
  }
  // The file may be written but not replaced.
  if (refused != kAccessDenied) Check(refused);
  SaveInPlace(target, files, write, check, refused, nullptr, waiting);
}

}  // namespace regfile
