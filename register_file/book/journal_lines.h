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
#include "register/journal.h"

namespace regfile::book {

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
