/*
 * Splits one row of COPY's text format into field texts and NULL marks, and reads a field as an
 * integer on request. Split fills texts_ and nulls_ side by side: a field without escapes is a
 * view into the caller's row, one with escapes a view into unescaped_. So the row's own buffer
 * must outlive the use of the views, and the accessors are for use after a Split that returned
 * true.
 */
#include "copy_rows.h"

#include <charconv>

namespace regserver {

namespace {

int OctalDigit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// After false the fields split so far remain in the vectors, so they are not to be read. An empty
// row counts as one empty field.
bool CopyRow::Split(std::string_view row, int fields) {
  if (!row.empty() && row.back() == '\n') row.remove_suffix(1);
  texts_.clear();
  nulls_.clear();
  unescaped_.clear();
  // Unescaped texts are never longer than their row: the views into them never move.
  unescaped_.reserve(row.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = row.find('\t', at);
    const std::string_view field = row.substr(at, tab == std::string_view::npos ? row.size() - at : tab - at);
    // Tested before the field is stored, so a row with too many tabs is refused at the first extra
    // field.
    if (static_cast<int>(texts_.size()) == fields) return false;
    // Compared before unescaping: a bare \N is NULL, while a text of those two characters arrives
    // with its backslash doubled.
    if (field == "\\N") {
      texts_.emplace_back();
      nulls_.push_back(true);
    } else if (field.find('\\') == std::string_view::npos) {
      texts_.push_back(field);
      nulls_.push_back(false);
    } else if (field.size() > 2 && field[0] == '\\' && field[1] == '\\' &&
               field.find('\\', 2) == std::string_view::npos) {
      // A bytea's "\x..." (its one backslash escaped): the field less its first character.
      texts_.push_back(field.substr(1));
      nulls_.push_back(false);
    } else {
      const std::size_t first = unescaped_.size();
      for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // A backslash that ends the field has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 == field.size()) {
          unescaped_ += c;
          continue;
        }
        const char e = field[++i];
        switch (e) {
          case 'b': unescaped_ += '\b'; break;
          case 'f': unescaped_ += '\f'; break;
          case 'n': unescaped_ += '\n'; break;
          case 'r': unescaped_ += '\r'; break;
          case 't': unescaped_ += '\t'; break;
          case 'v': unescaped_ += '\v'; break;
          case 'x': {
            int value = 0, digits = 0;
            // At most two digits are taken: \x414 gives "A" and then "4".
            while (digits < 2 && i + 1 < field.size() && HexDigit(field[i + 1]) >= 0) {
              value = value * 16 + HexDigit(field[++i]);
              ++digits;
            }
            if (digits == 0) {
              unescaped_ += 'x';
            } else {
              unescaped_ += static_cast<char>(value);
            }
            break;
          }
          default:
            if (OctalDigit(e) >= 0) {
              int value = OctalDigit(e), digits = 1;
              while (digits < 3 && i + 1 < field.size() && OctalDigit(field[i + 1]) >= 0) {
                value = value * 8 + OctalDigit(field[++i]);
                ++digits;
              }
              // Three octal digits can exceed a byte, and the low eight bits are kept: \101 gives
              // 65, \777 gives 511 and so 255.
              unescaped_ += static_cast<char>(value & 0xFF);
            } else {
              unescaped_ += e;
            }
        }
      }
      texts_.emplace_back(unescaped_.data() + first, unescaped_.size() - first);
      nulls_.push_back(false);
    }
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  return static_cast<int>(texts_.size()) == fields;
}

std::optional<int64_t> CopyRow::Integer(int field) const {
  if (Null(field)) return std::nullopt;
  const std::string_view text = Text(field);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12a", "+5" and a value past 64 bits give nothing, as NULL
  // does.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace regserver
