/*
 * Applies a merge's reads and changes straight to tables held in memory: the register grid, the
 * contributions grid, the entry identities and the journal. Cell changes and journal records are
 * separate steps: Write and Register touch cells without recording anything, while Post records
 * without touching a cell. An operation is recorded by Begin, then its postings or edit, then End,
 * which commits it. Lookups by identity go through an index that is built on first use and checked
 * against the tables at each answer.
 */
#include "tables_ledger.h"

#include "conversions.h"
#include "follow.h"

namespace reg::merge {

Ledger::Sizes TablesLedger::ReadSizes() {
  return {tables_.StringGrid1.RowCount(), tables_.StringGrid2.RowCount(), tables_.values.CurRow};
}

void TablesLedger::WriteSizes(const Sizes& sizes) {
  tables_.StringGrid1.SetRowCount(sizes.registerRows);
  tables_.StringGrid2.SetRowCount(sizes.contributionRows);
  tables_.values.CurRow = sizes.curRow;
}

Ledger::Row TablesLedger::Read(int32_t row) {
  Row out;
  if (row < 1) return out;
  // With a row count of 5, rows 1 to 3 are present and row 4 is the entry row. The texts are
  // filled in either case, since a table also returns cells past its row count.
  const Table& entries = tables_.StringGrid1;
  // An entry of the register: a row before its entry row.
  out.present = row < entries.RowCount() - 1;
  out.number = ValueIn(entries.Cells(0, row));
  out.name = std::string(entries.Cells(1, row));
  out.nameShown = true;
  out.id = tables_.entryIds.Of(row);
  for (int k = 0; k < 3; ++k) out.amounts[k] = ValueIn(tables_.StringGrid2.Cells(3 + k, row));
  return out;
}

// Contributions count from 1 and sit in columns 3 to 5, so contribution 1 goes to column 3.
void TablesLedger::Write(int32_t row, int contribution, const CellValue& value) {
  tables_.StringGrid2.SetCells(2 + contribution, row, TextOf(value));
}

void TablesLedger::FindIds() {
  if (idsFound_) return;
  idsFound_ = true;
  tables_.entryIds.ForEach([&](int32_t row, const EntryId& id) { rowOf_[id] = row; });
}

int32_t TablesLedger::RowOf(const EntryId& id) {
  FindIds();
  const auto it = rowOf_.find(id);
  // The index may be stale: if row 7 was indexed under one identity and then registered under
  // another, the old key still leads to 7. Comparing with the row's present identity turns that
  // into -1.
  return it == rowOf_.end() || tables_.entryIds.Of(it->second) != id ? -1 : it->second;
}

std::vector<int32_t> TablesLedger::RowsNamed(const CellValue& number, std::string_view name,
                                             bool withoutIdentity) {
  std::vector<int32_t> rows;
  const Table& entries = tables_.StringGrid1;
  // Two matches are enough to show that the number and name are ambiguous, so the search stops
  // there. Rows hidden by the row count are searched too.
  for (int32_t row = entries.NextStoredRow(1); row >= 1 && rows.size() < 2;) {
    if (ValueIn(entries.Cells(0, row)) == number && entries.Cells(1, row) == name &&
        (!withoutIdentity || tables_.entryIds.Of(row).Empty())) {
      rows.push_back(row);
    }
    // The last possible row has no successor; row + 1 would overflow.
    if (row == INT32_MAX) break;
    row = entries.NextStoredRow(row + 1);
  }
  return rows;
}

// The entry's number is its row number. The row counts stay as they are, so showing the new row
// takes a WriteSizes.
std::optional<Refused> TablesLedger::Register(int32_t row, const RegistrationTexts& texts,
                                              const CellValue (&dues)[3], const EntryId& id) {
  Table& entries = tables_.StringGrid1;
  Table& ledger = tables_.StringGrid2;
  entries.SetCells(0, row, IntToStr(row));
  entries.SetCells(1, row, texts.name.View());
  entries.SetCells(2, row, texts.origin.View());
  entries.SetCells(3, row, texts.entryDate.View());
  entries.SetCells(4, row, texts.exitDate.View());
  for (int k = 0; k < 3; ++k) ledger.SetCells(3 + k, row, TextOf(dues[k]));
  // The contributions table's copies of the row, as a change of page makes them.
  ledger.CopyCells(entries, 0, 2, row, row + 1);
  tables_.entryIds.Set(row, id);
  // Empty identities stay out of the index, where they would all share one key.
  if (idsFound_ && !id.Empty()) rowOf_[id] = row;
  return std::nullopt;
}

std::optional<Refused> TablesLedger::OpenFile(const FileOpenedDetail& detail) {
  for (std::size_t i = 0; i < detail.written.size(); ++i) {
    // Element i fills columns 1 to 4 of row i + 1; the number in column 0 and any rows past the
    // list keep their texts.
    for (int c = 0; c < 4; ++c)
      tables_.StringGrid1.SetCells(c + 1, static_cast<int32_t>(i) + 1,
                                   detail.written[i][static_cast<std::size_t>(c)].View());
  }
  return std::nullopt;
}

void TablesLedger::ResetEveryCell(int32_t contributionRows, const EachCleared* each) {
  Table& ledger = tables_.StringGrid2;
  for (int32_t row = 1; row < contributionRows; ++row) {
    Row entry;
    bool read = false;
    for (int k = 1; k <= 3; ++k) {
      const std::string_view text = ledger.Cells(2 + k, row);
      // The test is on the text, so an empty cell is posted as a change to 0, while a cell already
      // "0" gets no posting.
      if (text == "0") continue;
      if (!read) {
        entry = Read(row);
        read = true;
      }
      if (each) (*each)(row, entry, k);
      Post({row, k, entry.number, entry.name, entry.id, ValueIn(text), CellValue(0)});
    }
  }
  // Filling comes last because the postings above need the old values.
  ledger.FillCells(3, 5, 1, contributionRows, "0");
}

std::array<std::string, 4> TablesLedger::ReadTexts(int32_t row) {
  std::array<std::string, 4> texts;
  for (std::size_t i = 0; i < 4; ++i)
    texts[i] = std::string(tables_.StringGrid1.Cells(static_cast<int32_t>(i) + 1, row));
  return texts;
}

std::optional<Refused> TablesLedger::WriteTexts(int32_t row, const std::array<CellText, 4>& texts) {
  for (std::size_t i = 0; i < 4; ++i)
    tables_.StringGrid1.SetCells(static_cast<int32_t>(i) + 1, row, texts[i].View());
  return std::nullopt;
}

std::vector<OperationId> TablesLedger::MonthCharges(int32_t firstDay) {
  std::vector<OperationId> charges;
  const Journal& journal = tables_.journal;
  for (std::size_t op = 0; op < journal.Size(); ++op) {
    const Journal::Operation& o = journal.At(op);
    // A charge that has been reversed no longer counts for its month.
    if (o.kind == OperationKind::MonthCharge && o.date == firstDay && o.reversedBy == Journal::kNone)
      charges.push_back(o.id);
  }
  return charges;
}

bool TablesLedger::Held(const OperationId& id, Journal& found) {
  const Journal& journal = tables_.journal;
  const uint32_t op = journal.Find(id);
  if (op == Journal::kNone) return false;
  CopyOperation(journal, op, found);
  if (journal.At(op).reversedBy != Journal::kNone) {
    CopyOperation(journal, journal.At(op).reversedBy, found);
    // Expects `found` to be empty on entry: the operation is then at 0 and its reversal at 1,
    // which this links.
    found.Link(1, 0);
  }
  return true;
}

void TablesLedger::Begin(const Journal& from, std::size_t op) {
  Journal& journal = tables_.journal;
  const Journal::Operation& o = from.At(op);
  journal.Begin(o.kind, o.Time(), o.id);
  journal.SetDate(o.date);
  journal.SetAuthor(from.Author(op));
  journal.SetNote(from.Note(op));
  if (const RegistrationTexts* texts = from.Registration(op)) journal.SetRegistration(*texts);
  if (const FileOpenedDetail* opened = from.FileOpened(op)) journal.SetFileOpened(*opened);
}

void TablesLedger::Post(const Posting& posting) {
  // The register's own text where the name is the same: shared, not kept twice.
  const CellText& shown = tables_.StringGrid1.At(1, posting.row);
  tables_.journal.Add(posting.row, posting.contribution, posting.number,
                      shown.View() == posting.name ? shown : CellText(posting.name),
                      posting.before, posting.after, posting.entry);
}

void TablesLedger::Edited(const EntryEdit& taken) {
  tables_.journal.SetEdit(taken);
}

void TablesLedger::End(const OperationId* reverses) {
  Journal& journal = tables_.journal;
  const uint32_t target = reverses ? journal.Find(*reverses) : Journal::kNone;
  const std::size_t op = journal.Commit(target);
  // When the reversed operation is not in this journal, the commit carries no link, and its
  // identity is kept with the reversal instead.
  if (reverses && target == Journal::kNone) journal.SetReversesElsewhere(op, *reverses);
}

}  // namespace reg::merge
