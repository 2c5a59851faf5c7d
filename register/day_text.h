// A day as the program writes dates and a treasurer types them: d.m.yyyy, the day and the month
// of one or two digits, the year of four ("1.11.2009", "28.02.2026"). The register's entry and
// exit dates are free text; where they hold such a day, the month's charge and the grids read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reg {

// The day of a text (days since 1970-01-01): d.m.yyyy, blanks (code 32) around it allowed.
// Nothing for any other text or for a day the calendar does not have (31.2.2026), and for the
// year 0000.
std::optional<int64_t> DayOfText(std::string_view text);

// A day as d.m.yyyy, without leading zeros in the day and month: "5.3.2026".
std::string DayText(int64_t days);

// What a register date (Дата входа, Дата выхода) says: no date (the field empty, blanks only, or
// its start text), a day, or a text that is no day of that form.
struct RegisterDate {
  enum class Kind : uint8_t { None, Day, Unreadable } kind = Kind::None;
  int64_t day = 0;
};
// `startText` is the field's start text ("Дата входа" or "Дата выхода", Windows-1251).
RegisterDate ReadRegisterDate(std::string_view text, std::string_view startText);

}  // namespace reg
