#include "files/safe_save.h"

#include <exception>
#include <new>
#include <string_view>

#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile {

namespace {

using namespace names;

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

// Raises the failure `failure` again with a note (UTF-8) after its message. A cancel is no
// failure: it passes as it is.
[[noreturn]] void RaiseWithNote(const std::exception_ptr& failure, const std::string& note) {
  const std::string added = reg::cp1251::FromUtf8(note);
  auto utf8 = [&](const reg::Exception& e) {
    return (e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message()) : e.Utf8Message()) + note;
  };
  try {
    std::rethrow_exception(failure);
  } catch (const reg::Cancelled&) {
    throw;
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

// Opens the existing `target` to write it and takes its exclusive lock, waiting as LockWithin
// does; kOk, kFileNotFound where there is no such file, kNoLocks where the file system takes no
// locks (the file open all the same), or why not. Another copy of the program may have put a new
// file in its place while this one waited: the lock is then taken again, on the file the name
// holds now.
int OpenLocked(FileSystem& files, const std::string& target, std::unique_ptr<SharedFile>& file,
               const LockWaiting& waiting) {
  for (int attempt = 0;; ++attempt) {
    file.reset();
    const int opened = files.OpenInPlace(target, file);
    if (opened != kOk) return opened;
    if (LockOrRefuse(*file, LockLevel::Exclusive, waiting) == kNoLocks) return kNoLocks;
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

[[noreturn]] void RefuseWithoutLocks() {
  RaiseCode(kNoLocks, ": файл можно записать только поверх него самого, а без блокировки это "
                      "могло бы испортить его другой программе, которая его читает. Файл не "
                      "тронут; сохраните его в другой папке");
}

// The save's way out where the folder takes no new file, or where a new file could not be the old
// one as it was: the target itself is written over, its old contents kept in the user's private
// folder meanwhile (a copy of its own, locked) and written back from that open copy on any
// failure. `file` is the target, open and locked, or null; `refused` is why no new file is made,
// told when the target cannot be written in place.
void SaveInPlace(const std::string& target, FileSystem& files, const SaveSteps& steps,
                 int refused, std::unique_ptr<SharedFile> file) {
  if (!file) {
    if (files.CheckWritable(target, SaveAccess::InPlace) != kOk) Check(refused);
    const int opened = OpenLocked(files, target, file, steps.waiting);
    if (opened == kNoLocks) RefuseWithoutLocks();
    if (opened != kOk) Check(opened == kLocked ? opened : refused);
    if (steps.existing) steps.existing(*file);
  }
  const CloseOnExit closer{file};
  if (steps.check) steps.check();  // a cell that cannot be written is told before anything is touched
  KeptCopy kept(files);
  std::string folder;
  if (const int code = kept.Keep(*file, target, folder)) {
    RaiseCode(code, ". Файл можно записать только поверх него самого, а его прежнее содержимое не "
                    "удалось сохранить в папке " + Quoted(folder) + ": файл не тронут");
  }
  try {
    Check(file->Truncate(0));
    steps.write(*file);
    Check(file->Flush());
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    const int restored = kept.RestoreInto(*file);
    if (restored == kOk) {
      kept.Remove();
      RaiseWithNote(failure, ". Файл записывался поверх него самого; его прежнее содержимое "
                             "возвращено");
    }
    try {
      std::rethrow_exception(failure);
    } catch (const reg::Cancelled&) {
      // Stopped by the user, but the old contents could not go back: that is a failure to tell.
      RaiseCode(restored, ". Сохранение отменено, но файл записывался поверх него самого, и "
                          "вернуть его прежнее содержимое не удалось: оно сохранено в " +
                          Quoted(kept.Path()));
    } catch (...) {
    }
    RaiseWithNote(failure, ". Файл записывался поверх него самого, и вернуть его прежнее "
                           "содержимое не удалось (" + IoMessage(restored) + "): оно сохранено в " +
                           Quoted(kept.Path()));
  }
  if (steps.placed) steps.placed(target, file.get());
  const int closed = file->Close();
  file.reset();
  if (closed != kOk) {
    // Everything was flushed, yet the system reports a failure: the old contents go back.
    std::unique_ptr<SharedFile> again;
    int restored = files.OpenInPlace(target, again);
    if (restored == kOk) restored = kept.RestoreInto(*again);
    if (again) again->Close();
    if (restored == kOk) {
      kept.Remove();
      RaiseCode(closed, ". Файл записывался поверх него самого; его прежнее содержимое возвращено");
    }
    RaiseCode(closed, ". Файл записывался поверх него самого, и вернуть его прежнее содержимое не "
                  "удалось (" + IoMessage(restored) + "): оно сохранено в " + Quoted(kept.Path()));
  }
  if (const int removed = kept.Remove()) {
    RaiseCode(removed, ". Файл сохранён, но копия его прежнего содержимого осталась в " +
                       Quoted(kept.Path()));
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

// A lock the file system does not have counts as taken: the file is new, and no one else has it.
void LockNewFile(SharedFile& file) {
  const int code = file.Lock(LockLevel::Exclusive);
  if (code != kNoLocks) Check(code);
}

}  // namespace

void SaveReplacing(const std::string& path, FileSystem& files, const SaveSteps& steps) {
  std::string target;
  Check(files.ResolveSaveTarget(path, target));
  int refused = files.CheckWritable(target, SaveAccess::Replace);
  if (refused == kOk) {
    // The old file, under SQLite's exclusive lock from before anything is written until the new
    // one is in place: no other program writes it meanwhile, or reads it half-replaced.
    std::unique_ptr<SharedFile> old;
    const CloseOnExit oldCloser{old};
    const int opened = OpenLocked(files, target, old, steps.waiting);
    if (opened != kOk && opened != kFileNotFound && opened != kNoLocks) Check(opened);
    const bool locked = opened == kOk;
    if (old && steps.existing) steps.existing(*old);
    RemoveAbandonedSideFiles(files, target);
    TemporaryFile temp(files);
    refused = files.CreateBeside(target, temp.file, temp.path);
    if (refused == kOk) {
      // Locked before it has any name, so that the moment it takes the target's name, the file
      // is as locked as the old one was.
      LockNewFile(*temp.file);
      steps.write(*temp.file);
      Check(temp.file->Flush());
      const ReplaceOutcome outcome = files.Replace(temp.file, temp.path, target);
      if (old && locked && !outcome.replaced && outcome.code == kAccessDenied &&
          outcome.oldCopy.empty() && outcome.newCopy.empty()) {
        // The system would not give the new file the old one's place as the old one was (on
        // Windows, its ACL): the old file, untouched, is written in place instead, with the
        // contents already made.
        std::unique_ptr<SharedFile> made = std::move(temp.file);
        const CloseOnExit madeCloser{made};
        if (!made) Check(files.OpenForReading(temp.path, made));
        SaveSteps copying = steps;
        copying.check = {};
        copying.write = [&](SharedFile& file) { Check(CopyWhole(*made, file)); };
        SaveInPlace(target, files, copying, kAccessDenied, std::move(old));
        return;
      }
      std::exception_ptr placedFailure;
      if (outcome.replaced && steps.placed) {
        try {
          steps.placed(target, outcome.holder.get());
        } catch (...) {
          placedFailure = std::current_exception();
        }
      }
      if (outcome.holder) outcome.holder->Close();
      Report(outcome);
      if (placedFailure) std::rethrow_exception(placedFailure);
      return;
    }
    // The folder takes no new file, or a new file could not be the old one as it was.
    if (refused != kAccessDenied || !old) Check(refused);
    if (!locked) RefuseWithoutLocks();
    SaveInPlace(target, files, steps, refused, std::move(old));
    return;
  }
  // The file may be written but not replaced.
  if (refused != kAccessDenied) Check(refused);
  SaveInPlace(target, files, steps, refused, nullptr);
}

void SaveReplacing(const std::string& path, FileSystem& files,
                   const std::function<void(SharedFile&)>& write,
                   const std::function<void()>& check, const LockWaiting& waiting) {
  SaveSteps steps;
  steps.write = write;
  steps.check = check;
  steps.waiting = waiting;
  SaveReplacing(path, files, steps);
}

}  // namespace regfile
