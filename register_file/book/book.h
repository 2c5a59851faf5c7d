// The book (.bdx): the whole register and contributions tables in one SQLite database, of any
// size, readable by other tools. docs/book-format.md describes the format; the window calls
// SaveBook and OpenBook, the rest of the book's files serve these two.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "files/access.h"
#include "register/register_state.h"

namespace regfile::book {

constexpr int32_t kApplicationId = 0x4244584B;  // "BDXK"
// The format a save writes; an open reads that and every older one.
constexpr int32_t kFormatVersion = 2;
constexpr int32_t kOldestFormatVersion = 1;
// What a book may hold: entries (rows 1 .. kMaxEntries, and the entry row after them), row counts
// up to kMaxRowCount, and texts of at most kMaxTextBytes bytes of UTF-8.
constexpr int32_t kMaxEntries = 10'000'000;
constexpr int32_t kMaxRow = kMaxEntries + 1;
constexpr int32_t kMaxRowCount = kMaxEntries + 2;
constexpr int kMaxTextBytes = 16 << 20;

// What opening a book may cost, in proportion to its size (the pages SQLite reads: the page count
// times the page size, with the log's); a book that would cost more is refused as damaged.
// SQLite's steps (reading the schema, the checks and the rows):
constexpr int64_t kStepsFloor = 1'000'000;
constexpr int64_t kStepsPerByte = 8;
// The texts a book gives, in UTF-8 bytes, all together: at most that size (a text is stored once;
// pages shared by several texts would give more). The tables' room for the rows (the rows are
// kept in blocks of 1024): at most kRowRoomPerByte times that size, or kRowRoomFloor.
constexpr int64_t kRowRoomFloor = int64_t{64} << 20;
constexpr int64_t kRowRoomPerByte = 8;

// Told now and then how far a save or an open has come: `done` of about `total` steps. An open
// tells it at least every few milliseconds of its work, whatever the work, so that a slow open
// shows at once.
using Progress = std::function<void(int64_t done, int64_t total)>;

// Raised by a Progress to stop an open: the open ends at once, with the tables as they were.
struct Cancelled : std::exception {
  const char* what() const noexcept override { return "cancelled"; }
};

// Saves both tables, their row counts and CurRow to the book `path`, replacing it in one step:
// a failure leaves an existing file as it was.
void SaveBook(const reg::Register& state, const std::string& path, const Progress& progress = {},
              FileSystem& files = SystemFiles());

// Reads and checks the whole book `path`, then replaces both tables and CurRow with what it holds.
// A book that fails any check is refused with a reg::Exception saying what is wrong, and nothing
// changes. A log beside it (NAME-wal) that no program uses is read as SQLite reads it.
void OpenBook(reg::Register& state, const std::string& path, const Progress& progress = {},
              FileSystem& files = SystemFiles());

// The tables a book holds, read and checked whole, with its journal and settings (none in a book
// of version 1).
struct Contents {
  reg::Table registerTable{5, 2};
  reg::Table contributions{6, 2};
  int32_t curRow = 0;
  reg::Journal journal;
  std::map<std::string, std::string> settings;
  int formatVersion = kFormatVersion;
};

// Reads and checks the book in `file`, already open for reading, with its write-ahead log `log`
// when one lies beside it that no program uses (the reader of OpenBook, also fed by the fuzzers).
// Raises as OpenBook does.
Contents ReadBookFile(SharedFile& file, const Progress& progress = {}, SharedFile* log = nullptr);

}  // namespace regfile::book
