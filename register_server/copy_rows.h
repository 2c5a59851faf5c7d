// The rows a server sends in COPY's text format: fields split by tabs, \N for NULL, a backslash
// before each special character. Each row is read as it comes, into views of its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace regserver {

class CopyRow {
 public:
  // Splits one row (as the server sent it, its newline included or not) into its fields; false
  // for a row of another number of fields than `fields`. The views stay valid until the next
  // Split.
  bool Split(std::string_view row, int fields);

  bool Null(int field) const { return nulls_[static_cast<std::size_t>(field)]; }
  // The field's text (empty for NULL).
  std::string_view Text(int field) const { return texts_[static_cast<std::size_t>(field)]; }
  // The field as a decimal integer: nothing for NULL or for a text that is not one.
  std::optional<int64_t> Integer(int field) const;

 private:
  std::vector<std::string_view> texts_;
  std::vector<bool> nulls_;
  std::string unescaped_;  // the texts that held escapes, one after another
};

}  // namespace regserver
