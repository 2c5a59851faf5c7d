// The book as the merge rules see it (register/merge.h), inside a save's transaction: its rows
// read once and written once while the postings stay on them, by statements prepared once; a
// member's row found by identity in one pass; a reset made of three statements whatever the
// number of rows; an operation and its reversals found by their identities in one pass over the
// operations and their postings by halving; the journal's lines appended as the operations go in.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "book/book.h"
#include "book/journal_lines.h"
#include "book/operations.h"
#include "book/reader.h"
#include "register/cp1251.h"
#include "register/month_charge.h"

namespace regfile::book {

namespace {

using reg::CellValue;
using reg::Journal;
using reg::OperationKind;
using reg::merge::Refused;

bool Utf8Fits(std::string_view cp1251, std::string& out) {
  reg::cp1251::ToUtf8(cp1251, out);
  return out.size() <= static_cast<std::size_t>(kMaxTextBytes);
}

// A member's identity column: none for NULL or anything but 16 bytes.
reg::EntryId EntryIdAt(sqlite3_stmt* s, int column) {
  if (Sqlite().column_type(s, column) != SQLITE_BLOB || Sqlite().column_bytes(s, column) != 16)
    return {};
  const auto* bytes = static_cast<const char*>(Sqlite().column_blob(s, column));
  if (!bytes) return {};
  return reg::EntryId::FromBytes(std::string_view(bytes, 16)).value_or(reg::EntryId{});
}

CellValue NumberAt(sqlite3_stmt* s, int column, int64_t row, const char* table) {
  if (Sqlite().column_type(s, column) != SQLITE_INTEGER) return {};
  const int64_t value = Sqlite().column_int64(s, column);
  if (value < INT32_MIN || value > INT32_MAX) {
    Fail("Книга повреждена: таблица " + std::string(table) + ", строка " + std::to_string(row) +
         ", число не умещается в 32 бита");
  }
  return static_cast<int32_t>(value);
}

// The book as the merge rules see it, inside the save's transaction: its rows read once and
// written once while the postings stay on them, by statements prepared once; the journal's lines
// appended as the operations go in.
class BookLedger : public reg::merge::Ledger {
 public:
  BookLedger(const Journal& window, const Connection& db, int64_t nextOperation,
             const std::function<void(int64_t)>& bulkPosted)
      : db_(db),
        writer_(db, nextOperation),
        bulkPosted_(bulkPosted),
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
    // The operations the window's reversals name: found in one pass over the book's operations
    // when the first is needed.
    for (std::size_t op = window.Saved(); op < window.Size(); ++op) {
      const Journal::Operation& o = window.At(op);
      if (o.kind != OperationKind::Reversal) continue;
      if (o.reverses != Journal::kNone) {
        wanted_.insert(window.At(o.reverses).id);
      } else if (const reg::OperationId* elsewhere = window.ReversesElsewhere(op)) {
        wanted_.insert(*elsewhere);
      }
    }
  }

  Sizes ReadSizes() override {
    const BookSizes sizes = book::ReadSizes(db_);
    return {sizes.registerRows, sizes.contributionRows, sizes.curRow};
  }

  void WriteSizes(const Sizes& sizes) override {
    Flush();
    const Statement s = db_.Prepare(
        "UPDATE book SET register_rows = ?1, contribution_rows = ?2, current_row = ?3");
    Sqlite().bind_int(s.get(), 1, sizes.registerRows);
    Sqlite().bind_int(s.get(), 2, sizes.contributionRows);
    Sqlite().bind_int(s.get(), 3, sizes.curRow);
    db_.Run(s.get());
  }

  Row Read(int32_t row) override {
    if (held_.row != row || row == 0 || held_.blind) {
      Flush();
      held_ = HeldRow();
      held_.row = row;
      sqlite3_stmt* s = readRow_.get();
      Sqlite().bind_int(s, 1, row);
      if (db_.Step(s)) {
        Row& r = held_.values;
        r.present = true;
        r.number = NumberAt(s, 0, row, "entries");
        r.nameShown = reg::cp1251::FromValidUtf8(ColumnText(s, 1), r.name);
        r.id = EntryIdAt(s, 2);
        for (int k = 0; k < 3; ++k) r.amounts[k] = NumberAt(s, 3 + k, row, "entries");
      }
      Sqlite().reset(s);
    }
    return held_.values;
  }

