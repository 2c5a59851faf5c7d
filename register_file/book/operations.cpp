#include "book/operations.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "book/book.h"
#include "book/reader.h"
#include "register/cp1251.h"
#include "register/register_state.h"

namespace regfile::book {

namespace {

using reg::CellValue;
using reg::Journal;
using reg::OperationKind;

// The date and time of an operation as the journal page shows it: "14.03.2026 10:05".
std::string Shown(const reg::LocalTime& time) {
  const int64_t local = time.utcSeconds + int64_t{time.offsetMinutes} * 60;
  const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const int64_t seconds = local - days * 86400;
  const reg::LocalTime::Date date = reg::CivilFromDays(days);
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", date.day, date.month, date.year,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60));
  return text;
}

class Applier {
 public:
  Applier(const Journal& journal, const reg::EntryIds& ids, const Connection& db, bool unchanged,
          const Progress& progress)
      : journal_(journal),
        db_(db),
        unchanged_(unchanged),
        record_(!unchanged),
        progress_(progress),
        readRow_(db.Prepare("SELECT number, full_name, id, contribution_1, contribution_2, "
                            "contribution_3 FROM entries WHERE row = ?1")),
        writeAmounts_(db.Prepare("UPDATE entries SET contribution_1 = ?1, contribution_2 = ?2, "
                                 "contribution_3 = ?3 WHERE row = ?4")),
        writeKnown_(db.Prepare(
            "INSERT INTO entries (row, contribution_1, contribution_2, contribution_3) "
            "VALUES (?7, ?1, ?2, ?3) ON CONFLICT (row) DO UPDATE SET "
            "contribution_1 = CASE WHEN ?4 THEN excluded.contribution_1 ELSE contribution_1 END, "
            "contribution_2 = CASE WHEN ?5 THEN excluded.contribution_2 ELSE contribution_2 END, "
            "contribution_3 = CASE WHEN ?6 THEN excluded.contribution_3 ELSE contribution_3 END")) {
    for (const int32_t row : ids.Unwritten()) provisional_.insert(ids.Of(row));
  }

  Applied Run() {
    sizes_ = ReadSizes(db_);
    const BookSizes before = sizes_;
    total_ = journal_.Saved() < journal_.Size()
                 ? static_cast<int64_t>(journal_.PostingCount() - journal_.FirstPosting(journal_.Saved()))
                 : 0;
    for (std::size_t op = journal_.Saved(); op < journal_.Size(); ++op) Apply(op);
    Flush();
    if (!refusals_.empty()) throw NotApplied(reg::cp1251::FromUtf8(Refusal()), Refusal());
    if (sizes_.registerRows != before.registerRows ||
        sizes_.contributionRows != before.contributionRows || sizes_.curRow != before.curRow) {
      Write("UPDATE book SET register_rows = ?1, contribution_rows = ?2, current_row = ?3",
            [&](sqlite3_stmt* s) {
              Sqlite().bind_int(s, 1, sizes_.registerRows);
              Sqlite().bind_int(s, 2, sizes_.contributionRows);
              Sqlite().bind_int(s, 3, sizes_.curRow);
            });
    }
    // The mirror copy of the rows written, as the window's next change of page makes it: the
    // contributions table's copies are the register's (no line of their own).
    std::sort(applied_.written.begin(), applied_.written.end());
    applied_.written.erase(std::unique(applied_.written.begin(), applied_.written.end()),
                           applied_.written.end());
    if (!applied_.written.empty()) {
      const Statement s = db_.Prepare("DELETE FROM ledger_copies WHERE row = ?1");
      for (const int32_t row : applied_.written) {
        if (row >= sizes_.contributionRows) continue;
        Sqlite().bind_int(s.get(), 1, row);
        db_.Run(s.get());
      }
    }
    applied_.windowsOwn = !record_;
    return std::move(applied_);
  }

 private:
  struct Registered {
    int32_t row;
    reg::EntryId id;
    std::string name;  // Windows-1251, as the window shows it
  };

