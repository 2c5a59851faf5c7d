// Figures for books: save and open at 10^3, 10^5 and 10^6 entries, the walk of the pages alone at
// 10^6, ten amounts saved into a book of 10^5 and 10^6 entries, and the same taking in 1,000
// operations of another copy of the program, the sqlite3 tool importing the same rows from CSV as a reference, the time to refuse each
// kind of crafted book, and the peak memory of an open against the same register built by
// registrations (each measured in a process of its own).
//   bench_book [Google Benchmark flags]
//   bench_book --peak register|open N BOOK   (one process of the memory comparison)
//   bench_book --crafted                     (each crafted book's time and peak memory, opened
//                                             each in a process of its own)
//   bench_book --open-crafted BOOK           (one process of those)
//   bench_book --write-sample N none|balances|one-posting BOOK, --open BOOK,
//   bench_book --save-opened BOOK COPY       (the sample book written, opened, opened and saved
//                                             whole: each a process of its own for a profiler)
//   bench_book --save-reset BOOK             (a book opened, reset and saved in place, likewise)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "crafted_books.h"
#include "crafted_kinds.h"
#include "register/conversions.h"
#include "register/cp1251.h"
#include "register/errors.h"
#include "register/month_charge.h"
#include "register/register_state.h"
#include "register_file/book/book.h"
#include "register_file/book/sqlite_api.h"
#include "register_file/book/structure.h"

#include "sample_entries.h"

