// The merge rules: a window's operations, made on the ledger as the window read it, applied to the
// ledger as it is now, which other writers may have changed since. The rules are the ledger's,
// whatever keeps it (a book, the window's own tables, a server): each store gives the merge its
// rows, cells and operations through a Ledger, and the merge decides.
//
//   - A member is found by identity: the row the window knew, else the row that holds the
//     identity now. An entry without one (a book written before identities) is found by its
//     number and full name; an identity the window gave such an entry (provisional: not yet in
//     the ledger) counts as none, since another window may have given the entry its own.
//   - An amount added, a registration's dues, a balance found: each posting's delta on top of the
//     cell as it is now (a cell still as the window saw it takes the posting's value itself, so
//     that an empty cell stays told apart from 0); a sum past 32 bits is refused.
//   - A reset sets every contributions cell of the ledger to 0, as the reset command does: cells
//     the window saw at 0 and amounts others added since included (they come before it in the
//     ledger's order); the amounts of others it cleared are told.
//   - A reversal takes off, cell by cell, the net change of the reversed operation as the ledger
//     holds it, on the row that holds the member now (a reset's empty cell, still 0, becomes
//     empty again). A reversal of an operation the ledger holds reversed already (another
//     writer's reversal), or does not hold, is left out and told; the rest is applied.
//   - A registration goes to the ledger's entry row, numbered by that row, with its identity
//     (refused where the ledger holds that identity already); the window's later operations on
//     that entry follow it there.
//   - A month's charge: its postings as an amount's. Where the ledger holds a charge of the same
//     month by another writer that the window did not see, the caller is asked whether to leave
//     the window's out (it is then told left out), so that a month is not charged twice unasked.
//   - An entry's edit (and its reversal): the member found as an amount's member is; each text the
//     edit changes takes the edit's where the ledger still holds what the window saw there (or
//     holds the edit's text already), the others stay as the ledger holds them; a text another writer changed meanwhile refuses the
//     edit, so that a newer edit of it is never written over.
//   - A register file opened, and the balances found on reading, only into a ledger nobody wrote
//     since the window read it.
//   - A registration taken back before it was committed, and its taking back: nothing.
// Every operation is checked before anything of it is written; what cannot be applied is refused
// (the caller then writes nothing of the window's, and says why for each).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "journal.h"

namespace reg::merge {

// Why an operation cannot be applied to the ledger as it is now.
enum class Refused : uint8_t {
  EntryGone,       // no row holds its member (deleted, or its row given to another member)
  NoEntryOfName,   // an entry without identity: no one row of its number and full name
  SumPast32Bits,   // a cell would leave 32 bits
  CellEmpty,       // a reversal would take an amount off an empty cell
  NoRoom,          // no row is left for a registration
  TextTooLong,     // a text the ledger cannot hold
  IdentityTaken,   // a registration of an identity the ledger holds already
  FileOverOthers,  // a register file opened over another writer's work
  EditedElsewhere,  // an edit of a text another writer changed since the window read it
};

struct Refusal {
  std::size_t op;  // the window's operation
  Refused why;
  int32_t row = 0;  // the ledger's row, where there is one
};

// A window's reversal that is not applied, the rest of the window's work being applied.
enum class LeftOut : uint8_t {
  ReversedElsewhere,  // the ledger holds the operation reversed already (another writer's)
  NotHeld,            // the ledger does not hold the operation it reverses
  ChargedElsewhere,   // another writer charged the same month, and the caller left this one out
};

// An amount of others' that a reset of the window's cleared: the ledger's value less the one the
// window saw there (0 for a cell it saw at 0 or did not know).
struct Cleared {
  std::size_t op;
  int32_t row;
  CellValue number;
  std::string name;  // Windows-1251, as the ledger holds it
  int contribution;
  int64_t amount;
};

struct Outcome {
  std::vector<Refusal> refusals;  // any: nothing may be kept
  std::vector<std::pair<std::size_t, LeftOut>> leftOut;
  std::vector<Cleared> cleared;
  // The ledger's rows whose register cells were written (registrations, a register file).
  std::vector<int32_t> written;
};

// What the merge needs of a ledger: its rows, its operations, and its journal to append to. A
// store implements it over what keeps the ledger; writes go straight to the ledger (inside the
// commit's transaction, for a store that has one).
class Ledger {
 public:
  struct Row {
    bool present = false;  // the ledger has an entry in this row
    CellValue number;
    std::string name;        // Windows-1251
    bool nameShown = false;  // `name` is the full name (a text the window can show)
    EntryId id;
    CellValue amounts[3];
  };
  struct Sizes {
    int32_t registerRows = 2, contributionRows = 2, curRow = 0;
    bool operator==(const Sizes&) const = default;
  };
  virtual ~Ledger() = default;

