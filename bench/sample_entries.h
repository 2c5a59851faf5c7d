// The register the benchmarks measure: entries as a bookkeeper types them.
#pragma once

#include <cstdint>
#include <memory>

#include "register/register_state.h"

// What the sample's journal holds: nothing (as a book of the first version, or one whose journal
// a tool emptied), or one "Остаток" operation leading to every balance (3 postings an entry),
// already saved, as such a book holds it once saved again; or, for OnePosting, the first
// contribution's balance alone (one posting an entry; the other two contributions empty).
enum class SampleJournal { None, Balances, OnePosting };

// n entries: a full name and an origin of 10 to 30 Cyrillic letters in words, two dates of 10
// characters, and three contributions between -100000 and 100000; registered, copied to the
// ledger by a change of page, amounts set. The same entries at every call.
std::unique_ptr<reg::Register> SampleEntries(int64_t n, SampleJournal journal = SampleJournal::None);
