/*
 * Builds SQLite database files byte by byte in memory and returns them as strings, some in shapes
 * SQLite would not write itself. Values become a record, records become cells, and BookFile lays
 * the cells out on pages and adds the file header last. Pages are reserved before they are filled,
 * because cells and schema rows hold page numbers, and the schema's root has to be the first page
 * reserved. Generators whose pages are shared or visited repeatedly place them by hand; the others
 * fill a Parts and let Make do it. Some functions return SQL text instead of a file.
 */
#include "crafted_books.h"

#include <cstdint>
#include <stdexcept>
#include <variant>
#include <vector>

namespace crafted {

namespace {

// OldBookSql writes the same number in decimal, 1111775307; the two must stay equal.
constexpr uint32_t kApplicationId = 0x4244584B;

// SQLite's variable-length integer: seven bits a byte, the highest group first, the top bit set on
// all bytes but the last. 300 becomes 82 2C. Values from 2^56 on are refused, and so are negative
// numbers, which arrive here as huge unsigned ones.
std::string Varint(uint64_t v) {
  if (v >> 56) throw std::invalid_argument("varint too large for this writer");
  std::string bytes;
  bytes.insert(bytes.begin(), static_cast<char>(v & 0x7F));
  for (v >>= 7; v; v >>= 7) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return bytes;
}

// Big-endian, filled from the last byte back; bits above `bytes` bytes are dropped without notice.
// The page must already reach past `at`.
void PutBig(std::string& page, std::size_t at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) page[at + i] = static_cast<char>(value & 0xFF);
}

std::string Big(uint64_t value, int bytes) {
  std::string s(static_cast<std::size_t>(bytes), '\0');
  PutBig(s, 0, value, bytes);
  return s;
}

using Value = std::variant<std::monostate, int64_t, std::string>;

// A record: its header (its own size and each value's serial type), then the values.
std::string Record(const std::vector<Value>& values) {
  // Types and values grow side by side, in the order of the columns. A NULL takes a type and no
  // body. Every integer is written in four bytes, so it must fit 32 bits: -100 is stored as FF FF
  // FF 9C.
  std::string types, body;
  for (const Value& v : values) {
    if (std::holds_alternative<std::monostate>(v)) {
      types += Varint(0);
    } else if (const auto* i = std::get_if<int64_t>(&v)) {
      types += Varint(4);  // a 32-bit integer
      body += Big(static_cast<uint64_t>(*i), 4);
    } else {
      const std::string& text = std::get<std::string>(v);
      // The type counts bytes, not letters: the six Cyrillic letters of "Иванов" are 12 bytes in
      // UTF-8 and give 2 * 12 + 13 = 37.
      types += Varint(text.size() * 2 + 13);
      body += text;
    }
  }
  // The header's size counts the bytes of the size itself. With 126 bytes of types it is 127 and
  // takes one byte; with 127 it would be 128, which needs two bytes, so it becomes 129.
  std::size_t headerSize = types.size() + 1;
  if (Varint(headerSize).size() > 1) headerSize = types.size() + Varint(headerSize + 1).size();
  return Varint(headerSize) + types + body;
}

// The pages of one file, numbered from 1 as SQLite numbers them. A reference got from Page may
// dangle once NewPage grows the vector, so it has to be taken anew after any call that adds pages.
class BookFile {
 public:
  explicit BookFile(int pageSize) : pageSize_(pageSize) {}

  int NewPage() {
    pages_.emplace_back(static_cast<std::size_t>(pageSize_), '\0');
    return static_cast<int>(pages_.size());
  }
  std::string& Page(int number) { return pages_[static_cast<std::size_t>(number - 1)]; }
  int Usable() const { return pageSize_; }

  // How much of a table leaf cell's payload of `size` bytes stays on the page.
  int LocalBytes(int64_t size) const {
    // SQLite's own rule, which a reader recomputes, so it must match exactly. On 4096-byte pages
    // `most` is 4061 and `least` 489. A payload of 5000 keeps 489 + 4511 % 4092 = 908 bytes, and
    // the other 4092 fill one overflow page; for 4100 the formula gives 4100, above `most`, so 489
    // stay.
    const int usable = Usable(), most = usable - 35;
    if (size <= most) return static_cast<int>(size);
    const int least = (usable - 12) * 32 / 255 - 23;
    const int64_t local = least + (size - least) % (usable - 4);
    return static_cast<int>(local <= most ? local : least);
  }

