#include "book/format.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "book/book.h"
#include "book/read_connection.h"

namespace regfile::book {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A name from the file as a message shows it: control characters as "?", at most 60 bytes.
std::string Shown(std::string_view name) {
  std::string shown;
  for (char c : name.substr(0, 60)) shown += static_cast<unsigned char>(c) < 32 ? '?' : c;
  return "«" + shown + "»";
}

[[noreturn]] void NotABook(const std::string& what) {
  Fail("Файл не является книгой реестра: " + what);
}

[[noreturn]] void DefinedDifferently(const TableLayout& table, const std::string& what) {
  Fail("Таблица " + Shown(table.name) + " определена иначе, чем в книге реестра: " + what);
}

std::span<const TableLayout> TablesOf(int version) {
  return std::span<const TableLayout>(kTables).first(version == 1 ? kTablesOfVersion1
                                                                  : std::size(kTables));
}

const TableLayout* OurTable(std::string_view name, int version) {
  for (const TableLayout& t : TablesOf(version))
    if (SameName(name, t.name)) return &t;
  return nullptr;
}

// Tables SQLite makes itself, with the columns it gives them: the statistics of ANALYZE and
// AUTOINCREMENT's counters.
struct OwnTable {
  std::string_view name;
  std::initializer_list<std::string_view> columns;
};
const OwnTable kSqlitesOwn[] = {
    {"sqlite_stat1", {"tbl", "idx", "stat"}},
    {"sqlite_stat2", {"tbl", "idx", "sampleno", "sample"}},
    {"sqlite_stat3", {"tbl", "idx", "neq", "nlt", "ndlt", "sample"}},
    {"sqlite_stat4", {"tbl", "idx", "neq", "nlt", "ndlt", "sample"}},
    {"sqlite_sequence", {"name", "seq"}},
};

const OwnTable* SqlitesOwn(std::string_view name) {
  for (const OwnTable& own : kSqlitesOwn) {
    if (SameName(name, own.name)) return &own;
  }
  return nullptr;
}

struct StoredColumn {
  std::string name, type;
  bool notNull, primaryKey, hidden;
};

void CheckColumns(const ReadConnection& db, const TableLayout& table) {
  // The primary key is the row's own number in SQLite only without an index of its own, which a
  // table WITHOUT ROWID or a key in descending order has.
  const Statement indexes = db.Prepare("PRAGMA index_list(" + std::string(table.name) + ")");
  while (db.Step(indexes.get())) {
    if (ColumnText(indexes.get(), 3) == "pk") {
      DefinedDifferently(table, "первичный ключ — не номер строки SQLite (WITHOUT ROWID или "
                                "PRIMARY KEY DESC)");
    }
  }
  // cid, name, type, notnull, dflt_value, pk, hidden
  std::vector<StoredColumn> stored;
  const Statement s = db.Prepare("PRAGMA table_xinfo(" + std::string(table.name) + ")");
  while (db.Step(s.get())) {
    stored.push_back({ColumnText(s.get(), 1), ColumnText(s.get(), 2),
                      Sqlite().column_int64(s.get(), 3) != 0,
                      Sqlite().column_int64(s.get(), 5) != 0,
                      Sqlite().column_int64(s.get(), 6) != 0});
  }
  auto has = [](const auto& columns, std::string_view name) {
    return std::any_of(columns.begin(), columns.end(),
                       [&](const auto& c) { return SameName(c.name, name); });
  };
  for (const Column& want : table.columns) {
    if (!has(stored, want.name)) DefinedDifferently(table, "нет столбца " + Shown(want.name));
  }
  for (const StoredColumn& c : stored) {
    if (!has(table.columns, c.name)) DefinedDifferently(table, "лишний столбец " + Shown(c.name));
  }
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const Column& want = table.columns[i];
    const StoredColumn& c = stored[i];
    if (!SameName(c.name, want.name)) {
      DefinedDifferently(table, "столбцы не в том порядке: на месте " + Shown(want.name) +
                                    " стоит " + Shown(c.name));
    }
    if (c.hidden) DefinedDifferently(table, "столбец " + Shown(want.name) + " вычисляемый или скрытый");
    if (!SameName(c.type, want.type)) {
      DefinedDifferently(table, "столбец " + Shown(want.name) + " объявлен как " +
                                    (c.type.empty() ? "столбец без типа" : Shown(c.type)) +
                                    ", а должен быть " + std::string(want.type));
    }
    if (c.notNull != want.notNull) {
      DefinedDifferently(table, "столбец " + Shown(want.name) +
                                    (want.notNull ? " должен быть NOT NULL"
                                                  : " объявлен NOT NULL, а он бывает пуст"));
    }
    if (c.primaryKey != want.primaryKey) {
      DefinedDifferently(table, "столбец " + Shown(want.name) +
                                    (want.primaryKey ? " должен быть INTEGER PRIMARY KEY"
                                                     : " не должен входить в первичный ключ"));
    }
  }
}