namespace {

std::string Temp(const char* suffix) {
  return "/tmp/register-bench-" + std::to_string(::getpid()) + suffix;
}

void PerEntry(benchmark::State& state) {
  state.counters["per_entry"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Second argument: 0 for a book without a journal, 1 for one whose journal leads to every
// balance (three postings an entry), 2 for one posting an entry (the first contribution alone).
SampleJournal JournalOf(const benchmark::State& state) {
  switch (state.range(1)) {
    case 1: return SampleJournal::Balances;
    case 2: return SampleJournal::OnePosting;
    default: return SampleJournal::None;
  }
}

void BM_SaveBook(benchmark::State& state) {
  const auto r = SampleEntries(state.range(0), JournalOf(state));
  const std::string path = Temp(".bdx");
  for (auto _ : state) regfile::book::SaveBook(*r, path);
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  state.counters["file_MB"] = static_cast<double>(f.tellg()) / 1e6;
  std::remove(path.c_str());
  PerEntry(state);
}

void BM_OpenBook(benchmark::State& state) {
  const std::string path = Temp(".bdx");
  regfile::book::SaveBook(*SampleEntries(state.range(0), JournalOf(state)), path);
  for (auto _ : state) {
    state.PauseTiming();
    auto r = std::make_unique<reg::Register>();
    r->FormCreate("16.12.2026");
    state.ResumeTiming();
    regfile::book::OpenBook(*r, path);
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
  std::remove(path.c_str());
  PerEntry(state);
}

// The sqlite3 command-line tool importing the same rows from a CSV file into the same tables.
void BM_Sqlite3ToolImport(benchmark::State& state) {
  const auto r = SampleEntries(state.range(0));
  const std::string book = Temp(".bdx"), csv = Temp(".csv"), db = Temp(".db");
  regfile::book::SaveBook(*r, book);
  // The tables' definitions, from the book itself; the rows as the book holds them.
  // (The entries were all copied to the ledger: ledger_copies is empty.)
  const std::string dump = "sqlite3 -batch " + book +
                           " \"SELECT sql || ';' FROM sqlite_schema\" > " + db + ".sql && " +
                           "sqlite3 -batch -csv " + book + " \"SELECT * FROM entries\" > " + csv +
                           " && sqlite3 -batch -csv " + book + " \"SELECT * FROM book\" > " + csv +
                           ".book";
  if (std::system(dump.c_str()) != 0) {
    state.SkipWithError("the sqlite3 tool is missing");
    return;
  }
  const std::string import = "sqlite3 -batch " + db + " \".read " + db + ".sql\" \".import --csv " +
                             csv + " entries\" \".import --csv " + csv + ".book book\"";
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(db.c_str());
    state.ResumeTiming();
    if (std::system(import.c_str()) != 0) state.SkipWithError("the import failed");
  }
  for (const std::string& f : {book, csv, csv + ".book", db, db + ".sql"}) std::remove(f.c_str());
  PerEntry(state);
}

// The walk of the pages before SQLite reads a book (CheckPages), alone: the part of the open
// above (BM_OpenBook, the same book) that the structure check adds.
void BM_CheckPages(benchmark::State& state) {
  const std::string path = Temp(".bdx");
  regfile::book::SaveBook(*SampleEntries(state.range(0)), path);
  for (auto _ : state) {
    std::unique_ptr<regfile::SharedFile> file;
    regfile::Check(regfile::SystemFiles().OpenForReading(path, file));
    regfile::book::CommittedBook book(*file, nullptr);
    benchmark::DoNotOptimize(regfile::book::CheckPages(book));
    file->Close();
  }
  std::remove(path.c_str());
  PerEntry(state);
}

// A window that opened the book `path` of its own.
struct Window {
  reg::Register r;
  regfile::book::BookLink link;
  explicit Window(const std::string& path) {
    r.FormCreate("16.12.2026");
    regfile::book::OpenBook(r, path, link);
  }
  // `count` amounts added to the first contribution of rows spread over `entries` rows.
  void Pay(int count, int64_t entries, int& turn) {
    for (int i = 0; i < count; ++i, ++turn)
      r.Button2Click(std::to_string(1 + (int64_t{turn} * 7919) % entries), 0, "1");
  }
};

// Saving ten amounts, added since the window opened or saved its book of n entries, into that
// book: SQLite's transaction on the file in place (the walk of the pages as it reads them, the
// ten rows, the journal's ten lines, the commit flushed), not the whole book.
void BM_SaveOperations(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string path = Temp(".bdx");
  regfile::book::SaveBook(*SampleEntries(n, SampleJournal::Balances), path);
  Window w(path);
  int turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.Pay(10, n, turn);
    state.ResumeTiming();
    regfile::book::SaveBook(w.r, path, w.link);
  }
  std::remove(path.c_str());
}

// The same save where another copy of the program saved 1,000 amounts into the book since the
// window last saved it: the ten applied on top of theirs, then the book read back into the window
// (its tables and journal, the others' operations with them).
void BM_MergeOthersOperations(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string path = Temp(".bdx");
  regfile::book::SaveBook(*SampleEntries(n, SampleJournal::Balances), path);
  Window mine(path), other(path);
  int turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    other.Pay(1000, n, turn);
    regfile::book::SaveBook(other.r, path, other.link);
    mine.Pay(10, n, turn);
    state.ResumeTiming();
    const regfile::book::SaveOutcome outcome = regfile::book::SaveBook(mine.r, path, mine.link);
    if (outcome.othersOperations < 1000) state.SkipWithError("the others' operations were not taken in");
  }
  std::remove(path.c_str());
}

// A reset of every entry of a book of n entries (one posting each), made in the window that
// opened the book, saved into it: n postings applied and written in one pass. Against BM_SaveBook
// of the same book, written whole.
void BM_SaveReset(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string original = Temp("-reset.bdx"), path = Temp(".bdx");
  regfile::book::SaveBook(*SampleEntries(n, SampleJournal::OnePosting), original);
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(path.c_str());
    {
      std::ifstream from(original, std::ios::binary);
      std::ofstream to(path, std::ios::binary);
      to << from.rdbuf();
    }
    auto w = std::make_unique<Window>(path);
    w->r.Button3Click();
    state.ResumeTiming();
    regfile::book::SaveBook(w->r, path, w->link);
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  std::remove(original.c_str());
  std::remove(path.c_str());
  PerEntry(state);
}

// A month's dues charged to every member of a book of n entries (three postings each), in the
// window that opened the book, saved into it. (The members' dates are cleared in the window first,
// so that every one of them is charged: that change is not saved.)
void BM_SaveMonthCharge(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string original = Temp("-charge.bdx"), path = Temp(".bdx");
  regfile::book::SaveBook(*SampleEntries(n, SampleJournal::OnePosting), original);
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(path.c_str());
    {
      std::ifstream from(original, std::ios::binary);
      std::ofstream to(path, std::ios::binary);
      to << from.rdbuf();
    }
    auto w = std::make_unique<Window>(path);
    for (int32_t row = 1; row <= n; ++row) {
      w->r.StringGrid1.SetCells(3, row, "");
      w->r.StringGrid1.SetCells(4, row, "");
    }
    w->r.ChargeMonth(reg::PlanMonthCharge(w->r, {2026, 3}, {100, 200, 300}));
    state.ResumeTiming();
    regfile::book::SaveBook(w->r, path, w->link);
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  std::remove(original.c_str());
  std::remove(path.c_str());
  PerEntry(state);
}

// The book a saved reset leaves, written whole: the window of BM_SaveReset after its reset, saved
// as a new book of its own (its tables and its whole journal, the reset's postings among them).
// The time of writing the whole book that BM_SaveReset's transaction in place is held against.
void BM_SaveResetWhole(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string original = Temp("-reset.bdx"), path = Temp(".bdx");
  regfile::book::SaveBook(*SampleEntries(n, SampleJournal::OnePosting), original);
  auto w = std::make_unique<Window>(original);
  w->r.Button3Click();
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(path.c_str());
    state.ResumeTiming();
    regfile::book::SaveBook(w->r, path);
  }
  {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    state.counters["file_MB"] = static_cast<double>(f.tellg()) / 1e6;
  }
  w.reset();
  std::remove(original.c_str());
  std::remove(path.c_str());
  PerEntry(state);
}

