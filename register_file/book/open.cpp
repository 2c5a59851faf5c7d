// Opening a book: the files beside it looked at (a log nobody uses is read with it, other writing
// refused), its pages walked and its definitions checked before SQLite reads any of them, then the
// book read through the book's file system by a hardened connection, its identity and structure
// checked, then every row and value, within bounds in proportion to its pages. The reading makes
// fresh tables, on whatever thread it runs; the program's tables change only when they are
// installed, once the whole book has been read.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "book/book.h"
#include "book/format.h"
#include "book/schema_checks.h"
#include "book/journal_lines.h"
#include "book/read_connection.h"
#include "book/reader.h"
#include "book/shared_book.h"
#include "book/side_files.h"
#include "book/sqlite_memory.h"
#include "book/structure.h"
#include "book/vfs.h"
#include "ledger/take.h"
#include "register/cp1251.h"

namespace regfile::book {

namespace {

// Rows between two reports of progress.
constexpr int32_t kRowsPerReport = 1 << 14;
// The tables keep rows in blocks of this many (reg::Table), a handle of 8 bytes a cell.
constexpr int kBlockShift = 10;
constexpr int64_t kBlockBytes = int64_t{8} << kBlockShift;
// What a line of the journal takes at most in reg::Journal (a posting 16 bytes and the member it
// names 32, an operation 64, a registration's texts or a file's row 32, twice over for the room a
// file's rows take while their vector grows), and a setting in its map.
constexpr int64_t kJournalLineBytes = 256;
constexpr int64_t kSettingBytes = 96;

}  // namespace

BookSizes ReadSizes(const Connection& db) {
  const Statement s = db.Prepare("SELECT register_rows, contribution_rows, current_row FROM book");
  if (!db.Step(s.get())) Fail("Книга повреждена: таблица book пуста");
  int64_t values[3];
  const int64_t lowest[3] = {2, 2, 0};
  const int64_t highest[3] = {kMaxRowCount, kMaxRowCount, kMaxRow};
  for (int i = 0; i < 3; ++i) {
    const std::string name(kBookColumns[i].name);
    if (Sqlite().column_type(s.get(), i) != SQLITE_INTEGER)
      Fail("Книга повреждена: " + name + " не целое число");
    values[i] = Sqlite().column_int64(s.get(), i);
    if (values[i] < lowest[i] || values[i] > highest[i]) {
      Fail("Книга повреждена: " + name + " = " + std::to_string(values[i]) +
           ", а должно быть от " + std::to_string(lowest[i]) + " до " +
           std::to_string(highest[i]));
    }
  }
  if (db.Step(s.get())) Fail("Книга повреждена: в таблице book больше одной строки");
  return {static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1]),
          static_cast<int32_t>(values[2])};
}

namespace {

// The room the fresh tables take for their rows, charged as the rows come: a block of rows when a
// table first gets a row of it, whichever of the book's tables gives the row. Also counts the lines
// of the book each table is given, which bound the rows it may show.
class RowRoom {
 public:
  // What one fresh table has taken.
  struct Filled {
    const reg::Table* table;
    int64_t lines = 0;
    std::vector<uint64_t> blocks;  // a bit for each block of rows charged
    std::size_t last = SIZE_MAX;   // the block charged last
  };

  explicit RowRoom(uint64_t bytes)
      : left_(std::max(kRowRoomFloor, kRowRoomPerByte * static_cast<int64_t>(bytes))) {}

  // What `table` has taken; the same for as long as the room lives.
  Filled& Of(const reg::Table& table) {
    Filled& filled = filled_.try_emplace(&table).first->second;
    filled.table = &table;
    return filled;
  }

  // A line of the book gives its table (`filled`) its row `row`.
  void Line(Filled& filled, int32_t row) {
    ++filled.lines;
    Block(filled, row);
  }

  // Row `row` of the table is written: its block is charged unless the table has it already.
  void Block(Filled& filled, int32_t row) {
    const auto block = static_cast<std::size_t>(row >> kBlockShift);
    if (block == filled.last) return;  // rows come in order: mostly the block of the row before
    filled.last = block;
    std::vector<uint64_t>& blocks = filled.blocks;
    if (block / 64 >= blocks.size()) blocks.resize(block / 64 + 1);
    uint64_t& word = blocks[block / 64];
    const uint64_t bit = uint64_t{1} << (block % 64);
    if (word & bit) return;
    word |= bit;
    left_ -= kBlockBytes * filled.table->ColCount();
    if (left_ < 0) {
      Fail("Книга повреждена: её строки (до " + std::to_string(row) +
           "-й) разбросаны так редко, что таблицам понадобилось бы несоразмерно много "
           "памяти для файла такого размера");
    }
  }

  // `bytes` for line `line` of `table`, kept otherwise than in the tables' blocks.
  void Take(int64_t bytes, std::string_view table, int64_t line) {
    left_ -= bytes;
    if (left_ < 0) {
      Fail("Книга повреждена: её строки (в таблице " + std::string(table) + " до " +
           std::to_string(line) +
           "-й) заняли бы несоразмерно много памяти для файла такого "
           "размера");
    }
  }

 private:
  int64_t left_;
  std::map<const reg::Table*, Filled> filled_;
};

class Reader {
 public:
  // `bytes`: the book's size as SQLite reads it.
  Reader(ReadConnection& db, Contents& out, uint64_t bytes)
      : db_(db), out_(out), textBytesLeft_(static_cast<int64_t>(bytes)), room_(bytes) {}

