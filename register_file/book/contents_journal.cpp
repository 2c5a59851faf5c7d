// Reading a book's journal into the fresh journal: a version 2 book's flat lines one by one, or
// version 3's operations in their order, each with the postings and the texts it wrote read
// beside it from their own tables; every line checked, and its room counted.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "book/contents_reader.h"
#include "book/journal_lines.h"

namespace regfile::book {

namespace {

// What a line of the journal takes at most in reg::Journal (a posting 16 bytes and the member it
// names 32, an operation 64, a registration's texts or a file's row 32, twice over for the room a
// file's rows take while their vector grows).
constexpr int64_t kJournalLineBytes = 256;

}  // namespace

// The journal's lines in their order, each checked, into the journal; reported after `before`
// of `total`. The texts a line repeats from the line before (its operation's identity, kind and
// time, the entry's name) are compared as SQLite holds them and converted only when they change;
// a name the register shows at the posting's row shares the register's text.
void ContentsReader::ReadJournal(int64_t before, int64_t total) {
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
void ContentsReader::ReadOperations(int64_t before, int64_t total) {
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

}  // namespace regfile::book
