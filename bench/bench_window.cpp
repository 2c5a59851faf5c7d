// The real main window, offscreen, with a large register: one registration click, one add-amount
// click, one page switch, one find (Enter in the find box) whose only match is the last row and one
// key typed into "Член" whose text names only the last row, each with the window painted
// afterwards; and the journal page at 10^6 postings: opening it,
// scrolling it, filtering it. The output is the tables alone: Qt's remarks (the
// offscreen platform's about size hints, a missing run-time folder) are left out, its errors not.
//   bench_window [Google Benchmark flags]
//   bench_window --crafted              (each crafted book opened by the window, "Открыть как...",
//                                        each in a process of its own: time and peak memory)
//   bench_window --open-crafted BOOK    (one process of those)
//   bench_window --slow-open            (a book slow at every step of its open, opened whole and
//                                        cancelled at three moments: how long the window's thread
//                                        goes at most without serving its events and painting the
//                                        progress, and how soon Cancel gives the window back)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "crafted_books.h"
#include "crafted_kinds.h"
#include "register_file/book/sqlite_api.h"
#include "sample_entries.h"

#include "Unit1.h"
#include "find_box.h"
#include "journal_page.h"
#include "member_chooser.h"
#include "notebook.h"

namespace {

std::unique_ptr<TForm1> WindowWith(int64_t entries) {
  // The work the window before left unsaved is not this one's to be offered.
  QDir(TForm1::RecoveryFolder()).removeRecursively();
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

// A key typed into "Член" on "Бухгалтер" and the list of the members its text names painted, in a
// register of names and places of 10 to 30 Cyrillic letters in words: the text names only the last
// row, so that every row is read at every key. The keys alternate: the text's last letter typed,
// then taken back with Backspace.
void BM_MemberKey(benchmark::State& state) {
  const int64_t entries = state.range(0);
  auto form = WindowWith(0);
  {
    const std::unique_ptr<reg::Register> sample = SampleEntries(entries);
    for (int32_t row = 1; row <= entries; ++row) {
      form->Core().Button1Click(
          {sample->StringGrid1.Cells(1, row), sample->StringGrid1.Cells(2, row), "01.02.2009", ""});
    }
  }
  const int32_t last = static_cast<int32_t>(entries);
  form->Core().StringGrid1.SetCells(1, last, "\xCF\xEE\xF1\xEB\xE5\xE4\xED\xE8\xE9");  // Последний
  form->Run("fill", [] {});
  ShowPage(*form, 0);
  ShowPage(*form, 1);  // the ledger takes the register's names
  QLineEdit* field = form->Edit7;
  field->setFocus();
  for (QChar c : QString::fromUtf8("последни"))
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
  bool typed = false;
  for (auto _ : state) {
    if (typed) {
      QTest::keyClick(field, Qt::Key_Backspace);
    } else {
      QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString::fromUtf8("й"),
                          Qt::NoModifier);
    }
    typed = !typed;
    form->repaint();
  }
  if (form->MemberChooser1->RowOfLine(0) != last)
    state.SkipWithError("the last row was not listed");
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
BENCHMARK(BM_MemberKey)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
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

// Opens the book `path` as the user does, in a window of a few entries shown on the screen, and
// prints its line of the crafted books' figures: from the menu command to the window painted
// with what it then shows.
int OpenCrafted(const char* path) {
  regfile::sqlite::Load();  // the library, loaded before a program's first book
  auto form = WindowWith(3);
  std::string outcome = "opened";
  form->ShowFailure = [&](const QString&, const QString& text) { outcome = text.toStdString(); };
  form->OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return QString::fromUtf8(path); };
  QCoreApplication::processEvents();
  bench::ResetPeak();
  const long before = bench::RssKiB();
  const auto start = std::chrono::steady_clock::now();
  form->N3->trigger();
  form->repaint();
  QCoreApplication::processEvents();
  const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
  std::printf("%s\n", bench::CraftedLine(bench::PeakKiB() - before, ms.count(), outcome).c_str());
  return 0;
}

// When the window's thread served its events (a timer every 5 ms) and the progress dialog
// painted itself, from the start of an open.
class Served : public QObject {
 public:
  QElapsedTimer clock;
  std::vector<qint64> ticks, paints;

