// The windows' recovery files: what keeping each unsaved operation on the disk costs a command
// (one payment appended and flushed), what a reset of a large register writes, how fast a left
// file is read back, and what taking it costs a window of 10^6 entries, also for a hostile file
// of many reversals (each looked up once, not by a walk through the journal).
//   bench_recovery [Google Benchmark flags]        (files in $TMPDIR, or /tmp)
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "ledger/controller.h"
#include "ledger/recovery.h"
#include "register_file/recovery/recovery_folder.h"
#include "register_file/recovery/recovery_lines.h"
#include "register_file/stores.h"

namespace {

const reg::LocalTime kTime{reg::DaysFromCivil(2026, 3, 14) * 86400 + 7 * 3600, 180};

std::unique_ptr<reg::Register> WindowOf(int64_t entries) {
  auto r = std::make_unique<reg::Register>();
  r->FormCreate("14.03.2026");
  r->Clock = [] { return kTime; };
  const std::string name(20, '\xC8'), origin(10, '\xDF');
  for (int64_t i = 0; i < entries; ++i) r->Button1Click({name, origin, "01.02.2009", ""});
  r->JournalSaved();
  return r;
}

ledger::RecoveryHeader Header() {
  ledger::RecoveryHeader h;
  h.owner = {"book", "/club.bdx", "0123456789abcdef0123456789abcdef"};
  h.begun = kTime;
  return h;
}

// A payment through the window's controller, its recovery file appended and flushed as the
// command ends (the fsync of a real disk included).
void BM_PaymentKept(benchmark::State& state) {
  QTemporaryDir dir;
  auto r = WindowOf(state.range(0));
  ledger::InlineRunner runner;
  ledger::Controller c(*r, regfile::StoreFor, runner, {});
  c.KeepUnsavedIn(std::make_shared<regfile::recovery::RecoveryFolder>(dir.filePath("r").toStdString()));
  const std::string row = std::to_string(state.range(0) / 2);
  for (auto _ : state) {
    c.CommandBegins();
    r->Button2Click(row, 0, "1");
    c.CommandEnded(true);
  }
}
BENCHMARK(BM_PaymentKept)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The same payment without a recovery file, for the difference.
void BM_PaymentNotKept(benchmark::State& state) {
  auto r = WindowOf(state.range(0));
  ledger::InlineRunner runner;
  ledger::Controller c(*r, regfile::StoreFor, runner, {});
  const std::string row = std::to_string(state.range(0) / 2);
  for (auto _ : state) {
    c.CommandBegins();
    r->Button2Click(row, 0, "1");
    c.CommandEnded(true);
  }
}
BENCHMARK(BM_PaymentNotKept)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A payment after a reset of the whole register left unsaved (the file holding every posting of
// the reset): what each later command costs, the file only appended to.
void BM_PaymentAfterAReset(benchmark::State& state) {
  QTemporaryDir dir;
  auto r = WindowOf(state.range(0));
  ledger::InlineRunner runner;
  ledger::Controller c(*r, regfile::StoreFor, runner, {});
  c.KeepUnsavedIn(std::make_shared<regfile::recovery::RecoveryFolder>(dir.filePath("r").toStdString()));
  c.CommandBegins();
  r->Button3Click();
  c.CommandEnded(true);
  const std::string row = std::to_string(state.range(0) / 2);
  for (auto _ : state) {
    c.CommandBegins();
    r->Button2Click(row, 0, "1");
    c.CommandEnded(true);
  }
}
BENCHMARK(BM_PaymentAfterAReset)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A reset of every amount (three postings an entry, each cell not 0) written and flushed.
void BM_ResetWritten(benchmark::State& state) {
  QTemporaryDir dir;
  auto r = WindowOf(state.range(0));
  r->Button3Click();
  const std::size_t reset = r->journal.Size() - 1;
  regfile::recovery::RecoveryFolder folder(dir.filePath("r").toStdString());
  uint64_t bytes = 0;
  for (auto _ : state) {
    folder.Begin(Header());
    folder.Append(r->journal, reset, {});
    folder.Flush();
    state.PauseTiming();
    bytes = QFileInfo(QString::fromStdString(folder.Path())).size();
    state.ResumeTiming();
  }
  folder.End();
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_ResetWritten)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Whether a left reset of every amount of 10^6 entries fits the window's tables (each posting's
// row, member and cell looked at once): the look before taking it as it was made.
void BM_ResetFitsTheTables(benchmark::State& state) {
  auto r = WindowOf(state.range(0));
  r->Button3Click();
  reg::Journal reset;
  reg::CopyOperation(r->journal, r->journal.Size() - 1, reset);
  r->Undo();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::FitsTheTables(*r, reset, {}));
}
BENCHMARK(BM_ResetFitsTheTables)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A left file of N payments (each to another member) read back whole.
void BM_LeftFileRead(benchmark::State& state) {
  QTemporaryDir dir;
  const int64_t n = state.range(0);
  auto r = WindowOf(std::min<int64_t>(n, 1000));
  for (int64_t i = 0; i < n; ++i) r->Button2Click(std::to_string(1 + i % 1000), 0, "1");
  const std::string folder = dir.filePath("r").toStdString();
  uint64_t bytes = 0;
  {
    regfile::recovery::RecoveryFolder window(folder);
    window.Begin(Header());
    for (std::size_t op = r->journal.Saved(); op < r->journal.Size(); ++op) window.Append(r->journal, op, {});
    window.Flush();
    bytes = QFileInfo(QString::fromStdString(window.Path())).size();
  }
  regfile::recovery::RecoveryFolder reader(folder);
  const std::vector<ledger::RecoveryFiles::Left> left = reader.LeftFiles();
  for (auto _ : state) {
    auto claimed = reader.Claim(left.front());
    benchmark::DoNotOptimize(claimed->Read({}));
  }
  state.counters["bytes/op"] = static_cast<double>(bytes) / static_cast<double>(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LeftFileRead)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same operations under new identities: each pass of a benchmark offers the window work it
// does not hold yet.
void Renewed(const reg::Journal& from, reg::Journal& to) {
  to = reg::Journal();
  for (std::size_t op = 0; op < from.Size(); ++op) {
    const reg::Journal::Operation& o = from.At(op);
    to.Begin(o.kind, o.Time());
    for (uint64_t p = from.FirstPosting(op); p < from.EndPosting(op); ++p) {
      const reg::Posting x = from.PostingAt(p);
      to.Add(x.row, x.contribution, x.number, reg::CellText(x.name), x.before, x.after, x.entry);
    }
    const std::size_t copied = to.Commit();
    if (const reg::OperationId* target = from.ReversesElsewhere(op)) to.SetReversesElsewhere(copied, *target);
  }
}

// The offer of N payments (to members of a window of 10^6 entries) taken by that window after
// another window changed its ledger: the merge rules, each payment on top of the cell as it is.
void BM_TakenByALargeWindow(benchmark::State& state) {
  const int64_t n = state.range(0);
  auto window = WindowOf(1000000);
  reg::Journal made;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t row = static_cast<int32_t>(1 + (i * 7919) % 1000000);
    made.Begin(reg::OperationKind::Payment, kTime);
    made.Add(row, 1, row, window->StringGrid1.At(1, row), -100, -99, window->entryIds.Of(row));
    made.Commit();
  }
  ledger::Recovered recovered;
  for (auto _ : state) {
    state.PauseTiming();
    Renewed(made, recovered.operations);
    state.ResumeTiming();
    ledger::RecoveryOffer offer = ledger::WhatIsNew(*window, recovered);
    benchmark::DoNotOptimize(ledger::ApplyRecovered(*window, std::move(offer), false, {}));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TakenByALargeWindow)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A hostile file: N reversals, each naming another of the 10^6 payments of the window's journal
// (each looked up at once, not by a walk through the journal), and N more naming one of them
// (left out before any lookup).
void BM_HostileReversals(benchmark::State& state) {
  const int64_t n = state.range(0);
  auto window = WindowOf(1000);
  for (int i = 0; i < 1000000; ++i) window->Button2Click(std::to_string(1 + i % 1000), 0, "1");
  window->JournalSaved();
  reg::Journal made;
  for (int64_t i = 0; i < 2 * n; ++i) {
    const std::size_t target = i < n ? static_cast<std::size_t>(1000 + i * 97) : 1000;
    made.Begin(reg::OperationKind::Reversal, kTime);
    const std::size_t op = made.Commit();
    made.SetReversesElsewhere(op, window->journal.At(target).id);
  }
  ledger::Recovered recovered;
  for (auto _ : state) {
    state.PauseTiming();
    Renewed(made, recovered.operations);
    state.ResumeTiming();
    ledger::RecoveryOffer offer = ledger::WhatIsNew(*window, recovered);
    benchmark::DoNotOptimize(ledger::ApplyRecovered(*window, std::move(offer), false, {}));
  }
}
BENCHMARK(BM_HostileReversals)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
