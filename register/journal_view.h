// The lines the journal page shows: one for every posting, and one for an operation without
// postings (a file opened, an edit), in the journal's order, newest last; a filter by member and by period
// keeps some of them. Nothing of a line is stored: without a filter a line is found from its
// number and the few operations without postings, with one from the numbers of the lines kept
// (8 bytes each). The texts of a line are made when asked for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "find.h"
#include "journal.h"

namespace reg {

class EntryIds;
class Register;

// What the page's filter fields say.
struct JournalFilter {
  // Part of a full name, letters compared as finding does ("е" = "ё", any case), or an entry's
  // number (a text of digits only); empty for every member. Windows-1251.
  std::string member;
  // The dates of the operations (the days their money counts on), both days included; nothing
  // for an open end.
  std::optional<LocalTime::Date> from, to;
  // Keeps no line at all (a member typed with a character no name of the register can hold).
  bool none = false;
  bool Any() const noexcept { return none || !member.empty() || from || to; }
};

// A date typed into a period field: "14.03.2026" (day and month of one or two digits, the year of
// four or two: "14.3.26" is 2026), or "2026-03-14"; spaces around it are ignored. Nothing for a
// text that is no date of the calendar.
std::optional<LocalTime::Date> DateTyped(std::string_view text);

class JournalLines {
 public:
  // kDate (the day the money counts on) and kNote came last; the page shows the date first.
  enum Column {
    kTime, kNumber, kName, kOperation, kContribution, kAmount, kBalance, kMark, kDate, kNote
  };
  static constexpr int kColumns = 10;
  // The columns' headers (UTF-8).
  static const std::array<std::string, kColumns>& Headers();

  struct Line {
    std::size_t op = 0;
    uint64_t posting = 0;
    bool hasPosting = false;  // false: the one line of an operation without postings
  };

  explicit JournalLines(const Journal& journal);

  // Follows the journal after commands: the lines of operations appended since the last call
  // join at the end (those the filter keeps). A journal that was replaced (a book opened) is
  // read anew. Returns the number of lines before the call, and whether they were read anew.
  struct Followed {
    std::size_t before;
    bool anew;
  };
  Followed Follow();
  // Keeps the lines the filter keeps, read anew.
  void SetFilter(JournalFilter filter);
  const JournalFilter& Filter() const noexcept { return filter_; }

  // The lines the filter keeps, and all lines (of the journal as last followed).
  std::size_t Size() const noexcept { return filter_.Any() ? kept_.size() : Total(); }
  std::size_t Total() const noexcept { return readPostings_ + empties_.size(); }
  Line At(std::size_t line) const;
  // A line's text in a column (UTF-8).
  std::string Text(std::size_t line, Column column) const;
  // The full name of the file a "file opened" line names (UTF-8); empty for other lines.
  std::string FileName(std::size_t line) const;
  // Whether the line's operation was reversed, or is itself a reversal.
  bool Reversed(std::size_t line) const;
  bool IsReversal(std::size_t line) const;
  // The last line of an operation, or nothing when the filter keeps none of its lines.
  std::optional<std::size_t> LastLineOf(std::size_t op) const;

  // The one member whose postings a member filter keeps: the identity they name, or for postings
  // without one (books before identities) the member of their row, as `ids` has it now. Nothing
  // when the filter names no member, or keeps the postings of more than one (or of none).
  struct Member {
    EntryId id;
    int32_t row = 0;  // the row of the last of them
  };
  std::optional<Member> OneMember(const EntryIds& ids) const;

 private:
  // The line `all` of the unfiltered lines.
  Line Unfiltered(uint64_t all) const;
  void Read(std::size_t fromOp);
  bool Keeps(std::size_t op, const Line& line) const;

  const Journal& journal_;
  JournalFilter filter_;
  // Operations without postings, and the unfiltered line of each.
  std::vector<uint32_t> empties_;
  std::vector<uint64_t> emptyLines_;
  // With a filter: the unfiltered lines kept.
  std::vector<uint64_t> kept_;
  // What was read: the operations, the first's and the last's identity, the postings.
  std::size_t readOps_ = 0;
  uint64_t readPostings_ = 0;
  OperationId firstId_, lastId_;
  // The filter's member prepared: its text for finding, and its number when it is one.
  std::optional<TextFinder> finder_;
  std::optional<int64_t> memberNumber_;
  // The member of the postings kept so far: the one identity they name, the one row of those
  // without an identity, the row of the last; and whether another identity or row came.
  std::optional<EntryId> keptId_;
  std::optional<int32_t> keptBareRow_;
  int32_t keptLastRow_ = 0;
  bool severalMembers_ = false;
};

// An operation named for a question: its kind, the entry's number and name, the contribution and
// amount (or the number of amounts it changed), and its local date and time (UTF-8):
// "«Взнос» № 12 Иванов И. И., Взнос 1, сумма +250, 14.03.2026 10:05".
std::string OperationWords(const Journal& journal, std::size_t op);

// The texts an edit changed (UTF-8): "Ф.И.О. «Сергев С. С.» → «Сергеев С. С.»", several apart by
// "; ", each text's first 200 characters.
std::string EditWords(const EntryEdit& edit);

// The question "Сторно" asks before reversing operation `op` (UTF-8): for a registration that can
// still be taken back, that the entry itself will be removed; otherwise what its reversal does.
// Nothing for an operation that cannot be reversed (Register::Reverse refuses it with its reason).
std::optional<std::string> ReversalQuestion(const Register& state, std::size_t op);

}  // namespace reg
