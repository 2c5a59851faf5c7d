// The program's whole data: the register, contributions and report tables and the few values the
// window's commands share, with the commands that change them. Texts are Windows-1251 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <deque>
#include <string_view>
#include <vector>

#include "journal.h"
#include "payment_detail.h"
#include "table.h"

namespace reg {

struct ChargePlan;

// Interface texts, in Windows-1251.
struct Texts {
  static const std::array<std::string, 5>& RegisterHeaders();
  static const std::array<std::string, 6>& ContributionHeaders();
  static const std::array<std::string, 2>& ReportHeaders();
  // The items of the contribution chooser, in order: item i selects contributions column i + 3.
  static const std::array<std::string, 3>& ContributionItems();
  // The start texts of the registration's four fields: "Ф.И.О.", "Откуда", "Дата входа",
  // "Дата выхода".
  static const std::array<std::string, 4>& StartTexts();
  // The reference date from which the first-of-month rule is decided.
  static constexpr std::string_view kReferenceDate = "1.11.2009";
};

// Values shared by the window's commands for the whole run.
struct WindowValues {
  int32_t CurRow = 0;
  std::string RefDate;
  std::string DayText;
  uint8_t FirstOfMonth = 0;
  int32_t Dues = 0;
};

// The four texts of a new entry, as the edit fields hold them.
struct EntryTexts {
  std::string_view name, origin, entryDate, exitDate;
};

// Each register row's member identity (none for the header row and rows that hold no entry),
// and the rows given one here that the window's book does not hold yet (an entry read from a book
// written before identities, or by a tool that left the identity out).
class EntryIds {
 public:
  EntryId Of(int32_t row) const {
    if (row < 0) return {};
    const auto block = static_cast<std::size_t>(row) / kBlockRows;
    if (block >= blocks_.size() || blocks_[block].empty()) return {};
    return blocks_[block][static_cast<std::size_t>(row) % kBlockRows];
  }
  void Set(int32_t row, const EntryId& id);
  // Gives row `row` a new identity, one the book does not hold yet.
  void Give(int32_t row) {
    Set(row, EntryId::Random());
    unwritten_.push_back(row);
  }
  // The row that holds `id`, or -1 (a search through every row).
  int32_t RowOf(const EntryId& id) const;
  // Calls `each(row, id)` for every row that has an identity, in the order of rows.
  template <typename F>
  void ForEach(F&& each) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      for (std::size_t i = 0; i < blocks_[b].size(); ++i) {
        if (!blocks_[b][i].Empty()) each(static_cast<int32_t>(b * kBlockRows + i), blocks_[b][i]);
      }
    }
  }
  const std::vector<int32_t>& Unwritten() const noexcept { return unwritten_; }
  void Written() { unwritten_.clear(); }
  void Clear() {
    blocks_.clear();
    unwritten_.clear();
  }

 private:
  // Rows in blocks, a block only where a row of it has an identity: memory in proportion to the
  // entries, however far apart their rows are.
  static constexpr std::size_t kBlockRows = 1024;
  std::vector<std::vector<EntryId>> blocks_;
  std::vector<int32_t> unwritten_;
};

class Register {
 public:
  Table StringGrid1{5, 2};  // register: number, name, origin, entry date, exit date
  Table StringGrid2{6, 5};  // contributions: number, name, origin, three contributions
  Table StringGrid3{2, 2};  // report: number, name
  WindowValues values;
  // Every operation on the contributions, with the postings of the cells it changed.
  Journal journal;
  // Named values kept with the ledger in a book (the statement's settings, the book's identity):
  // names in ASCII, values Windows-1251 text. A book keeps them in its `settings` table; a .bd
  // file keeps none.
  std::map<std::string, std::string> settings;
  // The identity of the member of each register row.
  EntryIds entryIds;
  // Who makes this window's operations: the system's user name (UTF-8), set at start-up.
  std::string author;
  // The local time an operation is given (tests set a clock of their own).
  std::function<LocalTime()> Clock = LocalTime::Now;

  // The system's user name, as the journal records who made an operation ("" where the system
  // tells none).
  static std::string SystemUserName();

  // Start-up: headers, values and the first-of-month rule. `today` is today's date in the
  // system's short date format; the window shows it, the rule uses the fixed reference date.
  void FormCreate(std::string_view today);
  // Sets RefDate and decides FirstOfMonth from it: 1 exactly when its day is the single digit 1.
  void ApplyReferenceDate(std::string_view refDate);

  // Adds one entry at the entry row, with its contributions row (dues charged when FirstOfMonth).
  void Button1Click(const EntryTexts& entry);
  // Copies numbers, names and origins of the register into the contributions table.
  void TabbedNotebook1Change();
  // Adds the amount to the chosen contribution (item 0..2, -1 for none) of the row.
  void Button2Click(std::string_view rowText, int itemIndex, std::string_view amountText);
  // The same, the amount's operation dated and noted as `detail` says.
  void Button2Click(std::string_view rowText, int itemIndex, std::string_view amountText,
                    const PaymentDetail& detail);
  // Sets every contribution of rows 1 to the last to "0".
  void Button3Click();

