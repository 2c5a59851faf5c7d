// The statement's money over a period, from the journal: each case a journal made by the commands
// on given days, its figures computed by hand; every line reconciling; amounts and their reversals
// apart, and the notes of reversals, of changes outside the program and of later operations; the
// members' balances at the period's end, their order and choice; a member's own account; the
// settings; and the CSV lines of the statement, the journal and the account.
#include <QtTest>

#include "register/conversions.h"
#include "register/day_text.h"
#include "register/member_account.h"
#include "register/month_charge.h"
#include "register/register_state.h"
#include "register/statement.h"
#include "test_util.h"

namespace {

reg::Date D(const QString& monthDay) {  // "03-15": a day of 2026
  const QStringList parts = monthDay.split('-');
  return {2026, parts[0].toInt(), parts[1].toInt()};
}

const reg::Date kToday = {2026, 4, 15};

int64_t DayOf(const QString& monthDay) {
  const reg::Date d = D(monthDay);
  return reg::DaysFromCivil(d.year, d.month, d.day);
}

// A register whose commands run on the days a script gives, at UTC+3.
struct Ledger {
  reg::Register r;
  int64_t now = 0;
  std::optional<reg::LocalTime> at;  // the time of the next operation, where a step gave one
  Ledger() {
    r.FormCreate("01.02.2026");
    r.Clock = [this] {
      if (at) {
        const reg::LocalTime time = *at;
        at.reset();
        return time;
      }
      return reg::LocalTime{now++, 180};
    };
  }
  void On(const QString& monthDay) {
    const reg::Date d = D(monthDay);
    // 10:00 local on that day, and a second more for each later operation of the day.
    const int64_t start = reg::DaysFromCivil(d.year, d.month, d.day) * 86400 + 7 * 3600;
    now = std::max(now, start);
  }
  // Runs one line of a script:
  //   reg DAY NAME          a registration (dues -100, -200, -300)
  //   pay DAY ROW K AMOUNT  an amount added to contribution K
  //   reset DAY             "Выполнить"
  //   rev DAY OP            a reversal of operation OP (from 0)
  //   tool ROW K VALUE      a tool writes the cell (VALUE "_" empties it); nothing is journaled
  //   open DAY              a book opened: the balances the journal does not lead to are found
  //   rows N                the register shows N entries (a tool's row count), contributions too
  //   at ISO                the next operation is made at that time, at its offset
  //   dated DAY             the last operation's money counts on that day (a book's date)
  //   charge DAY M          "Начислить взносы..." for month M of 2026 with 100, 200 and 300
  //   edit DAY ROW NAME     "Изменить запись...": the entry's full name
  //   gone DAY ROW          "Выбыл...": the entry's exit date that day
  void Run(const QString& line) {
    const QStringList w = line.split(' ', Qt::SkipEmptyParts);
    if (w[0] == "at") {
      at = reg::LocalTime::FromIso(w[1].toStdString());
      QVERIFY(at);
    } else if (w[0] == "dated") {
      const reg::Date d = D(w[1]);
      r.journal.SetDate(reg::DaysFromCivil(d.year, d.month, d.day));
    } else if (w[0] == "reg") {
      On(w[1]);
      const std::string name = W(w.value(2, "Член").toUtf8().constData());
      r.Button1Click({name, W("Тула"), "01.02.2026", ""});
      r.TabbedNotebook1Change();
    } else if (w[0] == "pay") {
      On(w[1]);
      r.Button2Click(w[2].toStdString(), w[3].toInt() - 1, w[4].toStdString());
    } else if (w[0] == "reset") {
      On(w[1]);
      r.Button3Click();
    } else if (w[0] == "rev") {
      On(w[1]);
      r.Reverse(w[2].toULongLong());
    } else if (w[0] == "tool") {
      r.StringGrid2.SetCells(2 + w[2].toInt(), w[1].toInt(), w[3] == "_" ? "" : w[3].toStdString());
    } else if (w[0] == "open") {
      On(w[1]);
      r.AppendBalancesFound();
    } else if (w[0] == "charge") {
      On(w[1]);
      r.ChargeMonth(reg::PlanMonthCharge(r, {2026, w[2].toInt()}, {100, 200, 300}));
    } else if (w[0] == "edit" || w[0] == "gone") {
      On(w[1]);
      const int32_t row = w[2].toInt();
      std::string texts[4];
      for (int c = 0; c < 4; ++c) texts[c] = std::string(r.StringGrid1.Cells(c + 1, row));
      if (w[0] == "edit") texts[0] = W(w[3].toUtf8().constData());
      if (w[0] == "gone") texts[3] = reg::DayText(DayOf(w[1]));
      r.EditEntry(row, {texts[0], texts[1], texts[2], texts[3]});
    } else if (w[0] == "rows") {
      const int n = w[1].toInt();
      for (int row = 1; row <= n; ++row) {
        if (r.StringGrid1.Cells(0, row).empty()) {
          r.StringGrid1.SetCells(0, row, std::to_string(row));
          r.StringGrid1.SetCells(1, row, W("Член"));
        }
      }
      r.StringGrid1.SetRowCount(n + 2);
      r.StringGrid2.SetRowCount(n + 1);
    } else {
      QFAIL(qPrintable("unknown step " + line));
    }
  }
  void Script(const QString& script) {
    for (const QString& line : script.split(';', Qt::SkipEmptyParts)) Run(line.trimmed());
  }
};

// The figures with each kind's amounts net of their reversals.
QString Figures(const reg::PeriodFigures& f) {
  return QStringList{QString::number(f.opening),
                     QString::number(f.charged + f.chargesReversed),
                     QString::number(f.received + f.receiptsReversed),
                     QString::number(f.reset + f.resetsReversed),
                     QString::number(f.outside),
                     QString::number(f.closing),
                     QString::number(f.debt),
                     QString::number(f.overpaid),
                     QString::number(f.debtors)}
      .join(' ');
}

// Each kind's amounts and their reversals apart: "charged reversed received reversed reset
// reversed".
QString Gross(const reg::PeriodFigures& f) {
  return QStringList{QString::number(f.charged),  QString::number(f.chargesReversed),
                     QString::number(f.received), QString::number(f.receiptsReversed),
                     QString::number(f.reset),    QString::number(f.resetsReversed)}
      .join(' ');
}

QString Day(const reg::Date& date) {
  return QString::fromStdString(reg::DateText(date));
}

// Every line reconciles: each contribution's and all three's, and all three is their sum.
void CheckReconciles(const reg::Statement& s) {
  const auto& f = s.Figures();
  reg::PeriodFigures sum;
  for (int k = 0; k < 4; ++k) {
    const reg::PeriodFigures& x = f[static_cast<std::size_t>(k)];
    QCOMPARE(x.opening + x.charged + x.chargesReversed + x.received + x.receiptsReversed +
                 x.reset + x.resetsReversed + x.outside,
             x.closing);
    QCOMPARE(x.overpaid - x.debt, x.closing);
    if (k == 3) break;
    sum.opening += x.opening;
    sum.charged += x.charged;
    sum.chargesReversed += x.chargesReversed;
    sum.received += x.received;
    sum.receiptsReversed += x.receiptsReversed;
    sum.reset += x.reset;
    sum.resetsReversed += x.resetsReversed;
    sum.outside += x.outside;
    sum.closing += x.closing;
    sum.debt += x.debt;
    sum.overpaid += x.overpaid;
  }
  sum.debtors = f[3].debtors;
  QCOMPARE(Figures(f[3]), Figures(sum));
  QCOMPARE(Gross(f[3]), Gross(sum));
  // The lines' balances add up to the closing balance, when every member is a line.
  if (s.Settings().debtorsOnly) return;
  int64_t total = 0, debt = 0;
  for (int32_t i = 0; i < s.Lines(); ++i) {
    const reg::StatementLine line = s.Line(i);
    total += line.total;
    debt += line.debt;
  }
  QCOMPARE(total, f[3].closing);
  QCOMPARE(debt, f[3].debt);
}

reg::StatementSettings Period(const QString& from, const QString& to) {
  reg::StatementSettings settings;
  if (!from.isEmpty()) {
    settings.from = D(from);
    settings.to = D(to);
  }
  return settings;
}

QByteArray Csv(const std::function<void(std::string&)>& append) {
  std::string out;
  append(out);
  return QByteArray::fromStdString(out);
}

}  // namespace

