// Saving a book, three ways. To the window's own book: SQLite's own write transaction on the file
// in place, the window's operations applied to the book as it is now (operations.h). To a name
// where no book is: a new book written whole beside it and put in its place in one step, as every
// save of the program does. Over any other database file: the new book written whole in work
// space, then copied over the file's pages in one SQLite transaction on it (others' SQLite
// connections see one commit, never a file replaced under them).
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

#include "book/book.h"
#include "book/format.h"
#include "book/schema_checks.h"
#include "book/journal_lines.h"
#include "book/operations.h"
#include "book/reader.h"
#include "book/read_connection.h"
#include "book/rows.h"
#include "book/shared_book.h"
#include "book/side_files.h"
#include "book/sqlite_memory.h"
#include "book/structure.h"
#include "book/writer.h"
#include "files/safe_save.h"
#include "ledger/take.h"
#include "register/cp1251.h"

namespace regfile::book {

namespace {

constexpr uint32_t kPageSize = 65536;
// SQLite's steps allowed a save for each line it writes (an operation, a posting, a text, an
// identity): applying it, writing it, and reading it back with the book.
constexpr int64_t kSaveStepsPerLine = 2000;

// What is at a save's target before the save.
struct Target {
  bool exists = false;
  bool database = false;  // an SQLite database, or an empty file (which SQLite takes for one)
  bool withoutLocks = false;
  uint32_t pageSize = 0;  // the database's, 0 for none
};

Target Look(FileSystem& files, const std::string& target) {
  Target found;
  std::unique_ptr<SharedFile> file;
  const int opened = files.OpenForReading(target, file);
  if (opened == kFileNotFound) return found;
  Check(opened);
  // Closed before SQLite opens the file: the system drops a process's locks on a file with any
  // descriptor of it closed.
  const CloseOnExit closer{file};
  found.exists = true;
  uint64_t size = 0;
  Check(file->Size(size));
  found.database = size == 0 || StartsAsDatabase(*file);
  unsigned char header[18] = {};
  std::size_t got = 0;
  if (found.database && file->ReadAt(header, sizeof header, 0, got) == kOk && got == sizeof header) {
    found.pageSize =
        header[16] == 0 && header[17] == 1 ? 65536 : uint32_t{header[16]} << 8 | header[17];
  }
  found.withoutLocks = file->Lock(LockLevel::Shared) == kNoLocks;
  file->Lock(LockLevel::None);
  return found;
}

[[noreturn]] void RefuseWithoutLocks() {
  RaiseCode(kNoLocks, ": книгу в этой папке нельзя изменить, не рискуя записью другой программы, "
                      "которая её открыла. Книга не тронута; сохраните её как новую книгу, под "
                      "другим именем");
}

// A new book where no file is: written whole beside the name, put in its place in one step.
void SaveNew(const reg::Register& state, const std::string& id, const std::string& path,
             const std::string& target, BookLink& link, const Progress& progress,
             FileSystem& files) {
  BookLink saved;
  saved.book = target;
  saved.id = id;
  SaveSteps steps;
  steps.write = [&](SharedFile& file) {
    {
      const WholeBook book(file, state, id, progress, kPageSize);
    }
    // The state the new book is in: its file, and page 1's change counter.
    Check(file.Stamp(saved.state.file));
    unsigned char counter[4] = {};
    std::size_t got = 0;
    Check(file.ReadAt(counter, sizeof counter, 24, got));
    saved.state.counter = uint32_t{counter[0]} << 24 | uint32_t{counter[1]} << 16 |
                          uint32_t{counter[2]} << 8 | counter[3];
  };
  steps.check = [&] { CheckRows(state); };
  // A rollback journal or log a tool left with a book no longer there would be played over the new
  // one.
  steps.placed = [&](const std::string& placed, SharedFile*) { DropLeftSideFiles(files, placed); };
  steps.waiting = [&](int64_t waited, int64_t limit) {
    if (progress) progress(waited, limit);
  };
  SaveReplacing(path, files, steps);
  link = std::move(saved);
}

// The file is another database than the window's book (or an empty file): its pages replaced by
// the new book's in one SQLite transaction on it.
void Replace(const reg::Register& state, const std::string& id, SharedBook& shared,
             const std::string& target, uint32_t pageSize, BookLink& link,
             const Progress& progress, FileSystem& files) {
  CheckRows(state);
  std::unique_ptr<SharedFile> space;
  Check(files.CreateTemporary(space));
  const CloseOnExit closer{space};
  // The book's pages as the file has them: SQLite copies pages of one size into a file with a
  // log.
  const WholeBook book(*space, state, id, progress, pageSize ? pageSize : kPageSize);
  BookLink saved;
  saved.book = target;
  saved.id = id;
  saved.state = shared.CopyFrom(book.Handle());
  link = std::move(saved);
}

// The value of a book's setting, "" where it has none (the last line of a name wins).
std::string SettingOf(const Connection& db, const char* name) {
  const Statement s =
      db.Prepare("SELECT value FROM settings NOT INDEXED WHERE name = ?1 ORDER BY rowid DESC");
  Sqlite().bind_text(s.get(), 1, name, -1, SQLITE_STATIC);
  return db.Step(s.get()) ? ColumnText(s.get(), 0) : std::string();
}

// A book of an earlier version made one of the current version, in the save's transaction. Version
// 1 gains the entries' identities and the journal's and the settings' tables; version 2 the
// identities, and its journal's flat lines go into the operations, postings and texts tables
// (in their order), the old table then dropped for the view of the same name. The entries'
// identities are written where the window gave them (WriteEntryIds).
void Upgrade(const Connection& db, int version) {
  db.Execute("ALTER TABLE entries ADD COLUMN id BLOB");
  for (const TableLayout& table : kTables) {
    if (table.name == kOperationsTable.name || table.name == kPostingsTable.name ||
        table.name == kEntryTextsTable.name || (version < 2 && table.name == kSettingsTable.name))
      db.Execute(CreateStatement(table));
  }
  if (version == 2) {
    // Every line of one operation repeats its identity, kind, time, reverses and file (the reader
    // checks it); a file opened has one line without a row giving its row counts.
    db.Execute(
        "INSERT INTO operations (operation, id, kind, time, date, reverses, file, rows_before, "
        "rows_after) "
        "SELECT operation, id, kind, time, substr(time, 1, 10), reverses, file, "
        "max(CASE WHEN row IS NULL AND contribution IS NULL THEN before END), "
        "max(CASE WHEN row IS NULL AND contribution IS NULL THEN after END) "
        "FROM journal GROUP BY operation ORDER BY operation");
    db.Execute(
        "INSERT INTO postings (operation, row, number, full_name, contribution, before, after, "
        "delta) "
        "SELECT operation, row, number, full_name, contribution, before, after, delta "
        "FROM journal WHERE contribution IS NOT NULL ORDER BY line");
    // A registration's texts are on its first line; a file opened has a line for each row it
    // wrote.
    db.Execute(
        "INSERT INTO entry_texts (operation, row, number, full_name, origin, entry_date, "
        "exit_date) "
        "SELECT operation, row, number, full_name, origin, entry_date, exit_date FROM journal "
        "WHERE (kind = 'Открыт файл' AND row IS NOT NULL AND contribution IS NULL) OR "
        "line IN (SELECT min(line) FROM journal WHERE kind = 'Начисление' AND "
        "contribution IS NOT NULL GROUP BY operation) ORDER BY line");
    db.Execute("DROP TABLE journal");
  }
  db.Execute(kJournalViewSql);
  db.Execute("PRAGMA user_version = " + std::to_string(kFormatVersion));
}

// The window's settings that differ from those it last read or wrote (the identity among them),
// each name's line replaced: a setting the window did not change keeps whatever the book holds.
void WriteWindowSettings(const Connection& db, const std::map<std::string, std::string>& settings,
                         const std::map<std::string, std::string>& known) {
  const Statement remove = db.Prepare("DELETE FROM settings WHERE name = ?1");
  const Statement add = db.Prepare("INSERT INTO settings (name, value) VALUES (?1, ?2)");
  std::string value;
  for (const auto& [name, text] : reg::merge::SettingsToWrite(settings, known)) {
    Sqlite().bind_text(remove.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    db.Run(remove.get());
    reg::cp1251::ToUtf8(text, value);
    Sqlite().bind_text(add.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    Sqlite().bind_text(add.get(), 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    db.Run(add.get());
  }
}

// The last operation of the book's journal (its number and identity; 0 for none), and whether
// the journal holds the operation `number` of identity `id` there (0: nothing to hold).
struct History {
  int64_t last = 0;
  reg::OperationId lastId;
};
History HistoryOf(const Connection& db, int version) {
  History h;
  if (version < 2) return h;
  const Statement s = db.Prepare(version == 2 ? "SELECT operation, id FROM journal ORDER BY line DESC LIMIT 1"
                                              : "SELECT operation, id FROM operations ORDER BY operation DESC LIMIT 1");
  if (db.Step(s.get())) {
    h.last = Sqlite().column_int64(s.get(), 0);
    h.lastId = reg::OperationId::FromHex(ColumnText(s.get(), 1)).value_or(reg::OperationId{});
  }
  return h;
}
bool Holds(const Connection& db, int version, int64_t number, const reg::OperationId& id) {
  if (number == 0) return true;
  if (version < 2) return false;
  const Statement s = db.Prepare(version == 2 ? "SELECT id FROM journal WHERE operation = ?1 LIMIT 1"
                                              : "SELECT id FROM operations WHERE operation = ?1");
  Sqlite().bind_int64(s.get(), 1, number);
  return db.Step(s.get()) && reg::OperationId::FromHex(ColumnText(s.get(), 0)) == id;
}

// A book written whole from the window's tables, journal and settings, of the identity `id`: all
// of the window's is in it.
void WrittenWhole(const reg::Register& state, bool window, Saved& saved, const std::string& id) {
  if (!window) return;
  std::map<std::string, std::string> settings = state.settings;
  settings[kBookIdSetting] = id;
  saved.link.settings = settings;
  saved.committed.settings = std::move(settings);
}

// The last operation of a book written whole from `state`'s journal (numbered from 1 in its
// order, without a registration taken back and its taking back): its number and identity.
void WholeHistory(const reg::Register& state, BookLink& link) {
  const reg::Journal& journal = state.journal;
  link.lastOperation = 0;
  for (std::size_t op = 0; op < journal.Size(); ++op) {
    const reg::Journal::Operation& o = journal.At(op);
    if (o.takesBack || (o.kind == reg::OperationKind::Charge && o.reversedBy != reg::Journal::kNone &&
                        journal.At(o.reversedBy).takesBack)) {
      continue;
    }
    ++link.lastOperation;
    link.lastId = o.id;
  }
}

// A failed step of the file access during a book's save, told in the program's words with the
// file's name: the file access's own messages are the English words of the register file's format.
[[noreturn]] void TellFailedStep(const reg::EInOutError& e, const std::string& path) {
  // Only the English words alone: a message of the program's own (a lock another program holds,
  // a copy kept) says more already. A system's own code is shown as "I/O error %d".
  const bool other = e.Message() == "I/O error " + std::to_string(e.ErrorCode);
  if (!e.Utf8Message().empty() || (!other && e.Message() != IoMessage(e.ErrorCode))) throw;
  std::string why = "ошибка ввода-вывода " + std::to_string(e.ErrorCode);
  if (!other) {
    switch (e.ErrorCode) {
      case kDiskFull:
        why = "на диске не хватило места";
        break;
      case kAccessDenied:
        why = "нет права записать файл (он или его папка только для чтения)";
        break;
      case kInvalidFilename:
        why = "такой папки нет или имя файла недопустимо";
        break;
      case kFileNotFound:
        why = "файла нет";
        break;
      case kTooManyOpenFiles:
        why = "в системе открыто слишком много файлов";
        break;
      default:
        break;
    }
  }
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string utf8 =
      "Книга «" + name + "» не сохранена: " + why + ". Файл остался таким, каким был";
  throw reg::EInOutError(e.ErrorCode, reg::cp1251::FromUtf8(utf8), utf8);
}

Saved Save(const reg::Register& state, bool window, const std::string& path,
           const BookLink& link, const Progress& progress, FileSystem& files,
           const std::function<bool()>& replaceOther,
           const std::function<bool(const std::string&)>& ask);

}  // namespace

Saved SaveBookOf(const reg::Register& state, bool window, const std::string& path,
                 const BookLink& link, const Progress& progress, FileSystem& files,
                 const std::function<bool()>& replaceOther,
                 const std::function<bool(const std::string&)>& ask) {
  try {
    return Save(state, window, path, link, progress, files, replaceOther, ask);
  } catch (const reg::EInOutError& e) {
    TellFailedStep(e, path);
  }
}

namespace {

Saved Save(const reg::Register& state, bool window, const std::string& path,
           const BookLink& link, const Progress& progress, FileSystem& files,
           const std::function<bool()>& replaceOther,
           const std::function<bool(const std::string&)>& ask) {
  Sqlite();  // a missing or outdated SQLite is told before any file is touched
  std::string target;
  Check(files.ResolveSaveTarget(path, target));
  Check(files.CheckWritable(target, SaveAccess::InPlace));
  const Target found = Look(files, target);
  if (found.exists && found.withoutLocks) RefuseWithoutLocks();
  // A book written whole is a new book, of an identity of its own.
  const std::string newId = reg::OperationId::Random().Hex();
  Saved saved;
  if (!found.exists || !found.database) {
    // No program uses a database there: a new file in its place, as any file is saved.
    SaveNew(state, newId, path, target, saved.link, progress, files);
    WrittenWhole(state, window, saved, newId);
    WholeHistory(state, saved.link);
    saved.committed.token = ledger::Token::Of(kBookKind, saved.link);
    return saved;
  }

  SharedBook shared(target, SharedBook::Access::Write, files, progress);
  shared.BeginWrite();
  // Whether it is the window's book: a book whose structure holds, of the window's identity (a
  // book the window read as version 1: the very file, whatever wrote it since). A book no one
  // wrote since the window read or wrote it has the trees the window read or wrote: its schema
  // alone is walked again (SQLite parses it), and its size as SQLite counts it bounds the save;
  // where its journal's last line is not the one the window knows (a copy of the book put in its
  // place with the same change counter), it is walked whole after all.
  bool unchanged = window && !link.Empty() && shared.State() == link.state;
  std::optional<SharedConnection> db;
  int version = 0;
  uint64_t bytes = 0;
  std::string id;
  History history;
  std::exception_ptr unreadable;
  for (;;) {
    try {
      const PageLayout layout = unchanged ? CheckSchemaPages(shared.Snapshot(), progress)
                                          : CheckPages(shared.Snapshot(), progress);
      CheckDefinitions(layout);
      bytes = unchanged ? uint64_t{layout.pageCount} * layout.pageSize : layout.Bytes();
      // SQLite's memory while it parses and checks the schema, bounded as an open bounds it.
      const SqliteMemory memory(kSqliteMemoryFloor +
                                kSqliteMemoryPerByte * static_cast<int64_t>(bytes));
      db.emplace(shared, bytes, progress, &memory);
      version = CheckIdentity(*db);
      CheckStructure(*db, version);
      if (version >= 2) id = SettingOf(*db, kBookIdSetting);
      history = HistoryOf(*db, version);
      db->Budgeted(nullptr);
    } catch (const reg::Exception&) {
      unreadable = std::current_exception();
      db.reset();
    }
    if (unchanged && !unreadable &&
        (history.last != link.lastOperation || !(history.lastId == link.lastId))) {
      unchanged = false;
      db.reset();
      continue;
    }
    break;
  }
  const bool sameFile = !link.Empty() && shared.State().file.SameFile(link.state.file);
  const bool ours =
      window && !link.Empty() && (link.id.empty() ? sameFile : !unreadable && id == link.id);
  // The window's own file that can no longer be read (a tool made it damaged or too complex), or
  // a file that cannot be read put under its book's name (a tool's copy of the book renamed into
  // its place, a synchronised folder's: whose book it is cannot be read): refused as an open
  // refuses it, never written over with the window's tables, which would drop whatever others
  // wrote into it since.
  const bool itsName = !link.Empty() && target == link.book;
  if (!ours && unreadable && window && (sameFile || itsName)) std::rethrow_exception(unreadable);
  // Another book now stands there (another program saved another book under that name, or gave
  // it another identity): its contents go only where the user says so.
  if (!ours && window && (sameFile || itsName) && replaceOther && !replaceOther())
    throw reg::Cancelled();
  if (!ours) {
    db.reset();
    Replace(state, newId, shared, target, found.pageSize, saved.link, progress, files);
    WrittenWhole(state, window, saved, newId);
    WholeHistory(state, saved.link);
    saved.committed.token = ledger::Token::Of(kBookKind, saved.link);
    return saved;
  }
  if (link.withoutLocks) RefuseWithoutLocks();
  if (unreadable) std::rethrow_exception(unreadable);

  // A book whose journal does not continue the one the window read (a copy of an older state put
  // in its place, a backup restored, another branch of it): read again before anything of the
  // window's is applied.
  if (!Holds(*db, version, link.lastOperation, link.lastId)) {
    Contents back = ReadTables(*db, bytes, version);
    db.reset();
    shared.End();
    saved.link = ReadLink(target, shared.State(), back);
    saved.committed.readAgain = true;
    saved.committed.token = ledger::Token::Of(kBookKind, saved.link);
    saved.committed.now = std::move(static_cast<ledger::Contents&>(back));
    return saved;
  }

  // The window's unsaved operations: their postings (for the progress) and every line they write.
  // The save's own statements cost SQLite's steps in proportion to them, not to the book found:
  // a small book takes in a large register's registrations or reset.
  const reg::Journal& journal = state.journal;
  int64_t lines = static_cast<int64_t>(state.entryIds.Unwritten().size());
  for (std::size_t op = journal.Saved(); op < journal.Size(); ++op) {
    lines += 1 + static_cast<int64_t>(journal.EndPosting(op) - journal.FirstPosting(op));
    if (const reg::FileOpenedDetail* opened = journal.FileOpened(op))
      lines += static_cast<int64_t>(opened->written.size());
    if (journal.Edit(op)) lines += 2;
  }
  // A reset's postings made from the book's cells: as many as its rows hold.
  db->AllowMoreSteps(kSaveStepsPerLine * lines);
  if (version < kFormatVersion) Upgrade(*db, version);
  // The window's identities of entries the book held without one, first: the operations'
  // postings name the members by them.
  WriteEntryIds(state, *db);
  // The journal's operations after the book's last: numbered on from there.
  const Statement last = db->Prepare("SELECT coalesce(max(operation), 0) + 1 FROM operations");
  const int64_t next = db->Step(last.get()) ? Sqlite().column_int64(last.get(), 0) : 1;
  // The progress of many operations: their postings applied and written (Cancel leaves the book
  // untouched and the operations unsaved).
  Merged merged = ApplyOperations(journal, state.entryIds, *db, unchanged, next, progress, ask);
  if (!merged.outcome.refusals.empty()) {
    const std::string message = RefusalMessage(journal, merged.outcome.refusals);
    throw NotApplied(reg::cp1251::FromUtf8(message), message, std::move(merged.outcome.refusals));
  }
  SaveMirrorCopy(state, *db);
  if (id.empty()) id = newId;
  std::map<std::string, std::string> settings = state.settings;
  settings[kBookIdSetting] = id;
  WriteWindowSettings(*db, settings, link.settings);
  // Others wrote the book since the window read it: the book as the save leaves it is read back
  // within the transaction (no one writes it meanwhile), for the window to show it.
  std::optional<Contents> back;
  if (!unchanged) back = ReadTables(*db, bytes, kFormatVersion);
  db.reset();
  const BookState written = shared.Commit();
  shared.End();
  saved.link.book = target;
  saved.link.id = id;
  saved.link.state = written;
  saved.link.settings = back ? back->settings : settings;
  if (merged.lastOperation > 0) {
    saved.link.lastOperation = merged.lastOperation;
    saved.link.lastId = merged.lastId;
  } else {
    saved.link.lastOperation = history.last;
    saved.link.lastId = history.lastId;
  }
  if (back) {
    saved.link.lastOperation = back->lastOperation;
    saved.link.lastId = back->lastId;
    saved.committed.now = std::move(static_cast<ledger::Contents&>(*back));
  } else {
    saved.committed.settings = std::move(settings);
    saved.committed.copied = merged.outcome.written;
  }
  saved.committed.notes = Notes(journal, merged.outcome);
  saved.committed.token = ledger::Token::Of(kBookKind, saved.link);
  saved.merged = std::move(merged.outcome);
  return saved;
}

}  // namespace

SaveOutcome TakeSaved(reg::Register& window, Saved&& saved) {
  SaveOutcome outcome;
  outcome.notes = saved.committed.notes;
  outcome.merged = std::move(saved.merged);
  ledger::Taken taken = ledger::Take(window, std::move(saved.committed));
  outcome.tookIn = taken.whole;
  outcome.othersOperations = taken.othersOperations;
  outcome.changedCells = taken.changedCells;
  outcome.readAgain = taken.readAgain;
  outcome.reapplied = std::move(taken.reapplied);
  return outcome;
}

SaveOutcome SaveBook(reg::Register& state, const std::string& path, BookLink& link,
                     const Progress& progress, FileSystem& files,
                     const std::function<bool()>& replaceOther,
                     const std::function<bool(const std::string&)>& ask) {
  Saved saved = SaveBookOf(state, true, path, link, progress, files, replaceOther, ask);
  link = saved.link;
  return TakeSaved(state, std::move(saved));
}

void SaveBook(const reg::Register& state, const std::string& path, const Progress& progress,
              FileSystem& files) {
  SaveBookOf(state, false, path, BookLink(), progress, files, {});
}

}  // namespace regfile::book

