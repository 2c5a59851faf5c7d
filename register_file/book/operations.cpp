/*
 * Puts the results of a merge save into Russian text for the user, and keeps two book-only tables
 * in step with the window. Refusals and notes both name an operation through one helper, so the
 * same operation reads alike in either message. The two writing functions run over a connection
 * the caller supplies and begin no transaction of their own. Both compare a book row's number and
 * full name with the window's before touching it, since a row number alone doesn't prove that it
 * is still the same entry.
 */
#include "book/operations.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "book/book.h"
#include "book/journal_lines.h"
#include "book/reader.h"
#include "register/cp1251.h"
#include "register/register_state.h"

namespace regfile::book {

namespace {

using reg::CellValue;
using reg::Journal;
using reg::OperationKind;
using reg::merge::Refused;

// The date and time of an operation as the journal page shows it: "14.03.2026 10:05".
std::string Shown(const reg::LocalTime& time) {
  const int64_t local = time.utcSeconds + int64_t{time.offsetMinutes} * 60;
  // Division rounds toward zero in C++, so times before 1970 are shifted to round down. With local
  // = -1 this gives day -1 and second 86399, shown as 23:59 of the day before; plain division
  // would give day 0 and second -1.
  const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const int64_t seconds = local - days * 86400;
  const reg::LocalTime::Date date = reg::CivilFromDays(days);
  char text[32];
  // Seconds are dropped, not rounded: 36300 seconds into the day give hour 10 and minute 605 % 60
  // = 5, shown as 10:05.
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", date.day, date.month, date.year,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60));
  return text;
}

std::string Number(const CellValue& number) {
  return number ? std::to_string(*number) : "(пусто)";
}

// An operation as a message names it: its kind, its time, and its first member or its file.
std::string Named(const Journal& journal, std::size_t op) {
  const Journal::Operation& o = journal.At(op);
  std::string line = "«" + reg::cp1251::ToUtf8(reg::KindName(o.kind)) + "» " + Shown(o.Time());
  // Postings are tried first, then an opened file, then an edit. An operation with none of these
  // is named by its kind and time alone.
  if (journal.FirstPosting(op) < journal.EndPosting(op)) {
    const reg::Posting first = journal.PostingAt(journal.FirstPosting(op));
    line += ", № " + Number(first.number) + " «" + reg::cp1251::ToUtf8(first.name) + "»";
  } else if (const reg::FileOpenedDetail* file = journal.FileOpened(op)) {
    line += ", файл «" + file->fileName + "»";
  } else if (const reg::EntryEdit* edit = journal.Edit(op)) {
    // The text from before the edit is used, so the message shows the entry under the name it had
    // then.
    line += ", № " + Number(edit->number) + " «" + reg::cp1251::ToUtf8(edit->before[0].View()) + "»";
  }
  return line;
}

}  // namespace

std::string RefusalMessage(const Journal& journal, const std::vector<reg::merge::Refusal>& refusals) {
  std::string text =
      "Книга не сохранена: её изменила другая программа, и эти операции к ней не применить:";
  for (const reg::merge::Refusal& r : refusals) {
    std::string why;
    // There is no default branch: a reason added to Refused needs its own case here, or its line
    // would end after the colon with no explanation.
    switch (r.why) {
      case Refused::EntryGone:
        why = "в книге нет этого члена (его запись удалена или заменена другой)";
        break;
      case Refused::NoEntryOfName: {
        // This reads the first posting without checking that there is one, so the reason may be
        // given only for an operation that has postings.
        const reg::Posting first = journal.PostingAt(journal.FirstPosting(r.op));
        why = "нет строки с номером " + Number(first.number) + " и именем «" +
              reg::cp1251::ToUtf8(first.name) + "»";
        break;
      }
      case Refused::SumPast32Bits:
        why = "сумма в строке " + std::to_string(r.row) + " вышла бы за пределы 32 бит";
        break;
      case Refused::CellEmpty:
        why = "взнос в строке " + std::to_string(r.row) + " пуст: снять с него нечего";
        break;
      case Refused::NoRoom:
        why = "в книге нет места для новой записи";
        break;
      case Refused::TextTooLong:
        // The pronoun agrees in gender with what is too long: masculine for a file, feminine
        // otherwise. The shift by 20 turns bytes into whole MiB.
        why = std::string(journal.FileOpened(r.op) ? "его" : "её") + " текст длиннее " +
              std::to_string(kMaxTextBytes >> 20) + " МиБ";
        break;
      case Refused::IdentityTaken:
        why = "в книге уже есть член с её идентификатором";
        break;
      case Refused::FileOverOthers:
        why = "после того как книга была прочитана здесь, её файл записывала другая программа, "
              "а реестр из файла записал бы свои строки поверх";
        break;
      case Refused::EditedElsewhere:
        why = "после того как книга была прочитана здесь, другая программа изменила те же тексты "
              "записи (в книге теперь другие); чтобы не записать своё поверх чужого, изменение "
              "не сохранено — прочтите книгу заново и измените запись снова";
        break;
    }
    text += "\n— " + Named(journal, r.op) + ": " + why;
  }
  // The claim that nothing was changed holds only once the caller has rolled the transaction back;
  // this function just builds the text.
  return text + "\nВ книге ничего не изменено. Её можно сохранить как новую книгу.";
}

std::vector<std::string> Notes(const Journal& journal, const reg::merge::Outcome& outcome) {
  std::vector<std::string> notes;
  for (const auto& [op, why] : outcome.leftOut) {
    // These words stand for whatever reason the two checks below don't replace.
    const char* words = "сторнируемой операции в книге нет";
    if (why == reg::merge::LeftOut::ReversedElsewhere)
      words = "операция уже сторнирована другой программой";
    if (why == reg::merge::LeftOut::ChargedElsewhere)
      words = "этот месяц уже начислила другая программа, и второй раз его не начисляли";
    notes.push_back(Named(journal, op) + " не сохранено: " + words);
  }
  // The amounts of others each reset cleared, the first few named.
  constexpr std::size_t kNamed = 5;
  // The loop has no step of its own: i jumps to the end of each run of equal op. Amounts of one
  // operation must therefore be adjacent, or it would get several notes.
  for (std::size_t i = 0; i < outcome.cleared.size();) {
    const std::size_t op = outcome.cleared[i].op;
    std::size_t end = i;
    while (end < outcome.cleared.size() && outcome.cleared[end].op == op) ++end;
    std::string note = "«" + reg::cp1251::ToUtf8(reg::KindName(journal.At(op).kind)) + "» " +
                       Shown(journal.At(op).Time()) + " обнулило и суммы других программ:";
    for (std::size_t j = i; j < end && j < i + kNamed; ++j) {
      const reg::merge::Cleared& c = outcome.cleared[j];
      note += (j == i ? " № " : "; № ") + Number(c.number) + " «" + reg::cp1251::ToUtf8(c.name) +
              "», взнос " + std::to_string(c.contribution) + ": " + std::to_string(c.amount);
    }
    // With 7 amounts cleared, five are named and the note ends by saying there are 2 more.
    if (end - i > kNamed) note += " и ещё " + std::to_string(end - i - kNamed);
    notes.push_back(note);
    i = end;
  }
  return notes;
}

void WriteEntryIds(const reg::Register& window, const Connection& db) {
  const std::vector<int32_t>& rows = window.entryIds.Unwritten();
  if (rows.empty()) return;
  // IS, unlike =, also matches an empty number with NULL, and coalesce lets a missing name equal
  // an empty one. Requiring a NULL id keeps an identity already in the book from being replaced.
  const Statement s = db.Prepare(
      "UPDATE entries SET id = ?1 WHERE row = ?2 AND id IS NULL AND number IS ?3 AND "
      "coalesce(full_name, '') = ?4");
  // Declared outside the loop to reuse its buffer. SQLITE_STATIC makes SQLite read the text in
  // place, so it must stay unchanged until the statement has run.
  std::string name;
  for (const int32_t row : rows) {
    const reg::EntryId id = window.entryIds.Of(row);
    if (id.Empty()) continue;
    BindEntryId(s.get(), 1, id);
    Sqlite().bind_int(s.get(), 2, row);
    const reg::CellValue number = reg::ValueIn(window.StringGrid1.Cells(0, row));
    BindNumber(s.get(), 3, number);
    reg::cp1251::ToUtf8(window.StringGrid1.Cells(1, row), name);
    Sqlite().bind_text(s.get(), 4, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    db.Run(s.get());
  }
}

void SaveMirrorCopy(const reg::Register& window, const Connection& db) {
  const reg::Table& entries = window.StringGrid1;
  const reg::Table& ledger = window.StringGrid2;
  std::vector<int32_t> copied;
  {
    // Rows are collected first and deleted after this block, because deleting from ledger_copies
    // while the SELECT is still stepping through it could disturb the scan.
    const Statement s = db.Prepare(
        "SELECT l.row, e.number, e.full_name FROM ledger_copies AS l JOIN entries AS e "
        "ON e.row = l.row");
    while (db.Step(s.get())) {
      const int64_t row = Sqlite().column_int64(s.get(), 0);
      // The range is checked on the 64-bit value, before the narrowing below could turn a huge row
      // number into a valid one. Lines outside either table are left in the book.
      if (row < 1 || row >= entries.RowCount() || row >= ledger.RowCount()) continue;
      const auto r = static_cast<int32_t>(row);
      // The window's copies of the row are its register's: a change of page made them.
      bool same = true;
      for (int32_t c = 0; c < 3; ++c) same = same && ledger.Cells(c, r) == entries.Cells(c, r);
      if (!same) continue;
      // And the book's entry in that row is the window's (number and full name).
      const reg::CellValue held =
          Sqlite().column_type(s.get(), 1) == SQLITE_INTEGER
              ? reg::CellValue(static_cast<int32_t>(Sqlite().column_int64(s.get(), 1)))
              : reg::CellValue();
      std::string name;
      // A name that can't be converted to CP1251 counts as different, so its line stays. A number
      // not stored as an integer is taken as empty and matches only an empty cell.
      if (held != reg::ValueIn(entries.Cells(0, r)) ||
          !reg::cp1251::FromValidUtf8(ColumnText(s.get(), 2), name) ||
          name != entries.Cells(1, r)) {
        continue;
      }
      copied.push_back(r);
    }
  }
  for (const int32_t row : copied) {
    const Statement s = db.Prepare("DELETE FROM ledger_copies WHERE row = ?1");
    Sqlite().bind_int(s.get(), 1, row);
    db.Run(s.get());
  }
}

}  // namespace regfile::book
