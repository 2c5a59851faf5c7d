/*
 * Sorts matching rows into three lists by strength of match in a single walk, then joins them
 * strongest first and cuts the result to the limit. A text of digits is first tried as a row
 * number, and that row heads the first list.
 */
#include "member_search.h"

#include "find.h"

namespace reg {

namespace {

constexpr int32_t kNameColumn = 1, kPlaceColumn = 2;

// The row a text of digits alone names, or 0.
int32_t RowNamed(std::string_view text, int32_t last) {
  // Nine digits at most keep the sum within int32_t (999999999).
  if (text.empty() || text.size() > 9) return 0;
  int32_t row = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    row = row * 10 + (c - '0');
  }
  return row >= 1 && row <= last ? row : 0;
}

}  // namespace

MembersFound FindMembers(const Table& table, std::string_view text, std::size_t limit) {
  MembersFound found;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const int32_t last = table.RowCount() - 1;
  // The column check keeps the reads of cells[kPlaceColumn] below within the row.
  if (text.empty() || last < 1 || limit == 0 || table.ColCount() <= kPlaceColumn) return found;
  const int32_t numbered = RowNamed(text, last);
  std::vector<MemberFound> begins, contains, places;
  const std::size_t wanted = limit + 1;  // one past the limit tells that there are more
  if (numbered) begins.push_back({numbered, MemberFound::How::Row});
  const TextFinder finder(text);
  for (int32_t row = 1; row <= last && begins.size() < wanted; ++row) {
    // Already listed by its number; a second match would list it twice.
    if (row == numbered) continue;
    const CellText* cells = table.Row(row);
    if (!cells) continue;
    const std::string_view name = cells[kNameColumn].View();
    if (finder.Begins(name)) {
      begins.push_back({row, MemberFound::How::NameBegins});
    } else if (begins.size() + contains.size() >= wanted) {
      // Enough names already: only names that begin with the text can still come before them.
    } else if (finder.In(name)) {
      contains.push_back({row, MemberFound::How::NameContains});
    } else if (begins.size() + contains.size() + places.size() < wanted &&
               finder.In(cells[kPlaceColumn].View())) {
      places.push_back({row, MemberFound::How::Place});
    }
  }
  found.members = std::move(begins);
  for (const auto* more : {&contains, &places})
    found.members.insert(found.members.end(), more->begin(), more->end());
  // The lists together can exceed `wanted`, since names that begin with the text are still added
  // after `contains` fills up. With limit 2, one `begins` and two `contains` make 3, so the last
  // is dropped.
  found.more = found.members.size() > limit;
  if (found.more) found.members.resize(limit);
  return found;
}

}  // namespace reg
