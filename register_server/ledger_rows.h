// The rows a server ledger sends (its sizes, its entries, its journal, its settings) read into the
// engine's own types: the tables, the journal and the identities a book's reader gives, checked
// line by line as a book's are, since whatever a store holds may have been written by another
// program.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "copy_rows.h"
#include "register/journal.h"
#include "register_file/book/book.h"

namespace regserver {

// The row counts of the register and of the contributions table, and the row of the last
// registration.
struct LedgerSizes {
  int32_t registerRows = 2, contributionRows = 2, currentRow = 0;
  // Besides, as the read found them: the sessions of the program connected to the ledger (its
  // windows, this one among them), and whether this login may book operations.
  int64_t windows = 0;
  bool writable = true;
  bool operator==(const LedgerSizes&) const = default;
};

// The ledger read whole, as a book's reader gives a book, with the ledger's own numbers.
struct LedgerContents {
  regfile::book::Contents contents;
  // Each operation of contents.journal: its number in the ledger's order.
  std::vector<int64_t> numbers;
  // The last operation the ledger held (0 for none) and its identity: the next read asks for
  // those past it, and checks that the ledger still holds it.
  int64_t lastOperation = 0;
  reg::OperationId lastId;
  LedgerSizes sizes;
};

// The operations committed past the last one a reader held, in the ledger's order, with the
// sizes and settings as the ledger has them after the last.
struct LedgerIncrement {
  int64_t after = 0;  // the operations are those past this one ...
  int64_t last = 0;   // ... up to this one (as `after` where none came)
  // The identity of the operation `after` as the ledger holds it now (nothing where it holds
  // none of that number): a reader that knew another one holds a ledger this one does not
  // continue (restored from a copy, or another put in its place).
  std::optional<reg::OperationId> afterId;
  reg::OperationId lastId;  // of `last`, where an operation came
  // The operations (a reversal of an operation not among them names it by its identity:
  // Journal::ReversesElsewhere).
  reg::Journal journal;
  std::vector<int64_t> numbers;  // each operation's number in the ledger's order
  LedgerSizes sizes;
  std::map<std::string, std::string> settings;
};

// The four tables of a read, in the order the server sends them (a read of the operations past
// another has no entries).
enum class LedgerPart { Sizes, Entries, Journal, Settings };

// The columns of each part, as the server's queries give them (client.cpp holds the queries).
constexpr int kSizeColumns = 9;      // register_rows, contribution_rows, current_row, the last
                                     // row, posting and operation (for the progress), the
                                     // identity of the operation the read is past (bytea), the
                                     // program's sessions on the ledger, whether the login may
                                     // call the treasurers' functions (boolean)
constexpr int kEntryColumns = 10;    // as the table entries (the identity as bytea's \x...),
                                     // in any order
constexpr int kJournalColumns = 17;  // operation, the line's own number (0 for the operation's),
                                     // part (0 the operation, 1 a posting, 2 a line of texts),
                                     // then six integers and eight texts of the part's
constexpr int kSettingColumns = 2;

class LedgerRows {
 public:
  // `whole`: the entries come too (a whole read); `after`: the journal's rows are of the
  // operations past this one.
  LedgerRows(bool whole, int64_t after);

  // One row of `part`, as COPY's text gives it. Raises reg::Exception ("Реестр на сервере
  // повреждён: ...") for a row the ledger may not hold.
  void Row(LedgerPart part, std::string_view row);

  // How far the read has come: rows read of about Total().
  int64_t Done() const noexcept { return done_; }
  int64_t Total() const noexcept { return total_; }

  // After the last row: the ledger read whole (a whole read), or the increment.
  LedgerContents TakeWhole();
  LedgerIncrement TakeIncrement();

 private:
  [[noreturn]] void Damaged(std::string_view table, int64_t line, std::string_view what) const;
  void Sizes();
  void Entry();
  void JournalRow();
  void Setting();
  void EndOperation();
  void Finish();
  // The field as an integer of the given bounds, or nothing for NULL.
  std::optional<int64_t> Bounded(int field, int64_t low, int64_t high, std::string_view table,
                                 int64_t line, std::string_view what) const;
  std::optional<int32_t> Int32(int field, std::string_view table, int64_t line) const;
  // A number field into `cell` as its text (empty for NULL).
  void Number(int field, reg::CellText& cell, std::string_view table, int64_t line) const;
  // A text field in Windows-1251, into `cell` (empty for NULL).
  void Text(int field, reg::CellText& cell, std::string_view table, int64_t line);
  // A field of 16 bytes (bytea), into its two halves; false for another.
  bool Bytes128(int field, uint64_t& high, uint64_t& low) const;
  reg::EntryId Entry(int field, std::string_view table, int64_t line, bool required) const;

  const bool whole_;
  const int64_t after_;
  CopyRow fields_;
  std::string text_;  // the last text made Windows-1251

  LedgerSizes sizes_;
  bool sized_ = false;
  int64_t total_ = 0, done_ = 0;
  int64_t lastRow_ = 0;
  std::vector<bool> blocks_;  // the blocks of 1,024 rows the entries touched
  int64_t lastOperation_ = 0;
  reg::OperationId lastId_;
  std::optional<reg::OperationId> afterId_;
  int64_t entryLines_ = 0;
  int64_t bytes_ = 0;       // of the rows read
  int64_t blockBytes_ = 0;  // the tables' blocks their rows take

  regfile::book::Contents contents_;
  reg::Journal journal_;  // an increment's
  std::vector<int64_t> numbers_;
  std::map<std::string, std::string> settings_;
  std::vector<std::pair<std::size_t, reg::OperationId>> reversals_;

  // The operation being read: its rows come one after another.
  struct Open {
    bool active = false;
    bool edit = false;  // an "Изменение": two lines of texts, no postings
    int64_t operation = 0;
    reg::OperationKind kind = reg::OperationKind::Payment;
    std::optional<reg::OperationId> reverses;
    int64_t lastPosting = 0, lastLine = 0;
    bool texts = false;  // a registration's texts came
    reg::FileOpenedDetail opened;
    reg::EntryEdit entryEdit;  // an edit's texts, or an edit's reversal's
    int editLines = 0;
  } open_;
  reg::CellText name_;  // the last posting's name, shared while it repeats
  std::string nameUtf8_, nameText_;
  bool named_ = false;  // name_ holds nameText_
};

}  // namespace regserver