// The table has exactly SQLite's own columns, in SQLite's order, none of them hidden.
bool HasColumnsOf(const ReadConnection& db, const OwnTable& own) {
  const Statement s = db.Prepare("PRAGMA table_xinfo(" + std::string(own.name) + ")");
  auto want = own.columns.begin();
  while (db.Step(s.get())) {
    if (want == own.columns.end() || !SameName(ColumnText(s.get(), 1), *want) ||
        Sqlite().column_int64(s.get(), 6) != 0) {
      return false;
    }
    ++want;
  }
  return want == own.columns.end();
}

}  // namespace

std::string CreateStatement(const TableLayout& table) {
  std::string sql = "CREATE TABLE " + std::string(table.name) + " (\n";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const Column& c = table.columns[i];
    sql += "  " + std::string(c.name) + " " + std::string(c.type);
    if (c.primaryKey) sql += " PRIMARY KEY";
    if (c.notNull) sql += " NOT NULL";
    sql += i + 1 < table.columns.size() ? ",\n" : "\n";
  }
  return sql + ")";
}

int CheckIdentity(const ReadConnection& db) {
  // Reading the header first tells a file that is no database at all.
  const int64_t id = db.Integer("PRAGMA application_id");
  if (id != kApplicationId)
    NotABook("это база данных другой программы (application_id " + std::to_string(id) + ")");
  const int64_t version = db.Integer("PRAGMA user_version");
  if (version > kFormatVersion) {
    Fail("Книга записана более новой версией программы (формат " + std::to_string(version) +
         "; эта версия читает формат " + std::to_string(kFormatVersion) + ")");
  }
  if (version < kOldestFormatVersion)
    Fail("Файл не является книгой реестра (версия формата " + std::to_string(version) + ")");
  const std::string encoding = db.Text("PRAGMA encoding");
  if (encoding != "UTF-8") NotABook("тексты в нём в кодировке " + Shown(encoding) + ", а не UTF-8");
  return static_cast<int>(version);
}

void CheckStructure(const ReadConnection& db, int version) {
  const std::span<const TableLayout> tables = TablesOf(version);
  const Statement s = db.Prepare("SELECT type, name, rootpage FROM sqlite_schema");
  bool found[std::size(kTables)] = {};
  while (db.Step(s.get())) {
    const std::string type = ColumnText(s.get(), 0), name = ColumnText(s.get(), 1);
    if (type == "index") continue;
    if (type == "view") NotABook("в нём есть представление " + Shown(name));
    if (type == "trigger") NotABook("в нём есть триггер " + Shown(name));
    if (type != "table") NotABook("в нём есть " + Shown(type) + " " + Shown(name));
    if (const OwnTable* own = SqlitesOwn(name)) {
      // Only as SQLite makes it: a table of another kind or with other columns under its name
      // would be the file's own, and its rows lost at the next save.
      if (Sqlite().column_int64(s.get(), 2) == 0 || !HasColumnsOf(db, *own)) {
        NotABook("таблица " + Shown(name) + " устроена не так, как её делает SQLite (её строки "
                 "пропали бы при следующем сохранении)");
      }
      continue;
    }
    const TableLayout* table = OurTable(name, version);
    if (!table) {
      NotABook("в нём есть таблица " + Shown(name) +
               ", которой в книге нет (её строки пропали бы при следующем сохранении)");
    }
    if (Sqlite().column_int64(s.get(), 2) == 0) DefinedDifferently(*table, "это виртуальная таблица");
    found[table - kTables] = true;
  }
  for (std::size_t t = 0; t < tables.size(); ++t) {
    if (!found[t]) NotABook("в нём нет таблицы " + Shown(tables[t].name));
  }
  for (const TableLayout& table : tables) CheckColumns(db, table);
}

}  // namespace regfile::book
