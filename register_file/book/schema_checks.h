// The checks that a file is a book of the format (format.h): its identity from its header, what
// each row of its schema defines read from its SQL before SQLite parses any of it, and its tables'
// structure as SQLite describes it. A book is recognised by its structure, never by the text of
// its definitions (but for the journal's view), so that any tool that keeps the tables keeps the
// book readable.
#pragma once

#include "book/format.h"

namespace regfile::book {

class ReadConnection;
struct PageLayout;

// The application id, the format version and the text encoding; returns the version (1 to 3).
// Raises reg::Exception saying what the file is instead.
int CheckIdentity(const ReadConnection& db);

// Before SQLite reads anything of a walked book (`layout`, CheckPages): its identity from its
// header, then what each row of its schema defines, from the row's SQL tokenised as SQLite's
// parser reads its first words: no view, trigger or virtual table, no table but those of its
// version and SQLite's own, each row's type and name those of its definition, a table's or an
// index's root a page; the journal's view of version 3 only as the program defines it. Raises reg::Exception naming the first object that breaks one. A definition
// that is none of these (not SQL SQLite takes) is left to SQLite to refuse.
void CheckDefinitions(const PageLayout& layout);

// The tables of that version with their columns in order, each column's declared type, NOT NULL
// and primary key, the row's number the table's own; no other table. Indexes and SQLite's
// statistics are allowed. Raises reg::Exception naming what differs.
void CheckStructure(const ReadConnection& db, int version);

}  // namespace regfile::book