  // The book's row being changed: read once, its amounts written when the next posting is on
  // another row (a reset's postings come row by row).
  struct HeldRow {
    int32_t row = 0;
    CellValue number;
    std::string name;  // as the window shows it (Windows-1251); nothing for a text it cannot show
    bool nameShown = false;
    reg::EntryId id;
    CellValue amounts[3];
    bool changed = false;
    bool present = false;  // the book has a line for it
    // Held without reading it (no other program wrote the book since the window read it): only
    // the cells the postings set are known, and only they are written.
    bool blind = false;
    bool known[3] = {false, false, false};
  };

  void Apply(std::size_t op) {
    const Journal::Operation& o = journal_.At(op);
    // A registration taken back before it was saved never was, nor was its taking back.
    if (o.kind == OperationKind::Charge && o.reversedBy != Journal::kNone &&
        journal_.At(o.reversedBy).takesBack) {
      return;
    }
    if (o.takesBack) return;
    if (record_) {
      applied_.journal.Begin(o.kind, o.Time(), o.id);
      applied_.journal.SetDate(o.date);
      applied_.journal.SetAuthor(journal_.Author(op));
      applied_.journal.SetNote(journal_.Note(op));
    }
    bool done = true;
    switch (o.kind) {
      case OperationKind::Charge:
        done = journal_.Registration(op) ? Registration(op) : Postings(op);
        break;
      case OperationKind::Reversal:
        done = journal_.Edit(op) ? EditTexts(op) : Postings(op);
        break;
      case OperationKind::Payment:
      case OperationKind::Reset:
      case OperationKind::MonthCharge:
        done = Postings(op);
        break;
      case OperationKind::Edit:
        done = EditTexts(op);
        break;
      case OperationKind::Balance:
        // What the book held when the window read it: its journal line alone. Where another
        // program wrote the book since, its journal may hold them already (a book of the first
        // version, upgraded by another window): they go unwritten, and the book read back after
        // the save shows again whatever its journal does not lead to.
        if (!unchanged_) {
          done = false;
          break;
        }
        for (uint64_t p = journal_.FirstPosting(op), end = journal_.EndPosting(op); p < end; ++p) {
          const reg::Posting posting = journal_.PostingAt(p);
          Post(posting.row, posting.contribution, posting.number, posting.name, posting.entry,
               posting.before, posting.after);
        }
        Progressed(journal_.EndPosting(op) - journal_.FirstPosting(op));
        break;
      case OperationKind::FileOpened:
        done = FileOpened(op);
        break;
    }
    if (!done) {
      if (record_) applied_.journal.Abandon();
      return;
    }
    if (!record_) return;
    uint32_t reverses = Journal::kNone;
    if (o.reverses != Journal::kNone) {
      if (const auto it = taken_.find(o.reverses); it != taken_.end())
        reverses = static_cast<uint32_t>(it->second);
    }
    const std::size_t taken = applied_.journal.Commit(reverses);
    taken_[op] = taken;
    // A reversal of an operation saved before names it by its identity.
    if (o.reverses != Journal::kNone && reverses == Journal::kNone) {
      applied_.journal.SetReversesElsewhere(taken, journal_.At(o.reverses).id);
    } else if (const reg::OperationId* elsewhere = journal_.ReversesElsewhere(op)) {
      applied_.journal.SetReversesElsewhere(taken, *elsewhere);
    }
  }

  // A posting of the book's journal.
  void Post(int32_t row, int contribution, const CellValue& number, std::string_view name,
            const reg::EntryId& entry, const CellValue& before, const CellValue& after) {
    if (!record_) return;
    if (name.data() != postedName_.data() || name.size() != postedName_.size()) {
      postedName_ = name;
      postedText_.Assign(name);
    }
    applied_.journal.Add(row, contribution, number, postedText_, before, after, entry);
  }

