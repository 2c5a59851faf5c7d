// Reading a book's tables into fresh ones: the entries into the register and contributions
// tables, the copies of the entries' texts the contributions table keeps, the entries'
// identities (no two alike) and the settings, each row in the order of its number and every value
// checked; then the row counts the book states, within the lines it gave each table.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "book/contents_reader.h"

namespace regfile::book {

namespace {

// What a setting takes at most in its map.
constexpr int64_t kSettingBytes = 96;

}  // namespace

void ContentsReader::Read(const BookSizes& sizes, int version) {
  version_ = version;
  const TableRead reads[] = {
      {version >= 3 ? kEntriesTable : kEntriesTableV2,
       {&out_.registerTable, &out_.contributions},
       &ContentsReader::ReadEntry},
      {kLedgerTable, {&out_.contributions}, &ContentsReader::ReadCopies},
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

// Reads the rows of `read`, reporting them after `before` of `total`; returns its last row.
int64_t ContentsReader::Rows(const TableRead& read, int64_t before, int64_t total) {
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
void ContentsReader::Shown(std::string_view column, const reg::Table& table, int32_t count,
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

// Fills the row of both fresh tables. The contributions table's copies are the register's
// texts, shared, unless ledger_copies says otherwise.
void ContentsReader::ReadEntry(int32_t row) {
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

// No two entries of one identity: which of them a member's operations mean could not be told.
// Identities are random: the leading bits of their first halves, about sixteen slots an
// identity, are marked in a set of bits, and only the identities whose leading bits were met
// before are looked at again (about one in thirty), their first halves sorted, where a duplicate
// shows first. That is two passes over the identities rather than a sort of them all, and a
// book whose identities share their leading bits costs no more than that sort. Only where two
// first halves are equal is every identity compared whole, to name the rows.
void ContentsReader::CheckIdentities() {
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

void ContentsReader::ReadCopies(int32_t row) {
  reg::CellText* r2 = out_.contributions.WritableRow(row);
  ReadNumber(1, r2[0], row);
  ReadText(2, r2[1], row);
  ReadText(3, r2[2], row);
}

// The settings: names and values, the last of a name winning.
void ContentsReader::ReadSettings() {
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

}  // namespace regfile::book