  // Writes `bytes` into a chain of overflow pages and returns the first.
  int OverflowChain(const std::string& bytes) {
    // Four bytes of each page hold the next page's number; in the last they stay 0, which ends the
    // chain. Empty `bytes` add no page and return 0.
    const std::size_t per = static_cast<std::size_t>(Usable() - 4);
    int first = 0, previous = 0;
    for (std::size_t at = 0; at < bytes.size(); at += per) {
      const int page = NewPage();
      Page(page).replace(4, std::min(per, bytes.size() - at), bytes, at, per);
      if (previous) PutBig(Page(previous), 0, static_cast<uint64_t>(page), 4);
      if (!first) first = page;
      previous = page;
    }
    return first;
  }

  // A table leaf cell of `payload` for `rowid`, its part past the page in the chain at `overflow`.
  std::string LeafCell(int64_t rowid, const std::string& payload, int overflow = 0) const {
    // The cell begins with the length of the whole payload, though it may hold just the local
    // part. The chain must have been made from the payload past LocalBytes; several cells may name
    // the same chain.
    const int local = LocalBytes(static_cast<int64_t>(payload.size()));
    std::string cell = Varint(payload.size()) + Varint(static_cast<uint64_t>(rowid)) +
                       payload.substr(0, static_cast<std::size_t>(local));
    if (local < static_cast<int>(payload.size())) cell += Big(static_cast<uint64_t>(overflow), 4);
    return cell;
  }
  static std::string InteriorCell(int child, int64_t key) {
    // `key` is the largest row id under `child`; the page's last child has no cell and goes into
    // the rightmost pointer.
    return Big(static_cast<uint64_t>(child), 4) + Varint(static_cast<uint64_t>(key));
  }

  // Lays out a b-tree page of `type` (0x0D table leaf, 0x05 table interior, 0x0A index leaf).
  void BtreePage(int number, int type, const std::vector<std::string>& cells, int rightmost = 0) {
    // Cells are stacked from the page's end downwards, while their two-byte pointers grow upwards
    // after the header in key order. On page 1 the b-tree header starts after the 100 bytes of the
    // file header, yet the pointers still count from the page's start. The page is expected to be
    // zeroed and laid out once.
    std::string& page = Page(number);
    const std::size_t start = number == 1 ? 100 : 0;
    const std::size_t header = type == 0x05 ? 12 : 8;
    std::size_t content = page.size();
    page[start] = static_cast<char>(type);
    PutBig(page, start + 3, cells.size(), 2);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      content -= cells[i].size();
      // Room is kept for the pointers of all the cells, not just those written so far: three cells
      // on a leaf other than page 1 may not reach below byte 8 + 2 * 3 = 14.
      if (content < start + header + 2 * cells.size()) throw std::length_error("page overflows");
      page.replace(content, cells[i].size(), cells[i]);
      PutBig(page, start + header + 2 * i, content, 2);
    }
    // An empty page of 64 KiB has its content start at 65536, which two bytes cannot hold; the
    // format writes it as 0.
    PutBig(page, start + 5, content == 65536 ? 0 : content, 2);
    if (type == 0x05) PutBig(page, start + 8, static_cast<uint64_t>(rightmost), 4);
  }

