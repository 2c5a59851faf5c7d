// The journal page's lines: one a posting and one for an operation without postings, their
// texts, the filter by member and by period, following a journal that grows or is replaced, and
// the question "Сторно" asks.
#include <QtTest>

#include "register/journal_view.h"
#include "register/month_charge.h"
#include "register/register_state.h"
#include "test_util.h"

namespace {

using Lines = reg::JournalLines;

// A register after start-up whose clock stands at 10:00 (UTC+3) of the day `day` of March 2026,
// one second on per operation.
struct Ledger {
  reg::Register r;
  int day = 1;
  int64_t tick = 0;
  Ledger() {
    r.FormCreate("01.03.2026");
    r.Clock = [this] {
      return reg::LocalTime{reg::DaysFromCivil(2026, 3, day) * 86400 + 7 * 3600 + tick++, 180};
    };
  }
  void Register(const char* name) { r.Button1Click({W(name), W("Тула"), "1.03", ""}); }
  void Pay(int row, int contribution, int amount) {
    r.Button2Click(std::to_string(row), contribution - 1, std::to_string(amount));
  }
};

// Every line the filter keeps, its texts apart by "|": the columns from the time to the mark, or
// those given.
QStringList Shown(const Lines& lines, const QList<Lines::Column>& columns = {}) {
  QStringList all;
  for (std::size_t line = 0; line < lines.Size(); ++line) {
    QStringList cells;
    for (const Lines::Column c : columns) cells << QString::fromStdString(lines.Text(line, c));
    for (int c = 0; columns.isEmpty() && c <= Lines::kMark; ++c)
      cells << QString::fromStdString(lines.Text(line, static_cast<Lines::Column>(c)));
    all << cells.join('|');
  }
  return all;
}

// A month: four members on the 1st, payments on the 5th, a register file opened on the 10th
// (a line without postings), a payment on the 15th.
struct Month : Ledger {
  Month() {
    Register("Иванов И. И.");
    Register("Пётр Сидоров");
    Register("ПЕТРОВА А. А.");
    Register("Smith 12");
    day = 5;
    Pay(1, 1, 100);
    Pay(2, 2, 250);
    day = 10;
    r.RecordFileOpened("/home/kassa/Реестр.bd", r.StringGrid1.RowCount());
    day = 15;
    Pay(3, 3, 300);
  }
};

}  // namespace

class TestJournalView : public QObject {
  Q_OBJECT
 private slots:
  // Every posting is a line, an operation without postings one line of its own; a reversal says
  // what it reverses, and the operation reversed is marked.
  void linesAndTheirTexts() {
    Ledger l;
    l.Register("Иванов И. И.");
    l.r.RecordFileOpened("C:\\Касса\\old.bd", l.r.StringGrid1.RowCount());
    l.day = 14;
    l.Pay(1, 2, 250);
    Lines lines(l.r.journal);
    QCOMPARE(Shown(lines),
             QStringList({"01.03.2026 10:00|1|Иванов И. И.|Начисление|Взнос 1|-100|-100|",
                          "01.03.2026 10:00|1|Иванов И. И.|Начисление|Взнос 2|-200|-200|",
                          "01.03.2026 10:00|1|Иванов И. И.|Начисление|Взнос 3|-300|-300|",
                          "01.03.2026 10:00|||Открыт файл «old.bd»||||",
                          "14.03.2026 10:00|1|Иванов И. И.|Взнос|Взнос 2|+250|50|"}));
    QCOMPARE(lines.FileName(3), std::string("C:\\Касса\\old.bd"));
    QCOMPARE(lines.FileName(4), std::string());

    l.day = 15;
    l.r.Reverse(2);
    QCOMPARE(lines.Follow().before, std::size_t{5});
    QCOMPARE(Shown(lines).mid(4),
             QStringList({"14.03.2026 10:00|1|Иванов И. И.|Взнос|Взнос 2|+250|50|сторнирована",
                          "15.03.2026 10:00|1|Иванов И. И.|Сторно: Взнос от 14.03.2026 10:00|"
                          "Взнос 2|-250|-200|"}));
    QVERIFY(lines.Reversed(4) && !lines.IsReversal(4));
    QVERIFY(!lines.Reversed(5) && lines.IsReversal(5));
    QVERIFY(!lines.Reversed(0));

    // A reset that turned an empty cell into "0": its reversal empties it again.
    Ledger e;
    e.r.values.FirstOfMonth = 0;
    e.Register("Без взносов");
    e.r.StringGrid2.SetCells(4, 1, "");
    e.r.Button3Click();
    e.r.Reverse(e.r.journal.Size() - 1);
    Lines reset(e.r.journal);
    QCOMPARE(Shown(reset).mid(3),
             QStringList({"01.03.2026 10:00|1|Без взносов|Обнуление|Взнос 2|0|0|сторнирована",
                          "01.03.2026 10:00|1|Без взносов|Сторно: Обнуление от 01.03.2026 10:00|"
                          "Взнос 2|0||"}));
  }

