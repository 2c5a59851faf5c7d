/*
 * Keeps the register's tables and the journal in step as members are registered, payments booked
 * and contributions reset. Each such action opens an operation through BeginOperation, adds a
 * posting for each contribution with its value before and after, and ends with Commit, or with
 * Abandon when it fails or changes nothing. StringGrid1 holds the entries and StringGrid2 their
 * contributions under the same row numbers, with entryIds giving each row an identity. FormCreate
 * comes first: it sets the author, the headers and the reference date, which decides whether a
 * registration charges dues.
 */
#include "register_state.h"

#include <algorithm>
#include <cstdlib>

#include "conversions.h"
#include "cp1251.h"
#include "errors.h"

namespace reg {

namespace {

// The literals are UTF-8 and the cells Windows-1251. Each caller keeps its result in a static, so
// the conversion runs once and the returned references stay valid.
template <std::size_t N>
std::array<std::string, N> Encode(const std::array<std::string_view, N>& utf8) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = cp1251::FromUtf8(utf8[i]);
  return out;
}

constexpr int32_t kDues[3] = {100, 200, 300};

}  // namespace

const std::array<std::string, 5>& Texts::RegisterHeaders() {
  static const auto texts = Encode<5>({"№", "Ф.И.О.", "Откуда", "Дата входа", "Дата выхода"});
  return texts;
}

const std::array<std::string, 6>& Texts::ContributionHeaders() {
  static const auto texts = Encode<6>({"№", "Ф.И.О.", "Откуда", "Взнос 1", "Взнос 2", "Взнос 3"});
  return texts;
}

const std::array<std::string, 2>& Texts::ReportHeaders() {
  static const auto texts = Encode<2>({"№", "Ф.И.О."});
  return texts;
}

const std::array<std::string, 3>& Texts::ContributionItems() {
  static const auto texts = Encode<3>({"Взнос 1", "Взнос 2", "Взнос 3"});
  return texts;
}

const std::array<std::string, 4>& Texts::StartTexts() {
  static const auto texts = Encode<4>({"Ф.И.О.", "Откуда", "Дата входа", "Дата выхода"});
  return texts;
}

void EntryIds::Set(int32_t row, const EntryId& id) {
  if (row < 0) return;
  const auto block = static_cast<std::size_t>(row) / kBlockRows;
  // Blocks are made only when a row in them gets an identity. Clearing a row whose block was never
  // made has nothing to store and takes no memory.
  if (block >= blocks_.size() || blocks_[block].empty()) {
    if (id.Empty()) return;
    if (block >= blocks_.size()) blocks_.resize(block + 1);
    blocks_[block].resize(kBlockRows);
  }
  blocks_[block][static_cast<std::size_t>(row) % kBlockRows] = id;
}

// Searches every block in turn, so the cost grows with the register. The row is rebuilt as block
// times kBlockRows plus the place in the block, the reverse of the split in Set. An empty identity
// names no entry and gives -1.
int32_t EntryIds::RowOf(const EntryId& id) const {
  if (id.Empty()) return -1;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    for (std::size_t i = 0; i < blocks_[b].size(); ++i) {
      if (blocks_[b][i] == id) return static_cast<int32_t>(b * kBlockRows + i);
    }
  }
  return -1;
}

std::string Register::SystemUserName() {
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    // A variable that is set but empty is passed over for the next one.
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return {};
}

// The caller must close the operation with Commit or Abandon.
void Register::BeginOperation(OperationKind kind) {
  journal.Begin(kind, Clock());
  journal.SetAuthor(author);
}

void Register::FormCreate(std::string_view today) {
  author = SystemUserName();
  const auto& h1 = Texts::RegisterHeaders();
  for (int32_t c = 0; c < 5; ++c) StringGrid1.SetCells(c, 0, h1[c]);
  const auto& h2 = Texts::ContributionHeaders();
  for (int32_t c = 0; c < 6; ++c) StringGrid2.SetCells(c, 0, h2[c]);
  values.CurRow = 0;
  const auto& h3 = Texts::ReportHeaders();
  for (int32_t c = 0; c < 2; ++c) StringGrid3.SetCells(c, 0, h3[c]);
  StringGrid2.SetRowCount(StringGrid1.RowCount());
  values.RefDate = std::string(today);
  ApplyReferenceDate(Texts::kReferenceDate);
}

// The day is taken from a text with its first dot in second place: "1.3.2026" gives day "1" and
// sets FirstOfMonth to 1, "5.3.2026" sets it to 0. Button1Click reads the flag to decide on the
// dues.
void Register::ApplyReferenceDate(std::string_view refDate) {
  values.FirstOfMonth = 0;
  values.RefDate = std::string(refDate);
  if (values.RefDate.size() >= 2 && values.RefDate[1] == '.')
    values.DayText = values.RefDate.substr(0, 1);
  values.FirstOfMonth = values.DayText == "1" ? 1 : 0;
}

