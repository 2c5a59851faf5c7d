// The window's operations since it last read or saved its book, applied to the book as it is now,
// inside the save's transaction and in their order, by the merge rules (register/merge.h): the
// book gives them its rows, cells and operations and takes the journal's lines as they come. What
// only a book has stays here: an entry's identity written where the window gave one to a book
// written before identities, and the contributions table's copies of the register (ledger_copies).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "book/book.h"
#include "book/connection.h"
#include "register/journal.h"
#include "register/merge.h"

namespace reg {
class Register;
class EntryIds;
}

namespace regfile::book {

struct Merged {
  reg::merge::Outcome outcome;
  // The book's last operation after them (its number in the book's order and its identity):
  // the window's last, or the book's last where the window wrote none.
  int64_t lastOperation = 0;
  reg::OperationId lastId;
};

// Applies the window's unsaved operations (those of `journal` from Saved() on) through `db`, a
// connection inside the save's write transaction whose book's structure is checked, the first
// numbered `nextOperation` in the book's order. `asRead`: no other program wrote the book since
// the window last read or saved it. Where the outcome holds refusals the caller rolls the
// transaction back: nothing is written. `progress` is told the postings applied and written, of
// twice their number (it may raise Cancelled). `ids`: the window's identities of its entries;
// those it gave entries the book held without one (not yet written) are provisional.
// `ask`, where given, is asked (UTF-8) whether to leave out a charge of a month another program
// charged meanwhile; without it the charge goes in.
Merged ApplyOperations(const reg::Journal& journal, const reg::EntryIds& ids, const Connection& db,
                       bool asRead, int64_t nextOperation, const Progress& progress = {},
                       const std::function<bool(const std::string&)>& ask = {});

// What cannot be applied, in the book's words: one line for each operation, and why.
std::string RefusalMessage(const reg::Journal& journal,
                           const std::vector<reg::merge::Refusal>& refusals);
// What the save tells of how the window's operations went in: reversals left out, the amounts of
// others a reset cleared (UTF-8).
std::vector<std::string> Notes(const reg::Journal& journal, const reg::merge::Outcome& outcome);

// The members' identities the window gave rows of its book that the book holds without one (a
// book written before identities, a tool's new row): each written where the book's row still has
// none and shows the window's number and full name. Run before the operations are applied, so
// that their postings name the members by them.
void WriteEntryIds(const reg::Register& window, const Connection& db);

// The window's mirror copy made since the book last had its tables: a line of ledger_copies whose
// row the window's change of page has copied since (its copies are its register's) and whose entry
// is the window's (the same number and full name) goes, so that the book shows the copies the
// window shows. A line of a row another program wrote, or whose copies still differ in the
// window, stays.
void SaveMirrorCopy(const reg::Register& window, const Connection& db);

}  // namespace regfile::book