  void Progressed(uint64_t postings) {
    done_ += static_cast<int64_t>(postings);
    if (progress_ && done_ - reported_ >= kPostingsPerReport) {
      reported_ = done_;
      progress_(done_, total_);
    }
  }

  // Each posting's change on the row of its entry; false where one cannot be applied.
  bool Postings(std::size_t op) {
    for (uint64_t p = journal_.FirstPosting(op), end = journal_.EndPosting(op); p < end; ++p) {
      const reg::Posting posting = journal_.PostingAt(p);
      Progressed(1);
      // No other program wrote the book since the window read or saved it: the book's rows are
      // the window's, each cell as the posting found it; the row is not read, and its cells are
      // written as the postings leave them. (A registration of this save is found as always.)
      if (unchanged_ && !registered_.count(posting.row)) {
        HeldRow* held = Blind(posting.row);
        const int k = posting.contribution - 1;
        Post(posting.row, posting.contribution, posting.number, posting.name, posting.entry,
             posting.before, posting.after);
        held->amounts[k] = posting.after;
        held->known[k] = true;
        held->changed = true;
        continue;
      }
      HeldRow* held = Locate(posting);
      if (!held) {
        Refuse(op, posting.entry.Empty()
                       ? "нет строки с номером " + Number(posting.number) + " и именем «" +
                             reg::cp1251::ToUtf8(posting.name) + "»"
                       : "в книге нет этого члена (его запись удалена или заменена другой)");
        return false;
      }
      CellValue& cell = held->amounts[posting.contribution - 1];
      const CellValue current = cell;
      CellValue next = posting.after;
      // A cell another program changed meanwhile gets the change on top of its own.
      if (current != posting.before) {
        const int64_t sum = int64_t{current.value_or(0)} + posting.delta();
        if (sum < INT32_MIN || sum > INT32_MAX) {
          Refuse(op, "сумма в строке " + std::to_string(held->row) + " вышла бы за пределы 32 бит");
          return false;
        }
        next = posting.delta() == 0 ? current : CellValue(static_cast<int32_t>(sum));
      }
      Post(held->row, posting.contribution, held->number, posting.name,
           held->id.Empty() ? posting.entry : held->id, current, next);
      if (next == current) continue;
      cell = next;
      held->changed = true;
    }
    return true;
  }

  // A registration at the book's entry row, as the window's registration wrote its own.
  bool Registration(std::size_t op) {
    Flush();
    const reg::RegistrationTexts& texts = *journal_.Registration(op);
    const int32_t row = sizes_.registerRows - 1;
    if (row < 1 || row > kMaxEntries) {
      Refuse(op, "в книге нет места для новой записи");
      return false;
    }
    CellValue dues[3];
    int32_t windowRow = 0;
    reg::EntryId id;
    for (uint64_t p = journal_.FirstPosting(op), end = journal_.EndPosting(op); p < end; ++p) {
      const reg::Posting posting = journal_.PostingAt(p);
      dues[posting.contribution - 1] = posting.after;
      windowRow = posting.row;
      id = posting.entry;
    }
    Progressed(journal_.EndPosting(op) - journal_.FirstPosting(op));
    const reg::CellText* fields[4] = {&texts.name, &texts.origin, &texts.entryDate, &texts.exitDate};
    std::string utf8[4];
    for (int i = 0; i < 4; ++i) {
      if (!Utf8(fields[i]->View(), utf8[i])) {
        Refuse(op, "её текст длиннее " + std::to_string(kMaxTextBytes >> 20) + " МиБ");
        return false;
      }
    }
    if (!id.Empty() && RowOfId(id) >= 0) {
      Refuse(op, "в книге уже есть член с её идентификатором");
      return false;
    }
    // The dues as the book's journal has them: from what the row held before (a hidden row's).
    HeldRow* before = Read(row);
    for (uint64_t p = journal_.FirstPosting(op), end = journal_.EndPosting(op); p < end; ++p) {
      const reg::Posting posting = journal_.PostingAt(p);
      Post(row, posting.contribution, row, texts.name.View(), id,
           before->amounts[posting.contribution - 1], posting.after);
    }
    held_.present = false;  // rewritten whole below
    Write("INSERT INTO entries (row, number, full_name, origin, entry_date, exit_date, "
          "contribution_1, contribution_2, contribution_3, id) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, "
          "?7, ?8, ?9) ON CONFLICT (row) DO UPDATE SET number = excluded.number, full_name = "
          "excluded.full_name, origin = excluded.origin, entry_date = excluded.entry_date, "
          "exit_date = excluded.exit_date, contribution_1 = excluded.contribution_1, "
          "contribution_2 = excluded.contribution_2, contribution_3 = excluded.contribution_3, "
          "id = excluded.id",
          [&](sqlite3_stmt* s) {
            Sqlite().bind_int(s, 1, row);
            for (int i = 0; i < 4; ++i) BindText(s, 2 + i, utf8[i]);
            for (int k = 0; k < 3; ++k) BindNumber(s, 6 + k, dues[k]);
            BindEntryId(s, 9, id);
          });
    held_ = HeldRow();
    if (idsRead_ && !id.Empty()) rowOfId_[id] = row;
    if (record_) applied_.journal.SetRegistration(texts);
    sizes_.curRow = row;
    sizes_.registerRows = row + 2;
    sizes_.contributionRows = row + 1;
    registered_[windowRow] = {row, id, std::string(texts.name.View())};
    applied_.written.push_back(row);
    return true;
  }

