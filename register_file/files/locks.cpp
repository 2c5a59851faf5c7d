#include "files/locks.h"

#include "files/access.h"

namespace regfile {

int SqliteLock::Take(ByteLocks& bytes, LockLevel target) {
  if (target == level_) return kOk;
  if (target == LockLevel::None) {
    DownToNone(bytes);
    return kOk;
  }
  if (target < level_) {
    // Down to shared (reserved and pending are only ever reached on the way up).
    if (const int code = DownToShared(bytes)) return code;
  }
  while (level_ < target) {
    if (const int code = Up(bytes)) return code;
  }
  return kOk;
}

int SqliteLock::Up(ByteLocks& bytes) {
  switch (level_) {
    case LockLevel::None: {
      // Through the pending byte: refused while a writer holds it, waiting for readers to go.
      if (const int code = bytes.LockRange(kPendingByte, 1, false)) return code;
      const int code = bytes.LockRange(kSharedFirst, kSharedSize, false);
      bytes.UnlockRange(kPendingByte, 1);
      if (code != kOk) return code;
      level_ = LockLevel::Shared;
      return kOk;
    }
    case LockLevel::Shared:
      if (const int code = bytes.LockRange(kReservedByte, 1, true)) return code;
      level_ = LockLevel::Reserved;
      return kOk;
    case LockLevel::Reserved:
      if (const int code = bytes.LockRange(kPendingByte, 1, true)) return code;
      level_ = LockLevel::Pending;
      return kOk;
    case LockLevel::Pending: {
      if (bytes.Converts()) {
        if (const int code = bytes.LockRange(kSharedFirst, kSharedSize, true)) return code;
        level_ = LockLevel::Exclusive;
        return kOk;
      }
      // The read lock is given up for the write lock; refused, the read lock is taken back (as
      // SQLite's Windows layer does), so that the level held is the level told.
      bytes.UnlockRange(kSharedFirst, kSharedSize);
      const int code = bytes.LockRange(kSharedFirst, kSharedSize, true);
      if (code == kOk) {
        level_ = LockLevel::Exclusive;
        return kOk;
      }
      if (bytes.LockRange(kSharedFirst, kSharedSize, false) != kOk) {
        // Not even the read lock again (no reader can have got in past the pending byte, so this
        // is the system failing): nothing is held.
        bytes.UnlockRange(kPendingByte, 1);
        bytes.UnlockRange(kReservedByte, 1);
        level_ = LockLevel::None;
      }
      return code;
    }
    case LockLevel::Exclusive:
      return kOk;
  }
  return kOk;
}

int SqliteLock::DownToShared(ByteLocks& bytes) {
  if (level_ == LockLevel::Exclusive) {
    int code = kOk;
    if (bytes.Converts()) {
      code = bytes.LockRange(kSharedFirst, kSharedSize, false);
    } else {
      bytes.UnlockRange(kSharedFirst, kSharedSize);
      code = bytes.LockRange(kSharedFirst, kSharedSize, false);
    }
    if (code != kOk) {
      if (bytes.Converts()) bytes.UnlockRange(kSharedFirst, kSharedSize);
      bytes.UnlockRange(kPendingByte, 1);
      bytes.UnlockRange(kReservedByte, 1);
      level_ = LockLevel::None;
      return code;
    }
  }
  if (level_ >= LockLevel::Pending) bytes.UnlockRange(kPendingByte, 1);
  if (level_ >= LockLevel::Reserved) bytes.UnlockRange(kReservedByte, 1);
  level_ = LockLevel::Shared;
  return kOk;
}

void SqliteLock::DownToNone(ByteLocks& bytes) {
  if (level_ >= LockLevel::Shared) bytes.UnlockRange(kSharedFirst, kSharedSize);
  if (level_ >= LockLevel::Pending) bytes.UnlockRange(kPendingByte, 1);
  if (level_ >= LockLevel::Reserved) bytes.UnlockRange(kReservedByte, 1);
  level_ = LockLevel::None;
}

}  // namespace regfile
