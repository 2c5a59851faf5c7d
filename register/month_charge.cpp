/*
 * Plans a month's dues, words the questions about them and books them. MonthTyped or ProposedMonth
 * gives the month and MonthDues the amounts; PlanMonthCharge reads the journal and the register
 * and makes a ChargePlan without changing either. ChargeQuestion and ChargedBeforeWarning put that
 * plan into words, and Register::ChargeMonth subtracts its amounts from the contributions and
 * books one operation. A plan holds row numbers, so it must be used on the register it was made
 * from, before its rows change. Texts are joined in UTF-8, while cells and exception texts are
 * Windows-1251, hence the conversions at both ends.
 */
#include "month_charge.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "conversions.h"
#include "cp1251.h"
#include "day_text.h"
#include "errors.h"
#include "register_state.h"

namespace reg {

namespace {

// Being noreturn, it lets PlanMonthCharge go on after a check as if the condition it refused
// cannot hold.
[[noreturn]] void Refuse(std::string_view utf8) {
  throw Exception(cp1251::FromUtf8(utf8));
}

// An amount with its thousands apart: "34 800" (a no-break space), "-1 200".
std::string Grouped(int64_t amount) {
  const bool negative = amount < 0;
  std::string digits = std::to_string(negative ? -amount : amount);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes before a digit when the digits left, itself included, are a multiple of three:
    // in "34800" at i = 2, where 3 are left. The test i > 0 keeps "800" from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u00A0";
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string Utf8(std::string_view cp1251) {
  return cp1251::ToUtf8(cp1251);
}

// A register text as a question names it: its first 60 characters (a tool's text may be of
// megabytes).
std::string Shown(std::string_view cp1251) {
  constexpr std::size_t kShown = 60;
  // Cut before the conversion: in Windows-1251 a character is one byte, so the cut cannot fall
  // inside a character, as it could in UTF-8.
  return cp1251.size() <= kShown ? Utf8(cp1251) : Utf8(cp1251.substr(0, kShown)) + "…";
}

// "01.03.2026"
std::string Dotted(int64_t day) {
  const LocalTime::Date d = CivilFromDays(day);
  std::string out;
  AppendDigits(out, d.day, 2);
  out += '.';
  AppendDigits(out, d.month, 2);
  out += '.';
  AppendDigits(out, d.year, 4);
  return out;
}

// "№ 12 Иванов И. И."
std::string Member(const Register& state, int32_t row) {
  std::string out = "№ " + Shown(state.StringGrid1.Cells(0, row));
  const std::string_view name = state.StringGrid1.Cells(1, row);
  if (!name.empty()) out += " " + Shown(name);
  return out;
}

// Who is not charged and why: " вступили после 31.03.2026: 1; выбыли до 01.03.2026: 2".
std::string NotCharged(const ChargePlan& plan) {
  // Empty when no member was left out, otherwise with a leading space, so that both callers can
  // put it straight after their dash. Reasons with a count of 0 are not named.
  std::vector<std::string> why;
  if (plan.notEntered > 0)
    why.push_back("вступили после " + Dotted(plan.month.LastDay()) + ": " + Grouped(plan.notEntered));
  if (plan.left > 0)
    why.push_back("выбыли до " + Dotted(plan.month.FirstDay()) + ": " + Grouped(plan.left));
  if (plan.registered > 0)
    why.push_back("начислено при регистрации в этом месяце: " + Grouped(plan.registered));
  if (plan.withoutRow > 0) why.push_back("без строки взносов: " + Grouped(plan.withoutRow));
  std::string out;
  for (std::size_t i = 0; i < why.size(); ++i) out += (i ? "; " : " ") + why[i];
  return out;
}

const char* const kMonthNames[12] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                     "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};

}  // namespace

int64_t Month::FirstDay() const {
  return DaysFromCivil(year, month, 1);
}

int64_t Month::LastDay() const {
  // Going through the next month's first day leaves month lengths and leap years to DaysFromCivil:
  // for 2.2026 it is 01.03.2026 less one day, 28.02.2026.
  return Next().FirstDay() - 1;
}

Month Month::Next() const {
  return month == 12 ? Month{year + 1, 1} : Month{year, month + 1};
}

Month MonthOf(int64_t day) {
  const LocalTime::Date d = CivilFromDays(day);
  return {d.year, d.month};
}

std::optional<Month> MonthTyped(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const std::size_t dot = text.find('.');
  // The size test asks for exactly four characters after the dot: "3.2026" has its dot at 1 and
  // size 6, "03.2026" at 2 and size 7. It also makes sure that both substr calls below stay within
  // the text.
  if (dot == std::string_view::npos || dot < 1 || dot > 2 || text.size() != dot + 5)
    return std::nullopt;
  // from_chars takes a leading minus and stops quietly at the first character it cannot use. So
  // the end is compared as well, and every character must be a digit.
  auto digits = [](std::string_view part, int& value) {
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    return error == std::errc() && end == part.data() + part.size() &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  Month month;
  if (!digits(text.substr(0, dot), month.month) || !digits(text.substr(dot + 1), month.year))
    return std::nullopt;
  // Four digits can still spell the year 0000, and two the month 00 or 13.
  if (month.month < 1 || month.month > 12 || month.year < 1) return std::nullopt;
  return month;
}

std::string MonthText(const Month& month) {
  std::string out = std::to_string(month.month) + '.';
  AppendDigits(out, month.year, 4);
  return out;
}

std::string MonthWords(const Month& month) {
  // The month must be 1 to 12, as MonthOf and MonthTyped give it; a default Month has month 0 and
  // would index before the table.
  std::string out = kMonthNames[month.month - 1];
  out += ' ';
  AppendDigits(out, month.year, 4);
  return out;
}

MonthDues MonthDues::From(const std::map<std::string, std::string>& settings) {
  MonthDues dues;
  const char* keys[3] = {month_charge_keys::kAmount1, month_charge_keys::kAmount2,
                         month_charge_keys::kAmount3};
  // The keys are read apart from each other: one bad value leaves its own default in place and the
  // other two are still taken.
  for (std::size_t k = 0; k < 3; ++k) {
    const auto it = settings.find(keys[k]);
    if (it == settings.end()) continue;
    const std::string& text = it->second;
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "100 " stops before its end, and a value past 32 bits
    // gives an error. The test of the first character also turns away "-0", which would pass value
    // >= 0.
    if (error == std::errc() && end == text.data() + text.size() && !text.empty() &&
        text.front() != '-' && value >= 0) {
      dues.amounts[k] = value;
    }
  }
  return dues;
}

void MonthDues::WriteTo(std::map<std::string, std::string>& settings) const {
  settings[month_charge_keys::kAmount1] = std::to_string(amounts[0]);
  settings[month_charge_keys::kAmount2] = std::to_string(amounts[1]);
  settings[month_charge_keys::kAmount3] = std::to_string(amounts[2]);
}

ChargePlan PlanMonthCharge(const Register& state, const Month& month,
                           const std::array<int32_t, 3>& amounts) {
  ChargePlan plan;
  plan.month = month;
  plan.amounts = amounts;
  // A negative amount would raise the contribution instead of lowering it. ChargeMonth relies on
  // this check when it tests only the lower bound of 32 bits.
  if (std::any_of(amounts.begin(), amounts.end(), [](int32_t a) { return a < 0; }))
    Refuse("Сумма взноса не может быть меньше 0: начисление вычитает её из взноса члена");
  if (std::all_of(amounts.begin(), amounts.end(), [](int32_t a) { return a == 0; }))
    Refuse("Все три суммы равны 0: начислять нечего");
  const int64_t first = month.FirstDay(), last = month.LastDay();
  const Journal& journal = state.journal;

  // The members whose registration's dues fall in the month (and were not reversed): by
  // identity, and by row for an entry without one.
  std::unordered_set<EntryId, EntryIdHash> registeredIds;
  std::unordered_set<int32_t> registeredRows;
  // One pass over the journal collects both earlier charges of this month and registrations dated
  // in it. Operations are visited in their order, so plan.earlier ends with the one booked last.
  for (std::size_t op = 0; op < journal.Size(); ++op) {
    const Journal::Operation& o = journal.At(op);
    if (o.kind == OperationKind::MonthCharge && o.date == first &&
        o.reversedBy == Journal::kNone) {
      plan.earlier.push_back(op);
    }
    // An operation without postings is skipped here because its first posting is read next.
    if (o.kind != OperationKind::Charge || o.reversedBy != Journal::kNone || o.date < first ||
        o.date > last || journal.FirstPosting(op) == journal.EndPosting(op)) {
      continue;
    }
    // The first posting is enough: Register::Button1Click gives all three postings of a
    // registration the same row and identity.
    const Posting dues = journal.PostingAt(journal.FirstPosting(op));
    if (dues.entry.Empty()) {
      registeredRows.insert(dues.row);
    } else {
      registeredIds.insert(dues.entry);
    }
  }

  const auto& start = Texts::StartTexts();
  // Row 0 holds the headers and the last row is the blank one for the next entry. The max keeps a
  // table of fewer than two rows from giving a negative count.
  const int32_t entries = std::max(state.StringGrid1.RowCount() - 2, 0);
  const int32_t withRow = state.StringGrid2.RowCount();
  // Summed in 64 bits, since three amounts that each fit 32 bits may not fit together.
  int64_t perMember = 0;
  for (const int32_t a : amounts) perMember += a;
  // The tests run in a fixed order and the first that applies ends the row, so a member is counted
  // under one reason only, and the counts and plan.rows together add up to the entries.
  for (int32_t row = 1; row <= entries; ++row) {
    const RegisterDate entered = ReadRegisterDate(state.StringGrid1.Cells(3, row), start[2]);
    const RegisterDate left = ReadRegisterDate(state.StringGrid1.Cells(4, row), start[3]);
    // Both bounds are inclusive. For March 2026 a member who entered on 31.03 is charged and one
    // who entered on 01.04 is not; one who left on 01.03 is charged and one who left on 28.02 is
    // not.
    if (entered.kind == RegisterDate::Kind::Day && entered.day > last) {
      ++plan.notEntered;
      continue;
    }
    if (left.kind == RegisterDate::Kind::Day && left.day < first) {
      ++plan.left;
      continue;
    }
    const EntryId id = state.entryIds.Of(row);
    // An entry with an identity is looked up by that alone, as its row may differ from the one in
    // the posting. The row decides only for an entry without one.
    if (id.Empty() ? registeredRows.count(row) > 0 : registeredIds.count(id) > 0) {
      ++plan.registered;
      continue;
    }
    // Rows count from 0, so a table of withRow rows ends at withRow - 1.
    if (row >= withRow) {
      ++plan.withoutRow;
      continue;
    }
    plan.rows.push_back(row);
    plan.total += perMember;
    // A member with two unreadable dates gives two items, so unreadableCount counts dates and can
    // exceed the number of members.
    for (const auto& [date, column] : {std::pair{entered, 3}, std::pair{left, 4}}) {
      if (date.kind != RegisterDate::Kind::Unreadable) continue;
      if (plan.unreadable.size() < ChargePlan::kListed) plan.unreadable.push_back({row, column});
      ++plan.unreadableCount;
    }
  }
  // A plan that is returned therefore has at least one row. With entries in the register but none
  // to charge, each was counted under a reason above, so NotCharged has something to say.
  if (plan.rows.empty()) {
    std::string why = "Начислять взносы за " + MonthWords(month) + " некому: ";
    const std::string others = NotCharged(plan);
    why += entries == 0 ? "в реестре нет записей" : "не начисляется —" + others;
    Refuse(why);
  }
  return plan;
}

std::string ChargeQuestion(const Register& state, const ChargePlan& plan) {
  std::string text = "Начислить взносы за " + MonthWords(plan.month) + "?\n\n";
  const auto& items = Texts::ContributionItems();
  for (std::size_t k = 0; k < 3; ++k) {
    text += (k ? ", " : "") + Utf8(items[k]) + ": " + Grouped(plan.amounts[k]);
    if (plan.amounts[k] == 0) text += " (не начисляется)";
  }
  text += "\nЧленов: " + Grouped(static_cast<int64_t>(plan.rows.size())) + ", всего " +
          Grouped(plan.total) + ".";
  if (const std::string others = NotCharged(plan); !others.empty())
    text += "\n\nНе начисляется —" + others + ".";
  if (plan.unreadableCount > 0) {
    text += "\n\nДаты не прочитаны (нужно д.м.гггг), эти члены начислены:";
    const auto& headers = Texts::RegisterHeaders();
    for (const ChargePlan::Unreadable& u : plan.unreadable) {
      text += "\n— " + Member(state, u.row) + ": " + Utf8(headers[static_cast<std::size_t>(u.column)]) +
              " «" + Shown(state.StringGrid1.Cells(u.column, u.row)) + "»";
    }
    // With 13 unreadable dates the first 10 are listed and this line adds the other 3.
    if (plan.unreadableCount > static_cast<int64_t>(plan.unreadable.size())) {
      text += "\n— и ещё " +
              Grouped(plan.unreadableCount - static_cast<int64_t>(plan.unreadable.size()));
    }
  }
  text += "\n\nВ журнал добавится операция «Начисление за месяц» от " +
          Dotted(plan.month.FirstDay()) + "; её отменяют Ctrl+Z или «Сторно» в журнале.";
  return text;
}

std::optional<std::string> ChargedBeforeWarning(const Register& state, const ChargePlan& plan) {
  if (plan.earlier.empty()) return std::nullopt;
  const Journal& journal = state.journal;
  // The latest of the earlier charges is named. The date shown is the day it was booked, by its
  // own recorded time, and not the operation's date, which is the first of the month charged.
  const std::size_t op = plan.earlier.back();
  const LocalTime when = journal.At(op).Time();
  const LocalTime::Date d = when.LocalDate();
  std::string made;
  AppendDigits(made, d.day, 2);
  made += '.';
  AppendDigits(made, d.month, 2);
  made += '.';
  AppendDigits(made, d.year, 4);
  std::string text = "Взносы за " + MonthWords(plan.month) + " уже начислены: операция № " +
                     std::to_string(op + 1) + ", проведена " + made;
  if (plan.earlier.size() > 1)
    text += " (всего таких операций: " + std::to_string(plan.earlier.size()) + ")";
  return text + ".\n\nНачислить их ещё раз?";
}

Month ProposedMonth(const Journal& journal, int64_t today) {
  std::unordered_set<int32_t> charged;  // the first days of the months charged
  for (std::size_t op = 0; op < journal.Size(); ++op) {
    const Journal::Operation& o = journal.At(op);
    // The date can serve as the month's key because ChargeMonth dates its operation to the month's
    // first day.
    if (o.kind == OperationKind::MonthCharge && o.reversedBy == Journal::kNone) charged.insert(o.date);
  }
  Month month = MonthOf(today);
  // On 15.03.2026 with March and April charged, this stops at May. After 12 steps it returns March
  // 2027 without looking whether that is charged, so the loop ends however many months are booked.
  for (int i = 0; i < 12 && charged.count(static_cast<int32_t>(month.FirstDay())); ++i)
    month = month.Next();
  return month;
}

std::string OthersChargedQuestion(const Journal& window, std::size_t op, bool eachAtOnce) {
  const Journal::Operation& o = window.At(op);
  const LocalTime when = o.Time();
  const LocalTime::Date d = when.LocalDate();
  const int64_t local = when.utcSeconds + int64_t{when.offsetMinutes} * 60;
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again: a local time of -60 seconds gives 86340, which is minute 1439, or 23:59.
  const int64_t minutes = ((local % 86400) + 86400) % 86400 / 60;
  std::string made;
  AppendDigits(made, d.day, 2);
  made += '.';
  AppendDigits(made, d.month, 2);
  made += '.';
  AppendDigits(made, d.year, 4);
  made += ' ';
  AppendDigits(made, static_cast<int>(minutes / 60), 2);
  made += ':';
  AppendDigits(made, static_cast<int>(minutes % 60), 2);
  // The two texts differ in what "Нет" does: here it books both charges, below it saves both.
  if (eachAtOnce) {
    return "Взносы за " + MonthWords(MonthOf(o.date)) +
           " уже начислила другая программа, пока это окно готовило своё начисление (от " + made +
           ").\n\nНе проводить начисление этого окна, чтобы месяц не был начислен дважды?\n\n"
           "«Да» — оставить одно начисление, сделанное другой программой; «Нет» — провести оба.";
  }
  return "Взносы за " + MonthWords(MonthOf(o.date)) +
         " уже начислила другая программа, пока это окно не сохраняло своё начисление (от " + made +
         ").\n\nНе сохранять начисление этого окна, чтобы месяц не был начислен дважды?\n\n"
         "«Да» — оставить одно начисление, сделанное другой программой; «Нет» — сохранить оба.";
}

// The exit day itself counts as left here, while PlanMonthCharge still charges a member who left
// on the month's first day. So a member with the exit date 01.03.2026 has left by that day and yet
// owes March.
bool LeftBy(const Register& state, int32_t row, int64_t day) {
  const RegisterDate left =
      ReadRegisterDate(state.StringGrid1.Cells(4, row), Texts::StartTexts()[3]);
  return left.kind == RegisterDate::Kind::Day && left.day <= day;
}

// Works in two passes: the first computes each new value and may throw, the second books and
// writes. The rows are taken from the plan without testing dates again. Returns what Commit gives
// for the operation.
std::size_t Register::ChargeMonth(const ChargePlan& plan) {
  // Every cell checked before anything is written.
  struct Change {
    int32_t row;
    int contribution;
    CellValue before;
    int32_t after;
  };
  std::vector<Change> changes;
  changes.reserve(plan.rows.size() * 3);
  for (const int32_t row : plan.rows) {
    for (int k = 0; k < 3; ++k) {
      const int32_t amount = plan.amounts[static_cast<std::size_t>(k)];
      // No posting is made for an amount of 0 and the cell is not touched, so an empty one stays
      // empty.
      if (amount == 0) continue;
      const std::string_view text = StringGrid2.Cells(3 + k, row);
      // An empty cell counts as 0 in the sum but is kept as "no value" in the posting. StrToInt is
      // called in this pass so that an exception from it comes before any change.
      const CellValue before = text.empty() ? CellValue() : CellValue(StrToInt(text));
      // Dues lower the contribution: 50 less 100 gives -50. The difference is taken in 64 bits, so
      // that a result below the 32-bit range can be seen and refused.
      const int64_t after = int64_t{before.value_or(0)} - amount;
      if (after < INT32_MIN) {
        throw Exception(cp1251::FromUtf8("Начисление не проведено: у члена " + Member(*this, row) +
                                         " " + Utf8(Texts::ContributionItems()[static_cast<std::size_t>(k)]) +
                                         " вышел бы за пределы 32 бит. Ничего не начислено"));
      }
      changes.push_back({row, k + 1, before, static_cast<int32_t>(after)});
    }
  }
  BeginOperation(OperationKind::MonthCharge);
  // This date is how PlanMonthCharge and ProposedMonth recognise the month as charged; any other
  // day would hide the operation from both.
  journal.SetDate(plan.month.FirstDay());
  try {
    for (const Change& c : changes) {
      journal.Add(c.row, c.contribution, NumberIn(c.row), StringGrid1.At(1, c.row), c.before,
                  c.after, entryIds.Of(c.row));
    }
    // Written after all postings are added, so a failure while adding leaves the table as it was.
    // Contributions 1 to 3 are columns 3 to 5.
    for (const Change& c : changes) StringGrid2.SetCells(2 + c.contribution, c.row, IntToStr(c.after));
  } catch (...) {
    journal.Abandon();
    throw;
  }
  MonthDues{plan.amounts}.WriteTo(settings);
  return journal.Commit();
}

}  // namespace reg
