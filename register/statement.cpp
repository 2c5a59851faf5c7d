/*
 * Turns a register's journal into a dated statement of the members' contributions and writes the
 * statement and the journal as semicolon-separated text. The settings come from the ledger's named
 * values, and PeriodOf makes a period of them. The constructor then replays the postings in
 * Compute, which fills the balances, the figures and the notes, and afterwards runs Choose, which
 * needs those balances to pick and order the lines. Line and SameGroup take a position in that
 * order and map it back to a register row. The CSV writers keep running counts and sums, so a
 * header, the lines and the totals have to be appended in that order with one writer object.
 */
#include "statement.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "conversions.h"
#include "cp1251.h"
#include "errors.h"
#include "journal_view.h"
#include "month_charge.h"

namespace reg {

// ---------------------------------------------------------------------------------------------
// Dates and settings

namespace {

int64_t DayOf(const Date& date) {
  return DaysFromCivil(date.year, date.month, date.day);
}

// The default branch covers the register's own order. From has no case for "number": it leaves the
// order at its default, as it does for a missing or unknown word.
const char* OrderName(StatementSettings::Order order) {
  switch (order) {
    case StatementSettings::Order::Name:
      return "name";
    case StatementSettings::Order::Debt:
      return "debt";
    default:
      return "number";
  }
}

}  // namespace

std::string DateText(const Date& date) {
  std::string out;
  AppendDigits(out, date.day, 2);
  out += '.';
  AppendDigits(out, date.month, 2);
  out += '.';
  AppendDigits(out, date.year, 4);
  return out;
}

std::string IsoDate(const Date& date) {
  return IsoDate(DaysFromCivil(date.year, date.month, date.day));
}

std::optional<Date> DateFromIso(std::string_view text) {
  // The same rules as a time's date: exactly YYYY-MM-DD, a day the calendar has.
  if (text.size() != 10) return std::nullopt;
  // Midnight at offset zero completes the text to a full time, so LocalTime's own parser checks
  // the digits and the calendar, and the local date it returns is the date given.
  const auto time = LocalTime::FromIso(std::string(text) + "T00:00:00Z");
  if (!time) return std::nullopt;
  return time->LocalDate();
}

// A key that is missing reads as empty text, so a book without these settings gives no period, no
// organisation and both switches off.
StatementSettings StatementSettings::From(const std::map<std::string, std::string>& values,
                                          std::size_t organisationLimit) {
  auto value = [&](const char* key) -> std::string_view {
    const auto it = values.find(key);
    return it == values.end() ? std::string_view() : std::string_view(it->second);
  };
  StatementSettings s;
  s.from = DateFromIso(value(statement_keys::kFrom));
  s.to = DateFromIso(value(statement_keys::kTo));
  // A period needs both ends: if one is missing or unreadable, the other is dropped too, and the
  // statement covers the whole journal.
  if (!s.from || !s.to) {
    s.from.reset();
    s.to.reset();
  } else if (*s.to < *s.from) {
    std::swap(s.from, s.to);
  }
  // The text is one byte a character, so cutting it at a byte count cannot split a character.
  s.organisation = std::string(value(statement_keys::kOrganisation).substr(0, organisationLimit));
  const std::string_view order = value(statement_keys::kOrder);
  if (order == "name") s.order = Order::Name;
  if (order == "debt") s.order = Order::Debt;
  s.debtorsOnly = value(statement_keys::kDebtorsOnly) == "1";
  s.groupByOrigin = value(statement_keys::kGroupByOrigin) == "1";
  return s;
}

// Every key is written, also for an unset value, so that settings left from an earlier statement
// are overwritten. An absent period is stored as two empty texts, which From reads back as no
// period.
void StatementSettings::WriteTo(std::map<std::string, std::string>& values) const {
  values[statement_keys::kFrom] = from && to ? IsoDate(*from) : std::string();
  values[statement_keys::kTo] = from && to ? IsoDate(*to) : std::string();
  values[statement_keys::kOrganisation] = organisation;
  values[statement_keys::kOrder] = OrderName(order);
  values[statement_keys::kDebtorsOnly] = debtorsOnly ? "1" : "0";
  values[statement_keys::kGroupByOrigin] = groupByOrigin ? "1" : "0";
}

// ---------------------------------------------------------------------------------------------
// Names in a reader's order

namespace {

// Cyrillic letters get weights 8 apart from 0x200, which leaves room between neighbours: е is 552,
// є 554, ж 560. Other characters keep their folded byte value and so sort before these letters.
// The highest weight, that of я, is 512 + 31 * 8 = 760, which fits the ten bits PrimaryPrefix
// gives a character; larger steps could break that.
struct NameOrder {
  std::array<uint16_t, 256> weight{};  // of each character, letters folded
  NameOrder() {
    for (int b = 0; b < 256; ++b) {
      auto folded = static_cast<unsigned char>(cp1251::ToLower(static_cast<char>(b)));
      // Done before the weights are worked out, so that ё passes through the same formula as е and
      // the two compare equal.
      if (folded == 0xB8) folded = 0xE5;  // ё is е
      uint16_t w = folded;
      if (folded >= 0xE0) w = static_cast<uint16_t>(0x200 + (folded - 0xE0) * 8);  // а .. я
      // Letters of other Cyrillic alphabets, each after the letter it follows there.
      if (folded == 0xBA) w = static_cast<uint16_t>(0x200 + 5 * 8 + 2);  // є after е
      if (folded == 0xB3) w = static_cast<uint16_t>(0x200 + 8 * 8 + 2);  // і after и
      if (folded == 0xBF) w = static_cast<uint16_t>(0x200 + 8 * 8 + 4);  // ї after і
      if (folded == 0xB4) w = static_cast<uint16_t>(0x200 + 3 * 8 + 2);  // ґ after г
      if (folded == 0xA2) w = static_cast<uint16_t>(0x200 + 19 * 8 + 2);  // ў after у
      weight[static_cast<std::size_t>(b)] = w;
    }
  }
};

// The table is built on the first call and shared afterwards, so it does not depend on the order
// in which static objects are set up.
const NameOrder& Order() {
  static const NameOrder order;
  return order;
}

// Compares by weight alone: texts that differ just in letter case or in ё against е give 0. Where
// one text begins with the other, the shorter comes first.
int ComparePrimary(std::string_view a, std::string_view b) noexcept {
  const auto& w = Order().weight;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The cast matters because char may be signed: a Cyrillic byte would otherwise become a
    // negative index.
    const uint16_t x = w[static_cast<unsigned char>(a[i])], y = w[static_cast<unsigned char>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The weights of a text's first six characters, ten bits each, the first highest: two texts whose
// prefixes differ compare as ComparePrimary compares them.
uint64_t PrimaryPrefix(std::string_view text) noexcept {
  const auto& w = Order().weight;
  uint64_t prefix = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    prefix <<= 10;
    // Past the end of the text the ten bits stay 0, so a short text sorts before a longer one that
    // continues it. Equal prefixes prove nothing about the rest of the texts, so callers have to
    // compare these whole.
    if (i < text.size()) prefix |= w[static_cast<unsigned char>(text[i])];
  }
  return prefix;
}

}  // namespace

// Texts of equal weight are told apart by their bytes, so 0 means identical texts. "Иванов" comes
// before "иванов", as capitals have the lower bytes.
int CompareNames(std::string_view a, std::string_view b) noexcept {
  const int primary = ComparePrimary(a, b);
  if (primary != 0) return primary;
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

bool SameName(std::string_view a, std::string_view b) noexcept {
  // Weights go byte by byte, so texts of equal weight have equal length; testing the size first
  // changes no result and rejects most unequal pairs cheaply.
  return a.size() == b.size() && ComparePrimary(a, b) == 0;
}

// ---------------------------------------------------------------------------------------------
// The statement

std::optional<int32_t> AmountIn(std::string_view cell) noexcept {
  // Nothing is returned both for an empty cell and, further down, for one that holds no number; a
  // caller cannot tell the two apart from the result.
  if (cell.empty()) return std::nullopt;
  // The usual cell: decimal digits as the commands write them, read without the general rules.
  int32_t value = 0;
  const char* end = cell.data() + cell.size();
  const auto [at, error] = std::from_chars(cell.data(), end, value);
  // The whole cell must have been used: for "12a" from_chars stops after 12, and the text goes on
  // to the general conversion. So does a number that does not fit 32 bits.
  if (error == std::errc() && at == end && cell.front() != '+') return value;
  try {
    return StrToInt(cell);  // blanks, a sign or a hexadecimal number, as a book may hold them
  } catch (const Exception&) {
    return std::nullopt;
  }
}

namespace {

// What a posting's change counts as.
enum Category : uint8_t { kCharged, kReceived, kReset, kOutside };

// Whatever is not a charge, a payment or a reset counts as a change from outside, including a
// reversal whose target the journal does not hold. For other reversals Compute passes the kind of
// the operation reversed.
Category CategoryOf(OperationKind kind) {
  switch (kind) {
    case OperationKind::Charge:
    case OperationKind::MonthCharge:
      return kCharged;
    case OperationKind::Payment:
      return kReceived;
    case OperationKind::Reset:
      return kReset;
    default:
      return kOutside;
  }
}

// The lowest possible value, so it loses to a real day in std::max and lies before the end of a
// period.
constexpr int64_t kNoDay = std::numeric_limits<int64_t>::min();

}  // namespace

StatementPeriod PeriodOf(const Journal& journal, const StatementSettings& settings,
                         const Date& today) {
  StatementPeriod period;
  if (settings.from && settings.to) {
    // Ends in the wrong order are swapped here as well, since settings need not have come through
    // StatementSettings::From.
    int64_t from = DayOf(*settings.from), to = DayOf(*settings.to);
    if (to < from) std::swap(from, to);
    period.from = CivilFromDays(from);
    period.to = CivilFromDays(to);
    period.whole = false;
    return period;
  }
  // Both ends start at today, so an empty journal gives a period of one day, and today is inside
  // the period even when the operations are all older or all dated ahead.
  int64_t from = DayOf(today), to = from;
  // The whole journal is searched because operations stand in the order they were made, while
  // their dates can be earlier or later than that.
  for (std::size_t op = 0; op < journal.Size(); ++op) {
    from = std::min<int64_t>(from, journal.At(op).date);
    to = std::max<int64_t>(to, journal.At(op).date);
  }
  period.from = CivilFromDays(from);
  period.to = CivilFromDays(to);
  return period;
}

Statement::Statement(const Register& state, const StatementSettings& settings, const Date& today)
    : state_(state), settings_(settings) {
  if (settings_.organisation.size() > kOrganisationKept)
    settings_.organisation.resize(kOrganisationKept);
  // Compute has to come first: Choose reads the balances, the period's start and the marks in
  // later_ that it leaves.
  Compute(state, today);
  Choose();
}

void Statement::Compute(const Register& state, const Date& today) {
  const Journal& journal = state.journal;
  // The header row and the last row hold no entry: a register of 5 rows has entries in rows 1 to
  // 3.
  entries_ = std::max(state.StringGrid1.RowCount() - 2, 0);
  // One past the last entry row that has a contributions row. With 3 entries and a contributions
  // table of 3 rows it is 3, so rows 1 and 2 have amounts and row 3 has none. The lower limit of 1
  // keeps the loops from row 1 empty for an empty table.
  withAmounts_ = std::clamp(state.StringGrid2.RowCount(), 1, entries_ + 1);

  const StatementPeriod period = PeriodOf(journal, settings_, today);
  // PeriodOf ignores a single end, so it is cleared here too and the stored settings agree with
  // the period used.
  if (period.whole) {
    settings_.from.reset();
    settings_.to.reset();
  }
  const int64_t fromDay = DayOf(period.from), toDay = DayOf(period.to);
  from_ = period.from;
  to_ = period.to;
  int64_t firstDay = INT64_MAX;
  for (std::size_t op = 0; op < journal.Size(); ++op)
    firstDay = std::min<int64_t>(firstDay, journal.At(op).date);
  // Set when the period begins before the journal's earliest date, since the journal says nothing
  // about the days between. An empty journal leaves it unset.
  if (firstDay != INT64_MAX && firstDay > fromDay) journalStart_ = CivilFromDays(firstDay);

  // Contribution k (0 to 2) of a row is cell row * 3 - 3 + k, so row 1 starts at cell 0 and the
  // second contribution of row 2 is cell 4. The loops below and Balance rely on the same formula.
  const auto cells = static_cast<std::size_t>(withAmounts_) * 3;
  balances_.assign(cells, 0);
  empty_.assign(cells, 1);
  later_.assign(static_cast<std::size_t>(withAmounts_), 0);
  // The value each cell's last posting left, in the journal's order, to find changes between
  // postings that the journal did not see; and whether it left the cell empty. At the end they
  // are what the whole journal leads to.
  std::vector<int32_t> last(cells, 0);
  std::vector<uint8_t> lastEmpty(cells, 1);
  // [contribution][category][reversal] within the period.
  std::array<std::array<std::array<int64_t, 2>, 4>, 3> moved{};
  int64_t holdsFromDay = kNoDay;

  // Each amount dated up to the period's end goes into the cell's balance and also into either the
  // opening figure or one movement. That double entry is what makes the closing figures equal the
  // sums of the balances.
  auto add = [&](std::size_t cell, int k, int64_t amount, Category category, bool reversal,
                 int64_t day) {
    if (day > toDay) return;
    balances_[cell] += amount;
    if (day < fromDay) {
      figures_[static_cast<std::size_t>(k)].opening += amount;
    } else {
      moved[static_cast<std::size_t>(k)][category][reversal] += amount;
    }
  };
  // A change outside the program found by operation `op` was made after the operation before it
  // was made.
  auto uncertain = [&](std::size_t op) {
    // The change happened somewhere between the day the previous operation was made and this
    // operation's date. If that span touches the period, the figures hold from this date on. With
    // the previous one made on 3 March, this one dated 10 March and a period of all March, they
    // hold from 10 March. The first operation has no lower limit.
    const int64_t since = op == 0 ? kNoDay : DayOf(journal.At(op - 1).Time());
    const int64_t day = journal.At(op).date;
    if (since <= toDay && day >= fromDay) holdsFromDay = std::max(holdsFromDay, day);
  };

  for (std::size_t op = 0; op < journal.Size(); ++op) {
    const Journal::Operation& o = journal.At(op);
    const int64_t day = o.date;
    const bool within = day >= fromDay && day <= toDay;
    const bool reversal = o.kind == OperationKind::Reversal && o.reverses != Journal::kNone;
    Category category = CategoryOf(o.kind);
    // A reversal counts with what it reverses, in the separate column for reversals: a charge
    // taken back lowers no receipts but appears among the charges reversed.
    if (reversal) category = CategoryOf(journal.At(o.reverses).kind);
    const uint64_t first = journal.FirstPosting(op), end = journal.EndPosting(op);
    int64_t change = 0;                 // of the members' cells
    int64_t found = 0, foundCells = 0;  // changes outside the program it found
    bool unsure = false;  // a change whose time the journal does not know
    for (uint64_t p = first; p < end; ++p) {
      const Posting posting = journal.PostingAt(p);
      // Postings for rows without an entry or a contributions row have no cell in these arrays and
      // are left out.
      if (posting.row < 1 || posting.row >= withAmounts_) continue;
      const int k = posting.contribution - 1;
      const std::size_t cell = static_cast<std::size_t>(posting.row) * 3 - 3 + static_cast<std::size_t>(k);
      // If the last posting left -100 and this one starts from -50, something else added 50 in
      // between. That 50 is booked as an outside change on this operation's date, before the
      // posting's own change. Empty counts as 0, and 64 bits keep the difference of two 32-bit
      // values from overflowing.
      const int64_t gap = int64_t{posting.before.value_or(0)} - last[cell];
      if (gap != 0) {
        add(cell, k, gap, kOutside, false, day);
        unsure = true;
        found += gap;
        ++foundCells;
      }
      const int64_t delta = posting.delta();
      add(cell, k, delta, category, reversal, day);
      change += gap + delta;
      if (category == kOutside) {  // every posting of it found a cell changed
        if (delta != 0) unsure = true;
        found += delta;
        // A cell with a gap was counted above already; this keeps it from being counted twice.
        if (gap == 0) ++foundCells;
      }
      // Kept for every posting whatever its date, because gaps, and the comparison with the table
      // at the end, follow the order of the journal and not the period.
      last[cell] = posting.after.value_or(0);
      lastEmpty[cell] = !posting.after;
      if (day <= toDay) empty_[cell] = !posting.after;
      // Marks a member who may have been registered after the period. Choose decides, once the
      // balances are known.
      if (o.kind == OperationKind::Charge && day > toDay)
        later_[static_cast<std::size_t>(posting.row)] = 1;
    }
    if (unsure) uncertain(op);
    if (day > toDay) {
      // Counts the operation even if it has no postings. The amount includes the gaps found, as
      // they are dated after the period too.
      LaterNote& l = afterPeriod_;
      const Date date = CivilFromDays(day);
      if (l.count == 0 || date < l.first) l.first = date;
      if (l.count == 0 || l.last < date) l.last = date;
      ++l.count;
      l.amount += change;
    }
    if (!within) continue;
    if (o.kind == OperationKind::Reversal && !o.undoesNot) {
      // The list stops at its limit while the count goes on, so the number of reversals stays
      // right when some are not listed. The outside changes below work the same way.
      if (reversals_.size() < kListedOperations) {
        ReversalNote note;
        note.op = op;
        note.date = CivilFromDays(day);
        note.reverses = o.reverses;
        if (o.reverses != Journal::kNone) {
          note.reversedDate = CivilFromDays(journal.At(o.reverses).date);
          note.reversedKind = journal.At(o.reverses).kind;
        }
        note.amount = change;
        reversals_.push_back(note);
      }
      ++reversalCount_;
    }
    if (foundCells > 0) {
      if (outside_.size() < kListedOperations)
        outside_.push_back({op, CivilFromDays(day), found, foundCells});
      ++outsideCount_;
    }
  }
  if (holdsFromDay != kNoDay) holdsFrom_ = CivilFromDays(holdsFromDay);

  // The figures, each line reconciling; the balances at the end, member by member.
  for (int k = 0; k < 3; ++k) {
    PeriodFigures& f = figures_[static_cast<std::size_t>(k)];
    const auto& m = moved[static_cast<std::size_t>(k)];
    f.charged = m[kCharged][0];
    f.chargesReversed = m[kCharged][1];
    f.received = m[kReceived][0];
    f.receiptsReversed = m[kReceived][1];
    f.reset = m[kReset][0];
    f.resetsReversed = m[kReset][1];
    f.outside = m[kOutside][0] + m[kOutside][1];
    // Reversed amounts carry their own sign, so the line is a plain sum: an opening of 0, a charge
    // of -100, its reversal of 100 and a receipt of 50 close at 50.
    f.closing = f.opening + f.charged + f.chargesReversed + f.received + f.receiptsReversed +
                f.reset + f.resetsReversed + f.outside;
  }
  PeriodFigures& all = figures_[3];
  for (int32_t row = 1; row < withAmounts_; ++row) {
    bool owes = false;
    for (int k = 0; k < 3; ++k) {
      const std::size_t cell = static_cast<std::size_t>(row) * 3 - 3 + static_cast<std::size_t>(k);
      // Dates can run against the order of the journal. If a payment dated after the period fills
      // a cell and its reversal dated within the period empties it, the balance is the reversal's
      // amount alone; that cell must show its amount and not pass as empty.
      if (balances_[cell] != 0) empty_[cell] = 0;
      const int64_t b = balances_[cell];
      PeriodFigures& f = figures_[static_cast<std::size_t>(k)];
      if (b < 0) {
        // A negative balance is a debt, kept as a positive number: -300 adds 300.
        f.debt -= b;
        ++f.debtors;
        owes = true;
      } else {
        f.overpaid += b;
      }
    }
    // Someone who owes on two contributions is one debtor in the total. This is why the loop below
    // adds up every figure except the debtors.
    all.debtors += owes;
  }
  for (int k = 0; k < 3; ++k) {
    const PeriodFigures& f = figures_[static_cast<std::size_t>(k)];
    all.opening += f.opening;
    all.charged += f.charged;
    all.chargesReversed += f.chargesReversed;
    all.received += f.received;
    all.receiptsReversed += f.receiptsReversed;
    all.reset += f.reset;
    all.resetsReversed += f.resetsReversed;
    all.outside += f.outside;
    all.closing += f.closing;
    all.debt += f.debt;
    all.overpaid += f.overpaid;
  }

  // The tables hold what the whole journal leads to, whatever the period: a cell that holds
  // something else was changed where the journal does not see it.
  const Table& ledger = state.StringGrid2;
  for (int32_t row = 1; row < withAmounts_; ++row) {
    const CellText* texts = ledger.Row(row);
    for (int k = 0; k < 3; ++k) {
      const std::size_t cell = static_cast<std::size_t>(row) * 3 - 3 + static_cast<std::size_t>(k);
      std::optional<int32_t> held;
      // A row the table has no cells for, and a cell that holds no number, both count as holding
      // nothing.
      if (texts) held = AmountIn(texts[3 + k].View());
      const std::optional<int64_t> led =
          lastEmpty[cell] ? std::nullopt : std::optional<int64_t>(last[cell]);
      // Agreement means both empty or both the same amount. An empty cell against a journal that
      // leads to 0 is a mismatch.
      if (held.has_value() == led.has_value() && (!held || *held == *led)) continue;
      if (mismatches_.size() < kListed) {
        mismatches_.push_back(
            {row, k + 1, held ? std::optional<int64_t>(*held) : std::nullopt, led});
      }
      ++mismatchCount_;
    }
  }
  // Entries without their contributions row.
  withoutRowCount_ = entries_ - (withAmounts_ - 1);
  for (int32_t row = withAmounts_; row <= entries_ && withoutRow_.size() < kListed; ++row)
    withoutRow_.push_back(state.StringGrid1.Cells(0, row));
}

// Nothing means an empty cell or a row without contributions, which is different from a balance of
// 0; callers that add amounts turn it into 0 themselves.
std::optional<int64_t> Statement::Balance(int32_t row, int k) const {
  if (row < 1 || row >= withAmounts_) return std::nullopt;
  const std::size_t cell = static_cast<std::size_t>(row) * 3 - 3 + static_cast<std::size_t>(k);
  if (empty_[cell]) return std::nullopt;
  return balances_[cell];
}

void Statement::Choose() {
  // True while the lines are exactly the register's rows in order. Then rows_ stays empty and line
  // i is row i + 1, which saves building and sorting a list. Anything that leaves out a row has to
  // clear it.
  bool identity = settings_.order == StatementSettings::Order::Register &&
                  !settings_.groupByOrigin && !settings_.debtorsOnly;
  // Members registered after the period are not yet members at its end.
  for (int32_t row = 1; row < withAmounts_; ++row) {
    if (!later_[static_cast<std::size_t>(row)]) continue;
    // A later charge alone is not enough to leave a member out: if a cell held something by the
    // period's end, the row stays. From here on later_ means "leave this row out".
    if (!Balance(row, 0) && !Balance(row, 1) && !Balance(row, 2)) {
      ++registeredLater_;
      identity = false;
    } else {
      later_[static_cast<std::size_t>(row)] = 0;
    }
  }
  // Members who left before the period are kept while they owe (or are owed): one whose balances
  // at its end are all 0 or empty is no line (its lines would add nothing to the totals).
  const int64_t firstDay = DayOf(from_);
  for (int32_t row = 1; row < withAmounts_; ++row) {
    // Rows already left out are skipped, so a member is counted in just one of registeredLater_
    // and leftSettled_.
    if (later_[static_cast<std::size_t>(row)] || !LeftBy(state_, row, firstDay - 1)) continue;
    if (Balance(row, 0).value_or(0) != 0 || Balance(row, 1).value_or(0) != 0 ||
        Balance(row, 2).value_or(0) != 0) {
      continue;
    }
    later_[static_cast<std::size_t>(row)] = 1;
    ++leftSettled_;
    identity = false;
  }
  if (identity) {
    lines_ = entries_;
    return;
  }
  auto debtOf = [&](int32_t row) {
    int64_t debt = 0;
    // Only negative balances count, so an overpayment does not offset a debt: -300, 200 and an
    // empty cell make a debt of 300.
    for (int k = 0; k < 3; ++k) debt -= std::min<int64_t>(Balance(row, k).value_or(0), 0);
    return debt;
  };
  const bool byName = settings_.order == StatementSettings::Order::Name;
  const bool byDebt = settings_.order == StatementSettings::Order::Debt;
  const bool grouped = settings_.groupByOrigin;
  const Table& reg = state_.StringGrid1;
  // Each line's keys for the order: the first letters' weights of its origin and name (or its
  // debt), so that most comparisons are of two integers; texts are compared whole only where
  // those are equal.
  struct Key {
    uint64_t group, order;
    int32_t row;
  };
  std::vector<Key> keys;
  keys.reserve(static_cast<std::size_t>(entries_));
  for (int32_t row = 1; row <= entries_; ++row) {
    // Rows from withAmounts_ on have no element in later_, so the bound is tested first. Such rows
    // stay in the list unless only debtors are wanted, as their debt is 0.
    if (row < withAmounts_ && later_[static_cast<std::size_t>(row)]) continue;
    const int64_t debt = settings_.debtorsOnly || byDebt ? debtOf(row) : 0;
    if (settings_.debtorsOnly && debt <= 0) continue;
    Key key{0, 0, row};
    if (grouped) key.group = PrimaryPrefix(reg.Cells(2, row));
    if (byName) key.order = PrimaryPrefix(reg.Cells(1, row));
    // Subtracting from the maximum puts the largest debt first in an ascending sort; members
    // without debt come last.
    if (byDebt) key.order = UINT64_MAX - static_cast<uint64_t>(debt);
    keys.push_back(key);
  }
  // The marks have done their work and are emptied; nothing after this point may index them.
  later_ = {};
  if (byName || byDebt || grouped) {
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
      if (a.group != b.group) return a.group < b.group;
      // Equal group keys just mean the same first six characters, as in "Красноярск" and
      // "Краснодар". The whole origins must be compared before the name or debt, or the lines of
      // two such groups would be mixed.
      if (grouped) {
        const int c = ComparePrimary(reg.Cells(2, a.row), reg.Cells(2, b.row));
        if (c != 0) return c < 0;
      }
      if (a.order != b.order) return a.order < b.order;
      if (byName) {
        const int c = CompareNames(reg.Cells(1, a.row), reg.Cells(1, b.row));
        if (c != 0) return c < 0;
      }
      // The row decides the remaining ties. std::sort does not keep equal elements in order, so
      // without it the same data could give different statements.
      return a.row < b.row;
    });
  }
  rows_.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) rows_[i] = keys[i].row;
  lines_ = static_cast<int32_t>(rows_.size());
}

