#include "ledger_rows.h"

#include <algorithm>
#include <charconv>

#include "register/cp1251.h"
#include "register/errors.h"
#include "register/register_state.h"
#include "register_file/book/journal_lines.h"

namespace regserver {

namespace {

using regfile::book::kMaxRow;
using regfile::book::kMaxRowCount;
using regfile::book::kMaxTextBytes;

constexpr std::string_view kDamaged = "Реестр на сервере повреждён: ";
constexpr std::string_view kEdit = "Изменение";

// The memory the tables may take for their rows' blocks, beyond what the rows read pay for: a
// server sending rows far apart would otherwise cost a block of 1,024 rows for each row of a few
// bytes.
constexpr int64_t kRoomFloor = int64_t{16} << 20;
constexpr int64_t kRoomPerByte = 16;
constexpr int64_t kBlockRows = 1024;

[[noreturn]] void Fail(const std::string& utf8) {
  throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
}

bool IsLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

LedgerRows::LedgerRows(bool whole, int64_t after) : whole_(whole), after_(after) {
  if (!whole_) return;
  // Row 0, the header row, as a freshly started program has it; the ledger keeps rows 1 and on.
  const auto& h1 = reg::Texts::RegisterHeaders();
  for (int32_t c = 0; c < 5; ++c) contents_.registerTable.SetCells(c, 0, h1[static_cast<std::size_t>(c)]);
  const auto& h2 = reg::Texts::ContributionHeaders();
  for (int32_t c = 0; c < 6; ++c) contents_.contributions.SetCells(c, 0, h2[static_cast<std::size_t>(c)]);
  contents_.formatVersion = regfile::book::kFormatVersion;
}

void LedgerRows::Damaged(std::string_view table, int64_t line, std::string_view what) const {
  Fail(std::string(kDamaged) + "таблица " + std::string(table) + ", строка " + std::to_string(line) +
       ": " + std::string(what));
}

std::optional<int64_t> LedgerRows::Bounded(int field, int64_t low, int64_t high,
                                           std::string_view table, int64_t line,
                                           std::string_view what) const {
  if (fields_.Null(field)) return std::nullopt;
  const std::optional<int64_t> value = fields_.Integer(field);
  if (!value || *value < low || *value > high) Damaged(table, line, what);
  return value;
}

std::optional<int32_t> LedgerRows::Int32(int field, std::string_view table, int64_t line) const {
  const auto value = Bounded(field, INT32_MIN, INT32_MAX, table, line, "число не умещается в 32 бита");
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

void LedgerRows::Text(int field, reg::CellText& cell, std::string_view table, int64_t line) {
  if (fields_.Null(field)) {
    cell = reg::CellText();
    return;
  }
  const std::string_view utf8 = fields_.Text(field);
  if (utf8.size() > static_cast<std::size_t>(kMaxTextBytes)) Damaged(table, line, "текст длиннее 16 МиБ");
  if (!reg::cp1251::FromValidUtf8(utf8, text_)) Damaged(table, line, "текст не в UTF-8");
  cell.Assign(text_);
}

reg::EntryId LedgerRows::Entry(int field, std::string_view table, int64_t line, bool required) const {
  if (fields_.Null(field)) {
    if (required) Damaged(table, line, "нет идентификатора члена");
    return {};
  }
  const std::string_view hex = fields_.Text(field);
  const std::optional<reg::OperationId> id =
      hex.size() == 32 && IsLowerHex(hex) ? reg::OperationId::FromHex(hex) : std::nullopt;
  if (!id || (id->high == 0 && id->low == 0)) Damaged(table, line, "идентификатор члена не из 16 байт");
  return reg::EntryId{id->high, id->low};
}

void LedgerRows::Row(LedgerPart part, std::string_view row) {
  static constexpr int kColumns[] = {kSizeColumns, kEntryColumns, kJournalColumns, kSettingColumns};
  static constexpr std::string_view kTables[] = {"book", "entries", "journal", "settings"};
  const auto index = static_cast<std::size_t>(part);
  bytes_ += static_cast<int64_t>(row.size());
  if (!fields_.Split(row, kColumns[index])) {
    Damaged(kTables[index], done_ + 1, "в строке не " + std::to_string(kColumns[index]) + " полей");
  }
  switch (part) {
    case LedgerPart::Sizes: Sizes(); break;
    case LedgerPart::Entries: Entry(); break;
    case LedgerPart::Journal: JournalRow(); break;
    case LedgerPart::Settings: Setting(); break;
  }
}

void LedgerRows::Sizes() {
  if (sized_) Damaged("book", 2, "в таблице больше одной строки");
  sized_ = true;
  const auto count = [&](int field, int64_t low, int64_t high) {
    const auto value = Bounded(field, low, high, "book", 1, "число строк вне пределов");
    if (!value) Damaged("book", 1, "нет числа строк");
    return *value;
  };
  sizes_.registerRows = static_cast<int32_t>(count(0, 2, kMaxRowCount));
  sizes_.contributionRows = static_cast<int32_t>(count(1, 2, kMaxRowCount));
  sizes_.currentRow = static_cast<int32_t>(count(2, 0, kMaxRow));
  const int64_t rows = count(3, 0, kMaxRow);
  const int64_t postings = count(4, 0, INT64_MAX);
  count(5, 0, INT64_MAX);
  total_ = (whole_ ? rows : 0) + std::max<int64_t>(0, postings);
}

void LedgerRows::Entry() {
  const auto row = Bounded(0, 1, kMaxRow, "entries", lastRow_ + 1,
                           "номер строки вне пределов 1.." + std::to_string(kMaxRow));
  if (!row) Damaged("entries", lastRow_ + 1, "нет номера строки");
  if (*row <= lastRow_) Damaged("entries", *row, "строки не по порядку");
  // A block of rows for each table, charged when a row of a new block comes.
  if (lastRow_ == 0 || *row / kBlockRows != lastRow_ / kBlockRows) {
    static constexpr int64_t kBlockBytes = kBlockRows * 8 * (5 + 6);
    blockBytes_ += kBlockBytes;
    if (blockBytes_ > kRoomFloor + kRoomPerByte * bytes_) {
      Damaged("entries", *row, "строки разбросаны так редко, что таблицам понадобилось бы "
                               "несоразмерно много памяти");
    }
  }
  lastRow_ = *row;
  const auto r = static_cast<int32_t>(*row);
  ++done_;
  ++entryLines_;
  reg::CellText* r1 = contents_.registerTable.WritableRow(r);
  if (const auto number = Int32(1, "entries", r)) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, *number).ptr;
    r1[0].Assign(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  for (int c = 1; c <= 4; ++c) Text(1 + c, r1[c], "entries", r);
  reg::CellText* r2 = contents_.contributions.WritableRow(r);  // another table: r1 stays valid
  for (int k = 0; k < 3; ++k) {
    if (const auto amount = Int32(6 + k, "entries", r)) r2[3 + k].Assign(reg::TextOf(*amount));
  }
  for (int c = 0; c < 3; ++c) r2[c] = r1[c];
  const reg::EntryId id = Entry(9, "entries", r, false);
  if (!id.Empty()) contents_.entryIds.Set(r, id);
}

void LedgerRows::JournalRow() {
  const int64_t line = done_ + 1;
  const auto operation = Bounded(0, 1, INT64_MAX, "journal", line, "номер операции не положителен");
  const auto part = Bounded(1, 0, 2, "journal", line, "часть строки не 0, 1 или 2");
  const auto at = Bounded(2, 1, INT64_MAX, "journal", line, "номер строки не положителен");
  if (!operation || !part || !at) Damaged("journal", line, "нет номера операции или строки");
  if (*operation <= after_) Damaged("operations", *operation, "операция не после прочитанных");
  reg::Journal& journal = whole_ ? contents_.journal : journal_;
  if (!open_.active || *operation != open_.operation) {
    if (open_.active && *operation < open_.operation) Damaged("operations", *operation, "операции не по порядку");
    if (*part != 0) Damaged("postings", *at, "проводка или текст операции, которой нет в таблице operations");
    EndOperation();
    open_ = Open();
    open_.active = true;
    open_.operation = *operation;
    lastOperation_ = *operation;
    const int64_t op = *operation;
    const std::string_view table = "operations";
    const std::string_view idText = fields_.Text(3);
    const std::optional<reg::OperationId> id =
        !fields_.Null(3) && idText.size() == 32 && IsLowerHex(idText) ? reg::OperationId::FromHex(idText)
                                                                    : std::nullopt;
    if (!id) Damaged(table, op, "идентификатор операции не из 32 шестнадцатеричных цифр");
    reg::CellText kindText;
    Text(4, kindText, table, op);
    const bool edit = fields_.Text(4) == kEdit;
    const std::optional<reg::OperationKind> kind = edit ? std::nullopt : reg::KindNamed(kindText.View());
    if (!edit && !kind) Damaged(table, op, "неизвестный вид операции");
    const auto time = fields_.Null(5) ? std::nullopt : reg::LocalTime::FromIso(fields_.Text(5));
    if (!time) Damaged(table, op, "время операции не в виде 2026-03-14T10:05:00+03:00");
    const auto date = fields_.Null(6) ? std::nullopt : reg::DaysOfIsoDate(fields_.Text(6));
    if (!date) Damaged(table, op, "дата операции не в виде 2026-03-14");
    reg::CellText note;
    Text(7, note, table, op);
    if (!fields_.Null(8) && !reg::cp1251::FromValidUtf8(fields_.Text(8), text_))
      Damaged(table, op, "имя автора не в UTF-8");
    const std::string_view author = fields_.Null(8) ? std::string_view() : fields_.Text(8);
    const reg::OperationKind opKind = edit ? reg::OperationKind::Payment : *kind;
    const bool reversal = !edit && opKind == reg::OperationKind::Reversal;
    if (reversal == fields_.Null(9)) {
      Damaged(table, op, reversal ? "сторно не называет операцию, которую сторнирует"
                                  : "только сторно называет сторнируемую операцию");
    }
    if (reversal) {
      open_.reverses = fields_.Text(9).size() == 32 && IsLowerHex(fields_.Text(9))
                           ? reg::OperationId::FromHex(fields_.Text(9))
                           : std::nullopt;
      if (!open_.reverses) Damaged(table, op, "сторнируемая операция названа не 32 шестнадцатеричными цифрами");
    }
    const bool opened = !edit && opKind == reg::OperationKind::FileOpened;
    const auto before = Bounded(11, 2, kMaxRowCount, table, op, "число строк открытого файла вне пределов");
    const auto after = Bounded(12, 2, kMaxRowCount, table, op, "число строк открытого файла вне пределов");
    if (opened != before.has_value() || opened != after.has_value()) {
      Damaged(table, op, opened ? "у открытия файла нет числа строк до и после"
                                : "число строк бывает только у открытия файла");
    }
    if (!opened && !fields_.Null(10)) Damaged(table, op, "файл бывает только у открытия файла");
    if (edit) {
      open_.edit = true;
      open_.entryEdit.operation = op;
      open_.entryEdit.id = *id;
      open_.entryEdit.time = *time;
      open_.entryEdit.author = std::string(author);
      return;
    }
    open_.kind = opKind;
    if (opened) {
      open_.opened.rowCountBefore = static_cast<int32_t>(*before);
      open_.opened.rowCountAfter = static_cast<int32_t>(*after);
      open_.opened.fileName = std::string(fields_.Text(10));
    }
    journal.Begin(opKind, *time, *id);
    journal.SetDate(*date);
    journal.SetAuthor(author);
    journal.SetNote(note.View());
    numbers_.push_back(op);
    return;
  }
  // A posting or a line of texts of the operation being read: after its others.
  if (*part < open_.lastPart || (*part == open_.lastPart && *at <= open_.lastAt))
    Damaged(*part == 1 ? "postings" : "entry_texts", *at, "строки не по порядку");
  open_.lastPart = *part;
  open_.lastAt = *at;
  ++done_;
  if (*part == 1) {
    const std::string_view table = "postings";
    if (open_.edit || open_.kind == reg::OperationKind::FileOpened)
      Damaged(table, *at, "у операции этого вида нет проводок по взносам");
    const auto row = Bounded(3, 1, kMaxRow, table, *at, "номер строки вне пределов 1.." + std::to_string(kMaxRow));
    if (!row) Damaged(table, *at, "нет номера строки");
    const reg::EntryId entry = Entry(4, table, *at, false);
    const reg::CellValue number = Int32(5, table, *at);
    const auto contribution = Bounded(7, 1, 3, table, *at, "взнос не 1, 2 или 3");
    if (!contribution) Damaged(table, *at, "взнос не 1, 2 или 3");
    const reg::CellValue before = Int32(8, table, *at);
    const reg::CellValue after = Int32(9, table, *at);
    const std::optional<int64_t> delta = fields_.Integer(10);
    if (!delta || *delta != reg::Delta(before, after)) Damaged(table, *at, "delta не равна after - before");
    // The name: the register's own text where it is the same (not kept twice), else the last
    // posting's while it repeats.
    const auto r = static_cast<int32_t>(*row);
    const reg::CellText* name = &name_;
    if (fields_.Null(6)) {
      static const reg::CellText kNone;
      name = &kNone;
    } else {
      const std::string_view utf8 = fields_.Text(6);
      if (utf8 != nameUtf8_) {
        nameUtf8_.assign(utf8);
        Text(6, name_, table, *at);
      }
      if (whole_ && contents_.registerTable.At(1, r).View() == name_.View()) name = &contents_.registerTable.At(1, r);
    }
    journal.Add(r, static_cast<int>(*contribution), number, *name, before, after, entry);
    return;
  }
  const std::string_view table = "entry_texts";
  const auto row = Bounded(3, 1, kMaxRow, table, *at, "номер строки вне пределов 1.." + std::to_string(kMaxRow));
  if (!row) Damaged(table, *at, "нет номера строки");
  std::array<reg::CellText, 4> four;
  for (int c = 0; c < 4; ++c) Text(6 + c, four[static_cast<std::size_t>(c)], table, *at);
  if (open_.edit) {
    if (open_.editLines == 2) Damaged(table, *at, "у изменения записи больше двух строк текстов");
    EntryEdit& e = open_.entryEdit;
    const reg::EntryId entry = Entry(4, table, *at, true);
    const reg::CellValue number = Int32(5, table, *at);
    if (open_.editLines == 0) {
      e.row = static_cast<int32_t>(*row);
      e.entry = entry;
      e.number = number;
      e.before = std::move(four);
    } else {
      if (e.row != *row || !(e.entry == entry)) Damaged(table, *at, "строки изменения записи о разных членах");
      e.after = std::move(four);
    }
    ++open_.editLines;
    return;
  }
  if (open_.kind == reg::OperationKind::FileOpened) {
    if (*row != static_cast<int64_t>(open_.opened.written.size()) + 1)
      Damaged(table, *at, "строки открытого файла не по порядку");
    open_.opened.written.push_back(std::move(four));
    return;
  }
  if (open_.kind != reg::OperationKind::Charge || open_.texts)
    Damaged(table, *at, "у операции этого вида нет таких текстов");
  open_.texts = true;
  journal.SetRegistration({four[0], four[1], four[2], four[3]});
}

void LedgerRows::EndOperation() {
  if (!open_.active) return;
  open_.active = false;
  if (open_.edit) {
    if (open_.editLines != 2) Damaged("entry_texts", open_.operation, "у изменения записи не две строки текстов");
    edits_.push_back(std::move(open_.entryEdit));
    return;
  }
  reg::Journal& journal = whole_ ? contents_.journal : journal_;
  if (open_.kind == reg::OperationKind::FileOpened) journal.SetFileOpened(std::move(open_.opened));
  const std::size_t op = journal.Commit();
  if (open_.reverses) reversals_.emplace_back(op, *open_.reverses);
}

void LedgerRows::Setting() {
  const int64_t line = static_cast<int64_t>(settings_.size()) + 1;
  if (fields_.Null(0)) Damaged("settings", line, "настройка без имени");
  const std::string_view name = fields_.Text(0);
  if (name.empty() || name.size() > 100 ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; })) {
    Damaged("settings", line, "имя настройки не из латинских букв и цифр");
  }
  reg::CellText value;
  Text(1, value, "settings", line);
  settings_[std::string(name)] = std::string(value.View());
}

void LedgerRows::Finish() {
  if (!sized_) Fail(std::string(kDamaged) + "в таблице book нет строки");
  EndOperation();
  reg::Journal& journal = whole_ ? contents_.journal : journal_;
  try {
    regfile::book::LinkReversals(journal, reversals_);
  } catch (const reg::Exception& e) {
    // The book's words for the same fault, said of the ledger.
    std::string utf8 = e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message()) : e.Utf8Message();
    const std::string_view book = "Книга повреждена: ";
    if (utf8.compare(0, book.size(), book) == 0) utf8 = std::string(kDamaged) + utf8.substr(book.size());
    Fail(utf8);
  }
  reversals_.clear();
}