  // Every table of the book's lines, each into what it fills, then the row counts from `sizes`,
  // each within the lines the book gives its table.
  void Read(const BookSizes& sizes, int version) {
    version_ = version;
    const TableRead reads[] = {
        {version >= 3 ? kEntriesTable : kEntriesTableV2,
         {&out_.registerTable, &out_.contributions},
         &Reader::ReadEntry},
        {kLedgerTable, {&out_.contributions}, &Reader::ReadCopies},
    };
    // Row 0, the header row, in blocks of their own.
    for (const reg::Table* t : {&out_.registerTable, &out_.contributions})
      room_.Block(room_.Of(*t), 0);
    // The progress counts the lines of every table, by the last of each.
    int64_t total = 0;
    for (const TableRead& read : reads) {
      total += db_.Integer("SELECT coalesce(max(row), 0) FROM " + std::string(read.layout.name) +
                           " NOT INDEXED");
    }
    if (version == 2)
      total += db_.Integer("SELECT coalesce(max(line), 0) FROM journal NOT INDEXED");
    // (Of the journal of version 3, its postings: the bulk of it.)
    if (version >= 3)
      total += db_.Integer("SELECT coalesce(max(posting), 0) FROM postings NOT INDEXED");
    int64_t done = 0;
    db_.ReadingRows(true);
    for (const TableRead& read : reads) done += Rows(read, done, total);
    CheckIdentities();
    if (version == 2) ReadJournal(done, total);
    if (version >= 3) ReadOperations(done, total);
    if (version >= 2) ReadSettings();
    db_.ReadingRows(false);
    Shown(kBookColumns[0].name, out_.registerTable, sizes.registerRows, reads);
    Shown(kBookColumns[1].name, out_.contributions, sizes.contributionRows, reads);
    out_.registerTable.SetRowCount(sizes.registerRows);
    out_.contributions.SetRowCount(sizes.contributionRows);
    out_.curRow = sizes.curRow;
  }

 private:
  // A table of the book: its rows in the order of their numbers (never through an index a tool
  // may have added), each given to `each`, which fills the fresh tables `fills`.
  struct TableRead {
    const TableLayout& layout;
    std::vector<reg::Table*> fills;
    void (Reader::*each)(int32_t row);
  };

  [[noreturn]] void Damaged(int64_t row, int col, std::string_view what) const {
    Fail("Книга повреждена: таблица " + std::string(table_->name) + ", строка " +
         std::to_string(row) + ", столбец «" + std::string(table_->columns[col].name) +
         "»: " + std::string(what));
  }

  // Reads the rows of `read`, reporting them after `before` of `total`; returns its last row.
  int64_t Rows(const TableRead& read, int64_t before, int64_t total) {
    std::string sql = "SELECT ";
    for (std::size_t c = 0; c < read.layout.columns.size(); ++c)
      sql += (c ? ", " : "") + std::string(read.layout.columns[c].name);
    sql += " FROM " + std::string(read.layout.name) + " NOT INDEXED ORDER BY row";
    const Statement s = db_.Prepare(sql);
    s_ = s.get();
    table_ = &read.layout;
    std::vector<RowRoom::Filled*> fills;
    for (const reg::Table* t : read.fills) fills.push_back(&room_.Of(*t));
    int64_t previous = 0;
    int64_t reported = 0;
    while (db_.Step(s_)) {
      sqlite3_value* const number = Value(0);
      if (api_.value_type(number) != SQLITE_INTEGER) Damaged(previous + 1, 0, "не целое число");
      const int64_t row = api_.value_int64(number);
      if (row < 1 || row > kMaxRow)
        Damaged(row, 0, "номер строки вне пределов 1.." + std::to_string(kMaxRow));
      if (row <= previous) Damaged(row, 0, "строки не по порядку");
      previous = row;
      for (RowRoom::Filled* filled : fills) room_.Line(*filled, static_cast<int32_t>(row));
      (this->*read.each)(static_cast<int32_t>(row));
      if (row - reported >= kRowsPerReport) {
        reported = row;
        db_.Report(before + row, std::max(total, before + row));
      }
    }
    s_ = nullptr;
    return previous;
  }

  // The row count `count` of `table` (the book's column `column`) shows at most kMaxEmptyRows
  // rows beyond the header row, the entry row and the lines the book gave it.
  void Shown(std::string_view column, const reg::Table& table, int32_t count,
             std::span<const TableRead> reads) {
    const int64_t lines = room_.Of(table).lines;
    const int64_t most = lines + kMaxEmptyRows + 2;
    if (count <= most) return;
    std::vector<std::string_view> names;
    for (const TableRead& read : reads) {
      if (std::find(read.fills.begin(), read.fills.end(), &table) != read.fills.end())
        names.push_back(read.layout.name);
    }
    std::string where = names.size() == 1 ? "в таблице " : "в таблицах ";
    for (std::size_t i = 0; i < names.size(); ++i)
      where += (i == 0 ? "" : i + 1 == names.size() ? " и " : ", ") + std::string(names[i]);
    Fail("Книга повреждена: " + std::string(column) + " = " + std::to_string(count) +
         ", а должно быть не больше " + std::to_string(most) + " (строк " + where + ": " +
         std::to_string(lines) + ")");
  }

  // Column `col` of the row the statement is on, as SQLite holds it. Reading the value itself
  // spares the work each column call repeats (the connection's lock, the look for a failed
  // allocation), which counts at millions of lines; SQLite allows it where the connection is
  // used by one thread only, as the reader's is.
  sqlite3_value* Value(int col) const { return api_.column_value(s_, col); }