StatementLine Statement::Line(int32_t i) const {
  StatementLine line;
  // Expects i from 0 to one less than the number of lines and does not check it. An empty rows_
  // means the register's own order here; when every row was filtered out, no valid i exists.
  line.row = rows_.empty() ? i + 1 : rows_[static_cast<std::size_t>(i)];
  const int32_t r = line.row;
  const Table& reg = state_.StringGrid1;
  line.number = reg.Cells(0, r);
  line.name = reg.Cells(1, r);
  line.origin = reg.Cells(2, r);
  line.entryDate = reg.Cells(3, r);
  line.exitDate = reg.Cells(4, r);
  line.hasRow = r < withAmounts_;
  for (int k = 0; k < 3; ++k) {
    line.amounts[static_cast<std::size_t>(k)] = Balance(r, k);
    if (const auto& amount = line.amounts[static_cast<std::size_t>(k)]) {
      line.total += *amount;
      // The total nets the contributions and the debt does not: -300 and 200 give a total of -100
      // and a debt of 300.
      if (*amount < 0) line.debt -= *amount;
    }
  }
  return line;
}

bool Statement::SameGroup(int32_t i, int32_t j) const {
  const int32_t a = rows_.empty() ? i + 1 : rows_[static_cast<std::size_t>(i)];
  const int32_t b = rows_.empty() ? j + 1 : rows_[static_cast<std::size_t>(j)];
  // Uses the same weights as the sort by origin, so lines the sort put together as one group are
  // also recognised as one.
  return SameName(state_.StringGrid1.Cells(2, a), state_.StringGrid1.Cells(2, b));
}