  // An entry's texts corrected (or a correction reversed): the texts it changed, written into the
  // book's row of the entry as a registration writes its texts; the book's journal gets the texts
  // the row had and has.
  bool EditTexts(std::size_t op) {
    Flush();
    const reg::EntryEdit& edit = *journal_.Edit(op);
    reg::Posting whose;
    whose.row = edit.row;
    whose.number = edit.number;
    whose.name = edit.before[0].View();
    whose.entry = edit.entry;
    HeldRow* held = Locate(whose);
    if (!held) {
      Refuse(op, edit.entry.Empty() ? "нет строки с номером " + Number(edit.number) + " и именем «" +
                                          reg::cp1251::ToUtf8(edit.before[0].View()) + "»"
                                    : "в книге нет этого члена (его запись удалена или заменена другой)");
      return false;
    }
    const int32_t row = held->row;
    reg::EntryEdit taken;
    taken.row = row;
    taken.entry = held->id.Empty() ? edit.entry : held->id;
    taken.number = held->number;
    {
      const Statement s = db_.Prepare(
          "SELECT full_name, origin, entry_date, exit_date FROM entries WHERE row = ?1");
      Sqlite().bind_int(s.get(), 1, row);
      std::string text;
      if (db_.Step(s.get())) {
        for (int c = 0; c < 4; ++c) {
          reg::cp1251::FromValidUtf8(ColumnText(s.get(), c), text);
          taken.before[static_cast<std::size_t>(c)].Assign(text);
        }
      }
    }
    std::string utf8[4];
    for (std::size_t i = 0; i < 4; ++i) {
      taken.after[i] = edit.Changes(i) ? edit.after[i] : taken.before[i];
      if (!Utf8(taken.after[i].View(), utf8[i])) {
        Refuse(op, "её текст длиннее " + std::to_string(kMaxTextBytes >> 20) + " МиБ");
        return false;
      }
    }
    held_ = HeldRow();  // its name read again by a later posting
    Write("UPDATE entries SET full_name = ?1, origin = ?2, entry_date = ?3, exit_date = ?4 "
          "WHERE row = ?5",
          [&](sqlite3_stmt* s) {
            for (int i = 0; i < 4; ++i) BindText(s, 1 + i, utf8[i]);
            Sqlite().bind_int(s, 5, row);
          });
    if (const auto it = registered_.find(edit.row); it != registered_.end() && it->second.row == row)
      it->second.name = std::string(taken.after[0].View());
    if (record_) applied_.journal.SetEdit(std::move(taken));
    applied_.written.push_back(row);
    return true;
  }