  // Lays out a table's b-tree over `cells` (table leaf cells, in the order of their row ids
  // `keys`) with its root on page `root`: leaves as full as they go, interior pages over them as
  // many levels as needed.
  void TableTree(int root, const std::vector<std::string>& cells,
                 const std::vector<int64_t>& keys) {
    // The root's number is fixed beforehand because a schema row names it, so the tree is built
    // from the leaves up and the root is filled last. Only the root can be page 1, hence `start`
    // counts for it alone.
    const std::size_t start = root == 1 ? 100 : 0;
    auto fits = [&](const std::vector<std::string>& on, std::size_t header, std::size_t offset) {
      std::size_t used = offset + header;
      for (const std::string& c : on) used += c.size() + 2;
      return used <= static_cast<std::size_t>(pageSize_);
    };
    if (fits(cells, 8, start)) {
      BtreePage(root, 0x0D, cells);
      return;
    }
    // (page, its largest key) of each page of the level below.
    std::vector<std::pair<int, int64_t>> level;
    std::vector<std::string> leaf;
    std::size_t used = 8;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (used + cells[i].size() + 2 > static_cast<std::size_t>(pageSize_)) {
        const int page = NewPage();
        BtreePage(page, 0x0D, leaf);
        // keys[i - 1] is the last row id on the leaf being closed. `i` is at least 1 here:
        // LeafCell keeps at most the page size less 35 bytes of payload on the page, so a first
        // cell fits.
        level.emplace_back(page, keys[i - 1]);
        leaf.clear();
        used = 8;
      }
      used += cells[i].size() + 2;
      leaf.push_back(cells[i]);
    }
    const int last = NewPage();
    BtreePage(last, 0x0D, leaf);
    level.emplace_back(last, keys.back());
    // Each pass tries to hang the whole level under the root, its last page as the rightmost
    // pointer. Where that does not fit, the level is gathered under new interior pages and these
    // become the next level.
    for (;;) {
      std::vector<std::string> all;
      for (std::size_t i = 0; i + 1 < level.size(); ++i)
        all.push_back(InteriorCell(level[i].first, level[i].second));
      if (fits(all, 12, start)) {
        BtreePage(root, 0x05, all, level.back().first);
        return;
      }
      std::vector<std::pair<int, int64_t>> above;
      std::vector<std::string> part;
      used = 12;
      for (std::size_t i = 0; i < level.size(); ++i) {
        const std::string cell = InteriorCell(level[i].first, level[i].second);
        // The child that no longer fits as a cell closes the page instead of opening the next one,
        // since the rightmost pointer lies in the header and needs no room. Its key goes up as the
        // largest of the new page.
        if (used + cell.size() + 2 > static_cast<std::size_t>(pageSize_) || i + 1 == level.size()) {
          // This child is the page's rightmost.
          const int page = NewPage();
          BtreePage(page, 0x05, part, level[i].first);
          above.emplace_back(page, level[i].second);
          part.clear();
          used = 12;
          continue;
        }
        used += cell.size() + 2;
        part.push_back(cell);
      }
      level = std::move(above);
    }
  }

  // To be called last: the page count is taken here, and the header goes into the 100 bytes that
  // BtreePage left free on page 1.
  std::string Bytes() {
    std::string& first = Page(1);
    first.replace(0, 16, std::string("SQLite format 3\0", 16));
    // 65536 does not fit two bytes; the format writes 1 for it.
    PutBig(first, 16, pageSize_ == 65536 ? 1 : static_cast<uint64_t>(pageSize_), 2);
    first[18] = first[19] = 1;          // rollback journal
    first[21] = 64, first[22] = 32, first[23] = 32;
    PutBig(first, 24, 1, 4);            // change counter
    PutBig(first, 28, pages_.size(), 4);
    PutBig(first, 40, 1, 4);            // schema cookie
    PutBig(first, 44, 4, 4);            // schema format
    PutBig(first, 56, 1, 4);            // UTF-8
    PutBig(first, 60, 1, 4);            // user version: the format's
    PutBig(first, 68, kApplicationId, 4);
    // Has to equal the change counter at byte 24, or SQLite disregards the page count at byte 28.
    PutBig(first, 92, 1, 4);            // valid for change 1
    PutBig(first, 96, 3040001, 4);
    std::string all;
    for (const std::string& p : pages_) all += p;
    return all;
  }

 private:
  int pageSize_;
  std::vector<std::string> pages_;
};

const char* const kBookSql =
    "CREATE TABLE book(register_rows INTEGER NOT NULL,contribution_rows INTEGER NOT NULL,"
    "current_row INTEGER NOT NULL)";
// `row` is an INTEGER PRIMARY KEY and so another name for the row id: records hold NULL in its
// place, and the value comes from the cell's key.
const char* const kEntriesSql =
    "CREATE TABLE entries(row INTEGER PRIMARY KEY,number INTEGER,full_name TEXT,origin TEXT,"
    "entry_date TEXT,exit_date TEXT,contribution_1 INTEGER,contribution_2 INTEGER,"
    "contribution_3 INTEGER)";
const char* const kLedgerSql =
    "CREATE TABLE ledger_copies(row INTEGER PRIMARY KEY,number INTEGER,full_name TEXT,"
    "origin TEXT)";

// A row of sqlite_schema: type, name, table, root page, SQL. `table` falls back to the name, as
// for tables themselves; a null `sql` is stored as NULL, which is what SQLite has for an automatic
// index.
std::string SchemaRow(const char* type, const char* name, int rootpage, const char* sql,
                      const char* table = nullptr) {
  return Record({std::string(type), std::string(name), std::string(table ? table : name),
                 int64_t{rootpage}, sql ? Value(std::string(sql)) : Value()});
}

