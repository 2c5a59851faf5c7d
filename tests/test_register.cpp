/*
 * Checks the register's rules without a window: the tests call the handlers of reg::Register
 * directly and compare its three grids and its values. Registration fills a row of StringGrid1 and
 * the contributions of the same row in StringGrid2; TabbedNotebook1Change then copies number, name
 * and origin across, Button2Click adds an amount to one contribution and Button3Click zeroes them.
 * Rows are compared as one string with bars between the cells, so a single comparison also catches
 * a write to a neighbouring cell. The last tests cover the free functions for keys, button
 * visibility, failure texts and the title.
 */
#include <QtTest>

#include "register/register_state.h"
#include "register/window_rules.h"
#include "test_util.h"

namespace {

// A register right after start-up.
struct Started {
  // Public, so that a test can set cells and row counts directly and reach states the handlers
  // alone would not give.
  reg::Register r;
  Started() { r.FormCreate("16.12.2026"); }
  void RegisterStartTexts() {
    const std::string n = W("Ф.И.О."), o = W("Откуда"), e = W("Дата входа"), x = W("Дата выхода");
    r.Button1Click({n, o, e, x});
  }
};

// Reads every column of the row without looking at RowCount, so it also shows hidden rows and rows
// never written. An empty row of five columns gives four bars, one of six columns gives five.
QByteArray Row(const reg::Table& t, int row) {
  QByteArrayList cells;
  for (int c = 0; c < t.ColCount(); ++c) cells << B(std::string(t.Cells(c, row)));
  return cells.join('|');
}

}  // namespace

// Every test builds its own register or calls a free function, so no state passes from one slot to
// the next and their order does not matter.
class TestRegister : public QObject {
  Q_OBJECT
 private slots:
  void startState() {
    Started s;
    const auto& r = s.r;
    QCOMPARE(Row(r.StringGrid1, 0), B(W("№|Ф.И.О.|Откуда|Дата входа|Дата выхода")));
    QCOMPARE(Row(r.StringGrid2, 0), B(W("№|Ф.И.О.|Откуда|Взнос 1|Взнос 2|Взнос 3")));
    QCOMPARE(Row(r.StringGrid3, 0), B(W("№|Ф.И.О.")));
    QCOMPARE(r.StringGrid1.RowCount(), 2);
    QCOMPARE(r.StringGrid2.RowCount(), 2);
    QCOMPARE(r.StringGrid3.RowCount(), 2);
    QCOMPARE(Row(r.StringGrid1, 1), QByteArray("||||"));
    QCOMPARE(Row(r.StringGrid2, 1), QByteArray("|||||"));
    // CurRow is the number of the last entry registered, so 0 means none yet; the blank row 1 does
    // not count as an entry.
    QCOMPARE(r.values.CurRow, 0);
    QCOMPARE(r.values.Dues, 0);
    QCOMPARE(r.values.RefDate, std::string("1.11.2009"));
    QCOMPARE(r.values.DayText, std::string("1"));
    QCOMPARE(r.values.FirstOfMonth, uint8_t{1});  // whatever today is
    // The items count from 0, so index 1 is the second contribution. Button2Click takes its item
    // by the same count.
    QCOMPARE(B(reg::Texts::ContributionItems()[1]), B(W("Взнос 2")));
  }