void Register::Button1Click(const EntryTexts& entry) {
  // The last row is the blank one: the registration fills it and adds a new blank row below. With
  // 2 rows, the header and the blank, the member gets row 1 and the table grows to 3.
  const int32_t row = StringGrid1.RowCount() - 1;
  // What the registration overwrites, to take it back while it is unsaved.
  TakeBack back{Journal::kNone, row, StringGrid2.RowCount(), values.CurRow, oldCells_.size(), 0,
                entryIds.Of(row)};
  std::array<CellValue, 3> before{};
  if (row >= 0) {
    // (Rows never written, as an entry row mostly is, have no cells to keep.)
    if (const CellText* cells = StringGrid1.Row(row)) {
      for (int32_t c = 0; c < 5; ++c) {
        if (!cells[c].Empty()) oldCells_.push_back({false, static_cast<uint8_t>(c), cells[c]});
      }
    }
    if (const CellText* cells = StringGrid2.Row(row)) {
      for (int32_t c = 0; c < 6; ++c) {
        if (!cells[c].Empty()) oldCells_.push_back({true, static_cast<uint8_t>(c), cells[c]});
      }
      // The old contributions are also read as numbers, since the postings below need the value
      // before the change.
      for (int32_t c = 3; c <= 5; ++c) {
        if (!cells[c].Empty()) before[c - 3] = ValueIn(cells[c].View());
      }
    }
  }
  // With the size taken when back was made, this bounds the registration's own stretch of
  // oldCells_.
  back.endOld = oldCells_.size();
  // Its room taken before the tables change, so that nothing fails after (a deque never moves
  // what it holds to grow); it names no operation until the registration is made.
  takeBacks_.push_back(back);
  const EntryId id = EntryId::Random();
  values.CurRow = row;
  entryIds.Set(row, id);
  StringGrid1.SetRowCount(row + 2);
  StringGrid1.SetCells(0, row, IntToStr(row));
  StringGrid1.SetCells(1, row, entry.name);
  StringGrid1.SetCells(2, row, entry.origin);
  StringGrid1.SetCells(3, row, entry.entryDate);
  StringGrid1.SetCells(4, row, entry.exitDate);
  // One row fewer than the register, as the contributions have no blank row at the end.
  StringGrid2.SetRowCount(StringGrid1.RowCount() - 1);
  // The contributions start at 0, less the dues when they are charged.
  std::array<int32_t, 3> after{};
  for (int32_t c = 3; c <= 5; ++c) {
    // On the first of the month the member starts at -100, -200 and -300, otherwise at 0 three
    // times.
    if (values.FirstOfMonth == 1) {
      values.Dues = kDues[c - 3];
      after[c - 3] = -values.Dues;
    }
    StringGrid2.SetCells(c, row, IntToStr(after[c - 3]));
  }
  // The dues in the journal, with the registration's texts.
  BeginOperation(OperationKind::Charge);
  // Fetched again, as the pointer from before the writes could be null or out of date.
  const CellText* texts = StringGrid1.Row(row);
  for (int32_t c = 3; c <= 5; ++c) journal.Add(row, c - 2, row, texts[1], before[c - 3], after[c - 3], id);
  journal.SetRegistration({texts[1], texts[2], texts[3], texts[4]});
  back.op = static_cast<uint32_t>(journal.Commit());
  takeBacks_.back() = back;
}

// Button1Click fills only columns 3 to 5 of the contributions; the number, name and origin are
// copied here from the register.
void Register::TabbedNotebook1Change() {
  StringGrid2.CopyCells(StringGrid1, 0, 2, 1, StringGrid2.RowCount());
}

void Register::Button2Click(std::string_view rowText, int itemIndex, std::string_view amountText) {
  Button2Click(rowText, itemIndex, amountText, {});
}

// Everything that can be refused is checked before the operation is opened. Item 0 to 2 is column
// 3 to 5 and contribution 1 to 3; a payment of 150 on -100 leaves 50.
void Register::Button2Click(std::string_view rowText, int itemIndex, std::string_view amountText,
                            const PaymentDetail& detail) {
  const int32_t row = StrToInt(rowText);
  const int32_t amount = StrToInt(amountText);
  if (itemIndex < 0 || itemIndex > 2) throw Exception(cp1251::FromUtf8("Не выбран взнос"));
  const int32_t column = itemIndex + 3;
  const int32_t current = StrToInt(StringGrid2.Cells(column, row));
  // Added in 64 bits, as 2147483647 plus 1 would overflow 32 bits before it could be tested.
  const int64_t sum = static_cast<int64_t>(current) + amount;
  if (sum < INT32_MIN || sum > INT32_MAX) throw EIntOverflow();
  BeginOperation(OperationKind::Payment);
  if (detail.date) journal.SetDate(*detail.date);
  journal.SetNote(detail.note);
  journal.Add(row, itemIndex + 1, NumberIn(row), StringGrid1.At(1, row), current,
              static_cast<int32_t>(sum), entryIds.Of(row));
  try {
    StringGrid2.SetCells(column, row, IntToStr(static_cast<int32_t>(sum)));
  } catch (...) {
    journal.Abandon();
    throw;
  }
  journal.Commit();
}

void Register::Button3Click() {
  const int32_t end = StringGrid2.RowCount();
  // Every cell that is not "0" yet changes: a posting each, an empty cell's too.
  BeginOperation(OperationKind::Reset);
  bool changed = false;
  for (int32_t r = 1; r < end; ++r) {
    const CellText* cells = StringGrid2.Row(r);
    for (int32_t c = 3; c <= 5; ++c) {
      // A row never written has no cells and counts as three empty texts, so it gets its postings
      // too.
      const std::string_view text = cells ? cells[c].View() : std::string_view();
      if (text == "0") continue;
      journal.Add(r, c - 2, NumberIn(r), StringGrid1.At(1, r), ValueIn(text), 0, entryIds.Of(r));
      changed = true;
    }
  }
  // Without this a second reset in a row would leave an operation with no postings.
  if (!changed) {
    journal.Abandon();
    return;
  }
  try {
    // Covers the same cells as the loop above, columns 3 to 5 from row 1, so that the table agrees
    // with the postings.
    StringGrid2.FillCells(3, 5, 1, end, "0");
  } catch (...) {
    journal.Abandon();
    throw;
  }
  journal.Commit();
}

// Gives the number shown in the register's first column, which postings keep beside the row index.
CellValue Register::NumberIn(int32_t row) const {
  return ValueIn(StringGrid1.Cells(0, row));
}

}  // namespace reg
