// The contributions statement for a board: what the ledger held at the start and at the end of a
// period and what moved it in between, from the journal; then one line per member with their
// balances at the period's end. Built over the tables and the journal as they are; the lines are
// read from the tables when asked for, so neither must change while a statement is in use.
//
// The members are the register's entries, rows 1 to RowCount - 2 (the row after them is the entry
// row, where the next registration writes). The contributions of the entry in register row r are
// those of contributions row r, as long as that row is shown (r < the contributions table's row
// count): a tool may add entries without raising that count, and after an open of a longer
// register the table is shorter until the next registration. An entry without its contributions
// row counts as having none, and the statement names it.
//
// An operation's money counts on its date (Journal::Operation::date, the day a book keeps in its
// `date`), never on the time at the zone of the machine reading the book. The money figures are
// sums of the journal's postings on the members' cells, by the kind of their operation, in 64
// bits, amounts and their reversals apart:
//   Сальдо на начало + Начислено + Сторно начислений + Получено + Сторно полученного + Обнулено
//     + Сторно обнулений + Остаток/изменения вне программы = Сальдо на конец
//     = Переплата - Задолженность,
// each per contribution and for all three. A reversal counts as the reversal of its operation's
// kind, on its own date. A posting whose value before is not what the journal led to (a cell
// changed where the journal does not see it) counts that difference as a change outside the
// program, as an "Остаток" does.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "register_state.h"

namespace reg {

using Date = LocalTime::Date;

// The statement's settings, kept among the register's named values (Register::settings).
struct StatementSettings {
  enum class Order : uint8_t { Register, Name, Debt };

  // The period, first and last day; none: the whole journal, up to today.
  std::optional<Date> from, to;
  std::string organisation;  // Windows-1251; empty for none
  Order order = Order::Register;
  bool debtorsOnly = false;
  bool groupByOrigin = false;

  // The settings among named values; a value that is missing or not understood (a tool's) gives
  // the default. The organisation's name is read up to `organisationLimit` characters.
  static StatementSettings From(const std::map<std::string, std::string>& values,
                                std::size_t organisationLimit = std::string::npos);
  // Writes every setting into the named values.
  void WriteTo(std::map<std::string, std::string>& values) const;
  bool operator==(const StatementSettings&) const = default;
};

// The names the settings are kept under.
namespace statement_keys {
inline constexpr const char* kFrom = "statement.period_from";  // YYYY-MM-DD, or empty
inline constexpr const char* kTo = "statement.period_to";
inline constexpr const char* kOrganisation = "statement.organisation";
inline constexpr const char* kOrder = "statement.order";  // "number", "name" or "debt"
inline constexpr const char* kDebtorsOnly = "statement.debtors_only";  // "1" or "0"
inline constexpr const char* kGroupByOrigin = "statement.group_by_origin";
}  // namespace statement_keys

// A date as "DD.MM.YYYY" and as "YYYY-MM-DD", and the latter read back (nothing for any other
// text or a day that does not exist).
std::string DateText(const Date& date);
std::string IsoDate(const Date& date);
std::optional<Date> DateFromIso(std::string_view text);

// The money of one contribution, or of all three, over the period.
struct PeriodFigures {
  int64_t opening = 0;   // Сальдо на начало: the balances before the period's first day
  int64_t charged = 0;   // Начислено: dues charged in the period (negative)
  int64_t chargesReversed = 0;  // Сторно начислений: reversals of dues, dated in the period
  int64_t received = 0;          // Получено: amounts added in the period
  int64_t receiptsReversed = 0;  // Сторно полученного: reversals of amounts added
  int64_t reset = 0;             // Обнулено: what resets changed
  int64_t resetsReversed = 0;    // Сторно обнулений: reversals of resets
  int64_t outside = 0;   // Остаток/изменения вне программы
  int64_t closing = 0;   // Сальдо на конец: the balances at the end of the period's last day
  int64_t debt = 0;      // Задолженность: the balances below zero, as a positive amount
  int64_t overpaid = 0;  // Переплата: the balances above zero
  int64_t debtors = 0;   // members owing (for all three: owing on any contribution)
  bool operator==(const PeriodFigures&) const = default;
};

// One member's line. The texts are views into the tables.
struct StatementLine {
  int32_t row = 0;
  std::string_view number, name, origin, entryDate, exitDate;
  bool hasRow = false;                           // the entry has its contributions row
  std::array<std::optional<int64_t>, 3> amounts;  // at the period's end; empty for an empty cell
  int64_t total = 0;                             // the sum of the amounts it has
  int64_t debt = 0;                              // its amounts below zero, as a positive amount
  bool HasAmounts() const noexcept { return amounts[0] || amounts[1] || amounts[2]; }
  bool Owes() const noexcept { return debt > 0; }
};

// A cell whose balance in the table differs from what the whole journal leads to.
struct CellMismatch {
  int32_t row = 0;
  int contribution = 1;
  std::optional<int64_t> table, journal;
};

// The days a statement covers: the settings' period, or the whole journal (from its first
// operation's date, or today, to today or its last operation's date, whichever is later).
struct StatementPeriod {
  Date from{}, to{};
  bool whole = true;
};
StatementPeriod PeriodOf(const Journal& journal, const StatementSettings& settings,
                         const Date& today);

// A reversal dated in the period, and what it reverses.
struct ReversalNote {
  std::size_t op = 0;  // the reversal's place in the journal (its order number less one)
  Date date{};
  uint32_t reverses = Journal::kNone;  // the operation it reverses, kNone where it is not here
  Date reversedDate{};
  OperationKind reversedKind = OperationKind::Payment;
  int64_t amount = 0;  // its change of the members' cells, all three together
};

// An operation dated in the period that found changes made outside the program: an "Остаток",
// a reversal that does not undo what it names, or an operation whose postings found a cell not as
// the journal had left it.
struct OutsideNote {
  std::size_t op = 0;
  Date date{};
  int64_t amount = 0;  // the changes it found, all three together
  int64_t cells = 0;   // how many cells they were in
};

// The operations dated after the period: not part of the statement.
struct LaterNote {
  int64_t count = 0;
  Date first{}, last{};
  int64_t amount = 0;  // their change of the members' cells, all three together
};

class Statement {
 public:
  // `today` decides the whole journal's end.
  Statement(const Register& state, const StatementSettings& settings, const Date& today);
  // The settings kept in the register, or the defaults.
  Statement(const Register& state, const Date& today)
      : Statement(state, StatementSettings::From(state.settings, kOrganisationKept), today) {}

