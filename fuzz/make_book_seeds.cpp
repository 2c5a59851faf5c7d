// Writes books into a folder: the seed corpus of the book reader's fuzzer. Valid books made by the
// program's own writer, each rewritten with small pages so that whole books fit the fuzzer's input
// size (the reader takes any page size), the kinds of crafted book whose pages are shared by
// several parents, a schema row of values past 2^63 bytes, and small ones of each kind that costs
// more to open than its size or defines what a book may not hold. With a second folder, also the
// log fuzzer's seeds there: logs SQLite wrote beside the log fuzzer's fixed book, one kept whole,
// one torn and one of another version of the format.
//   make_book_seeds FOLDER [LOG_FOLDER]
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "crafted_books.h"
#include "fixed_book.h"
#include "register/month_charge.h"
#include "register/register_state.h"
#include "register_file/book/book.h"
#include "register_file/book/sqlite_api.h"

namespace {

bool SmallPages(const std::string& path) {
  const bool done = fixed_book::SmallPages(path);
  if (!done) std::fprintf(stderr, "could not rewrite %s\n", path.c_str());
  return done;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

// The fixed book changed by `sql`, as a tool may change it (or as a hostile file is made), into
// `path`.
bool ChangedBook(const std::string& path, const char* sql) {
  if (!fixed_book::Make(path)) return false;
  const regfile::sqlite::Api& api = regfile::sqlite::Load();
  sqlite3* db = nullptr;
  const bool done = api.open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                    api.exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  api.close_v2(db);
  return done;
}

// `log` with its header's version changed to `version`, the header's checksum made again.
std::string OtherVersion(std::string log, uint32_t version) {
  auto* b = reinterpret_cast<unsigned char*>(log.data());
  auto put = [&](int at, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) b[at + i] = static_cast<unsigned char>(v & 0xFF);
  };
  const bool big = b[3] & 1;
  auto word = [&](int at) {
    return big ? uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 |
                     b[at + 3]
               : uint32_t{b[at + 3]} << 24 | uint32_t{b[at + 2]} << 16 |
                     uint32_t{b[at + 1]} << 8 | b[at];
  };
  put(4, version);
  uint32_t sum[2] = {0, 0};
  for (int i = 0; i < 24; i += 8) {
    sum[0] += word(i) + sum[1];
    sum[1] += word(i + 4) + sum[0];
  }
  put(24, sum[0]);
  put(28, sum[1]);
  return log;
}

// Logs of two and of three transactions on the fixed book, left by SQLite in the log alone.
bool LogSeeds(const std::string& folder) {
  const std::string book = folder + "/book.bdx";
  if (!fixed_book::Make(book)) return false;
  const regfile::sqlite::Api& sql = regfile::sqlite::Load();
  sqlite3* db = nullptr;
  int now = 0;
  bool done = sql.open_v2(book.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sql.db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &now) == SQLITE_OK &&
              sql.exec(db,
                       "PRAGMA journal_mode = WAL; UPDATE entries SET full_name = 'first' WHERE "
                       "row = 1; UPDATE book SET register_rows = 5; INSERT INTO entries (row, "
                       "number) VALUES (3, 3);",
                       nullptr, nullptr, nullptr) == SQLITE_OK;
  sql.close_v2(db);
  const std::string log = fixed_book::ReadAll(book + "-wal");
  done &= log.size() > 32 && Write(folder + "/committed.wal", log) &&
          Write(folder + "/torn.wal", log.substr(0, log.size() - 300)) &&
          Write(folder + "/other-version.wal", OtherVersion(log, 3007001));
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((book + suffix).c_str());
  return done;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const std::string folder = argv[1];
  reg::Register empty;
  empty.FormCreate("16.12.2026");
  regfile::book::SaveBook(empty, folder + "/empty.bdx");

  reg::Register some;
  some.FormCreate("16.12.2026");
  some.Button1Click({"Ivanov", "Tula", "1.12.2026", ""});
  some.Button1Click({"\xCF\xE5\xF2\xF0\xEE\xE2", "\xCE\xEC\xF1\xEA", "", "2.12.2026"});
  some.TabbedNotebook1Change();
  some.Button2Click("2", 1, "750");
  some.Button1Click({"not yet copied", "", "", ""});
  some.StringGrid1.SetRowCount(4);
  regfile::book::SaveBook(some, folder + "/three.bdx");

  reg::Register many;
  many.FormCreate("16.12.2026");
  for (int i = 0; i < 200; ++i) many.Button1Click({"name " + std::to_string(i), "o", "d", "e"});
  many.TabbedNotebook1Change();
  regfile::book::SaveBook(many, folder + "/many.bdx");
  // A journal of every kind: dues, an amount and its reversal, a dated and noted amount, a reset,
  // a month's charge, an edit and its reversal, a file opened, settings.
  reg::Register kinds;
  kinds.FormCreate("16.12.2026");
  kinds.Button1Click({"Ivanov", "Tula", "1.12.2026", ""});
  kinds.Button2Click("1", 0, "150");
  kinds.Undo();
  kinds.Button2Click("1", 1, "20", reg::ReadPaymentDetail("15.12.2026", "cash"));
  kinds.Button3Click();
  // (A month after the registration's, whenever the seeds are made.)
  kinds.ChargeMonth(reg::PlanMonthCharge(kinds, reg::MonthOf(kinds.journal.At(0).date).Next(),
                                         {100, 0, 300}));
  kinds.EditEntry(1, {"Ivanov I.", "Tula", "1.12.2026", "31.1.2027"});
  kinds.Undo();
  kinds.EditEntry(1, {"Ivanov I. I.", "Tula", "1.12.2026", ""});
  kinds.RecordFileOpened("old.bd", kinds.StringGrid1.RowCount());
  kinds.settings["organisation"] = "club";
  regfile::book::SaveBook(kinds, folder + "/journal.bdx");
  bool done = true;
  for (const char* name : {"/empty.bdx", "/three.bdx", "/many.bdx", "/journal.bdx"})
    done &= SmallPages(folder + name);
  // A book of the first version, without journal and settings; one of the second, its journal in
  // one table of flat lines.
  done &= ChangedBook(folder + "/version-1.bdx",
                      "DROP VIEW journal; DROP TABLE operations; DROP TABLE postings; "
                      "DROP TABLE entry_texts; DROP TABLE settings; "
                      "ALTER TABLE entries DROP COLUMN id; PRAGMA user_version = 1;");
  done &= ChangedBook(
      folder + "/version-2.bdx",
      "DROP VIEW journal; DROP TABLE operations; DROP TABLE postings; DROP TABLE entry_texts; "
      "ALTER TABLE entries DROP COLUMN id; "
      "CREATE TABLE journal (line INTEGER PRIMARY KEY, operation INTEGER NOT NULL, id TEXT NOT "
      "NULL, kind TEXT NOT NULL, time TEXT NOT NULL, reverses TEXT, row INTEGER, number INTEGER, "
      "full_name TEXT, contribution INTEGER, before INTEGER, after INTEGER, delta INTEGER, origin "
      "TEXT, entry_date TEXT, exit_date TEXT, file TEXT);"
      "INSERT INTO journal VALUES (1, 1, '00000000000000000000000000000001', 'Взнос', "
      "'2026-12-01T10:00:00+03:00', NULL, 1, 1, 'Ivanov', 1, -100, 400, 500, NULL, NULL, NULL, "
      "NULL), (2, 2, '00000000000000000000000000000002', 'Сторно', "
      "'2026-12-01T10:01:00+03:00', '00000000000000000000000000000001', 1, 1, 'Ivanov', 1, 400, "
      "-100, -500, NULL, NULL, NULL, NULL); PRAGMA user_version = 2;");
  // Within the fuzzer's input size: a few levels of repeated schema pages, and a shared chain
  // of 16 KiB under 20 entries.
  done &= Write(folder + "/repeated-schema.bdx", crafted::RepeatedSchemaBook(4));
  done &= Write(folder + "/shared-overflow.bdx", crafted::SharedOverflowBook(20, 16 << 10));
  done &= Write(folder + "/repeated-long-schema.bdx", crafted::RepeatedLongSchemaBook(8, 6000));
  done &= Write(folder + "/huge-value-sizes.bdx", crafted::HugeValueSizesInSchemaBook());
  // What costs more to open than its size, small: heavy definitions, rows a block apart, row
  // counts past the rows, dense rows of the row alone, a long text; and definitions told by their
  // SQL: a long and a wide index, a view, a trigger, a virtual table in a table's row.
  done &= Write(folder + "/heavy-schema.bdx", crafted::HeavySchemaBook(2, 6'000, 64));
  done &= Write(folder + "/heavy-lists.bdx", crafted::HeavySchemaBook(2, 6'000, 0));
  done &= Write(folder + "/scattered-rows.bdx", crafted::ScatteredRowsBook(60));
  done &= Write(folder + "/empty-row-counts.bdx", crafted::EmptyRowCountsBook());
  done &= Write(folder + "/dense-rows.bdx", crafted::DenseRowsBook(2000, true));
  done &= Write(folder + "/long-text.bdx", crafted::LongTextBook(30'000));
  done &= Write(folder + "/long-index.bdx",
                crafted::BookWithDefinition("index", "long", "entries",
                                            crafted::LongPartialIndex("long", 20'000), 0x0A));
  done &= Write(folder + "/wide-index.bdx",
                crafted::BookWithDefinition("index", "wide", "entries",
                                            crafted::WideIndex("wide", 101), 0x0A));
  done &= Write(folder + "/union-view.bdx",
                crafted::BookWithDefinition("view", "v", "v", crafted::UnionView("v", 5), 0));
  done &= Write(
      folder + "/long-trigger.bdx",
      crafted::BookWithDefinition("trigger", "t", "entries", crafted::LongTrigger("t", 20'000), 0));
  done &= Write(folder + "/virtual-entries.bdx", crafted::VirtualEntriesBook());
  // SQLite's own names taken by tables of the file's own; a tool's partial and expression indexes
  // and statistics.
  done &= ChangedBook(folder + "/reserved-names.bdx",
                      "PRAGMA writable_schema = ON; CREATE TABLE sqlite_stat1 (tbl, idx, stat, "
                      "note); INSERT INTO sqlite_schema VALUES ('table', 'sqlite_stat4', "
                      "'sqlite_stat4', 0, 'CREATE VIRTUAL TABLE sqlite_stat4 USING fts5(x)');");
  done &= ChangedBook(folder + "/tool-indexes.bdx",
                      "CREATE INDEX p ON entries (full_name) WHERE number > 0 AND number <> 7 AND "
                      "number <> 14 AND number <> 21; CREATE INDEX c ON entries (coalesce("
                      "contribution_1, contribution_2, contribution_3, number, 0)); ANALYZE;");
  if (argc == 3) done &= LogSeeds(argv[2]);
  return done ? 0 : 1;
}
