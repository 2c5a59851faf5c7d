// Corrections of the ledger: reversals ("Сторно"), undo ("Отменить"), taking back an unsaved
// registration, and the balances a book holds that its journal does not lead to ("Остаток").
#include <algorithm>

#include "conversions.h"
#include "cp1251.h"
#include "errors.h"
#include "register_state.h"

namespace reg {

namespace {

[[noreturn]] void Refuse(std::string_view utf8) {
  throw Exception(cp1251::FromUtf8(utf8));
}

struct Change {
  int32_t row;
  int contribution;
  CellValue before, after;
};

}  // namespace

const Register::TakeBack* Register::TakeBackOf(std::size_t op) const {
  for (const TakeBack& back : takeBacks_) {
    if (back.op == op) return &back;
  }
  return nullptr;
}

bool Register::TakeBackAllowed(std::size_t op) const {
  if (op >= journal.Size() || op < journal.Saved()) return false;
  const Journal::Operation& charge = journal.At(op);
  if (charge.kind != OperationKind::Charge || charge.reversedBy != Journal::kNone) return false;
  const TakeBack* back = TakeBackOf(op);
  if (!back) return false;
  // Its row is still the newest entry, as the registration left the counts.
  if (StringGrid1.RowCount() != back->row + 2 || StringGrid2.RowCount() != back->row + 1 ||
      values.CurRow != back->row) {
    return false;
  }
  // No later command changed a cell of its row: no posting there, no file opened over it.
  for (std::size_t later = op + 1; later < journal.Size(); ++later) {
    if (journal.At(later).kind == OperationKind::FileOpened) return false;
    for (uint64_t p = journal.FirstPosting(later), end = journal.EndPosting(later); p < end; ++p) {
      if (journal.PostingAt(p).row == back->row) return false;
    }
  }
  return true;
}

std::string_view Register::OldText(const TakeBack& back, bool contributions, int32_t col) const {
  for (std::size_t i = back.firstOld; i < back.endOld; ++i) {
    if (oldCells_[i].contributions == contributions && oldCells_[i].col == col)
      return oldCells_[i].text.View();
  }
  return {};
}

std::size_t Register::TakeBackRegistration(const TakeBack& back) {
  const int32_t row = back.row;
  std::vector<Change> changes;
  for (int32_t c = 3; c <= 5; ++c) {
    const CellValue now = ValueIn(StringGrid2.Cells(c, row));
    const CellValue earlier = ValueIn(OldText(back, true, c));
    if (now != earlier) changes.push_back({row, c - 2, now, earlier});
  }
  journal.Begin(OperationKind::Reversal, Clock());
  for (const Change& change : changes) {
    journal.Add(row, change.contribution, NumberIn(row), StringGrid1.At(1, row), change.before,
                change.after);
  }
  const std::size_t reversal = journal.Commit(static_cast<uint32_t>(back.op));
  // Every cell the registration or a later mirror copy wrote in its row, as it was before.
  for (int32_t c = 0; c < 5; ++c) StringGrid1.SetCells(c, row, OldText(back, false, c));
  for (int32_t c = 0; c < 6; ++c) StringGrid2.SetCells(c, row, OldText(back, true, c));
  StringGrid1.SetRowCount(row + 1);
  StringGrid2.SetRowCount(back.contributionRows);
  values.CurRow = back.curRow;
  if (back.endOld == oldCells_.size()) oldCells_.resize(back.firstOld);
  // (Otherwise its old cells stay, unreferenced, until the journal is saved.)
  takeBacks_.erase(takeBacks_.begin() + (&back - takeBacks_.data()));
  return reversal;
}

std::size_t Register::Reverse(std::size_t op) {
  if (op >= journal.Size()) Refuse("Такой операции нет в журнале");
  const Journal::Operation& target = journal.At(op);
  switch (target.kind) {
    case OperationKind::Reversal:
      Refuse("Сторно не сторнируется: проведите операцию заново");
    case OperationKind::FileOpened:
      Refuse("Открытие файла не отменяется: это не операция с деньгами");
    default:
      break;
  }
  if (target.reversedBy != Journal::kNone) Refuse("Операция уже сторнирована");
  if (target.kind == OperationKind::Charge && TakeBackAllowed(op))
    return TakeBackRegistration(*TakeBackOf(op));

  // The negated deltas on today's cells: every one checked before anything is written, then
  // the reversal's postings, then the cells they say.
  const uint64_t first = journal.FirstPosting(op), end = journal.EndPosting(op);
  const bool reset = target.kind == OperationKind::Reset;
  auto change = [&](uint64_t p, Change& out) {
    const Posting posting = journal.PostingAt(p);
    const std::string_view text = StringGrid2.Cells(posting.contribution + 2, posting.row);
    out = {posting.row, posting.contribution, CellValue{}, CellValue{}};
    if (reset && !posting.before && text == "0") {
      out.before = 0;  // an empty cell the reset set to 0, still 0: empty again
      return true;
    }
    if (posting.delta() == 0) return false;
    const int32_t current = StrToInt(text);
    const int64_t sum = int64_t{current} - posting.delta();
    if (sum < INT32_MIN || sum > INT32_MAX) throw EIntOverflow();
    out.before = current;
    out.after = static_cast<int32_t>(sum);
    return true;
  };
  Change c;
  for (uint64_t p = first; p < end; ++p) change(p, c);
  journal.Begin(OperationKind::Reversal, Clock());
  try {
    for (uint64_t p = first; p < end; ++p) {
      if (change(p, c))
        journal.Add(c.row, c.contribution, NumberIn(c.row), StringGrid1.At(1, c.row), c.before, c.after);
    }
  } catch (...) {
    journal.Abandon();
    throw;
  }
  const std::size_t reversal = journal.Commit(static_cast<uint32_t>(op));
  for (uint64_t p = journal.FirstPosting(reversal); p < journal.EndPosting(reversal); ++p) {
    const Posting posting = journal.PostingAt(p);
    StringGrid2.SetCells(posting.contribution + 2, posting.row, TextOf(posting.after));
  }
  return reversal;
}

std::optional<std::size_t> Register::NewestUndoable() const {
  for (std::size_t op = journal.Size(); op-- > journal.UndoFloor();) {
    const Journal::Operation& candidate = journal.At(op);
    const bool ours = candidate.kind == OperationKind::Charge ||
                      candidate.kind == OperationKind::Payment ||
                      candidate.kind == OperationKind::Reset;
    if (ours && candidate.reversedBy == Journal::kNone) return op;
  }
  return std::nullopt;
}

std::optional<std::size_t> Register::Undo() {
  const std::optional<std::size_t> op = NewestUndoable();
  if (!op) return std::nullopt;
  if (journal.At(*op).kind == OperationKind::Charge && !TakeBackAllowed(*op)) {
    const Posting dues = journal.PostingAt(journal.FirstPosting(*op));
    throw Exception(cp1251::FromUtf8("Регистрацию № ") + TextOf(dues.number) +
                    cp1251::FromUtf8(" уже не отменить: она сохранена или её строку изменили "
                                     "после неё. Её начисление можно сторнировать на странице "
                                     "«Журнал»"));
  }
  return Reverse(*op);
}

void Register::RecordFileOpened(std::string fileNameUtf8, int32_t rowCountBefore) {
  FileOpenedDetail detail;
  detail.fileName = std::move(fileNameUtf8);
  detail.rowCountBefore = rowCountBefore;
  detail.rowCountAfter = StringGrid1.RowCount();
  const int32_t entries = std::max(0, StringGrid1.RowCount() - 2);
  detail.written.resize(static_cast<std::size_t>(entries));
  for (int32_t r = 1; r <= entries; ++r) {
    for (int32_t c = 1; c <= 4; ++c)
      detail.written[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] =
          StringGrid1.At(c, r);
  }
  journal.Begin(OperationKind::FileOpened, Clock());
  journal.SetFileOpened(std::move(detail));
  journal.Commit();
}

Table Register::JournalBalances() const {
  Table balances(3, 0);
  for (uint64_t p = 0, end = journal.PostingCount(); p < end; ++p) {
    const Posting posting = journal.PostingAt(p);
    if (posting.row >= 0) balances.SetCells(posting.contribution - 1, posting.row, TextOf(posting.after));
  }
  return balances;
}

void Register::AppendBalancesFound() {
  const Table led = JournalBalances();
  journal.Begin(OperationKind::Balance, Clock());
  bool found = false;
  for (int32_t row = 1;;) {
    const int32_t next1 = StringGrid2.NextStoredRow(row), next2 = led.NextStoredRow(row);
    if (next1 < 0 && next2 < 0) break;
    row = next1 < 0 ? next2 : next2 < 0 ? next1 : std::min(next1, next2);
    for (int c = 0; c < 3; ++c) {
      const std::string_view held = StringGrid2.Cells(c + 3, row), expected = led.Cells(c, row);
      if (held == expected) continue;
      journal.Add(row, c + 1, NumberIn(row), StringGrid1.At(1, row),
                  ValueIn(expected), ValueIn(held));
      found = true;
    }
    if (row == INT32_MAX) break;
    ++row;
  }
  if (found) {
    journal.Commit();
  } else {
    journal.Abandon();
  }
  journal.SetUndoFloor();
  takeBacks_.clear();
}

}  // namespace reg