  void Write(int32_t row, int contribution, const CellValue& value) override {
    if (held_.row != row || row == 0) {
      Flush();
      held_ = HeldRow();
      held_.row = row;
      held_.blind = true;
    }
    held_.values.amounts[contribution - 1] = value;
    held_.known[contribution - 1] = true;
    held_.changed = true;
  }

  int32_t RowOf(const reg::EntryId& id) override {
    if (!idsRead_) {
      Flush();
      idsRead_ = true;
      const Statement s = db_.Prepare("SELECT row, id FROM entries WHERE id IS NOT NULL");
      while (db_.Step(s.get())) {
        const reg::EntryId found = EntryIdAt(s.get(), 1);
        if (!found.Empty()) rowOfId_[found] = static_cast<int32_t>(Sqlite().column_int64(s.get(), 0));
      }
    }
    const auto it = rowOfId_.find(id);
    return it == rowOfId_.end() ? -1 : it->second;
  }

  std::vector<int32_t> RowsNamed(const CellValue& number, std::string_view name,
                                 bool withoutIdentity) override {
    Flush();
    const Statement s = db_.Prepare(withoutIdentity
                                        ? "SELECT row, full_name FROM entries WHERE number IS ?1 "
                                          "AND id IS NULL"
                                        : "SELECT row, full_name FROM entries WHERE number IS ?1");
    BindNumber(s.get(), 1, number);
    std::vector<int32_t> rows;
    std::string shown;
    while (rows.size() < 2 && db_.Step(s.get())) {
      if (!reg::cp1251::FromValidUtf8(ColumnText(s.get(), 1), shown) || shown != name) continue;
      rows.push_back(static_cast<int32_t>(Sqlite().column_int64(s.get(), 0)));
    }
    return rows;
  }

  std::optional<Refused> Register(int32_t row, const reg::RegistrationTexts& texts,
                                  const CellValue (&dues)[3], const reg::EntryId& id) override {
    if (row > kMaxEntries) return Refused::NoRoom;
    const reg::CellText* fields[4] = {&texts.name, &texts.origin, &texts.entryDate, &texts.exitDate};
    std::string utf8[4];
    for (int i = 0; i < 4; ++i) {
      if (!Utf8Fits(fields[i]->View(), utf8[i])) return Refused::TextTooLong;
    }
    Flush();
    held_ = HeldRow();
    const Statement s = db_.Prepare(
        "INSERT INTO entries (row, number, full_name, origin, entry_date, exit_date, "
        "contribution_1, contribution_2, contribution_3, id) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, "
        "?7, ?8, ?9) ON CONFLICT (row) DO UPDATE SET number = excluded.number, full_name = "
        "excluded.full_name, origin = excluded.origin, entry_date = excluded.entry_date, "
        "exit_date = excluded.exit_date, contribution_1 = excluded.contribution_1, "
        "contribution_2 = excluded.contribution_2, contribution_3 = excluded.contribution_3, "
        "id = excluded.id");
    Sqlite().bind_int(s.get(), 1, row);
    for (int i = 0; i < 4; ++i) BindText(s.get(), 2 + i, utf8[i]);
    for (int k = 0; k < 3; ++k) BindNumber(s.get(), 6 + k, dues[k]);
    BindEntryId(s.get(), 9, id);
    db_.Run(s.get());
    if (idsRead_ && !id.Empty()) rowOfId_[id] = row;
    written_.push_back(row);
    return std::nullopt;
  }

  std::optional<Refused> OpenFile(const reg::FileOpenedDetail& detail) override {
    std::vector<std::array<std::string, 4>> utf8(detail.written.size());
    for (std::size_t i = 0; i < detail.written.size(); ++i) {
      for (std::size_t c = 0; c < 4; ++c) {
        if (!Utf8Fits(detail.written[i][c].View(), utf8[i][c])) return Refused::TextTooLong;
      }
    }
    Flush();
    held_ = HeldRow();
    const Statement s = db_.Prepare(
        "INSERT INTO entries (row, full_name, origin, entry_date, exit_date) VALUES (?1, ?2, ?3, "
        "?4, ?5) ON CONFLICT (row) DO UPDATE SET full_name = excluded.full_name, origin = "
        "excluded.origin, entry_date = excluded.entry_date, exit_date = excluded.exit_date");
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const int32_t row = static_cast<int32_t>(i) + 1;
      Sqlite().bind_int(s.get(), 1, row);
      for (int c = 0; c < 4; ++c) BindText(s.get(), 2 + c, utf8[i][static_cast<std::size_t>(c)]);
      db_.Run(s.get());
      written_.push_back(row);
    }
    return std::nullopt;
  }

