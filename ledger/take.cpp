#include "ledger/take.h"

#include <unordered_set>

#include "register/cp1251.h"
#include "register/tables_ledger.h"

namespace ledger {

namespace {

reg::WholeLedger WholeOf(Contents&& contents) {
  reg::WholeLedger whole;
  whole.registerTable = std::move(contents.registerTable);
  whole.contributions = std::move(contents.contributions);
  whole.curRow = contents.curRow;
  whole.journal = std::move(contents.journal);
  whole.settings = std::move(contents.settings);
  whole.entryIds = std::move(contents.entryIds);
  return whole;
}

// The window's operations not yet committed, copied with what links them: a reversal of one of
// them to it, of an operation committed before by that operation's identity, a registration's
// taking back as one.
reg::Journal Uncommitted(const reg::Journal& journal) {
  reg::Journal copy;
  const std::size_t first = journal.Saved();
  for (std::size_t op = first; op < journal.Size(); ++op) {
    reg::CopyOperation(journal, op, copy);
    const std::size_t copied = copy.Size() - 1;
    const reg::Journal::Operation& o = journal.At(op);
    if (o.reverses != reg::Journal::kNone && o.reverses >= first) {
      copy.Link(copied, o.reverses - first);
    } else if (const std::optional<reg::OperationId> target = reg::Reverses(journal, op)) {
      copy.SetReversesElsewhere(copied, *target);
    }
  }
  return copy;
}

// The rows the operations from `first` on posted to, as changed.
void PostedRows(const reg::Journal& journal, std::size_t first, reg::Changes& changes) {
  for (std::size_t op = first; op < journal.Size(); ++op) {
    for (uint64_t p = journal.FirstPosting(op), end = journal.EndPosting(op); p < end; ++p)
      changes.contributionRows.push_back(journal.CellAfterAt(p).row);
    if (journal.Registration(op) && journal.FirstPosting(op) < journal.EndPosting(op)) {
      changes.registerRows.push_back(journal.CellAfterAt(journal.FirstPosting(op)).row);
      changes.rowCounts = true;
    }
  }
}

}  // namespace

void Install(reg::Register& window, Contents&& contents, const std::string& place,
             reg::Changes* changes) {
  reg::Changes ignored;
  reg::Changes& changed = changes ? *changes : ignored;
  if (contents.holds == Holds::RegisterTexts) {
    // The register's texts alone: the contributions and the journal stay the window's.
    reg::Table& entries = window.StringGrid1;
    const int32_t rowsBefore = entries.RowCount();
    const reg::Table& read = contents.registerTable;
    entries.SetRowCount(read.RowCount());
    for (int32_t row = 1; row <= read.RowCount() - 2; ++row) {
      for (int32_t c = 1; c <= 4; ++c) entries.SetCells(c, row, read.Cells(c, row));
      changed.registerRows.push_back(row);
    }
    changed.rowCounts = rowsBefore != read.RowCount();
    // The register cells and the row count it wrote, for the journal (and a book's save).
    window.RecordFileOpened(place, rowsBefore);
    changed.Done();
    return;
  }
  reg::TakeWhole(window, WholeOf(std::move(contents)), changed, false);
  // What the tables hold that the journal does not lead to (every balance of a book without a
  // journal): one operation, not yet in the ledger.
  const std::size_t before = window.journal.Size();
  window.AppendBalancesFound();
  PostedRows(window.journal, before, changed);
  changed.Done();
}

Taken Take(reg::Register& window, Committed&& committed) {
  Taken taken;
  if (committed.readAgain && committed.now) {
    // The ledger as it is, then the window's own operations applied to it again, uncommitted.
    taken.readAgain = true;
    const reg::Journal own = Uncommitted(window.journal);
    reg::TakeWhole(window, WholeOf(std::move(*committed.now)), taken.changes, false);
    window.AppendBalancesFound();
    const std::size_t first = window.journal.Size();
    std::unordered_set<reg::EntryId, reg::EntryIdHash> provisional;
    for (const int32_t row : window.entryIds.Unwritten()) provisional.insert(window.entryIds.Of(row));
    reg::merge::TablesLedger tables(window);
    taken.reapplied = reg::merge::Apply(own, 0, tables, false, provisional);
    for (const reg::merge::Refusal& r : taken.reapplied.refusals) {
      std::string what = "«" + reg::cp1251::ToUtf8(reg::KindName(own.At(r.op).kind)) + "»";
      if (own.FirstPosting(r.op) < own.EndPosting(r.op)) {
        const reg::Posting first = own.PostingAt(own.FirstPosting(r.op));
        what += ", № " + reg::TextOf(first.number) + " «" + reg::cp1251::ToUtf8(first.name) + "»";
      }
      taken.dropped.push_back(what);
    }
    PostedRows(window.journal, first, taken.changes);
    taken.changes.Done();
    return taken;
  }
  if (committed.holds == Holds::RegisterTexts) return taken;
  if (committed.ownAmongOthers) {
    // The window's own operations as the ledger applied them, in its order among the others':
    // taken back out, then all applied as the ledger holds them.
    std::unordered_set<std::string> own;
    for (std::size_t op = window.journal.Saved(); op < window.journal.Size(); ++op)
      own.insert(window.journal.At(op).id.Hex());
    const int32_t registerRows = window.StringGrid1.RowCount();
    const int32_t contributionRows = window.StringGrid2.RowCount();
    std::vector<int32_t> withdrawn;
    window.WithdrawUnsaved(withdrawn);
    taken.changes.registerRows.insert(taken.changes.registerRows.end(), withdrawn.begin(),
                                      withdrawn.end());
    taken.changes.contributionRows.insert(taken.changes.contributionRows.end(), withdrawn.begin(),
                                          withdrawn.end());
    const std::size_t first = window.journal.Size();
    reg::ApplyArrived(window, committed.others, taken.changes);
    for (std::size_t op = first; op < window.journal.Size(); ++op) {
      if (own.count(window.journal.At(op).id.Hex())) {
        window.journal.MarkTheirs(op, false);
      } else {
        ++taken.othersOperations;
      }
    }
    window.JournalSaved();
    window.entryIds.Written();
    if (committed.settings) window.settings = std::move(*committed.settings);
    taken.changes.rowCounts = taken.changes.rowCounts ||
                              registerRows != window.StringGrid1.RowCount() ||
                              contributionRows != window.StringGrid2.RowCount();
    taken.changes.Done();
    return taken;
  }
  if (committed.now) {
    // The operations of others the window had not seen, then the ledger whole.
    std::unordered_set<std::string> known;
    for (std::size_t op = 0; op < window.journal.Size(); ++op)
      known.insert(window.journal.At(op).id.Hex());
    const reg::Journal& theirs = committed.now->journal;
    for (std::size_t op = 0; op < theirs.Size(); ++op)
      taken.othersOperations += !known.count(theirs.At(op).id.Hex());
    taken.whole = true;
    reg::TakeWhole(window, WholeOf(std::move(*committed.now)), taken.changes);
    taken.changedCells = taken.changes.differingCells;
    // What the tables hold that the journal does not lead to (a tool's changes): one operation.
    window.AppendBalancesFound();
    taken.changes.Done();
    return taken;
  }
  window.JournalSaved();
  window.entryIds.Written();
  if (committed.settings) window.settings = std::move(*committed.settings);
  for (const int32_t row : committed.copied) {
    if (row < window.StringGrid2.RowCount()) {
      window.StringGrid2.CopyCells(window.StringGrid1, 0, 2, row, row + 1);
      taken.changes.contributionRows.push_back(row);
    }
  }
  if (committed.others.Size() > 0) {
    taken.othersOperations = static_cast<int64_t>(committed.others.Size());
    reg::ApplyArrived(window, committed.others, taken.changes);
  }
  taken.changes.Done();
  return taken;
}

std::string RefusalWords(reg::merge::Refused why, const std::string& overOthers) {
  switch (why) {
    case reg::merge::Refused::EntryGone:
    case reg::merge::Refused::NoEntryOfName:
      return "её члена в книге нет";
    case reg::merge::Refused::SumPast32Bits:
      return "сумма вышла бы за пределы 32 бит";
    case reg::merge::Refused::CellEmpty:
      return "взнос пуст, снять с него нечего";
    case reg::merge::Refused::NoRoom:
      return "нет места для новой записи";
    case reg::merge::Refused::TextTooLong:
      return "текст слишком длинный";
    case reg::merge::Refused::IdentityTaken:
      return "такой член в книге уже есть";
    case reg::merge::Refused::FileOverOthers:
      return overOthers;
    case reg::merge::Refused::EditedElsewhere:
      return "этот текст записи изменила другая программа";
  }
  return {};
}

}  // namespace ledger
