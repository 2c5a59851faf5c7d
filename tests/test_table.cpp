#include <QtTest>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "register/arena.h"
#include "register/table.h"
#include "test_util.h"

class TestTable : public QObject {
  Q_OBJECT
 private slots:
  void unwrittenCellsReadEmptyAnywhere() {
    reg::Table t(5, 2);
    QVERIFY(t.Cells(0, 0).empty());
    QVERIFY(t.Cells(4, 1'000'000).empty());
    QVERIFY(t.Cells(99, 1).empty());  // past the column count
    QVERIFY(t.Cells(0, 2147483647).empty());
    QCOMPARE(t.MemoryBytes(), std::size_t{0});  // reading allocates nothing
  }

  void textsOutliveTheRowCount() {
    reg::Table t(5, 2);
    t.SetCells(1, 7, "far row");  // past the row count
    QCOMPARE(t.RowCount(), 2);
    QCOMPARE(t.Cells(1, 7), "far row");
    t.SetRowCount(8);
    QCOMPARE(t.Cells(1, 7), "far row");
    // Lowering hides, raising shows the old texts again.
    t.SetCells(2, 5, "middle");
    t.SetRowCount(3);
    const uint64_t version = t.Version();
    t.SetRowCount(3);  // same count: nothing happens, and the grids are not told of a change
    QCOMPARE(t.RowCount(), 3);
    QCOMPARE(t.Version(), version);
    t.SetRowCount(10);
    QCOMPARE(t.Cells(2, 5), "middle");
    QCOMPARE(t.Cells(1, 7), "far row");
  }

  void writingEmptyClearsAndLongTextsStayWhole() {
    reg::Table t(6, 2);
    const std::string longText(1000, 'z');
    t.SetCells(1, 1, longText);
    QCOMPARE(t.Cells(1, 1), longText);
    t.SetCells(1, 1, "");
    QVERIFY(t.Cells(1, 1).empty());
    t.SetCells(0, 1, "1234567");   // fits in the handle
    t.SetCells(2, 1, "12345678");  // does not
    QCOMPARE(t.Cells(0, 1), "1234567");
    QCOMPARE(t.Cells(2, 1), "12345678");
  }

  void distantRowsDoNotAllocateTheGap() {
    reg::Table t(5, 2);
    t.SetCells(1, 2'000'000'000, "distant");
    QVERIFY(t.MemoryBytes() < 1024);
    QCOMPARE(t.Cells(1, 2'000'000'000), "distant");
    // Growing the dense rows up to a distant one brings it along.
    t.SetCells(0, 10, "a");
    t.SetCells(3, 5000, "b");
    t.SetCells(1, 9000, "c");
    QCOMPARE(t.Cells(3, 5000), "b");
    QCOMPARE(t.Cells(1, 9000), "c");
    QCOMPARE(t.Cells(1, 2'000'000'000), "distant");
  }

  void distantRowsJoinTheBlocksWhenTheyGrow() {
    reg::Table t(5, 2);
    t.SetCells(1, 100'000, "far");
    t.SetCells(2, 70'000, "nearer");
    for (int row : {60'000, 65'000, 130'000}) t.SetCells(0, row, std::to_string(row));
    t.SetCells(3, 100'000, "same row");
    QCOMPARE(t.Cells(1, 100'000), "far");
    QCOMPARE(t.Cells(3, 100'000), "same row");
    QCOMPARE(t.Cells(2, 70'000), "nearer");
    QCOMPARE(t.Cells(0, 130'000), "130000");
    QVERIFY(t.Cells(0, 99'999).empty());
  }

  void sharedTextSurvivesTheOtherCopy() {
    reg::Table a(5, 2), b(6, 2);
    a.SetCells(1, 1, "a name longer than seven");
    b.CopyCells(a, 0, 2, 1, 2);
    a.SetCells(1, 1, "changed");
    QCOMPARE(b.Cells(1, 1), "a name longer than seven");
    // Copying a cell's own text into a row that makes the store grow stays intact.
    a.SetCells(0, 1, "inline");
    a.SetCells(0, 4000, a.Cells(0, 1));
    QCOMPARE(a.Cells(0, 4000), "inline");
  }

  void negativeIndexesFailAndStoreNothing_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("reported");
    QTest::newRow("row -1") << 1 << -1 << -1;
    QTest::newRow("col -1") << -1 << 1 << -1;
    QTest::newRow("row -5") << 0 << -5 << -5;
    QTest::newRow("both: the row is reported") << -2 << -3 << -3;
  }
  void negativeIndexesFailAndStoreNothing() {
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(int, reported);
    reg::Table t(5, 2);
    t.SetCells(1, 1, "kept");
    const std::string expected = "List index out of bounds (" + std::to_string(reported) + ")";
    QCOMPARE(FailureOf<reg::EListError>([&] { t.Cells(col, row); }), expected);
    QCOMPARE(FailureOf<reg::EListError>([&] { t.SetCells(col, row, "x"); }), expected);
    QCOMPARE(t.Cells(1, 1), "kept");
    QVERIFY(t.Cells(0, 0).empty());
  }

  // Tables filled on other threads (as a book's reader fills fresh ones while the window's thread
  // goes on with its own), then taken over and freed here, and their threads' leftover pieces
  // used again: every text stays whole and its own.
  void tablesMadeOnOtherThreads() {
    auto text = [](int thread, int row) {
      return std::to_string(thread) + " entry of some length " + std::to_string(row);
    };
    constexpr int kThreads = 4, kRows = 5000;
    std::vector<std::unique_ptr<reg::Table>> made;
    for (int t = 0; t < kThreads; ++t) made.push_back(std::make_unique<reg::Table>(5, 2));
    reg::Table here(5, 2);
    {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          const reg::arena::ThreadStore store;
          for (int r = 1; r <= kRows; ++r) made[t]->SetCells(1, r, text(t, r));
          for (int r = 1; r <= kRows; r += 2) made[t]->SetCells(1, r, "");  // freed there
        });
      }
      for (int r = 1; r <= kRows; ++r) here.SetCells(2, r, text(9, r));
      for (std::thread& thread : threads) thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
      reg::Table taken(5, 2);
      taken.Assign(std::move(*made[t]));
      for (int r = 1; r <= kRows; ++r)
        QCOMPARE(taken.Cells(1, r), r % 2 ? std::string() : text(t, r));
      for (int r = 2; r <= kRows; r += 2) taken.SetCells(1, r, "");  // freed here
    }
    // More new texts than a chunk holds (2 MiB), so that the ended threads' pieces are taken over.
    reg::Table again(5, 2);
    for (int r = 1; r <= 16 * kRows; ++r) again.SetCells(3, r, text(7, r));
    for (int r = 1; r <= 16 * kRows; ++r) QCOMPARE(again.Cells(3, r), text(7, r));
    for (int r = 1; r <= kRows; ++r) QCOMPARE(here.Cells(2, r), text(9, r));
  }
};

QTEST_APPLESS_MAIN(TestTable)
#include "test_table.moc"