// A book of the three tables laid out page by page, with what a generator puts in it: rows of
// entries and ledger_copies (their records), the sizes, and definitions after the three tables'.
struct Parts {
  int pageSize = 4096;
  // Written as they stand and not checked against the rows. Generators that fill rows 1 to n set n
  // + 2; ScatteredRowsBook keeps 2 although its rows go far beyond.
  int64_t registerRows = 2, contributionRows = 2, currentRow = 0;
  // Row id and record, to be given in ascending order of row ids: Make does not sort, and
  // TableTree takes the last id of a page as its largest.
  std::vector<std::pair<int64_t, std::string>> entries, ledger;
  struct Definition {
    std::string type, name, table, sql;
    int kind;  // the page its root is: 0x0D an empty table, 0x0A an empty index, 0 none (root 0)
  };
  std::vector<Definition> definitions;
  std::string entriesSql = kEntriesSql;
};

// A table leaf cell of `payload` for `rowid`, its part past the page in an overflow chain of its
// own.
std::string CellOf(BookFile& book, int64_t rowid, const std::string& payload) {
  const int local = book.LocalBytes(static_cast<int64_t>(payload.size()));
  if (local == static_cast<int>(payload.size())) return book.LeafCell(rowid, payload);
  return book.LeafCell(rowid, payload,
                       book.OverflowChain(payload.substr(static_cast<std::size_t>(local))));
}

// Reserving the four roots first makes the schema page 1, the book's sizes page 2, entries page 3
// and the ledger copies page 4. The schema's tree is laid out after the definitions, whose root
// pages must have numbers before their rows are written.
std::string Make(const Parts& parts) {
  BookFile book(parts.pageSize);
  const int schema = book.NewPage(), sizes = book.NewPage(), entries = book.NewPage(),
            ledger = book.NewPage();
  std::vector<std::string> cells;
  std::vector<int64_t> keys;
  auto add = [&](const std::string& payload) {
    keys.push_back(static_cast<int64_t>(keys.size()) + 1);
    cells.push_back(CellOf(book, keys.back(), payload));
  };
  add(SchemaRow("table", "book", sizes, kBookSql));
  add(SchemaRow("table", "entries", entries, parts.entriesSql.c_str()));
  add(SchemaRow("table", "ledger_copies", ledger, kLedgerSql));
  for (const Parts::Definition& d : parts.definitions) {
    int root = 0;
    if (d.kind) {
      root = book.NewPage();
      // The root is always left empty, even for an index of a table that has rows.
      book.BtreePage(root, d.kind, {});
    }
    add(Record({d.type, d.name, d.table, int64_t{root}, d.sql}));
  }
  book.TableTree(schema, cells, keys);
  book.BtreePage(
      sizes, 0x0D,
      {book.LeafCell(1, Record({parts.registerRows, parts.contributionRows, parts.currentRow}))});
  for (const auto& [root, rows] :
       {std::pair{entries, &parts.entries}, std::pair{ledger, &parts.ledger}}) {
    cells.clear();
    keys.clear();
    for (const auto& [row, record] : *rows) {
      cells.push_back(CellOf(book, row, record));
      keys.push_back(row);
    }
    book.TableTree(root, cells, keys);
  }
  return book.Bytes();
}

// An entry's record with only its number: the other columns read as NULL, as after a tool's
// ALTER TABLE ADD COLUMN.
std::string NumberOnly(int64_t number) {
  return Record({Value(), number});
}

// A partial index of the entries of about `bytes`, its condition a list of terms `term`.
std::string IndexOfTerms(const std::string& name, int bytes, const std::string& term) {
  // Stops while the closing parenthesis still fits, so the text stays under `bytes` unless the
  // first term alone is longer. At 99,900 bytes a term of 65 characters is repeated about 1,490
  // times.
  std::string sql = "CREATE INDEX " + name + " ON entries (number) WHERE number IN (" + term;
  while (static_cast<int>(sql.size() + term.size()) + 3 < bytes) sql += ", " + term;
  return sql + ")";
}

}  // namespace