LedgerContents LedgerRows::TakeWhole() {
  Finish();
  // The row counts show at most 1,024 rows beyond the header row, the entry row and the lines the
  // ledger holds, as a book's may: the window keeps an item for every row it shows.
  const int64_t most = entryLines_ + regfile::book::kMaxEmptyRows + 2;
  if (sizes_.registerRows > most || sizes_.contributionRows > most) {
    Fail(std::string(kDamaged) + "в таблице book " + std::to_string(std::max(sizes_.registerRows, sizes_.contributionRows)) +
         " строк, а должно быть не больше " + std::to_string(most));
  }
  contents_.registerTable.SetRowCount(sizes_.registerRows);
  contents_.contributions.SetRowCount(sizes_.contributionRows);
  contents_.curRow = sizes_.currentRow;
  contents_.settings = std::move(settings_);
  LedgerContents out;
  out.contents = std::move(contents_);
  out.numbers = std::move(numbers_);
  out.edits = std::move(edits_);
  out.lastOperation = lastOperation_;
  return out;
}

LedgerIncrement LedgerRows::TakeIncrement() {
  Finish();
  LedgerIncrement out;
  out.after = after_;
  out.last = std::max(after_, lastOperation_);
  out.journal = std::move(journal_);
  out.numbers = std::move(numbers_);
  out.edits = std::move(edits_);
  out.sizes = sizes_;
  out.settings = std::move(settings_);
  return out;
}

}  // namespace regserver
