/*
 * Converts between text and 32-bit integers. Parsing strips blanks, a sign and a prefix in that
 * order, then takes the hexadecimal or the decimal path; a refusal on either throws EConvertError
 * with the whole text.
 */
#include "conversions.h"

#include <charconv>

#include "errors.h"

namespace reg {

EConvertError EConvertError::InvalidInteger(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 32);
  message += '\'';
  message += text;
  message += "' is not a valid integer value";
  return EConvertError(std::move(message));
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t StrToInt(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Catches an empty text as well as blanks, a sign or a prefix with no digit after it.
  if (i == n) throw EConvertError::InvalidInteger(text);

  if (hex) {
    uint32_t value = 0;
    for (; i < n; ++i) {
      const int d = HexDigit(text[i]);
      // Tested before the shift: above 0x0FFFFFFF the top four bits are in use and one more digit
      // would push them out. Leading zeros are therefore free, however many.
      if (d < 0 || value > 0x0FFFFFFFu) throw EConvertError::InvalidInteger(text);
      value = (value << 4) | static_cast<uint32_t>(d);
    }
    // Two's complement: the sign negates the 32-bit pattern.
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
  }

  // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
  const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  uint64_t value = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') throw EConvertError::InvalidInteger(text);
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing, however long the text is.
    if (value > limit) throw EConvertError::InvalidInteger(text);
  }
  // Negated in 64 bits, because 2147483648 does not fit int32_t.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(value))
                  : static_cast<int32_t>(value);
}

std::string IntToStr(int32_t value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminator, so the end comes from result.ptr.
  return std::string(buffer, result.ptr);
}

void AppendDigits(std::string& out, int value, int digits) {
  char buffer[8];
  // Filled from the right: 7 in two digits gives "07", and 123 would keep just "23".
  for (int i = digits - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer, static_cast<std::size_t>(digits));
}

}  // namespace reg
