// Figures for the register's commands and its file, printed by Google Benchmark.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "alloc_counter.h"
#include "register/arena.h"
#include "register/conversions.h"
#include "register/cp1251.h"
#include "register/member_search.h"
#include "register/month_charge.h"
#include "register/register_state.h"
#include "register_file/records/commands.h"
#include "sample_entries.h"

namespace {

// Texts of typical length: a name of 20 characters, origin and dates of 10.
struct Typical {
  std::string name = std::string(20, '\xC8');  // 20 Cyrillic letters in Windows-1251
  std::string origin = std::string(10, '\xDF');
  std::string entry = "01.02.2009", exit = "15.06.2010";
};

std::unique_ptr<reg::Register> Filled(int64_t entries) {
  auto r = std::make_unique<reg::Register>();
  r->FormCreate("16.12.2026");
  Typical t;
  for (int64_t i = 0; i < entries; ++i) r->Button1Click({t.name, t.origin, t.entry, t.exit});
  return r;
}

// Steady state: the memory for the entries was taken from the system once before (an untimed
// first fill); the first growth of the process is BM_MemoryPerEntry's fresh_ns_per_entry.
void BM_Registration(benchmark::State& state) {
  const int64_t n = state.range(0);
  Typical t;
  Filled(n).reset();
  for (auto _ : state) {
    state.PauseTiming();
    auto r = std::make_unique<reg::Register>();
    r->FormCreate("16.12.2026");
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) r->Button1Click({t.name, t.origin, t.entry, t.exit});
    benchmark::DoNotOptimize(r->StringGrid1.RowCount());
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
  state.counters["per_entry"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// The first copy after the entries were registered: every row is new to the contributions table.
void BM_MirrorCopyFirst(benchmark::State& state) {
  auto r = Filled(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t row = 1; row < r->StringGrid2.RowCount(); ++row)
      for (int32_t c = 0; c < 3; ++c) r->StringGrid2.SetCells(c, row, "");
    state.ResumeTiming();
    r->TabbedNotebook1Change();
  }
}

// Every later page switch: the contributions table already mirrors the register.
void BM_MirrorCopyAgain(benchmark::State& state) {
  auto r = Filled(state.range(0));
  r->TabbedNotebook1Change();
  for (auto _ : state) r->TabbedNotebook1Change();
}

void BM_Reset(benchmark::State& state) {
  auto r = Filled(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    r->StringGrid2.SetCells(3, 1, "-100");
    state.ResumeTiming();
    r->Button3Click();
  }
}

void BM_ResetAfterDues(benchmark::State& state) {
  auto r = Filled(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t row = 1; row < r->StringGrid2.RowCount(); ++row)
      r->StringGrid2.SetCells(3, row, "-1");
    state.ResumeTiming();
    r->Button3Click();
  }
}

// A reset of every entry's dues and its undo (Ctrl+Z): the journal's bytes for each of the reset's
// postings, and the time of the undo alone.
void BM_UndoReset(benchmark::State& state) {
  auto r = Filled(state.range(0));
  double bytesPerPosting = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t before = r->journal.MemoryBytes();
    r->Button3Click();
    const std::size_t op = r->journal.Size() - 1;
    const double postings =
        static_cast<double>(r->journal.EndPosting(op) - r->journal.FirstPosting(op));
    bytesPerPosting = static_cast<double>(r->journal.MemoryBytes() - before) / postings;
    state.ResumeTiming();
    r->Undo();
  }
  state.counters["reset_bytes_per_posting"] = bytesPerPosting;
}

void BM_AddAmount(benchmark::State& state) {
  auto r = Filled(state.range(0));
  const std::string row = std::to_string(state.range(0) / 2);
  for (auto _ : state) r->Button2Click(row, 1, "1");
}

std::string TempFile() {
  return "/tmp/register-bench-" + std::to_string(::getpid()) + ".bd";
}

void BM_Save9(benchmark::State& state) {
  auto r = Filled(9);
  const std::string path = TempFile();
  for (auto _ : state) regfile::SaveRegister(r->StringGrid1, path);
  std::remove(path.c_str());
}

void BM_Open9(benchmark::State& state) {
  auto r = Filled(9);
  const std::string path = TempFile();
  regfile::SaveRegister(r->StringGrid1, path);
  for (auto _ : state) regfile::OpenRegister(r->StringGrid1, path);
  std::remove(path.c_str());
}