  // The day text is expected only where a dot is the second character: "5.11.2009" gives "5",
  // while "01.11.2009" and "11.11.2009" give an empty text. The flag is 1 only for the day text
  // "1", so a first of the month written "01" does not count.
  void firstOfMonthRule_data() {
    QTest::addColumn<QByteArray>("refDate");
    QTest::addColumn<QByteArray>("dayText");
    QTest::addColumn<int>("firstOfMonth");
    QTest::newRow("day 1") << QByteArray("1.11.2009") << QByteArray("1") << 1;
    QTest::newRow("day 5") << QByteArray("5.11.2009") << QByteArray("5") << 0;
    QTest::newRow("leading zero") << QByteArray("01.11.2009") << QByteArray("") << 0;
    QTest::newRow("two-digit day") << QByteArray("11.11.2009") << QByteArray("") << 0;
    QTest::newRow("other separator") << QByteArray("1/11/2009") << QByteArray("") << 0;
    QTest::newRow("empty") << QByteArray("") << QByteArray("") << 0;
  }
  void firstOfMonthRule() {
    QFETCH(QByteArray, refDate);
    QFETCH(QByteArray, dayText);
    QFETCH(int, firstOfMonth);
    reg::Register r;
    // Works on a register that FormCreate has not touched: the day text and the flag must follow
    // from the date passed alone.
    r.ApplyReferenceDate(refDate.toStdString());
    QCOMPARE(B(r.values.DayText), dayText);
    QCOMPARE(int(r.values.FirstOfMonth), firstOfMonth);
  }

  void registrationWorkedExample() {
    Started s;
    s.RegisterStartTexts();
    QCOMPARE(s.r.values.CurRow, 1);
    // The register keeps one blank row below the last entry, the contributions table none: one
    // entry makes 3 rows here and 2 there.
    QCOMPARE(s.r.StringGrid1.RowCount(), 3);
    QCOMPARE(Row(s.r.StringGrid1, 1), B(W("1|Ф.И.О.|Откуда|Дата входа|Дата выхода")));
    QCOMPARE(Row(s.r.StringGrid1, 2), QByteArray("||||"));
    QCOMPARE(s.r.StringGrid2.RowCount(), 2);
    // The first three cells stay empty because registration writes only the contributions; the
    // number, name and origin come with TabbedNotebook1Change.
    QCOMPARE(Row(s.r.StringGrid2, 1), QByteArray("|||-100|-200|-300"));
    // Dues holds 300, the size of the third contribution, and not the sum of the three, 600.
    QCOMPARE(s.r.values.Dues, 300);

    // The same texts again make a second entry: duplicates are neither refused nor merged.
    s.RegisterStartTexts();
    QCOMPARE(s.r.values.CurRow, 2);
    QCOMPARE(s.r.StringGrid1.RowCount(), 4);
    QCOMPARE(Row(s.r.StringGrid1, 2), B(W("2|Ф.И.О.|Откуда|Дата входа|Дата выхода")));
    QCOMPARE(s.r.StringGrid2.RowCount(), 3);
    QCOMPARE(Row(s.r.StringGrid2, 2), QByteArray("|||-100|-200|-300"));
  }

  void registrationStoresTextsWholeAndWithoutDues() {
    reg::Register r;
    r.FormCreate("x");
    // Has to follow FormCreate, which sets the reference date to 1.11.2009 and would bring the
    // dues back. On day 5 the contributions start at 0.
    r.ApplyReferenceDate("5.11.2009");
    const std::string longName(300, 'N');
    r.Button1Click({"", longName, " padded ", ""});
    QCOMPARE(Row(r.StringGrid1, 1), B("1||" + longName + "| padded |"));
    QCOMPARE(Row(r.StringGrid2, 1), QByteArray("|||0|0|0"));
    QCOMPARE(r.values.Dues, 0);
  }

