// Finding members: the order in which the field "Член" lists them and the find box meets them.
#include <QtTest>

#include "register/find.h"
#include "register/member_search.h"
#include "register/table.h"
#include "test_util.h"

namespace {

// A contributions table of the rows given as "№|Ф.И.О.|Откуда" (UTF-8), rows from 1.
reg::Table Ledger(const QStringList& rows) {
  reg::Table table(6, static_cast<int32_t>(rows.size()) + 1);
  for (int r = 0; r < rows.size(); ++r) {
    const QStringList cells = rows[r].split('|');
    for (int c = 0; c < cells.size(); ++c)
      table.SetCells(c, r + 1, W(cells[c].toUtf8().constData()));
    table.SetCells(3, r + 1, "-100");
  }
  return table;
}

const QStringList kClub = {
    "1|Козлов П. С.|Иваново",           // 1: a place named after a surname
    "2|Киселёва Анна Степановна|Тула",  // 2: a patronymic
    "3|Иванов И. И.|Омск",              // 3
    "4|Степанов Е. А.|Тверь",           // 4
    "5|Сергеев Иван|Ивантеевка",        // 5: a first name, and a place
    "6|ИВАНОВА А. П.|Курск",            // 6: capitals
    "7| Иващенко О.|Псков",             // 7: a leading blank
    "8|Семёнов Ф.|Тула",                // 8
    "9|Семенова Т.|Орёл",               // 9
    "10|||",                            // 10: no entry
    "12|Орлов|Калуга",                  // 11: its number differs from its row
};

// The rows found, each with how it was found (r: its row number, b: a name beginning with the
// text, c: a name containing it, p: its place), and "+" for more.
QString Found(const reg::MembersFound& found) {
  QStringList rows;
  for (const reg::MemberFound& m : found.members) {
    const char* how = m.how == reg::MemberFound::How::Row            ? "r"
                      : m.how == reg::MemberFound::How::NameBegins   ? "b"
                      : m.how == reg::MemberFound::How::NameContains ? "c"
                                                                     : "p";
    rows << how + QString::number(m.row);
  }
  return rows.join(' ') + (found.more ? " +" : "");
}

}  // namespace