void BM_StrToInt(benchmark::State& state) {
  const std::string texts[] = {"0", "-100", "2147483647", " 42", "$1F", "-2147483648"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(reg::StrToInt(texts[i]));
    i = (i + 1) % 6;
  }
}

void BM_IntToStr(benchmark::State& state) {
  int32_t v = -300;
  for (auto _ : state) benchmark::DoNotOptimize(reg::IntToStr(v++));
}

long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Memory of both tables per entry after the registrations and one page switch, two ways:
// counted allocations (bytes handed out by the tables' arena plus the general heap, with its
// rounding) and the growth of the resident size. It runs first, in a fresh process, so its fill
// also gives the cost of a registration while the process still takes new memory from the system.
// What "Член" does at each key: the first 50 members a text names, in their order, among 10^6
// entries of names and places of 10 to 30 Cyrillic letters in words. The texts: a name only the
// last row holds (every row read, its name and place), a text no row holds, two letters (names
// beginning with them, found within some 50,000 rows), one letter (within some 1,600).
void BM_FindMembers(benchmark::State& state) {
  static std::unique_ptr<reg::Register> r;
  if (!r) {
    r = SampleEntries(1'000'000);
    r->StringGrid2.SetCells(1, r->StringGrid2.RowCount() - 1,
                            reg::cp1251::FromUtf8("Последний Член"));
  }
  const char* const texts[] = {"последний", "щщщщ", "ко", "а"};
  const std::string text = reg::cp1251::FromUtf8(texts[state.range(0)]);
  std::size_t found = 0;
  for (auto _ : state) {
    const reg::MembersFound members = reg::FindMembers(r->StringGrid2, text, 50);
    found = members.members.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(std::string(texts[state.range(0)]) + ": " + std::to_string(found) + " found");
}

void BM_MemoryPerEntry(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    const std::size_t heap = bench::LiveHeapBytes(), arena = reg::arena::BytesInUse();
    const long resident = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    auto r = Filled(n);
    const auto filled = std::chrono::steady_clock::now();
    r->TabbedNotebook1Change();
    const double counted = static_cast<double>(bench::LiveHeapBytes() - heap) +
                           static_cast<double>(reg::arena::BytesInUse() - arena);
    state.counters["counted_bytes_per_entry"] = counted / n;
    state.counters["resident_bytes_per_entry"] =
        static_cast<double>(ResidentBytes() - resident) / n;
    state.counters["fresh_ns_per_entry"] =
        std::chrono::duration<double, std::nano>(filled - start).count() / n;
  }
}

}  // namespace

#define SIZES ->Arg(1'000)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)
// "Начислить взносы...": the plan (every member's two dates read, the journal's registrations of
// the month looked for) and the charge booked, three postings a member, on members who all stay.
std::unique_ptr<reg::Register> Staying(int64_t entries) {
  auto r = std::make_unique<reg::Register>();
  r->FormCreate("16.12.2026");
  r->Clock = [] { return reg::LocalTime{reg::DaysFromCivil(2026, 2, 10) * 86400, 180}; };
  Typical t;
  for (int64_t i = 0; i < entries; ++i) r->Button1Click({t.name, t.origin, t.entry, ""});
  return r;
}

void BM_PlanMonthCharge(benchmark::State& state) {
  const auto r = Staying(state.range(0));
  for (auto _ : state) {
    const reg::ChargePlan plan = reg::PlanMonthCharge(*r, {2026, 3}, {100, 200, 300});
    benchmark::DoNotOptimize(plan.total);
  }
}

void BM_ChargeMonth(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto r = Staying(state.range(0));
    state.ResumeTiming();
    r->ChargeMonth(reg::PlanMonthCharge(*r, {2026, 3}, {100, 200, 300}));
    benchmark::DoNotOptimize(r->journal.PostingCount());
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_PlanMonthCharge)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChargeMonth)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerEntry)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Registration) SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorCopyFirst) SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorCopyAgain) SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reset) SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResetAfterDues) SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddAmount)->Arg(1'000'000);
BENCHMARK(BM_UndoReset)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrToInt);
BENCHMARK(BM_FindMembers)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntToStr);

BENCHMARK_MAIN();
