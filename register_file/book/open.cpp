// Opening a book: the files beside it looked at (a log nobody uses is read with it, other writing
// refused), its pages walked and its definitions checked before SQLite reads any of them, then the
// book read through the book's file system by a hardened connection, its identity and structure
// checked, then every row and value (contents_reader.h), within bounds in proportion to its pages.
// The reading makes fresh tables, on whatever thread it runs; the program's tables change only
// when they are installed, once the whole book has been read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "book/book.h"
#include "book/contents_reader.h"
#include "book/format.h"
#include "book/schema_checks.h"
#include "book/read_connection.h"
#include "book/reader.h"
#include "book/shared_book.h"
#include "book/side_files.h"
#include "book/sqlite_memory.h"
#include "book/structure.h"
#include "book/vfs.h"
#include "ledger/take.h"

namespace regfile::book {

BookSizes ReadSizes(const Connection& db) {
  const Statement s = db.Prepare("SELECT register_rows, contribution_rows, current_row FROM book");
  if (!db.Step(s.get())) Fail("Книга повреждена: таблица book пуста");
  int64_t values[3];
  const int64_t lowest[3] = {2, 2, 0};
  const int64_t highest[3] = {kMaxRowCount, kMaxRowCount, kMaxRow};
  for (int i = 0; i < 3; ++i) {
    const std::string name(kBookColumns[i].name);
    if (Sqlite().column_type(s.get(), i) != SQLITE_INTEGER)
      Fail("Книга повреждена: " + name + " не целое число");
    values[i] = Sqlite().column_int64(s.get(), i);
    if (values[i] < lowest[i] || values[i] > highest[i]) {
      Fail("Книга повреждена: " + name + " = " + std::to_string(values[i]) +
           ", а должно быть от " + std::to_string(lowest[i]) + " до " +
           std::to_string(highest[i]));
    }
  }
  if (db.Step(s.get())) Fail("Книга повреждена: в таблице book больше одной строки");
  return {static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1]),
          static_cast<int32_t>(values[2])};
}

namespace {

// `progress`, looking first whether `interruption` stopped the open.
Progress Watched(const Progress& progress, const Interruption* interruption) {
  if (!interruption) return progress;
  return [&progress, interruption](int64_t done, int64_t total) {
    if (interruption->Interrupted()) throw Cancelled();
    if (progress) progress(done, total);
  };
}

// SQLite's shared memory of a log (NAME-shm): while any program uses the log, it holds a lock
// on a byte of this range (the log's locks, then the byte every user keeps while it is there).
constexpr uint64_t kSharedLocksAt = 120;
constexpr uint64_t kSharedLocks = 9;

[[noreturn]] void Unfinished(const std::string& book, const char* suffix) {
  Fail("Книгу сейчас пишет или не дописала другая программа: рядом с ней лежит её файл «" +
       book.substr(book.find_last_of("/\\") + 1) + suffix +
       "». Закройте книгу в той программе (или откройте и закройте её там снова), затем "
       "откройте её здесь");
}

// Whether the side file of kind `kind` beside `book` begins as SQLite's and holds at least
// `least` bytes, `file` open on it. A file that is not there, cannot be read or is no regular file
// is no concern of the book's.
bool Begins(const std::string& book, SideFile kind, uint64_t least, FileSystem& files,
            std::unique_ptr<SharedFile>& file) {
  if (files.OpenForReading(SideFileName(book, kind), file) != kOk) return false;
  char start[8] = {};
  std::size_t got = 0;
  uint64_t size = 0;
  if (file->ReadAt(start, sizeof start, 0, got) != kOk || file->Size(size) != kOk || size < least)
    return false;
  return BeginsAs(kind, std::string_view(start, got));
}

// The files beside the book `book` (its name with links resolved, as SQLite names them) that
// hold writing not yet in the book. A rollback journal in use (another program stopped in the
// middle of a write, or is writing) is refused: only that program can finish or undo it. A log
// that a live program uses (it holds a lock in the log's shared memory) is refused likewise; a
// log nobody uses is returned, to be read as SQLite reads it.
std::unique_ptr<SharedFile> WritingBeside(const std::string& book, FileSystem& files) {
  std::unique_ptr<SharedFile> rollback;
  if (Begins(book, SideFile::RollbackJournal, 9, files, rollback)) {
    rollback->Close();
    Unfinished(book, "-journal");
  }
  if (rollback) rollback->Close();
  std::unique_ptr<SharedFile> log;
  if (!Begins(book, SideFile::Log, 32, files, log)) {
    if (log) log->Close();
    return nullptr;
  }
  std::unique_ptr<SharedFile> shared;
  if (files.OpenForReading(SideFileName(book, SideFile::SharedMemory), shared) == kOk) {
    bool held = false;
    // A system that cannot tell (a file system without locks) is taken as nobody's.
    const int asked = shared->HeldElsewhere(kSharedLocksAt, kSharedLocks, held);
    shared->Close();
    if (asked == kOk && held) {
      log->Close();
      Unfinished(book, "-wal");
    }
  }
  return log;
}

}  // namespace

