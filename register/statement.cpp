#include "statement.h"

#include <algorithm>
#include <charconv>

#include "conversions.h"
#include "cp1251.h"
#include "errors.h"

namespace reg {

std::optional<int32_t> AmountIn(std::string_view cell) noexcept {
  if (cell.empty()) return std::nullopt;
  // The usual cell: decimal digits as the commands write them, read without the general rules.
  int32_t value = 0;
  const char* end = cell.data() + cell.size();
  const auto [at, error] = std::from_chars(cell.data(), end, value);
  if (error == std::errc() && at == end && cell.front() != '+') return value;
  try {
    return StrToInt(cell);  // blanks, a sign or a hexadecimal number, as a book may hold them
  } catch (const Exception&) {
    return std::nullopt;
  }
}

Statement::Statement(const Register& state) : state_(state) {
  entries_ = std::max(state.StringGrid1.RowCount() - 2, 0);
  withAmounts_ = std::clamp(state.StringGrid2.RowCount(), 1, entries_ + 1);
  totals_.entries = entries_;
  const Table& ledger = state.StringGrid2;
  for (int32_t r = 1; r < withAmounts_; ++r) {
    const CellText* cells = ledger.Row(r);
    if (cells == nullptr) continue;
    bool owes = false;
    for (int k = 0; k < 3; ++k) {
      const std::optional<int32_t> amount = AmountIn(cells[3 + k].View());
      if (!amount) continue;
      ContributionTotals& t = totals_.each[k];
      if (*amount > 0) t.paid += *amount;
      if (*amount < 0) {
        t.owed += *amount;
        ++t.debtors;
        owes = true;
      }
    }
    totals_.all.debtors += owes;
  }
  for (const ContributionTotals& t : totals_.each) {
    totals_.all.paid += t.paid;
    totals_.all.owed += t.owed;
  }
}

StatementLine Statement::Line(int32_t i) const {
  const int32_t r = i + 1;
  StatementLine line;
  line.number = r;
  const Table& reg = state_.StringGrid1;
  line.name = reg.Cells(1, r);
  line.origin = reg.Cells(2, r);
  line.entryDate = reg.Cells(3, r);
  line.exitDate = reg.Cells(4, r);
  if (r < withAmounts_) {
    const Table& ledger = state_.StringGrid2;
    for (int k = 0; k < 3; ++k) {
      line.amounts[k] = AmountIn(ledger.Cells(3 + k, r));
      if (line.amounts[k]) line.total += *line.amounts[k];
    }
  }
  return line;
}

namespace {

void AppendNumber(int64_t value, std::string& out) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

void StatementCsv::AppendHeader(std::string& out) {
  out += "\xEF\xBB\xBF";
  out += "№;Ф.И.О.;Откуда;Дата входа;Дата выхода;Взнос 1;Взнос 2;Взнос 3;Итого\r\n";
}

void StatementCsv::AppendText(std::string_view text, std::string& out) {
  cp1251::ToUtf8(text, utf8_);
  if (utf8_.find_first_of(";\"\r\n") == std::string::npos) {
    out += utf8_;
    return;
  }
  out += '"';
  for (char c : utf8_) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void StatementCsv::AppendLine(const StatementLine& line, std::string& out) {
  AppendNumber(line.number, out);
  for (std::string_view text : {line.name, line.origin, line.entryDate, line.exitDate}) {
    out += ';';
    AppendText(text, out);
  }
  for (const std::optional<int32_t>& amount : line.amounts) {
    out += ';';
    if (amount) AppendNumber(*amount, out);
  }
  out += ';';
  if (line.HasAmounts()) AppendNumber(line.total, out);
  out += "\r\n";
}

}  // namespace reg
