/*
 * Brings a window's tables, identities and journal in step with a ledger, either by replaying
 * arrived operations one by one or by replacing everything at once. The replay writes each
 * operation's results into the grids, appends a copy of it to the journal and then settles what it
 * reverses by identity, because an operation's index differs between the two journals. Order
 * matters: a later operation overwrites the cells an earlier one wrote. Both ways collect the
 * touched rows in Changes, which Done puts in final form as the last step.
 */
#include "follow.h"

#include <algorithm>

#include "conversions.h"

namespace reg {

namespace {

// std::unique drops only neighbouring equals, so the sort has to come first: 3, 1, 3 becomes 1, 3,
// 3 and then 1, 3.
void SortUnique(std::vector<int32_t>& rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

// The rows in which two tables differ (every cell compared), appended to `rows`; returns the
// cells that differ, and 1 where the row counts do.
int64_t Differing(const Table& a, const Table& b, std::vector<int32_t>& rows) {
  const int32_t columns = std::max(a.ColCount(), b.ColCount());
  int64_t cells = a.RowCount() != b.RowCount();
  // Walks both tables at once over stored rows only, taking the nearer of the two next rows. With
  // rows 2 and 5 stored in one table and 5 in the other, it compares row 2, then row 5 once.
  for (int32_t row = 0;;) {
    const int32_t next1 = a.NextStoredRow(row), next2 = b.NextStoredRow(row);
    if (next1 < 0 && next2 < 0) break;
    row = next1 < 0 ? next2 : next2 < 0 ? next1 : std::min(next1, next2);
    bool differs = false;
    for (int32_t c = 0; c < columns; ++c) {
      if (a.Cells(c, row) != b.Cells(c, row)) {
        differs = true;
        ++cells;
      }
    }
    if (differs) rows.push_back(row);
    // Stepping past the largest row number would overflow a signed integer, which is undefined.
    if (row == INT32_MAX) break;
    ++row;
  }
  return cells;
}

// The window's row of a posting's member: the posting's row where it holds that identity (or
// the posting names none), else the row of the identity, else the posting's.
int32_t RowOfMember(const Register& window, const Posting& posting) {
  if (posting.entry.Empty() || window.entryIds.Of(posting.row) == posting.entry) return posting.row;
  // Anything below 1 is no entry's row, so the posting's own row is the last resort.
  const int32_t row = window.entryIds.RowOf(posting.entry);
  return row >= 1 ? row : posting.row;
}

}  // namespace

void Changes::Done() {
  SortUnique(registerRows);
  SortUnique(contributionRows);
}

// Begin opens the copy, the setters and Add act on that last operation, and Commit closes it and
// gives its index in `to`, which the two marks at the end need.
void CopyOperation(const Journal& from, std::size_t op, Journal& to) {
  const Journal::Operation& o = from.At(op);
  to.Begin(o.kind, o.Time(), o.id);
  // Begin has derived a date from the time; the operation's own date may differ, so it replaces
  // that one.
  to.SetDate(o.date);
  to.SetAuthor(from.Author(op));
  to.SetNote(from.Note(op));
  // One text for the postings of one name (a reset's postings each name another).
  std::string_view last;
  CellText name;
  for (uint64_t p = from.FirstPosting(op), end = from.EndPosting(op); p < end; ++p) {
    const Posting posting = from.PostingAt(p);
    if (posting.name.data() != last.data() || posting.name.size() != last.size()) {
      last = posting.name;
      name.Assign(last);
    }
    to.Add(posting.row, posting.contribution, posting.number, name, posting.before,
           posting.after, posting.entry);
  }
  if (const RegistrationTexts* texts = from.Registration(op)) to.SetRegistration(*texts);
  if (const FileOpenedDetail* opened = from.FileOpened(op)) to.SetFileOpened(*opened);
  if (const EntryEdit* edit = from.Edit(op)) to.SetEdit(*edit);
  const std::size_t copied = to.Commit();
  if (o.undoesNot) to.MarkUndoesNot(copied);
  if (o.takesBack) to.MarkTakesBack(copied);
}

// A link inside the journal comes first, then the identity kept for a target that is not linked
// there; an operation with neither yields nothing.
std::optional<OperationId> Reverses(const Journal& journal, std::size_t op) {
  const Journal::Operation& o = journal.At(op);
  if (o.reverses != Journal::kNone) return journal.At(o.reverses).id;
  if (const OperationId* elsewhere = journal.ReversesElsewhere(op)) return *elsewhere;
  return std::nullopt;
}

void ApplyArrived(Register& window, const Journal& arrived, Changes& changes) {
  Journal& journal = window.journal;
  for (std::size_t op = 0; op < arrived.Size(); ++op) {
    const Journal::Operation& o = arrived.At(op);
    // The entry's row is read from the first posting, so a registration without postings changes
    // no cells here.
    if (const RegistrationTexts* texts = arrived.Registration(op);
        texts && arrived.FirstPosting(op) < arrived.EndPosting(op)) {
      // At its row, numbered by it, with the counts a registration sets.
      const Posting first = arrived.PostingAt(arrived.FirstPosting(op));
      // For row 5 the register gets 7 rows and the contributions 6. EditEntry takes rows up to
      // RowCount - 2, so 5 is then the last entry.
      const int32_t row = first.row;
      window.StringGrid1.SetRowCount(row + 2);
      window.StringGrid2.SetRowCount(row + 1);
      window.values.CurRow = row;
      window.StringGrid1.SetCells(0, row, IntToStr(row));
      window.StringGrid1.SetCells(1, row, texts->name.View());
      window.StringGrid1.SetCells(2, row, texts->origin.View());
      window.StringGrid1.SetCells(3, row, texts->entryDate.View());
      window.StringGrid1.SetCells(4, row, texts->exitDate.View());
      window.StringGrid2.CopyCells(window.StringGrid1, 0, 2, row, row + 1);
      // Set before the operation's postings are applied further down, so that RowOfMember finds
      // this identity on its row.
      window.entryIds.Set(row, first.entry);
      changes.registerRows.push_back(row);
      changes.contributionRows.push_back(row);
      changes.rowCounts = true;
    }
    if (const FileOpenedDetail* opened = arrived.FileOpened(op)) {
      for (std::size_t i = 0; i < opened->written.size(); ++i) {
        const auto row = static_cast<int32_t>(i) + 1;
        for (int c = 0; c < 4; ++c)
          window.StringGrid1.SetCells(c + 1, row, opened->written[i][static_cast<std::size_t>(c)].View());
        changes.registerRows.push_back(row);
      }
      window.StringGrid1.SetRowCount(opened->rowCountAfter);
      changes.rowCounts = true;
    }
    // An edit marked undoesNot leaves the cells alone, yet it is still copied into the journal
    // below.
    if (const EntryEdit* edit = arrived.Edit(op); edit && !o.undoesNot) {
      // An entry's texts as the edit left them, in the member's row; its copies with them.
      Posting whose;
      whose.row = edit->row;
      whose.entry = edit->entry;
      const int32_t row = RowOfMember(window, whose);
      for (std::size_t i = 0; i < 4; ++i)
        window.StringGrid1.SetCells(static_cast<int32_t>(i) + 1, row, edit->after[i].View());
      // An entry's row may lie beyond the contributions table; then there is no copy of its texts
      // to renew.
      if (row < window.StringGrid2.RowCount()) {
        window.StringGrid2.CopyCells(window.StringGrid1, 0, 2, row, row + 1);
        changes.contributionRows.push_back(row);
      }
      changes.registerRows.push_back(row);
    }
    for (uint64_t p = arrived.FirstPosting(op), end = arrived.EndPosting(op); p < end; ++p) {
      const Posting posting = arrived.PostingAt(p);
      const int32_t row = RowOfMember(window, posting);
      // The value after the posting is written, not its difference, so the last posting to a cell
      // decides what it shows. Contribution 1 goes to column 3; an empty value clears the cell.
      window.StringGrid2.SetCells(2 + posting.contribution, row, TextOf(posting.after));
      changes.contributionRows.push_back(row);
    }
    CopyOperation(arrived, op, journal);
    const std::size_t copied = journal.Size() - 1;
    journal.MarkTheirs(copied);
    // The target is looked up by identity in the window's journal. It is linked only if found and
    // not yet reversed, since Link would overwrite an earlier reversal's mark; otherwise the
    // identity alone is kept, and Reverses can still answer.
    if (const std::optional<OperationId> target = Reverses(arrived, op); target && !o.undoesNot) {
      const uint32_t reversed = journal.Find(*target);
      if (reversed != Journal::kNone && journal.At(reversed).reversedBy == Journal::kNone) {
        journal.Link(copied, reversed);
      } else {
        journal.SetReversesElsewhere(copied, *target);
      }
    } else if (target) {
      journal.SetReversesElsewhere(copied, *target);
    }
  }
  journal.MarkSaved();
  changes.Done();
}

void TakeWhole(Register& window, WholeLedger&& whole, Changes& changes, bool differences) {
  // The comparisons, here and for the row counts, need the window's old tables and the incoming
  // ones side by side, so they must run before the moves below.
  if (differences) {
    changes.differingCells +=
        Differing(window.StringGrid1, whole.registerTable, changes.registerRows);
    changes.differingCells +=
        Differing(window.StringGrid2, whole.contributions, changes.contributionRows);
  } else {
    changes.tablesReplaced = true;
  }
  changes.rowCounts = window.StringGrid1.RowCount() != whole.registerTable.RowCount() ||
                      window.StringGrid2.RowCount() != whole.contributions.RowCount();
  changes.journalReplaced = true;
  window.StringGrid1.Assign(std::move(whole.registerTable));
  window.StringGrid2.Assign(std::move(whole.contributions));
  window.values.CurRow = whole.curRow;
  window.journal = std::move(whole.journal);
  window.JournalSaved();
  window.settings = std::move(whole.settings);
  window.entryIds = std::move(whole.entryIds);
  changes.Done();
}

}  // namespace reg
