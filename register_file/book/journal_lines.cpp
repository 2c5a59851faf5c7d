#include "book/journal_lines.h"

#include <algorithm>
#include <array>
#include <vector>

#include "book/format.h"
#include "register/cp1251.h"

namespace regfile::book {

namespace {

// Lines go in by statements of this many: far fewer steps than one line a statement.
constexpr int kLinesPerInsert = 32;
// Postings between two reports of progress.
constexpr int64_t kPostingsPerReport = 1 << 14;

// A line's values as they are bound: integers, or texts in UTF-8; nothing for NULL.
// The strings are kept from line to line, so that their room is reused.
struct LineValues {
  int64_t operation = 0;
  std::string id, kind, time, reverses;
  std::optional<int64_t> row, number, contribution, before, after, delta;
  std::array<std::string, 4> texts;  // full name, origin, entry date, exit date; "" for NULL
  std::string file;
  void Clear() {
    row = number = contribution = before = after = delta = std::nullopt;
    for (std::string& text : texts) text.clear();
  }
};

class LineWriter {
 public:
  explicit LineWriter(const Connection& db)
      : db_(db),
        many_(db.Prepare(InsertStatement(kLinesPerInsert))),
        one_(db.Prepare(InsertStatement(1))) {}

  // The next line to fill; it is written once the statement is full, or by Flush.
  LineValues& Next() {
    if (pending_ == kLinesPerInsert) {
      for (int k = 0; k < kLinesPerInsert; ++k) Bind(many_.get(), k, lines_[k]);
      db_.Run(many_.get());
      pending_ = 0;
    }
    LineValues& line = lines_[static_cast<std::size_t>(pending_++)];
    line.Clear();
    return line;
  }

  void Flush() {
    for (int k = 0; k < pending_; ++k) {
      Bind(one_.get(), 0, lines_[static_cast<std::size_t>(k)]);
      db_.Run(one_.get());
    }
    pending_ = 0;
  }

 private:
  static std::string InsertStatement(int lines) {
    std::string sql = "INSERT INTO journal VALUES ";
    for (int r = 0; r < lines; ++r) {
      sql += r ? ",(" : "(";
      for (int c = 0; c < kJournalColumnCount; ++c) sql += c ? ",?" : "?";
      sql += ')';
    }
    return sql;
  }

  static void BindNumber(sqlite3_stmt* s, int index, const std::optional<int64_t>& value) {
    if (value) {
      Sqlite().bind_int64(s, index, *value);
    } else {
      Sqlite().bind_null(s, index);
    }
  }
  static void BindText(sqlite3_stmt* s, int index, const std::string& text) {
    if (text.empty()) {
      Sqlite().bind_null(s, index);
    } else {
      Sqlite().bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
  }

  static void Bind(sqlite3_stmt* s, int slot, const LineValues& v) {
    const int base = slot * kJournalColumnCount + 1;
    Sqlite().bind_null(s, base + kLine);  // SQLite numbers the lines in order, as they come
    Sqlite().bind_int64(s, base + kOperation, v.operation);
    BindText(s, base + kId, v.id);
    BindText(s, base + kKind, v.kind);
    BindText(s, base + kTime, v.time);
    BindText(s, base + kReverses, v.reverses);
    BindNumber(s, base + kRow, v.row);
    BindNumber(s, base + kNumber, v.number);
    BindText(s, base + kFullName, v.texts[0]);
    BindNumber(s, base + kContribution, v.contribution);
    BindNumber(s, base + kBefore, v.before);
    BindNumber(s, base + kAfter, v.after);
    BindNumber(s, base + kDelta, v.delta);
    BindText(s, base + kOrigin, v.texts[1]);
    BindText(s, base + kEntryDate, v.texts[2]);
    BindText(s, base + kExitDate, v.texts[3]);
    BindText(s, base + kFile, v.file);
  }

  const Connection& db_;
  Statement many_, one_;
  std::array<LineValues, kLinesPerInsert> lines_;
  int pending_ = 0;
};

std::optional<int64_t> Stored(const reg::CellValue& value) {
  if (!value) return std::nullopt;
  return *value;
}

// The postings of one large operation (a reset, the balances found), kLinesPerInsert lines a
// statement: what every line of the operation repeats is bound once, as parameters ?1 to ?9 that
// each line names, and only the seven values of its own per line.
class PostingBatch {
 public:
  static constexpr int kShared = 9;  // operation, id, kind, time, reverses, origin, entry date,
                                     // exit date, file
  static constexpr int kOwn = 7;     // row, number, full name, contribution, before, after, delta

