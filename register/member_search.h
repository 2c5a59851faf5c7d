// Finding the members a text names, as the field "Член" lists them: the row whose number the text
// is (what "№ строки" takes), then the members whose name begins with the text, then those whose
// name contains it, then those whose place ("Откуда") contains it. Letters are compared as a find
// compares them (any case, "ё" as "е"). The table is the contributions table (or the register):
// number, name and place in columns 0 to 2. Texts are Windows-1251.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "table.h"

namespace reg {

struct MemberFound {
  enum class How : uint8_t { Row, NameBegins, NameContains, Place };
  int32_t row;
  How how;
};

struct MembersFound {
  std::vector<MemberFound> members;  // at most the limit asked for, in the order above
  bool more = false;                 // the text names more members than the limit
};

// The first `limit` members of the shown rows (1 .. RowCount - 1) that `text` names; none for a
// text of blanks alone (leading blanks are not part of the text). One walk through the rows at
// most, stopped as soon as `limit` names begin with the text.
MembersFound FindMembers(const Table& table, std::string_view text, std::size_t limit);

}  // namespace reg
