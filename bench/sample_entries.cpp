/*
 * Builds the sample by driving the register's own handlers in the order a user would, then
 * replaces the journal those steps left with the one asked for. All values come from one generator
 * with a fixed seed, so an added or moved draw changes every later one.
 */
#include "sample_entries.h"

#include <cstdio>
#include <random>
#include <string>

#include "register/conversions.h"

std::unique_ptr<reg::Register> SampleEntries(int64_t n, SampleJournal journal) {
  auto r = std::make_unique<reg::Register>();
  r->FormCreate("16.12.2026");
  std::mt19937 rng(42);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto words = [&] {
    std::string t(pick(10, 30), ' ');
    int word = 0;
    for (char& c : t) {
      // A blank can come only after three letters, then one time in eight; the letter after it is
      // a capital.
      if (word > 2 && pick(0, 7) == 0) {
        word = 0;  // a blank between words
      } else {
        c = static_cast<char>(word == 0 ? 0xC0 + pick(0, 31) : 0xE0 + pick(0, 31));
        ++word;
      }
    }
    return t;
  };
  auto date = [&] {
    char d[16];
    std::snprintf(d, sizeof d, "%02d.%02d.%04d", pick(1, 28), pick(1, 12), pick(1990, 2026));
    return std::string(d);
  };
  for (int64_t i = 0; i < n; ++i) {
    const std::string a = words(), b = words(), c = date(), d = date();
    r->Button1Click({a, b, c, d});
  }
  r->TabbedNotebook1Change();
  for (int32_t row = 1; row <= n; ++row)
    for (int32_t c = 3; c <= 5; ++c)
      r->StringGrid2.SetCells(c, row, reg::IntToStr(pick(-100000, 100000)));
  // Emptied after all the draws, so the amounts left in column 3 equal those of the other samples.
  if (journal == SampleJournal::OnePosting) {
    for (int32_t row = 1; row <= n; ++row)
      for (int32_t c = 4; c <= 5; ++c) r->StringGrid2.SetCells(c, row, "");
  }
  // Drops whatever the steps above posted, so that the balances are appended to an empty journal.
  r->journal = reg::Journal();
  if (journal != SampleJournal::None) r->AppendBalancesFound();
  r->JournalSaved();
  return r;
}
