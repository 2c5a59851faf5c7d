#include "book/operations.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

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
  Applier(const Journal& journal, const Connection& db, bool unchanged)
      : journal_(journal), db_(db), unchanged_(unchanged) {}

  Applied Run() {
    sizes_ = ReadSizes(db_);
    const BookSizes before = sizes_;
    for (std::size_t op = journal_.Saved(); op < journal_.Size(); ++op) Apply(op);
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
    for (const int32_t row : applied_.written) {
      if (row >= sizes_.contributionRows) continue;
      Write("DELETE FROM ledger_copies WHERE row = ?1",
            [&](sqlite3_stmt* s) { Sqlite().bind_int(s, 1, row); });
    }
    return std::move(applied_);
  }

 private:
  struct Registered {
    int32_t row;
    std::string name;  // Windows-1251, as the window shows it
  };

  void Apply(std::size_t op) {
    const Journal::Operation& o = journal_.At(op);
    // A registration taken back before it was saved never was, nor was its taking back.
    if (o.kind == OperationKind::Charge && o.reversedBy != Journal::kNone &&
        journal_.At(o.reversedBy).takesBack) {
      return;
    }
    if (o.takesBack) return;
    applied_.journal.Begin(o.kind, o.Time(), o.id);
    bool done = true;
    switch (o.kind) {
      case OperationKind::Charge:
        done = journal_.Registration(op) ? Registration(op) : Postings(op);
        break;
      case OperationKind::Reversal:
      case OperationKind::Payment:
      case OperationKind::Reset:
        done = Postings(op);
        break;
      case OperationKind::Balance:
        // What the book held when the window read it: its journal line alone.
        for (uint64_t p = journal_.FirstPosting(op), end = journal_.EndPosting(op); p < end; ++p) {
          const reg::Posting posting = journal_.PostingAt(p);
          Post(posting.row, posting.contribution, posting.number, posting.name, posting.before,
               posting.after);
        }
        break;
      case OperationKind::FileOpened:
        done = FileOpened(op);
        break;
    }
    if (!done) {
      applied_.journal.Abandon();
      return;
    }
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
            const CellValue& before, const CellValue& after) {
    reg::CellText text;
    text.Assign(name);
    applied_.journal.Add(row, contribution, number, text, before, after);
  }

  // Each posting's change on the row of its entry; false where one cannot be applied.
  bool Postings(std::size_t op) {
    for (uint64_t p = journal_.FirstPosting(op), end = journal_.EndPosting(op); p < end; ++p) {
      const reg::Posting posting = journal_.PostingAt(p);
      const std::optional<Found> found = Locate(posting);
      if (!found) {
        Refuse(op, "нет строки с номером " + Number(posting.number) + " и именем «" +
                       reg::cp1251::ToUtf8(posting.name) + "»");
        return false;
      }
      const int32_t row = found->row;
      const CellValue current = Cell(row, posting.contribution);
      CellValue next = posting.after;
      // A cell another program changed meanwhile gets the change on top of its own.
      if (current != posting.before) {
        const int64_t sum = int64_t{current.value_or(0)} + posting.delta();
        if (sum < INT32_MIN || sum > INT32_MAX) {
          Refuse(op, "сумма в строке " + std::to_string(row) + " вышла бы за пределы 32 бит");
          return false;
        }
        next = posting.delta() == 0 ? current : CellValue(static_cast<int32_t>(sum));
      }
      Post(row, posting.contribution, found->number, posting.name, current, next);
      if (next == current) continue;
      const std::string sql = "UPDATE entries SET contribution_" +
                              std::to_string(posting.contribution) + " = ?1 WHERE row = ?2";
      Write(sql, [&](sqlite3_stmt* s) {
        BindNumber(s, 1, next);
        Sqlite().bind_int(s, 2, row);
      });
    }
    return true;
  }

  // A registration at the book's entry row, as the window's registration wrote its own.
  bool Registration(std::size_t op) {
    const reg::RegistrationTexts& texts = *journal_.Registration(op);
    const int32_t row = sizes_.registerRows - 1;
    if (row < 1 || row > kMaxEntries) {
      Refuse(op, "в книге нет места для новой записи");
      return false;
    }
    CellValue dues[3];
    int32_t windowRow = 0;
    for (uint64_t p = journal_.FirstPosting(op), end = journal_.EndPosting(op); p < end; ++p) {
      const reg::Posting posting = journal_.PostingAt(p);
      dues[posting.contribution - 1] = posting.after;
      windowRow = posting.row;
    }
    const reg::CellText* fields[4] = {&texts.name, &texts.origin, &texts.entryDate, &texts.exitDate};
    std::string utf8[4];
    for (int i = 0; i < 4; ++i) {
      if (!Utf8(fields[i]->View(), utf8[i])) {
        Refuse(op, "её текст длиннее " + std::to_string(kMaxTextBytes >> 20) + " МиБ");
        return false;
      }
    }
    // The dues as the book's journal has them: from what the row held before (a hidden row's).
    for (uint64_t p = journal_.FirstPosting(op), end = journal_.EndPosting(op); p < end; ++p) {
      const reg::Posting posting = journal_.PostingAt(p);
      Post(row, posting.contribution, row, texts.name.View(), Cell(row, posting.contribution),
           posting.after);
    }
    Write("INSERT INTO entries (row, number, full_name, origin, entry_date, exit_date, "
          "contribution_1, contribution_2, contribution_3) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, "
          "?8) ON CONFLICT (row) DO UPDATE SET number = excluded.number, full_name = "
          "excluded.full_name, origin = excluded.origin, entry_date = excluded.entry_date, "
          "exit_date = excluded.exit_date, contribution_1 = excluded.contribution_1, "
          "contribution_2 = excluded.contribution_2, contribution_3 = excluded.contribution_3",
          [&](sqlite3_stmt* s) {
            Sqlite().bind_int(s, 1, row);
            for (int i = 0; i < 4; ++i) BindText(s, 2 + i, utf8[i]);
            for (int k = 0; k < 3; ++k) BindNumber(s, 6 + k, dues[k]);
          });
    applied_.journal.SetRegistration(texts);
    sizes_.curRow = row;
    sizes_.registerRows = row + 2;
    sizes_.contributionRows = row + 1;
    registered_[windowRow] = {row, std::string(texts.name.View())};
    applied_.written.push_back(row);
    return true;
  }

  // A register file opened over the register: the texts and the row count it wrote.
  bool FileOpened(std::size_t op) {
    const reg::FileOpenedDetail& detail = *journal_.FileOpened(op);
    if (!unchanged_) {
      Refuse(op, "после того как книга была прочитана здесь, её файл записывала другая "
                 "программа, а реестр из файла записал бы свои строки поверх");
      return false;
    }
    for (std::size_t i = 0; i < detail.written.size(); ++i) {
      const int32_t row = static_cast<int32_t>(i) + 1;
      std::string utf8[4];
      for (int c = 0; c < 4; ++c) {
        if (!Utf8(detail.written[i][static_cast<std::size_t>(c)].View(), utf8[c])) {
          Refuse(op, "его текст длиннее " + std::to_string(kMaxTextBytes >> 20) + " МиБ");
          return false;
        }
      }
      Write("INSERT INTO entries (row, full_name, origin, entry_date, exit_date) VALUES (?1, ?2, "
            "?3, ?4, ?5) ON CONFLICT (row) DO UPDATE SET full_name = excluded.full_name, origin = "
            "excluded.origin, entry_date = excluded.entry_date, exit_date = excluded.exit_date",
            [&](sqlite3_stmt* s) {
              Sqlite().bind_int(s, 1, row);
              for (int c = 0; c < 4; ++c) BindText(s, 2 + c, utf8[c]);
            });
      applied_.written.push_back(row);
    }
    applied_.journal.SetFileOpened(detail);
    sizes_.registerRows = detail.rowCountAfter;
    return true;
  }

  // The book's row of a posting's entry, and the entry's number there: the row a registration of
  // this save went to, the row the window knew, or else the one row that has the posting's number
  // and full name.
  struct Found {
    int32_t row;
    CellValue number;
  };
  std::optional<Found> Locate(const reg::Posting& posting) {
    if (const auto it = registered_.find(posting.row);
        it != registered_.end() && it->second.name == posting.name) {
      return Found{it->second.row, it->second.row};
    }
    if (RowHas(posting.row, posting.number, posting.name)) return Found{posting.row, posting.number};
    const Statement s = db_.Prepare("SELECT row, full_name FROM entries WHERE number IS ?1");
    BindNumber(s.get(), 1, posting.number);
    std::optional<Found> found;
    while (db_.Step(s.get())) {
      if (!SameName(s.get(), 1, posting.name)) continue;
      if (found) return std::nullopt;  // two rows: which one is not known
      found = Found{static_cast<int32_t>(Sqlite().column_int64(s.get(), 0)), posting.number};
    }
    return found;
  }

  bool RowHas(int32_t row, const CellValue& number, std::string_view name) {
    const Statement s = db_.Prepare("SELECT number, full_name FROM entries WHERE row = ?1");
    Sqlite().bind_int(s.get(), 1, row);
    if (!db_.Step(s.get())) return false;
    const CellValue held = Sqlite().column_type(s.get(), 0) == SQLITE_INTEGER
                               ? CellValue(static_cast<int32_t>(Sqlite().column_int64(s.get(), 0)))
                               : CellValue();
    return held == number && SameName(s.get(), 1, name);
  }

  // The book's text as the window shows it (Windows-1251) equals `name`.
  bool SameName(sqlite3_stmt* s, int column, std::string_view name) {
    const std::string text = ColumnText(s, column);
    std::string shown;
    if (!reg::cp1251::FromValidUtf8(text, shown)) return false;
    return shown == name;
  }

  CellValue Cell(int32_t row, int contribution) {
    const Statement s = db_.Prepare("SELECT contribution_" + std::to_string(contribution) +
                                    " FROM entries WHERE row = ?1");
    Sqlite().bind_int(s.get(), 1, row);
    if (!db_.Step(s.get()) || Sqlite().column_type(s.get(), 0) != SQLITE_INTEGER) return {};
    const int64_t value = Sqlite().column_int64(s.get(), 0);
    if (value < INT32_MIN || value > INT32_MAX) {
      Fail("Книга повреждена: таблица entries, строка " + std::to_string(row) +
           ", число не умещается в 32 бита");
    }
    return static_cast<int32_t>(value);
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
    }
    refusals_.push_back(line + ": " + why);
  }

  std::string Refusal() const {
    std::string text =
        "Книга не сохранена: её изменила другая программа, и эти операции к ней не применить:";
    for (const std::string& line : refusals_) text += "\n" + line;
    return text + "\nВ книге ничего не изменено. Её можно сохранить как новую книгу.";
  }

  const Journal& journal_;
  const Connection& db_;
  const bool unchanged_;
  // Window operation -> its operation in applied_.journal.
  std::map<std::size_t, std::size_t> taken_;
  BookSizes sizes_{};
  std::map<int32_t, Registered> registered_;
  std::vector<std::string> refusals_;
  Applied applied_;
};

}  // namespace

Applied ApplyOperations(const reg::Journal& journal, const Connection& db, bool unchanged) {
  return Applier(journal, db, unchanged).Run();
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
