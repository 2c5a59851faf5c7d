// Books made page by page, for what SQLite's own writer never makes: pages that several parents
// share. Each is valid as far as SQLite's checks of a single page go. Used by the tests and as
// seeds of the book fuzzer.
#pragma once

#include <string>

namespace crafted {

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

}  // namespace crafted
