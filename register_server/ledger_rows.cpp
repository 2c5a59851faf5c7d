/*
 * Checks the rows of a ledger read from the server and builds from them either its whole contents
 * or the increment past one operation. Row takes one COPY row at a time, splits it into the shared
 * fields_ and hands it to the method for its part; a value that breaks a rule throws through
 * Damaged. An operation stays open across its postings and texts and is committed when the next
 * one begins or at the end. TakeWhole or TakeIncrement is called once, after the last row: it
 * closes the last operation, links the reversals and moves the result out.
 */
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

// The memory the tables may take for their rows' blocks, beyond what the rows read pay for: a
// server sending rows far apart would otherwise cost a block of 1,024 rows for each row of a few
// bytes.
constexpr int64_t kRoomFloor = int64_t{16} << 20;
// Each byte received pays for 16 bytes of table blocks, on top of the floor.
constexpr int64_t kRoomPerByte = 16;
constexpr int64_t kBlockRows = 1024;

// The exception carries the message twice, in the program's cp1251 and in UTF-8.
[[noreturn]] void Fail(const std::string& utf8) {
  throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
}

// 32 lower-case hexadecimal digits as 128 bits, as the server writes identities (one pass: a
// million entries and their postings each carry one).
bool Hex128(std::string_view text, uint64_t& high, uint64_t& low) {
  // Every character but 0-9 and a-f maps to -1, so upper-case digits are refused too.
  static const auto kValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int c = 0; c < 10; ++c) values[static_cast<std::size_t>('0' + c)] = static_cast<int8_t>(c);
    for (int c = 0; c < 6; ++c) values[static_cast<std::size_t>('a' + c)] = static_cast<int8_t>(10 + c);
    return values;
  }();
  if (text.size() != 32) return false;
  uint64_t words[2] = {0, 0};
  int bad = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const int8_t v = kValues[static_cast<unsigned char>(text[i])];
    // A -1 sets the sign bit and no later OR clears it, so one test after the loop covers all 32
    // characters without a branch for each.
    bad |= v;
    // The first 16 digits shift into words[0], the other 16 into words[1].
    words[i / 16] = words[i / 16] << 4 | static_cast<uint64_t>(v & 15);
  }
  // Both outputs are written even when the result is false, so callers must look at the result
  // before using them.
  high = words[0];
  low = words[1];
  return bad >= 0;
}

// A number's text as the server writes it (the shortest decimal form) is the cell's own text.
bool Canonical(std::string_view text) {
  // Needs a text that is not empty; Number calls it after Int32 has accepted the field, which an
  // empty text does not pass.
  const std::size_t digits = text.size() - (text[0] == '-');
  return digits > 0 && (text[text.size() - digits] != '0' || (digits == 1 && text[0] != '-'));
}

}  // namespace

// An increment starts with nothing in its tables; a whole read gets the header texts and the
// format version first, since the server's rows bring neither.
LedgerRows::LedgerRows(bool whole, int64_t after) : whole_(whole), after_(after) {
  if (!whole_) return;
  // Row 0, the header row, as a freshly started program has it; the ledger keeps rows 1 and on.
  const auto& h1 = reg::Texts::RegisterHeaders();
  for (int32_t c = 0; c < 5; ++c) contents_.registerTable.SetCells(c, 0, h1[static_cast<std::size_t>(c)]);
  const auto& h2 = reg::Texts::ContributionHeaders();
  for (int32_t c = 0; c < 6; ++c) contents_.contributions.SetCells(c, 0, h2[static_cast<std::size_t>(c)]);
  contents_.formatVersion = regfile::book::kFormatVersion;
}

// Does not return. The callers rely on it: right after a failed check they use the value as if it
// were there. `line` is whatever finds the fault best: a row number, an operation's number or a
// count of the rows read.
void LedgerRows::Damaged(std::string_view table, int64_t line, std::string_view what) const {
  Fail(std::string(kDamaged) + "таблица " + std::string(table) + ", строка " + std::to_string(line) +
       ": " + std::string(what));
}

