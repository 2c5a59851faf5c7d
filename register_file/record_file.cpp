#include "record_file.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile {

namespace {

// The number shown in "I/O error %d": the system's own code for a SystemError.
int ShownCode(int code) {
  return code >= kSystemErrorBase ? code - kSystemErrorBase : code;
}

}  // namespace

std::string IoMessage(int code) {
  switch (code) {
    case kFileNotFound:
      return "File not found";
    case kInvalidFilename:
      return "Invalid filename";
    case kTooManyOpenFiles:
      return "Too many open files";
    case kAccessDenied:
      return "File access denied";
    case kReadBeyondEnd:
      return "Read beyond end of file";
    case kDiskFull:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    case kNotRegularFile:
      return reg::cp1251::FromUtf8("Это не файл, а канал или устройство");
    case kLinkToNothing:
      return reg::cp1251::FromUtf8("Символическая ссылка указывает на файл, которого нет");
    default:
      return "I/O error " + std::to_string(ShownCode(code));
  }
}

void Check(int code) {
  if (code != kOk) throw reg::EInOutError(ShownCode(code), IoMessage(code));
}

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
  explicit TemporaryFile(RecordFileSystem& files) : files_(files) {}
  ~TemporaryFile() {
    if (file) file->Close();
    if (!path.empty()) files_.Remove(path);  // else the next save of the file removes it
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  std::unique_ptr<RecordFile> file;
  std::string path;

 private:
  RecordFileSystem& files_;
};

std::string Quoted(const std::string& path) {
  return "«" + path + "»";
}

// Raises EInOutError for `code` with a note (UTF-8) after its message.
[[noreturn]] void Raise(int code, const std::string& note) {
  throw reg::EInOutError(ShownCode(code), IoMessage(code) + reg::cp1251::FromUtf8(note));
}

// Raises the failure `failure` again with a note (UTF-8) after its message.
[[noreturn]] void RaiseWithNote(const std::exception_ptr& failure, const std::string& note) {
  const std::string added = reg::cp1251::FromUtf8(note);
  try {
    std::rethrow_exception(failure);
  } catch (const reg::EInOutError& e) {
    throw reg::EInOutError(e.ErrorCode, e.Message() + added);
  } catch (const reg::Exception& e) {
    throw reg::Exception(e.Message() + added);
  } catch (const std::bad_alloc&) {
    throw reg::Exception("Out of memory" + added);
  } catch (const std::exception& e) {
    throw reg::Exception(e.what() + added);
  }
}

