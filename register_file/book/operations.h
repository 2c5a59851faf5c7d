// The window's operations since it last read or saved its book, applied to the book as it is now,
// inside the save's transaction and in their order, never as tables:
//   - an amount added, a reset or a reversal: each posting's delta on the row of the posting's
//     entry, found by its identity (the row the window knew, else the row that holds it), hidden
//     or not; an entry without an identity yet (a book written before identities) by its number
//     and full name; a cell still as the window saw it takes the posting's value itself, so that
//     an empty cell stays told apart from 0;
//   - a registration: at the book's entry row, numbered by that row, with its texts and dues, the
//     row counts and the current row as a registration sets them; the window's later operations
//     on that entry follow it to its row;
//   - a register file opened: the register cells and row count it wrote, only while no other
//     program wrote the book since the window last read or saved it;
//   - the balances found when a book was opened ("Остаток"): the book holds them already; their
//     line is written only where no other program wrote the book since (the book read back
//     after such a save finds again what its journal does not lead to);
//   - a registration taken back before any save, and its taking back: nothing.
// The mirror copy then runs again on the rows whose register cells were written.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "book/book.h"
#include "book/connection.h"
#include "register/journal.h"

namespace reg {
class Register;
class EntryIds;
}

namespace regfile::book {

struct Applied {
  // The book's rows whose register cells were written (registrations, a register file opened).
  std::vector<int32_t> written;
  // The operations as the book took them, for its journal: the rows, numbers and values the
  // book had and got (a registration's entry at the book's row), without a registration taken
  // back and its taking back. Empty where `windowsOwn`: the book took the window's operations as
  // they are (no other program wrote it since), and its journal gets the window's own.
  reg::Journal journal;
  bool windowsOwn = false;
};

// Applies the window's unsaved operations (those of `journal` from Saved() on) through `db`, a
// connection inside the save's write transaction whose book's structure is checked. `unchanged`:
// no other program wrote the book since the window last read or saved it. Raises NotApplied
// listing each operation that cannot be applied and why (the caller then rolls the transaction
// back: nothing is written).
// Each operation's rows are read once and written once; statements are prepared once for the whole
// save. `progress` is told the postings applied (it may raise Cancelled).
// `ids`: the window's identities of its entries; those it gave entries the book held without one
// (not yet written) are provisional.
Applied ApplyOperations(const reg::Journal& journal, const reg::EntryIds& ids,
                        const Connection& db, bool unchanged, const Progress& progress = {});

// The members' identities the window gave rows of its book that the book holds without one (a
// book written before identities, a tool's new row): each written where the book's row still has
// none and shows the window's number and full name. Run after the operations are applied.
void WriteEntryIds(const reg::Register& window, const Connection& db);

// The window's mirror copy made since the book last had its tables: a line of ledger_copies whose
// row the window's change of page has copied since (its copies are its register's) and whose entry
// is the window's (the same number and full name) goes, so that the book shows the copies the
// window shows. A line of a row another program wrote, or whose copies still differ in the
// window, stays.
void SaveMirrorCopy(const reg::Register& window, const Connection& db);

}  // namespace regfile::book
