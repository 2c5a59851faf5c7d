/*
 * Rebuilds one member's account by replaying the whole journal, then words its lines and writes it
 * out as CSV. The constructor does all the arithmetic in one pass, collecting lines, opening and
 * closing balances and later operations together; the other methods and AccountCsv only read the
 * result. The account keeps a reference to the register, which must outlive it. Operation texts,
 * notes and the member's cells are looked up at each call, so they match the lines only while the
 * journal and the member's row stay as they were at construction.
 */
#include "member_account.h"

#include <algorithm>

#include "cp1251.h"
#include "errors.h"
#include "journal_view.h"

namespace reg {

namespace {

int64_t DayOf(const Date& date) {
  return DaysFromCivil(date.year, date.month, date.day);
}

void Field(std::string_view utf8, std::string& out, bool first = false) {
  CsvWriter::AppendUtf8(utf8, out, first);
}

// Writes its own separator first, so it cannot start a row. No value leaves the field blank, which
// keeps an empty cell apart from a 0.
void Number(const std::optional<int64_t>& value, std::string& out) {
  out += ';';
  if (value) out += std::to_string(*value);
}

}  // namespace

MemberRef MemberOfRow(const Register& state, int32_t row) {
  return {state.entryIds.Of(row), row};
}

MemberRef MemberOfId(const Register& state, const EntryId& id) {
  // Row -1 fails the range check of the MemberAccount constructor, so an empty or unknown identity
  // ends there in an exception.
  return {id, id.Empty() ? -1 : state.entryIds.RowOf(id)};
}

MemberAccount::MemberAccount(const Register& state, const MemberRef& member,
                             const StatementSettings& settings, const Date& today)
    : state_(state), settings_(settings), member_(member) {
  // Member rows run from 1 to RowCount - 2: a grid of 5 rows has members on rows 1 to 3. The clamp
  // leaves 0 for a smaller grid, and then every row is refused.
  const int32_t entries = std::max(state.StringGrid1.RowCount() - 2, 0);
  // The range is tested before the identity is read from the row. A reference taken before the
  // rows moved fails on the identity, so no other member's account is made.
  if (member_.row < 1 || member_.row > entries || !(state.entryIds.Of(member_.row) == member_.id)) {
    throw Exception(cp1251::FromUtf8("Выписка не составлена: этого члена нет в реестре"));
  }
  if (settings_.organisation.size() > Statement::kOrganisationKept)
    settings_.organisation.resize(Statement::kOrganisationKept);
  const Journal& journal = state.journal;
  period_ = PeriodOf(journal, settings_, today);
  const int64_t fromDay = DayOf(period_.from), toDay = DayOf(period_.to);

  // The member's cells in the journal's order: the value each posting left, and whether empty.
  std::array<int64_t, 3> last{};
  std::array<bool, 3> lastEmpty = {true, true, true};
  std::array<int64_t, 3> opening{}, closing{};
  std::array<bool, 3> openingEmpty = {true, true, true}, closingEmpty = {true, true, true};
  auto mine = [&](const Posting& p) {
    return p.entry.Empty() ? p.row == member_.row : p.entry == member_.id;
  };
  // Operations before the period are replayed too: they make the opening balance, and `last` must
  // be right when the first posting of the period is compared with it.
  for (std::size_t op = 0; op < journal.Size(); ++op) {
    const uint64_t first = journal.FirstPosting(op), end = journal.EndPosting(op);
    AccountLine line, found;
    line.op = found.op = op;
    line.date = found.date = CivilFromDays(journal.At(op).date);
    found.outside = true;
    const int64_t day = journal.At(op).date;
    bool touched = false;
    for (uint64_t p = first; p < end; ++p) {
      const Posting posting = journal.PostingAt(p);
      if (!mine(posting)) continue;
      touched = true;
      const auto k = static_cast<std::size_t>(posting.contribution - 1);
      // If the journal left 100 and this posting found 150, the gap is 50 and goes to the outside
      // line; the posting's own delta goes to the operation's line. An empty cell counts as 0, and
      // so does a cell no posting has touched yet.
      const int64_t gap = int64_t{posting.before.value_or(0)} - last[k];
      if (gap != 0) found.change[k] = found.change[k].value_or(0) + gap;
      line.change[k] = line.change[k].value_or(0) + posting.delta();
      last[k] = posting.after.value_or(0);
      lastEmpty[k] = !posting.after;
      const int64_t moved = gap + posting.delta();
      // Balances are sums of movements chosen by date, not the last value seen, because the
      // journal need not be in date order. With a period from 10 March, +100 dated 12 March
      // followed in the journal by +50 dated 5 March gives an opening of 50, not 150.
      if (day < fromDay) {
        opening[k] += moved;
        openingEmpty[k] = !posting.after;
      }
      if (day <= toDay) {
        closing[k] += moved;
        closingEmpty[k] = !posting.after;
      }
    }
    // An edit of the member's texts (or its reversal): a line that changes no amount.
    if (const EntryEdit* edit = journal.Edit(op);
        edit && (edit->entry.Empty() ? edit->row == member_.row : edit->entry == member_.id)) {
      touched = true;
    }
    if (!touched) continue;
    if (day > toDay) {
      // Counts operations, not lines: one that also found an outside change adds 1 here, while
      // both changes go into the amount.
      ++later_;
      laterAmount_ += found.Total() + line.Total();
      continue;
    }
    if (day < fromDay) continue;
    // The outside change goes in ahead of the operation that found it, and the stable sort below
    // keeps that order since both carry the same date.
    if (found.change[0] || found.change[1] || found.change[2]) lines_.push_back(found);
    lines_.push_back(line);
  }
  for (std::size_t k = 0; k < 3; ++k) {
    // A cell that was empty, and then moved, holds the amount it moved.
    if (!openingEmpty[k] || opening[k] != 0) opening_[k] = opening[k];
    if (!closingEmpty[k] || closing[k] != 0) closing_[k] = closing[k];
  }
  std::stable_sort(lines_.begin(), lines_.end(),
                   [](const AccountLine& a, const AccountLine& b) { return a.date < b.date; });
  for (const AccountLine& line : lines_) {
    for (std::size_t k = 0; k < 3; ++k) moved_[k] += line.change[k].value_or(0);
  }
}

std::string_view MemberAccount::Number() const {
  return state_.StringGrid1.Cells(0, member_.row);
}
std::string_view MemberAccount::Name() const {
  return state_.StringGrid1.Cells(1, member_.row);
}
std::string_view MemberAccount::Origin() const {
  return state_.StringGrid1.Cells(2, member_.row);
}
std::string_view MemberAccount::EntryDate() const {
  return state_.StringGrid1.Cells(3, member_.row);
}
std::string_view MemberAccount::ExitDate() const {
  return state_.StringGrid1.Cells(4, member_.row);
}

// An outside line returns early, so the operation's reversal and edit details appear only on its
// own line.
std::string MemberAccount::OperationText(const AccountLine& line) const {
  const Journal& journal = state_.journal;
  const Journal::Operation& o = journal.At(line.op);
  auto number = [](std::size_t op) { return "№ " + std::to_string(Statement::OrderNumber(op)); };
  auto dated = [&](std::size_t op) {
    return number(op) + " от " + DateText(CivilFromDays(journal.At(op).date));
  };
  if (line.outside)
    return "Изменение вне программы, найдено операцией " + number(line.op) + " «" +
           cp1251::ToUtf8(KindName(o.kind)) + "»";
  std::string text = cp1251::ToUtf8(KindName(o.kind));
  const EntryEdit* edit = journal.Edit(line.op);
  if (o.kind == OperationKind::Reversal) {
    if (o.undoesNot) {
      text += ", не отменяющее операцию: изменение вне программы";
    } else if (o.reverses != Journal::kNone) {
      text += " операции " + dated(o.reverses) + " («" +
              cp1251::ToUtf8(KindName(journal.At(o.reverses).kind)) + "»)";
    } else {
      text += " операции, которой нет в журнале";
    }
  } else if (o.reversedBy != Journal::kNone) {
    text += " (сторнирована операцией " + dated(o.reversedBy) + ")";
  }
  if (edit) text += ": " + EditWords(*edit);
  return text;
}

// An outside line has no note, so the operation's note is not shown twice.
std::string MemberAccount::Note(const AccountLine& line) const {
  if (line.outside) return {};
  std::string note(state_.journal.Note(line.op));
  if (const FileOpenedDetail* file = state_.journal.FileOpened(line.op)) {
    if (!note.empty()) note += "; ";
    note += cp1251::FromUtf8(file->fileName);
  }
  return note;
}

std::string AccountCsv(const MemberAccount& account, const Date& made) {
  // The byte order mark lets spreadsheet programs recognise the text as UTF-8.
  std::string out = "\xEF\xBB\xBF";
  const StatementPeriod& period = account.Period();
  Field("Выписка по члену", out, true);
  Field("№ " + cp1251::ToUtf8(account.Number()), out);
  Field(cp1251::ToUtf8(account.Name()), out);
  Field(cp1251::ToUtf8(account.Origin()), out);
  Field(PeriodWords(period), out);
  out += "\r\n";
  Field("по состоянию на " + DateText(period.to), out, true);
  Field("составлена " + DateText(made), out);
  out += "\r\n";
  out += "Дата;Операция;Вид;Примечание;Взнос 1;Взнос 2;Взнос 3;Итого\r\n";
  // Four text fields come first so that the amounts fall under their contribution columns. The
  // total is blank only when all three values are: 100, none and 50 give 150.
  auto balances = [&](std::string_view label, const std::array<std::optional<int64_t>, 3>& values) {
    Field("", out, true);
    Field("", out);
    Field(label, out);
    Field("", out);
    int64_t sum = 0;
    bool any = false;
    for (const auto& v : values) {
      Number(v, out);
      sum += v.value_or(0);
      any = any || v;
    }
    Number(any ? std::optional<int64_t>(sum) : std::nullopt, out);
    out += "\r\n";
  };
  balances("Сальдо на начало", account.Opening());
  for (const AccountLine& line : account.Lines()) {
    Field(DateText(line.date), out, true);
    out += ';';
    out += std::to_string(Statement::OrderNumber(line.op));
    Field(account.OperationText(line), out);
    Field(cp1251::ToUtf8(account.Note(line)), out);
    for (const auto& c : line.change) Number(c, out);
    Number(line.Total(), out);
    out += "\r\n";
  }
  // Wrapped as present values, so a contribution that did not move shows 0 here, not a blank.
  std::array<std::optional<int64_t>, 3> moved;
  for (std::size_t k = 0; k < 3; ++k) moved[k] = account.Moved()[k];
  balances("Обороты за период", moved);
  balances("Сальдо на конец", account.Closing());
  return out;
}

}  // namespace reg
