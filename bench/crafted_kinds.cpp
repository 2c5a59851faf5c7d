/*
 * Holds the table of crafted books and measures what opening each of them costs. The parent
 * process walks the table, writes each book to one temporary file and starts its own program again
 * with --open-crafted. That child measures its time and memory and prints a single line, which the
 * parent parses back into a row of the printed table. The line's layout is therefore shared by
 * CraftedLine, which writes it, and PrintCraftedFigures, which scans it: change both together.
 */
#include "crafted_kinds.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "crafted_books.h"
#include "crafted_journals.h"

namespace bench {

// The order here is the order of the printed rows, and some names ("the same", "the two above")
// lean on the rows before them, so a kind can't be moved alone. Each entry holds a function, not
// bytes: a book is built only when its turn comes.
const std::vector<CraftedKind>& CraftedKinds() {
  static const std::vector<CraftedKind> kinds = {
      {"300 entries sharing one 1 MiB chain of text pages",
       [] { return crafted::SharedOverflowBook(300, 1 << 20); }},
      {"schema pages pointing 60 times at the next, 10 deep",
       [] { return crafted::RepeatedSchemaBook(10); }},
      {"a 99 KB index definition reached 60 times",
       [] { return crafted::RepeatedLongSchemaBook(60, 99'000); }},
      {"10 partial indexes of 99.9 KB, terms 64 deep",
       [] { return crafted::HeavySchemaBook(10, 99'900, 64); }},
      {"10 partial indexes of 99.9 KB, lists of 1s",
       [] { return crafted::HeavySchemaBook(10, 99'900, 0); }},
      {"the same beside three texts of 15 MiB",
       [] { return crafted::HeavySchemaBook(10, 99'900, 64, 3); }},
      {"the same with rows 4..600,000 of the row alone", [] { return crafted::SlowBook(); }},
      {"730 entries each in a block of its own", [] { return crafted::ScatteredRowsBook(730); }},
      {"the two above in one book", [] { return crafted::HeavySchemaAndScatteredRowsBook(); }},
      {"one entry, both row counts 10^7", [] { return crafted::EmptyRowCountsBook(); }},
      {"rows 1..600,000 of the row alone, both tables",
       [] { return crafted::DenseRowsBook(600'000, true); }},
      {"one text of 16 MiB", [] { return crafted::LongTextBook((16 << 20) - 16); }},
      {"a partial index of 126 KB",
       [] {
         return crafted::BookWithDefinition("index", "long", "entries",
                                            crafted::LongPartialIndex("long", 126'000), 0x0A);
       }},
      {"an index of 101 columns",
       [] {
         return crafted::BookWithDefinition("index", "wide", "entries",
                                            crafted::WideIndex("wide", 101), 0x0A);
       }},
      {"a view of 5 UNION terms",
       [] { return crafted::BookWithDefinition("view", "v", "v", crafted::UnionView("v", 5), 0); }},
      {"a trigger of 100.5 KB",
       [] {
         return crafted::BookWithDefinition("trigger", "t", "entries",
                                            crafted::LongTrigger("t", 100'500), 0);
       }},
      {"entries' table row making a virtual table", [] { return crafted::VirtualEntriesBook(); }},
      // Journals a tool filled: each costs what its lines do.
      {"a reset of 300,000 cells, 100,000 false reversals",
       [] { return crafted::FalseReversalsBook(100'000, 100'000); }},
      {"100,000 amounts, each by an author of its own", [] { return crafted::AuthorsBook(100'000); }},
      {"10^6 entries whose identities share 64 bits",
       [] { return crafted::SharedLeadingBitsBook(1'000'000); }},
      {"10^6 amounts of one posting each", [] { return crafted::SmallOperationsBook(1'000'000); }},
  };
  return kinds;
}

namespace {

// The field is given with its colon, and the number after it is read by atol, which skips the
// padding and stops at the unit: "VmRSS:   5120 kB" gives 5120. The result is -1 when no line
// starts with the field.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = field;
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return -1;
}

}  // namespace

long RssKiB() {
  return StatusKiB("VmRSS:");
}

long PeakKiB() {
  return StatusKiB("VmHWM:");
}

// Linux takes a 5 written here as the order to lower the peak (VmHWM) to the present resident
// size. Without it, the peak of the program's start would count towards the book.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Line breaks in the outcome become spaces because the parent reads just one line; a message of
// several lines would otherwise be cut at its first.
std::string CraftedLine(long growthKiB, double ms, const std::string& outcome) {
  std::string line = std::to_string(growthKiB) + " " + std::to_string(ms) + " ";
  for (char c : outcome) line += c == '\n' ? ' ' : c;
  return line;
}

int PrintCraftedFigures(const char* self, const char* where) {
  std::printf("Crafted books opened by %s, each in a process of its own:\n", where);
  std::printf("%-52s %10s %10s %12s  %s\n", "book", "file", "time", "peak growth", "outcome");
  const std::string path = "/tmp/register-bench-crafted-" + std::to_string(::getpid()) + ".bdx";
  for (const CraftedKind& kind : CraftedKinds()) {
    const std::string bytes = kind.bytes();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the child opens the file.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string command = std::string(self) + " --open-crafted " + path;
    FILE* child = ::popen(command.c_str(), "r");
    char buffer[2048] = {};
    const bool got = child && std::fgets(buffer, sizeof buffer, child);
    // Waits for the child to end, so the next book never overwrites a file still being read.
    if (child) ::pclose(child);
    long kib = -1;
    double ms = -1;
    int used = 0;
    // %n isn't counted in sscanf's result, so 2 means both numbers were read; `used` is then where
    // the outcome begins. For "2048 15.5 opened" it is 10.
    if (!got || std::sscanf(buffer, "%ld %lf %n", &kib, &ms, &used) < 2) {
      std::printf("%-52s  the opening process printed nothing\n", kind.name);
      continue;
    }
    std::string outcome = buffer + used;
    if (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
    // The file's size is in units of 1000 bytes, the growth in units of 1024 KiB: 2048 KiB prints
    // as 2.0 MiB.
    std::printf("%-52s %7.1f KB %7.1f ms %8.1f MiB  %s\n", kind.name,
                static_cast<double>(bytes.size()) / 1000, ms, static_cast<double>(kib) / 1024,
                outcome.c_str());
  }
  std::remove(path.c_str());
  return 0;
}

}  // namespace bench