  // "Начислить взносы...": books `plan` (PlanMonthCharge of these tables, month_charge.h) as one
  // operation "Начисление за месяц" dated the month's first day, a posting for each amount that is
  // not 0 of each member it charges (an empty cell counting 0), and keeps its amounts among the
  // named values as the last ones used. Raises reg::Exception naming the member whose cell would
  // leave 32 bits, EConvertError for a cell that holds no amount; nothing changes then. Returns
  // the operation.
  std::size_t ChargeMonth(const ChargePlan& plan);
  // "Изменить запись...": sets the four texts of the entry in register row `row` (1 to RowCount -
  // 2) as one operation "Изменение" with the texts before and after; the entry keeps its row,
  // number and identity, and the contributions table's copies follow at the next mirror copy.
  // Nothing when no text changes. Raises reg::Exception for a row that holds no entry.
  std::optional<std::size_t> EditEntry(int32_t row, const EntryTexts& texts);

  // Reverses operation `op` of the journal ("Сторно"): appends a reversal whose postings undo
  // its changes on today's cells (a cell a reset turned from empty into "0", and that still
  // holds "0", becomes empty again) and writes them. A registration that can still be taken back
  // (TakeBackAllowed) is taken back whole instead. Raises reg::Exception for an operation that
  // cannot be reversed (a reversal, one reversed already, a file opened), EConvertError for a
  // cell that holds no amount now, EIntOverflow for a sum that leaves 32 bits; nothing changes
  // then. An edit's reversal puts back the texts it changed, where the entry still holds the texts
  // it wrote (a later edit of the same text is reversed first). Returns the reversal's index.
  std::size_t Reverse(std::size_t op);
  // Whether the registration whose dues are operation `op` can still be taken back: it is not
  // saved, no later command changed a cell or a text of its row, and its row is still the newest
  // entry (the row counts and CurRow as it left them).
  bool TakeBackAllowed(std::size_t op) const;
  // The operation "Отменить" reverses: the newest operation of this window's commands since a
  // book was last opened (a charge, an amount added, a reset, a month's charge or an edit) that is
  // not reversed; nothing when there is none.
  std::optional<std::size_t> NewestUndoable() const;
  // Reverses NewestUndoable(); a registration that can no longer be taken back is refused (its
  // dues can be reversed from the journal). Returns the reversal, or nothing when there was
  // nothing to undo.
  std::optional<std::size_t> Undo();

  // Records a register file opened over the register (the register's row count before it is
  // given; the texts it wrote are the register's rows 1 .. RowCount - 2 now).
  void RecordFileOpened(std::string fileNameUtf8, int32_t rowCountBefore);
  // After a book is opened: appends one "Остаток" operation with a posting for every
  // contributions cell that differs from what the journal leads to (every balance, for a book
  // without a journal), and sets the journal's floor of undo after it. Nothing when none differs.
  void AppendBalancesFound();
  // The values the journal leads to for each contributions cell: a table of the three
  // contributions (columns 0 to 2) by row.
  Table JournalBalances() const;

  // Takes the operations not yet committed (Saved() on) back out of the tables and the journal,
  // the newest first, as if they had never been made: each posting's cell as it was before it, a
  // registration's row, row counts, CurRow and identity as before it. (A register file opened
  // leaves its texts: a store that commits every operation at once never holds one uncommitted.)
  // The rows it changed are added to `changedRows` (register rows and contributions rows alike).
  void WithdrawUnsaved(std::vector<int32_t>& changedRows);

  // The journal was saved in a book: every operation is in it, and no registration can be taken
  // back any more.
  void JournalSaved() {
    journal.MarkSaved();
    takeBacks_.clear();
    oldCells_.clear();
  }

 private:
  // What a registration overwrote, to take it back while it is unsaved: the contributions
  // table's row count and CurRow before it (the register's was its row + 1), and the cells of its
  // row that were not empty (oldCells_ firstOld .. endOld - 1).
  struct TakeBack {
    uint32_t op;
    int32_t row;
    int32_t contributionRows, curRow;
    std::size_t firstOld, endOld;
    EntryId oldId;  // the row's identity before it
  };
  struct OldCell {
    bool contributions;  // a cell of the contributions table, else of the register
    uint8_t col;
    CellText text;
  };
  // Begins an operation of this window's, at the clock's time, by its author.
  void BeginOperation(OperationKind kind);
  const TakeBack* TakeBackOf(std::size_t op) const;
  // The text a cell of the registration's row held before it.
  std::string_view OldText(const TakeBack& back, bool contributions, int32_t col) const;
  std::size_t TakeBackRegistration(const TakeBack& back);
  // The cells, row counts, CurRow and identity of a registration's row as they were before it.
  void RestoreBefore(const TakeBack& back);
  std::size_t ReverseEdit(std::size_t op);
  // The number and name the register shows in `row`.
  CellValue NumberIn(int32_t row) const;

  std::deque<TakeBack> takeBacks_;
  std::vector<OldCell> oldCells_;
};

}  // namespace reg