  void Start() {
    ticks.clear();
    paints.clear();
    clock.start();
  }
  static qint64 LongestGap(const std::vector<qint64>& at) {
    qint64 longest = 0;
    for (std::size_t i = 1; i < at.size(); ++i) longest = std::max(longest, at[i] - at[i - 1]);
    return longest;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<QProgressDialog*>(watched))
      paints.push_back(clock.elapsed());
    return false;
  }
};

int SlowOpen() {
  const QString path = QDir::temp().filePath(
      QString("register-bench-slow-%1.bdx").arg(QCoreApplication::applicationPid()));
  {
    const std::string bytes = crafted::SlowBook();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  regfile::sqlite::Load();
  auto form = WindowWith(3);
  form->OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return path; };
  Served served;
  qApp->installEventFilter(&served);
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { served.ticks.push_back(served.clock.elapsed()); });
  ticker.start(5);
  std::printf(
      "A book slow at every step of its open (crafted::SlowBook, 59 MB: 10 partial indexes "
      "of 99.9 KB of terms 64 deep, three texts of 15 MiB, 600,000 rows)\n");
  // Whole, its dialog showing after half a second as usual; the second time is the one shown.
  qint64 whole = 0;
  for (int run = 0; run < 2; ++run) {
    served.Start();
    form->N3->trigger();
    whole = served.clock.elapsed();
  }
  auto after = [](const std::vector<qint64>& at, qint64 from) {
    std::vector<qint64> kept;
    for (qint64 t : at)
      if (t >= from) kept.push_back(t);
    return kept;
  };
  const qint64 shown = served.paints.empty() ? whole : served.paints.front();
  std::printf(
      "  opened whole in %lld ms; from the dialog's showing at %lld ms, the window served "
      "its events at most %lld ms apart, and the dialog painted itself %zu times, at most "
      "%lld ms apart\n",
      static_cast<long long>(whole), static_cast<long long>(shown),
      static_cast<long long>(Served::LongestGap(after(served.ticks, shown))), served.paints.size(),
      static_cast<long long>(Served::LongestGap(served.paints)));
  // Cancelled, its dialog showing at once; the next open waits for the stopped reader's end.
  form->ProgressDelayMs = 0;
  for (double part : {0.1, 0.4, 0.7}) {
    qint64 clicked = -1;
    QTimer cancel;
    cancel.setSingleShot(true);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
      for (auto* dialog : form->findChildren<QProgressDialog*>()) {
        if (!dialog->isVisible()) continue;
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
        clicked = served.clock.elapsed();
      }
    });
    cancel.start(static_cast<int>(part * static_cast<double>(whole)));
    served.Start();
    form->N3->trigger();
    const qint64 back = served.clock.elapsed();
    // The stopped reader's end: the next open (of a book refused at once) waits for it.
    form->OpenDialog1.Presenter = [&](const ui::TFileDialog&) {
      return QString("/nonexistent.bdx");
    };
    form->ShowFailure = [](const QString&, const QString&) {};
    QElapsedTimer next;
    next.start();
    form->N3->trigger();
    const qint64 readerEnded = next.elapsed();
    form->OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return path; };
    std::printf(
        "  Cancel at %lld ms: the window back %lld ms after the click, the stopped reader "
        "ended %lld ms after the window was back at most\n",
        static_cast<long long>(clicked), static_cast<long long>(back - clicked),
        static_cast<long long>(readerEnded));
  }
  QFile::remove(path);
  return 0;
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Each window keeps its unsaved work in a recovery file, left when it closes: here, where no
  // later run of the program finds it.
  const QTemporaryDir data;
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));

  g_standardHandler = qInstallMessageHandler(DropRemarks);
  if (argc == 2 && std::strcmp(argv[1], "--crafted") == 0)
    return bench::PrintCraftedFigures(argv[0], "the window (\"Открыть как...\")");
  QApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--open-crafted") == 0) return OpenCrafted(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--slow-open") == 0) return SlowOpen();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
