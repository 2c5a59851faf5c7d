// Text to integer and integer to text, as every command converts amounts and row numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace reg {

// Leading blanks (code 32 only), one optional sign, then decimal digits within the 32-bit signed
// range, or a hexadecimal number after "$", "x", "X", "0x" or "0X" that may use all 32 bits
// ($FFFFFFFF is -1; a sign before the prefix negates). Anything else raises EConvertError
// "'%s' is not a valid integer value" with the whole text.
int32_t StrToInt(std::string_view text);

// Decimal digits, "-" before a negative value.
std::string IntToStr(int32_t value);

// Appends `value` (0 or more) as exactly `digits` decimal digits (1 to 8), with leading zeros: the
// parts of a date or a time.
void AppendDigits(std::string& out, int value, int digits);

}  // namespace reg