  const StatementSettings& Settings() const noexcept { return settings_; }
  const Register& State() const noexcept { return state_; }
  const Date& From() const noexcept { return from_; }
  const Date& To() const noexcept { return to_; }
  bool WholeJournal() const noexcept { return !settings_.from; }
  StatementPeriod Period() const { return {from_, to_, WholeJournal()}; }

  // Contributions 1 to 3 at [0] to [2], all three at [3].
  const std::array<PeriodFigures, 4>& Figures() const noexcept { return figures_; }

  // The register's entries, and the lines shown (after the settings' choice and order).
  int32_t RegisterEntries() const noexcept { return entries_; }
  int32_t Lines() const noexcept { return lines_; }
  // Line i (0 to Lines() - 1), in the settings' order.
  StatementLine Line(int32_t i) const;
  // Whether lines i and j have the same origin (one group, when grouping by origin).
  bool SameGroup(int32_t i, int32_t j) const;
  // The number the register shows for the entry in `row`.
  std::string_view NumberOf(int32_t row) const { return state_.StringGrid1.Cells(0, row); }

  // From when the money figures hold: changes made outside the program (or before the journal)
  // were found on this date and may have been made at any time since the operation before them.
  // None when the journal covers the whole period.
  std::optional<Date> HoldsFrom() const noexcept { return holdsFrom_; }
  // The day of the journal's first operation, where it is after the period's first day.
  std::optional<Date> JournalStart() const noexcept { return journalStart_; }
  // Cells whose balance in the table differs from the one the whole journal leads to (the first
  // ones, and how many): a later operation is none, since the table holds it too.
  const std::vector<CellMismatch>& Mismatches() const noexcept { return mismatches_; }
  int64_t MismatchCount() const noexcept { return mismatchCount_; }
  // Entries without their contributions row (the numbers of the first ones, and how many).
  const std::vector<std::string_view>& WithoutRow() const noexcept { return withoutRow_; }
  int64_t WithoutRowCount() const noexcept { return withoutRowCount_; }
  // Entries registered after the period's end, not part of its lines.
  int64_t RegisteredLater() const noexcept { return registeredLater_; }
  // Members who left before the period's first day, owing nothing and owed nothing at its end:
  // not part of its lines.
  int64_t LeftSettled() const noexcept { return leftSettled_; }
  // The reversals dated in the period (the first ones, and how many).
  const std::vector<ReversalNote>& Reversals() const noexcept { return reversals_; }
  int64_t ReversalCount() const noexcept { return reversalCount_; }
  // The operations of the period that found changes outside the program (the first ones, and how
  // many).
  const std::vector<OutsideNote>& OutsideChanges() const noexcept { return outside_; }
  int64_t OutsideCount() const noexcept { return outsideCount_; }
  // The operations dated after the period.
  const LaterNote& Later() const noexcept { return afterPeriod_; }
  // The order number an operation has in the journal (from 1), as the journal's CSV gives it.
  static int64_t OrderNumber(std::size_t op) { return static_cast<int64_t>(op) + 1; }

  // How many of the first ones the notes name.
  static constexpr std::size_t kListed = 10;
  // How many reversals and operations outside the program the notes name.
  static constexpr std::size_t kListedOperations = 30;
  // The organisation's name is kept to this many characters: a heading shows two lines of it.
  static constexpr std::size_t kOrganisationKept = 1024;

 private:
  void Compute(const Register& state, const Date& today);
  void Choose();
  // The balances of a row at the period's end.
  std::optional<int64_t> Balance(int32_t row, int k) const;