  // In three statements, whatever the number of rows: the cells told (where asked), the postings
  // made from the book's cells, then the cells set. The postings come in the order of rows, and
  // within a row in the order of the contributions as the three are listed (the rows are walked
  // in their order, the list for each: ordering by the contribution too would sort every row's
  // three, a third of the statement's time).
  void ResetEveryCell(int32_t contributionRows, const EachCleared* each) override {
    Flush();
    held_ = HeldRow();
    if (contributionRows < 2) return;
    if (each) {
      const Statement s = db_.Prepare(
          "SELECT row, number, full_name, id, contribution_1, contribution_2, contribution_3 "
          "FROM entries WHERE row >= 1 AND row < ?1 AND (contribution_1 IS NOT 0 OR "
          "contribution_2 IS NOT 0 OR contribution_3 IS NOT 0) ORDER BY row");
      Sqlite().bind_int(s.get(), 1, contributionRows);
      while (db_.Step(s.get())) {
        const auto row = static_cast<int32_t>(Sqlite().column_int64(s.get(), 0));
        Row entry;
        entry.present = true;
        entry.number = NumberAt(s.get(), 1, row, "entries");
        entry.nameShown = reg::cp1251::FromValidUtf8(ColumnText(s.get(), 2), entry.name);
        entry.id = EntryIdAt(s.get(), 3);
        for (int k = 0; k < 3; ++k) entry.amounts[k] = NumberAt(s.get(), 4 + k, row, "entries");
        for (int k = 1; k <= 3; ++k) {
          if (entry.amounts[k - 1] != CellValue(0)) (*each)(row, entry, k);
        }
      }
    }
    // A row of the contributions table without an entry (a tool's book) gets one, its cells
    // empty before the reset as the window shows them.
    const Statement count = db_.Prepare("SELECT count(*) FROM entries WHERE row >= 1 AND row < ?1");
    Sqlite().bind_int(count.get(), 1, contributionRows);
    if (db_.Step(count.get()) && Sqlite().column_int64(count.get(), 0) < contributionRows - 1) {
      const Statement gaps = db_.Prepare(
          "INSERT INTO entries (row) SELECT x FROM (WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL "
          "SELECT x + 1 FROM r WHERE x + 1 < ?1) SELECT x FROM r) WHERE x NOT IN (SELECT row FROM "
          "entries)");
      Sqlite().bind_int(gaps.get(), 1, contributionRows);
      db_.Run(gaps.get());
    }
    writer_.FlushPostings();
    const Statement postings = db_.Prepare(
        "WITH k(c) AS (SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3) "
        "INSERT INTO postings (operation, row, entry, number, full_name, contribution, before, "
        "after, delta) SELECT ?1, e.row, e.id, e.number, e.full_name, k.c, "
        "CASE k.c WHEN 1 THEN e.contribution_1 WHEN 2 THEN e.contribution_2 ELSE e.contribution_3 END, "
        "0, -coalesce(CASE k.c WHEN 1 THEN e.contribution_1 WHEN 2 THEN e.contribution_2 "
        "ELSE e.contribution_3 END, 0) FROM entries AS e CROSS JOIN k WHERE e.row >= 1 AND "
        "e.row < ?2 AND CASE k.c WHEN 1 THEN e.contribution_1 WHEN 2 THEN e.contribution_2 "
        "ELSE e.contribution_3 END IS NOT 0 ORDER BY e.row");
    Sqlite().bind_int64(postings.get(), 1, writer_.Current());
    Sqlite().bind_int(postings.get(), 2, contributionRows);
    db_.Run(postings.get());
    if (bulkPosted_) bulkPosted_(db_.Changes());
    const Statement cells = db_.Prepare(
        "UPDATE entries SET contribution_1 = 0, contribution_2 = 0, contribution_3 = 0 WHERE "
        "row >= 1 AND row < ?1 AND (contribution_1 IS NOT 0 OR contribution_2 IS NOT 0 OR "
        "contribution_3 IS NOT 0)");
    Sqlite().bind_int(cells.get(), 1, contributionRows);
    db_.Run(cells.get());
  }

