// The month's dues: days and months as typed, who is charged for a month (joining and leaving at
// its bounds, dates that cannot be read, a registration in that month, a row without
// contributions), the operation booked, the amounts kept, a second charge of one month, and undo
// and "Сторно" taking a charge back.
#include <QtTest>

#include "register/day_text.h"
#include "register/journal_view.h"
#include "register/month_charge.h"
#include "register/register_state.h"
#include "register/statement.h"
#include "test_util.h"

namespace {

// A register whose clock stands at 10:00 (UTC+3) of `day`, a second later for each operation.
struct Ledger {
  reg::Register r;
  reg::LocalTime::Date day{2026, 2, 10};
  int64_t tick = 0;
  Ledger() {
    r.FormCreate("10.02.2026");
    r.Clock = [this] {
      return reg::LocalTime{reg::DaysFromCivil(day.year, day.month, day.day) * 86400 + 7 * 3600 + tick++,
                            180};
    };
  }
  void On(int month, int d) { day = {2026, month, d}; }
  // A member with these entry and exit dates (UTF-8, as typed).
  void Member(const char* name, const char* entry, const char* exit) {
    r.Button1Click({W(name), W("Тула"), W(entry), W(exit)});
  }
  std::string Amounts(int row) const {
    return std::string(r.StringGrid2.Cells(3, row)) + "|" + std::string(r.StringGrid2.Cells(4, row)) +
           "|" + std::string(r.StringGrid2.Cells(5, row));
  }
};

reg::Month M(int month, int year = 2026) {
  return {year, month};
}

// The club of the charge's rules: registered on 10 February unless said.
//   1 no dates                2 start texts              3 entered on the 1st of March
//   4 entered on the 31st     5 entered on 1 April       6 left on 28 February
//   7 left on 1 March         8 left on 31 March         9 entered "весна 2020"
//  10 entered 31.2.2026      11 left "15.03.26"         12 entered " 5.3.2026 " (blanks)
//  13 registered on 2 March  14 registered on 2 March, its dues reversed
//  15 entered 1.5.2026, left "вчера" (unreadable, but not entered by April's end)
//  16 in the register, without a contributions row
struct Club : Ledger {
  Club() {
    Member("Без дат", "", "");
    Member("Начальные тексты", "Дата входа", "Дата выхода");
    Member("Вступил 1-го", "1.3.2026", "");
    Member("Вступил 31-го", "31.03.2026", "");
    Member("Вступил в апреле", "1.4.2026", "");
    Member("Выбыл в феврале", "", "28.2.2026");
    Member("Выбыл 1-го", "", "1.3.2026");
    Member("Выбыл 31-го", "", "31.3.2026");
    Member("Весной", "весна 2020", "");
    Member("Тридцать первое февраля", "31.2.2026", "");
    Member("Год двумя цифрами", "", "15.03.26");
    Member("С пробелами", " 5.3.2026 ", "");
    On(3, 2);
    Member("Зарегистрирован в марте", "", "");
    Member("Регистрация сторнирована", "", "");
    Member("Вчера", "1.5.2026", "вчера");
    r.Reverse(r.journal.Size() - 2);  // 14's dues: not the newest entry, so reversed, not taken back
    // A register longer than the contributions table, as after a register file opened.
    r.StringGrid1.SetRowCount(r.StringGrid1.RowCount() + 1);
    r.StringGrid1.SetCells(0, 16, "16");
    r.StringGrid1.SetCells(1, 16, W("Без строки взносов"));
    On(3, 5);
  }
};

QList<int> Rows(const std::vector<int32_t>& rows) {
  return QList<int>(rows.begin(), rows.end());
}

}  // namespace