  // A register file opened over the register: the texts and the row count it wrote.
  bool FileOpened(std::size_t op) {
    Flush();
    held_ = HeldRow();
    const reg::FileOpenedDetail& detail = *journal_.FileOpened(op);
    if (!unchanged_) {
      Refuse(op, "после того как книга была прочитана здесь, её файл записывала другая "
                 "программа, а реестр из файла записал бы свои строки поверх");
      return false;
    }
    const Statement s = db_.Prepare(
        "INSERT INTO entries (row, full_name, origin, entry_date, exit_date) VALUES (?1, ?2, ?3, "
        "?4, ?5) ON CONFLICT (row) DO UPDATE SET full_name = excluded.full_name, origin = "
        "excluded.origin, entry_date = excluded.entry_date, exit_date = excluded.exit_date");
    for (std::size_t i = 0; i < detail.written.size(); ++i) {
      const int32_t row = static_cast<int32_t>(i) + 1;
      std::string utf8[4];
      for (int c = 0; c < 4; ++c) {
        if (!Utf8(detail.written[i][static_cast<std::size_t>(c)].View(), utf8[c])) {
          Refuse(op, "его текст длиннее " + std::to_string(kMaxTextBytes >> 20) + " МиБ");
          return false;
        }
      }
      Sqlite().bind_int(s.get(), 1, row);
      for (int c = 0; c < 4; ++c) BindText(s.get(), 2 + c, utf8[c]);
      db_.Run(s.get());
      applied_.written.push_back(row);
    }
    if (record_) applied_.journal.SetFileOpened(detail);
    sizes_.registerRows = detail.rowCountAfter;
    return true;
  }

  // The book's row `row`, read once while postings stay on it (the row held before is written).
  HeldRow* Read(int32_t row) {
    if (held_.row == row && row != 0 && !held_.blind) return &held_;
    Flush();
    held_ = HeldRow();
    held_.row = row;
    sqlite3_stmt* s = readRow_.get();
    Sqlite().bind_int(s, 1, row);
    if (db_.Step(s)) {
      held_.present = true;
      held_.number = Sqlite().column_type(s, 0) == SQLITE_INTEGER
                         ? CellValue(static_cast<int32_t>(Sqlite().column_int64(s, 0)))
                         : CellValue();
      held_.nameShown = reg::cp1251::FromValidUtf8(ColumnText(s, 1), held_.name);
      if (Sqlite().column_type(s, 2) == SQLITE_BLOB && Sqlite().column_bytes(s, 2) == 16) {
        const auto* bytes = static_cast<const char*>(Sqlite().column_blob(s, 2));
        if (bytes) held_.id = reg::EntryId::FromBytes(std::string_view(bytes, 16)).value_or(reg::EntryId{});
      }
      for (int k = 0; k < 3; ++k) {
        if (Sqlite().column_type(s, 3 + k) != SQLITE_INTEGER) continue;
        const int64_t value = Sqlite().column_int64(s, 3 + k);
        if (value < INT32_MIN || value > INT32_MAX) {
          Fail("Книга повреждена: таблица entries, строка " + std::to_string(row) +
               ", число не умещается в 32 бита");
        }
        held_.amounts[k] = static_cast<int32_t>(value);
      }
    }
    Sqlite().reset(s);
    return &held_;
  }

  // The book's row `row` held without reading it.
  HeldRow* Blind(int32_t row) {
    if (held_.row == row && row != 0 && held_.blind) return &held_;
    Flush();
    held_ = HeldRow();
    held_.row = row;
    held_.blind = true;
    return &held_;
  }