class TestStatementFigures : public QObject {
  Q_OBJECT
 private slots:
  // The period's figures for all three contributions, against the same computed by hand, as
  // "opening charged received reset outside closing debt overpaid debtors"; and from when they
  // hold, where the journal does not cover the period.
  void periodFigures_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("from");  // empty: the whole journal
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("figures");
    QTest::addColumn<QString>("holdsFrom");

    // Two members charged before March (-1200), one in March (-600); 100 and 250 received in
    // March, 300 in April. At the end of March: row 1 0|-200|-300, row 2 -100|50|-300, row 3 dues.
    const QString payments =
        "reg 02-20; reg 02-20; pay 03-05 1 1 100; pay 03-10 2 2 250; reg 03-15; pay 04-02 1 3 300";
    QTest::newRow("payments") << payments << "03-01" << "03-31"
                              << "-1200 -600 350 0 0 -1450 1500 50 3" << "";
    // The whole journal: from the first operation to today, the April payment too.
    QTest::newRow("payments, whole journal") << payments << "" << ""
                                             << "0 -1800 650 0 0 -1150 1200 50 3" << "";
    // February: the third member is registered after it.
    QTest::newRow("payments, February") << payments << "02-01" << "02-28"
                                        << "0 -1200 0 0 0 -1200 1200 0 2" << "";

    // 500 paid in February, reversed on 3 March: the reversal counts in March as money received
    // back (-500). 200 paid in March and reversed in April counts in March.
    QTest::newRow("reversals dated by their own time")
        << "reg 02-20; pay 02-25 1 1 500; rev 03-03 1; pay 03-10 1 2 200; rev 04-01 3"
        << "03-01" << "03-31"
        << "-100 0 -300 0 0 -400 400 0 1" << "";
    // The dues of a registration reversed within the period: charged nets to 0.
    QTest::newRow("a charge reversed") << "reg 03-02; reg 03-02; rev 03-03 0" << "03-01" << "03-31"
                                       << "0 -600 0 0 0 -600 600 0 1" << "";

    // Reset on 5 March (+1050: 50 -> 0, -200 -> 0, -300 -> 0 and row 2's -600 -> 0), reversed
    // the next day (-1050), reset again on the 20th (+1050); 40 received on the 25th.
    QTest::newRow("a reset and its reversal")
        << "reg 02-20; reg 02-20; pay 02-21 1 1 150; reset 03-05; rev 03-06 3; reset 03-20; "
           "pay 03-25 2 1 40"
        << "03-01" << "03-31"
        << "-1050 0 40 1050 0 40 0 40 0" << "";
    // Only the reset's reversal within the period.
    QTest::newRow("a reset's reversal alone")
        << "reg 02-20; reset 02-25; rev 03-06 1" << "03-01" << "03-31"
        << "0 0 0 -600 0 -600 600 0 1" << "";

    // A book without a journal, opened on 10 March: its balances are found then (207 in all);
    // 100 received on the 15th. The money figures hold from the 10th.
    const QString book =
        "rows 2; tool 1 1 500; tool 1 2 -200; tool 1 3 0; tool 2 1 -100; tool 2 3 7; open 03-10; "
        "pay 03-15 2 1 100";
    QTest::newRow("book without a journal") << book << "03-01" << "03-31"
                                            << "0 0 100 0 207 307 200 507 1" << "03-10";
    QTest::newRow("book without a journal, April") << book << "04-01" << "04-30"
                                                   << "307 0 0 0 0 307 200 507 1" << "";
    // February: the balances found in March may have been made in February.
    QTest::newRow("book without a journal, February") << book << "02-01" << "02-28"
                                                      << "0 0 0 0 0 0 0 0 0" << "03-10";