class TestMemberSearch : public QObject {
  Q_OBJECT
 private slots:
  void membersInOrder_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("found");
    QTest::newRow("names beginning, then containing, then places") << "иван" << 50 << "b3 b6 c5 p1";
    QTest::newRow("a surname before a patronymic") << "степанов" << 50 << "b4 c2";
    QTest::newRow("a surname before a place named after it") << "иванов" << 50 << "b3 b6 p1";
    QTest::newRow("capitals typed") << "ИВАНОВ И" << 50 << "b3";
    QTest::newRow("\"е\" finds \"ё\" and \"ё\" finds \"е\"") << "семён" << 50 << "b8 b9";
    QTest::newRow("a name's leading blank skipped") << "иващ" << 50 << "b7";
    QTest::newRow("the text's leading blanks skipped") << "  орлов" << 50 << "b11";
    QTest::newRow("a place alone") << "тула" << 50 << "p2 p8";
    QTest::newRow("a row number, then the names holding it") << "11" << 50 << "r11";
    QTest::newRow("a row number is the row, not the number shown") << "12" << 50 << "";
    QTest::newRow("a row of no entry, by its number") << "10" << 50 << "r10";
    QTest::newRow("row 0, the header, is no row") << "0" << 50 << "";
    QTest::newRow("a number past the rows") << "99" << 50 << "";
    QTest::newRow("nothing") << "Петров" << 50 << "";
    QTest::newRow("blanks alone") << "   " << 50 << "";
    QTest::newRow("the limit, and more told") << "ов" << 3 << "c1 c2 c3 +";
    QTest::newRow("the limit past the names beginning with it") << "с" << 3 << "b4 b5 b8 +";
    QTest::newRow("exactly the limit") << "иванов" << 3 << "b3 b6 p1";
  }
  void membersInOrder() {
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, found);
    const reg::Table ledger = Ledger(kClub);
    const reg::MembersFound members =
        reg::FindMembers(ledger, W(text.toUtf8().constData()), static_cast<std::size_t>(limit));
    QCOMPARE(Found(members), found);
  }

  // Names beginning with the text come first however many names containing it stand before
  // them, and the list ends at the limit with more told.
  void namesBeginningFirstPastTheLimit() {
    QStringList rows;
    for (int i = 1; i <= 60; ++i) rows << QString("%1|Петр Иванов %1|Тула").arg(i);
    for (int i = 61; i <= 120; ++i) rows << QString("%1|Иванов %1|Иваново").arg(i);
    const reg::Table ledger = Ledger(rows);
    const reg::MembersFound found = reg::FindMembers(ledger, W("иванов"), 50);
    QCOMPARE(found.members.size(), std::size_t{50});
    QVERIFY(found.more);
    for (std::size_t i = 0; i < found.members.size(); ++i) {
      QCOMPARE(found.members[i].row, static_cast<int32_t>(61 + i));
      QVERIFY(found.members[i].how == reg::MemberFound::How::NameBegins);
    }
    // Ten names beginning with it, then the ten containing it, in their order.
    const reg::MembersFound some = reg::FindMembers(Ledger(rows.mid(50, 20)), W("иванов"), 50);
    QCOMPARE(Found(some), QString("b11 b12 b13 b14 b15 b16 b17 b18 b19 b20 "
                                  "c1 c2 c3 c4 c5 c6 c7 c8 c9 c10"));
  }

  // The find box's order: the rows the text names (its number, a name beginning with it), then the
  // rows with it elsewhere but the place, then the places; Enter (forward) and Shift+F3 (backward)
  // go through them in that order and round past the end.
  void findPasses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<QString>("rows");  // the rows met, from the start, one step after another
    QTest::newRow("names before places") << "иванов" << false << "3 6 1 3*";
    QTest::newRow("a surname before a patronymic") << "степанов" << false << "4 2 4*";
    QTest::newRow("backward from the start: the last first") << "иванов" << true << "1 6 3 1*";
    QTest::newRow("a number named, then the cells holding it") << "1" << false << "1 10 11 1*";
    QTest::newRow("a place alone") << "тула" << false << "2 8 2*";
    QTest::newRow("nothing") << "Петров" << false << "";
  }
  void findPasses() {
    QFETCH(QString, text);
    QFETCH(bool, backward);
    QFETCH(QString, rows);
    reg::Table ledger = Ledger(kClub);
    // The amounts hold no text sought here but "1": "-100" in every row.
    for (int32_t r = 1; r < ledger.RowCount(); ++r) ledger.SetCells(3, r, "-500");
    const reg::TextFinder finder(W(text.toUtf8().constData()));
    QStringList met;
    reg::FindAt at;
    for (int step = 0; step < 8; ++step) {
      const std::optional<reg::Found> found =
          reg::FindRow(ledger, finder, at, backward, reg::FindOrder{0, 1, 2});
      if (!found) break;
      met << QString::number(found->row) + (found->wrapped ? "*" : "");
      if (found->wrapped) break;
      at = {found->row, found->pass};
    }
    QCOMPARE(met.join(' '), rows);
  }

  // Without a place or a name column there is one pass of every column, as the report's table.
  void findInOnePass() {
    reg::Table report(2, 4);
    report.SetCells(1, 1, W("Тула"));
    report.SetCells(1, 2, W("Иваново"));
    report.SetCells(1, 3, W("тула"));
    const reg::TextFinder finder(W("тул"));
    std::optional<reg::Found> found = reg::FindRow(report, finder, {}, false, {});
    QVERIFY(found && found->row == 1 && !found->wrapped);
    found = reg::FindRow(report, finder, {found->row, found->pass}, false, {});
    QVERIFY(found && found->row == 3 && !found->wrapped);
    found = reg::FindRow(report, finder, {found->row, found->pass}, false, {});
    QVERIFY(found && found->row == 1 && found->wrapped);
    // A column past the table's is none.
    found = reg::FindRow(report, finder, {}, true, reg::FindOrder{0, 1, 7});
    QVERIFY(found && found->row == 3);
  }
};

QTEST_APPLESS_MAIN(TestMemberSearch)
#include "test_member_search.moc"
