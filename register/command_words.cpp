/*
 * Turns one journal operation into a status line by reading its range of postings, from
 * FirstPosting up to but not including EndPosting. Names and items are converted to UTF-8 on the
 * way.
 */
#include "command_words.h"

#include "cp1251.h"
#include "register_state.h"

namespace reg {

namespace {

std::string Signed(int64_t amount) {
  return (amount > 0 ? "+" : "") + std::to_string(amount);
}

}  // namespace

std::string PaymentWords(const Journal& journal, std::size_t op) {
  // An unknown operation, or one without postings, gives an empty text; past this test the first
  // posting exists.
  if (op >= journal.Size() || journal.FirstPosting(op) == journal.EndPosting(op)) return {};
  const Posting posting = journal.PostingAt(journal.FirstPosting(op));
  std::string out = posting.number ? "№ " + TextOf(posting.number)
                                   : "строка " + std::to_string(posting.row);
  if (!posting.name.empty()) out += " " + cp1251::ToUtf8(posting.name);
  // Contributions count from 1, the list of items from 0.
  const std::string& item =
      Texts::ContributionItems()[static_cast<std::size_t>(posting.contribution - 1)];
  return out + ": " + cp1251::ToUtf8(item) + " " + Signed(posting.delta()) + ", остаток " +
         (posting.after ? TextOf(posting.after) : "0");
}

std::string ResetWords(const Journal& journal, std::optional<std::size_t> op) {
  if (!op || *op >= journal.Size()) return "Все взносы уже равны 0: ничего не изменилось";
  // Postings 10 up to 14 make 4 cleared amounts.
  const uint64_t cleared = journal.EndPosting(*op) - journal.FirstPosting(*op);
  return "Обнулено сумм: " + std::to_string(cleared) +
         ". Вернуть их — Ctrl+Z (Правка › Отменить операцию)";
}

}  // namespace reg
