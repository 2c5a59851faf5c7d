// The book (.bdx): the whole register and contributions tables in one SQLite database, of any
// size, readable by other tools. docs/book-format.md describes the format; this is its only
// writer and reader in the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "record_file.h"
#include "register/register_state.h"

struct sqlite3;

namespace regfile::book {

constexpr int32_t kApplicationId = 0x4244584B;  // "BDXK"
constexpr int32_t kFormatVersion = 1;
// What a book may hold: entries (rows 1 .. kMaxEntries, and the entry row after them), row counts
// up to kMaxRowCount, and texts of at most kMaxTextBytes bytes of UTF-8.
constexpr int32_t kMaxEntries = 10'000'000;
constexpr int32_t kMaxRow = kMaxEntries + 1;
constexpr int32_t kMaxRowCount = kMaxEntries + 2;
constexpr int kMaxTextBytes = 16 << 20;

// Told now and then how far a save or an open has come: `done` of about `total` steps.
using Progress = std::function<void(int64_t done, int64_t total)>;

// Saves both tables, their row counts and CurRow to the book `path`, replacing it in one step:
// a failure leaves an existing file as it was.
void SaveBook(const reg::Register& state, const std::string& path, const Progress& progress = {},
              RecordFileSystem& files = SystemFiles());

// Reads and checks the whole book `path`, then replaces both tables and CurRow with what it holds.
// A book that fails any check is refused with a reg::Exception saying what is wrong, and nothing
// changes.
void OpenBook(reg::Register& state, const std::string& path, const Progress& progress = {},
              RecordFileSystem& files = SystemFiles());

// The tables a book holds, read and checked whole.
struct Contents {
  reg::Table registerTable{5, 2};
  reg::Table contributions{6, 2};
  int32_t curRow = 0;
};

// Reads the book an open connection holds (the reader of OpenBook, also fed by the fuzzer); the
// connection must have been made with Harden.
Contents ReadBook(sqlite3* db, const Progress& progress = {});

// SQLite's defences for a connection that reads a file from outside: nothing of the file's own
// runs (triggers, views, functions), lengths and sizes are limited, damaged pages are detected.
void Harden(sqlite3* db);

}  // namespace regfile::book
