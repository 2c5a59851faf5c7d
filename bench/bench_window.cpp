// The real main window, offscreen, with a large register: one registration click, one add-amount
// click, one page switch and one find (Enter in the find box) whose only match is the last row,
// each with the window painted afterwards; and the journal page at 10^6 postings: opening it,
// scrolling it, filtering it. The output is the tables alone: Qt's remarks (the
// offscreen platform's about size hints, a missing run-time folder) are left out, its errors not.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QItemSelectionModel>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "Unit1.h"
#include "find_box.h"
#include "journal_page.h"
#include "notebook.h"

namespace {

std::unique_ptr<TForm1> WindowWith(int64_t entries) {
  auto form = std::make_unique<TForm1>(QString("16.12.2026"));
  const std::string name(20, '\xC8'), origin(10, '\xDF'), entry = "01.02.2009", exit = "15.06.2010";
  for (int64_t i = 0; i < entries; ++i) form->Core().Button1Click({name, origin, entry, exit});
  form->Run("fill", [] {});
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) std::abort();
  return form;
}

void ShowPage(TForm1& form, int page) {
  form.TabbedNotebook1->Tabs()->setCurrentIndex(page);
  form.repaint();
}

void BM_RegistrationClick(benchmark::State& state) {
  auto form = WindowWith(state.range(0));
  ShowPage(*form, 0);
  for (auto _ : state) {
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->repaint();
  }
}

void BM_AddAmountClick(benchmark::State& state) {
  auto form = WindowWith(state.range(0));
  ShowPage(*form, 1);
  form->ComboBox2->setCurrentIndex(0);
  form->Edit5->setText(QString::number(state.range(0) / 2));
  form->Edit6->setText("1");
  for (auto _ : state) {
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    form->repaint();
  }
}

void BM_PageSwitch(benchmark::State& state) {
  auto form = WindowWith(state.range(0));
  int page = 0;
  for (auto _ : state) {
    page = page == 0 ? 1 : 0;
    ShowPage(*form, page);
  }
}

// The first switch after the entries were registered: every row's name is new to the mirror.
void BM_FirstPageSwitch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto form = WindowWith(state.range(0));
    state.ResumeTiming();
    ShowPage(*form, 0);
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
}

// Enter in the find box on "Бухгалтер", searching from the first row for a name only the last
// row holds, in another case: every cell of every shown row is looked at.
void BM_FindLastRow(benchmark::State& state) {
  auto form = WindowWith(state.range(0));
  const int32_t last = static_cast<int32_t>(state.range(0));
  form->Core().StringGrid1.SetCells(1, last, "\xCF\xEE\xF1\xEB\xE5\xE4\xED\xE8\xE9");  // Последний
  ShowPage(*form, 0);
  ShowPage(*form, 1);  // the ledger takes the register's names
  QTableView* grid = form->StringGrid2;
  ui::FindBox& find = form->Finding();
  find.Open();
  find.Field()->setText(QString::fromUtf8("ПОСЛЕДНИЙ"));
  for (auto _ : state) {
    state.PauseTiming();
    grid->selectionModel()->setCurrentIndex(grid->model()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect);
    state.ResumeTiming();
    QTest::keyClick(find.Field(), Qt::Key_Return);
    form->repaint();
  }
  if (grid->currentIndex().row() != last - 1) state.SkipWithError("the last row was not found");
}

// A window whose journal holds `postings` postings: a registration's three for each of a tenth
// of them as entries, one amount added for each of the rest, spread over the entries; the last
// entry has a name of its own.
std::unique_ptr<TForm1> WindowWithPostings(int64_t postings) {
  const int64_t entries = postings / 10;
  auto form = WindowWith(0);
  reg::Register& core = form->Core();
  const std::string name(20, '\xC8'), origin(10, '\xDF');
  for (int64_t i = 0; i < entries; ++i) core.Button1Click({name, origin, "01.02.2009", ""});
  core.StringGrid1.SetCells(1, static_cast<int32_t>(entries),
                            "\xCF\xEE\xF1\xEB\xE5\xE4\xED\xE8\xE9");  // Последний
  for (int64_t i = 3 * entries; i < postings; ++i)
    core.Button2Click(std::to_string(1 + i % entries), static_cast<int>(i % 3), "1");
  form->Run("fill", [] {});
  if (static_cast<int64_t>(core.journal.PostingCount()) != postings) std::abort();
  return form;
}

// From "Отчет" to "Журнал", painted: the mirror copy of the switch, the page's grid over the
// whole journal scrolled to its newest lines.
void BM_JournalPageOpen(benchmark::State& state) {
  auto form = WindowWithPostings(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ShowPage(*form, 2);
    state.ResumeTiming();
    ShowPage(*form, 3);
  }
  if (form->JournalPage1->Grid->model()->rowCount() != state.range(0))
    state.SkipWithError("not every posting is a line");
}

// The grid scrolled to another place of the journal and painted.
void BM_JournalScroll(benchmark::State& state) {
  auto form = WindowWithPostings(state.range(0));
  ShowPage(*form, 3);
  QScrollBar* bar = form->JournalPage1->Grid->verticalScrollBar();
  int step = 0;
  for (auto _ : state) {
    bar->setValue(static_cast<int>((step++ * 7919LL) % (bar->maximum() + 1)));
    form->repaint();
  }
}

// A filter typed into a field of the page whole (the field's text set), with the page painted:
// a member whose name only the last entry has, a member text every name holds, and a period.
void BM_JournalFilter(benchmark::State& state) {
  auto form = WindowWithPostings(state.range(0));
  ShowPage(*form, 3);
  ui::JournalPage& page = *form->JournalPage1;
  QLineEdit* field = state.range(1) == 2 ? page.From : page.Member;
  const QString text = state.range(1) == 0   ? QString::fromUtf8("последн")
                       : state.range(1) == 1 ? QString::fromUtf8("иии")
                                             : QString("01.01.2000");
  for (auto _ : state) {
    field->setText(text);
    form->repaint();
    state.PauseTiming();
    field->clear();
    state.ResumeTiming();
  }
  field->setText(text);
  const int shown = page.Grid->model()->rowCount();
  state.counters["lines"] = shown;
  if (shown == 0) state.SkipWithError("the filter kept nothing");
}

QtMessageHandler g_standardHandler = nullptr;

void DropRemarks(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) return;
  g_standardHandler(type, context, text);
}

}  // namespace

BENCHMARK(BM_FindLastRow)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistrationClick)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddAmountClick)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageSwitch)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalPageOpen)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalScroll)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalFilter)
    ->ArgNames({"postings", "filter"})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageSwitch)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  g_standardHandler = qInstallMessageHandler(DropRemarks);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