  void mirrorCopyCoversEveryContributionsRow() {
    Started s;
    s.RegisterStartTexts();
    s.RegisterStartTexts();
    s.RegisterStartTexts();  // contributions rows 1..3
    // A longer contributions table than register (as after opening a shorter file): the extra
    // rows take whatever the register holds there, empty for cells never written.
    s.r.StringGrid1.SetRowCount(3);
    // Row 3 lies past the three rows now counted (0 to 2), yet the cell still takes the text and
    // keeps it.
    s.r.StringGrid1.SetCells(1, 3, W("скрытый"));
    // The copy must overwrite this with the register's number 3, which shows that column 0 is
    // copied too.
    s.r.StringGrid2.SetCells(0, 3, "stale");
    // Rows 0 to 4 now count, so the copy must reach row 4, for which the register has no entry,
    // and stop before row 5.
    s.r.StringGrid2.SetRowCount(5);
    s.r.TabbedNotebook1Change();
    QCOMPARE(Row(s.r.StringGrid2, 1), B(W("1|Ф.И.О.|Откуда|-100|-200|-300")));
    QCOMPARE(Row(s.r.StringGrid2, 3), B(W("3|скрытый|Откуда|-100|-200|-300")));
    QCOMPARE(Row(s.r.StringGrid2, 4), QByteArray("|||||"));
    QCOMPARE(Row(s.r.StringGrid2, 5), QByteArray("|||||"));  // past the row count: untouched
    QCOMPARE(Row(s.r.StringGrid1, 1), B(W("1|Ф.И.О.|Откуда|Дата входа|Дата выхода")));
  }

  // The item picks column item + 3, and the amount is added to what stands there: 150 on -100
  // gives 50. Row and amount arrive as text; a leading blank is accepted, and "$1F" is hexadecimal
  // 31, so -100 becomes -69.
  void addAmountSucceeds_data() {
    QTest::addColumn<QByteArray>("rowText");
    QTest::addColumn<int>("item");
    QTest::addColumn<QByteArray>("amount");
    QTest::addColumn<QByteArray>("row1");
    QTest::newRow("150 to dues") << QByteArray("1") << 0 << QByteArray("150")
                                 << QByteArray("|||50|-200|-300");
    QTest::newRow("third contribution")
        << QByteArray("1") << 2 << QByteArray("300") << QByteArray("|||-100|-200|0");
    QTest::newRow("blank before row")
        << QByteArray(" 1") << 1 << QByteArray("7") << QByteArray("|||-100|-193|-300");
    QTest::newRow("negative amount")
        << QByteArray("1") << 0 << QByteArray("-5") << QByteArray("|||-105|-200|-300");
    QTest::newRow("hex amount") << QByteArray("1") << 0 << QByteArray("$1F")
                                << QByteArray("|||-69|-200|-300");
  }
  void addAmountSucceeds() {
    QFETCH(QByteArray, rowText);
    QFETCH(int, item);
    QFETCH(QByteArray, amount);
    QFETCH(QByteArray, row1);
    Started s;
    s.RegisterStartTexts();
    s.r.Button2Click(rowText.toStdString(), item, amount.toStdString());
    QCOMPARE(Row(s.r.StringGrid2, 1), row1);
  }

  // RowCount does not limit Button2Click: row 2 is hidden, and its -100 plus 100 still becomes 0.
  void addAmountReachesHiddenRows() {
    Started s;
    s.RegisterStartTexts();
    s.RegisterStartTexts();
    s.r.StringGrid2.SetRowCount(2);  // row 2 hidden, still holding its contributions
    s.r.Button2Click("2", 0, "100");
    QCOMPARE(Row(s.r.StringGrid2, 2), QByteArray("|||0|-200|-300"));
  }

