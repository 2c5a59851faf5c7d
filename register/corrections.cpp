// Corrections of the ledger: reversals ("Сторно"), undo ("Отменить"), taking back an unsaved
// registration, and the balances a book holds that its journal does not lead to ("Остаток").
#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>
#include <vector>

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
  // No later command changed a cell or a text of its row: no posting there, no edit of it, no
  // file opened over it.
  for (std::size_t later = op + 1; later < journal.Size(); ++later) {
    if (journal.At(later).kind == OperationKind::FileOpened) return false;
    if (const EntryEdit* edit = journal.Edit(later); edit && edit->row == back->row) return false;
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
  BeginOperation(OperationKind::Reversal);
  for (const Change& change : changes) {
    journal.Add(row, change.contribution, NumberIn(row), StringGrid1.At(1, row), change.before,
                change.after, entryIds.Of(row));
  }
  const std::size_t reversal = journal.Commit(static_cast<uint32_t>(back.op));
  journal.MarkTakesBack(reversal);
  RestoreBefore(back);
  return reversal;
}

void Register::RestoreBefore(const TakeBack& back) {
  const int32_t row = back.row;
  // Every cell the registration or a later mirror copy wrote in its row, as it was before.
  for (int32_t c = 0; c < 5; ++c) StringGrid1.SetCells(c, row, OldText(back, false, c));
  for (int32_t c = 0; c < 6; ++c) StringGrid2.SetCells(c, row, OldText(back, true, c));
  StringGrid1.SetRowCount(row + 1);
  StringGrid2.SetRowCount(back.contributionRows);
  entryIds.Set(row, back.oldId);
  values.CurRow = back.curRow;
  if (back.endOld == oldCells_.size()) oldCells_.resize(back.firstOld);
  // (Otherwise its old cells stay, unreferenced, until the journal is saved.)
  takeBacks_.erase(std::find_if(takeBacks_.begin(), takeBacks_.end(),
                                [&](const TakeBack& b) { return &b == &back; }));
}

