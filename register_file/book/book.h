// The book (.bdx): the whole register and contributions tables in one SQLite database, of any
// size, readable by other tools. docs/book-format.md describes the format; the window calls
// SaveBook, and ReadBook then Install (OpenBook is both at once); the rest of the book's files
// serve these.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "files/access.h"
#include "ledger/ledger.h"
#include "register/errors.h"
#include "register/merge.h"
#include "register/register_state.h"

struct sqlite3;

namespace regfile::book {

constexpr int32_t kApplicationId = 0x4244584B;  // "BDXK"
// The format a save writes; an open reads that and every older one.
constexpr int32_t kFormatVersion = 3;
constexpr int32_t kOldestFormatVersion = 1;
// What a book may hold: entries (rows 1 .. kMaxEntries, and the entry row after them), row counts
// up to kMaxRowCount, and texts of at most kMaxTextBytes bytes of UTF-8.
constexpr int32_t kMaxEntries = 10'000'000;
constexpr int32_t kMaxRow = kMaxEntries + 1;
constexpr int32_t kMaxRowCount = kMaxEntries + 2;
constexpr int kMaxTextBytes = 16 << 20;

// What opening a book may cost, in proportion to its size (the pages SQLite reads: the page count
// times the page size, with the log's); a book that would cost more is refused as damaged or as
// too complex for its size. SQLite's steps (reading the schema, the checks and the rows):
constexpr int64_t kStepsFloor = 1'000'000;
constexpr int64_t kStepsPerByte = 8;
// SQLite's memory while it reads the book (what it makes of the schema, its cache of pages, a long
// text): kSqliteMemoryFloor and kSqliteMemoryPerByte times that size.
constexpr int64_t kSqliteMemoryFloor = int64_t{16} << 20;
constexpr int64_t kSqliteMemoryPerByte = 2;
// The texts a book gives, in UTF-8 bytes, all together: at most that size (a text is stored once;
// pages shared by several texts would give more). The tables' room for the rows: they keep rows in
// blocks of 1024, 8 bytes a cell, and a block is charged when a table first gets a row of it,
// whichever of the book's tables gives the row; at most kRowRoomPerByte times that size, or
// kRowRoomFloor. The smallest rows SQLite keeps (the row alone, 8 bytes with its cell) need 11
// bytes of room a byte.
constexpr int64_t kRowRoomFloor = int64_t{4} << 20;
constexpr int64_t kRowRoomPerByte = 12;
// Rows a table may show beyond the header row, the entry row and the lines the book gives it
// (the window keeps an item for every row shown): the program's own books show at most the nine
// rows of a .bd file's open beyond them.
constexpr int32_t kMaxEmptyRows = 1024;

// Told now and then how far a save or an open has come: `done` of about `total` steps. An open
// tells it at least every few milliseconds of its work, whatever the work, so that a slow open
// shows at once.
using Progress = std::function<void(int64_t done, int64_t total)>;

// Raised by a Progress to stop an open or a save: the open ends at once, with the tables as they
// were; the save writes nothing.
struct Cancelled : reg::Cancelled {};

// SQLite's state of a book as one transaction read it: the same state again means that no program
// wrote the book in between. The file itself; page 1's change counter, which SQLite raises at
// every commit in rollback mode; with a write-ahead log, the log's salts (new for every new log)
// and the last frame of the snapshot (a commit adds frames), and where the snapshot takes nothing
// from the log (it was folded into the file and removed, or is empty), the file's size and time of
// its last change (a checkpoint of others' commits wrote it).
struct BookState {
  FileStamp file;
  uint32_t counter = 0;
  bool log = false;
  uint32_t salts[2] = {0, 0};
  uint32_t frames = 0;
  bool operator==(const BookState& other) const {
    return file.SameFile(other.file) && counter == other.counter && log == other.log &&
           salts[0] == other.salts[0] && salts[1] == other.salts[1] && frames == other.frames &&
           (!log || frames != 0 ||
            (file.size == other.file.size && file.modified == other.file.modified));
  }
};

// Stops an open from another thread (the window's, when the user cancels it): wherever the open is,
// it ends within a fraction of a second and raises Cancelled. The walk of the pages, the log and
// the rows look at it between steps; SQLite is interrupted where it is, and its reads of the book
// and its memory are refused from then on, which stops it where it looks at no interrupt (parsing
// a long definition).
class Interruption {
 public:
  Interruption() = default;
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // From any thread.
  void Interrupt() noexcept;
  bool Interrupted() const noexcept { return interrupted_.load(std::memory_order_relaxed); }

  // The connection reading the book (set and cleared by the reader's thread): interrupted at once
  // when Interrupt comes, and at once on Attach when it came before.
  void Attach(sqlite3* db) noexcept;
  void Detach() noexcept;