  // The day an operation's money counts on and its note, beside its time; a month's charge and an
  // edit, and the filter's member by the name an edit gave or took away.
  void datesNotesChargesAndEdits() {
    Ledger l;
    l.Register("Сергев С. С.");
    l.Register("Иванов И. И.");
    l.day = 2;
    l.r.Button2Click("1", 0, "100",
                     reg::ReadPaymentDetail("28.2.2026", W("квитанция 17, наличные")));
    l.r.ChargeMonth(reg::PlanMonthCharge(l.r, {2026, 4}, {100, 0, 0}));
    l.day = 3;
    l.r.EditEntry(1, {W("Сергеев С. С."), W("Тула"), "1.03", ""});
    l.r.Reverse(l.r.journal.Size() - 1);
    Lines lines(l.r.journal);
    const QList<Lines::Column> columns = {Lines::kDate, Lines::kTime, Lines::kNumber, Lines::kName,
                                          Lines::kOperation, Lines::kAmount, Lines::kNote};
    QCOMPARE(Shown(lines, columns).mid(6),
             QStringList({"28.02.2026|02.03.2026 10:00|1|Сергев С. С.|Взнос|+100|квитанция 17, наличные",
                          "01.04.2026|02.03.2026 10:00|1|Сергев С. С.|Начисление за месяц: апрель 2026|-100|",
                          "01.04.2026|02.03.2026 10:00|2|Иванов И. И.|Начисление за месяц: апрель 2026|-100|",
                          "03.03.2026|03.03.2026 10:00|1|Сергеев С. С.|Изменение: Ф.И.О. «Сергев С. С.» → "
                          "«Сергеев С. С.»||",
                          "03.03.2026|03.03.2026 10:00|1|Сергев С. С.|Сторно: Изменение от 03.03.2026 10:00: "
                          "Ф.И.О. «Сергеев С. С.» → «Сергев С. С.»||"}));
    QVERIFY(lines.Reversed(9) && lines.IsReversal(10));
    // The edit is the member's line by either name, and keeps them one member.
    for (const char* name : {"Сергеев", "Сергев С"}) {
      reg::JournalFilter filter;
      filter.member = W(name);
      lines.SetFilter(filter);
      QStringList kinds;
      for (std::size_t line = 0; line < lines.Size(); ++line)
        kinds << QString::fromStdString(lines.Text(line, Lines::kOperation)).section(':', 0, 0);
      const QStringList both = {"Начисление", "Начисление", "Начисление", "Взнос",
                                "Начисление за месяц", "Изменение", "Сторно"};
      QCOMPARE(kinds, name == std::string("Сергеев") ? both.mid(5) : both);
      const std::optional<Lines::Member> one = lines.OneMember(l.r.entryIds);
      QVERIFY(one);
      QCOMPARE(one->id, l.r.entryIds.Of(1));
    }
  }

