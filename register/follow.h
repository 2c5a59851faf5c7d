// Operations from outside: what other writers committed to the ledger, applied to the window's
// tables and journal as the ledger holds them, one operation after another, and the ledger taken
// whole where it holds more than operations tell. Each says which rows of the tables changed, so
// that the grids redraw those alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "register_state.h"

namespace reg {

// The rows of the tables a change touched (rows from 1; sorted, each once, after Done), and
// whether a row count changed or the journal was replaced rather than appended to; or that the
// tables were replaced whole (another ledger read: every row is another's).
struct Changes {
  std::vector<int32_t> registerRows, contributionRows;
  bool rowCounts = false;
  bool journalReplaced = false;
  bool tablesReplaced = false;
  // Taking a ledger whole: the cells in which it differed (and 1 for each row count).
  int64_t differingCells = 0;
  void Done();
  bool Empty() const {
    return registerRows.empty() && contributionRows.empty() && !rowCounts && !journalReplaced &&
           !tablesReplaced;
  }
};

// Appends a copy of operation `op` of `from` to `to`: kind, identity, time, date, author, note,
// postings, a registration's texts, a file's detail or an edit's texts. What it reverses is not linked (see
// Reverses).
void CopyOperation(const Journal& from, std::size_t op, Journal& to);
// The identity of the operation `op` reverses, where it is a reversal that names one.
std::optional<OperationId> Reverses(const Journal& journal, std::size_t op);

// Applies the operations of `arrived` (others', in the ledger's order, committed after every
// operation of the window's journal) to the window as the ledger holds them: each posting's value
// after it into the cell of its member (found by identity: the posting's row where it still holds
// it, else wherever it is), a registration's texts and dues at its row with the row counts it
// set, a register file's texts, an edit's texts in its member's row; each operation appended to
// the journal as another writer's (not the window's to undo), a reversal linked to
// what it reverses. The window has no operation of its own left to commit (Saved() == Size()):
// the journal stays all committed.
void ApplyArrived(Register& window, const Journal& arrived, Changes& changes);

// The ledger as a store read it whole, taking the place of the window's tables, journal, settings
// and identities. With `differences`, `changes` gets the rows in which the tables differ from what
// the window showed (every cell compared: the ledger the window's commit met); without, the tables
// are told replaced whole (a ledger read).
struct WholeLedger {
  Table registerTable{5, 2};
  Table contributions{6, 2};
  int32_t curRow = 0;
  Journal journal;
  std::map<std::string, std::string> settings;
  EntryIds entryIds;
};
void TakeWhole(Register& window, WholeLedger&& whole, Changes& changes, bool differences = true);

}  // namespace reg
