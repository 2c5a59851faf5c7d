// SQLite's lock on a database file as one state machine with the transitions SQLite's own file
// layers allow, over the byte-range locks of each system (locks_posix in access_posix.cpp, Win32's
// LockFileEx in access_win32.cpp). The program takes these locks on books and record files alike,
// at the bytes SQLite locks (past any real page of a file), so that SQLite's tools and other
// copies of the program see them as SQLite's:
//   shared     a read lock on the shared range (taken through a read lock on the pending byte,
//              so that no reader gets in while a writer waits for the readers to go)
//   reserved   also a write lock on the reserved byte: the one writer, readers still welcome
//   pending    also a write lock on the pending byte: no new reader gets in
//   exclusive  a write lock on the whole shared range: no reader at all
#pragma once

#include <cstdint>

namespace regfile {

constexpr uint64_t kPendingByte = 0x40000000;
constexpr uint64_t kReservedByte = kPendingByte + 1;
constexpr uint64_t kSharedFirst = kPendingByte + 2;
constexpr uint64_t kSharedSize = 510;

enum class LockLevel { None, Shared, Reserved, Pending, Exclusive };

// The byte-range locks of one open file, as a system offers them: taken without waiting.
class ByteLocks {
 public:
  virtual ~ByteLocks() = default;
  // A read (shared) or write (exclusive) lock on `length` bytes at `offset`: kOk, kLocked where
  // another open file holds a lock in the way, kNoLocks where the file system takes none, or the
  // failure's code.
  virtual int LockRange(uint64_t offset, uint64_t length, bool write) = 0;
  // Gives up the lock on exactly that range.
  virtual int UnlockRange(uint64_t offset, uint64_t length) = 0;
  // Whether a lock on a range becomes a lock of the other kind in one step (POSIX), or must be
  // given up first (Windows, where the second lock would be held beside the first).
  virtual bool Converts() const = 0;
};

// Where one file's SQLite lock stands, and the steps between the levels. Up, a level at a time:
// none -> shared -> reserved -> pending -> exclusive (pending is never asked for; it is where a
// refused exclusive lock stays, so that no new reader gets in while the writer tries again).
// Down, to shared or none, from any level.
class SqliteLock {
 public:
  LockLevel Level() const noexcept { return level_; }
  // Takes `target` (not Pending) from the level held: kOk, or the first refused step's code, the
  // lock then at the highest level reached (none where even the shared lock was refused).
  int Take(ByteLocks& bytes, LockLevel target);

 private:
  int Up(ByteLocks& bytes);
  int DownToShared(ByteLocks& bytes);
  void DownToNone(ByteLocks& bytes);

  LockLevel level_ = LockLevel::None;
};

}  // namespace regfile