void Register::WithdrawUnsaved(std::vector<int32_t>& changedRows) {
  while (journal.Size() > journal.Saved()) {
    const std::size_t op = journal.Size() - 1;
    const TakeBack* back = journal.At(op).kind == OperationKind::Charge ? TakeBackOf(op) : nullptr;
    if (back) {
      changedRows.push_back(back->row);
      RestoreBefore(*back);
    } else if (const EntryEdit* edit = journal.Edit(op)) {
      // An entry's texts as they were before it (an edit, or its reversal).
      for (std::size_t i = 0; i < 4; ++i) {
        if (edit->Changes(i)) StringGrid1.SetCells(static_cast<int32_t>(i) + 1, edit->row, edit->before[i].View());
      }
      changedRows.push_back(edit->row);
    } else {
      // Each posting's cell as it was before it, the last posting first.
      for (uint64_t p = journal.EndPosting(op); p-- > journal.FirstPosting(op);) {
        const Posting posting = journal.PostingAt(p);
        StringGrid2.SetCells(2 + posting.contribution, posting.row, TextOf(posting.before));
        changedRows.push_back(posting.row);
      }
    }
    journal.DropLast();
  }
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
  if (target.kind == OperationKind::Edit) return ReverseEdit(op);
  if (target.kind == OperationKind::Charge && TakeBackAllowed(op))
    return TakeBackRegistration(*TakeBackOf(op));

  // The operation's net change on each of its cells (any number of postings on one cell), taken
  // off today's value of the cell, on the row that holds the posting's entry now: every cell
  // checked before anything is written, then the reversal's postings, then the cells they say.
  struct Net {
    int32_t row;  // the row the entry is on now
    int contribution;
    int64_t delta = 0;
    bool wasEmpty = false;  // the cell was empty before the operation
    EntryId entry;
    Posting first;  // its first posting, for messages
  };
  const uint64_t first = journal.FirstPosting(op), end = journal.EndPosting(op);
  const bool reset = target.kind == OperationKind::Reset;
  std::vector<Net> nets;
  std::unordered_map<int64_t, std::size_t> cellOf;  // the posting's row * 4 + contribution -> net
  cellOf.reserve(static_cast<std::size_t>(end - first));
  for (uint64_t p = first; p < end; ++p) {
    const Posting posting = journal.PostingAt(p);
    const auto [it, fresh] = cellOf.try_emplace(int64_t{posting.row} * 4 + posting.contribution, nets.size());
    if (fresh) {
      nets.push_back({posting.row, posting.contribution, 0, !posting.before, posting.entry, posting});
    }
    nets[it->second].delta += posting.delta();
  }
  cellOf.clear();
  auto who = [&](const Posting& posting) {
    return cp1251::FromUtf8("№ ") + TextOf(posting.number) + " " + std::string(posting.name);
  };
  std::vector<Change> changes;
  for (Net& net : nets) {
    // The entry by its identity: where it was, else wherever it is now.
    if (!net.entry.Empty() && entryIds.Of(net.row) != net.entry) {
      net.row = entryIds.RowOf(net.entry);
      if (net.row < 1) {
        Refuse("Сторно не проведено: записи " + cp1251::ToUtf8(who(net.first)) +
               " больше нет в реестре");
      }
    }
    const std::string_view text = StringGrid2.Cells(net.contribution + 2, net.row);
    if (reset && net.wasEmpty && text == "0") {
      // An empty cell the reset set to 0, still 0: empty again.
      changes.push_back({net.row, net.contribution, CellValue(0), CellValue{}});
      continue;
    }
    if (net.delta == 0) continue;
    if (text.empty()) {
      Refuse("Сторно не проведено: у записи " + cp1251::ToUtf8(who(net.first)) + " взнос " +
             std::to_string(net.contribution) +
             " пуст (его очистили после операции), снять с него нечего. Впишите в него сумму "
             "и сторнируйте снова");
    }
    const int32_t current = StrToInt(text);
    const int64_t sum = int64_t{current} - net.delta;
    if (sum < INT32_MIN || sum > INT32_MAX) throw EIntOverflow();
    changes.push_back({net.row, net.contribution, CellValue(current), CellValue(static_cast<int32_t>(sum))});
  }
  const int32_t day = target.date;
  BeginOperation(OperationKind::Reversal);
  // Dated no earlier than what it reverses.
  if (journal.At(journal.Size() - 1).date < day) journal.SetDate(day);
  try {
    for (const Change& c : changes) {
      journal.Add(c.row, c.contribution, NumberIn(c.row), StringGrid1.At(1, c.row), c.before,
                  c.after, entryIds.Of(c.row));
    }
  } catch (...) {
    journal.Abandon();
    throw;
  }
  const std::size_t reversal = journal.Commit(static_cast<uint32_t>(op));
  for (const Change& c : changes)
    StringGrid2.SetCells(c.contribution + 2, c.row, TextOf(c.after));
  return reversal;
}