  // The message tells which step refused. Row 0 fails on the heading found in the chosen cell, row
  // 7 on the empty text of a cell never written, and only a negative row fails as an index. A
  // trailing blank is refused although a leading one passes.
  void addAmountFailuresWriteNothing_data() {
    QTest::addColumn<QByteArray>("rowText");
    QTest::addColumn<int>("item");
    QTest::addColumn<QByteArray>("amount");
    QTest::addColumn<QByteArray>("cell");  // set contributions cell (3, 1) first, if not empty
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("origin");  // set contributions cell (2, 1) first, if not empty
    QTest::newRow("empty row") << QByteArray("") << 0 << QByteArray("5") << QByteArray()
                               << QByteArray("'' is not a valid integer value") << QByteArray();
    QTest::newRow("trailing blank")
        << QByteArray("1 ") << 0 << QByteArray("5") << QByteArray()
        << QByteArray("'1 ' is not a valid integer value") << QByteArray();
    QTest::newRow("empty amount") << QByteArray("1") << 0 << QByteArray("") << QByteArray()
                                  << QByteArray("'' is not a valid integer value") << QByteArray();
    QTest::newRow("amount out of range")
        << QByteArray("1") << 0 << QByteArray("2147483648") << QByteArray()
        << QByteArray("'2147483648' is not a valid integer value") << QByteArray();
    QTest::newRow("negative row") << QByteArray("-1") << 0 << QByteArray("5") << QByteArray()
                                  << QByteArray("List index out of bounds (-1)") << QByteArray();
    QTest::newRow("header row") << QByteArray("0") << 1 << QByteArray("5") << QByteArray()
                                << B(W("'Взнос 2' is not a valid integer value")) << QByteArray();
    QTest::newRow("row never written")
        << QByteArray("7") << 0 << QByteArray("5") << QByteArray()
        << QByteArray("'' is not a valid integer value") << QByteArray();
    // Item -1 would lead to column 2, the origin, by the item + 3 rule, so the missing choice must
    // be caught before any cell is read.
    QTest::newRow("nothing chosen") << QByteArray("1") << -1 << QByteArray("5") << QByteArray()
                                    << B(W("Не выбран взнос")) << QByteArray();
    // With nothing chosen, even an origin that reads as a number is not touched.
    QTest::newRow("nothing chosen, numeric origin")
        << QByteArray("1") << -1 << QByteArray("10") << QByteArray() << B(W("Не выбран взнос"))
        << QByteArray("5");
    QTest::newRow("overflow up") << QByteArray("1") << 0 << QByteArray("1")
                                 << QByteArray("2147483647") << QByteArray("Integer overflow")
                                 << QByteArray();
    // "$80000000" itself is read, as -2147483648; it is the sum with -1 that leaves the 32-bit
    // range.
    QTest::newRow("overflow down")
        << QByteArray("1") << 0 << QByteArray("$80000000") << QByteArray("-1")
        << QByteArray("Integer overflow") << QByteArray();
  }
  void addAmountFailuresWriteNothing() {
    QFETCH(QByteArray, rowText);
    QFETCH(int, item);
    QFETCH(QByteArray, amount);
    QFETCH(QByteArray, cell);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, origin);
    Started s;
    s.RegisterStartTexts();
    // Fills the origin column first, so that the "nothing chosen" case has a real text there to
    // lose.
    s.r.TabbedNotebook1Change();
    if (!cell.isEmpty()) s.r.StringGrid2.SetCells(3, 1, cell.toStdString());
    if (!origin.isEmpty()) s.r.StringGrid2.SetCells(2, 1, origin.toStdString());
    // Taken after the cells are prepared, and covers the rows the cases name: the heading, the
    // entry and row 7, which was never written.
    const QByteArray before =
        Row(s.r.StringGrid2, 0) + Row(s.r.StringGrid2, 1) + Row(s.r.StringGrid2, 7);
    QCOMPARE(
        B(FailureOf([&] { s.r.Button2Click(rowText.toStdString(), item, amount.toStdString()); })),
        message);
    QCOMPARE(Row(s.r.StringGrid2, 0) + Row(s.r.StringGrid2, 1) + Row(s.r.StringGrid2, 7), before);
  }

  void resetIsIdempotent() {
    Started s;
    s.RegisterStartTexts();
    s.RegisterStartTexts();
    s.r.TabbedNotebook1Change();
    s.r.Button2Click("1", 0, "250");
    // Has to come after the copy above, which gives row 2 its number and texts while it still
    // counts. Unlike Button2Click, the reset stops at RowCount.
    s.r.StringGrid2.SetRowCount(2);  // row 2 hidden: keeps its contributions
    s.r.Button3Click();
    const QByteArray once =
        Row(s.r.StringGrid2, 1) + Row(s.r.StringGrid2, 2) + Row(s.r.StringGrid3, 1);
    s.r.Button3Click();
    QCOMPARE(Row(s.r.StringGrid2, 1) + Row(s.r.StringGrid2, 2) + Row(s.r.StringGrid3, 1), once);
    QCOMPARE(Row(s.r.StringGrid2, 1), B(W("1|Ф.И.О.|Откуда|0|0|0")));
    QCOMPARE(Row(s.r.StringGrid2, 2), B(W("2|Ф.И.О.|Откуда|-100|-200|-300")));
    QCOMPARE(Row(s.r.StringGrid3, 0), B(W("№|Ф.И.О.")));
  }

  // The blank row 1 is within RowCount, so it gets its zeros although nobody is registered.
  void resetOnFreshStart() {
    Started s;
    s.r.Button3Click();
    QCOMPARE(Row(s.r.StringGrid2, 1), QByteArray("|||0|0|0"));
  }

  void keyFilterAndButtonVisibility() {
    // Goes through all 256 byte values, including those that turn negative where char is signed.
    // Minus and "$" do not pass, although Button2Click itself understands both.
    for (int c = 0; c < 256; ++c) {
      const bool digitOrBackspace = (c >= '0' && c <= '9') || c == 8;
      QCOMPARE(reg::KeyPasses(static_cast<char>(c)), digitOrBackspace);
    }
    QVERIFY(reg::AddButtonVisible("3"));
    // Only an empty text hides the button; a single blank is not trimmed away.
    QVERIFY(reg::AddButtonVisible(" "));
    QVERIFY(!reg::AddButtonVisible(""));
  }

  // A full stop is added after a letter, a digit, a colon or a question mark, and not after a dot,
  // an exclamation mark, a quote, a bracket, a hyphen or a blank. The Cyrillic case ends in a byte
  // above 127, which must count as a letter too. An empty message stays empty.
  void failureText_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("letter") << QByteArray("'x' is not a valid integer value")
                            << QByteArray("'x' is not a valid integer value.");
    QTest::newRow("cyrillic") << B(W("Не выбран взнос")) << B(W("Не выбран взнос."));
    QTest::newRow("digit") << QByteArray("I/O error 32") << QByteArray("I/O error 32.");
    QTest::newRow("colon") << QByteArray("a:") << QByteArray("a:.");
    QTest::newRow("question") << QByteArray("a?") << QByteArray("a?.");
    QTest::newRow("dot") << QByteArray("done.") << QByteArray("done.");
    QTest::newRow("bang") << QByteArray("a!") << QByteArray("a!");
    QTest::newRow("quote") << QByteArray("'a'") << QByteArray("'a'");
    QTest::newRow("paren") << QByteArray("bounds (-1)") << QByteArray("bounds (-1)");
    QTest::newRow("hyphen") << QByteArray("a-") << QByteArray("a-");
    QTest::newRow("space") << QByteArray("a ") << QByteArray("a ");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
  }
  void failureText() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown);
    QCOMPARE(B(reg::FailureText(message.toStdString())), shown);
  }

  // The name is cut at its first dot, so "my.app.exe" gives "my". The first character keeps its
  // case and the rest become small, Cyrillic included, which lowering ASCII letters alone would
  // not do.
  void applicationTitle_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("title");
    QTest::newRow("upper exe") << QByteArray("REGISTER.EXE") << QByteArray("Register");
    QTest::newRow("two dots") << QByteArray("my.app.exe") << QByteArray("my");
    QTest::newRow("no dot") << QByteArray("register") << QByteArray("register");
    QTest::newRow("cyrillic") << B(W("РЕЕСТР.EXE")) << B(W("Реестр"));
    QTest::newRow("first keeps case") << QByteArray("aBC") << QByteArray("abc");
  }
  void applicationTitle() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, title);
    QCOMPARE(B(reg::ApplicationTitle(file.toStdString())), title);
  }
};

// Runs the slots without creating an application object, which suffices because nothing here needs
// a widget or an event loop.
QTEST_APPLESS_MAIN(TestRegister)
#include "test_register.moc"
