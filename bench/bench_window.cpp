// The real main window, offscreen, with a large register: one registration click, one add-amount
// click and one page switch, each with the window painted afterwards.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "Unit1.h"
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

}  // namespace

BENCHMARK(BM_RegistrationClick)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddAmountClick)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageSwitch)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageSwitch)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