// A book made by SQLite: the program's tables with `extra` statements run over them.
void ToolBook(const std::string& path, const std::string& extra) {
  std::remove(path.c_str());
  regfile::book::SaveBook(*SampleEntries(3), path);
  const regfile::sqlite::Api& sql = regfile::sqlite::Load();
  sqlite3* db = nullptr;
  sql.open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sql.exec(db, extra.c_str(), nullptr, nullptr, nullptr);
  sql.close_v2(db);
}

// Opening a crafted book until it is refused: 300 entries sharing one 1 MiB chain of text pages
// (arg 0), the same with 1 GiB of nothing after its pages (arg 1), schema pages pointing 60 times
// at the next, 10 levels deep (arg 2), a schema page of a 99 KB index reached 60 times (arg 3),
// 40 partial indexes of 99 KB (arg 4), 4,200 indexes (arg 5).
void BM_RefuseCraftedBook(benchmark::State& state) {
  const std::string path = Temp(".bdx");
  auto write = [&](const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  std::string sql = "BEGIN;";
  switch (state.range(0)) {
    case 0:
      write(crafted::SharedOverflowBook(300, 1 << 20));
      break;
    case 1:
      write(crafted::SharedOverflowBook(300, 1 << 20));
      if (::truncate(path.c_str(), static_cast<off_t>(crafted::SharedOverflowBook(300, 1 << 20).size()) +
                                       (off_t{1} << 30)) != 0) {
        state.SkipWithError("no room for the tail");
      }
      break;
    case 2:
      write(crafted::RepeatedSchemaBook(10));
      break;
    case 3:
      write(crafted::RepeatedLongSchemaBook(60, 99'000));
      break;
    case 4:
      for (int i = 0; i < 40; ++i) {
        sql += crafted::LongPartialIndex(std::string(1, 'p').append(std::to_string(i)), 99'000);
        sql += ';';
      }
      ToolBook(path, sql + "COMMIT;");
      break;
    default:
      for (int i = 0; i < 4200; ++i) sql += "CREATE INDEX i" + std::to_string(i) + " ON entries (number);";
      ToolBook(path, sql + "COMMIT;");
      break;
  }
  reg::Register r;
  r.FormCreate("16.12.2026");
  for (auto _ : state) {
    try {
      regfile::book::OpenBook(r, path);
      state.SkipWithError("the crafted book was not refused");
    } catch (const reg::Exception&) {
    }
  }
  std::remove(path.c_str());
}

// Wall-clock time throughout: a save's figure includes flushing the file to the disk, and the
// import's is another process's.
BENCHMARK(BM_SaveBook)
    ->Args({1000, 0})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({1000000, 2})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenBook)
    ->Args({1000, 0})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({1000000, 2})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CheckPages)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveOperations)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MergeOthersOperations)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SaveReset)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SaveMonthCharge)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SaveResetWhole)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_RefuseCraftedBook)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite3ToolImport)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Peak resident memory of this process, in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--crafted") == 0)
    return bench::PrintCraftedFigures(argv[0], "the reader (OpenBook)");
  if (argc == 3 && std::strcmp(argv[1], "--open-crafted") == 0) {
    regfile::sqlite::Load();  // the library, loaded before a program's first book
    auto r = std::make_unique<reg::Register>();
    r->FormCreate("16.12.2026");
    bench::ResetPeak();
    const long before = bench::RssKiB();
    const auto start = std::chrono::steady_clock::now();
    std::string outcome = "opened";
    try {
      regfile::book::OpenBook(*r, argv[2]);
    } catch (const reg::Exception& e) {
      outcome = e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message()) : e.Utf8Message();
    } catch (const std::bad_alloc&) {
      outcome = "Out of memory";
    }
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    std::printf("%s\n", bench::CraftedLine(bench::PeakKiB() - before, ms.count(), outcome).c_str());
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "--peak") == 0) {
    const int64_t n = std::atoll(argv[3]);
    if (std::strcmp(argv[2], "register") == 0) {
      const auto r = SampleEntries(n);
      std::printf("%ld\n", PeakKiB());
      regfile::book::SaveBook(*r, argv[4]);  // the book the other process opens
      return 0;
    }
    auto r = std::make_unique<reg::Register>();
    r->FormCreate("16.12.2026");
    regfile::book::OpenBook(*r, argv[4]);
    std::printf("%ld\n", PeakKiB());
    return 0;
  }
  // The sample book of the benchmarks written to a file, for a profiler to open in a process of
  // its own: --write-sample N none|balances|one-posting FILE.
  if (argc == 5 && std::strcmp(argv[1], "--write-sample") == 0) {
    const SampleJournal journal = std::strcmp(argv[3], "balances") == 0      ? SampleJournal::Balances
                                  : std::strcmp(argv[3], "one-posting") == 0 ? SampleJournal::OnePosting
                                                                              : SampleJournal::None;
    regfile::book::SaveBook(*SampleEntries(std::atoll(argv[2]), journal), argv[4]);
    return 0;
  }
  // A book opened then saved whole under another name, for a profiler: --save-opened BOOK COPY.
  if (argc == 4 && std::strcmp(argv[1], "--save-opened") == 0) {
    auto r = std::make_unique<reg::Register>();
    r->FormCreate("16.12.2026");
    regfile::book::OpenBook(*r, argv[2]);
    regfile::book::SaveBook(*r, argv[3]);
    return 0;
  }
  // A book opened, every entry reset, and the reset saved into it, for a profiler: --save-reset
  // BOOK (the book is changed).
  if (argc == 3 && std::strcmp(argv[1], "--save-reset") == 0) {
    Window w(argv[2]);
    w.r.Button3Click();
    regfile::book::SaveBook(w.r, argv[2], w.link);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--open") == 0) {
    auto r = std::make_unique<reg::Register>();
    r->FormCreate("16.12.2026");
    regfile::book::OpenBook(*r, argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