// NULL gives nothing and is no fault here; the caller decides whether the column may be NULL. A
// text that is not an integer, or one outside low..high (both ends allowed), is damage.
std::optional<int64_t> LedgerRows::Bounded(int field, int64_t low, int64_t high,
                                           std::string_view table, int64_t line,
                                           std::string_view what) const {
  if (fields_.Null(field)) return std::nullopt;
  const std::optional<int64_t> value = fields_.Integer(field);
  // Integer gives nothing for a bad text as well as for NULL, and NULL has been dealt with above,
  // so nothing here means a bad text.
  if (!value || *value < low || *value > high) Damaged(table, line, what);
  return value;
}

std::optional<int32_t> LedgerRows::Int32(int field, std::string_view table, int64_t line) const {
  const auto value = Bounded(field, INT32_MIN, INT32_MAX, table, line, "число не умещается в 32 бита");
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

// Leaves in the cell the shortest decimal form, whatever the server sent: "-12" is taken over as
// it stands, "007" becomes "7" and "-0" becomes "0". NULL empties the cell.
void LedgerRows::Number(int field, reg::CellText& cell, std::string_view table, int64_t line) const {
  const std::optional<int32_t> value = Int32(field, table, line);
  if (!value) {
    cell = reg::CellText();
  } else if (Canonical(fields_.Text(field))) {
    cell.Assign(fields_.Text(field));
  } else {
    // Room enough for every 32-bit value: the longest, -2147483648, takes 11 characters.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
    cell.Assign(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
}

// Converts through text_, one buffer reused from call to call. The limit is on the UTF-8 bytes and
// is tested before the conversion; NULL empties the cell.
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

bool LedgerRows::Bytes128(int field, uint64_t& high, uint64_t& low) const {
  // A bytea in PostgreSQL's hexadecimal form: \x and 32 digits.
  if (fields_.Null(field)) return false;
  // Split has already taken off the escaping backslash, so the text is \x and the digits, 34
  // characters. False stands for NULL and for a malformed value alike; a caller that must tell
  // them apart tests Null first.
  const std::string_view text = fields_.Text(field);
  return text.size() == 34 && text[0] == '\\' && text[1] == 'x' && Hex128(text.substr(2), high, low);
}

// An empty identity comes back only for NULL in a column where it is not required; a value that is
// present but reads as empty is refused. Callers can therefore take Empty() to mean that the
// server named no member.
reg::EntryId LedgerRows::Entry(int field, std::string_view table, int64_t line, bool required) const {
  if (fields_.Null(field)) {
    if (required) Damaged(table, line, "нет идентификатора члена");
    return {};
  }
  reg::EntryId id;
  if (!Bytes128(field, id.high, id.low) || id.Empty()) Damaged(table, line, "идентификатор члена не из 16 байт");
  return id;
}

void LedgerRows::Row(LedgerPart part, std::string_view row) {
  // Both arrays are indexed by the part's value, so their order must follow that of LedgerPart.
  static constexpr int kColumns[] = {kSizeColumns, kEntryColumns, kJournalColumns, kSettingColumns};
  static constexpr std::string_view kTables[] = {"book", "entries", "journal", "settings"};
  const auto index = static_cast<std::size_t>(part);
  // Counted before the row is handled, so that the memory check in Entry already credits the row
  // it is judging.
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

// The book row must come exactly once: a second is refused here, and Finish refuses a read without
// one.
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
  // This count is not kept, but a NULL or negative one is still refused.
  count(5, 0, INT64_MAX);
  // The identity the server holds for operation after_. With NULL afterId_ stays as it was, which
  // is not damage.
  if (!fields_.Null(6)) {
    reg::OperationId id;
    if (!Bytes128(6, id.high, id.low)) Damaged("operations", after_, "идентификатор операции не из 16 байт");
    afterId_ = id;
  }
  sizes_.windows = count(7, 0, INT64_MAX);
  if (fields_.Text(8) != "t" && fields_.Text(8) != "f") Damaged("book", 1, "право на запись не t и не f");
  sizes_.writable = fields_.Text(8) == "t";
  // What done_ should about reach. An increment reads no entries, so their count is left out: 300
  // entries and 1,200 postings make 1,500 for a whole read and 1,200 for an increment.
  total_ = (whole_ ? rows : 0) + std::max<int64_t>(0, postings);
}

void LedgerRows::Entry() {
  const auto row = Bounded(0, 1, kMaxRow, "entries", entryLines_ + 1,
                           "номер строки вне пределов 1.." + std::to_string(kMaxRow));
  if (!row) Damaged("entries", entryLines_ + 1, "нет номера строки");
  // The rows come in the order the server keeps them; a block of rows for each table is charged
  // when a row of a block not met yet comes.
  const auto block = static_cast<std::size_t>(*row / kBlockRows);
  // The row number has been held to kMaxRow above, which bounds this vector as well.
  if (block >= blocks_.size()) blocks_.resize(block + 1);
  if (!blocks_[block]) {
    blocks_[block] = true;
    // Eight bytes a cell for the 5 register and 6 contribution columns: 1,024 * 8 * 11 = 90,112
    // bytes a block. The 16 MiB floor covers 186 blocks; the 187th passes once 4,608 bytes of rows
    // have been received.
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
  Number(1, r1[0], "entries", r);
  for (int c = 1; c <= 4; ++c) Text(1 + c, r1[c], "entries", r);
  reg::CellText* r2 = contents_.contributions.WritableRow(r);  // another table: r1 stays valid
  // Fields 6 to 8 are the contributions table's own columns 3 to 5.
  for (int k = 0; k < 3; ++k) Number(6 + k, r2[3 + k], "entries", r);
  // The first three columns are the same in both tables, so the server sends them once and they
  // are copied from the register's row, which must be filled by now.
  for (int c = 0; c < 3; ++c) r2[c] = r1[c];
  const reg::EntryId id = Entry(9, "entries", r, false);
  if (!id.Empty()) contents_.entryIds.Set(r, id);
}

// The journal's columns (ledger_rows.h): the operation, the line's own number (0 for the
// operation's line), its part, then the part's values by their types.
enum JournalColumn : int {
  // The order is that of the columns in the server's rows. Values of different parts share a
  // position: column 10 is the name in a posting or a line of texts and the kind in an operation's
  // line, so kPart must be known before a shared column is read.
  kOperation, kAt, kPart,
  kRow, kNumber, kContribution, kBefore, kAfter, kDelta,  // integers
  kEntryOrId, kName,                                       // texts of all three parts
  kOrigin, kEntryDate, kExitDate,                          // texts of the texts' lines
  kAuthor, kReverses, kFile,                               // and of the operation's
  kRowsBefore = kRow, kRowsAfter = kNumber,
  kId = kEntryOrId, kKind = kName, kTime = kOrigin, kDate = kEntryDate, kNote = kExitDate,
};

// An operation's line opens it, and its postings and texts follow until another operation number
// comes. The checks run against open_, what is known of the operation so far.
void LedgerRows::JournalRow() {
  const int64_t line = done_ + 1;
  const auto operation = Bounded(kOperation, 1, INT64_MAX, "journal", line, "номер операции не положителен");
  const auto part = Bounded(kPart, 0, 2, "journal", line, "часть строки не 0, 1 или 2");
  const auto at = Bounded(kAt, 0, INT64_MAX, "journal", line, "номер строки отрицателен");
  if (!operation || !part || !at) Damaged("journal", line, "нет номера операции или строки");
  // An increment past operation 120 accepts 121 and on; 120 itself would be booked twice in the
  // window's journal.
  if (*operation <= after_) Damaged("operations", *operation, "операция не после прочитанных");
  // Number 0 belongs to the operation's own line alone. Postings and texts therefore count from 1,
  // and a lastPosting of 0 can mean that no posting has come.
  if ((*part == 0) != (*at == 0)) Damaged("journal", line, "номер строки операции не 0");
  reg::Journal& journal = whole_ ? contents_.journal : journal_;
  if (!open_.active || *operation != open_.operation) {
    // Numbers must rise but may leave gaps: 7 after 5 is accepted, 4 after 5 is not.
    if (open_.active && *operation < open_.operation) Damaged("operations", *operation, "операции не по порядку");
    if (*part != 0) Damaged(*part == 1 ? "postings" : "entry_texts", *at, "строка операции, которой нет в таблице operations");
    // The earlier operation is committed before Begin starts the next one in the same journal.
    EndOperation();
    open_ = Open();
    open_.active = true;
    open_.operation = *operation;
    lastOperation_ = *operation;
    const int64_t op = *operation;
    const std::string_view table = "operations";
    reg::OperationId id;
    if (!Bytes128(kId, id.high, id.low)) Damaged(table, op, "идентификатор операции не из 16 байт");
    lastId_ = id;
    reg::CellText kindText;
    Text(kKind, kindText, table, op);
    const std::optional<reg::OperationKind> kind = reg::KindNamed(kindText.View());
    if (!kind) Damaged(table, op, "неизвестный вид операции");
    const bool edit = *kind == reg::OperationKind::Edit;
    const auto time = fields_.Null(kTime) ? std::nullopt : reg::LocalTime::FromIso(fields_.Text(kTime));
    if (!time) Damaged(table, op, "время операции не в виде 2026-03-14T10:05:00+03:00");
    const auto date = fields_.Null(kDate) ? std::nullopt : reg::DaysOfIsoDate(fields_.Text(kDate));
    if (!date) Damaged(table, op, "дата операции не в виде 2026-03-14");
    reg::CellText note;
    Text(kNote, note, table, op);
    if (!fields_.Null(kAuthor) && !reg::cp1251::FromValidUtf8(fields_.Text(kAuthor), text_))
      Damaged(table, op, "имя автора не в UTF-8");
    const std::string_view author = fields_.Null(kAuthor) ? std::string_view() : fields_.Text(kAuthor);
    const reg::OperationKind opKind = *kind;
    const bool reversal = opKind == reg::OperationKind::Reversal;
    // One comparison catches both faults: a reversal without a target, and a target on an
    // operation of another kind.
    if (reversal == fields_.Null(kReverses)) {
      Damaged(table, op, reversal ? "сторно не называет операцию, которую сторнирует"
                                  : "только сторно называет сторнируемую операцию");
    }
    if (reversal) {
      reg::OperationId target;
      // The target comes as 32 bare digits, without the \x that the bytea columns have, so
      // Bytes128 does not fit here.
      if (!Hex128(fields_.Text(kReverses), target.high, target.low))
        Damaged(table, op, "сторнируемая операция названа не 32 шестнадцатеричными цифрами");
      open_.reverses = target;
    }
    const bool opened = !edit && opKind == reg::OperationKind::FileOpened;
    const auto before = Bounded(kRowsBefore, 2, kMaxRowCount, table, op, "число строк открытого файла вне пределов");
    const auto after = Bounded(kRowsAfter, 2, kMaxRowCount, table, op, "число строк открытого файла вне пределов");
    // Both counts must be there when a file was opened and both absent otherwise; one alone is
    // damage in either case.
    if (opened != before.has_value() || opened != after.has_value()) {
      Damaged(table, op, opened ? "у открытия файла нет числа строк до и после"
                                : "число строк бывает только у открытия файла");
    }
    if (!opened && !fields_.Null(kFile)) Damaged(table, op, "файл бывает только у открытия файла");
    // An edit's texts (and an edit's reversal's) come as two lines of texts.
    open_.edit = edit;
    open_.kind = opKind;
    if (opened) {
      open_.opened.rowCountBefore = static_cast<int32_t>(*before);
      open_.opened.rowCountAfter = static_cast<int32_t>(*after);
      open_.opened.fileName = std::string(fields_.Text(kFile));
    }
    // The operation stays open in the journal after this line, since its postings and texts come
    // in later rows; EndOperation commits it.
    journal.Begin(opKind, *time, id);
    journal.SetDate(*date);
    journal.SetAuthor(author);
    journal.SetNote(note.View());
    // One number for each operation begun, in the journal's order, so an operation's place in the
    // journal finds its number on the server.
    numbers_.push_back(op);
    return;
  }
  // A posting or a line of texts of the operation being read: each after the others of its
  // table (the two tables' lines may come in any order between them).
  int64_t& last = *part == 1 ? open_.lastPosting : open_.lastLine;
  // Gaps are accepted, repeats are not: within one table 1, 3 passes, while 3, 3 and 3, 2 are
  // refused.
  if (*at <= last) Damaged(*part == 1 ? "postings" : "entry_texts", *at, "строки не по порядку");
  last = *at;
  // Operations' own lines return above and are not counted: done_ moves with entries, postings and
  // lines of texts.
  ++done_;
  if (*part == 1) {
    const std::string_view table = "postings";
    // A reversal that has begun with a line of texts is an edit's reversal and takes no postings
    // after it; the test of lastPosting further down holds the opposite order to the same rule.
    if (open_.edit || open_.kind == reg::OperationKind::FileOpened || open_.editLines > 0)
      Damaged(table, *at, "у операции этого вида нет проводок по взносам");
    const auto row = Bounded(kRow, 1, kMaxRow, table, *at, "номер строки вне пределов 1.." + std::to_string(kMaxRow));
    if (!row) Damaged(table, *at, "нет номера строки");
    const reg::EntryId entry = Entry(kEntryOrId, table, *at, false);
    const reg::CellValue number = Int32(kNumber, table, *at);
    const auto contribution = Bounded(kContribution, 1, 3, table, *at, "взнос не 1, 2 или 3");
    if (!contribution) Damaged(table, *at, "взнос не 1, 2 или 3");
    const reg::CellValue before = Int32(kBefore, table, *at);
    const reg::CellValue after = Int32(kAfter, table, *at);
    const std::optional<int64_t> delta = fields_.Integer(kDelta);
    // The server's delta is compared with one computed from the two values and then dropped; NULL
    // is refused as well.
    if (!delta || *delta != reg::Delta(before, after)) Damaged(table, *at, "delta не равна after - before");
    const auto r = static_cast<int32_t>(*row);
    // The name comes from one of three places: an empty cell for NULL, the register's cell for
    // this row where the text is equal, or name_, which holds the last name converted.
    const reg::CellText* name = &name_;
    if (fields_.Null(kName)) {
      static const reg::CellText kNone;
      name = &kNone;
    } else {
      const std::string_view utf8 = fields_.Text(kName);
      // Postings in a row with the same name are converted once; nameText_ still holds the result
      // of the last conversion.
      if (utf8 != nameUtf8_) {
        // A copy is needed: the view into fields_ ends with the next Split.
        nameUtf8_.assign(utf8);
        if (utf8.size() > static_cast<std::size_t>(kMaxTextBytes)) Damaged(table, *at, "текст длиннее 16 МиБ");
        if (!reg::cp1251::FromValidUtf8(utf8, nameText_)) Damaged(table, *at, "текст не в UTF-8");
        // nameText_ is new and name_ still holds the earlier name; it is assigned below only if
        // the register's cell does not serve.
        named_ = false;
      }
      // The register's own text where it is the same (not kept twice), else the last posting's.
      if (whole_ && contents_.registerTable.At(1, r).View() == nameText_) {
        name = &contents_.registerTable.At(1, r);
      } else if (!named_) {
        name_.Assign(nameText_);
        named_ = true;
      }
    }
    journal.Add(r, static_cast<int>(*contribution), number, *name, before, after, entry);
    return;
  }
  const std::string_view table = "entry_texts";
  const auto row = Bounded(kRow, 1, kMaxRow, table, *at, "номер строки вне пределов 1.." + std::to_string(kMaxRow));
  if (!row) Damaged(table, *at, "нет номера строки");
  std::array<reg::CellText, 4> four;
  Text(kName, four[0], table, *at);
  Text(kOrigin, four[1], table, *at);
  Text(kEntryDate, four[2], table, *at);
  Text(kExitDate, four[3], table, *at);
  // A reversal does not say what it reverses. If a line of texts comes while it has no posting, it
  // is taken as an edit's reversal and its lines are read as an edit's pair.
  if (open_.edit || (open_.kind == reg::OperationKind::Reversal && open_.lastPosting == 0)) {
    if (open_.editLines == 2) Damaged(table, *at, "у изменения записи больше двух строк текстов");
    reg::EntryEdit& e = open_.entryEdit;
    const reg::EntryId entry = Entry(kEntryOrId, table, *at, true);
    const reg::CellValue number = Int32(kNumber, table, *at);
    // The first line gives the member, the number and the texts before the edit; the second must
    // name the same row and member and gives the texts after it.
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
    // A file's rows must come without gaps from row 1, as their place in `written` is all that
    // keeps the row number.
    if (*row != static_cast<int64_t>(open_.opened.written.size()) + 1)
      Damaged(table, *at, "строки открытого файла не по порядку");
    open_.opened.written.push_back(std::move(four));
    return;
  }
  // What is left are a charge's registration texts, accepted once for an operation and for no
  // other kind.
  if (open_.kind != reg::OperationKind::Charge || open_.texts)
    Damaged(table, *at, "у операции этого вида нет таких текстов");
  open_.texts = true;
  journal.SetRegistration({four[0], four[1], four[2], four[3]});
}

// Called when another operation begins and again from Finish. Clearing `active` makes a repeated
// call do nothing, so no operation is committed twice.
void LedgerRows::EndOperation() {
  if (!open_.active) return;
  open_.active = false;
  reg::Journal& journal = whole_ ? contents_.journal : journal_;
  // An edit needs exactly two lines. A reversal may have none, but once it has one it needs the
  // second too.
  if ((open_.edit || open_.editLines > 0) && open_.editLines != 2)
    Damaged("entry_texts", open_.operation, "у изменения записи не две строки текстов");
  if (open_.editLines == 2) journal.SetEdit(std::move(open_.entryEdit));
  if (open_.kind == reg::OperationKind::FileOpened) journal.SetFileOpened(std::move(open_.opened));
  // The place in the journal is known only from Commit. The reversal is noted with it here and
  // linked in Finish, when all the operations read are in the journal.
  const std::size_t op = journal.Commit();
  if (open_.reverses) reversals_.emplace_back(op, *open_.reverses);
}

void LedgerRows::Setting() {
  const int64_t line = static_cast<int64_t>(settings_.size()) + 1;
  if (fields_.Null(0)) Damaged("settings", line, "настройка без имени");
  const std::string_view name = fields_.Text(0);
  // Printable ASCII without the space, 1 to 100 characters. Bytes of UTF-8 letters fail the test
  // whether char is signed or not.
  if (name.empty() || name.size() > 100 ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; })) {
    Damaged("settings", line, "имя настройки не из латинских букв и цифр");
  }
  reg::CellText value;
  Text(1, value, "settings", line);
  // The value is kept in cp1251, and a name that comes again replaces the earlier value.
  settings_[std::string(name)] = std::string(value.View());
}

void LedgerRows::Finish() {
  if (!sized_) Fail(std::string(kDamaged) + "в таблице book нет строки");
  // No further row follows the last operation to close it, so it is closed here, before the
  // linking.
  EndOperation();
  reg::Journal& journal = whole_ ? contents_.journal : journal_;
  try {
    regfile::book::LinkReversals(journal, reversals_);
  } catch (const reg::Exception& e) {
    // The book's words for the same fault, said of the ledger.
    std::string utf8 = e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message()) : e.Utf8Message();
    const std::string_view book = "Книга повреждена: ";
    // Only the opening words are exchanged; a message that begins otherwise passes unchanged.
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
  // Tested before the tables are sized, so a wrong count cannot make them grow. With 10 entries
  // and 1,024 empty rows allowed, a count of 1,036 passes and 1,037 is refused.
  if (sizes_.registerRows > most || sizes_.contributionRows > most) {
    Fail(std::string(kDamaged) + "в таблице book " + std::to_string(std::max(sizes_.registerRows, sizes_.contributionRows)) +
         " строк, а должно быть не больше " + std::to_string(most));
  }
  // The counts shown come from the book row, not from the highest row filled.
  contents_.registerTable.SetRowCount(sizes_.registerRows);
  contents_.contributions.SetRowCount(sizes_.contributionRows);
  contents_.curRow = sizes_.currentRow;
  contents_.settings = std::move(settings_);
  LedgerContents out;
  out.contents = std::move(contents_);
  out.numbers = std::move(numbers_);
  out.lastOperation = lastOperation_;
  out.lastId = lastId_;
  out.sizes = sizes_;
  return out;
}

LedgerIncrement LedgerRows::TakeIncrement() {
  Finish();
  LedgerIncrement out;
  out.after = after_;
  // Each operation read is past after_, so the larger is the last one read; if none came, the
  // increment ends where it began.
  out.last = std::max(after_, lastOperation_);
  // Handed on as the server gave it, so that the owner can compare it with the identity it holds
  // for the same number and notice a ledger that was replaced.
  out.afterId = afterId_;
  out.lastId = lastId_;
  out.journal = std::move(journal_);
  out.numbers = std::move(numbers_);
  out.sizes = sizes_;
  out.settings = std::move(settings_);
  return out;
}

}  // namespace regserver