std::string SharedOverflowBook(int rows, int textBytes) {
  BookFile book(4096);
  const int schema = book.NewPage(), sizes = book.NewPage(), entries = book.NewPage(),
            ledger = book.NewPage();
  book.BtreePage(schema, 0x0D,
                 {book.LeafCell(1, SchemaRow("table", "book", sizes, kBookSql)),
                  book.LeafCell(2, SchemaRow("table", "entries", entries, kEntriesSql)),
                  book.LeafCell(3, SchemaRow("table", "ledger_copies", ledger, kLedgerSql))});
  book.BtreePage(sizes, 0x0D,
                 {book.LeafCell(1, Record({int64_t{rows + 2}, int64_t{rows + 2}, int64_t{rows}}))});
  book.BtreePage(ledger, 0x0D, {});
  // Every entry's record is the same: number 1 and the same name, whose tail is the shared chain.
  const std::string payload = Record({Value(), int64_t{1}, std::string(textBytes, 'x'), Value(),
                                      Value(), Value(), Value(), Value(), Value()});
  // One chain serves all the rows, so the file stays small beside the text it yields. For a name
  // of 100,000 bytes the record is 100,016 long: 1,808 bytes stay in each cell and the remaining
  // 98,208 fill 24 shared pages.
  const int local = book.LocalBytes(static_cast<int64_t>(payload.size()));
  const int chain = book.OverflowChain(payload.substr(static_cast<std::size_t>(local)));
  // Leaves of as many cells as fit, under one interior page.
  std::vector<std::string> children;
  std::vector<std::string> cells;
  std::size_t used = 8;
  auto flush = [&](int64_t lastRow) {
    const int leaf = book.NewPage();
    book.BtreePage(leaf, 0x0D, cells);
    children.push_back(BookFile::InteriorCell(leaf, lastRow));
    cells.clear();
    used = 8;
  };
  for (int row = 1; row <= rows; ++row) {
    std::string cell = book.LeafCell(row, payload, chain);
    if (used + cell.size() + 2 > 4096) flush(row - 1);
    used += cell.size() + 2;
    cells.push_back(std::move(cell));
  }
  const int last = book.NewPage();
  book.BtreePage(last, 0x0D, cells);
  // A single interior level: BtreePage throws when the leaves are too many for one page. With
  // two-byte row ids a cell and its pointer take 8 bytes, so (4096 - 12) / 8 = 510 cells fit
  // beside the rightmost child.
  book.BtreePage(entries, 0x05, children, last);
  return book.Bytes();
}

std::string HugeValueSizesInSchemaBook() {
  BookFile book(4096);
  const int schema = book.NewPage(), sizes = book.NewPage(), entries = book.NewPage(),
            ledger = book.NewPage();
  // A varint of nine bytes: 56 bits in seven-bit groups, then a whole byte.
  auto nineBytes = [](uint64_t v) {
    std::string bytes;
    // Varint refuses numbers this large, so the long form is written here: the shifts run 57, 50
    // and so on to 8, and the lowest eight bits go whole into the ninth byte.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(0x80 | ((v >> (57 - 7 * i)) & 0x7F));
    return bytes + static_cast<char>(v & 0xFF);
  };
  // A header of 21 bytes; blobs of 2^63 - 7 and 2^63 - 18 bytes and a NULL bring the fourth
  // value, a 32-bit root page, to 4 bytes before the record.
  const std::string record = std::string(1, '\x15') + nineBytes(~uint64_t{0} - 1) +
                             nineBytes(~uint64_t{0} - 23) + std::string(1, '\0') +
                             std::string(1, '\x04') + Big(5, 4);
  // The fourth value's offset is 21 + (2^63 - 7) + (2^63 - 18) = 2^64 - 4, which wraps to -4 in 64
  // bits. The three proper rows come before this record, so a reader meets it last.
  book.BtreePage(schema, 0x0D,
                 {book.LeafCell(1, SchemaRow("table", "book", sizes, kBookSql)),
                  book.LeafCell(2, SchemaRow("table", "entries", entries, kEntriesSql)),
                  book.LeafCell(3, SchemaRow("table", "ledger_copies", ledger, kLedgerSql)),
                  book.LeafCell(4, record)});
  book.BtreePage(sizes, 0x0D, {book.LeafCell(1, Record({int64_t{2}, int64_t{2}, int64_t{0}}))});
  book.BtreePage(entries, 0x0D, {});
  book.BtreePage(ledger, 0x0D, {});
  return book.Bytes();
}

std::string RepeatedSchemaBook(int levels) {
  BookFile book(512);
  const int root = book.NewPage();
  const int tables = book.NewPage();  // a table with an index of its own
  const int table = book.NewPage(), index = book.NewPage();
  book.BtreePage(tables, 0x0D,
                 {book.LeafCell(1, SchemaRow("table", "t", table, "CREATE TABLE t(x UNIQUE)")),
                  book.LeafCell(2, SchemaRow("index", "sqlite_autoindex_t_1", index, nullptr, "t"))});
  book.BtreePage(table, 0x0D, {});
  book.BtreePage(index, 0x0A, {});
  // The rows visited over and over: the table's index again, which SQLite takes without a word.
  const int rows = book.NewPage();
  book.BtreePage(rows, 0x0D,
                 {book.LeafCell(3, SchemaRow("index", "sqlite_autoindex_t_1", index, nullptr, "t"))});
  int below = rows;
  // Each level points 71 times at the one page below it, 70 cells and the rightmost pointer, so
  // visits multiply while the file grows by one page. The root adds 56 pointers: with 2 levels the
  // leaf `rows` is reached 56 * 71 * 71 = 282,296 times in a file of 7 pages.
  for (int level = 0; level < levels; ++level) {
    const int page = book.NewPage();
    std::vector<std::string> cells(70, BookFile::InteriorCell(below, 3));
    book.BtreePage(page, 0x05, cells, below);
    below = page;
  }
  std::vector<std::string> top{BookFile::InteriorCell(tables, 2)};
  // The first cell stays the leaf with the table and its index, so they are read before the
  // repeated rows; 55 copies follow it.
  top.resize(56, BookFile::InteriorCell(below, 3));
  book.BtreePage(root, 0x05, top, below);
  return book.Bytes();
}

