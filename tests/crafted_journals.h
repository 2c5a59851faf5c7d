// Books of the program's own format whose journal a tool filled so that reading it would cost far
// more than its size if the reader's work grew with anything but the lines it reads: many
// reversals naming one large operation, an author of its own for every operation, entries whose
// identities share their leading bits, a great many small operations. Each is the program's empty
// book changed by SQL, as a tool changes one; all valid as the book's format goes. Used by the
// tests, the benchmarks (their cost of opening) and as seeds of the book fuzzer.
#pragma once

#include <string>

namespace crafted {

// The program's empty book changed by `sql`, run by SQLite as the program loads it: its bytes
// (empty where SQLite refuses the SQL). The book is made in a temporary file, removed again.
std::string ChangedEmptyBook(const std::string& sql);

// `entries` entries and a reset of their three empty cells each (postings of a change of 0, as a
// reset of a fresh register writes them), then `reversals` tools' "Сторно" naming that reset, each
// changing the last entry's third contribution by 5 (there and back): none takes the reset back.
// The last entry's identity sorts after every other.
std::string FalseReversalsBook(int entries, int reversals);

// One entry and `operations` amounts added to it, each by an author of its own.
std::string AuthorsBook(int operations);

// `entries` entries whose identities share their first 64 bits (the rest random).
std::string SharedLeadingBitsBook(int entries);

// One entry and `operations` amounts of 1 added to it, one posting each.
std::string SmallOperationsBook(int operations);

}  // namespace crafted