  const Register& state_;
  StatementSettings settings_;
  Date from_{}, to_{};
  std::array<PeriodFigures, 4> figures_{};
  int32_t entries_ = 0;
  int32_t withAmounts_ = 1;  // rows 1 .. withAmounts_ - 1 have their contributions row
  // The balances at the period's end of rows 1 .. withAmounts_ - 1, three a row, and whether each
  // cell is empty then.
  std::vector<int64_t> balances_;
  std::vector<uint8_t> empty_;
  // Rows that are no lines: registered after the period's end, or gone before it and settled.
  std::vector<uint8_t> later_;
  int32_t lines_ = 0;
  std::vector<int32_t> rows_;  // the rows of the lines, where not simply 1 .. entries_
  std::optional<Date> holdsFrom_;
  std::optional<Date> journalStart_;
  std::vector<CellMismatch> mismatches_;
  int64_t mismatchCount_ = 0;
  std::vector<std::string_view> withoutRow_;
  int64_t withoutRowCount_ = 0;
  int64_t registeredLater_ = 0;
  int64_t leftSettled_ = 0;
  std::vector<ReversalNote> reversals_;
  int64_t reversalCount_ = 0;
  std::vector<OutsideNote> outside_;
  int64_t outsideCount_ = 0;
  LaterNote afterPeriod_;
};

// The amount a contributions cell holds: its integer value, or nothing for an empty cell or one
// that holds no integer.
std::optional<int32_t> AmountIn(std::string_view cell) noexcept;

// Orders Windows-1251 texts as a reader does: letters without regard to case, Cyrillic after
// Latin, "ё" with "е"; texts equal so are told apart by their bytes. Negative, 0 or positive.
int CompareNames(std::string_view a, std::string_view b) noexcept;
// Whether two texts are the same but for case and "ё" for "е".
bool SameName(std::string_view a, std::string_view b) noexcept;

// Raised by an export whose user asked it to stop; the export's file is left as it was.
class ExportCancelled : public Cancelled {};

// Told now and then how far an export has come (`done` of `total`); false asks it to stop.
using ExportProgress = std::function<bool(int64_t done, int64_t total)>;

// CSV for spreadsheets in Russian locales: UTF-8 text, fields separated by ";", lines ended by
// CRLF, a field quoted (its quotes doubled) where it holds ";", a quote, CR or LF. A text field
// that begins with "=", "+", "-", "@", a tab or a carriage return gets a leading "'", so that a
// spreadsheet takes it for text and never runs it as a formula. Numbers are plain integers.
class CsvWriter {
 public:
  // The byte-order mark.
  static void AppendStart(std::string& out);
  // A text field (Windows-1251), with the separator before it unless it is a line's first.
  void AppendText(std::string_view cp1251, std::string& out, bool first = false);
  // A text field already in UTF-8.
  static void AppendUtf8(std::string_view utf8, std::string& out, bool first = false);
  static void AppendNumber(int64_t value, std::string& out, bool first = false);
  static void AppendEmpty(std::string& out) { out += ';'; }
  static void EndLine(std::string& out) { out += "\r\n"; }

 private:
  std::string utf8_;  // reused for each text
};

// The words that say what a CSV file is, its first two lines: what it is and for when, then as of
// when and the day it was made (UTF-8).
std::string PeriodWords(const StatementPeriod& period);  // "за период с 01.03.2026 по 31.03.2026"

// The statement as CSV: two lines saying what it is, the header line, then one line per member:
// number, name, origin, entry and exit dates, the three balances at the period's end, their sum
// and the debt (an amount the member does not have is empty, and so are the sum and debt of a
// member without any); last, the totals line.
class StatementCsv {
 public:
  // Appends the byte-order mark, the two lines of what it is and the header line.
  static void AppendHeader(const Statement& statement, const Date& made, std::string& out);
  // Appends the line of one member, and adds it to the totals.
  void AppendLine(const StatementLine& line, std::string& out);
  // Appends the totals of the lines appended: "Итого по ведомости" (or "по должникам") and the
  // number of lines, then the sums of their columns.
  void AppendTotals(const Statement& statement, std::string& out);

 private:
  CsvWriter csv_;
  int64_t lines_ = 0;
  std::array<int64_t, 5> sums_{};  // the three balances, the total, the debt
};

// The journal as CSV: two lines saying what it is, the header line, then one line per posting,
// and one for an operation without postings (a file opened): the operation's number in the
// journal, its date (the day its money counts on), its local date and time and its offset from
// UTC, its kind, the contribution, the entry's number and name as the register showed them, the
// values before and after (empty for an empty cell), the change, what it reverses or what reversed
// it, its note (a file opened: the file's name) and who made it; last, the totals line.
class JournalCsv {
 public:
  static void AppendHeader(const StatementPeriod& period, const Date& made, std::string& out);
  // Whether operation `op` is dated in the period.
  static bool InPeriod(const Journal& journal, std::size_t op, const StatementPeriod& period);
  // Appends the lines of operation `op`.
  void AppendOperation(const Journal& journal, std::size_t op, std::string& out);
  // Appends the totals of the operations appended: their count and the sum of their changes.
  void AppendTotals(std::string& out);

 private:
  CsvWriter csv_;
  int64_t operations_ = 0;
  int64_t change_ = 0;
};

}  // namespace reg
