// A member's own account ("Выписка по члену") for the statement's period: the balance of each
// contribution at the start, one line for every operation that changed the member's cells, in the
// order of their dates, and the balance at the end, from the journal. An operation of any kind is
// a line of its kind, its note and its postings on the member, so whatever kind the journal holds
// comes out the same way; a change the journal did not see (a cell found not as the journal had
// left it) is a line of its own, dated by the operation that found it.
//
// The member is found by identity: the postings that name it, wherever its row was then, and
// those without an identity (books before identities) on its row. The account's balances are the
// statement's line of the member.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "register_state.h"
#include "statement.h"

namespace reg {

// Whom an account is of: an identity, and the register row of the member (the row whose postings
// without an identity are the member's; -1 where the register holds no such member).
struct MemberRef {
  EntryId id;
  int32_t row = -1;
};
// The member of a register row, by its identity.
MemberRef MemberOfRow(const Register& state, int32_t row);
// The member of an identity, on the row that holds it now (none: row -1).
MemberRef MemberOfId(const Register& state, const EntryId& id);

struct AccountLine {
  std::size_t op = 0;  // the operation
  Date date{};
  // The change of each contribution; none where the line changed nothing of it.
  std::array<std::optional<int64_t>, 3> change;
  // A change outside the program: what the operation found in the cell before it, against what
  // the journal had left there.
  bool outside = false;
  int64_t Total() const {
    int64_t sum = 0;
    for (const auto& c : change) sum += c.value_or(0);
    return sum;
  }
};

class MemberAccount {
 public:
  // Raises reg::Exception where the register holds no such member.
  MemberAccount(const Register& state, const MemberRef& member, const StatementSettings& settings,
                const Date& today);
  MemberAccount(const Register& state, const MemberRef& member, const Date& today)
      : MemberAccount(state, member,
                      StatementSettings::From(state.settings, Statement::kOrganisationKept),
                      today) {}

  const Register& State() const noexcept { return state_; }
  const StatementSettings& Settings() const noexcept { return settings_; }
  const StatementPeriod& Period() const noexcept { return period_; }
  const MemberRef& Member() const noexcept { return member_; }
  // The member's texts as the register shows them now (a date field at its start text, no date:
  // empty).
  std::string_view Number() const;
  std::string_view Name() const;
  std::string_view Origin() const;
  std::string_view EntryDate() const;
  std::string_view ExitDate() const;

  // The balances before the period's first day and at the end of its last; none for a cell
  // empty then.
  const std::array<std::optional<int64_t>, 3>& Opening() const noexcept { return opening_; }
  const std::array<std::optional<int64_t>, 3>& Closing() const noexcept { return closing_; }
  // The lines of the period, in the order of their dates (operations of one day in the journal's
  // order).
  const std::vector<AccountLine>& Lines() const noexcept { return lines_; }
  // The sum of the lines' changes of each contribution.
  const std::array<int64_t, 3>& Moved() const noexcept { return moved_; }
  // The member's operations dated after the period, not part of the account, and their change.
  int64_t LaterOperations() const noexcept { return later_; }
  int64_t LaterAmount() const noexcept { return laterAmount_; }

  // What the journal says of a line's operation (UTF-8): its kind, and for a reversal what it
  // reverses ("Сторно операции № 5 от 02.03.2026 («Взнос»)"), for one reversed what reversed it;
  // for a change outside the program, which operation found it.
  std::string OperationText(const AccountLine& line) const;
  // The line's note (Windows-1251), the operation's; a file opened: the file's name.
  std::string Note(const AccountLine& line) const;

 private:
  const Register& state_;
  StatementSettings settings_;
  StatementPeriod period_;
  MemberRef member_;
  std::array<std::optional<int64_t>, 3> opening_, closing_;
  std::vector<AccountLine> lines_;
  std::array<int64_t, 3> moved_{};
  int64_t later_ = 0, laterAmount_ = 0;
};

// The account as CSV: two lines saying what and whose it is, the header line, the opening
// balances, a line per operation (date, the operation's order number, its kind and what it
// reverses, its note, the three changes and their sum), the sums of the period, and last the
// closing balances, marked as such.
std::string AccountCsv(const MemberAccount& account, const Date& made);

}  // namespace reg
