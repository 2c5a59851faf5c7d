// The window's own rules, apart from the tables: which keys the digit fields take, when the add
// button shows, how a failure's message is shown, and the application's title.
#pragma once

#include <string>
#include <string_view>

namespace reg {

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