  explicit PostingBatch(const Connection& db) : db_(db), s_(db.Prepare(Sql())) {}

  // What the operation's lines repeat; the texts must live until the operation's last Write.
  void Operation(int64_t operation, const std::array<const std::string*, kShared - 1>& texts) {
    Sqlite().bind_int64(s_.get(), 1, operation);
    for (int i = 0; i < kShared - 1; ++i) BindText(i + 2, *texts[static_cast<std::size_t>(i)]);
  }
  std::string& Name(int k) { return names_[static_cast<std::size_t>(k)]; }
  void Posting(int k, const reg::Posting& p) {
    const int base = kShared + 1 + k * kOwn;
    Sqlite().bind_int64(s_.get(), base, p.row);
    BindNumber(base + 1, p.number);
    BindText(base + 2, names_[static_cast<std::size_t>(k)]);
    Sqlite().bind_int(s_.get(), base + 3, p.contribution);
    BindNumber(base + 4, p.before);
    BindNumber(base + 5, p.after);
    Sqlite().bind_int64(s_.get(), base + 6, p.delta());
  }
  void Write() { db_.Run(s_.get()); }

 private:
  static std::string Sql() {
    // The columns in the table's order: line, then ?1 ?2 ?3 ?4 ?5, the row's own seven, then
    // ?6 ?7 ?8 ?9.
    std::string sql = "INSERT INTO journal VALUES ";
    for (int k = 0; k < kLinesPerInsert; ++k) {
      const int base = kShared + 1 + k * kOwn;
      sql += k ? ",(NULL,?1,?2,?3,?4,?5" : "(NULL,?1,?2,?3,?4,?5";
      for (int i = 0; i < kOwn; ++i) sql += ",?" + std::to_string(base + i);
      sql += ",?6,?7,?8,?9)";
    }
    return sql;
  }
  void BindText(int index, const std::string& text) {
    if (text.empty()) {
      Sqlite().bind_null(s_.get(), index);
    } else {
      Sqlite().bind_text(s_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
  }
  void BindNumber(int index, const reg::CellValue& value) {
    if (value) {
      Sqlite().bind_int(s_.get(), index, *value);
    } else {
      Sqlite().bind_null(s_.get(), index);
    }
  }

  const Connection& db_;
  book::Statement s_;
  std::array<std::string, kLinesPerInsert> names_;
};

void Utf8(const reg::CellText& text, std::string& out) {
  reg::cp1251::ToUtf8(text.View(), out);
}

}  // namespace

void WriteJournal(const Connection& db, const reg::Journal& journal, std::size_t firstOp,
                  int64_t firstOperation,
                  const std::function<void(int64_t postingsWritten)>& progress) {
  if (firstOp >= journal.Size()) return;
  LineWriter writer(db);
  std::optional<PostingBatch> batch;
  int64_t written = 0, reported = 0;
  // The texts every line of an operation repeats; the last name made UTF-8.
  std::string id, kind, time, reverses, file, name;
  std::string_view lastName;
  for (std::size_t op = firstOp; op < journal.Size(); ++op) {
    const reg::Journal::Operation& o = journal.At(op);
    id = o.id.Hex();
    kind = reg::cp1251::ToUtf8(reg::KindName(o.kind));
    time = o.Time().Iso();
    reverses.clear();
    if (o.reverses != reg::Journal::kNone) {
      reverses = journal.At(o.reverses).id.Hex();
    } else if (const reg::OperationId* elsewhere = journal.ReversesElsewhere(op)) {
      reverses = elsewhere->Hex();
    }
    const reg::FileOpenedDetail* opened = journal.FileOpened(op);
    file = opened ? opened->fileName : std::string();
    const int64_t operation = firstOperation + static_cast<int64_t>(op - firstOp);
    auto start = [&]() -> LineValues& {
      LineValues& v = writer.Next();
      v.operation = operation;
      v.id = id;
      v.kind = kind;
      v.time = time;
      v.reverses = reverses;
      v.file = file;
      return v;
    };
    const reg::RegistrationTexts* registration = journal.Registration(op);
    const uint64_t first = journal.FirstPosting(op), end = journal.EndPosting(op);
    uint64_t p = first;
    if (end - first >= kLinesPerInsert && !opened) {
      // A large operation: whole statements of its postings, after the lines before it.
      writer.Flush();
      if (!batch) batch.emplace(db);
      std::array<std::string, 3> texts;
      if (registration) {
        Utf8(registration->origin, texts[0]);
        Utf8(registration->entryDate, texts[1]);
        Utf8(registration->exitDate, texts[2]);
      }
      batch->Operation(operation, {&id, &kind, &time, &reverses, &texts[0], &texts[1], &texts[2], &file});
      for (; p + kLinesPerInsert <= end; p += kLinesPerInsert) {
        for (int k = 0; k < kLinesPerInsert; ++k) {
          const reg::Posting posting = journal.PostingAt(p + static_cast<uint64_t>(k));
          reg::cp1251::ToUtf8(posting.name, batch->Name(k));
          batch->Posting(k, posting);
        }
        batch->Write();
      }
    }
    for (; p < end; ++p) {
      const reg::Posting posting = journal.PostingAt(p);
      LineValues& v = start();
      v.row = posting.row;
      v.number = Stored(posting.number);
      if (posting.name.data() != lastName.data() || posting.name.size() != lastName.size()) {
        lastName = posting.name;
        reg::cp1251::ToUtf8(lastName, name);
      }
      v.texts[0] = name;
      v.contribution = posting.contribution;
      v.before = Stored(posting.before);
      v.after = Stored(posting.after);
      v.delta = posting.delta();
      if (registration) {
        Utf8(registration->origin, v.texts[1]);
        Utf8(registration->entryDate, v.texts[2]);
        Utf8(registration->exitDate, v.texts[3]);
      }
    }
    written += static_cast<int64_t>(end - first);
    if (opened) {
      // The row counts, then the texts of each row the file wrote.
      LineValues& counts = start();
      counts.before = opened->rowCountBefore;
      counts.after = opened->rowCountAfter;
      for (std::size_t r = 0; r < opened->written.size(); ++r) {
        LineValues& v = start();
        v.row = static_cast<int64_t>(r + 1);
        for (std::size_t c = 0; c < 4; ++c) Utf8(opened->written[r][c], v.texts[c]);
      }
    } else if (first == end) {
      start();  // an operation without postings keeps a line of its own
    }
    if (progress && written - reported >= kPostingsPerReport) {
      reported = written;
      progress(written);
    }
  }
  writer.Flush();
}

void WriteSettings(const Connection& db, const std::map<std::string, std::string>& settings) {
  const Statement s = db.Prepare("INSERT INTO settings VALUES (?1, ?2)");
  std::string value;
  for (const auto& [name, text] : settings) {
    reg::cp1251::ToUtf8(text, value);
    Sqlite().bind_text(s.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    Sqlite().bind_text(s.get(), 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    db.Run(s.get());
  }
}

void JournalReader::Damaged(int64_t line, const std::string& what) const {
  Fail("Книга повреждена: журнал, строка " + std::to_string(line) + ": " + what);
}

void JournalReader::Add(const JournalLine& line) {
  if (!open_ || line.operation != operation_) {
    if (open_) {
      if (line.operation < operation_) Damaged(line.line, "операции не по порядку");
      EndOperation();
    }
    const auto kind = reg::KindNamed(line.kind);
    if (!kind) Damaged(line.line, "неизвестный вид операции");
    const auto id = reg::OperationId::FromHex(line.id);
    if (!id) Damaged(line.line, "идентификатор операции не из 32 шестнадцатеричных цифр");
    const auto time = reg::LocalTime::FromIso(line.time);
    if (!time) Damaged(line.line, "время операции не в виде 2026-03-14T10:05:00+03:00");
    if ((*kind == reg::OperationKind::Reversal) == line.reverses.empty()) {
      Damaged(line.line, *kind == reg::OperationKind::Reversal
                             ? "сторно не называет операцию, которую сторнирует"
                             : "только сторно называет сторнируемую операцию");
    }
    journal_.Begin(*kind, *time, *id);
    open_ = true;
    operation_ = line.operation;
    firstLine_ = line.line;
    opKind_ = *kind;
    id_ = line.id;
    kind_ = line.kind;
    time_ = line.time;
    reverses_ = line.reverses;
    file_ = line.file;
    postings_ = bare_ = counts_ = false;
    opened_ = reg::FileOpenedDetail();
  } else if (line.id != id_ || line.kind != kind_ || line.time != time_ ||
             line.reverses != reverses_ || line.file != file_) {
    Damaged(line.line, "строки одной операции расходятся в её идентификаторе, виде, времени или файле");
  }
  if (bare_) Damaged(line.line, "у операции без проводок больше одной строки");
  if (line.hasContribution) {
    if (opKind_ == reg::OperationKind::FileOpened)
      Damaged(line.line, "у открытия файла нет проводок по взносам");
    if (!line.hasRow || line.row < 1 || line.row > kMaxRow)
      Damaged(line.line, "номер строки вне пределов 1.." + std::to_string(kMaxRow));
    if (line.contribution < 1 || line.contribution > 3) Damaged(line.line, "взнос не 1, 2 или 3");
    if (!line.hasDelta || line.delta != reg::Delta(line.before, line.after))
      Damaged(line.line, "delta не равна after - before");
    if (opKind_ == reg::OperationKind::Charge && !postings_)
      journal_.SetRegistration({line.name, line.origin, line.entryDate, line.exitDate});
    journal_.Add(line.row, line.contribution, line.number, line.name, line.before, line.after);
    postings_ = true;
    return;
  }
  if (opKind_ == reg::OperationKind::FileOpened) {
    if (!line.hasRow) {
      if (counts_ || !line.before || !line.after || *line.before < 2 || *line.after < 2 ||
          *line.before > kMaxRowCount || *line.after > kMaxRowCount) {
        Damaged(line.line, "строка числа строк открытого файла неверна");
      }
      opened_.rowCountBefore = *line.before;
      opened_.rowCountAfter = *line.after;
      counts_ = true;
      return;
    }
    if (line.row != static_cast<int64_t>(opened_.written.size()) + 1 || line.row > kMaxRow)
      Damaged(line.line, "строки открытого файла не по порядку");
    opened_.written.push_back({line.name, line.origin, line.entryDate, line.exitDate});
    return;
  }
  if (postings_ || line.hasRow) Damaged(line.line, "строка без взноса у операции с проводками");
  bare_ = true;
}

void JournalReader::EndOperation() {
  if (!open_) return;
  open_ = false;
  const std::size_t op = journal_.Size() - 1;
  if (opKind_ == reg::OperationKind::FileOpened) {
    if (!counts_) Damaged(firstLine_, "у открытия файла нет строки с числом строк");
    opened_.fileName = file_;
    journal_.SetFileOpened(std::move(opened_));
  }
  journal_.Commit();
  if (!reverses_.empty()) {
    const auto target = reg::OperationId::FromHex(reverses_);
    if (!target) Damaged(firstLine_, "сторнируемая операция названа не 32 шестнадцатеричными цифрами");
    reversals_.emplace_back(op, *target);
  }
}

void JournalReader::Finish() {
  EndOperation();
  // The identities in order: each once, and to find what each reversal reverses.
  std::vector<std::pair<reg::OperationId, uint32_t>> ids;
  ids.reserve(journal_.Size());
  auto less = [](const reg::OperationId& a, const reg::OperationId& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
  };
  for (std::size_t op = 0; op < journal_.Size(); ++op)
    ids.emplace_back(journal_.At(op).id, static_cast<uint32_t>(op));
  std::sort(ids.begin(), ids.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  for (std::size_t i = 1; i < ids.size(); ++i) {
    if (ids[i].first == ids[i - 1].first)
      Fail("Книга повреждена: журнал: две операции с идентификатором " + ids[i].first.Hex());
  }
  for (const auto& [reversal, target] : reversals_) {
    const auto it = std::lower_bound(ids.begin(), ids.end(), target,
                                     [&](const auto& entry, const reg::OperationId& id) {
                                       return less(entry.first, id);
                                     });
    if (it == ids.end() || !(it->first == target)) {
      journal_.SetReversesElsewhere(reversal, target);  // a tool removed it: the name is kept
      continue;
    }
    const std::size_t op = it->second;
    const reg::Journal::Operation& reversed = journal_.At(op);
    const std::string which = "операция " + journal_.At(reversal).id.Hex() + ": ";
    if (op >= reversal) Fail("Книга повреждена: журнал: " + which + "сторнирует более позднюю");
    if (reversed.kind == reg::OperationKind::Reversal || reversed.kind == reg::OperationKind::FileOpened)
      Fail("Книга повреждена: журнал: " + which + "сторнирует то, что не сторнируется");
    if (reversed.reversedBy != reg::Journal::kNone)
      Fail("Книга повреждена: журнал: " + which + "сторнирует уже сторнированную");
    journal_.Link(reversal, op);
  }
}

}  // namespace regfile::book
