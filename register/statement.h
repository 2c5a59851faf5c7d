// The contributions statement: one line per registered entry with its three contributions, and
// the totals of what was paid and what is owed. Built over the tables as they are; the lines are
// read from the tables when asked for, so the tables must not change while a statement is in use.
//
// The registered entries are the register's rows 1 to RowCount - 2 (the row after them is the
// entry row, where the next registration writes). The contributions of the entry in register
// row r are those of contributions row r, as long as that row is shown (r < the contributions
// table's row count): after an open the contributions table may be shorter than the register
// until the next registration, and its hidden rows hold amounts of entries no longer shown. An
// entry without a contributions row has no amounts; it counts as paying and owing nothing.
// An entry's number is its row index, the number the registration gives it.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors.h"
#include "register_state.h"

namespace reg {

// Paid (the sum of amounts above zero), owed (the sum of amounts below zero, negative or zero),
// and how many entries owe.
struct ContributionTotals {
  int64_t paid = 0;
  int64_t owed = 0;
  int64_t debtors = 0;
  bool operator==(const ContributionTotals&) const = default;
};

struct StatementTotals {
  int64_t entries = 0;
  std::array<ContributionTotals, 3> each;  // Взнос 1, 2, 3
  // All three together: paid and owed summed, debtors the entries owing on any contribution.
  ContributionTotals all;
};

// One registered entry. The texts are views into the tables.
struct StatementLine {
  int32_t number = 0;
  std::string_view name, origin, entryDate, exitDate;
  std::array<std::optional<int32_t>, 3> amounts;  // empty where the entry has no amount
  int64_t total = 0;                              // the sum of the amounts it has
  bool HasAmounts() const noexcept { return amounts[0] || amounts[1] || amounts[2]; }
};

class Statement {
 public:
  // Reads every entry's contributions once, for the totals.
  explicit Statement(const Register& state);

  int32_t Entries() const noexcept { return entries_; }
  // Line i (0 to Entries() - 1): register row i + 1.
  StatementLine Line(int32_t i) const;
  const StatementTotals& Totals() const noexcept { return totals_; }

 private:
  const Register& state_;
  int32_t entries_ = 0;
  int32_t withAmounts_ = 0;  // entries below this row have a contributions row
  StatementTotals totals_;
};

// The amount a contributions cell holds: its integer value, or nothing for an empty cell or one
// that holds no integer.
std::optional<int32_t> AmountIn(std::string_view cell) noexcept;

// Raised by an export whose user asked it to stop; the export's file is left as it was.
class ExportCancelled : public Cancelled {};

// Told now and then how far an export has come (`done` of `total`); false asks it to stop.
using ExportProgress = std::function<bool(int64_t done, int64_t total)>;

// The statement as CSV for spreadsheets in Russian locales: UTF-8 text, fields separated by ";",
// lines ended by CRLF, a field quoted (its quotes doubled) where it holds ";", a quote, CR or LF.
// The header line, then one line per entry: number, name, origin, entry and exit dates, the three
// contributions and their sum, as plain integers (an amount the entry does not have is empty,
// and so is the sum of an entry without any).
class StatementCsv {
 public:
  // Appends the byte-order mark and the header line.
  static void AppendHeader(std::string& out);
  // Appends the line of one entry.
  void AppendLine(const StatementLine& line, std::string& out);

 private:
  void AppendText(std::string_view cp1251, std::string& out);
  std::string utf8_;  // reused for each text
};

}  // namespace reg