// Copies the whole of `from` into `to` (emptied first), then flushes `to`.
int CopyWhole(RecordFile& from, RecordFile& to) {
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

// Writes the kept old contents back over `target`; kOk or the failed step's code.
int WriteBack(RecordFileSystem& files, const std::string& target, const std::string& keptPath) {
  std::unique_ptr<RecordFile> kept, file;
  int code = files.OpenForReading(keptPath, kept);
  if (code == kOk) code = files.OpenInPlace(target, file);
  if (code == kOk) code = CopyWhole(*kept, *file);
  const int closed = file ? file->Close() : kOk;
  if (kept) kept->Close();
  return code == kOk ? closed : code;
}

// The save's way out where the folder takes no new file: the target itself is written over, its
// old contents kept in the user's temporary folder meanwhile and written back on any failure.
// `refused` is why no new file could be made, told when the target cannot be written in place.
void SaveInPlace(const std::string& target, RecordFileSystem& files,
                 const std::function<void(RecordFile&)>& write, const std::function<void()>& check,
                 int refused) {
  if (files.CheckWritable(target, SaveAccess::InPlace) != kOk) Check(refused);
  std::unique_ptr<RecordFile> file;
  if (files.OpenInPlace(target, file) != kOk) Check(refused);
  const CloseOnExit closer{file};
  if (check) check();  // a cell that cannot be written is told before anything is touched
  const std::string folder = files.KeepingFolder();
  const std::string keptPath = KeptName(folder, target);
  {
    std::unique_ptr<RecordFile> kept;
    int code = files.CreateAfresh(keptPath, kept);
    if (code == kOk) code = CopyWhole(*file, *kept);
    if (kept) {
      const int closed = kept->Close();
      if (code == kOk) code = closed;
    }
    if (code != kOk) {
      files.Remove(keptPath);
      Raise(code, ". Файл можно записать только поверх него самого, а его прежнее содержимое не "
                  "удалось сохранить во временной папке " + Quoted(folder) + ": файл не тронут");
    }
  }
  try {
    Check(file->Truncate(0));
    write(*file);
    Check(file->Flush());
    const int closed = file->Close();
    file.reset();
    Check(closed);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (file) file->Close();
    file.reset();
    const int restored = WriteBack(files, target, keptPath);
    if (restored == kOk) {
      files.Remove(keptPath);
      RaiseWithNote(failure, ". Файл записывался поверх него самого; его прежнее содержимое "
                             "возвращено");
    }
    RaiseWithNote(failure, ". Файл записывался поверх него самого, и вернуть его прежнее "
                           "содержимое не удалось (" + IoMessage(restored) + "): оно сохранено в " +
                           Quoted(keptPath));
  }
  const int removed = files.Remove(keptPath);
  if (removed != kOk) {
    Raise(removed, ". Файл сохранён, но копия его прежнего содержимого осталась в " +
                       Quoted(keptPath));
  }
}

void Report(const ReplaceOutcome& outcome) {
  if (outcome.code == kOk) return;
  if (outcome.replaced && !outcome.oldCopy.empty()) {
    Raise(outcome.code, ". Файл сохранён, но его прежняя версия осталась рядом, в " +
                            Quoted(outcome.oldCopy) + ": её удалит следующее сохранение");
  }
  if (outcome.replaced) {
    Raise(outcome.code, ". Файл сохранён, но не удалось убедиться, что он записан на диск");
  }
  if (!outcome.oldCopy.empty() || !outcome.newCopy.empty()) {
    Raise(outcome.code, ". Под именем файла не осталось ни прежней, ни новой его версии: прежняя "
                        "лежит в " + Quoted(outcome.oldCopy) + ", новая в " +
                        Quoted(outcome.newCopy));
  }
  Check(outcome.code);
}

}  // namespace

namespace {

// ".~NAME" + suffix beside `target`, or for a name too long for that a shorter one with a digest.
std::string SideName(const std::string& target, std::string_view suffix) {
  const std::size_t start = NameStart(target);
  const std::string_view name = std::string_view(target).substr(start);
  std::string derived = ".~" + std::string(name) + std::string(suffix);
  if (derived.size() > kLongestName)
    derived = ".~" + std::string(Cut(name, 200)) + "~" + Hex(Digest(name)) + std::string(suffix);
  return target.substr(0, start) + derived;
}

}  // namespace

std::string TemporaryName(const std::string& target) {
  return SideName(target, ".new");
}

std::string BackupName(const std::string& target) {
  return SideName(target, ".old");
}

std::string KeptName(const std::string& keepingFolder, const std::string& target) {
  const std::string_view name = std::string_view(target).substr(NameStart(target));
  std::string folder = keepingFolder;
  if (!folder.empty() && std::string_view(kSeparators).find(folder.back()) == std::string::npos)
    folder += '/';
  return folder + "register-kept-" + Hex(Digest(target)) + "-" + std::string(Cut(name, 180));
}

void SaveReplacing(const std::string& path, RecordFileSystem& files,
                   const std::function<void(RecordFile&)>& write,
                   const std::function<void()>& check) {
  std::string target;
  Check(files.ResolveSaveTarget(path, target));
  int refused = files.CheckWritable(target, SaveAccess::Replace);
  if (refused == kOk) {
    TemporaryFile temp(files);
    refused = files.CreateBeside(target, temp.file, temp.path);
    if (refused == kOk) {
      write(*temp.file);
      Check(temp.file->Flush());
      Report(files.Replace(temp.file, temp.path, target));
      return;
    }
  }
  // The folder takes no new file, or the file may be written but not replaced.
  if (refused != kAccessDenied) Check(refused);
  SaveInPlace(target, files, write, check, refused);
}

}  // namespace regfile