  // Writes the amounts of the row held, where they changed.
  void Flush() {
    if (!held_.changed) return;
    if (held_.blind && held_.known[0] && held_.known[1] && held_.known[2]) {
      // All three set (a reset): the row's amounts written as a whole, where the book has it.
      sqlite3_stmt* s = writeAmounts_.get();
      for (int k = 0; k < 3; ++k) BindNumber(s, 1 + k, held_.amounts[k]);
      Sqlite().bind_int(s, 4, held_.row);
      db_.Run(s);
      held_.changed = db_.Changes() == 0;  // no line yet: made below
      if (!held_.changed) return;
    }
    if (held_.blind) {
      sqlite3_stmt* s = writeKnown_.get();
      for (int k = 0; k < 3; ++k) {
        BindNumber(s, 1 + k, held_.amounts[k]);
        Sqlite().bind_int(s, 4 + k, held_.known[k]);
      }
      Sqlite().bind_int(s, 7, held_.row);
      db_.Run(s);
      held_.changed = false;
      return;
    }
    sqlite3_stmt* s = writeAmounts_.get();
    for (int k = 0; k < 3; ++k) BindNumber(s, 1 + k, held_.amounts[k]);
    Sqlite().bind_int(s, 4, held_.row);
    db_.Run(s);
    held_.changed = false;
  }

  // The book's row of a posting's entry, held: the row a registration of this save went to, the
  // row of the entry's identity (the row the window knew first), or, for an entry the book or
  // the window holds without one yet, the row the window knew or else the one row without an
  // identity that has the posting's number and full name.
  // An identity the window gave an entry the book held without one is provisional: another
  // window may have given the entry its own since, so such an entry is found as one without.
  HeldRow* Locate(const reg::Posting& posting) {
    if (const auto it = registered_.find(posting.row);
        it != registered_.end() && it->second.name == posting.name &&
        it->second.id == posting.entry) {
      return Read(it->second.row);
    }
    const bool provisional = !posting.entry.Empty() && provisional_.count(posting.entry);
    HeldRow* held = Read(posting.row);
    if (held->present) {
      if (!held->id.Empty() && held->id == posting.entry) return held;
      if ((held->id.Empty() || posting.entry.Empty() || provisional) &&
          held->number == posting.number && held->nameShown && held->name == posting.name) {
        return held;
      }
    }
    if (!posting.entry.Empty()) {
      const int32_t row = RowOfId(posting.entry);
      if (row >= 0) return Read(row);
    }
    // Without an identity on either side: the one row of that number and name.
    Flush();
    const Statement s = db_.Prepare(posting.entry.Empty() || provisional
                                        ? "SELECT row, full_name FROM entries WHERE number IS ?1"
                                        : "SELECT row, full_name FROM entries WHERE number IS ?1 "
                                          "AND id IS NULL");
    BindNumber(s.get(), 1, posting.number);
    int32_t found = -1;
    std::string shown;
    while (db_.Step(s.get())) {
      if (!reg::cp1251::FromValidUtf8(ColumnText(s.get(), 1), shown) || shown != posting.name)
        continue;
      if (found >= 0) return nullptr;  // two rows: which one is not known
      found = static_cast<int32_t>(Sqlite().column_int64(s.get(), 0));
    }
    return found >= 0 ? Read(found) : nullptr;
  }

  // The row of an entry's identity in the book, or -1: every identity read once, in one pass.
  int32_t RowOfId(const reg::EntryId& id) {
    if (!idsRead_) {
      Flush();
      idsRead_ = true;
      const Statement s = db_.Prepare("SELECT row, id FROM entries WHERE id IS NOT NULL");
      while (db_.Step(s.get())) {
        if (Sqlite().column_type(s.get(), 1) != SQLITE_BLOB || Sqlite().column_bytes(s.get(), 1) != 16)
          continue;
        const auto* bytes = static_cast<const char*>(Sqlite().column_blob(s.get(), 1));
        if (!bytes) continue;
        const auto found = reg::EntryId::FromBytes(std::string_view(bytes, 16));
        if (found) rowOfId_[*found] = static_cast<int32_t>(Sqlite().column_int64(s.get(), 0));
      }
    }
    const auto it = rowOfId_.find(id);
    return it == rowOfId_.end() ? -1 : it->second;
  }

