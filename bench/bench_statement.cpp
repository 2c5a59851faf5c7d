// Figures for the contributions statement: its figures and lines at 10^6 entries (from a journal
// of their registrations and the balances found on opening), the layout of its pages, the PDF
// export at 10^4 and 10^5 entries, the CSV export at 10^6; and, each in a process of its own, the
// memory the PDF export of N entries takes beyond the tables, and the print preview's memory and
// progress at N entries.
//   bench_statement [Google Benchmark flags]
//   bench_statement --peak N      (prints the resident memory with the tables, then the peak after
//                                  the PDF export of N entries, in KiB)
//   bench_statement --preview N   (lays out the preview of N entries and pages through all of it;
//                                  prints the times to the first progress report and the longest
//                                  gap between reports, and the memory before and at its peak)
//   bench_statement --sample N FILE.pdf [debtors] [landscape]
//                                 (a month of N members as a treasurer keeps it, the March
//                                  statement as PDF: the pictures in docs/ are made of it)
//   bench_statement --sample-account N FILE.pdf [landscape]
//                                 (the same month, the account of member 3, whose payment was
//                                  reversed and typed again)
//   bench_statement --organisation N BYTES
//                                 (the PDF export of N entries with an organisation's name of
//                                  BYTES bytes: prints its processor time and the peak resident
//                                  memory it added; run it with a short name and a long one)
#include <benchmark/benchmark.h>

#include <ctime>

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QPrinter>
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
#include "register/cp1251.h"
#include "register/register_state.h"
#include "register/statement.h"
#include "register/member_account.h"
#include "ui/account_pages.h"
#include "ui/statement.h"
#include "ui/statement_csv.h"
#include "ui/statement_preview.h"

#include "sample_entries.h"