std::string LongPartialIndex(const std::string& name, int bytes) {
  // IF NOT EXISTS lets the same definition be met again without an error, which
  // RepeatedLongSchemaBook relies on.
  std::string sql = "CREATE INDEX IF NOT EXISTS " + name + " ON entries (number) WHERE number NOT IN (0";
  // The 8 bytes held back leave room for one more comma and number and the closing parenthesis:
  // with numbers of up to seven digits the text does not pass `bytes`.
  for (int i = 1; static_cast<int>(sql.size()) < bytes - 8; ++i) {
    sql += ',';
    sql += std::to_string(i);
  }
  return sql + ")";
}

std::string RepeatedLongSchemaBook(int visits, int sqlBytes) {
  BookFile book(4096);
  const int root = book.NewPage(), tables = book.NewPage(), sizes = book.NewPage(),
            entries = book.NewPage(), ledger = book.NewPage(), index = book.NewPage(),
            longLeaf = book.NewPage();
  book.BtreePage(tables, 0x0D,
                 {book.LeafCell(1, SchemaRow("table", "book", sizes, kBookSql)),
                  book.LeafCell(2, SchemaRow("table", "entries", entries, kEntriesSql)),
                  book.LeafCell(3, SchemaRow("table", "ledger_copies", ledger, kLedgerSql))});
  book.BtreePage(sizes, 0x0D, {book.LeafCell(1, Record({int64_t{2}, int64_t{2}, int64_t{0}}))});
  book.BtreePage(entries, 0x0D, {});
  book.BtreePage(ledger, 0x0D, {});
  book.BtreePage(index, 0x0A, {});
  const std::string sql = LongPartialIndex("long", sqlBytes);
  const std::string payload = SchemaRow("index", "long", index, sql.c_str(), "entries");
  const int local = book.LocalBytes(static_cast<int64_t>(payload.size()));
  const int chain = book.OverflowChain(payload.substr(static_cast<std::size_t>(local)));
  book.BtreePage(longLeaf, 0x0D, {book.LeafCell(4, payload, chain)});
  std::vector<std::string> cells{BookFile::InteriorCell(tables, 3)};
  // The long definition is stored once and pointed to by `visits` cells and by the rightmost
  // pointer as well, so it is reached `visits` + 1 times. On page 1 a cell and its pointer take 7
  // bytes, so `visits` can be 568 at most before BtreePage throws.
  cells.resize(static_cast<std::size_t>(visits) + 1, BookFile::InteriorCell(longLeaf, 4));
  book.BtreePage(root, 0x05, cells, longLeaf);
  return book.Bytes();
}

namespace {

// `parts` with `indexes` heavy partial indexes (HeavySchemaBook) and `longTexts` entries of a full
// name of 15 MiB.
void AddHeavySchema(Parts& parts, int indexes, int bytesEach, int nesting, int longTexts) {
  // Pages of 64 KiB, so that long texts take few pages.
  if (longTexts > 0) parts.pageSize = 65536;
  for (int i = 1; i <= longTexts; ++i)
    parts.entries.emplace_back(i, Record({Value(), int64_t{i}, std::string(15 << 20, 'x')}));
  // Unary operators one inside another: a nesting of 3 gives ~~~1, so the parsed expression is as
  // deep as `nesting` asks.
  const std::string term = std::string(static_cast<std::size_t>(nesting), '~') + "1";
  for (int i = 0; i < indexes; ++i) {
    const std::string name = "heavy" + std::to_string(i);
    parts.definitions.push_back(
        {"index", name, "entries", IndexOfTerms(name, bytesEach, term), 0x0A});
  }
}

}  // namespace