    // A tool lowered a debt (-200 -> -150) and cleared another (-300 -> 0) between a save and
    // the open on 20 March: +350 outside the program.
    QTest::newRow("a tool's edit found on opening")
        << "reg 02-20; pay 03-02 1 1 100; tool 1 2 -150; tool 1 3 0; open 03-20; pay 03-25 1 2 150"
        << "03-01" << "03-31"
        << "-600 0 250 0 350 0 0 0 0" << "03-20";
    // A tool's edit the journal did not see: the next amount added finds 400 where -100 was.
    QTest::newRow("a tool's edit the journal did not see")
        << "reg 02-20; tool 1 1 400; pay 03-05 1 1 100" << "03-01" << "03-31"
        << "-600 0 100 0 500 0 500 500 1" << "03-05";
  }
  void periodFigures() {
    QFETCH(QString, script);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, figures);
    QFETCH(QString, holdsFrom);
    Ledger l;
    l.Script(script);
    const reg::Statement s(l.r, Period(from, to), kToday);
    QCOMPARE(Figures(s.Figures()[3]), figures);
    QCOMPARE(s.HoldsFrom() ? QString::fromStdString(reg::DateText(*s.HoldsFrom())) : QString(),
             holdsFrom.isEmpty() ? QString() : QString::fromStdString(reg::DateText(D(holdsFrom))));
    CheckReconciles(s);
  }

  // Amounts and their reversals apart, each reversal listed with its date and the order number
  // and date of what it reverses; operations count on their date, not on their time's day.
  void grossAndReversals_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("gross");  // as Gross()
    QTest::addColumn<QStringList>("reversals");  // "date №op → №target date amount"
    // 500 paid in February, reversed on 3 March; 200 paid in March, reversed on 1 April.
    const QString across = "reg 02-20; pay 02-25 1 1 500; rev 03-03 1; pay 03-10 1 2 200; rev 04-01 3";
    QTest::newRow("a February payment reversed in March")
        << across << "03-01" << "03-31" << "0 0 200 -500 0 0"
        << QStringList{"03.03.2026 №3 → №2 25.02.2026 -500"};
    QTest::newRow("a March payment reversed in April")
        << across << "04-01" << "04-30" << "0 0 0 -200 0 0"
        << QStringList{"01.04.2026 №5 → №4 10.03.2026 -200"};
    QTest::newRow("both within the whole journal")
        << across << "" << "" << "-600 0 700 -700 0 0"
        << QStringList{"03.03.2026 №3 → №2 25.02.2026 -500", "01.04.2026 №5 → №4 10.03.2026 -200"};
    QTest::newRow("a registration's dues reversed")
        << "reg 03-02; reg 03-02; rev 03-03 0" << "03-01" << "03-31" << "-1200 600 0 0 0 0"
        << QStringList{"03.03.2026 №3 → №1 02.03.2026 600"};
    QTest::newRow("a reset reversed") << "reg 02-20; reset 02-25; rev 03-06 1" << "03-01" << "03-31"
                                      << "0 0 0 0 0 -600"
                                      << QStringList{"06.03.2026 №3 → №2 25.02.2026 -600"};
    // Paid at 00:10 on 1 February at UTC+3, reversed at 23:00 on 31 January at UTC: the reversal
    // comes later and counts on the payment's date, so January keeps its dues alone.
    const QString zones =
        "reg 01-10; at 2026-02-01T00:10:00+03:00; pay 02-01 1 1 100; "
        "at 2026-01-31T23:00:00+00:00; rev 02-01 1";
    QTest::newRow("a reversal in another zone, January") << zones << "01-01" << "01-31"
                                                         << "-600 0 0 0 0 0" << QStringList();
    QTest::newRow("a reversal in another zone, February")
        << zones << "02-01" << "02-28" << "0 0 100 -100 0 0"
        << QStringList{"01.02.2026 №3 → №2 01.02.2026 -100"};
    // A payment typed on 2 March that a book dates 27 February counts in February.
    QTest::newRow("a payment dated before its time, February")
        << "reg 02-20; pay 03-02 1 1 100; dated 02-27" << "02-01" << "02-28" << "-600 0 100 0 0 0"
        << QStringList();
    QTest::newRow("a payment dated before its time, March")
        << "reg 02-20; pay 03-02 1 1 100; dated 02-27" << "03-01" << "03-31" << "0 0 0 0 0 0"
        << QStringList();
  }
  void grossAndReversals() {
    QFETCH(QString, script);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, gross);
    QFETCH(QStringList, reversals);
    Ledger l;
    l.Script(script);
    const reg::Statement s(l.r, Period(from, to), kToday);
    QCOMPARE(Gross(s.Figures()[3]), gross);
    QStringList listed;
    for (const reg::ReversalNote& n : s.Reversals()) {
      listed << QStringLiteral("%1 №%2 → №%3 %4 %5")
                    .arg(Day(n.date))
                    .arg(reg::Statement::OrderNumber(n.op))
                    .arg(reg::Statement::OrderNumber(n.reverses))
                    .arg(Day(n.reversedDate))
                    .arg(n.amount);
    }
    QCOMPARE(listed, reversals);
    QCOMPARE(s.ReversalCount(), int64_t{reversals.size()});
    CheckReconciles(s);
  }

  // Changes made outside the program, each operation that found them listed; the operations
  // dated after the period listed apart.
  void outsideAndLaterNotes_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("outside");  // "date №op amount cells"
    QTest::addColumn<QString>("later");        // "count first last amount", or empty
    QTest::newRow("a book without a journal")
        << "rows 2; tool 1 1 500; tool 1 2 -200; tool 1 3 0; tool 2 1 -100; tool 2 3 7; "
           "open 03-10; pay 03-15 2 1 100"
        << "03-01" << "03-31" << QStringList{"10.03.2026 №1 207 5"} << "";
    QTest::newRow("a tool's edit the journal did not see")
        << "reg 02-20; tool 1 1 400; pay 03-05 1 1 100" << "03-01" << "03-31"
        << QStringList{"05.03.2026 №2 500 1"} << "";
    QTest::newRow("operations after the period")
        << "reg 02-20; pay 03-05 1 1 100; pay 04-02 1 3 300; reg 04-03; pay 04-10 2 1 100"
        << "03-01" << "03-31" << QStringList() << "3 02.04.2026 10.04.2026 -200";
    QTest::newRow("nothing after a period ending with the journal")
        << "reg 02-20; pay 03-05 1 1 100" << "03-01" << "03-31" << QStringList() << "";
  }
  void outsideAndLaterNotes() {
    QFETCH(QString, script);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, outside);
    QFETCH(QString, later);
    Ledger l;
    l.Script(script);
    const reg::Statement s(l.r, Period(from, to), kToday);
    QStringList found;
    for (const reg::OutsideNote& n : s.OutsideChanges()) {
      found << QStringLiteral("%1 №%2 %3 %4")
                   .arg(Day(n.date))
                   .arg(reg::Statement::OrderNumber(n.op))
                   .arg(n.amount)
                   .arg(n.cells);
    }
    QCOMPARE(found, outside);
    QCOMPARE(s.OutsideCount(), int64_t{outside.size()});
    const reg::LaterNote& l2 = s.Later();
    QCOMPARE(l2.count == 0 ? QString()
                           : QStringLiteral("%1 %2 %3 %4")
                                 .arg(l2.count)
                                 .arg(Day(l2.first), Day(l2.last))
                                 .arg(l2.amount),
             later);
  }

  // A period ending today and an operation dated after it (another machine's clock ahead): the
  // table holds it, as the whole journal does, so it is no mismatch; it is listed as later.
  void aLaterOperationIsNoMismatch() {
    Ledger l;
    l.Script("reg 04-01; pay 04-02 1 1 100; pay 04-20 1 1 300");
    const reg::Statement s(l.r, Period("04-01", "04-15"), kToday);
    QCOMPARE(s.MismatchCount(), int64_t{0});
    QCOMPARE(s.Later().count, int64_t{1});
    QCOMPARE(s.Line(0).amounts[0], std::optional<int64_t>(0));  // the period's end: -100 + 100
    QCOMPARE(l.r.StringGrid2.Cells(3, 1), std::string_view("300"));
    const reg::Statement whole(l.r, reg::StatementSettings(), kToday);
    QCOMPARE(whole.To(), D("04-20"));
    QCOMPARE(whole.MismatchCount(), int64_t{0});
    QCOMPARE(whole.Later().count, int64_t{0});
  }

  // A member's own account against the same computed by hand: the opening balances, a line per
  // operation in the order of the dates with what it reverses, a change the journal did not see
  // as a line of its own, the closing balances, the operations after the period. Ops: 1 and 2
  // the registrations on 20 February, 3 Иванов's 500 on the 25th, 4 its reversal on 3 March, 5
  // Петров's 250, 6 Иванов's 200, then a tool sets Иванов's third to -250, 7 his 50 on the 20th
  // (finding +50), 8 his 300 in April, 9 a payment typed on 22 March dated the 1st.
  void memberAccount_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("opening");
    QTest::addColumn<QStringList>("lines");  // "date №op operation: c1 c2 c3"
    QTest::addColumn<QString>("closing");
    QTest::addColumn<int>("later");
    QTest::newRow("Иванов, March") << 1 << "03-01" << "03-31" << "400 -200 -300"
        << QStringList{"01.03.2026 №9 Взнос: _ 10 _",
                       "03.03.2026 №4 Сторно операции № 3 от 25.02.2026 («Взнос»): -500 _ _",
                       "10.03.2026 №6 Взнос: _ 200 _",
                       "20.03.2026 №7 Изменение вне программы, найдено операцией № 7 «Взнос»: _ _ 50",
                       "20.03.2026 №7 Взнос: _ _ 50"}
        << "-100 10 -200" << 1;
    QTest::newRow("Иванов, the whole journal") << 1 << "" << "" << "_ _ _"
        << QStringList{"20.02.2026 №1 Начисление: -100 -200 -300",
                       "25.02.2026 №3 Взнос (сторнирована операцией № 4 от 03.03.2026): 500 _ _",
                       "01.03.2026 №9 Взнос: _ 10 _",
                       "03.03.2026 №4 Сторно операции № 3 от 25.02.2026 («Взнос»): -500 _ _",
                       "10.03.2026 №6 Взнос: _ 200 _",
                       "20.03.2026 №7 Изменение вне программы, найдено операцией № 7 «Взнос»: _ _ 50",
                       "20.03.2026 №7 Взнос: _ _ 50", "02.04.2026 №8 Взнос: _ _ 300"}
        << "-100 10 100" << 0;
    QTest::newRow("Петров, March") << 2 << "03-01" << "03-31" << "-100 -200 -300"
        << QStringList{"05.03.2026 №5 Взнос: _ 250 _"} << "-100 50 -300" << 0;
    QTest::newRow("Петров, February") << 2 << "02-01" << "02-28" << "_ _ _"
        << QStringList{"20.02.2026 №2 Начисление: -100 -200 -300"} << "-100 -200 -300" << 1;
  }
  void memberAccount() {
    QFETCH(int, row);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, opening);
    QFETCH(QStringList, lines);
    QFETCH(QString, closing);
    QFETCH(int, later);
    Ledger l;
    l.Script("reg 02-20 Иванов; reg 02-20 Петров; pay 02-25 1 1 500; rev 03-03 2; "
             "pay 03-05 2 2 250; pay 03-10 1 2 200; tool 1 3 -250; pay 03-20 1 3 50; "
             "pay 04-02 1 3 300; pay 03-22 1 2 10; dated 03-01");
    auto amounts = [](const std::array<std::optional<int64_t>, 3>& a) {
      QStringList out;
      for (const auto& v : a) out << (v ? QString::number(*v) : QString("_"));
      return out.join(' ');
    };
    const reg::StatementSettings settings = Period(from, to);
    const reg::MemberAccount account(l.r, reg::MemberOfRow(l.r, row), settings, kToday);
    QCOMPARE(amounts(account.Opening()), opening);
    QStringList got;
    for (const reg::AccountLine& line : account.Lines()) {
      got << QStringLiteral("%1 №%2 %3: %4")
                 .arg(Day(line.date))
                 .arg(reg::Statement::OrderNumber(line.op))
                 .arg(QString::fromStdString(account.OperationText(line)), amounts(line.change));
    }
    QCOMPARE(got, lines);
    QCOMPARE(amounts(account.Closing()), closing);
    QCOMPARE(account.LaterOperations(), int64_t{later});
    // The opening balances and the lines lead to the closing ones, and the statement's line of
    // the member says the same.
    for (std::size_t k = 0; k < 3; ++k) {
      QCOMPARE(account.Opening()[k].value_or(0) + account.Moved()[k],
               account.Closing()[k].value_or(0));
    }
    const reg::Statement s(l.r, settings, kToday);
    QCOMPARE(amounts(s.Line(row - 1).amounts), closing);
  }

  // The member is found by identity: a registration taken back leaves its row to the next one,
  // whose account holds none of the first member's operations.
  void memberAccountByIdentity() {
    Ledger l;
    l.Script("reg 03-01 Первый; rev 03-01 0");  // taken back whole
    QCOMPARE(l.r.StringGrid1.RowCount(), 2);
    l.Script("reg 03-02 Второй; pay 03-03 1 1 100");
    const reg::MemberAccount account(l.r, reg::MemberOfRow(l.r, 1), Period("03-01", "03-31"), kToday);
    QCOMPARE(B(std::string(account.Name())), B(W("Второй")));
    QCOMPARE(account.Lines().size(), std::size_t{2});
    QCOMPARE(reg::Statement::OrderNumber(account.Lines()[0].op), int64_t{3});
    QCOMPARE(account.Closing()[0], std::optional<int64_t>(0));
    // A posting without an identity (a book before identities) on the member's row is the
    // member's.
    l.r.journal.Begin(reg::OperationKind::Payment, {reg::DaysFromCivil(2026, 3, 20) * 86400, 180});
    l.r.journal.Add(1, 2, 1, l.r.StringGrid1.At(1, 1), -200, -150, reg::EntryId{});
    l.r.journal.Commit();
    const reg::MemberAccount old(l.r, reg::MemberOfRow(l.r, 1), Period("03-01", "03-31"), kToday);
    QCOMPARE(old.Lines().size(), std::size_t{3});
    QCOMPARE(old.Closing()[1], std::optional<int64_t>(-150));
    // An identity the register no longer holds, and a row past the entries, are refused.
    QVERIFY(!FailureOf([&] {
               reg::MemberAccount(l.r, reg::MemberRef{reg::EntryId::Random(), 1}, kToday);
             }).empty());
    QVERIFY(!FailureOf([&] { reg::MemberAccount(l.r, reg::MemberOfRow(l.r, 2), kToday); }).empty());
  }

  // Two months of a book, every figure computed by hand. Ops: 1-3 A, B and C registered on 2
  // February; 4 A's 100 (first), 5 B's 200 (second), 6 C's 500 (third, a mistake); 7 on 1 March
  // that 500 reversed; 8 B's 100 (first) typed on 1 March for a receipt of 28 February, dated so;
  // 9 C's 300 (third); 10 D registered on 10 March; 11 A's 150 (second); 12 D's 100 (first); 13 A's
  // 300 (third) on 2 April. The statements are made on 2 April.
  void twoMonthsByHand_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("figures");  // Figures() of each contribution and all three
    QTest::addColumn<QString>("gross");        // Gross() of all three
    QTest::addColumn<QStringList>("lines");    // each member's three balances
    QTest::addColumn<QString>("notes");        // reversals; later operations; registered later
    QTest::newRow("February") << "02-01" << "02-28"
        << QStringList{"0 -300 200 0 0 -100 100 0 1", "0 -600 200 0 0 -400 400 0 2",
                       "0 -900 500 0 0 -400 600 200 2", "0 -1800 900 0 0 -900 1100 200 3"}
        << "-1800 0 900 0 0 0" << QStringList{"0 -200 -300", "0 0 -300", "-100 -200 200"}
        << "; 6 01.03.2026 02.04.2026 -250; 1";
    QTest::newRow("March") << "03-01" << "03-31"
        << QStringList{"-100 -100 100 0 0 -100 100 0 1", "-400 -200 150 0 0 -450 450 0 3",
                       "-400 -300 -200 0 0 -900 900 0 3", "-900 -600 50 0 0 -1450 1450 0 4"}
        << "-600 0 550 -500 0 0"
        << QStringList{"0 -50 -300", "0 0 -300", "-100 -200 0", "0 -200 -300"}
        << "01.03.2026 №7 → №6 12.02.2026 -500; 1 02.04.2026 02.04.2026 300; 0";
  }
  void twoMonthsByHand() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, figures);
    QFETCH(QString, gross);
    QFETCH(QStringList, lines);
    QFETCH(QString, notes);
    Ledger l;
    l.Script("reg 02-02 A; reg 02-02 B; reg 02-02 C; pay 02-05 1 1 100; pay 02-10 2 2 200; "
             "pay 02-12 3 3 500; rev 03-01 5; pay 03-01 2 1 100; dated 02-28; pay 03-02 3 3 300; "
             "reg 03-10 D; pay 03-15 1 2 150; pay 03-20 4 1 100; pay 04-02 1 3 300");
    const reg::Statement s(l.r, Period(from, to), reg::Date{2026, 4, 2});
    QStringList got;
    for (const reg::PeriodFigures& f : s.Figures()) got << Figures(f);
    QCOMPARE(got, figures);
    QCOMPARE(Gross(s.Figures()[3]), gross);
    QStringList balances;
    for (int32_t i = 0; i < s.Lines(); ++i) {
      QStringList b;
      for (const auto& a : s.Line(i).amounts) b << QString::number(a.value_or(0));
      balances << b.join(' ');
    }
    QCOMPARE(balances, lines);
    QStringList reversals;
    for (const reg::ReversalNote& n : s.Reversals()) {
      reversals << QStringLiteral("%1 №%2 → №%3 %4 %5")
                       .arg(Day(n.date))
                       .arg(reg::Statement::OrderNumber(n.op))
                       .arg(reg::Statement::OrderNumber(n.reverses))
                       .arg(Day(n.reversedDate))
                       .arg(n.amount);
    }
    const reg::LaterNote& later = s.Later();
    QCOMPARE(reversals.join(", ") + QStringLiteral("; %1 %2 %3 %4; %5")
                                        .arg(later.count)
                                        .arg(Day(later.first), Day(later.last))
                                        .arg(later.amount)
                                        .arg(s.RegisteredLater()),
             notes);
    QCOMPARE(s.MismatchCount(), int64_t{0});
    CheckReconciles(s);
    for (const QString& f : got) qInfo("%s %s: %s", qPrintable(from), qPrintable(to), qPrintable(f));
    // C's account: the February overpayment, its reversal in March and the payment again.
    const reg::MemberAccount c(l.r, reg::MemberOfRow(l.r, 3), Period(from, to), reg::Date{2026, 4, 2});
    QCOMPARE(c.Closing()[2], s.Line(2).amounts[2]);
  }

  // A month's charge and an entry's edits, by hand. Ops: 1-3 Иванов, Сергев and Петров registered
  // on 20 February; 4-6 Петров pays his dues on the 21st; 7 he leaves on the 25th ("Выбыл...");
  // 8 March charged on 2 March, dated the 1st (Петров gone: two members); 9 Иванов's 100 (first)
  // on the 5th; 10 "Сергев" corrected to "Сергеев" on the 6th; 11 Иванов leaves on the 20th; 12
  // April charged on 1 April (Сергеев alone); 13 Сергеев's 100 (first) on the 3rd; where said, 14
  // the April charge reversed on the 5th.
  void chargesAndEditsByHand_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<QString>("figures");  // Figures() of all three
    QTest::addColumn<QString>("gross");    // Gross() of all three
    QTest::addColumn<QStringList>("lines");  // each line's name and three balances
    QTest::addColumn<int>("leftSettled");
    QTest::newRow("February") << "02-01" << "02-28" << false << "0 -1800 600 0 0 -1200 1200 0 2"
        << "-1800 0 600 0 0 0"
        << QStringList{"Иванов -100 -200 -300", "Сергеев -100 -200 -300", "Петров 0 0 0"} << 0;
    // Петров left in February owing nothing: no line of March's.
    QTest::newRow("March") << "03-01" << "03-31" << false << "-1200 -1200 100 0 0 -2300 2300 0 2"
        << "-1200 0 100 0 0 0" << QStringList{"Иванов -100 -400 -600", "Сергеев -200 -400 -600"}
        << 1;
    // Иванов left in March owing: kept.
    QTest::newRow("April") << "04-01" << "04-30" << false << "-2300 -600 100 0 0 -2800 2800 0 2"
        << "-600 0 100 0 0 0" << QStringList{"Иванов -100 -400 -600", "Сергеев -200 -600 -900"}
        << 1;
    QTest::newRow("April, its charge reversed") << "04-01" << "04-30" << true
        << "-2300 0 100 0 0 -2200 2200 0 2" << "-600 600 100 0 0 0"
        << QStringList{"Иванов -100 -400 -600", "Сергеев -100 -400 -600"} << 1;
  }
  void chargesAndEditsByHand() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, reversed);
    QFETCH(QString, figures);
    QFETCH(QString, gross);
    QFETCH(QStringList, lines);
    QFETCH(int, leftSettled);
    Ledger l;
    l.Script("reg 02-20 Иванов; reg 02-20 Сергев; reg 02-20 Петров; pay 02-21 3 1 100; "
             "pay 02-21 3 2 200; pay 02-21 3 3 300; gone 02-25 3; charge 03-02 3; "
             "pay 03-05 1 1 100; edit 03-06 2 Сергеев; gone 03-20 1; charge 04-01 4; "
             "pay 04-03 2 1 100");
    if (reversed) l.Script("rev 04-05 11");
    QCOMPARE(reg::IsoDate(l.r.journal.At(7).date), std::string("2026-03-01"));
    const reg::Statement s(l.r, Period(from, to), reg::Date{2026, 4, 30});
    QCOMPARE(Figures(s.Figures()[3]), figures);
    QCOMPARE(Gross(s.Figures()[3]), gross);
    QStringList got;
    for (int32_t i = 0; i < s.Lines(); ++i) {
      const reg::StatementLine line = s.Line(i);
      QStringList b{Utf8(std::string(line.name))};
      for (const auto& a : line.amounts) b << QString::number(a.value_or(0));
      got << b.join(' ');
    }
    QCOMPARE(got, lines);
    QCOMPARE(s.LeftSettled(), int64_t(leftSettled));
    QCOMPARE(s.MismatchCount(), int64_t{0});
    CheckReconciles(s);
  }

  // A member's account with a month's charge and an edit: the charge a line dated the month's first
  // day, the edit a line that changes no amount, by identity whatever the name became.
  void memberAccountWithChargesAndEdits_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("opening");
    QTest::addColumn<QStringList>("lines");  // "date №op operation: c1 c2 c3"
    QTest::addColumn<QString>("closing");
    QTest::addColumn<int>("later");
    QTest::newRow("Сергеев, March") << 2 << "03-01" << "03-31" << "-100 -200 -300"
        << QStringList{"01.03.2026 №8 Начисление за месяц: -100 -200 -300",
                       "06.03.2026 №10 Изменение: Ф.И.О. «Сергев» → «Сергеев»: _ _ _"}
        << "-200 -400 -600" << 2;
    QTest::newRow("Сергеев, the whole journal") << 2 << "" << "" << "_ _ _"
        << QStringList{"20.02.2026 №2 Начисление: -100 -200 -300",
                       "01.03.2026 №8 Начисление за месяц: -100 -200 -300",
                       "06.03.2026 №10 Изменение: Ф.И.О. «Сергев» → «Сергеев»: _ _ _",
                       "01.04.2026 №12 Начисление за месяц: -100 -200 -300",
                       "03.04.2026 №13 Взнос: 100 _ _"}
        << "-200 -600 -900" << 0;
    QTest::newRow("Иванов, March") << 1 << "03-01" << "03-31" << "-100 -200 -300"
        << QStringList{"01.03.2026 №8 Начисление за месяц: -100 -200 -300",
                       "05.03.2026 №9 Взнос: 100 _ _",
                       "20.03.2026 №11 Изменение: Дата выхода «» → «20.3.2026»: _ _ _"}
        << "-100 -400 -600" << 0;
    QTest::newRow("Петров, February") << 3 << "02-01" << "02-28" << "_ _ _"
        << QStringList{"20.02.2026 №3 Начисление: -100 -200 -300", "21.02.2026 №4 Взнос: 100 _ _",
                       "21.02.2026 №5 Взнос: _ 200 _", "21.02.2026 №6 Взнос: _ _ 300",
                       "25.02.2026 №7 Изменение: Дата выхода «» → «25.2.2026»: _ _ _"}
        << "0 0 0" << 0;
  }
  void memberAccountWithChargesAndEdits() {
    QFETCH(int, row);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, opening);
    QFETCH(QStringList, lines);
    QFETCH(QString, closing);
    QFETCH(int, later);
    Ledger l;
    l.Script("reg 02-20 Иванов; reg 02-20 Сергев; reg 02-20 Петров; pay 02-21 3 1 100; "
             "pay 02-21 3 2 200; pay 02-21 3 3 300; gone 02-25 3; charge 03-02 3; "
             "pay 03-05 1 1 100; edit 03-06 2 Сергеев; gone 03-20 1; charge 04-01 4; "
             "pay 04-03 2 1 100");
    auto amounts = [](const std::array<std::optional<int64_t>, 3>& a) {
      QStringList out;
      for (const auto& v : a) out << (v ? QString::number(*v) : QString("_"));
      return out.join(' ');
    };
    const reg::MemberAccount account(l.r, reg::MemberOfRow(l.r, row), Period(from, to), kToday);
    QCOMPARE(amounts(account.Opening()), opening);
    QStringList got;
    for (const reg::AccountLine& line : account.Lines()) {
      got << QStringLiteral("%1 №%2 %3: %4")
                 .arg(Day(line.date))
                 .arg(reg::Statement::OrderNumber(line.op))
                 .arg(QString::fromStdString(account.OperationText(line)), amounts(line.change));
    }
    QCOMPARE(got, lines);
    QCOMPARE(amounts(account.Closing()), closing);
    QCOMPARE(account.LaterOperations(), int64_t{later});
    for (std::size_t k = 0; k < 3; ++k) {
      QCOMPARE(account.Opening()[k].value_or(0) + account.Moved()[k],
               account.Closing()[k].value_or(0));
    }
  }

  // Per contribution, and the members' balances at the period's end.
  void balancesAtThePeriodsEnd() {
    Ledger l;
    l.Script("reg 02-20 Иванов; reg 02-20 Петров; pay 03-05 1 1 100; pay 03-10 2 2 250; "
             "reg 03-15 Сидоров; pay 04-02 1 3 300");
    const reg::Statement march(l.r, Period("03-01", "03-31"), kToday);
    QCOMPARE(Figures(march.Figures()[0]), QString("-200 -100 100 0 0 -200 200 0 2"));
    QCOMPARE(Figures(march.Figures()[1]), QString("-400 -200 250 0 0 -350 400 50 2"));
    QCOMPARE(Figures(march.Figures()[2]), QString("-600 -300 0 0 0 -900 900 0 3"));
    QCOMPARE(march.Lines(), 3);
    const reg::StatementLine first = march.Line(0);
    QCOMPARE(first.amounts[0], std::optional<int64_t>(0));
    QCOMPARE(first.amounts[2], std::optional<int64_t>(-300));  // the April payment not yet
    QCOMPARE(first.total, int64_t{-500});
    QCOMPARE(first.debt, int64_t{500});
    const reg::StatementLine second = march.Line(1);
    QCOMPARE(second.total, int64_t{-350});  // 50 over on one, 400 owed on the others
    QCOMPARE(second.debt, int64_t{400});
    QVERIFY(second.Owes());
    QVERIFY(march.Mismatches().empty());  // a past period: nothing to hold against the tables

    // February: Сидоров registered later is no line of it, and is told; the journal began on
    // the 20th.
    const reg::Statement february(l.r, Period("02-01", "02-28"), kToday);
    QCOMPARE(february.Lines(), 2);
    QCOMPARE(february.RegisteredLater(), int64_t{1});
    QCOMPARE(february.JournalStart(), std::optional<reg::Date>(D("02-20")));
    QVERIFY(!march.JournalStart());

    // Ending today: the end balances are the tables'.
    const reg::Statement now(l.r, Period("04-01", "04-15"), kToday);
    QCOMPARE(now.MismatchCount(), int64_t{0});
    for (int32_t i = 0; i < now.Lines(); ++i) {
      const reg::StatementLine line = now.Line(i);
      for (int k = 0; k < 3; ++k) {
        QCOMPARE(line.amounts[static_cast<std::size_t>(k)],
                 std::optional<int64_t>(reg::StrToInt(l.r.StringGrid2.Cells(3 + k, line.row))));
      }
    }
  }

  // The extremes of 32 bits: sums in 64 bits, a debt of 2^31 as a positive amount.
  void extremes() {
    Ledger l;
    l.Script("reg 03-01; reg 03-01; reg 03-01");
    l.r.Button2Click("1", 0, "2147483647");  // -100 + 2147483647
    l.r.Button2Click("1", 1, "2147483647");
    l.r.Button2Click("2", 0, "100");
    l.r.Button2Click("2", 0, "-2147483648");
    l.r.Button2Click("3", 1, "-2147483448");  // -200 - 2147483448 = -2147483648
    const reg::Statement s(l.r, Period("03-01", "04-15"), kToday);
    CheckReconciles(s);
    QCOMPARE(s.Line(1).amounts[0], std::optional<int64_t>(INT32_MIN));
    QCOMPARE(s.Line(1).debt, int64_t{2147483648LL + 200 + 300});
    QCOMPARE(s.Figures()[3].received,
             int64_t{2147483647LL * 2 + 100 - 2147483648LL - 2147483448LL});
    QCOMPARE(s.Figures()[0].debt, int64_t{2147483648LL + 100});
  }

  // A cell whose table value differs from what the whole journal leads to is named, whatever the
  // period; an empty cell is not 0.
  void mismatchesNamed() {
    Ledger l;
    l.Script("reg 03-01; reg 03-01; tool 2 3 -250; tool 1 1 _");
    const reg::Statement s(l.r, Period("03-01", "04-15"), kToday);
    QCOMPARE(s.MismatchCount(), int64_t{2});
    QCOMPARE(s.Mismatches()[0].row, 1);
    QCOMPARE(s.Mismatches()[0].contribution, 1);
    QCOMPARE(s.Mismatches()[0].table, std::optional<int64_t>());
    QCOMPARE(s.Mismatches()[0].journal, std::optional<int64_t>(-100));
    QCOMPARE(s.Mismatches()[1].row, 2);
    QCOMPARE(s.Mismatches()[1].table, std::optional<int64_t>(-250));
    // A period ending before today compares the tables with the whole journal too.
    QCOMPARE(reg::Statement(l.r, Period("03-01", "03-31"), kToday).MismatchCount(), int64_t{2});
  }

  // Entries a tool added without raising the contributions table's row count: counted as having
  // nothing, and named; the figures are those of the others.
  void entriesWithoutTheirRow() {
    Ledger l;
    l.Script("reg 03-01; pay 03-02 1 1 100");
    for (int row = 2; row <= 13; ++row) {
      l.r.StringGrid1.SetCells(0, row, std::to_string(row * 10));
      l.r.StringGrid1.SetCells(1, row, W("Новый"));
    }
    l.r.StringGrid1.SetRowCount(15);  // entries 1 to 13; the contributions table stays at row 1
    const reg::Statement s(l.r, reg::StatementSettings(), kToday);
    QCOMPARE(s.RegisterEntries(), 13);
    QCOMPARE(s.Lines(), 13);
    QCOMPARE(s.WithoutRowCount(), int64_t{12});
    QCOMPARE(s.WithoutRow().size(), reg::Statement::kListed);
    QCOMPARE(s.WithoutRow()[0], std::string_view("20"));
    const reg::StatementLine line = s.Line(5);
    QVERIFY(!line.hasRow);
    QVERIFY(!line.HasAmounts());
    QCOMPARE(s.Figures()[3].closing, int64_t{-500});
    CheckReconciles(s);
  }

  // The order and the choice of lines.
  void orderAndChoice_data() {
    QTest::addColumn<QString>("order");
    QTest::addColumn<bool>("debtorsOnly");
    QTest::addColumn<bool>("grouped");
    QTest::addColumn<QString>("names");
    QTest::newRow("register") << "number" << false << false << "ёжиков,Андреев,Егоров,бабкин,Ежов";
    QTest::newRow("name: е and ё alike, case aside") << "name" << false << false << "Андреев,бабкин,Егоров,ёжиков,Ежов";
    QTest::newRow("debt") << "debt" << false << false << "Егоров,бабкин,ёжиков,Андреев,Ежов";
    QTest::newRow("debtors only") << "number" << true << false << "ёжиков,Андреев,Егоров,бабкин";
    QTest::newRow("grouped by origin, by name")
        << "name" << false << true << "Егоров,Ежов,Андреев,бабкин,ёжиков";
  }
  void orderAndChoice() {
    QFETCH(QString, order);
    QFETCH(bool, debtorsOnly);
    QFETCH(bool, grouped);
    QFETCH(QString, names);
    Ledger l;
    l.On("03-01");
    const char* const entries[][2] = {
        {"ёжиков", "Тула"}, {"Андреев", "тула"}, {"Егоров", "Орёл"}, {"бабкин", "Тула"},
        {"Ежов", "Орел"}};
    for (const auto& e : entries) l.r.Button1Click({W(e[0]), W(e[1]), "", ""});
    l.r.Button2Click("2", 0, "100");   // Андреев owes 500
    l.r.Button2Click("5", 0, "100");   // Ежов owes 500 ...
    l.r.Button2Click("5", 1, "200");
    l.r.Button2Click("5", 2, "300");   // ... and then nothing
    l.r.Button2Click("4", 0, "-50");   // бабкин owes 650
    l.r.Button2Click("3", 0, "-50");   // Егоров owes 650 too: the register's order first
    reg::StatementSettings settings;
    settings.WriteTo(l.r.settings);
    l.r.settings[reg::statement_keys::kOrder] = order.toStdString();
    l.r.settings[reg::statement_keys::kDebtorsOnly] = debtorsOnly ? "1" : "0";
    l.r.settings[reg::statement_keys::kGroupByOrigin] = grouped ? "1" : "0";
    const reg::Statement s(l.r, kToday);
    QStringList got;
    for (int32_t i = 0; i < s.Lines(); ++i)
      got << QString::fromStdString(reg::cp1251::ToUtf8(s.Line(i).name));
    QCOMPARE(got.join(','), names);
    if (grouped) {
      QVERIFY(s.SameGroup(0, 1));   // Орёл and Орел
      QVERIFY(!s.SameGroup(1, 2));
      QVERIFY(s.SameGroup(2, 4));   // Тула and тула
    }
    CheckReconciles(s);
  }

  void namesInAReadersOrder_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    QTest::newRow("Latin before Cyrillic") << "Zorro" << "Арбузов" << -1;
    QTest::newRow("case aside") << "арбузов" << "Бобров" << -1;
    QTest::newRow("ё with е") << "Ёлкин" << "Ефимов" << -1;
    QTest::newRow("я last") << "Яковлев" << "Эйлер" << 1;
    QTest::newRow("shorter first") << "Иванов" << "Иванова" << -1;
    QTest::newRow("blank before letters") << "Иванов Я" << "Иванова А" << -1;
    QTest::newRow("і after и") << "Іван" << "Йосип" << -1;
    QTest::newRow("the same") << "Тула" << "Тула" << 0;
  }
  void namesInAReadersOrder() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const std::string x = W(a.toUtf8().constData()), y = W(b.toUtf8().constData());
    QCOMPARE(reg::CompareNames(x, y), order);
    QCOMPARE(reg::CompareNames(y, x), -order);
  }

  // The settings among the register's named values: written and read back; a tool's values that
  // are not understood give the defaults; a period given backwards is turned round.
  void settingsKeptAsNamedValues() {
    reg::StatementSettings s;
    QCOMPARE(reg::StatementSettings::From({}), s);
    s.from = reg::Date{2026, 3, 1};
    s.to = reg::Date{2026, 3, 31};
    s.organisation = W("СНТ «Берёзка»");
    s.order = reg::StatementSettings::Order::Debt;
    s.debtorsOnly = true;
    s.groupByOrigin = true;
    std::map<std::string, std::string> values{{"book.id", "x"}};
    s.WriteTo(values);
    QCOMPARE(values.at("statement.period_from"), std::string("2026-03-01"));
    QCOMPARE(values.at("book.id"), std::string("x"));
    QCOMPARE(reg::StatementSettings::From(values), s);

    values["statement.period_to"] = "2026-02-30";  // no such day: the whole journal
    values["statement.order"] = "random";
    values["statement.debtors_only"] = "yes";
    const reg::StatementSettings bad = reg::StatementSettings::From(values);
    QVERIFY(!bad.from && !bad.to);
    QCOMPARE(bad.order, reg::StatementSettings::Order::Register);
    QVERIFY(!bad.debtorsOnly);
    values["statement.period_to"] = "2026-01-15";
    const reg::StatementSettings backwards = reg::StatementSettings::From(values);
    QCOMPARE(reg::IsoDate(*backwards.from), std::string("2026-01-15"));
    QCOMPARE(reg::IsoDate(*backwards.to), std::string("2026-03-01"));
  }

  // A text field that a spreadsheet would take for a formula gets a leading "'"; quoting as before.
  void csvTextFields_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << "Тула" << QByteArray("Тула");
    QTest::newRow("formula") << "=1+2" << QByteArray("'=1+2");
    QTest::newRow("link") << "=HYPERLINK(\"x\")" << QByteArray("\"'=HYPERLINK(\"\"x\"\")\"");
    QTest::newRow("plus") << "+79001234567" << QByteArray("'+79001234567");
    QTest::newRow("minus") << "-5" << QByteArray("'-5");
    QTest::newRow("at") << "@SUM(A1)" << QByteArray("'@SUM(A1)");
    QTest::newRow("tab") << "\tx" << QByteArray("'\tx");
    QTest::newRow("carriage return") << "\rx" << QByteArray("\"'\rx\"");
    QTest::newRow("inside only") << "a=b-c" << QByteArray("a=b-c");
    QTest::newRow("blank first") << " =1" << QByteArray(" =1");
    QTest::newRow("separator") << "a;b" << QByteArray("\"a;b\"");
    QTest::newRow("quote") << "a\"b" << QByteArray("\"a\"\"b\"");
    QTest::newRow("line break") << "a\nb" << QByteArray("\"a\nb\"");
    QTest::newRow("comma stays bare") << "a,b" << QByteArray("a,b");
    QTest::newRow("empty") << "" << QByteArray("");
  }
  void csvTextFields() {
    QFETCH(QString, text);
    QFETCH(QByteArray, field);
    reg::StatementLine line;
    line.number = "1";
    const std::string core = W(text.toUtf8().constData());
    line.name = core;
    line.origin = core;
    QCOMPARE(Csv([&](std::string& out) { reg::StatementCsv().AppendLine(line, out); }),
             "1;" + field + ";" + field + ";;;;;;;\r\n");
  }

  // The statement's line: a number that is no number is a text; amounts, sum and debt as plain
  // integers; an empty cell empty.
  void csvStatementLines() {
    reg::StatementLine line;
    line.number = "-7";
    line.hasRow = true;
    line.amounts = {std::optional<int64_t>(-2147483648LL), std::nullopt, 0};
    line.total = -2147483648LL;
    line.debt = 2147483648LL;
    QCOMPARE(Csv([&](std::string& out) { reg::StatementCsv().AppendLine(line, out); }),
             QByteArray("-7;;;;;-2147483648;;0;-2147483648;2147483648\r\n"));
    line.number = "=7";
    line.amounts = {};
    QCOMPARE(Csv([&](std::string& out) { reg::StatementCsv().AppendLine(line, out); }),
             QByteArray("'=7;;;;;;;;;\r\n"));
  }

  // The journal: one line per posting, one for a file opened; its date apart from its time;
  // reversals named both ways with the dates; the note (quoted where it holds ";") and who made
  // it; the two lines saying what it is, and the totals.
  void csvJournalLines() {
    Ledger l;
    l.r.author = "kassa";
    l.Script("reg 03-01 =Хакер; pay 03-02 1 2 250");
    l.r.journal.SetNote(W("наличные; чек 5"));
    l.Script("rev 03-03 1; dated 03-04");
    l.r.RecordFileOpened("реестр;1.bd", l.r.StringGrid1.RowCount());
    QByteArrayList lines;
    reg::JournalCsv csv;
    for (std::size_t op = 0; op < l.r.journal.Size(); ++op)
      lines << Csv([&](std::string& out) { csv.AppendOperation(l.r.journal, op, out); });
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0].split('\n').size(), 4);  // three postings
    QCOMPARE(lines[0].split('\n')[0],
             QByteArray("1;01.03.2026;01.03.2026 10:00:00;UTC+03:00;Начисление;1;1;'=Хакер;;-100;"
                        "-100;;;kassa\r"));
    QCOMPARE(lines[1], QByteArray("2;02.03.2026;02.03.2026 10:00:00;UTC+03:00;Взнос;2;1;'=Хакер;"
                                  "-200;50;250;сторнирована операцией 3 от 04.03.2026;"
                                  "\"наличные; чек 5\";kassa\r\n"));
    QCOMPARE(lines[2], QByteArray("3;04.03.2026;03.03.2026 10:00:00;UTC+03:00;Сторно;2;1;'=Хакер;"
                                  "50;-200;-250;сторно операции 2 от 02.03.2026;;kassa\r\n"));
    QCOMPARE(lines[3], QByteArray("4;03.03.2026;03.03.2026 10:00:01;UTC+03:00;Открыт файл;;;;;;;;"
                                  "\"реестр;1.bd\";kassa\r\n"));
    QCOMPARE(Csv([&](std::string& out) { csv.AppendTotals(out); }),
             QByteArray("Итого;операций: 4;;;;;;;;;-600;;;\r\n"));

    reg::StatementPeriod march{reg::Date{2026, 3, 1}, reg::Date{2026, 3, 31}, false};
    QCOMPARE(Csv([&](std::string& out) {
               reg::JournalCsv::AppendHeader(march, reg::Date{2026, 4, 2}, out);
             }),
             QByteArray("\xEF\xBB\xBFЖурнал операций;за период с 01.03.2026 по 31.03.2026\r\n"
                        "по состоянию на 31.03.2026;составлена 02.04.2026\r\n"
                        "Операция;Дата;Дата и время;Смещение;Вид;Взнос;№;Ф.И.О.;Было;Стало;"
                        "Изменение;Сторно;Примечание;Кто\r\n"));
    // The operations of a period are those dated in it.
    const reg::StatementPeriod days{reg::Date{2026, 3, 2}, reg::Date{2026, 3, 3}, false};
    QStringList in;
    for (std::size_t op = 0; op < l.r.journal.Size(); ++op)
      in << QString::number(reg::JournalCsv::InPeriod(l.r.journal, op, days));
    QCOMPARE(in, QStringList({"0", "1", "0", "1"}));
    // An edit: its entry, and what it changed beside its note.
    l.Script("edit 03-05 1 Хакеров");
    QCOMPARE(Csv([&](std::string& out) { csv.AppendOperation(l.r.journal, 4, out); }),
             QByteArray("5;05.03.2026;05.03.2026 10:00:00;UTC+03:00;Изменение;;1;Хакеров;;;;;"
                        "Ф.И.О. «=Хакер» → «Хакеров»;kassa\r\n"));
  }

  // The statement's CSV says what it is before its header, and ends in its totals.
  void csvStatementHeaderAndTotals() {
    Ledger l;
    l.Script("reg 02-20; reg 02-20; pay 03-05 1 1 300; pay 03-06 2 2 50");
    for (const bool debtors : {false, true}) {
      reg::StatementSettings settings = Period("03-01", "03-31");
      settings.debtorsOnly = debtors;
      const reg::Statement s(l.r, settings, kToday);
      reg::StatementCsv csv;
      const QByteArray text = Csv([&](std::string& out) {
        reg::StatementCsv::AppendHeader(s, reg::Date{2026, 4, 2}, out);
        for (int32_t i = 0; i < s.Lines(); ++i) csv.AppendLine(s.Line(i), out);
        csv.AppendTotals(s, out);
      });
      const QByteArrayList lines = text.split('\n');
      QCOMPARE(lines[0], QByteArray("\xEF\xBB\xBFВедомость взносов;за период с 01.03.2026 по 31.03.2026\r"));
      QCOMPARE(lines[1], QByteArray("по состоянию на 31.03.2026;составлена 02.04.2026\r"));
      QVERIFY(lines[2].startsWith("№;Ф.И.О.;"));
      // Row 1: 200 -200 -300 (sum -300, debt 500); row 2: -100 -150 -300 (sum -550, debt 550).
      QCOMPARE(lines[lines.size() - 2],
               debtors ? QByteArray("Итого по должникам;строк: 2;;;;100;-350;-600;-850;1050\r")
                       : QByteArray("Итого по ведомости;строк: 2;;;;100;-350;-600;-850;1050\r"));
    }
  }

  // A member's account as CSV: what and whose it is, the balances, a line per operation with its
  // order number and what it reverses, the sums, the closing balances last.
  void csvMemberAccount() {
    Ledger l;
    l.Script("reg 02-20 Иванов; pay 02-25 1 1 500; pay 03-05 1 2 50");
    l.r.journal.SetNote(W("банк"));
    l.Script("rev 03-06 1");
    const reg::MemberAccount account(l.r, reg::MemberOfRow(l.r, 1), Period("03-01", "03-31"), kToday);
    const QByteArray text = QByteArray::fromStdString(reg::AccountCsv(account, reg::Date{2026, 4, 2}));
    QCOMPARE(text, QByteArray("\xEF\xBB\xBFВыписка по члену;№ 1;Иванов;Тула;за период с 01.03.2026 по 31.03.2026\r\n"
                              "по состоянию на 31.03.2026;составлена 02.04.2026\r\n"
                              "Дата;Операция;Вид;Примечание;Взнос 1;Взнос 2;Взнос 3;Итого\r\n"
                              ";;Сальдо на начало;;400;-200;-300;-100\r\n"
                              "05.03.2026;3;Взнос;банк;;50;;50\r\n"
                              "06.03.2026;4;Сторно операции № 2 от 25.02.2026 («Взнос»);;-500;;;-500\r\n"
                              ";;Обороты за период;;-500;50;0;-450\r\n"
                              ";;Сальдо на конец;;-100;-150;-300;-550\r\n"));
  }
};

QTEST_APPLESS_MAIN(TestStatementFigures)
#include "test_statement_figures.moc"