namespace {

const reg::Date kToday{2026, 12, 16};

// The sample register as a book of it opens: its balances found, one "Остаток" operation.
std::unique_ptr<reg::Register> Opened(int64_t n) {
  auto r = SampleEntries(n);
  r->AppendBalancesFound();
  return r;
}

const reg::Register& Shared(int64_t n) {
  static std::map<int64_t, std::unique_ptr<reg::Register>> made;
  auto& r = made[n];
  if (!r) r = Opened(n);
  return *r;
}

const ui::StatementHeading kHeading{QDate(2026, 12, 16), "ledger.bdx"};

void BM_Statement(benchmark::State& state) {
  const reg::Register& r = Shared(state.range(0));
  for (auto _ : state) {
    reg::Statement s(r, kToday);
    benchmark::DoNotOptimize(s.Figures()[3].closing);
  }
  state.counters["entries"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Statement)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_StatementByName(benchmark::State& state) {
  const reg::Register& r = Shared(state.range(0));
  reg::StatementSettings settings;
  settings.order = reg::StatementSettings::Order::Name;
  for (auto _ : state) {
    reg::Statement s(r, settings, kToday);
    benchmark::DoNotOptimize(s.Line(0).row);
  }
}
BENCHMARK(BM_StatementByName)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_LayOut(benchmark::State& state) {
  const reg::Register& r = Shared(state.range(0));
  const reg::Statement s(r, kToday);
  int pages = 0;
  for (auto _ : state) {
    ui::StatementPages laid(s, kHeading, ui::DefaultStatementLayout());
    laid.LayOut();
    pages = laid.PageCount();
  }
  state.counters["pages"] = pages;
}
BENCHMARK(BM_LayOut)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_Csv(benchmark::State& state) {
  const reg::Register& r = Shared(state.range(0));
  QTemporaryDir dir;
  const std::string path = dir.filePath("ledger.csv").toStdString();
  for (auto _ : state) ui::SaveStatementCsv(reg::Statement(r, kToday), kToday, path);
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  state.counters["MiB"] = static_cast<double>(file.tellg()) / (1 << 20);
}
BENCHMARK(BM_Csv)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_Pdf(benchmark::State& state) {
  const reg::Register& r = Shared(state.range(0));
  QTemporaryDir dir;
  const std::string path = dir.filePath("ledger.pdf").toStdString();
  for (auto _ : state) ui::SaveStatementPdf(reg::Statement(r, kToday), kHeading, path);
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

// The preview as "Печать..." makes it: the statement, the pages laid out with progress, then
// every page painted as the user pages through them all.
int Preview(int64_t n) {
  const auto r = Opened(n);
  const long tables = StatusKiB("VmRSS:");
  QElapsedTimer clock;
  clock.start();
  const reg::Statement statement(*r, kToday);
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageLayout(ui::DefaultStatementLayout());
  ui::StatementPreview preview(printer, statement, kHeading, 1 << 30, [](const QString&) {});
  double first = -1, longest = 0, last = 0;
  ui::StatementPages pages(statement, kHeading, printer.pageLayout());
  pages.LayOut([&](int64_t, int64_t) {
    const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (first < 0) first = now;
    longest = std::max(longest, now - last);
    last = now;
    return true;
  });
  const double laidOut = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  // The preview lays the same pages out itself, then shows them.
  preview.LayOut();
  preview.resize(900, 1000);
  preview.show();
  QApplication::processEvents();
  std::size_t cache = 0;
  QElapsedTimer painting;
  painting.start();
  for (int page = 0; page < preview.Pages().PageCount(); ++page) {
    preview.PageImage(page);
    cache = std::max(cache, preview.CacheBytes());
  }
  const double paintedMs = static_cast<double>(painting.nsecsElapsed()) / 1e6;
  std::printf(
      "entries %lld, pages %d\n"
      "first progress report after %.1f ms (the statement's figures and the first lines laid out), "
      "longest gap between reports %.1f ms, laid out in %.1f ms\n"
      "every page painted in %.0f ms (%.1f ms a page); cache at most %.1f MiB\n"
      "resident memory with the tables %.1f MiB, peak %.1f MiB (+%.1f MiB)\n",
      static_cast<long long>(n), preview.Pages().PageCount(), first, longest, laidOut, paintedMs,
      paintedMs / std::max(1, preview.Pages().PageCount()), static_cast<double>(cache) / (1 << 20),
      static_cast<double>(tables) / 1024, static_cast<double>(StatusKiB("VmHWM:")) / 1024,
      static_cast<double>(StatusKiB("VmHWM:") - tables) / 1024);
  return 0;
}

// N members registered in February, a month of payments through March (some paying in full, some
// part, some twice, one payment reversed), as of 2 April.
std::unique_ptr<reg::Register> Month(int64_t n) {
  static const char* const kSurnames[] = {
      "Иванов", "Петрова", "Сидоров", "Кузнецова", "Смирнов", "Попова", "Васильев", "Лебедева",
      "Новиков", "Морозова", "Волков", "Соколова", "Константинопольский-Задунайский", "Орлов"};
  static const char* const kNames[] = {"Иван Иванович", "Анна Сергеевна", "Пётр Алексеевич",
                                       "Мария Александровна", "Алексей Владимирович", "Ольга"};
  static const char* const kPlaces[] = {"Тула", "Санкт-Петербург, Васильевский остров", "Омск",
                                        "Москва", "Петропавловск-Камчатский", "Тверь", "Калуга"};
  auto r = std::make_unique<reg::Register>();
  r->FormCreate("02.04.2026");
  auto now = std::make_shared<int64_t>(reg::DaysFromCivil(2026, 2, 20) * 86400 + 7 * 3600);
  r->Clock = [now] { return reg::LocalTime{(*now)++, 180}; };
  std::mt19937 rng(2026);
  for (int64_t i = 0; i < n; ++i) {
    const std::string name = std::string(kSurnames[rng() % std::size(kSurnames)]) + " " +
                             kNames[rng() % std::size(kNames)];
    r->Button1Click({reg::cp1251::FromUtf8(name),
                     reg::cp1251::FromUtf8(kPlaces[rng() % std::size(kPlaces)]), "20.02.2026", ""});
  }
  r->TabbedNotebook1Change();
  const int32_t dues[3] = {100, 200, 300};
  const int64_t march = reg::DaysFromCivil(2026, 3, 2) * 86400 + 7 * 3600;
  bool reversed = false;
  for (int64_t m = 1; m <= n; ++m) {
    *now = march + (m - 1) * 27 * 86400 / std::max<int64_t>(1, n);
    const auto kind = rng() % 10;  // 6 in 10 pay in full, 2 part, 1 over, 1 nothing
    for (int k = 0; k < 3; ++k) {
      int32_t amount = dues[k];
      if (kind >= 6 && kind <= 7 && k > 0) amount = k == 1 ? dues[k] / 2 : 0;
      if (kind == 8 && k == 1) amount = 2 * dues[k];
      if (kind == 9) amount = 0;
      if (amount == 0) continue;
      r->Button2Click(std::to_string(m), k, std::to_string(amount));
      if (!reversed && m == 3) {  // typed wrong: reversed the next day, then typed again
        *now += 86400;
        r->Reverse(r->journal.Size() - 1);
        r->journal.SetNote(reg::cp1251::FromUtf8("внесено дважды"));  // a book's notes
        r->Button2Click(std::to_string(m), k, std::to_string(amount));
        r->journal.SetNote(reg::cp1251::FromUtf8("квитанция № 17, наличные"));
        reversed = true;
      }
    }
  }
  *now = reg::DaysFromCivil(2026, 4, 2) * 86400 + 7 * 3600;
  return r;
}

reg::StatementSettings MarchSettings(bool debtorsOnly) {
  reg::StatementSettings settings;
  settings.from = reg::Date{2026, 3, 1};
  settings.to = reg::Date{2026, 3, 31};
  settings.organisation = reg::cp1251::FromUtf8("СНТ «Берёзка»");
  settings.debtorsOnly = debtorsOnly;
  settings.order = debtorsOnly ? reg::StatementSettings::Order::Debt
                               : reg::StatementSettings::Order::Register;
  return settings;
}

QPageLayout SampleLayout(bool landscape) {
  QPageLayout layout = ui::DefaultStatementLayout();
  if (landscape) layout.setOrientation(QPageLayout::Landscape);
  return layout;
}

int Sample(int64_t n, const char* file, bool debtorsOnly, bool landscape) {
  const auto r = Month(n);
  const reg::Statement statement(*r, MarchSettings(debtorsOnly), reg::Date{2026, 4, 2});
  ui::SaveStatementPdf(statement, {QDate(2026, 4, 2), "berezka.bdx"}, file, {},
                       regfile::SystemFiles(), SampleLayout(landscape));
  return 0;
}

int SampleAccount(int64_t n, const char* file, bool landscape) {
  const auto r = Month(n);
  const reg::MemberAccount account(*r, reg::MemberOfRow(*r, 3), MarchSettings(false),
                                   reg::Date{2026, 4, 2});
  ui::AccountPages pages(account, {QDate(2026, 4, 2), "berezka.bdx"}, SampleLayout(landscape));
  ui::SaveDocumentPdf(pages, file);
  return 0;
}

// The PDF export with an organisation's name of `bytes` bytes: its processor time and the peak
// resident memory beyond what the tables and the name already hold.
int Organisation(int64_t n, int64_t bytes) {
  const auto r = Opened(n);
  std::string name;
  name.reserve(static_cast<std::size_t>(bytes));
  const std::string word = reg::cp1251::FromUtf8("Берёзка ");
  while (name.size() < static_cast<std::size_t>(bytes)) name += word;
  name.resize(static_cast<std::size_t>(bytes));
  r->settings[reg::statement_keys::kOrganisation] = std::move(name);
  QTemporaryDir dir;
  const long before = StatusKiB("VmRSS:");
  const std::clock_t start = std::clock();
  ui::SaveStatementPdf(reg::Statement(*r, kToday), kHeading, dir.filePath("ledger.pdf").toStdString());
  const double ms = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  std::printf("organisation of %lld bytes, PDF of %lld entries: %.0f ms of processor time, peak "
              "resident memory +%.1f MiB\n",
              static_cast<long long>(bytes), static_cast<long long>(n), ms,
              static_cast<double>(StatusKiB("VmHWM:") - before) / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
    const auto r = Opened(std::atoll(argv[2]));
    const long tables = StatusKiB("VmRSS:");
    QTemporaryDir dir;
    ui::SaveStatementPdf(reg::Statement(*r, kToday), kHeading,
                         dir.filePath("ledger.pdf").toStdString());
    std::printf("%ld %ld\n", tables, StatusKiB("VmHWM:"));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--preview") == 0) return Preview(std::atoll(argv[2]));
  auto flag = [&](const char* word) {
    for (int i = 4; i < argc; ++i) {
      if (std::strcmp(argv[i], word) == 0) return true;
    }
    return false;
  };
  if (argc >= 4 && std::strcmp(argv[1], "--sample") == 0)
    return Sample(std::atoll(argv[2]), argv[3], flag("debtors"), flag("landscape"));
  if (argc >= 4 && std::strcmp(argv[1], "--sample-account") == 0)
    return SampleAccount(std::atoll(argv[2]), argv[3], flag("landscape"));
  if (argc == 4 && std::strcmp(argv[1], "--organisation") == 0)
    return Organisation(std::atoll(argv[2]), std::atoll(argv[3]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
