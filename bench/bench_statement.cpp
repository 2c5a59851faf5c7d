// Figures for the contributions statement: its totals at 10^6 entries, the PDF export at 10^4 and
// 10^5 entries, the CSV export at 10^6, and (in a process of its own) the memory the PDF export of
// 10^6 entries takes beyond the tables.
//   bench_statement [Google Benchmark flags]
//   bench_statement --peak N   (prints the resident memory with the tables, then the peak after
//                               the PDF export of N entries, in KiB)
#include <benchmark/benchmark.h>

#include <QDate>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "register/conversions.h"
#include "register/register_state.h"
#include "register/statement.h"
#include "ui/statement_csv.h"
#include "ui/statement.h"

#include "sample_entries.h"

namespace {

const reg::Register& Shared(int64_t n) {
  static std::map<int64_t, std::unique_ptr<reg::Register>> made;
  auto& r = made[n];
  if (!r) r = SampleEntries(n);
  return *r;
}

const ui::StatementHeading kHeading{QDate(2026, 12, 16), "ledger.bdx"};

void BM_Totals(benchmark::State& state) {
  const reg::Register& r = Shared(state.range(0));
  for (auto _ : state) {
    reg::Statement s(r);
    benchmark::DoNotOptimize(s.Totals().all.paid);
  }
  state.counters["entries"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Totals)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_Csv(benchmark::State& state) {
  const reg::Register& r = Shared(state.range(0));
  QTemporaryDir dir;
  const std::string path = dir.filePath("ledger.csv").toStdString();
  for (auto _ : state) ui::SaveStatementCsv(reg::Statement(r), path);
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  state.counters["MiB"] = static_cast<double>(file.tellg()) / (1 << 20);
}
BENCHMARK(BM_Csv)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_Pdf(benchmark::State& state) {
  const reg::Register& r = Shared(state.range(0));
  QTemporaryDir dir;
  const std::string path = dir.filePath("ledger.pdf").toStdString();
  for (auto _ : state) ui::SaveStatementPdf(reg::Statement(r), kHeading, path);
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  state.counters["MiB"] = static_cast<double>(file.tellg()) / (1 << 20);
}
BENCHMARK(BM_Pdf)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A figure of this process from /proc/self/status, in KiB.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
    const auto r = SampleEntries(std::atoll(argv[2]));
    const long tables = StatusKiB("VmRSS:");
    QTemporaryDir dir;
    ui::SaveStatementPdf(reg::Statement(*r), kHeading, dir.filePath("ledger.pdf").toStdString());
    std::printf("%ld %ld\n", tables, StatusKiB("VmHWM:"));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