  template <typename F>
  void Write(const std::string& sql, F&& bind) {
    const Statement s = db_.Prepare(sql);
    bind(s.get());
    db_.Run(s.get());
  }

  static bool Utf8(std::string_view cp1251, std::string& out) {
    reg::cp1251::ToUtf8(cp1251, out);
    return out.size() <= static_cast<std::size_t>(kMaxTextBytes);
  }
  static std::string Number(const CellValue& number) {
    return number ? std::to_string(*number) : "(пусто)";
  }

  // One line for each operation that cannot be applied: its kind, its time, its entry, and why.
  void Refuse(std::size_t op, const std::string& why) {
    const Journal::Operation& o = journal_.At(op);
    std::string line = "— «" + reg::cp1251::ToUtf8(reg::KindName(o.kind)) + "» " + Shown(o.Time());
    if (journal_.FirstPosting(op) < journal_.EndPosting(op)) {
      const reg::Posting first = journal_.PostingAt(journal_.FirstPosting(op));
      line += ", № " + Number(first.number) + " «" + reg::cp1251::ToUtf8(first.name) + "»";
    } else if (const reg::FileOpenedDetail* file = journal_.FileOpened(op)) {
      line += ", файл «" + file->fileName + "»";
    } else if (const reg::EntryEdit* edit = journal_.Edit(op)) {
      line += ", № " + Number(edit->number) + " «" + reg::cp1251::ToUtf8(edit->before[0].View()) + "»";
    }
    refusals_.push_back(line + ": " + why);
  }

  std::string Refusal() const {
    std::string text =
        "Книга не сохранена: её изменила другая программа, и эти операции к ней не применить:";
    for (const std::string& line : refusals_) text += "\n" + line;
    return text + "\nВ книге ничего не изменено. Её можно сохранить как новую книгу.";
  }

  static constexpr int64_t kPostingsPerReport = 1 << 14;

  const Journal& journal_;
  const Connection& db_;
  const bool unchanged_;
  // Whether the operations are recorded as the book took them: where no other program wrote the
  // book since, the book takes them as the window made them, and the window's own are written.
  const bool record_;
  const Progress& progress_;
  Statement readRow_, writeAmounts_, writeKnown_;
  HeldRow held_;
  // Window operation -> its operation in applied_.journal.
  std::map<std::size_t, std::size_t> taken_;
  BookSizes sizes_{};
  std::map<int32_t, Registered> registered_;
  bool idsRead_ = false;
  std::unordered_map<reg::EntryId, int32_t, reg::EntryIdHash> rowOfId_;
  std::string_view postedName_;
  reg::CellText postedText_;
  int64_t total_ = 0, done_ = 0, reported_ = 0;
  std::vector<std::string> refusals_;
  Applied applied_;
  std::unordered_set<reg::EntryId, reg::EntryIdHash> provisional_;
};

}  // namespace

Applied ApplyOperations(const reg::Journal& journal, const reg::EntryIds& ids,
                        const Connection& db, bool unchanged, const Progress& progress) {
  return Applier(journal, ids, db, unchanged, progress).Run();
}

void WriteEntryIds(const reg::Register& window, const Connection& db) {
  const std::vector<int32_t>& rows = window.entryIds.Unwritten();
  if (rows.empty()) return;
  const Statement s = db.Prepare(
      "UPDATE entries SET id = ?1 WHERE row = ?2 AND id IS NULL AND number IS ?3 AND "
      "coalesce(full_name, '') = ?4");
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
    const Statement s = db.Prepare(
        "SELECT l.row, e.number, e.full_name FROM ledger_copies AS l JOIN entries AS e "
        "ON e.row = l.row");
    while (db.Step(s.get())) {
      const int64_t row = Sqlite().column_int64(s.get(), 0);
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
