// Books made page by page: what SQLite's own writer never makes (pages that several parents share),
// and what tools may make that costs far more to open than its size (long or heavy definitions,
// rows far apart, row counts far past the rows). Each is valid as far as SQLite's checks of a
// single page go. Used by the tests, the benchmarks and as seeds of the book fuzzer.
#pragma once

#include <string>

namespace crafted {

// The SQL that makes a book of the program's earlier format `version` (1 or 2), as those versions
// wrote it: one entry (Сидоров, Тверь, -100/-200/-300) and a tool's index; version 2 with its
// journal of flat lines (the entry's registration, a payment of 500 and its reversal, a .bd file
// opened) and its identity.
std::string OldBookSql(int version);

// A book of `rows` entries whose full names, `textBytes` each, all take their text from one
// chain of overflow pages: a file of about `textBytes` that yields `rows` times as much text.
std::string SharedOverflowBook(int rows, int textBytes);

// A book whose schema is a tree of interior pages, each pointing many times (about 60) at the
// next, `levels` deep, over a page of rows: reading the schema visits that page about 60^levels
// times. Some 512 bytes a level.
std::string RepeatedSchemaBook(int levels);

// A book whose schema's root points `visits` times at one page holding an index of the entries
// whose definition (a partial index) is `sqlBytes` long: reading the schema would parse that
// definition at every visit.
std::string RepeatedLongSchemaBook(int visits, int sqlBytes);

// A book of the three tables whose schema holds one more row, a record whose first values claim
// sizes near 2^63 bytes each: summed, they wrap around to just before the record.
std::string HugeValueSizesInSchemaBook();

// The definition of a partial index of the entries of about `bytes`, as a tool may write it.
std::string LongPartialIndex(const std::string& name, int bytes);

// A book whose schema holds `indexes` partial indexes of the entries, each a definition of about
// `bytesEach` listing terms of `nesting` operators "~" before a 1 (none: a plain list of 1s):
// SQLite keeps a node of some 72 bytes for each operator and term while the book is open. With
// `longTexts`, as many entries whose full names are 15 MiB long: a book large enough for SQLite
// to be allowed that memory.
std::string HeavySchemaBook(int indexes, int bytesEach, int nesting, int longTexts = 0);

// A book that is allowed all it costs, and takes a while at every step of its open: the heavy
// schema above (10 indexes of 99.9 KB, terms 64 deep) beside three texts of 15 MiB, and rows up to
// 1,800,000 of the row alone in both tables (600,000 opened within the quarter of a second a test
// waits on a fast machine).
std::string SlowBook();

// A book of `rows` entries each in a block of rows of its own (rows 1, 1025, 2049, ...).
std::string ScatteredRowsBook(int rows);

// A book of 16 KiB with one entry and both row counts at 10,000,002: ten million empty rows shown.
std::string EmptyRowCountsBook();

// A book of entries 1 .. `rows` (and as many lines of ledger_copies with `copiesToo`) whose records
// hold the row alone, the other columns reading as NULL, as a tool leaves rows it inserted before
// adding the other columns with ALTER TABLE: the smallest rows a table of SQLite's keeps.
std::string DenseRowsBook(int rows, bool copiesToo);

// A book of one entry whose full name is `bytes` long.
std::string LongTextBook(int bytes);

// Ten partial indexes of 99.9 KB of terms nested 64 deep, and 730 entries each in a block of its
// own.
std::string HeavySchemaAndScatteredRowsBook();

// A book of the three tables with one more schema row: `type`, `name`, the table it belongs to and
// its SQL, its root an empty page of `rootKind` (0x0D a table, 0x0A an index) or 0 with none.
std::string BookWithDefinition(const std::string& type, const std::string& name,
                               const std::string& table, const std::string& sql, int rootKind);

// The entries' schema row of type "table", with its root page, whose definition makes a virtual
// table ("CREATE VIRTUAL TABLE entries USING fts5(...)").
std::string VirtualEntriesBook();

// Definitions as tools write them: an index of the entries on `columns` expressions, a view of a
// compound SELECT of `terms` terms, a trigger of about `bytes`.
std::string WideIndex(const std::string& name, int columns);
std::string UnionView(const std::string& name, int terms);
std::string LongTrigger(const std::string& name, int bytes);

}  // namespace crafted