std::optional<std::size_t> Register::NewestUndoable() const {
  for (std::size_t op = journal.Size(); op-- > journal.UndoFloor();) {
    const Journal::Operation& candidate = journal.At(op);
    const bool ours = !candidate.theirs && (candidate.kind == OperationKind::Charge ||
                                            candidate.kind == OperationKind::Payment ||
                                            candidate.kind == OperationKind::Reset ||
                                            candidate.kind == OperationKind::MonthCharge ||
                                            candidate.kind == OperationKind::Edit);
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
  // Rows the file wrote that held no entry before are new entries.
  for (int32_t r = 1; r <= entries; ++r) {
    if (entryIds.Of(r).Empty()) entryIds.Give(r);
  }
  BeginOperation(OperationKind::FileOpened);
  journal.SetFileOpened(std::move(detail));
  journal.Commit();
}

Table Register::JournalBalances() const {
  Table balances(3, 0);
  for (uint64_t p = 0, end = journal.PostingCount(); p < end; ++p) {
    const Journal::CellAfter cell = journal.CellAfterAt(p);
    if (cell.row >= 0) balances.SetCells(cell.contribution - 1, cell.row, TextOf(cell.after));
  }
  return balances;
}

namespace {

// What the journal leads a cell to, as the value of its last posting: kNotPosted for a cell
// without postings, kLedEmpty for an empty cell.
constexpr int64_t kNotPosted = INT64_MIN, kLedEmpty = INT64_MIN + 1;

int64_t Led(const CellValue& value) { return value ? int64_t{*value} : kLedEmpty; }

CellValue LedValue(int64_t led) {
  if (led == kNotPosted || led == kLedEmpty) return {};
  return static_cast<int32_t>(led);
}

// Whether a cell's text is the one the journal leads it to (a number as IntToStr writes it).
bool Holds(std::string_view held, int64_t led) {
  if (led == kNotPosted || led == kLedEmpty) return held.empty();
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, led).ptr;
  return held == std::string_view(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

void Register::AppendBalancesFound() {
  // The value each cell's last posting leaves. Rows below `dense` are kept in a vector, three
  // values a row: no more of them than the register's rows or the journal's postings, so that a
  // posting on a far row (a book a tool edited) costs no room for the rows before it; such rows
  // go to a map.
  const uint64_t postings = journal.PostingCount();
  const int64_t lastRow = std::max<int64_t>(StringGrid2.RowCount() - 1, journal.HighestRow());
  const int64_t dense = std::min<int64_t>(
      lastRow + 1, std::max<int64_t>(StringGrid2.RowCount(), static_cast<int64_t>(postings)) + 1);
  std::vector<int64_t> led(static_cast<std::size_t>(dense) * 3, kNotPosted);
  std::map<int64_t, int64_t> far;  // row * 3 + contribution - 1
  for (uint64_t p = 0; p < postings; ++p) {
    const Journal::CellAfter cell = journal.CellAfterAt(p);
    if (cell.row < 0) continue;
    const int64_t at = int64_t{cell.row} * 3 + cell.contribution - 1;
    if (cell.row < dense) {
      led[static_cast<std::size_t>(at)] = Led(cell.after);
    } else {
      far[at] = Led(cell.after);
    }
  }
  BeginOperation(OperationKind::Balance);
  bool found = false;
  // `cells`: the contributions table's row `row` (null for a row never written).
  auto check = [&](int32_t row, const CellText* cells, int c, int64_t expected) {
    const std::string_view held = cells ? cells[c + 3].View() : std::string_view();
    if (Holds(held, expected)) return;
    journal.Add(row, c + 1, NumberIn(row), StringGrid1.At(1, row), LedValue(expected), ValueIn(held),
                entryIds.Of(row));
    found = true;
  };
  for (int32_t row = 1; row < dense; ++row) {
    const CellText* cells = StringGrid2.Row(row);
    for (int c = 0; c < 3; ++c) check(row, cells, c, led[static_cast<std::size_t>(row) * 3 + c]);
  }
  // The rows from `dense` on: those the register holds and those the map has.
  for (int64_t row = std::max<int64_t>(dense, 1); row <= INT32_MAX;) {
    const int32_t held = StringGrid2.NextStoredRow(static_cast<int32_t>(row));
    const auto posted = far.lower_bound(row * 3);
    if (held < 0 && posted == far.end()) break;
    const int64_t nextPosted = posted == far.end() ? INT64_MAX : posted->first / 3;
    row = held < 0 ? nextPosted : std::min<int64_t>(held, nextPosted);
    const CellText* cells = StringGrid2.Row(static_cast<int32_t>(row));
    for (int c = 0; c < 3; ++c) {
      const auto it = far.find(row * 3 + c);
      check(static_cast<int32_t>(row), cells, c, it == far.end() ? kNotPosted : it->second);
    }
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