  virtual Sizes ReadSizes() = 0;
  virtual void WriteSizes(const Sizes& sizes) = 0;
  virtual Row Read(int32_t row) = 0;
  // Sets one contributions cell (of a row that may have no entry yet).
  virtual void Write(int32_t row, int contribution, const CellValue& value) = 0;
  // The row of an identity, or -1.
  virtual int32_t RowOf(const EntryId& id) = 0;
  // The rows (at most two: more than one is enough to tell) that show `number` and the full
  // name `name`; among the rows without an identity only, where `withoutIdentity`.
  virtual std::vector<int32_t> RowsNamed(const CellValue& number, std::string_view name,
                                         bool withoutIdentity) = 0;
  // A registration into `row`: its number (the row), texts, dues and identity.
  virtual std::optional<Refused> Register(int32_t row, const RegistrationTexts& texts,
                                          const CellValue (&dues)[3], const EntryId& id) = 0;
  // A register file opened: the register texts and the row count it wrote.
  virtual std::optional<Refused> OpenFile(const FileOpenedDetail& detail) = 0;
  // Sets every contributions cell of rows 1 .. contributionRows - 1 to 0 (an empty one and a row
  // without an entry too), posting each cell that was not 0 to the operation begun, in the order
  // of rows and contributions. Each such cell is told to `each` first, where given, with its row
  // as it was (its `amounts` the values before).
  using EachCleared = std::function<void(int32_t row, const Row& entry, int contribution)>;
  virtual void ResetEveryCell(int32_t contributionRows, const EachCleared* each) = 0;
  // The four texts of the entry in `row` (Windows-1251): full name, origin, entry and exit date.
  virtual std::array<std::string, 4> ReadTexts(int32_t row) = 0;
  // Sets the four texts of the entry in `row` (an edit's).
  virtual std::optional<Refused> WriteTexts(int32_t row, const std::array<CellText, 4>& texts) = 0;
  // The identities of the ledger's charges of the month that begins on `firstDay` (days since
  // 1970-01-01) that no reversal takes back.
  virtual std::vector<OperationId> MonthCharges(int32_t firstDay) = 0;
  // The operation of identity `id` as the ledger holds it, with its postings, into `found` (empty
  // when called) as its operation 0, followed by the reversals that name it; false when the
  // ledger does not hold it.
  virtual bool Held(const OperationId& id, Journal& found) = 0;

  // The journal, appended in the ledger's order: an operation of the window's journal `from`
  // (its kind, identity, time, date, author, note, and a registration's texts or a file's detail
  // where it has them), then its postings as the ledger takes them, then its end, naming what it
  // reverses.
  virtual void Begin(const Journal& from, std::size_t op) = 0;
  virtual void Post(const Posting& posting) = 0;
  // The texts an edit (or its reversal) changed, as the ledger took them: between Begin and End.
  virtual void Edited(const EntryEdit& taken) = 0;
  virtual void End(const OperationId* reverses) = 0;
};

// Applies the window's operations `first` .. window.Size() - 1 to `ledger`, in their order.
// `asRead`: nobody wrote the ledger since the window read or last committed it, so its rows are
// the window's (its postings go in as they are, its rows unread). `provisional`: the identities
// the window gave entries the ledger holds without one. `progress` is told the postings applied
// (of all those of the operations) every few thousand. Where `outcome.refusals` is not empty the
// ledger may hold part of the window's work: the caller throws it away.
// `leaveOut`, where given, is asked of each window's charge of a month that meets another
// writer's charge of the same month (the window's operation): true leaves it out; without it the
// charge goes in.
using LeaveOutCharge = std::function<bool(std::size_t op)>;
Outcome Apply(const Journal& window, std::size_t first, Ledger& ledger, bool asRead,
              const std::unordered_set<EntryId, EntryIdHash>& provisional = {},
              const std::function<void(int64_t done, int64_t total)>& progress = {},
              const LeaveOutCharge& leaveOut = {});

// The window's settings that differ from those it last read or wrote (`known`): the ones to write,
// each replacing the ledger's of its name, so that a setting the window did not change keeps
// whatever another writer gave it.
std::map<std::string, std::string> SettingsToWrite(const std::map<std::string, std::string>& window,
                                                   const std::map<std::string, std::string>& known);

}  // namespace reg::merge