  // False, with `cell` emptied, for NULL; a value of another type than `type` is refused.
  bool Present(sqlite3_value* value, int col, int type, const char* wrongType, reg::CellText& cell,
               int64_t row) const {
    const int stored = api_.value_type(value);
    if (stored == SQLITE_NULL) {
      cell = reg::CellText();
      return false;
    }
    if (stored != type) Damaged(row, col, wrongType);
    return true;
  }

  // A number column into `cell`: an empty cell for NULL, else a 32-bit integer.
  void ReadNumber(int col, reg::CellText& cell, int32_t row) const {
    sqlite3_value* const stored = Value(col);
    if (!Present(stored, col, SQLITE_INTEGER, "не целое число", cell, row)) return;
    const int64_t value = api_.value_int64(stored);
    if (value < INT32_MIN || value > INT32_MAX) Damaged(row, col, "число не умещается в 32 бита");
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    cell.Assign(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  // A text column into `cell`: an empty cell for NULL.
  void ReadText(int col, reg::CellText& cell, int64_t row) {
    sqlite3_value* const stored = Value(col);
    if (!Present(stored, col, SQLITE_TEXT, "не текст", cell, row)) return;
    const auto* p = reinterpret_cast<const char*>(api_.value_text(stored));
    const int bytes = api_.value_bytes(stored);
    if (!p && bytes > 0) throw std::bad_alloc();
    CountText(bytes);
    if (!reg::cp1251::FromValidUtf8(std::string_view(p ? p : "", static_cast<std::size_t>(bytes)),
                                    text_)) {
      Damaged(row, col, "текст не в UTF-8");
    }
    cell.Assign(text_);
  }

  // The journal's lines in their order, each checked, into the journal; reported after `before`
  // of `total`. The texts a line repeats from the line before (its operation's identity, kind and
  // time, the entry's name) are compared as SQLite holds them and converted only when they change;
  // a name the register shows at the posting's row shares the register's text.
  void ReadJournal(int64_t before, int64_t total) {
    std::string sql = "SELECT ";
    for (std::size_t c = 0; c < std::size(kJournalColumns); ++c)
      sql += (c ? ", " : "") + std::string(kJournalColumns[c].name);
    sql += " FROM journal NOT INDEXED ORDER BY line";
    const Statement s = db_.Prepare(sql);
    s_ = s.get();
    table_ = &kJournalTable;
    JournalReader reader(out_.journal);
    JournalLine line;
    // The last kind and name as stored (UTF-8) and as the program's texts.
    Converted kind, name;
    reg::CellText nameText;  // the name's own text, made when a line first needs it
    bool nameMade = false;
    int64_t previous = 0;
    int64_t lines = 0;
    while (db_.Step(s_)) {
      if (!Integer64(kLine, line.line)) Damaged(previous + 1, kLine, "не целое число");
      previous = line.line;
      const int64_t at = line.line;
      room_.Take(kJournalLineBytes, kJournalTable.name, at);
      if (++lines % kRowsPerReport == 0)
        db_.Report(before + lines, std::max(total, before + lines));
      if (!Integer64(kOperation, line.operation)) Damaged(at, kOperation, "не целое число");
      line.id = Utf8Text(kId, at);
      line.time = Utf8Text(kTime, at);
      line.reverses = Utf8Text(kReverses, at);
      line.kind = Converting(kKind, kind, at);
      line.hasRow = Integer(kRow, line.row, at);
      int32_t value = 0;
      line.number = Integer(kNumber, value, at) ? reg::CellValue(value) : reg::CellValue();
      const reg::CellText& registered =
          line.hasRow && line.row >= 0 ? out_.registerTable.At(1, line.row) : reg::CellText();
      if (SharedName(kFullName, registered, name, at)) {
        line.name = registered;
      } else {
        if (name.changed) nameMade = false;
        if (!nameMade) nameText.Assign(name.cp1251);
        nameMade = true;
        line.name = nameText;
      }
      line.hasContribution = Integer(kContribution, line.contribution, at);
      line.before = Integer(kBefore, value, at) ? reg::CellValue(value) : reg::CellValue();
      line.after = Integer(kAfter, value, at) ? reg::CellValue(value) : reg::CellValue();
      {
        sqlite3_value* const delta = Value(kDelta);
        const int type = api_.value_type(delta);
        line.hasDelta = type != SQLITE_NULL;
        if (line.hasDelta) {
          if (type != SQLITE_INTEGER) Damaged(at, kDelta, "не целое число");
          line.delta = api_.value_int64(delta);
        }
      }
      ReadText(kOrigin, line.origin, at);
      ReadText(kEntryDate, line.entryDate, at);
      ReadText(kExitDate, line.exitDate, at);
      line.file = Utf8Text(kFile, at);
      reader.Add(line);
      out_.lastOperation = line.operation;
    }
    reader.Finish();
    if (out_.journal.Size() > 0) out_.lastId = out_.journal.At(out_.journal.Size() - 1).id;
    s_ = nullptr;
  }

  // The journal of version 3: the operations in their order, each with its postings and the texts
  // it wrote, which follow the order of the operations; every line checked, into the journal.
  // Reported after `before` of `total`.
  void ReadOperations(int64_t before, int64_t total) {
    auto select = [&](const TableLayout& table) {
      std::string sql = "SELECT ";
      for (std::size_t c = 0; c < table.columns.size(); ++c)
        sql += (c ? ", " : "") + std::string(table.columns[c].name);
      return db_.Prepare(sql + " FROM " + std::string(table.name) + " NOT INDEXED ORDER BY " +
                         std::string(table.columns[0].name));
    };
    const Statement ops = select(kOperationsTable);
    const Statement posts = select(kPostingsTable);
    const Statement texts = select(kEntryTextsTable);
    reg::Journal& journal = out_.journal;
    std::vector<std::pair<std::size_t, reg::OperationId>> reversals;
    // The next posting and text line, read ahead: their operation, 0 when there are no more.
    int64_t postOp = 0, textOp = 0, postLine = 0, textLine = 0;
    // Steps `s` (of `table`, its own number in column 0 and its operation's in column 1) to its
    // next line; returns the line's operation, 0 after the last.
    static_assert(int{kPostPosting} == int{kTextLine} && int{kPostOperation} == int{kTextOperation});
    auto next = [&](sqlite3_stmt* s, const TableLayout& table, int64_t& line, int64_t& op,
                    const char* linesOutOfOrder, const char* operationsOutOfOrder) {
      Use(s, table);
      if (!db_.Step(s_)) return op = 0;
      const int64_t previous = line;
      if (!Integer64(kPostPosting, line) || line <= previous)
        Damaged(previous + 1, kPostPosting, linesOutOfOrder);
      room_.Take(kJournalLineBytes, table.name, line);
      const int64_t before = op;
      if (!Integer64(kPostOperation, op) || op < 1) Damaged(line, kPostOperation, "не номер операции");
      if (op < before) Damaged(line, kPostOperation, operationsOutOfOrder);
      return op;
    };
    auto nextPosting = [&] {
      return next(posts.get(), kPostingsTable, postLine, postOp, "проводки не по порядку",
                  "проводки не в порядке операций");
    };
    auto nextText = [&] {
      return next(texts.get(), kEntryTextsTable, textLine, textOp, "строки не по порядку",
                  "тексты не в порядке операций");
    };
    nextPosting();
    nextText();
    Converted kind, name, author;
    reg::CellText nameText;
    bool nameMade = false;
    int64_t operation = 0, lines = 0;
    Use(ops.get(), kOperationsTable);
    while (db_.Step(s_)) {
      const int64_t previous = operation;
      if (!Integer64(kOpOperation, operation) || operation <= previous)
        Damaged(previous + 1, kOpOperation, "операции не по порядку");
      const int64_t at = operation;
      room_.Take(kJournalLineBytes, kOperationsTable.name, at);
      // Postings or texts of an operation the table does not have (or out of its order).
      if (postOp && postOp < operation) {
        Use(posts.get(), kPostingsTable);
        Damaged(postLine, kPostOperation, "проводка операции, которой нет в таблице operations");
      }
      if (textOp && textOp < operation) {
        Use(texts.get(), kEntryTextsTable);
        Damaged(textLine, kTextOperation, "текст операции, которой нет в таблице operations");
      }
      const std::optional<reg::OperationKind> opKind =
          reg::KindNamed(Converting(kOpKind, kind, at));
      if (!opKind) Damaged(at, kOpKind, "неизвестный вид операции");
      const auto id = reg::OperationId::FromHex(Utf8Text(kOpId, at));
      if (!id) Damaged(at, kOpId, "идентификатор операции не из 32 шестнадцатеричных цифр");
      const auto time = reg::LocalTime::FromIso(Utf8Text(kOpTime, at));
      if (!time) Damaged(at, kOpTime, "время операции не в виде 2026-03-14T10:05:00+03:00");
      const auto date = reg::DaysOfIsoDate(Utf8Text(kOpDate, at));
      if (!date) Damaged(at, kOpDate, "дата операции не в виде 2026-03-14");
      const std::string_view reverses = Utf8Text(kOpReverses, at);
      const bool reversal = *opKind == reg::OperationKind::Reversal;
      if (reversal == reverses.empty()) {
        Damaged(at, kOpReverses, reversal ? "сторно не называет операцию, которую сторнирует"
                                          : "только сторно называет сторнируемую операцию");
      }
      std::optional<reg::OperationId> target;
      if (reversal) {
        target = reg::OperationId::FromHex(reverses);
        if (!target)
          Damaged(at, kOpReverses, "сторнируемая операция названа не 32 шестнадцатеричными цифрами");
      }
      journal.Begin(*opKind, *time, *id);
      journal.SetDate(*date);
      journal.SetAuthor(Converting(kOpAuthor, author, at).empty() ? std::string_view()
                                                                  : author.utf8);
      reg::CellText note;
      ReadText(kOpNote, note, at);
      journal.SetNote(note.View());
      const bool opened = *opKind == reg::OperationKind::FileOpened;
      int32_t counts[2] = {0, 0};
      bool hasCounts[2] = {Integer(kOpRowsBefore, counts[0], at), Integer(kOpRowsAfter, counts[1], at)};
      if (opened != hasCounts[0] || opened != hasCounts[1]) {
        Damaged(at, kOpRowsBefore, opened ? "у открытия файла нет числа строк до и после"
                                          : "число строк бывает только у открытия файла");
      }
      reg::FileOpenedDetail detail;
      if (opened) {
        for (int i = 0; i < 2; ++i) {
          if (counts[i] < 2 || counts[i] > kMaxRowCount)
            Damaged(at, kOpRowsBefore + i, "число строк открытого файла вне пределов");
        }
        detail.rowCountBefore = counts[0];
        detail.rowCountAfter = counts[1];
        detail.fileName = Utf8Text(kOpFile, at);
      } else if (!Utf8Text(kOpFile, at).empty()) {
        Damaged(at, kOpFile, "файл бывает только у открытия файла");
      }
      // The texts it wrote: a registration's one line, a file's one line a row in order, an
      // edit's (or its reversal's) two lines of one row, before and after.
      bool registered = false;
      const bool edits = *opKind == reg::OperationKind::Edit || reversal;
      reg::EntryEdit edit;
      int editLines = 0;
      while (textOp == operation) {
        Use(texts.get(), kEntryTextsTable);
        int32_t row = 0;
        if (!Integer(kTextRow, row, textLine) || row < 1 || row > kMaxRow)
          Damaged(textLine, kTextRow, "номер строки вне пределов 1.." + std::to_string(kMaxRow));
        std::array<reg::CellText, 4> four;
        for (int c = 0; c < 4; ++c) ReadText(kTextFullName + c, four[static_cast<std::size_t>(c)], textLine);
        if (opened) {
          if (row != static_cast<int64_t>(detail.written.size()) + 1)
            Damaged(textLine, kTextRow, "строки открытого файла не по порядку");
          detail.written.push_back(std::move(four));
        } else if (*opKind == reg::OperationKind::Charge && !registered) {
          journal.SetRegistration({four[0], four[1], four[2], four[3]});
          registered = true;
        } else if (edits && editLines < 2) {
          const reg::EntryId entry = EntryIdIn(kTextEntry, textLine);
          int32_t number = 0;
          const reg::CellValue shown =
              Integer(kTextNumber, number, textLine) ? reg::CellValue(number) : reg::CellValue();
          if (editLines == 1 && (row != edit.row || !(entry == edit.entry) || shown != edit.number))
            Damaged(textLine, kTextRow, "тексты изменения до и после — не одной записи");
          edit.row = row;
          edit.entry = entry;
          edit.number = shown;
          (editLines == 0 ? edit.before : edit.after) = std::move(four);
          ++editLines;
        } else {
          Damaged(textLine, kTextOperation, "у операции этого вида нет таких текстов");
        }
        nextText();
      }
      if (opened) journal.SetFileOpened(std::move(detail));
      if (editLines == 1 || (*opKind == reg::OperationKind::Edit && editLines == 0)) {
        Use(ops.get(), kOperationsTable);
        Damaged(at, kOpKind, "у изменения записи нет двух строк текстов, до и после");
      }
      if (editLines == 2) journal.SetEdit(std::move(edit));
      // Its postings.
      while (postOp == operation) {
        Use(posts.get(), kPostingsTable);
        const int64_t line = postLine;
        if (opened) Damaged(line, kPostOperation, "у открытия файла нет проводок по взносам");
        if (editLines == 2) Damaged(line, kPostOperation, "у изменения записи нет проводок по взносам");
        int32_t row = 0, contribution = 0, value = 0;
        if (!Integer(kPostRow, row, line) || row < 1 || row > kMaxRow)
          Damaged(line, kPostRow, "номер строки вне пределов 1.." + std::to_string(kMaxRow));
        if (!Integer(kPostContribution, contribution, line) || contribution < 1 || contribution > 3)
          Damaged(line, kPostContribution, "взнос не 1, 2 или 3");
        const reg::CellValue number =
            Integer(kPostNumber, value, line) ? reg::CellValue(value) : reg::CellValue();
        const reg::CellValue was =
            Integer(kPostBefore, value, line) ? reg::CellValue(value) : reg::CellValue();
        const reg::CellValue now =
            Integer(kPostAfter, value, line) ? reg::CellValue(value) : reg::CellValue();
        int64_t delta = 0;
        if (!Integer64(kPostDelta, delta) || delta != reg::Delta(was, now))
          Damaged(line, kPostDelta, "delta не равна after - before");
        const reg::EntryId entry = EntryIdIn(kPostEntry, line);
        const reg::CellText* shared = &out_.registerTable.At(1, row);
        if (!SharedName(kPostFullName, *shared, name, line)) {
          if (name.changed) nameMade = false;
          if (!nameMade) nameText.Assign(name.cp1251);
          nameMade = true;
          shared = &nameText;
        }
        journal.Add(row, contribution, number, *shared, was, now, entry);
        if (++lines % kRowsPerReport == 0)
          db_.Report(before + lines, std::max(total, before + lines));
        nextPosting();
      }
      Use(ops.get(), kOperationsTable);
      const std::size_t op = journal.Commit();
      if (target) reversals.emplace_back(op, *target);
      out_.lastOperation = operation;
      out_.lastId = *id;
    }
    if (postOp) {
      Use(posts.get(), kPostingsTable);
      Damaged(postLine, kPostOperation, "проводка операции, которой нет в таблице operations");
    }
    if (textOp) {
      Use(texts.get(), kEntryTextsTable);
      Damaged(textLine, kTextOperation, "текст операции, которой нет в таблице operations");
    }
    s_ = nullptr;
    LinkReversals(journal, reversals);
  }

  // The statement whose row the column readers read, and its table for messages.
  void Use(sqlite3_stmt* s, const TableLayout& table) {
    s_ = s;
    table_ = &table;
  }

  // The settings: names and values, the last of a name winning.
  void ReadSettings() {
    const Statement s = db_.Prepare("SELECT name, value FROM settings NOT INDEXED ORDER BY rowid");
    s_ = s.get();
    table_ = &kSettingsTable;
    int64_t row = 0;
    reg::CellText name, value;
    while (db_.Step(s_)) {
      ++row;
      room_.Take(kSettingBytes, kSettingsTable.name, row);
      ReadText(0, name, row);
      ReadText(1, value, row);
      out_.settings[std::string(name.View())] = std::string(value.View());
    }
    s_ = nullptr;
  }

  // An integer column of any size: false for NULL or another type.
  bool Integer64(int col, int64_t& value) const {
    sqlite3_value* const stored = Value(col);
    if (api_.value_type(stored) != SQLITE_INTEGER) return false;
    value = api_.value_int64(stored);
    return true;
  }

  // A 32-bit integer column: false for NULL.
  bool Integer(int col, int32_t& value, int64_t row) const {
    sqlite3_value* const stored = Value(col);
    const int type = api_.value_type(stored);
    if (type == SQLITE_NULL) return false;
    if (type != SQLITE_INTEGER) Damaged(row, col, "не целое число");
    const int64_t v = api_.value_int64(stored);
    if (v < INT32_MIN || v > INT32_MAX) Damaged(row, col, "число не умещается в 32 бита");
    value = static_cast<int32_t>(v);
    return true;
  }

  // A text column's bytes as SQLite holds them, valid until the next step: empty for NULL.
  // `cap` refuses a text longer than kMaxTextBytes. Its bytes are counted as every text's.
  std::string_view Stored(int col, int64_t row, bool cap) {
    sqlite3_value* const stored = Value(col);
    const int type = api_.value_type(stored);
    if (type == SQLITE_NULL) return {};
    if (type != SQLITE_TEXT) Damaged(row, col, "не текст");
    const auto* p = reinterpret_cast<const char*>(api_.value_text(stored));
    const int bytes = api_.value_bytes(stored);
    if (!p && bytes > 0) throw std::bad_alloc();
    if (cap && bytes > kMaxTextBytes) Damaged(row, col, "текст длиннее 16 МиБ");
    CountText(bytes);
    return {p ? p : "", static_cast<std::size_t>(bytes)};
  }

  // A text column as its UTF-8 bytes (an identity, a time, a file's name), valid until the next
  // step: empty for NULL.
  std::string_view Utf8Text(int col, int64_t row) { return Stored(col, row, true); }

  // A text kept as stored and as the program's text, converted again only when it changes.
  struct Converted {
    std::string utf8, cp1251;
    bool changed = false;  // by the last Converting
    bool valid = false;    // holds a converted text
  };

  // A text column as the program's text (empty for NULL), by way of `last`, which keeps the text
  // of the line before and is converted only when the stored bytes differ from its.
  std::string_view Converting(int col, Converted& last, int64_t row) {
    return Converting(Stored(col, row, false), col, last, row);
  }
  // The same for the text `stored` that column `col` holds.
  std::string_view Converting(std::string_view stored, int col, Converted& last, int64_t row) {
    last.changed = !last.valid || stored != last.utf8;
    if (last.changed) {
      last.valid = false;
      if (!reg::cp1251::FromValidUtf8(stored, last.cp1251)) Damaged(row, col, "текст не в UTF-8");
      last.utf8.assign(stored);
      last.valid = true;
    }
    return last.cp1251;
  }

  // Whether the entry's name in column `col` is `registered`, the text the register shows at the
  // posting's row (then shared, not kept twice); if not, `last` holds the name converted. Most
  // names are the register's: their stored bytes are compared with its text's UTF-8 form, and
  // converted only where they differ.
  bool SharedName(int col, const reg::CellText& registered, Converted& last, int64_t row) {
    const std::string_view stored = Stored(col, row, false);
    if (stored.empty()) {
      Converting(stored, col, last, row);
      return false;
    }
    if (reg::cp1251::SameAsUtf8(registered.View(), stored)) return true;
    return Converting(stored, col, last, row) == registered.View();
  }

  void CountText(int64_t bytes) {
    textBytesLeft_ -= bytes;
    if (textBytesLeft_ < 0) {
      Fail("Книга повреждена: её тексты вместе длиннее самого файла (одни и те же страницы "
           "отданы нескольким текстам)");
    }
  }

  // Fills the row of both fresh tables. The contributions table's copies are the register's
  // texts, shared, unless ledger_copies says otherwise.
  void ReadEntry(int32_t row) {
    reg::CellText* r1 = out_.registerTable.WritableRow(row);
    ReadNumber(1, r1[0], row);
    for (int c = 1; c <= 4; ++c) ReadText(1 + c, r1[c], row);
    reg::CellText* r2 = out_.contributions.WritableRow(row);  // another table: r1 stays valid
    for (int k = 0; k < 3; ++k) ReadNumber(6 + k, r2[3 + k], row);
    for (int c = 0; c < 3; ++c) r2[c] = r1[c];
    const reg::EntryId id = version_ >= 3 ? EntryIdIn(kEntryId, row) : reg::EntryId{};
    if (id.Empty()) {
      out_.entryIds.Give(row);  // found by number and name until a save writes it
    } else {
      out_.entryIds.Set(row, id);
      ++identities_;
    }
  }

  // A member's identity column: none for NULL, else 16 bytes.
  reg::EntryId EntryIdIn(int col, int64_t row) const {
    sqlite3_value* const stored = Value(col);
    const int type = api_.value_type(stored);
    if (type == SQLITE_NULL) return {};
    if (type != SQLITE_BLOB || api_.value_bytes(stored) != 16)
      Damaged(row, col, "идентификатор не из 16 байт");
    const auto* p = static_cast<const char*>(api_.value_blob(stored));
    if (!p) throw std::bad_alloc();
    const std::optional<reg::EntryId> id = reg::EntryId::FromBytes(std::string_view(p, 16));
    if (!id || id->Empty()) Damaged(row, col, "идентификатор из одних нулей");
    return *id;
  }

  // No two entries of one identity: which of them a member's operations mean could not be told.
  // Identities are random: the leading bits of their first halves, about sixteen slots an
  // identity, are marked in a set of bits, and only the identities whose leading bits were met
  // before are looked at again (about one in thirty), their first halves sorted, where a duplicate
  // shows first. That is two passes over the identities rather than a sort of them all, and a
  // book whose identities share their leading bits costs no more than that sort. Only where two
  // first halves are equal is every identity compared whole, to name the rows.
  void CheckIdentities() {
    if (identities_ < 2) return;
    const int shift = 64 - (std::bit_width(identities_) + 4);
    std::vector<uint64_t> met((std::size_t{1} << (64 - shift)) / 64);
    std::vector<uint64_t> again;  // the leading bits met twice
    out_.entryIds.ForEach([&](int32_t, const reg::EntryId& id) {
      const uint64_t key = id.high >> shift;
      uint64_t& word = met[key / 64];
      const uint64_t bit = uint64_t{1} << (key % 64);
      if (word & bit) again.push_back(key);
      word |= bit;
    });
    if (again.empty()) return;
    std::fill(met.begin(), met.end(), 0);
    for (const uint64_t key : again) met[key / 64] |= uint64_t{1} << (key % 64);
    again = {};
    std::vector<uint64_t> highs;
    out_.entryIds.ForEach([&](int32_t, const reg::EntryId& id) {
      const uint64_t key = id.high >> shift;
      if (met[key / 64] >> (key % 64) & 1) highs.push_back(id.high);
    });
    met = {};
    std::sort(highs.begin(), highs.end());
    if (std::adjacent_find(highs.begin(), highs.end()) == highs.end()) return;
    highs = {};
    std::map<reg::EntryId, int32_t> rowOf;
    out_.entryIds.ForEach([&](int32_t row, const reg::EntryId& id) {
      const auto [it, fresh] = rowOf.emplace(id, row);
      if (!fresh) {
        Fail("Книга повреждена: у записей в строках " + std::to_string(it->second) + " и " +
             std::to_string(row) + " один идентификатор " + id.Hex());
      }
    });
  }

  void ReadCopies(int32_t row) {
    reg::CellText* r2 = out_.contributions.WritableRow(row);
    ReadNumber(1, r2[0], row);
    ReadText(2, r2[1], row);
    ReadText(3, r2[2], row);
  }

  const sqlite::Api& api_ = Sqlite();
  ReadConnection& db_;
  Contents& out_;
  int64_t textBytesLeft_;
  RowRoom room_;
  sqlite3_stmt* s_ = nullptr;
  const TableLayout* table_ = nullptr;
  std::string text_;
  int version_ = kFormatVersion;
  std::size_t identities_ = 0;  // the entries read with an identity
};

// `progress`, looking first whether `interruption` stopped the open.
Progress Watched(const Progress& progress, const Interruption* interruption) {
  if (!interruption) return progress;
  return [&progress, interruption](int64_t done, int64_t total) {
    if (interruption->Interrupted()) throw Cancelled();
    if (progress) progress(done, total);
  };
}

// SQLite's shared memory of a log (NAME-shm): while any program uses the log, it holds a lock
// on a byte of this range (the log's locks, then the byte every user keeps while it is there).
constexpr uint64_t kSharedLocksAt = 120;
constexpr uint64_t kSharedLocks = 9;

[[noreturn]] void Unfinished(const std::string& book, const char* suffix) {
  Fail("Книгу сейчас пишет или не дописала другая программа: рядом с ней лежит её файл «" +
       book.substr(book.find_last_of("/\\") + 1) + suffix +
       "». Закройте книгу в той программе (или откройте и закройте её там снова), затем "
       "откройте её здесь");
}

// Whether the side file of kind `kind` beside `book` begins as SQLite's and holds at least
// `least` bytes, `file` open on it. A file that is not there, cannot be read or is no regular file
// is no concern of the book's.
bool Begins(const std::string& book, SideFile kind, uint64_t least, FileSystem& files,
            std::unique_ptr<SharedFile>& file) {
  if (files.OpenForReading(SideFileName(book, kind), file) != kOk) return false;
  char start[8] = {};
  std::size_t got = 0;
  uint64_t size = 0;
  if (file->ReadAt(start, sizeof start, 0, got) != kOk || file->Size(size) != kOk || size < least)
    return false;
  return BeginsAs(kind, std::string_view(start, got));
}

// The files beside the book `book` (its name with links resolved, as SQLite names them) that
// hold writing not yet in the book. A rollback journal in use (another program stopped in the
// middle of a write, or is writing) is refused: only that program can finish or undo it. A log
// that a live program uses (it holds a lock in the log's shared memory) is refused likewise; a
// log nobody uses is returned, to be read as SQLite reads it.
std::unique_ptr<SharedFile> WritingBeside(const std::string& book, FileSystem& files) {
  std::unique_ptr<SharedFile> rollback;
  if (Begins(book, SideFile::RollbackJournal, 9, files, rollback)) {
    rollback->Close();
    Unfinished(book, "-journal");
  }
  if (rollback) rollback->Close();
  std::unique_ptr<SharedFile> log;
  if (!Begins(book, SideFile::Log, 32, files, log)) {
    if (log) log->Close();
    return nullptr;
  }
  std::unique_ptr<SharedFile> shared;
  if (files.OpenForReading(SideFileName(book, SideFile::SharedMemory), shared) == kOk) {
    bool held = false;
    // A system that cannot tell (a file system without locks) is taken as nobody's.
    const int asked = shared->HeldElsewhere(kSharedLocksAt, kSharedLocks, held);
    shared->Close();
    if (asked == kOk && held) {
      log->Close();
      Unfinished(book, "-wal");
    }
  }
  return log;
}

}  // namespace

Contents ReadCommitted(CommittedBook& book, const Progress& progress, Interruption* interruption) {
  const Progress watched = Watched(progress, interruption);
  // The bounds of everything after, from what SQLite reads: the pages the walk reached, from
  // the file or the log, never the file's length or a count the file states.
  const PageLayout layout = CheckPages(book, watched);
  CheckDefinitions(layout);
  const uint64_t bytes = layout.Bytes();
  // Counts SQLite's memory from before it opens the book until it has closed it.
  const SqliteMemory memory(kSqliteMemoryFloor + kSqliteMemoryPerByte * static_cast<int64_t>(bytes),
                            interruption);
  const BookVfs vfs(book, interruption);
  int rc = SQLITE_OK;
  const Db db = vfs.Connect(SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE, rc);
  ReadConnection connection(db.get(), rc, bytes, &vfs.FileFailure(), watched, interruption,
                            &memory);
  const int version = CheckIdentity(connection);
  CheckStructure(connection, version);
  return ReadTables(connection, bytes, version);
}

Contents ReadTables(ReadConnection& connection, uint64_t bytes, int version) {
  const BookSizes sizes = ReadSizes(connection);
  Contents out;
  // Row 0 is the header row of a freshly started program; books keep rows 1 and beyond.
  const auto& h1 = reg::Texts::RegisterHeaders();
  for (int32_t c = 0; c < 5; ++c) out.registerTable.SetCells(c, 0, h1[c]);
  const auto& h2 = reg::Texts::ContributionHeaders();
  for (int32_t c = 0; c < 6; ++c) out.contributions.SetCells(c, 0, h2[c]);
  Reader(connection, out, bytes).Read(sizes, version);
  out.formatVersion = version;
  return out;
}

Contents ReadBookFile(SharedFile& file, const Progress& progress, SharedFile* log,
                      Interruption* interruption) {
  std::optional<CommittedLog> committed;
  // Beside an empty file SQLite takes the log for a leftover and reads an empty database.
  uint64_t fileBytes = 0;
  if (log && file.Size(fileBytes) == kOk && fileBytes > 0)
    committed.emplace(*log, Watched(progress, interruption));
  CommittedBook book(file, committed ? &*committed : nullptr);
  return ReadCommitted(book, progress, interruption);
}

Contents ReadBook(const std::string& path, const Progress& progress, FileSystem& files,
                  Interruption* interruption, BookLink* link) {
  const Progress watched = Watched(progress, interruption);
  // The files beside it are named after the file a link points to, as SQLite names them.
  std::string book;
  if (files.ResolveSaveTarget(path, book) != kOk) book = path;
  BookLink opened;
  opened.book = book;
  std::optional<Contents> contents;
  {
    std::unique_ptr<SharedFile> file;
    Check(files.OpenForReading(path, file));
    const CloseOnExit closer{file};
    // Whether the file system takes locks at all; given back at once, before SQLite takes its own
    // (the file is closed before SQLite opens it).
    const int locks = file->Lock(LockLevel::Shared);
    file->Lock(LockLevel::None);
    opened.withoutLocks = locks == kNoLocks;
    // Without locks no program can keep the book as it is while it is read, nor can SQLite: the
    // book is read as it is, with a log that no program uses. A file that is no SQLite database
    // (or an empty one, beside which SQLite would remove a log) is read without SQLite's file
    // layer too, and refused.
    if (opened.withoutLocks || !StartsAsDatabase(*file)) {
      std::unique_ptr<SharedFile> log =
          opened.withoutLocks ? WritingBeside(book, files) : nullptr;
      const CloseOnExit logCloser{log};
      contents = ReadBookFile(*file, progress, log.get(), interruption);
      file->Stamp(opened.state.file);
    }
  }
  if (!contents) {
    // One state of the book: SQLite's own read transaction (its shared lock, or its read mark in
    // the log) held while the pages are walked and read. A wait for a writer shows as progress.
    SharedBook shared(book, SharedBook::Access::Read, files, watched);
    shared.BeginRead();
    contents = ReadCommitted(shared.Snapshot(), progress, interruption);
    opened.state = shared.State();
  }
  if (link) {
    *link = ReadLink(book, opened.state, *contents);
    link->withoutLocks = opened.withoutLocks;
  }
  return std::move(*contents);
}

BookLink ReadLink(const std::string& book, const BookState& state, const Contents& contents) {
  BookLink link;
  link.book = book;
  link.state = state;
  link.settings = contents.settings;
  // A book of the first version has no identity yet: it is the window's by its file alone.
  if (contents.formatVersion >= 2) {
    const auto id = contents.settings.find(kBookIdSetting);
    if (id != contents.settings.end()) link.id = id->second;
  }
  link.lastOperation = contents.lastOperation;
  link.lastId = contents.lastId;
  return link;
}

void Install(reg::Register& state, Contents&& contents) {
  ledger::Install(state, std::move(static_cast<ledger::Contents&>(contents)), std::string());
}

void OpenBook(reg::Register& state, const std::string& path, BookLink& link,
              const Progress& progress, FileSystem& files) {
  BookLink opened;
  Install(state, ReadBook(path, progress, files, nullptr, &opened));
  link = std::move(opened);
}

void OpenBook(reg::Register& state, const std::string& path, const Progress& progress,
              FileSystem& files) {
  Install(state, ReadBook(path, progress, files));
}

}  // namespace regfile::book
