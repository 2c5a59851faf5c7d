// The crafted books whose cost of opening the benchmarks print (tests/crafted_books.h): each
// written to a file, then opened in a process of its own, so that the peak memory of one open is
// not hidden by memory an earlier one left to the allocator.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct CraftedKind {
  const char* name;
  std::function<std::string()> bytes;
};

const std::vector<CraftedKind>& CraftedKinds();

// Resident memory of this process now, and its peak since the last ResetPeak, in KiB.
long RssKiB();
long PeakKiB();
void ResetPeak();

// What the process `self --open-crafted FILE` prints for a book it opened: the growth of the peak
// memory in KiB, the wall-clock milliseconds and the outcome (the failure's message, or "opened").
std::string CraftedLine(long growthKiB, double ms, const std::string& outcome);

// Writes each kind to a temporary file, runs `self --open-crafted FILE` for it and prints a table:
// the kind, the file's size, the time to open or refuse it, the growth of the peak memory, and the
// outcome. `where` names what opened them (the reader, the window).
int PrintCraftedFigures(const char* self, const char* where);

}  // namespace bench
