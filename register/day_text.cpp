/*
 * Turns calendar dates typed as text into day counts and back. ReadRegisterDate first sorts out
 * fields that hold no date and leaves the rest to DayOfText, which walks the text with one index
 * that Digits advances. DayText goes the other way.
 */
#include "day_text.h"

#include "conversions.h"
#include "journal.h"

namespace reg {

namespace {

// Reads one or two digits (`least` to `most`) at `at`, moving past them.
bool Digits(std::string_view text, std::size_t& at, std::size_t least, std::size_t most,
            int& value) {
  std::size_t digits = 0;
  value = 0;
  while (at < text.size() && digits < most && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at++] - '0');
    ++digits;
  }
  // A further digit fails the read: for "123.1.2026" the day stops at 12 with '3' next, so the
  // text is refused.
  return digits >= least && (at == text.size() || text[at] < '0' || text[at] > '9');
}

}  // namespace

std::optional<int64_t> DayOfText(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::size_t at = 0;
  int day = 0, month = 0, year = 0;
  if (!Digits(text, at, 1, 2, day) || at >= text.size() || text[at++] != '.') return std::nullopt;
  if (!Digits(text, at, 1, 2, month) || at >= text.size() || text[at++] != '.') return std::nullopt;
  if (!Digits(text, at, 4, 4, year) || at != text.size()) return std::nullopt;
  if (year < 1 || month < 1 || month > 12 || day < 1) return std::nullopt;
  const int64_t days = DaysFromCivil(year, month, day);
  // The round trip catches days past the month's end: 31.2.2026 passes the range checks above but
  // comes back with another day number.
  if (CivilFromDays(days).day != day) return std::nullopt;
  return days;
}

std::string DayText(int64_t days) {
  const LocalTime::Date date = CivilFromDays(days);
  std::string out = std::to_string(date.day) + '.' + std::to_string(date.month) + '.';
  AppendDigits(out, date.year, 4);  // four digits, as it is read back
  return out;
}

RegisterDate ReadRegisterDate(std::string_view text, std::string_view startText) {
  RegisterDate read;
  // The start text must match exactly, since blanks are trimmed only later, in DayOfText.
  if (text.find_first_not_of(' ') == std::string_view::npos || text == startText) return read;
  if (const std::optional<int64_t> day = DayOfText(text)) {
    read.kind = RegisterDate::Kind::Day;
    read.day = *day;
  } else {
    read.kind = RegisterDate::Kind::Unreadable;
  }
  return read;
}

}  // namespace reg
