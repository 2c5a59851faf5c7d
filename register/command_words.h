// What the window's status line says a command did, in UTF-8, read from the journal the command
// appended to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "journal.h"

namespace reg {

// An amount added (operation `op`, one posting): the entry's number and name as the register
// showed them, the contribution, the amount and the balance after it:
// "№ 7 Лебедев Д. Н.: Взнос 1 +100, остаток 0". A row without a number is named by its index
// ("строка 12").
std::string PaymentWords(const Journal& journal, std::size_t op);

// "Выполнить" (operation `op`, or nothing when every amount was 0 already): how many amounts were
// cleared, and that Ctrl+Z takes them back.
std::string ResetWords(const Journal& journal, std::optional<std::size_t> op);

}  // namespace reg