class TestMonthCharge : public QObject {
  Q_OBJECT
 private slots:
  void daysAsTyped_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("day");  // ISO, or empty for none
    QTest::newRow("the document's form") << QByteArray("1.11.2009") << "2009-11-01";
    QTest::newRow("two digits each") << QByteArray("05.03.2026") << "2026-03-05";
    QTest::newRow("blanks around") << QByteArray("  5.3.2026 ") << "2026-03-05";
    QTest::newRow("29 February of a leap year") << QByteArray("29.2.2028") << "2028-02-29";
    QTest::newRow("29 February of another year") << QByteArray("29.2.2026") << "";
    QTest::newRow("31 April") << QByteArray("31.4.2026") << "";
    QTest::newRow("month 13") << QByteArray("1.13.2026") << "";
    QTest::newRow("day 0") << QByteArray("0.3.2026") << "";
    QTest::newRow("two-digit year") << QByteArray("5.3.26") << "";
    QTest::newRow("five-digit year") << QByteArray("5.3.20261") << "";
    QTest::newRow("three-digit day") << QByteArray("005.3.2026") << "";
    QTest::newRow("year 0000") << QByteArray("1.1.0000") << "";
    QTest::newRow("ISO") << QByteArray("2026-03-05") << "";
    QTest::newRow("slashes") << QByteArray("5/3/2026") << "";
    QTest::newRow("a blank inside") << QByteArray("5. 3.2026") << "";
    QTest::newRow("a sign") << QByteArray("+5.3.2026") << "";
    QTest::newRow("words") << QByteArray("вчера") << "";
    QTest::newRow("empty") << QByteArray("") << "";
  }
  void daysAsTyped() {
    QFETCH(QByteArray, text);
    QFETCH(QString, day);
    const std::optional<int64_t> read = reg::DayOfText(W(text.constData()));
    QCOMPARE(read ? QString::fromStdString(reg::IsoDate(*read)) : QString(), day);
    // A day written is read back as the same day.
    if (read) QCOMPARE(reg::DayOfText(reg::DayText(*read)), read);
  }

  void daysWritten() {
    QCOMPARE(reg::DayText(reg::DaysFromCivil(2026, 3, 5)), std::string("5.3.2026"));
    QCOMPARE(reg::DayText(reg::DaysFromCivil(2009, 11, 1)), std::string("1.11.2009"));
    QCOMPARE(reg::DayText(reg::DaysFromCivil(987, 12, 31)), std::string("31.12.0987"));
  }

  void monthsAsTyped_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("month");  // "m.yyyy", or empty for none
    QTest::newRow("one digit") << QByteArray("3.2026") << "3.2026";
    QTest::newRow("two digits") << QByteArray("03.2026") << "3.2026";
    QTest::newRow("December, blanks around") << QByteArray(" 12.2026 ") << "12.2026";
    QTest::newRow("month 0") << QByteArray("0.2026") << "";
    QTest::newRow("month 13") << QByteArray("13.2026") << "";
    QTest::newRow("two-digit year") << QByteArray("3.26") << "";
    QTest::newRow("a day too") << QByteArray("1.3.2026") << "";
    QTest::newRow("a sign") << QByteArray("+3.2026") << "";
    QTest::newRow("empty") << QByteArray("") << "";
  }
  void monthsAsTyped() {
    QFETCH(QByteArray, text);
    QFETCH(QString, month);
    const std::optional<reg::Month> read = reg::MonthTyped(text.toStdString());
    QCOMPARE(read ? QString::fromStdString(reg::MonthText(*read)) : QString(), month);
  }

  // Who a month's charge charges, and why the others are not charged.
  void whoIsCharged_data() {
    QTest::addColumn<int>("month");
    QTest::addColumn<QList<int>>("charged");
    QTest::addColumn<QList<int>>("notEnteredLeftRegisteredWithoutRow");
    QTest::addColumn<QStringList>("unreadable");  // "row:column"
    // Members 1 to 12 were charged at their registration in February.
    QTest::newRow("February") << 2 << QList<int>{13, 14} << QList<int>{5, 0, 8, 1} << QStringList{};
    QTest::newRow("March") << 3 << QList<int>{1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 14}
                           << QList<int>{2, 1, 1, 1}
                           << QStringList{"9:3", "10:3", "11:4"};
    QTest::newRow("April") << 4 << QList<int>{1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14}
                           << QList<int>{1, 3, 0, 1}
                           << QStringList{"9:3", "10:3", "11:4"};
    // Member 15's exit date cannot be read, so only its entry date decides: charged from May.
    QTest::newRow("May") << 5 << QList<int>{1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15}
                         << QList<int>{0, 3, 0, 1}
                         << QStringList{"9:3", "10:3", "11:4", "15:4"};
  }
  void whoIsCharged() {
    QFETCH(int, month);
    QFETCH(QList<int>, charged);
    QFETCH(QList<int>, notEnteredLeftRegisteredWithoutRow);
    QFETCH(QStringList, unreadable);
    Club c;
    const reg::ChargePlan plan = reg::PlanMonthCharge(c.r, M(month), {100, 200, 300});
    QCOMPARE(Rows(plan.rows), charged);
    QCOMPARE((QList<int>{int(plan.notEntered), int(plan.left), int(plan.registered),
                         int(plan.withoutRow)}),
             notEnteredLeftRegisteredWithoutRow);
    QStringList got;
    for (const auto& u : plan.unreadable) got << QStringLiteral("%1:%2").arg(u.row).arg(u.column);
    QCOMPARE(got, unreadable);
    QCOMPARE(plan.unreadableCount, int64_t(unreadable.size()));
    QCOMPARE(plan.total, int64_t(600) * charged.size());
    // Every member is charged or counted once.
    QCOMPARE(int64_t(plan.rows.size()) + plan.notEntered + plan.left + plan.registered +
                 plan.withoutRow,
             int64_t{16});
  }

  // The charge books one operation dated the month's first day, a posting for each amount that is
  // not 0 of each member charged, and keeps the amounts for the next time.
  void chargeBooksOneOperation() {
    Club c;
    QCOMPARE(reg::MonthDues::From(c.r.settings).amounts, (std::array<int32_t, 3>{100, 200, 300}));
    c.r.Button2Click("1", 0, "150");  // row 1: 50|-200|-300
    const reg::ChargePlan plan = reg::PlanMonthCharge(c.r, M(3), {120, 0, 300});
    const std::size_t before = c.r.journal.Size();
    const std::size_t op = c.r.ChargeMonth(plan);
    QCOMPARE(op, before);
    const reg::Journal& j = c.r.journal;
    QCOMPARE(j.At(op).kind, reg::OperationKind::MonthCharge);
    QCOMPARE(reg::IsoDate(j.At(op).date), std::string("2026-03-01"));
    QCOMPARE(j.At(op).Time().Iso().substr(0, 16), std::string("2026-03-05T10:00"));
    QCOMPARE(j.EndPosting(op) - j.FirstPosting(op), uint64_t{2 * plan.rows.size()});
    const reg::Posting first = j.PostingAt(j.FirstPosting(op));
    QCOMPARE(first.row, 1);
    QCOMPARE(first.contribution, 1);
    QCOMPARE(first.before, reg::CellValue(50));
    QCOMPARE(first.after, reg::CellValue(-70));
    QCOMPARE(first.entry, c.r.entryIds.Of(1));
    QCOMPARE(j.PostingAt(j.FirstPosting(op) + 1).contribution, 3);
    QCOMPARE(c.Amounts(1), std::string("-70|-200|-600"));
    QCOMPARE(c.Amounts(5), std::string("-100|-200|-300"));  // not entered yet
    QCOMPARE(c.Amounts(13), std::string("-100|-200|-300"));  // charged at registration
    QCOMPARE(c.Amounts(14), std::string("-120|0|-300"));     // its dues reversed: charged
    QCOMPARE(reg::MonthDues::From(c.r.settings).amounts, (std::array<int32_t, 3>{120, 0, 300}));
    // The statement counts it as charged in March.
    // (Members 13 to 15 were registered in March.)
    reg::StatementSettings period;
    period.from = reg::Date{2026, 3, 1};
    period.to = reg::Date{2026, 3, 31};
    const reg::Statement march(c.r, period, {2026, 3, 31});
    QCOMPARE(march.Figures()[3].charged, -420 * int64_t(plan.rows.size()) - 3 * 600);
    // The journal page and the question name it.
    reg::JournalLines lines(j);
    QCOMPARE(lines.Text(lines.Size() - 1, reg::JournalLines::kOperation),
             std::string("Начисление за месяц: март 2026"));
    QCOMPARE(lines.Text(lines.Size() - 1, reg::JournalLines::kDate), std::string("01.03.2026"));
    QCOMPARE(reg::OperationWords(j, op),
             std::string("«Начисление за месяц» за март 2026, членов: 11, сумма -4620, "
                         "05.03.2026 10:00"));
  }

  // An empty cell counts 0; a cell that would leave 32 bits refuses the whole charge.
  void cellsCharged() {
    Ledger l;
    l.Member("Иванов", "", "");
    l.Member("Петров", "", "");
    l.r.StringGrid2.SetCells(4, 1, "");
    l.r.StringGrid2.SetCells(3, 2, "-2147483600");
    const std::size_t ops = l.r.journal.Size();
    const std::string message = FailureOf([&] {
      l.r.ChargeMonth(reg::PlanMonthCharge(l.r, M(3), {100, 200, 300}));
    });
    QCOMPARE(QString::fromStdString(reg::cp1251::ToUtf8(message)),
             QString("Начисление не проведено: у члена № 2 Петров Взнос 1 вышел бы за пределы 32 "
                     "бит. Ничего не начислено"));
    QCOMPARE(l.r.journal.Size(), ops);
    QCOMPARE(l.Amounts(1), std::string("-100||-300"));
    QCOMPARE(reg::MonthDues::From(l.r.settings).amounts, (std::array<int32_t, 3>{100, 200, 300}));
    l.r.StringGrid2.SetCells(3, 2, "-100");
    l.r.ChargeMonth(reg::PlanMonthCharge(l.r, M(3), {100, 200, 300}));
    QCOMPARE(l.Amounts(1), std::string("-200|-200|-600"));
    const reg::Posting empty = l.r.journal.PostingAt(l.r.journal.FirstPosting(ops) + 1);
    QCOMPARE(empty.before, reg::CellValue());
    QCOMPARE(empty.after, reg::CellValue(-200));
  }

  void chargesRefused_data() {
    QTest::addColumn<QString>("club");  // "empty", "gone" (every member left), "one"
    QTest::addColumn<QList<int>>("amounts");
    QTest::addColumn<QString>("message");
    QTest::newRow("below 0") << "one" << QList<int>{100, -1, 300}
                             << "Сумма взноса не может быть меньше 0: начисление вычитает её из "
                                "взноса члена";
    QTest::newRow("all 0") << "one" << QList<int>{0, 0, 0} << "Все три суммы равны 0: начислять нечего";
    QTest::newRow("an empty register") << "empty" << QList<int>{100, 200, 300}
                                       << "Начислять взносы за март 2026 некому: в реестре нет записей";
    QTest::newRow("everyone gone") << "gone" << QList<int>{100, 200, 300}
                                   << "Начислять взносы за март 2026 некому: не начисляется — "
                                      "выбыли до 01.03.2026: 2";
  }
  void chargesRefused() {
    QFETCH(QString, club);
    QFETCH(QList<int>, amounts);
    QFETCH(QString, message);
    Ledger l;
    if (club == "one") l.Member("Иванов", "", "");
    if (club == "gone") {
      l.Member("Иванов", "", "1.2.2026");
      l.Member("Петров", "", "28.2.2026");
    }
    const std::string got = FailureOf([&] {
      reg::PlanMonthCharge(l.r, M(3), {amounts[0], amounts[1], amounts[2]});
    });
    QCOMPARE(QString::fromStdString(reg::cp1251::ToUtf8(got)), message);
  }

  // The question says the month, the amounts, how many and how much, who is not charged and the
  // dates that cannot be read.
  void theQuestion() {
    Club c;
    const reg::ChargePlan plan = reg::PlanMonthCharge(c.r, M(3), {100, 0, 1250});
    QCOMPARE(QString::fromStdString(reg::ChargeQuestion(c.r, plan)),
             QString("Начислить взносы за март 2026?\n\n"
                     "Взнос 1: 100, Взнос 2: 0 (не начисляется), Взнос 3: 1\u00A0250\n"
                     "Членов: 11, всего 14\u00A0850.\n\n"
                     "Не начисляется — вступили после 31.03.2026: 2; выбыли до 01.03.2026: 1; "
                     "начислено при регистрации в этом месяце: 1; без строки взносов: 1.\n\n"
                     "Даты не прочитаны (нужно д.м.гггг), эти члены начислены:\n"
                     "— № 9 Весной: Дата входа «весна 2020»\n"
                     "— № 10 Тридцать первое февраля: Дата входа «31.2.2026»\n"
                     "— № 11 Год двумя цифрами: Дата выхода «15.03.26»\n\n"
                     "В журнал добавится операция «Начисление за месяц» от 01.03.2026; её "
                     "отменяют Ctrl+Z или «Сторно» в журнале."));
    QVERIFY(!reg::ChargedBeforeWarning(c.r, plan));
  }

  // A text of any length (a tool's) is named by its start.
  void longTextsNamedByTheirStart() {
    Ledger l;
    l.Member("Иванов", "", "");
    const std::string date(100000, 'x');
    l.r.StringGrid1.SetCells(3, 1, date);
    const std::string question =
        reg::ChargeQuestion(l.r, reg::PlanMonthCharge(l.r, M(3), {100, 200, 300}));
    QVERIFY(question.find("Дата входа «" + std::string(60, 'x') + "…»") != std::string::npos);
    QVERIFY(question.size() < 1000);
  }

  // A second charge of one month is told before it is booked; once the first is reversed, it is
  // no longer.
  void aSecondChargeOfOneMonth() {
    Club c;
    const std::size_t first = c.r.ChargeMonth(reg::PlanMonthCharge(c.r, M(3), {100, 200, 300}));
    c.r.ChargeMonth(reg::PlanMonthCharge(c.r, M(4), {100, 200, 300}));
    const reg::ChargePlan again = reg::PlanMonthCharge(c.r, M(3), {100, 200, 300});
    QCOMPARE(again.earlier, (std::vector<std::size_t>{first}));
    QCOMPARE(QString::fromStdString(reg::ChargedBeforeWarning(c.r, again).value_or("")),
             QString("Взносы за март 2026 уже начислены: операция № %1, проведена 05.03.2026."
                     "\n\nНачислить их ещё раз?")
                 .arg(first + 1));
    QVERIFY(reg::PlanMonthCharge(c.r, M(5), {100, 200, 300}).earlier.empty());
    c.r.Reverse(first);
    QVERIFY(reg::PlanMonthCharge(c.r, M(3), {100, 200, 300}).earlier.empty());
  }

  // Undo and "Сторно" take a charge back: every cell as before, dated no earlier than the charge.
  void undoAndReversal_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("month");
    QTest::addColumn<QString>("reversalDate");
    QTest::newRow("undo") << "undo" << 3 << "2026-03-05";
    QTest::newRow("Сторно") << "reverse" << 3 << "2026-03-05";
    // April charged in advance: its reversal counts on 1 April too.
    QTest::newRow("Сторно of a later month") << "reverse" << 4 << "2026-04-01";
  }
  void undoAndReversal() {
    QFETCH(QString, how);
    QFETCH(int, month);
    QFETCH(QString, reversalDate);
    Club c;
    c.r.Button2Click("3", 1, "500");
    QStringList before;
    for (int row = 1; row <= 16; ++row) before << QString::fromStdString(c.Amounts(row));
    const std::size_t op = c.r.ChargeMonth(reg::PlanMonthCharge(c.r, M(month), {100, 200, 300}));
    QCOMPARE(c.r.NewestUndoable(), std::optional<std::size_t>(op));
    const std::size_t reversal = how == "undo" ? *c.r.Undo() : c.r.Reverse(op);
    QStringList after;
    for (int row = 1; row <= 16; ++row) after << QString::fromStdString(c.Amounts(row));
    QCOMPARE(after, before);
    QCOMPARE(c.r.journal.At(op).reversedBy, uint32_t(reversal));
    QCOMPARE(QString::fromStdString(reg::IsoDate(c.r.journal.At(reversal).date)), reversalDate);
    QVERIFY(reg::Undoes(c.r.journal, reversal, op));
    // The next undo takes the payment back.
    QCOMPARE(c.r.journal.At(*c.r.NewestUndoable()).kind, reg::OperationKind::Payment);
  }

  // The month proposed: today's, or the first after it not charged yet (a reversed charge is no
  // charge).
  void monthProposed() {
    Club c;
    const int64_t today = reg::DaysFromCivil(2026, 3, 5);
    QCOMPARE(reg::MonthText(reg::ProposedMonth(c.r.journal, today)), std::string("3.2026"));
    const std::size_t march = c.r.ChargeMonth(reg::PlanMonthCharge(c.r, M(3), {100, 200, 300}));
    c.r.ChargeMonth(reg::PlanMonthCharge(c.r, M(4), {100, 200, 300}));
    QCOMPARE(reg::MonthText(reg::ProposedMonth(c.r.journal, today)), std::string("5.2026"));
    c.r.Reverse(march);
    QCOMPARE(reg::MonthText(reg::ProposedMonth(c.r.journal, today)), std::string("3.2026"));
  }

  // The amounts kept among the named values, a value a tool wrote that is no amount giving the
  // first one.
  void amountsKept() {
    std::map<std::string, std::string> settings;
    QCOMPARE(reg::MonthDues::From(settings).amounts, (std::array<int32_t, 3>{100, 200, 300}));
    reg::MonthDues{{0, 250, 2147483647}}.WriteTo(settings);
    QCOMPARE(settings.at(reg::month_charge_keys::kAmount3), std::string("2147483647"));
    QCOMPARE(reg::MonthDues::From(settings).amounts, (std::array<int32_t, 3>{0, 250, 2147483647}));
    settings[reg::month_charge_keys::kAmount1] = "-5";
    settings[reg::month_charge_keys::kAmount2] = "2147483648";
    settings[reg::month_charge_keys::kAmount3] = " 7";
    QCOMPARE(reg::MonthDues::From(settings).amounts, (std::array<int32_t, 3>{100, 200, 300}));
  }

  // A member whose exit date is a day on or before today has left (the grids show them grey).
  void leftByADay() {
    Club c;
    const int64_t march31 = reg::DaysFromCivil(2026, 3, 31);
    QList<int> left;
    for (int row = 1; row <= 16; ++row) {
      if (reg::LeftBy(c.r, row, march31)) left << row;
    }
    QCOMPARE(left, (QList<int>{6, 7, 8}));
    QVERIFY(!reg::LeftBy(c.r, 8, march31 - 1));
  }
};

QTEST_APPLESS_MAIN(TestMonthCharge)
#include "test_month_charge.moc"
