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

int LockWithin(SharedFile& file, LockLevel level, const LockWaiting& waiting) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  constexpr auto kPause = std::chrono::milliseconds(20);
  int64_t told = 0;
  for (;;) {
    const int code = file.Lock(level);
    if (code != kLocked) return code;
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

// Takes SQLite's lock `level` on a file a save or an open needs, or refuses: another program has
// it open for writing (or, for an exclusive lock, open at all in SQLite's log mode).
void LockOrRefuse(SharedFile& file, LockLevel level, const LockWaiting& waiting) {
  const int code = LockWithin(file, level, waiting);
  if (code == kLocked) {
    RaiseCode(kLocked,
              level == LockLevel::Exclusive
                  ? ": сохранение отменено, файл не тронут. Закройте файл в той программе "
                    "(или завершите в ней запись) и сохраните снова"
                  : ": он не открыт. Дождитесь, пока та программа допишет файл, и откройте "
                    "его снова");
  }
  Check(code);
}

void LockToRead(SharedFile& file) {
  LockOrRefuse(file, LockLevel::Shared, {});
}

}  // namespace regfile
