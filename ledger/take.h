// What the window does with what a store gives it, on the window's thread: a ledger read whole
// installed, and what a commit did taken in, each telling which rows of the tables changed.
#pragma once

#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "register/follow.h"
#include "register/merge.h"

namespace ledger {

// Installs a ledger read whole: the tables, CurRow, the journal and the settings become the
// ledger's, and the balances its journal does not lead to are appended (one "Остаток"). The
// register texts of a file that holds them alone (a .bd file) go into the register instead, its
// row count with them, and the journal records the file `place` opened.
void Install(reg::Register& window, Contents&& contents, const std::string& place,
             reg::Changes* changes = nullptr);

struct Taken {
  bool whole = false;      // the ledger taken whole (others wrote it)
  bool readAgain = false;  // the ledger read again before anything was applied
  int64_t othersOperations = 0;  // operations of others met
  int64_t changedCells = 0;      // cells of the tables that were not as the window showed them
  reg::Changes changes;
  // readAgain: the window's own operations applied again to the ledger read (those refused are
  // dropped: `refusals` names them, and `dropped` describes each, as "«Взнос», № 2 «Козлов»").
  reg::merge::Outcome reapplied;
  std::vector<std::string> dropped;
};

// Why an operation of the window's could not be applied to the ledger as it is now, in the
// window's words; `overOthers` tells a register from a file that would write over others' rows.
std::string RefusalWords(reg::merge::Refused why,
                         const std::string& overOthers =
                             "реестр из файла записал бы свои строки поверх чужих");

// Takes what a Commit of the window's operations did.
Taken Take(reg::Register& window, Committed&& committed);

}  // namespace ledger
