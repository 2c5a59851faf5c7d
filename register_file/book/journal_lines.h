// The journal in a book (the `operations`, `postings` and `entry_texts` tables; a version 2 book's
// `journal` table of flat lines) and its settings (the `settings` table): written from the
// window's journal, and read back into one, every line checked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "book/book.h"
#include "book/connection.h"
#include "book/row_writer.h"
#include "register/journal.h"

namespace regfile::book {

// Appends operations to the book's journal one by one, after the book's last, the first numbered
// `firstOperation` in the book's order: an operation's line, then its postings, then its end
// (what it reverses, and a registration's texts with the row and identity of its first posting).
// Rows go in many to a statement; Flush writes what is held back.
class JournalWriter {
 public:
  JournalWriter(const Connection& db, int64_t firstOperation);
  // Operation `op` of `from` (its kind, identity, time, date, note, author, a file's detail);
  // returns its number in the book's order. `from` stays as it is until End.
  int64_t Begin(const reg::Journal& from, std::size_t op);
  void Post(const reg::Posting& posting);
  // The texts the operation begun (an edit, or its reversal) changed: its two lines of texts.
  void Edited(const reg::EntryEdit& edit);
  void End(const reg::OperationId* reverses);
  // The postings held back written, so that a statement of the caller's that appends postings
  // comes after them.
  void FlushPostings();
  void Flush();
  // The number the operation begun last has, and the next will have.
  int64_t Current() const noexcept { return operation_; }
  int64_t Next() const noexcept { return next_; }
  int64_t Posted() const noexcept { return posted_count_; }

 private:
  Field* Text(int64_t row, const reg::CellText* const (&four)[4]);

  Rows operations_, postings_, texts_;
  int64_t next_;
  int64_t operation_ = 0;
  const reg::Journal* from_ = nullptr;
  std::size_t op_ = 0;
  Field* line_ = nullptr;
  bool posted_ = false;
  reg::Posting first_;
  int64_t posted_count_ = 0;
  // The last name made UTF-8: the postings of one entry repeat it.
  std::string name_;
  std::string_view lastName_;
  bool named_ = false;
};

// Appends operations firstOp .. journal.Size() - 1 to the book's operations, their postings and
// the texts they wrote after the book's last (SQLite numbers those), the first operation numbered
// `firstOperation` in the book's order. A registration taken back before any save, and its
// taking back, are left out.
// `progress` is told the number of postings written every few thousand.
void WriteJournal(const Connection& db, const reg::Journal& journal, std::size_t firstOp,
                  int64_t firstOperation,
                  const std::function<void(int64_t postingsWritten)>& progress = {});

// Writes the settings (names in ASCII, values Windows-1251, stored as UTF-8).
void WriteSettings(const Connection& db, const std::map<std::string, std::string>& settings);

// One line of the journal as read from a book, its texts in Windows-1251 (checked by the reader).
struct JournalLine {
  int64_t line = 0, operation = 0;
  std::string_view id, kind, time, reverses;  // reverses empty for NULL
  bool hasRow = false;
  int32_t row = 0;
  reg::CellValue number;
  reg::CellText name;
  bool hasContribution = false;
  int contribution = 0;
  reg::CellValue before, after;
  bool hasDelta = false;
  int64_t delta = 0;
  reg::CellText origin, entryDate, exitDate;
  std::string_view file;  // UTF-8
};

// Builds a journal from its lines, given in the order of `line`: the lines of one operation come
// one after another, operations in increasing order. Raises reg::Exception ("Книга повреждена:
// журнал, строка N: ...") for a line that breaks the format.
// Links each reversal to the operation it names (`reversals`: the reversal and the identity it
// names), every operation's identity checked to be once in the journal. A reversal naming an
// operation no longer in the journal keeps the name. Raises reg::Exception ("Книга повреждена:
// журнал: ...") for a reversal the format does not allow.
void LinkReversals(reg::Journal& journal,
                   const std::vector<std::pair<std::size_t, reg::OperationId>>& reversals);

class JournalReader {
 public:
  explicit JournalReader(reg::Journal& journal) : journal_(journal) {}
  void Add(const JournalLine& line);
  // Ends the last operation and resolves what the reversals reverse.
  void Finish();

 private:
  [[noreturn]] void Damaged(int64_t line, const std::string& what) const;
  void EndOperation();

  reg::Journal& journal_;
  bool open_ = false;
  int64_t operation_ = 0, firstLine_ = 0;
  std::string id_, kind_, time_, reverses_, file_;
  reg::OperationKind opKind_ = reg::OperationKind::Payment;
  bool postings_ = false, bare_ = false;
  // A file opened: its detail, built line by line.
  reg::FileOpenedDetail opened_;
  bool counts_ = false;
  // Reversals and the identities they name, resolved at the end.
  std::vector<std::pair<std::size_t, reg::OperationId>> reversals_;
};

}  // namespace regfile::book
