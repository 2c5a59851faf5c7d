#include "book/schema_checks.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "book/book.h"
#include "book/read_connection.h"
#include "book/structure.h"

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

void CheckApplication(int64_t id) {
  if (id != kApplicationId)
    NotABook("это база данных другой программы (application_id " + std::to_string(id) + ")");
}

void CheckEncoding(const std::string& encoding) {
  if (encoding != "UTF-8") NotABook("тексты в нём в кодировке " + Shown(encoding) + ", а не UTF-8");
}

// Returns the version, one this program reads.
int CheckVersion(int64_t version) {
  if (version > kFormatVersion) {
    Fail("Книга записана более новой версией программы (формат " + std::to_string(version) +
         "; эта версия читает формат " + std::to_string(kFormatVersion) + ")");
  }
  if (version < kOldestFormatVersion)
    Fail("Файл не является книгой реестра (версия формата " + std::to_string(version) + ")");
  return static_cast<int>(version);
}

[[noreturn]] void DefinedDifferently(const TableLayout& table, const std::string& what) {
  Fail("Таблица " + Shown(table.name) + " определена иначе, чем в книге реестра: " + what);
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

// What a row of the schema defines, as SQLite's parser takes its SQL.
enum class Kind { Unknown, Table, VirtualTable, Index, View, Trigger };
struct Defined {
  Kind kind = Kind::Unknown;
  std::string name;
};

// SQL split as SQLite's tokenizer splits it, as far as the words that begin a definition: blanks
// and comments skipped, words, quoted names ("", ``, [], and '' as SQLite also takes them) and
// single other characters.
class Tokens {
 public:
  enum Type { kEnd, kWord, kQuoted, kOther };
  explicit Tokens(std::string_view sql) : sql_(sql) {}

  Type Next(std::string& text) {
    SkipBlanks();
    text.clear();
    if (at_ >= sql_.size()) return kEnd;
    const char c = sql_[at_];
    if (WordChar(c)) {
      while (at_ < sql_.size() && WordChar(sql_[at_])) text += sql_[at_++];
      return kWord;
    }
    if (c == '"' || c == '`' || c == '\'' || c == '[') {
      const char close = c == '[' ? ']' : c;
      for (std::size_t i = at_ + 1; i < sql_.size(); ++i) {
        if (sql_[i] != close) {
          text += sql_[i];
        } else if (close != ']' && i + 1 < sql_.size() && sql_[i + 1] == close) {
          text += close;  // a doubled quote stands for one
          ++i;
        } else {
          at_ = i + 1;
          return kQuoted;
        }
      }
      at_ = sql_.size();
      return kOther;  // unterminated: SQLite takes it for no name
    }
    text = c;
    ++at_;
    return kOther;
  }

  // The next token is the word `word` (in any case).
  bool NextIs(std::string_view word) {
    std::string text;
    return Next(text) == kWord && SameName(text, word);
  }

 private:
  static bool WordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
  }
  void SkipBlanks() {
    while (at_ < sql_.size()) {
      const char c = sql_[at_];
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        ++at_;
      } else if (sql_.compare(at_, 2, "--") == 0) {
        const std::size_t end = sql_.find('\n', at_);
        at_ = end == std::string_view::npos ? sql_.size() : end + 1;
      } else if (sql_.compare(at_, 2, "/*") == 0) {
        const std::size_t end = sql_.find("*/", at_ + 2);
        at_ = end == std::string_view::npos ? sql_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  std::string_view sql_;
  std::size_t at_ = 0;
};

// What `sql` defines, read as SQLite's parser reads "CREATE [TEMP] [UNIQUE] [VIRTUAL] TABLE|INDEX|
// VIEW|TRIGGER [IF NOT EXISTS] [schema.]name"; Unknown where it reads otherwise.
Defined Definition(std::string_view sql) {
  Defined d;
  // SQLite parses a schema row's SQL only when it begins with these two letters.
  if (sql.size() < 2 || std::tolower(static_cast<unsigned char>(sql[0])) != 'c' ||
      std::tolower(static_cast<unsigned char>(sql[1])) != 'r') {
    return d;
  }
  Tokens tokens(sql);
  std::string word;
  if (tokens.Next(word) != Tokens::kWord || !SameName(word, "create")) return d;
  Tokens::Type type = tokens.Next(word);
  auto is = [&](std::string_view w) { return type == Tokens::kWord && SameName(word, w); };
  if (is("temp") || is("temporary")) type = tokens.Next(word);
  if (is("unique")) type = tokens.Next(word);
  const bool isVirtual = is("virtual");
  if (isVirtual) type = tokens.Next(word);
  Kind kind = is("table")     ? (isVirtual ? Kind::VirtualTable : Kind::Table)
              : isVirtual     ? Kind::Unknown
              : is("index")   ? Kind::Index
              : is("view")    ? Kind::View
              : is("trigger") ? Kind::Trigger
                              : Kind::Unknown;
  if (kind == Kind::Unknown) return d;
  type = tokens.Next(word);
  if (is("if")) {
    if (!tokens.NextIs("not") || !tokens.NextIs("exists")) return d;
    type = tokens.Next(word);
  }
  if (type != Tokens::kWord && type != Tokens::kQuoted) return d;
  std::string name = word;
  // A name after a schema's: "main.entries".
  if (tokens.Next(word) == Tokens::kOther && word == ".") {
    type = tokens.Next(word);
    if (type != Tokens::kWord && type != Tokens::kQuoted) return d;
    name = word;
  }
  d.kind = kind;
  d.name = std::move(name);
  return d;
}

// A text as SQLite's schema reader sees it: up to its first NUL byte.
std::string_view AsSqliteSees(const std::string& text) {
  return std::string_view(text).substr(0, text.find('\0'));
}

// A view is the journal's of version 3, defined exactly as the program defines it, or refused: a
// view of a tool's own would run its SQL in every program that reads the book.
void CheckView(std::string_view name, std::string_view sql, int version) {
  if (version < 3 || !SameName(name, kJournalViewName))
    NotABook("в нём есть представление " + Shown(name));
  if (sql != kJournalViewSql) {
    NotABook("представление " + Shown(name) +
             " определено иначе, чем его определяет программа (книга может держать только "
             "своё представление журнала)");
  }
}

[[noreturn]] void Reserved(std::string_view name) {
  NotABook("таблица " + Shown(name) + " устроена не так, как её делает SQLite (её строки "
           "пропали бы при следующем сохранении)");
}

void CheckDefinition(const SchemaEntry& entry, int version) {
  const std::string_view sql = AsSqliteSees(entry.sql);
  // SQLite takes a row without SQL for an index a table's constraint made, found by its name.
  const Defined d =
      sql.empty() ? Defined{Kind::Index, std::string(AsSqliteSees(entry.name))} : Definition(sql);
  switch (d.kind) {
    case Kind::Unknown:
      return;  // no definition SQLite takes: it refuses the book itself
    case Kind::View:
      CheckView(d.name, sql, version);
      if (entry.type != "view" || !SameName(AsSqliteSees(entry.name), d.name)) {
        Fail("Книга повреждена: запись её схемы " + Shown(AsSqliteSees(entry.name)) + " (" +
             Shown(AsSqliteSees(entry.type)) + ") не совпадает со своим определением");
      }
      return;
    case Kind::Trigger:
      NotABook("в нём есть триггер " + Shown(d.name));
    case Kind::VirtualTable:
      if (const TableLayout* table = OurTable(d.name, version))
        DefinedDifferently(*table, "это виртуальная таблица");
      if (SqlitesOwn(d.name)) Reserved(d.name);
      NotABook("в нём есть виртуальная таблица " + Shown(d.name));
    case Kind::Table:
      if (!OurTable(d.name, version) && !SqlitesOwn(d.name)) {
        NotABook("в нём есть таблица " + Shown(d.name) +
                 ", которой в книге нет (её строки пропали бы при следующем сохранении)");
      }
      break;
    case Kind::Index:
      break;
  }
  // The row's own type and name as its definition gives them, as SQLite writes every row: what is
  // read of the schema through SQLite afterwards then speaks of the objects SQLite made.
  const char* type = d.kind == Kind::Table ? "table" : "index";
  if (entry.type != type || !SameName(AsSqliteSees(entry.name), d.name)) {
    Fail("Книга повреждена: запись её схемы " + Shown(AsSqliteSees(entry.name)) + " (" +
         Shown(AsSqliteSees(entry.type)) + ") не совпадает со своим определением");
  }
  if (entry.root == 0) {
    Fail("Книга повреждена: у " + std::string(d.kind == Kind::Table ? "таблицы " : "индекса ") +
         Shown(d.name) + " в её схеме нет корня дерева");
  }
}

}  // namespace

int CheckIdentity(const ReadConnection& db) {
  // Reading the header first tells a file that is no database at all.
  const int64_t id = db.Integer("PRAGMA application_id");
  CheckApplication(id);
  const int version = CheckVersion(db.Integer("PRAGMA user_version"));
  CheckEncoding(db.Text("PRAGMA encoding"));
  return version;
}

void CheckDefinitions(const PageLayout& layout) {
  if (layout.pageSize == 0) return;  // no database: SQLite says so
  const unsigned char* h = layout.header.data();
  auto big = [h](int at) {
    return static_cast<int32_t>(uint32_t{h[at]} << 24 | uint32_t{h[at + 1]} << 16 |
                                uint32_t{h[at + 2]} << 8 | h[at + 3]);
  };
  CheckApplication(big(68));
  const int version = CheckVersion(big(60));
  // As SQLite takes it: the low two bits, none meaning UTF-8.
  static constexpr const char* kEncodings[] = {"UTF-8", "UTF-8", "UTF-16le", "UTF-16be"};
  CheckEncoding(kEncodings[big(56) & 3]);
  for (const SchemaEntry& entry : layout.schema) CheckDefinition(entry, version);
}

void CheckStructure(const ReadConnection& db, int version) {
  const std::span<const TableLayout> tables = TablesOf(version);
  const Statement s = db.Prepare("SELECT type, name, sql FROM sqlite_schema");
  bool found[std::size(kTables)] = {};
  while (db.Step(s.get())) {
    const std::string type = ColumnText(s.get(), 0), name = ColumnText(s.get(), 1);
    if (type == "index") continue;
    if (type == "view") {
      CheckView(name, ColumnText(s.get(), 2), version);
      continue;
    }
    if (type == "trigger") NotABook("в нём есть триггер " + Shown(name));
    if (type != "table") NotABook("в нём есть " + Shown(type) + " " + Shown(name));
    if (const OwnTable* own = SqlitesOwn(name)) {
      // Only as SQLite makes it: a table of another kind or with other columns under its name
      // would be the file's own, and its rows lost at the next save.
      if (!HasColumnsOf(db, *own)) Reserved(name);
      continue;
    }
    const TableLayout* table = OurTable(name, version);
    if (!table) {
      NotABook("в нём есть таблица " + Shown(name) +
               ", которой в книге нет (её строки пропали бы при следующем сохранении)");
    }
    found[table - tables.data()] = true;
  }
  for (std::size_t t = 0; t < tables.size(); ++t) {
    if (!found[t]) NotABook("в нём нет таблицы " + Shown(tables[t].name));
  }
  for (const TableLayout& table : tables) CheckColumns(db, table);
}

}  // namespace regfile::book