Contents ReadCommitted(CommittedBook& book, const Progress& progress, Interruption* interruption) {
  const Progress watched = Watched(progress, interruption);
  // The bounds of everything after, from what SQLite reads: the pages the walk reached, from
  // the file or the log, never the file's length or a count the file states.
  const PageLayout layout = CheckPages(book, watched);
  CheckDefinitions(layout);
  const uint64_t bytes = layout.Bytes();
  // Counts SQLite's memory from before it opens the book until it has closed it.
  const SqliteMemory memory(kSqliteMemoryFloor + kSqliteMemoryPerByte * static_cast<int64_t>(bytes),
                            interruption);
  const BookVfs vfs(book, interruption);
  int rc = SQLITE_OK;
  const Db db = vfs.Connect(SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE, rc);
  ReadConnection connection(db.get(), rc, bytes, &vfs.FileFailure(), watched, interruption,
                            &memory);
  const int version = CheckIdentity(connection);
  CheckStructure(connection, version);
  return ReadTables(connection, bytes, version);
}

Contents ReadTables(ReadConnection& connection, uint64_t bytes, int version) {
  const BookSizes sizes = ReadSizes(connection);
  Contents out;
  // Row 0 is the header row of a freshly started program; books keep rows 1 and beyond.
  const auto& h1 = reg::Texts::RegisterHeaders();
  for (int32_t c = 0; c < 5; ++c) out.registerTable.SetCells(c, 0, h1[c]);
  const auto& h2 = reg::Texts::ContributionHeaders();
  for (int32_t c = 0; c < 6; ++c) out.contributions.SetCells(c, 0, h2[c]);
  ContentsReader(connection, out, bytes).Read(sizes, version);
  out.formatVersion = version;
  return out;
}

Contents ReadBookFile(SharedFile& file, const Progress& progress, SharedFile* log,
                      Interruption* interruption) {
  std::optional<CommittedLog> committed;
  // Beside an empty file SQLite takes the log for a leftover and reads an empty database.
  uint64_t fileBytes = 0;
  if (log && file.Size(fileBytes) == kOk && fileBytes > 0)
    committed.emplace(*log, Watched(progress, interruption));
  CommittedBook book(file, committed ? &*committed : nullptr);
  return ReadCommitted(book, progress, interruption);
}

Contents ReadBook(const std::string& path, const Progress& progress, FileSystem& files,
                  Interruption* interruption, BookLink* link) {
  const Progress watched = Watched(progress, interruption);
  // The files beside it are named after the file a link points to, as SQLite names them.
  std::string book;
  if (files.ResolveSaveTarget(path, book) != kOk) book = path;
  BookLink opened;
  opened.book = book;
  std::optional<Contents> contents;
  {
    std::unique_ptr<SharedFile> file;
    Check(files.OpenForReading(path, file));
    const CloseOnExit closer{file};
    // Whether the file system takes locks at all; given back at once, before SQLite takes its own
    // (the file is closed before SQLite opens it).
    const int locks = file->Lock(LockLevel::Shared);
    file->Lock(LockLevel::None);
    opened.withoutLocks = locks == kNoLocks;
    // Without locks no program can keep the book as it is while it is read, nor can SQLite: the
    // book is read as it is, with a log that no program uses. A file that is no SQLite database
    // (or an empty one, beside which SQLite would remove a log) is read without SQLite's file
    // layer too, and refused.
    if (opened.withoutLocks || !StartsAsDatabase(*file)) {
      std::unique_ptr<SharedFile> log =
          opened.withoutLocks ? WritingBeside(book, files) : nullptr;
      const CloseOnExit logCloser{log};
      contents = ReadBookFile(*file, progress, log.get(), interruption);
      file->Stamp(opened.state.file);
    }
  }
  if (!contents) {
    // One state of the book: SQLite's own read transaction (its shared lock, or its read mark in
    // the log) held while the pages are walked and read. A wait for a writer shows as progress.
    SharedBook shared(book, SharedBook::Access::Read, files, watched);
    shared.BeginRead();
    contents = ReadCommitted(shared.Snapshot(), progress, interruption);
    opened.state = shared.State();
  }
  if (link) {
    *link = ReadLink(book, opened.state, *contents);
    link->withoutLocks = opened.withoutLocks;
  }
  return std::move(*contents);
}

BookLink ReadLink(const std::string& book, const BookState& state, const Contents& contents) {
  BookLink link;
  link.book = book;
  link.state = state;
  link.settings = contents.settings;
  // A book of the first version has no identity yet: it is the window's by its file alone.
  if (contents.formatVersion >= 2) {
    const auto id = contents.settings.find(kBookIdSetting);
    if (id != contents.settings.end()) link.id = id->second;
  }
  link.lastOperation = contents.lastOperation;
  link.lastId = contents.lastId;
  return link;
}

void Install(reg::Register& state, Contents&& contents) {
  ledger::Install(state, std::move(static_cast<ledger::Contents&>(contents)), std::string());
}

void OpenBook(reg::Register& state, const std::string& path, BookLink& link,
              const Progress& progress, FileSystem& files) {
  BookLink opened;
  Install(state, ReadBook(path, progress, files, nullptr, &opened));
  link = std::move(opened);
}

void OpenBook(reg::Register& state, const std::string& path, const Progress& progress,
              FileSystem& files) {
  Install(state, ReadBook(path, progress, files));
}

}  // namespace regfile::book