// ---------------------------------------------------------------------------------------------
// CSV

namespace {

// Spreadsheets may take a text with such a first character for a formula. AppendField puts an
// apostrophe before it; amounts go through AppendInteger instead, so negative numbers stay
// numbers.
bool StartsLikeFormula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

void AppendField(std::string_view utf8, std::string& out) {
  const bool prefixed = StartsLikeFormula(utf8);
  if (utf8.find_first_of(";\"\r\n") == std::string_view::npos) {
    if (prefixed) out += '\'';
    out += utf8;
    return;
  }
  // A separator, a quote or a line break inside a field requires quotes around it, with inner
  // quotes doubled: a;"b" becomes "a;""b""". The apostrophe goes inside the quotes, where it is
  // part of the text.
  out += '"';
  if (prefixed) out += '\'';
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendInteger(int64_t value, std::string& out) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
  // of room. to_chars writes no terminating zero, hence the append up to end.
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

void CsvWriter::AppendStart(std::string& out) {
  // The UTF-8 byte order mark, by which spreadsheets recognise the encoding. It has to be the
  // first bytes of the output.
  out += "\xEF\xBB\xBF";
}

void CsvWriter::AppendText(std::string_view cp1251, std::string& out, bool first) {
  if (!first) out += ';';
  // The parameter shares its name with the namespace; before :: only namespaces and types are
  // looked up, so the call still finds the function.
  cp1251::ToUtf8(cp1251, utf8_);
  AppendField(utf8_, out);
}

void CsvWriter::AppendUtf8(std::string_view utf8, std::string& out, bool first) {
  if (!first) out += ';';
  AppendField(utf8, out);
}

void CsvWriter::AppendNumber(int64_t value, std::string& out, bool first) {
  if (!first) out += ';';
  AppendInteger(value, out);
}

std::string PeriodWords(const StatementPeriod& period) {
  return (period.whole ? "за весь журнал: с " : "за период с ") + DateText(period.from) + " по " +
         DateText(period.to);
}

namespace {

// The two lines before a CSV's header: what it is, then as of when and the day it was made.
void AppendWhatItIs(std::string_view what, const StatementPeriod& period, const Date& made,
                    std::string& out) {
  AppendField(what, out);
  out += ';';
  AppendField(PeriodWords(period), out);
  out += "\r\n";
  AppendField("по состоянию на " + DateText(period.to), out);
  out += ';';
  AppendField("составлена " + DateText(made), out);
  out += "\r\n";
}

}  // namespace

void StatementCsv::AppendHeader(const Statement& statement, const Date& made, std::string& out) {
  CsvWriter::AppendStart(out);
  AppendWhatItIs("Ведомость взносов", statement.Period(), made, out);
  // Ten columns. AppendLine and AppendTotals have to fill the same ten in this order.
  out += "№;Ф.И.О.;Откуда;Дата входа;Дата выхода;Взнос 1;Взнос 2;Взнос 3;Итого;Долг\r\n";
}

void StatementCsv::AppendLine(const StatementLine& line, std::string& out) {
  ++lines_;
  // The number as a number where the register holds one, else as the text it holds.
  if (const CellValue number = ValueIn(line.number)) {
    CsvWriter::AppendNumber(*number, out, true);
  } else {
    csv_.AppendText(line.number, out, true);
  }
  for (std::string_view text : {line.name, line.origin, line.entryDate, line.exitDate})
    csv_.AppendText(text, out);
  for (std::size_t k = 0; k < 3; ++k) {
    if (const std::optional<int64_t>& amount = line.amounts[k]) {
      CsvWriter::AppendNumber(*amount, out);
      // The totals are summed from the lines written, so they match what stands above them, also
      // when lines were filtered out.
      sums_[k] += *amount;
    } else {
      CsvWriter::AppendEmpty(out);
    }
  }
  if (line.HasAmounts()) {
    CsvWriter::AppendNumber(line.total, out);
    CsvWriter::AppendNumber(line.debt, out);
    sums_[3] += line.total;
    sums_[4] += line.debt;
  } else {
    // Two empty fields keep the line at ten columns, and nothing is added to the sums.
    CsvWriter::AppendEmpty(out);
    CsvWriter::AppendEmpty(out);
  }
  CsvWriter::EndLine(out);
}

void StatementCsv::AppendTotals(const Statement& statement, std::string& out) {
  AppendField(statement.Settings().debtorsOnly ? "Итого по должникам" : "Итого по ведомости", out);
  out += ';';
  AppendField("строк: " + std::to_string(lines_), out);
  // Leaves columns 3 to 5 empty; the first sum brings its own separator and lands under the first
  // contribution.
  out += ";;;";
  for (const int64_t sum : sums_) CsvWriter::AppendNumber(sum, out);
  CsvWriter::EndLine(out);
}

void JournalCsv::AppendHeader(const StatementPeriod& period, const Date& made, std::string& out) {
  CsvWriter::AppendStart(out);
  AppendWhatItIs("Журнал операций", period, made, out);
  out +=
      "Операция;Дата;Дата и время;Смещение;Вид;Взнос;№;Ф.И.О.;Было;Стало;Изменение;Сторно;"
      "Примечание;Кто\r\n";
}

bool JournalCsv::InPeriod(const Journal& journal, std::size_t op, const StatementPeriod& period) {
  // Goes by the date an operation is booked on, not by when it was made. Both end days belong to
  // the period.
  const int64_t day = journal.At(op).date;
  return day >= DayOf(period.from) && day <= DayOf(period.to);
}

void JournalCsv::AppendOperation(const Journal& journal, std::size_t op, std::string& out) {
  const Journal::Operation& o = journal.At(op);
  // Counted once an operation, although it may take several lines below.
  ++operations_;
  const std::string date = DateText(CivilFromDays(o.date));
  // "DD.MM.YYYY hh:mm:ss" at the operation's own offset, as spreadsheets read a time.
  const std::string iso = o.Time().Iso();  // YYYY-MM-DDThh:mm:ss+hh:mm
  // Cut from fixed positions: 2024-03-05T14:07:09+03:00 gives "05.03.2024 14:07:09" here and
  // "UTC+03:00" for the offset.
  std::string when = iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
  when += ' ';
  when += iso.substr(11, 8);
  const std::string offset = "UTC" + iso.substr(19);
  std::string link;
  if (o.kind == OperationKind::Reversal) {
    // The branch is chosen by undoesNot; the pointer is fetched only to name the operation, and
    // may be null.
    if (const OperationId* named = journal.ReversesElsewhere(op); o.undoesNot) {
      link = "сторно, не отменяющее операцию " + (named ? named->Hex() : std::string()) +
             ": изменение вне программы";
    } else if (o.reverses != Journal::kNone) {
      // Indexes count from 0 and the numbers shown from 1, as in the first column.
      link = "сторно операции " + std::to_string(o.reverses + 1) + " от " +
             DateText(CivilFromDays(journal.At(o.reverses).date));
    } else if (const OperationId* id = journal.ReversesElsewhere(op)) {
      link = "сторно операции, которой нет в журнале (" + id->Hex() + ")";
    }
  } else if (o.reversedBy != Journal::kNone) {
    link = "сторнирована операцией " + std::to_string(o.reversedBy + 1) + " от " +
           DateText(CivilFromDays(journal.At(o.reversedBy).date));
  }
  std::string note = cp1251::ToUtf8(journal.Note(op));
  // The file name is added as it is, while the note was converted from Windows-1251 first.
  if (const FileOpenedDetail* file = journal.FileOpened(op))
    note = note.empty() ? file->fileName : note + "; " + file->fileName;
  const std::string kind = cp1251::ToUtf8(KindName(o.kind));
  const std::string& author = journal.Author(op);

  auto field = [&](std::string_view utf8) {
    out += ';';
    AppendField(utf8, out);
  };
  // Writes columns 1 to 5, and finish writes 12 to 14. Each branch below has to supply exactly the
  // six between them.
  auto start = [&] {
    CsvWriter::AppendNumber(static_cast<int64_t>(op) + 1, out, true);
    field(date);
    field(when);
    field(offset);
    field(kind);
  };
  auto finish = [&] {
    field(link);
    field(note);
    field(author);
    CsvWriter::EndLine(out);
  };
  auto value = [&](const CellValue& v) {
    if (v) {
      CsvWriter::AppendNumber(*v, out);
    } else {
      CsvWriter::AppendEmpty(out);
    }
  };
  const uint64_t first = journal.FirstPosting(op), end = journal.EndPosting(op);
  if (const EntryEdit* edit = journal.Edit(op); edit && first == end) {
    // An edit: its entry, and the texts it changed beside its note.
    const std::string words = EditWords(*edit);
    // The lambdas hold note by reference, so finish writes the extended text.
    note = note.empty() ? words : words + "; " + note;
    start();
    out += ';';
    value(edit->number);
    csv_.AppendText(edit->after[0].View(), out);
    out += ";;;";
    finish();
    return;
  }
  if (first == end) {
    start();
    // No postings: columns 6 to 11 stay empty, and the operation still has its line.
    out += ";;;;;;";
    finish();
    return;
  }
  for (uint64_t p = first; p < end; ++p) {
    const Posting posting = journal.PostingAt(p);
    // The operation's own columns are repeated for each posting, so a line keeps its meaning when
    // the table is sorted or filtered.
    start();
    CsvWriter::AppendNumber(posting.contribution, out);
    value(posting.number);
    csv_.AppendText(posting.name, out);
    value(posting.before);
    value(posting.after);
    CsvWriter::AppendNumber(posting.delta(), out);
    change_ += posting.delta();
    finish();
  }
}

void JournalCsv::AppendTotals(std::string& out) {
  AppendField("Итого", out);
  out += ';';
  AppendField("операций: " + std::to_string(operations_), out);
  // Skips columns 3 to 10, so the sum lands in column 11 under the changes; the three separators
  // after it complete the fourteen columns.
  out += ";;;;;;;;";
  CsvWriter::AppendNumber(change_, out);
  out += ";;;";
  CsvWriter::EndLine(out);
}

}  // namespace reg
