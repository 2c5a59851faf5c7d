// The program's whole data: the register, contributions and report tables and the few values the
// window's commands share, with the commands that change them. Texts are Windows-1251 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "table.h"

namespace reg {

// Interface texts, in Windows-1251.
struct Texts {
  static const std::array<std::string, 5>& RegisterHeaders();
  static const std::array<std::string, 6>& ContributionHeaders();
  static const std::array<std::string, 2>& ReportHeaders();
  // The items of the contribution chooser, in order: item i selects contributions column i + 3.
  static const std::array<std::string, 3>& ContributionItems();
  // The reference date from which the first-of-month rule is decided.
  static constexpr std::string_view kReferenceDate = "1.11.2009";
};

// Values shared by the window's commands for the whole run.
struct WindowValues {
  int32_t CurRow = 0;
  std::string RefDate;
  std::string DayText;
  uint8_t FirstOfMonth = 0;
  int32_t Dues = 0;
};

// The four texts of a new entry, as the edit fields hold them.
struct EntryTexts {
  std::string_view name, origin, entryDate, exitDate;
};

class Register {
 public:
  Table StringGrid1{5, 2};  // register: number, name, origin, entry date, exit date
  Table StringGrid2{6, 5};  // contributions: number, name, origin, three contributions
  Table StringGrid3{2, 2};  // report: number, name
  WindowValues values;

  // Start-up: headers, values and the first-of-month rule. `today` is today's date in the
  // system's short date format; the window shows it, the rule uses the fixed reference date.
  void FormCreate(std::string_view today);
  // Sets RefDate and decides FirstOfMonth from it: 1 exactly when its day is the single digit 1.
  void ApplyReferenceDate(std::string_view refDate);

  // Adds one entry at the entry row, with its contributions row (dues charged when FirstOfMonth).
  void Button1Click(const EntryTexts& entry);
  // Copies numbers, names and origins of the register into the contributions table.
  void TabbedNotebook1Change();
  // Adds the amount to the chosen contribution (item 0..2, -1 for none) of the row.
  void Button2Click(std::string_view rowText, int itemIndex, std::string_view amountText);
  // Sets every contribution of rows 1 to the last to "0".
  void Button3Click();
};

// The row-number and amount fields take the digits and Backspace (code 8) only.
bool KeyPasses(char key) noexcept;
// The add button shows while the field changed last holds text.
bool AddButtonVisible(std::string_view changedFieldText) noexcept;

// A failure's message as the failure box shows it: "." appended when the last character's code is
// above that of ".".
std::string FailureText(std::string_view message);
// The application title from the program file's name (without folder): cut at the first ".",
// every character after the first in lower case.
std::string ApplicationTitle(std::string_view programFileName);

}  // namespace reg