std::string HeavySchemaBook(int indexes, int bytesEach, int nesting, int longTexts) {
  Parts parts;
  AddHeavySchema(parts, indexes, bytesEach, nesting, longTexts);
  parts.registerRows = longTexts + 2;
  return Make(parts);
}

std::string SlowBook() {
  Parts parts;
  AddHeavySchema(parts, 10, 99'900, 64, 3);
  constexpr int kRows = 1'800'000;
  // Rows 1 to 3 are the long texts AddHeavySchema put in; starting at 4 keeps the row ids
  // ascending. These records hold just the NULL for `row`, two bytes each, and the remaining
  // columns read as NULL.
  for (int row = 4; row <= kRows; ++row) {
    parts.entries.emplace_back(row, Record({Value()}));
    parts.ledger.emplace_back(row, Record({Value()}));
  }
  parts.registerRows = parts.contributionRows = kRows + 2;
  return Make(parts);
}

std::string ScatteredRowsBook(int rows) {
  Parts parts;
  // Row ids 1, 1025, 2049 and so on: 730 rows would reach 746,497.
  for (int i = 0; i < rows; ++i) parts.entries.emplace_back(int64_t{i} * 1024 + 1, NumberOnly(1));
  return Make(parts);
}

std::string EmptyRowCountsBook() {
  Parts parts;
  // Sizes of ten million rows over a single stored entry: the file stays at a few pages whatever
  // the counts say.
  parts.registerRows = parts.contributionRows = 10'000'002;
  parts.currentRow = 1;
  parts.entries.emplace_back(
      1, Record({Value(), int64_t{1}, std::string("Иванов"), Value(), Value(), Value(),
                 int64_t{-100}, int64_t{-200}, int64_t{-300}}));
  return Make(parts);
}

std::string DenseRowsBook(int rows, bool copiesToo) {
  Parts parts;
  // Both sizes cover all the rows even when `copiesToo` is false and ledger_copies is left empty.
  parts.registerRows = parts.contributionRows = int64_t{rows} + 2;
  for (int row = 1; row <= rows; ++row) {
    parts.entries.emplace_back(row, Record({Value()}));
    if (copiesToo) parts.ledger.emplace_back(row, Record({Value()}));
  }
  return Make(parts);
}

std::string LongTextBook(int bytes) {
  Parts parts;
  parts.registerRows = 3;
  parts.contributionRows = 2;
  parts.currentRow = 1;
  parts.entries.emplace_back(
      1, Record({Value(), int64_t{1}, std::string(static_cast<std::size_t>(bytes), 'x')}));
  return Make(parts);
}

std::string HeavySchemaAndScatteredRowsBook() {
  Parts parts;
  // The same ten definitions as in SlowBook, but on pages of 4096 bytes, as there are no long
  // texts here.
  const std::string term = std::string(64, '~') + "1";
  for (int i = 0; i < 10; ++i) {
    const std::string name = "heavy" + std::to_string(i);
    parts.definitions.push_back({"index", name, "entries", IndexOfTerms(name, 99'900, term), 0x0A});
  }
  for (int i = 0; i < 730; ++i) parts.entries.emplace_back(int64_t{i} * 1024 + 1, NumberOnly(1));
  return Make(parts);
}

std::string BookWithDefinition(const std::string& type, const std::string& name,
                               const std::string& table, const std::string& sql, int rootKind) {
  Parts parts;
  // `sql` is stored as text even when empty, so a row with a NULL definition cannot be made this
  // way.
  parts.definitions.push_back({type, name, table, sql, rootKind});
  return Make(parts);
}

std::string VirtualEntriesBook() {
  Parts parts;
  // Only the text of the definition changes: the schema row still names page 3, an empty table
  // leaf, where SQLite itself records root 0 for a virtual table.
  parts.entriesSql =
      "CREATE VIRTUAL TABLE entries USING fts5(row, number, full_name, origin, entry_date, "
      "exit_date, contribution_1, contribution_2, contribution_3)";
  return Make(parts);
}

std::string WideIndex(const std::string& name, int columns) {
  std::string sql = "CREATE INDEX " + name + " ON entries (number";
  // Expressions that differ from one another: 3 columns give number, number + 1, number + 2.
  for (int i = 1; i < columns; ++i) sql += ", number + " + std::to_string(i);
  return sql + ")";
}

std::string UnionView(const std::string& name, int terms) {
  std::string sql = "CREATE VIEW " + name + " AS SELECT 1";
  for (int i = 2; i <= terms; ++i) sql += " UNION SELECT " + std::to_string(i);
  return sql;
}

// Repeats the 47-byte step while the text stays under `bytes`. `bytes` must leave room for at
// least one step, since a trigger with an empty body is not valid SQL.
std::string LongTrigger(const std::string& name, int bytes) {
  std::string sql = "CREATE TRIGGER " + name + " AFTER INSERT ON entries BEGIN ";
  const std::string step = "UPDATE book SET current_row = current_row + 1; ";
  while (static_cast<int>(sql.size() + step.size()) + 4 < bytes) sql += step;
  return sql + "END";
}

// Gives statements to be run by SQLite rather than a finished file. `version` goes into
// user_version as it is; the journal and the settings are added for 2 alone.
std::string OldBookSql(int version) {
  std::string sql =
      "PRAGMA application_id = 1111775307; PRAGMA user_version = " + std::to_string(version) +
      ";"
      "CREATE TABLE book (register_rows INTEGER NOT NULL, contribution_rows INTEGER "
      "NOT NULL, current_row INTEGER NOT NULL);"
      "CREATE TABLE entries (row INTEGER PRIMARY KEY, number INTEGER, full_name TEXT, "
      "origin TEXT, entry_date TEXT, exit_date TEXT, contribution_1 INTEGER, "
      "contribution_2 INTEGER, contribution_3 INTEGER);"
      "CREATE TABLE ledger_copies (row INTEGER PRIMARY KEY, number INTEGER, full_name "
      "TEXT, origin TEXT);"
      "INSERT INTO book VALUES (3, 2, 1);"
      "INSERT INTO entries VALUES (1, 1, 'Сидоров', 'Тверь', '1.12.2026', NULL, -100, -200, "
      "-300);"
      "CREATE INDEX by_name ON entries (full_name);";
  if (version == 2) {
    // The journal agrees with the entry above: operation 1 brings the three contributions to -100,
    // -200 and -300, operation 2 takes the first from -100 to 400 by 500, and operation 3 reverses
    // it back to -100. A change to one of these numbers has to be carried through the later lines
    // and the entry.
    sql +=
        "CREATE TABLE journal (line INTEGER PRIMARY KEY, operation INTEGER NOT NULL, id TEXT "
        "NOT NULL, kind TEXT NOT NULL, time TEXT NOT NULL, reverses TEXT, row INTEGER, number "
        "INTEGER, full_name TEXT, contribution INTEGER, before INTEGER, after INTEGER, delta "
        "INTEGER, origin TEXT, entry_date TEXT, exit_date TEXT, file TEXT);"
        "CREATE TABLE settings (name TEXT NOT NULL, value TEXT);"
        "INSERT INTO settings VALUES ('book_id', '0123456789abcdef0123456789abcdef');"
        "INSERT INTO journal VALUES "
        "(1, 1, '00000000000000000000000000000001', 'Начисление', "
        "'2026-11-30T23:30:00+03:00', NULL, 1, 1, 'Сидоров', 1, NULL, -100, -100, 'Тверь', "
        "'1.12.2026', NULL, NULL),"
        "(2, 1, '00000000000000000000000000000001', 'Начисление', "
        "'2026-11-30T23:30:00+03:00', NULL, 1, 1, 'Сидоров', 2, NULL, -200, -200, NULL, NULL, "
        "NULL, NULL),"
        "(3, 1, '00000000000000000000000000000001', 'Начисление', "
        "'2026-11-30T23:30:00+03:00', NULL, 1, 1, 'Сидоров', 3, NULL, -300, -300, NULL, NULL, "
        "NULL, NULL),"
        "(4, 2, '00000000000000000000000000000002', 'Взнос', '2026-12-01T10:00:00+03:00', "
        "NULL, 1, 1, 'Сидоров', 1, -100, 400, 500, NULL, NULL, NULL, NULL),"
        "(5, 3, '00000000000000000000000000000003', 'Сторно', '2026-12-01T10:01:00+03:00', "
        "'00000000000000000000000000000002', 1, 1, 'Сидоров', 1, 400, -100, -500, NULL, "
        "NULL, NULL, NULL),"
        "(6, 4, '00000000000000000000000000000004', 'Открыт файл', "
        "'2026-12-02T09:00:00+03:00', NULL, NULL, NULL, NULL, NULL, 3, 3, NULL, NULL, NULL, "
        "NULL, '/home/t/old.bd'),"
        "(7, 4, '00000000000000000000000000000004', 'Открыт файл', "
        "'2026-12-02T09:00:00+03:00', NULL, 1, NULL, 'Сидоров', NULL, NULL, NULL, NULL, "
        "'Тверь', '1.12.2026', NULL, '/home/t/old.bd');";
  }
  return sql;
}

}  // namespace crafted
