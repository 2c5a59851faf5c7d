#include "files/access.h"

#include <chrono>
#include <thread>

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
    case kInUse:
      return reg::cp1251::FromUtf8("Файл открыт в другой программе");
    case kLocked:
      return reg::cp1251::FromUtf8("Файл открыт для записи в другой программе");
    case kNotRegularFile:
      return reg::cp1251::FromUtf8("Это не файл, а канал или устройство");
    case kLinkToNothing:
      return reg::cp1251::FromUtf8("Символическая ссылка указывает на файл, которого нет");
    case kNoLocks:
      return reg::cp1251::FromUtf8("Папка не поддерживает блокировку файлов");
    case kFolderIsLink:
      return reg::cp1251::FromUtf8("Папка для копий — символическая ссылка, а не папка пользователя");
    case kReading:
      return reg::cp1251::FromUtf8("Файл сейчас читает другая программа");
    case kBusy:
      return reg::cp1251::FromUtf8("Файл занят другой программой");
    default:
      return "I/O error " + std::to_string(ShownCode(code));
  }
}

void Check(int code) {
  if (code != kOk) throw reg::EInOutError(ShownCode(code), IoMessage(code));
}

namespace {

constexpr int64_t kDefaultLockWait = 5000;
int64_t lockWaitLimit = kDefaultLockWait;

}  // namespace

void SetLockWaitLimit(int64_t milliseconds) {
  lockWaitLimit = milliseconds > 0 ? milliseconds : kDefaultLockWait;
}

int64_t LockWaitLimit() {
  return lockWaitLimit;
}

int LockWithin(SharedFile& file, LockLevel level, const LockWaiting& waiting) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  constexpr auto kPause = std::chrono::milliseconds(20);
  int64_t told = 0;
  for (;;) {
    const int code = file.Lock(level);
    if (code != kLocked) return code;
    // A writer refused the reserved byte: another writer has it, and may be waiting for this
    // one's shared lock to go.
    if (level > LockLevel::Shared && file.Held() < LockLevel::Pending) file.Lock(LockLevel::None);
    const int64_t waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (waited >= lockWaitLimit) {
      file.Lock(LockLevel::None);  // the pending byte a refused exclusive lock kept
      return kLocked;
    }
    if (waiting && waited - told >= 100) {
      told = waited;
      waiting(waited, lockWaitLimit);
    }
    std::this_thread::sleep_for(kPause);
  }
}

// Raises EInOutError for `code` with a note (UTF-8) after its message; the message shown keeps
// every character of the note (the names of files).
void RaiseCode(int code, const std::string& note) {
  const std::string message = IoMessage(code);
  throw reg::EInOutError(ShownCode(code), message + reg::cp1251::FromUtf8(note),
                         reg::cp1251::ToUtf8(message) + note);
}

// Takes SQLite's lock `level` on a file a save or an open needs, or refuses naming what is in the
// way: another program writing the file (a lock on its reserved or pending byte, or a write lock
// on its shared range), or, for an exclusive lock, one that only reads it.
int LockOrRefuse(SharedFile& file, LockLevel level, const LockWaiting& waiting) {
  const int code = LockWithin(file, level, waiting);
  if (code == kNoLocks) return code;
  if (code == kLocked) {
    bool writer = true;
    if (level == LockLevel::Exclusive &&
        file.HeldElsewhere(kPendingByte, 2, writer) == kOk && !writer) {
      RaiseCode(kReading, ": сохранение отменено, файл не тронут. Закройте файл в той программе "
                          "(или завершите в ней чтение) и сохраните снова");
    }
    RaiseCode(kLocked,
              level == LockLevel::Exclusive
                  ? ": сохранение отменено, файл не тронут. Закройте файл в той программе "
                    "(или завершите в ней запись) и сохраните снова"
                  : ": он не открыт. Дождитесь, пока та программа допишет файл, и откройте "
                    "его снова");
  }
  Check(code);
  return kOk;
}

}  // namespace regfile