  std::array<std::string, 4> ReadTexts(int32_t row) override {
    Flush();
    const Statement s =
        db_.Prepare("SELECT full_name, origin, entry_date, exit_date FROM entries WHERE row = ?1");
    Sqlite().bind_int(s.get(), 1, row);
    std::array<std::string, 4> texts;
    if (db_.Step(s.get())) {
      // A text the window cannot show (not UTF-8) is no text the window saw: an edit refused.
      for (int c = 0; c < 4; ++c) {
        if (!reg::cp1251::FromValidUtf8(ColumnText(s.get(), c), texts[static_cast<std::size_t>(c)]))
          texts[static_cast<std::size_t>(c)] = std::string(1, '\0');
      }
    }
    return texts;
  }

  std::optional<Refused> WriteTexts(int32_t row, const std::array<reg::CellText, 4>& texts) override {
    std::string utf8[4];
    for (std::size_t i = 0; i < 4; ++i) {
      if (!Utf8Fits(texts[i].View(), utf8[i])) return Refused::TextTooLong;
    }
    Flush();
    held_ = HeldRow();  // its name read again by a later posting
    const Statement s = db_.Prepare(
        "UPDATE entries SET full_name = ?1, origin = ?2, entry_date = ?3, exit_date = ?4 WHERE "
        "row = ?5");
    for (int i = 0; i < 4; ++i) BindText(s.get(), 1 + i, utf8[i]);
    Sqlite().bind_int(s.get(), 5, row);
    db_.Run(s.get());
    written_.push_back(row);
    return std::nullopt;
  }

  std::vector<reg::OperationId> MonthCharges(int32_t firstDay) override {
    Flush();
    writer_.Flush();
    const Statement s = db_.Prepare(
        "SELECT id FROM operations AS o WHERE kind = ?1 AND date = ?2 AND NOT EXISTS (SELECT 1 "
        "FROM operations AS r WHERE r.reverses = o.id)");
    const std::string kind = reg::cp1251::ToUtf8(reg::KindName(OperationKind::MonthCharge));
    const std::string date = reg::IsoDate(firstDay);
    Sqlite().bind_text(s.get(), 1, kind.data(), static_cast<int>(kind.size()), SQLITE_STATIC);
    Sqlite().bind_text(s.get(), 2, date.data(), static_cast<int>(date.size()), SQLITE_STATIC);
    std::vector<reg::OperationId> charges;
    while (db_.Step(s.get())) {
      if (const auto id = reg::OperationId::FromHex(ColumnText(s.get(), 0))) charges.push_back(*id);
    }
    return charges;
  }

  bool Held(const reg::OperationId& id, Journal& found) override {
    Flush();
    writer_.Flush();
    if (!scanned_) {
      scanned_ = true;
      const Statement s = db_.Prepare("SELECT operation, id, reverses FROM operations");
      while (db_.Step(s.get())) {
        const int64_t number = Sqlite().column_int64(s.get(), 0);
        const auto opId = reg::OperationId::FromHex(ColumnText(s.get(), 1));
        if (opId && wanted_.count(*opId)) opOf_[*opId] = number;
        const auto reverses = reg::OperationId::FromHex(ColumnText(s.get(), 2));
        if (reverses && wanted_.count(*reverses)) reversalsOf_[*reverses].push_back(number);
      }
    }
    const auto it = opOf_.find(id);
    if (it == opOf_.end()) return false;
    ReadOperation(it->second, found);
    if (const auto reversals = reversalsOf_.find(id); reversals != reversalsOf_.end()) {
      for (const int64_t number : reversals->second) ReadOperation(number, found);
    }
    return true;
  }

  void Begin(const Journal& from, std::size_t op) override {
    current_ = from.At(op).id;
    writer_.Begin(from, op);
  }
  void Post(const reg::Posting& posting) override { writer_.Post(posting); }
  void Edited(const reg::EntryEdit& taken) override { writer_.Edited(taken); }
  void End(const reg::OperationId* reverses) override {
    writer_.End(reverses);
    last_ = current_;
    if (scanned_) {
      opOf_[current_] = writer_.Current();
      if (reverses) reversalsOf_[*reverses].push_back(writer_.Current());
    }
  }