  // The member: part of a name as finding takes it ("е" = "ё", any case), or a number; the period:
  // local dates, both days included.
  void filters_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("from");  // empty: open
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("shown");  // "№ operation contribution amount" of each line
    const QStringList all = {"1 Начисление Взнос 1 -100", "1 Начисление Взнос 2 -200",
                             "1 Начисление Взнос 3 -300", "2 Начисление Взнос 1 -100",
                             "2 Начисление Взнос 2 -200", "2 Начисление Взнос 3 -300",
                             "3 Начисление Взнос 1 -100", "3 Начисление Взнос 2 -200",
                             "3 Начисление Взнос 3 -300", "4 Начисление Взнос 1 -100",
                             "4 Начисление Взнос 2 -200", "4 Начисление Взнос 3 -300",
                             "1 Взнос Взнос 1 +100",      "2 Взнос Взнос 2 +250",
                             " Открыт файл «Реестр.bd»  ", "3 Взнос Взнос 3 +300"};
    QTest::newRow("no filter") << "" << "" << "" << all;
    const QStringList peter = {"2 Начисление Взнос 1 -100", "2 Начисление Взнос 2 -200",
                               "2 Начисление Взнос 3 -300", "3 Начисление Взнос 1 -100",
                               "3 Начисление Взнос 2 -200", "3 Начисление Взнос 3 -300",
                               "2 Взнос Взнос 2 +250",      "3 Взнос Взнос 3 +300"};
    QTest::newRow("\"е\" finds \"ё\" and capitals") << "петр" << "" << "" << peter;
    QTest::newRow("\"ё\" finds \"Е\"") << "ПЁТР" << "" << "" << peter;
    QTest::newRow("a Latin name in another case")
        << "SMITH" << "" << "" << all.mid(9, 3);
    // "1" is entry 1's number, and in Smith's name.
    QTest::newRow("a number, or digits in a name")
        << "1" << "" << "" << all.mid(0, 3) + all.mid(9, 4);
    QTest::newRow("digits in a name") << "12" << "" << "" << all.mid(9, 3);
    QTest::newRow("nobody") << "Кузнецов" << "" << "" << QStringList();
    QTest::newRow("one day") << "" << "5.03.2026" << "5.03.2026" << all.mid(12, 2);
    QTest::newRow("from a day on, a line without postings too")
        << "" << "10.03.2026" << "" << all.mid(14);
    QTest::newRow("up to a day") << "" << "" << "04.03.2026" << all.mid(0, 12);
    QTest::newRow("member and period") << "петр" << "2.03.2026" << "31.03.2026"
                                       << peter.mid(6);
    QTest::newRow("a member leaves out a file opened")
        << "Реестр" << "" << "" << QStringList();
    QTest::newRow("from after to") << "" << "16.03.2026" << "1.03.2026" << QStringList();
  }
  void filters() {
    QFETCH(QString, member);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, shown);
    Month m;
    Lines lines(m.r.journal);
    reg::JournalFilter filter;
    filter.member = W(member.toUtf8().constData());
    if (!from.isEmpty()) filter.from = reg::DateTyped(from.toStdString());
    if (!to.isEmpty()) filter.to = reg::DateTyped(to.toStdString());
    lines.SetFilter(filter);
    QStringList got;
    for (std::size_t line = 0; line < lines.Size(); ++line) {
      got << QString::fromStdString(lines.Text(line, Lines::kNumber) + " " +
                                    lines.Text(line, Lines::kOperation) + " " +
                                    lines.Text(line, Lines::kContribution) + " " +
                                    lines.Text(line, Lines::kAmount));
    }
    QCOMPARE(got, shown);
    QCOMPARE(lines.Total(), std::size_t{16});

    // Operations appended later join the lines the filter keeps, and only those.
    m.day = 16;
    m.Pay(2, 1, 50);
    m.Pay(4, 1, 70);
    const Lines::Followed followed = lines.Follow();
    QCOMPARE(followed.before, std::size_t(shown.size()));
    QVERIFY(!followed.anew);
    reg::JournalFilter after = filter;
    Lines fresh(m.r.journal);
    fresh.SetFilter(after);
    QCOMPARE(Shown(lines), Shown(fresh));

    // A filter that keeps nothing at all.
    filter.none = true;
    lines.SetFilter(filter);
    QCOMPARE(lines.Size(), std::size_t{0});
  }

  // The one member a member filter keeps, by identity, for the page's "Выписка по члену...";
  // none where the lines are of several members, or of none.
  void oneMemberKept_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("row");  // 0: none
    QTest::newRow("a name") << "Иванов" << "" << 1;
    QTest::newRow("a number") << "3" << "" << 3;
    QTest::newRow("two names") << "петр" << "" << 0;
    QTest::newRow("a number and a name holding it") << "1" << "" << 0;
    QTest::newRow("nobody") << "Кузнецов" << "" << 0;
    QTest::newRow("no member filter") << "" << "" << 0;
    QTest::newRow("a period keeping one member's lines alone") << "петр" << "15.03.2026" << 3;
  }
  void oneMemberKept() {
    QFETCH(QString, member);
    QFETCH(QString, from);
    QFETCH(int, row);
    Month m;
    Lines lines(m.r.journal);
    reg::JournalFilter filter;
    filter.member = W(member.toUtf8().constData());
    if (!from.isEmpty()) filter.from = reg::DateTyped(from.toStdString());
    lines.SetFilter(filter);
    const std::optional<Lines::Member> one = lines.OneMember(m.r.entryIds);
    QCOMPARE(one ? one->row : 0, row);
    if (one) QVERIFY(one->id == m.r.entryIds.Of(row));
  }

  // Postings without an identity (a book before identities) are the member of their row; one
  // with the identity of that row's member is the same member; the period keeps operations by
  // their date, not by their time's day.
  void oneMemberOfOldPostings() {
    Ledger l;
    l.Register("Иванов И. И.");
    reg::Journal& journal = l.r.journal;
    const reg::EntryId id = l.r.entryIds.Of(1);
    auto book = [&](const reg::EntryId& entry, int day) {
      journal.Begin(reg::OperationKind::Payment, {reg::DaysFromCivil(2026, 3, 20) * 86400, 180});
      journal.SetDate(reg::DaysFromCivil(2026, 3, day));
      journal.Add(1, 1, 1, l.r.StringGrid1.At(1, 1), -100, 0, entry);
      journal.Commit();
    };
    book({}, 2);
    Lines lines(journal);
    reg::JournalFilter filter;
    filter.member = W("Иванов");
    filter.from = reg::LocalTime::Date{2026, 3, 2};
    filter.to = reg::LocalTime::Date{2026, 3, 2};
    lines.SetFilter(filter);
    QCOMPARE(lines.Size(), std::size_t{1});  // dated the 2nd, made on the 20th
    QVERIFY(lines.OneMember(l.r.entryIds) && lines.OneMember(l.r.entryIds)->id == id);
    filter.from.reset();
    filter.to.reset();
    lines.SetFilter(filter);
    QCOMPARE(lines.Size(), std::size_t{4});
    QVERIFY(lines.OneMember(l.r.entryIds) && lines.OneMember(l.r.entryIds)->row == 1);
    // Another identity on the same name: two members.
    book(reg::EntryId::Random(), 3);
    lines.SetFilter(filter);
    QVERIFY(!lines.OneMember(l.r.entryIds));
  }

  // The last line of an operation, where lines without postings lie before it and the filter
  // leaves some out.
  void lastLineOfAnOperation() {
    Month m;
    Lines lines(m.r.journal);
    // Operations: 0..3 charges, 4 and 5 payments, 6 the file opened, 7 a payment.
    QCOMPARE(lines.LastLineOf(0), std::optional<std::size_t>(2));
    QCOMPARE(lines.LastLineOf(6), std::optional<std::size_t>(14));
    QCOMPARE(lines.LastLineOf(7), std::optional<std::size_t>(15));
    QCOMPARE(lines.LastLineOf(8), std::nullopt);
    reg::JournalFilter filter;
    filter.member = W("петр");
    lines.SetFilter(filter);
    QCOMPARE(lines.LastLineOf(0), std::nullopt);
    QCOMPARE(lines.LastLineOf(2), std::optional<std::size_t>(5));
    QCOMPARE(lines.LastLineOf(6), std::nullopt);
    QCOMPARE(lines.LastLineOf(7), std::optional<std::size_t>(7));
    QCOMPARE(lines.At(7).op, std::size_t{7});
  }

  // A journal replaced (a book opened) is read anew; one that only grew is not.
  void journalReplaced() {
    Month m;
    Lines lines(m.r.journal);
    QCOMPARE(lines.Size(), std::size_t{16});
    Month other;
    other.Pay(1, 1, 5);
    m.r.journal = std::move(other.r.journal);
    const Lines::Followed followed = lines.Follow();
    QVERIFY(followed.anew);
    QCOMPARE(followed.before, std::size_t{16});
    QCOMPARE(lines.Size(), std::size_t{17});
    // Past the end of a journal that shrank before it is followed, a line is empty.
    m.r.journal = reg::Journal();
    QCOMPARE(lines.Text(16, Lines::kAmount), std::string());
    QCOMPARE(lines.Text(3, Lines::kName), std::string());
    QVERIFY(lines.Follow().anew);
    QCOMPARE(lines.Size(), std::size_t{0});
  }

  void datesTyped_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("date");  // "y-m-d", empty when no date
    QTest::newRow("full") << "14.03.2026" << "2026-3-14";
    QTest::newRow("one digit each") << "1.3.2026" << "2026-3-1";
    QTest::newRow("two-digit year") << "14.3.26" << "2026-3-14";
    QTest::newRow("ISO") << "2026-03-14" << "2026-3-14";
    QTest::newRow("spaces around") << "  01.03.2026 " << "2026-3-1";
    QTest::newRow("leap day") << "29.02.2024" << "2024-2-29";
    QTest::newRow("no leap day") << "29.02.2023" << "";
    QTest::newRow("31 February") << "31.02.2026" << "";
    QTest::newRow("day 0") << "00.01.2026" << "";
    QTest::newRow("month 13") << "1.13.2026" << "";
    QTest::newRow("no year") << "14.03" << "";
    QTest::newRow("three-digit year") << "14.03.202" << "";
    QTest::newRow("five-digit year") << "14.03.20261" << "";
    QTest::newRow("slashes") << "14/03/2026" << "";
    QTest::newRow("a word") << "вчера" << "";
    QTest::newRow("empty") << "" << "";
  }
  void datesTyped() {
    QFETCH(QString, text);
    QFETCH(QString, date);
    const auto typed = reg::DateTyped(W(text.toUtf8().constData()));
    QCOMPARE(typed ? QString("%1-%2-%3").arg(typed->year).arg(typed->month).arg(typed->day)
                   : QString(),
             date);
  }

  // The question names the operation; a registration that can still be taken back says the
  // entry goes, one that cannot that its dues are reversed; nothing is asked where Reverse
  // refuses.
  void questions() {
    Month m;
    m.Register("Новиков");  // operation 8, row 5
    auto question = [&](std::size_t op) {
      const auto q = reg::ReversalQuestion(m.r, op);
      return q ? QString::fromStdString(*q) : QString("-");
    };
    QCOMPARE(question(8), QString("Отменить регистрацию: «Начисление» № 5 Новиков, сумма -600, "
                                  "15.03.2026 10:00?\n\nЗапись будет удалена из реестра, а её "
                                  "начисление сторнировано в журнале."));
    QCOMPARE(question(0), QString("Сторнировать операцию «Начисление» № 1 Иванов И. И., сумма "
                                  "-600, 01.03.2026 10:00?\n\nНачисление будет сторнировано, а "
                                  "запись останется в реестре."));
    QVERIFY(question(5).startsWith("Сторнировать операцию «Взнос» № 2 Пётр Сидоров, Взнос 2, "
                                   "сумма +250, 05.03.2026 10:00?\n\nВ журнал добавится сторно"));
    QCOMPARE(question(6), QString("-"));  // a file opened
    m.r.Button3Click();
    QVERIFY(question(9).startsWith("Сторнировать операцию «Обнуление», изменено сумм: 13, "
                                   "15.03.2026 10:00?"));
    const std::size_t reversal = m.r.Reverse(4);
    QCOMPARE(question(4), QString("-"));         // reversed already
    QCOMPARE(question(reversal), QString("-"));  // a reversal
    QCOMPARE(question(99), QString("-"));
  }
};

QTEST_APPLESS_MAIN(TestJournalView)
#include "test_journal_view.moc"
