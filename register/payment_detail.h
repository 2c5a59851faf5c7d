// What a payment carries besides its amount: the day its money counts on ("Дата", d.m.yyyy) and the
// treasurer's note ("Примечание": a receipt's number, "наличные" or "банк"), as the contributions
// page's fields give them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reg {

struct PaymentDetail {
  std::optional<int64_t> date;  // days since 1970-01-01; none: the day it is booked
  std::string note;             // Windows-1251; empty for none
};

// The longest note, in characters.
inline constexpr std::size_t kNoteLimit = 1000;

// The detail of the fields' texts (Windows-1251). Raises reg::Exception in the program's words
// for a date that is not d.m.yyyy or not a day of the calendar, an empty date, and a note longer
// than kNoteLimit.
PaymentDetail ReadPaymentDetail(std::string_view dateText, std::string_view note);

}  // namespace reg