  // Writes what is held, and the copies of the rows whose register cells were written go.
  void Finish(int32_t contributionRows) {
    Flush();
    writer_.Flush();
    std::sort(written_.begin(), written_.end());
    written_.erase(std::unique(written_.begin(), written_.end()), written_.end());
    if (written_.empty()) return;
    // The mirror copy of the rows written, as the window's next change of page makes it: the
    // contributions table's copies are the register's (no line of their own).
    const Statement s = db_.Prepare("DELETE FROM ledger_copies WHERE row = ?1");
    for (const int32_t row : written_) {
      if (row >= contributionRows) continue;
      Sqlite().bind_int(s.get(), 1, row);
      db_.Run(s.get());
    }
  }

  // The number and identity of the last operation this save wrote (none: 0).
  int64_t LastWritten() const { return last_ ? writer_.Current() : 0; }
  const reg::OperationId& LastId() const { return *last_; }
  bool WroteAny() const { return last_.has_value(); }

 private:
  // The book's row being changed: read once, its amounts written when another row is read or
  // written (a reset's postings come row by row).
  struct HeldRow {
    int32_t row = 0;
    Row values;
    bool changed = false;
    // Held without reading it (no other program wrote the book since the window read it): only
    // the cells set are known, and only they are written.
    bool blind = false;
    bool known[3] = {false, false, false};
  };

  void Flush() {
    if (!held_.changed) return;
    held_.changed = false;
    const CellValue* amounts = held_.values.amounts;
    if (held_.blind && !(held_.known[0] && held_.known[1] && held_.known[2])) {
      WriteKnown();
      return;
    }
    sqlite3_stmt* s = writeAmounts_.get();
    for (int k = 0; k < 3; ++k) BindNumber(s, 1 + k, amounts[k]);
    Sqlite().bind_int(s, 4, held_.row);
    db_.Run(s);
    // A row held blind that has no line yet: made.
    if (held_.blind && db_.Changes() == 0) WriteKnown();
  }

  void WriteKnown() {
    sqlite3_stmt* s = writeKnown_.get();
    for (int k = 0; k < 3; ++k) {
      BindNumber(s, 1 + k, held_.values.amounts[k]);
      Sqlite().bind_int(s, 4 + k, held_.known[k]);
    }
    Sqlite().bind_int(s, 7, held_.row);
    db_.Run(s);
  }

