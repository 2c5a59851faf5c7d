// The month's dues ("Начислить взносы..."): one operation "Начисление за месяц", dated the month's
// first day, with a posting for each amount that is not 0 of each member active in that month.
//
// A member is an entry of the register (rows 1 to RowCount - 2). Active in a month: entered by its
// last day and not left before its first, by the entry's "Дата входа" and "Дата выхода" read as
// d.m.yyyy days. A date that is empty or the field's start text ("Дата входа", "Дата выхода")
// is no date: no bound on that side. A date that cannot be read (another form, a day the calendar
// does not have) is no bound either; the member is charged, and the question lists it. Not
// charged besides:
//   - a member whose registration's dues (its "Начисление", not reversed) are dated in that month:
//     they were charged for it at registration;
//   - a member without a contributions row (a register longer than the contributions table, after
//     a register file was opened), who has no cells to charge.
// A charge of a month charged before (by an operation not reversed) is told, so that the window
// can warn first.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reg {

class Journal;
class Register;

struct Month {
  int year = 0, month = 0;
  int64_t FirstDay() const;  // days since 1970-01-01
  int64_t LastDay() const;
  Month Next() const;
  auto operator<=>(const Month&) const = default;
};
// The month of a day.
Month MonthOf(int64_t day);
// "3.2026" or "03.2026" (the month of one or two digits, the year of four), blanks around it
// allowed; nothing for any other text.
std::optional<Month> MonthTyped(std::string_view text);
// "3.2026", as MonthTyped reads it.
std::string MonthText(const Month& month);
// "март 2026" (UTF-8).
std::string MonthWords(const Month& month);

// The three amounts charged, the last ones used; kept among the register's named values (a book's
// settings). 100, 200 and 300 at first, as a registration's dues.
struct MonthDues {
  std::array<int32_t, 3> amounts{100, 200, 300};
  // The amounts kept in `settings`; one missing or not understood (a tool's) is the one it has at
  // first.
  static MonthDues From(const std::map<std::string, std::string>& settings);
  void WriteTo(std::map<std::string, std::string>& settings) const;
};
namespace month_charge_keys {
inline constexpr const char* kAmount1 = "month_charge.amount_1";  // decimal digits
inline constexpr const char* kAmount2 = "month_charge.amount_2";
inline constexpr const char* kAmount3 = "month_charge.amount_3";
}  // namespace month_charge_keys

// Whom a charge of `month` charges, and why the others are not.
struct ChargePlan {
  Month month;
  std::array<int32_t, 3> amounts{};
  std::vector<int32_t> rows;  // the members charged: their register rows, in order
  int64_t total = 0;          // what they are charged together (a positive amount)
  // The members not charged, by why.
  int64_t notEntered = 0;   // entered after the month's last day
  int64_t left = 0;         // left before its first day
  int64_t registered = 0;   // charged at their registration in that month
  int64_t withoutRow = 0;   // without a contributions row
  // Dates of members charged that cannot be read (the first kListed, and how many): the row and
  // the register column (3 Дата входа, 4 Дата выхода).
  struct Unreadable {
    int32_t row;
    int column;
  };
  std::vector<Unreadable> unreadable;
  int64_t unreadableCount = 0;
  // Charges of the same month booked before and not reversed: their operations.
  std::vector<std::size_t> earlier;

  static constexpr std::size_t kListed = 10;
};

// The members `state` would charge for `month`. Raises reg::Exception (in the program's words) for
// an amount below 0, for three amounts of 0, and where no member is to be charged.
ChargePlan PlanMonthCharge(const Register& state, const Month& month,
                           const std::array<int32_t, 3>& amounts);

// The question asked before the charge is booked (UTF-8): the month, the amounts, how many members
// and what total; who is not charged and why; the dates that cannot be read.
std::string ChargeQuestion(const Register& state, const ChargePlan& plan);
// The warning asked first where the month was charged before (UTF-8); nothing where it was not.
std::optional<std::string> ChargedBeforeWarning(const Register& state, const ChargePlan& plan);

// The month "Начислить взносы..." proposes on `today`: its own, or the first after it that no charge
// (not reversed) of `journal` charges yet, a year ahead at most.
Month ProposedMonth(const Journal& journal, int64_t today);

// What a commit asks where the window's charge `op` meets another writer's charge of the same
// month, which the window did not see (UTF-8): whether to leave the window's out. A ledger that
// commits each operation at once (a server's) is asked of in its own words: nothing is saved there.
std::string OthersChargedQuestion(const Journal& window, std::size_t op, bool eachAtOnce = false);

// Whether the member of register row `row` has left by `day`: its exit date reads as a day on or
// before it. Such a member shows grey in the grids.
bool LeftBy(const Register& state, int32_t row, int64_t day);

}  // namespace reg