 private:
  std::atomic<bool> interrupted_{false};
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

// The setting that holds a book's identity: 32 hexadecimal digits, new for every book written
// whole (a version 1 book has none until its window saves it).
inline constexpr const char* kBookIdSetting = "book_id";
// The kind of the book's store, and of its tokens (a BookLink).
inline constexpr const char* kBookKind = "book";

// What a window knows of the book it last opened or saved, "its book": which book it is, and the
// state it read or wrote. Empty before the first open or save of a book.
struct BookLink {
  std::string book;      // the book's file (a link's target), UTF-8
  std::string id;        // the book's identity; empty for a version 1 book, which has none
  BookState state;       // as last read or written
  // The book's settings as last read or written (Windows-1251 values): a save writes the window's
  // settings that differ from them, never an old value over another program's newer one.
  std::map<std::string, std::string> settings;
  // Opened where the file system takes no locks: read alone, saved only as a new book.
  bool withoutLocks = false;
  // The book's history as last read or written: the last line of its operations, by its number
  // in the book's order and its identity (0 and none for a book without operations). A book whose
  // journal no longer holds that operation there does not continue what the window read.
  int64_t lastOperation = 0;
  reg::OperationId lastId;
  bool Empty() const noexcept { return book.empty(); }
};

// What a save of the window's operations into its book found beside them.
struct SaveOutcome {
  // Others had written the book since the window last read or saved it: the tables were read
  // back from the book as the save left it, taking in the operations of others (their journal
  // lines) and the cells they changed.
  bool tookIn = false;
  int64_t othersOperations = 0;
  int64_t changedCells = 0;
  // The book's journal did not continue the one the window read (a copy put in its place, a
  // backup restored): nothing was written; the window took the book as it is, then its own
  // operations were applied to it again (those that could be: `reapplied` tells the others),
  // not yet saved.
  bool readAgain = false;
  reg::merge::Outcome reapplied;
  // How the window's operations went in (UTF-8): reversals left out, the amounts of others a reset
  // cleared; `merged` as the merge rules told it (the window's operations by their index before
  // the save).
  std::vector<std::string> notes;
  reg::merge::Outcome merged;
};

// Raised by a save that cannot apply every operation of the window to its book as it is now:
// nothing is written. The message lists each such operation and why.
using NotApplied = ledger::NotApplied;

// Saves the window's tables and operations to the book `path`. To its book (`link`: the same
// identity, or for a version 1 book the same file), in SQLite's own transaction on the file in
// place: the window's operations since it last read or saved the book, applied as deltas to the
// book as it is now (NotApplied where one cannot be); a version 1 book becomes version 2 in the
// same transaction. To a name where no book is, a new book put in place in one step. Over any other
// database file, its contents replaced within one SQLite transaction on it. A wait for another
// program is told to `progress` (which may raise Cancelled), then refused naming what is in the
// way; a failure leaves the book as it was. `link` becomes the saved book's. Where the file at the
// window's book's name (or that very file) is now another book, `replaceOther`, when given, is
// asked first, under the book's write lock: on false nothing is written and reg::Cancelled raised.
// `ask`, when given, is asked (UTF-8, under the lock too) whether to leave out the window's charge
// of a month another program charged since the window read the book; without it the charge goes
// in.
SaveOutcome SaveBook(reg::Register& state, const std::string& path, BookLink& link,
                     const Progress& progress = {}, FileSystem& files = SystemFiles(),
                     const std::function<bool()>& replaceOther = {},
                     const std::function<bool(const std::string&)>& ask = {});

// Saves both tables, their row counts and CurRow to the book `path` as a book of its own (not a
// window's book): a new book, or the contents of the file there replaced.
void SaveBook(const reg::Register& state, const std::string& path, const Progress& progress = {},
              FileSystem& files = SystemFiles());

// The tables a book holds, read and checked whole, with its journal and settings (none in a book
// of version 1); the members' identities (an entry the book holds without one is given one, not
// yet written).
struct Contents : ledger::Contents {
  int formatVersion = kFormatVersion;
  // The last operation (its number in the book's order, and its identity; 0 for none).
  int64_t lastOperation = 0;
  reg::OperationId lastId;
};

// What a save did, for the window to take (SaveBook does, and the book's store hands it on).
struct Saved {
  BookLink link;
  ledger::Committed committed;
  // The merge rules' word on the window's operations, and what it means in the book's words.
  reg::merge::Outcome merged;
};

// The save of SaveBook below, touching nothing of the window's: `window` is true where `state`
// is a window's, whose journal and book `link` tell (false: its tables saved as a book of their
// own).
Saved SaveBookOf(const reg::Register& state, bool window, const std::string& path,
                 const BookLink& link, const Progress& progress, FileSystem& files,
                 const std::function<bool()>& replaceOther,
                 const std::function<bool(const std::string&)>& ask = {});

// What taking a save did to the window, as SaveBook tells it.
SaveOutcome TakeSaved(reg::Register& window, Saved&& saved);

// Reads and checks the whole book `path`. The book is read as one state of it, under SQLite's own
// read transaction (its shared lock, or its read mark in the log): writers and checkpoints of
// other programs go on meanwhile. A hot rollback journal beside it is checked, then rolled back as
// SQLite does (or, where the book may not be written, the read refuses saying why). A book that fails any
// check is refused with a reg::Exception saying what is wrong. Where the file system takes no
// locks, the book is read without them (its log as SQLite reads it). `link`, where given, becomes
// what a window that installs these contents knows of the book. Touches no table of the
// program's: it may run on a thread of its own (the window's open does), `interruption` stopping
// it from another.
Contents ReadBook(const std::string& path, const Progress& progress = {},
                  FileSystem& files = SystemFiles(), Interruption* interruption = nullptr,
                  BookLink* link = nullptr);

// Replaces both tables, CurRow, the journal and the settings with what a book held, and appends the
// balances its journal does not lead to (on the tables' own thread).
void Install(reg::Register& state, Contents&& contents);

// Reads the book `path` and installs it, `link` becoming the book's; a refused book changes
// nothing.
void OpenBook(reg::Register& state, const std::string& path, BookLink& link,
              const Progress& progress = {}, FileSystem& files = SystemFiles());
void OpenBook(reg::Register& state, const std::string& path, const Progress& progress = {},
              FileSystem& files = SystemFiles());

// Reads and checks the book in `file`, already open for reading, with its write-ahead log `log`
// when one lies beside it that no program uses (the reader of ReadBook, also fed by the fuzzers).
// Raises as ReadBook does.
Contents ReadBookFile(SharedFile& file, const Progress& progress = {}, SharedFile* log = nullptr,
                      Interruption* interruption = nullptr);

}  // namespace regfile::book