  // Appends the book's operation of number `number`, with its postings, to `found`.
  void ReadOperation(int64_t number, Journal& found) {
    const Statement op =
        db_.Prepare("SELECT kind, id, time, date FROM operations WHERE operation = ?1");
    Sqlite().bind_int64(op.get(), 1, number);
    if (!db_.Step(op.get())) return;
    std::string kindText;
    const auto kind = reg::cp1251::FromValidUtf8(ColumnText(op.get(), 0), kindText)
                          ? reg::KindNamed(kindText)
                          : std::nullopt;
    const auto id = reg::OperationId::FromHex(ColumnText(op.get(), 1));
    const auto time = reg::LocalTime::FromIso(ColumnText(op.get(), 2));
    if (!kind || !id || !time) Fail("Книга повреждена: операция " + std::to_string(number) + " неверна");
    found.Begin(*kind, *time, *id);
    if (const auto date = reg::DaysOfIsoDate(ColumnText(op.get(), 3))) found.SetDate(*date);
    // The postings come in the operations' order: the first of this one found by halving the
    // range of their numbers.
    const Statement probe = db_.Prepare(
        "SELECT posting, operation FROM postings WHERE posting >= ?1 ORDER BY posting LIMIT 1");
    auto at = [&](int64_t posting, int64_t& operation) {
      Sqlite().bind_int64(probe.get(), 1, posting);
      const bool any = db_.Step(probe.get());
      const int64_t found = any ? Sqlite().column_int64(probe.get(), 0) : INT64_MAX;
      operation = any ? Sqlite().column_int64(probe.get(), 1) : INT64_MAX;
      Sqlite().reset(probe.get());
      return found;
    };
    int64_t lo = db_.Integer("SELECT coalesce(min(posting), 1) FROM postings");
    int64_t hi = db_.Integer("SELECT coalesce(max(posting), 0) FROM postings") + 1;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      int64_t operation = 0;
      const int64_t posting = at(mid, operation);
      if (operation < number) {
        lo = posting == INT64_MAX ? hi : posting + 1;
      } else {
        hi = mid;
      }
    }
    const Statement postings = db_.Prepare(
        "SELECT operation, row, entry, number, full_name, contribution, before, after FROM "
        "postings WHERE posting >= ?1 ORDER BY posting");
    Sqlite().bind_int64(postings.get(), 1, lo);
    std::string name;
    while (db_.Step(postings.get())) {
      sqlite3_stmt* s = postings.get();
      if (Sqlite().column_int64(s, 0) != number) break;
      const auto row = static_cast<int32_t>(Sqlite().column_int64(s, 1));
      const int contribution = static_cast<int>(Sqlite().column_int64(s, 5));
      if (contribution < 1 || contribution > 3) Fail("Книга повреждена: проводка операции " + std::to_string(number) + " неверна");
      if (!reg::cp1251::FromValidUtf8(ColumnText(s, 4), name)) name.clear();
      found.Add(row, contribution, NumberAt(s, 3, row, "postings"), reg::CellText(name),
                NumberAt(s, 6, row, "postings"), NumberAt(s, 7, row, "postings"), EntryIdAt(s, 2));
    }
    found.Commit();
  }

  const Connection& db_;
  JournalWriter writer_;
  const std::function<void(int64_t)>& bulkPosted_;
  Statement readRow_, writeAmounts_, writeKnown_;
  HeldRow held_;
  bool idsRead_ = false;
  std::unordered_map<reg::EntryId, int32_t, reg::EntryIdHash> rowOfId_;
  std::vector<int32_t> written_;
  // The operations the window's reversals name, where they are in the book, and the book's
  // reversals of each.
  struct OperationIdHash {
    std::size_t operator()(const reg::OperationId& id) const noexcept {
      return static_cast<std::size_t>(id.high ^ (id.low * 0x9E3779B97F4A7C15ull));
    }
  };
  std::unordered_set<reg::OperationId, OperationIdHash> wanted_;
  bool scanned_ = false;
  std::unordered_map<reg::OperationId, int64_t, OperationIdHash> opOf_;
  std::unordered_map<reg::OperationId, std::vector<int64_t>, OperationIdHash> reversalsOf_;
  reg::OperationId current_;
  std::optional<reg::OperationId> last_;
};

}  // namespace

Merged ApplyOperations(const Journal& journal, const reg::EntryIds& ids, const Connection& db,
                       bool asRead, int64_t nextOperation, const Progress& progress,
                       const std::function<bool(const std::string&)>& ask) {
  std::unordered_set<reg::EntryId, reg::EntryIdHash> provisional;
  for (const int32_t row : ids.Unwritten()) provisional.insert(ids.Of(row));
  // Applying a posting writes it too: each counts twice of the whole, a reset's postings made in
  // bulk half-way when they are in.
  int64_t done = 0, total = 0;
  const std::function<void(int64_t)> bulkPosted = [&](int64_t posted) {
    if (progress && posted > 0) progress(2 * done + posted, 2 * total);
  };
  BookLedger book(journal, db, nextOperation, bulkPosted);
  int64_t reported = -1;
  const std::function<void(int64_t, int64_t)> applied = [&](int64_t postings, int64_t all) {
    done = postings;
    total = all;
    if (progress && postings != reported) {
      reported = postings;
      progress(2 * postings, 2 * all);
    }
  };
  Merged merged;
  reg::merge::LeaveOutCharge leaveOut;
  if (ask) {
    leaveOut = [&](std::size_t op) { return ask(reg::OthersChargedQuestion(journal, op)); };
  }
  merged.outcome =
      reg::merge::Apply(journal, journal.Saved(), book, asRead, provisional, applied, leaveOut);
  if (!merged.outcome.refusals.empty()) return merged;
  book.Finish(book::ReadSizes(db).contributionRows);
  if (book.WroteAny()) {
    merged.lastOperation = book.LastWritten();
    merged.lastId = book.LastId();
  }
  return merged;
}

}  // namespace regfile::book
