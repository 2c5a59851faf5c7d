// The journal of the ledger's money: the operations each command appends, reversals, undo,
// taking back a registration, and the balances found where the journal does not lead.
#include <QtTest>
#include <set>

#include "register/conversions.h"
#include "register/follow.h"
#include "register/journal.h"
#include "register/register_state.h"
#include "test_util.h"

namespace {

// A register after start-up whose clock ticks one second per operation from 2026-03-01 10:00
// at UTC+3.
struct Ledger {
  reg::Register r;
  int64_t tick = 0;
  Ledger() {
    r.FormCreate("01.03.2026");
    r.Clock = [this] {
      return reg::LocalTime{reg::DaysFromCivil(2026, 3, 1) * 86400 + 7 * 3600 + tick++, 180};
    };
  }
  void Register(const char* name) { r.Button1Click({W(name), W("Москва"), "1.03", ""}); }
  void Pay(int row, int contribution, int amount) {
    r.Button2Click(std::to_string(row), contribution - 1, std::to_string(amount));
  }
  std::string Cell(int col, int row) const { return std::string(r.StringGrid2.Cells(col, row)); }
  std::string Amounts(int row) const {
    return Cell(3, row) + "|" + Cell(4, row) + "|" + Cell(5, row);
  }
};

std::string Value(const reg::CellValue& v) {
  return v ? std::to_string(*v) : std::string("_");
}

// An operation as "Kind row/contribution before>after ...", the entry's number and name left out.
QByteArray Op(const reg::Journal& j, std::size_t op) {
  std::string out = reg::cp1251::ToUtf8(reg::KindName(j.At(op).kind));
  for (uint64_t p = j.FirstPosting(op); p < j.EndPosting(op); ++p) {
    const reg::Posting posting = j.PostingAt(p);
    out += " " + std::to_string(posting.row) + "/" + std::to_string(posting.contribution) + " " +
           Value(posting.before) + ">" + Value(posting.after);
  }
  if (j.At(op).reverses != reg::Journal::kNone) out += " of " + std::to_string(j.At(op).reverses);
  return QByteArray::fromStdString(out);
}

QByteArrayList Ops(const reg::Journal& j) {
  QByteArrayList all;
  for (std::size_t op = 0; op < j.Size(); ++op) all << Op(j, op);
  return all;
}

}  // namespace

class TestJournal : public QObject {
  Q_OBJECT
 private slots:
  // Each command's operation, one case a sequence of commands after two registrations.
  void commandsAppendTheirOperations_data() {
    QTest::addColumn<QString>("commands");
    QTest::addColumn<QByteArrayList>("appended");
    QTest::newRow("amount added")
        << "pay 1 2 250" << QByteArrayList{"Взнос 1/2 -200>50"};
    QTest::newRow("reset over filled cells")
        << "pay 2 1 100" << QByteArrayList{"Взнос 2/1 -100>0",
                                           "Обнуление 1/1 -100>0 1/2 -200>0 1/3 -300>0 "
                                           "2/2 -200>0 2/3 -300>0"};
    QTest::newRow("reset twice: the second changes nothing")
        << "reset" << QByteArrayList{"Обнуление 1/1 -100>0 1/2 -200>0 1/3 -300>0 2/1 -100>0 "
                                     "2/2 -200>0 2/3 -300>0"};
    QTest::newRow("mirror copy and failed commands append nothing")
        << "mirror;fail row;fail amount;fail none chosen;fail header;fail overflow"
        << QByteArrayList{};
  }
  void commandsAppendTheirOperations() {
    QFETCH(QString, commands);
    QFETCH(QByteArrayList, appended);
    Ledger l;
    l.Register("Иванов И. И.");
    l.Register("Петров П. П.");
    QCOMPARE(Ops(l.r.journal), (QByteArrayList{"Начисление 1/1 _>-100 1/2 _>-200 1/3 _>-300",
                                                 "Начисление 2/1 _>-100 2/2 _>-200 2/3 _>-300"}));
    for (const QString& command : commands.split(';')) {
      const QStringList w = command.split(' ');
      if (w[0] == "pay") l.Pay(w[1].toInt(), w[2].toInt(), w[3].toInt());
      if (w[0] == "mirror") l.r.TabbedNotebook1Change();
      if (command == "fail row") QVERIFY(!FailureOf([&] { l.r.Button2Click("x", 0, "5"); }).empty());
      if (command == "fail amount") QVERIFY(!FailureOf([&] { l.r.Button2Click("1", 0, ""); }).empty());
      if (command == "fail none chosen") QVERIFY(!FailureOf([&] { l.r.Button2Click("1", -1, "5"); }).empty());
      if (command == "fail header") QVERIFY(!FailureOf([&] { l.r.Button2Click("0", 0, "5"); }).empty());
      if (command == "fail overflow")
        QVERIFY(!FailureOf([&] { l.r.Button2Click("1", 0, "-2147483648"); }).empty());
    }
    if (commands.contains("reset") || commands.contains("pay 2")) {
      l.r.Button3Click();
      if (commands == "reset") l.r.Button3Click();
    }
    QCOMPARE(Ops(l.r.journal).mid(2), appended);
  }

  // The registration's postings carry the entry's number and name, its texts and the time.
  void registrationRecordsItsTexts() {
    Ledger l;
    l.Register("Иванов И. И.");
    const reg::Journal& j = l.r.journal;
    const reg::Posting dues = j.PostingAt(0);
    QCOMPARE(Value(dues.number), std::string("1"));
    QCOMPARE(B(std::string(dues.name)), B(W("Иванов И. И.")));
    QCOMPARE(dues.delta(), int64_t{-100});
    const reg::RegistrationTexts* texts = j.Registration(0);
    QVERIFY(texts);
    QCOMPARE(B(std::string(texts->origin.View())), B(W("Москва")));
    QCOMPARE(B(std::string(texts->entryDate.View())), QByteArray("1.03"));
    QCOMPARE(j.At(0).Time().Iso(), std::string("2026-03-01T10:00:00+03:00"));
    QCOMPARE(j.Saved(), std::size_t{0});
  }

  // A reset over empty cells posts them too (empty is not 0), and its reversal empties them
  // again while they still hold "0".
  void resetOfEmptyCells() {
    Ledger l;  // one empty row shown
    l.r.Button3Click();
    QCOMPARE(Ops(l.r.journal), QByteArrayList{"Обнуление 1/1 _>0 1/2 _>0 1/3 _>0"});
    l.r.StringGrid2.SetCells(4, 1, "5");  // as if changed since by a tool
    l.r.Reverse(0);
    QCOMPARE(l.Amounts(1), std::string("|5|"));
    QCOMPARE(Op(l.r.journal, 1), QByteArray("Сторно 1/1 0>_ 1/3 0>_ of 0"));
  }

  // Each kind reversed, by Undo stepping back, and refused a second time.
  void undoStepsBack() {
    Ledger l;
    l.Register("Иванов И. И.");
    l.Pay(1, 1, 150);
    l.r.Button3Click();
    l.Pay(1, 3, 40);
    QCOMPARE(l.Amounts(1), std::string("0|0|40"));

    QCOMPARE(l.r.Undo(), std::optional<std::size_t>(4));  // the amount added
    QCOMPARE(l.Amounts(1), std::string("0|0|0"));
    QCOMPARE(l.r.Undo(), std::optional<std::size_t>(5));  // the reset
    QCOMPARE(l.Amounts(1), std::string("50|-200|-300"));
    QCOMPARE(l.r.Undo(), std::optional<std::size_t>(6));  // the first amount
    QCOMPARE(l.Amounts(1), std::string("-100|-200|-300"));
    QCOMPARE(Ops(l.r.journal).mid(4),
             (QByteArrayList{"Сторно 1/3 40>0 of 3", "Сторно 1/1 0>50 1/2 0>-200 1/3 0>-300 of 2",
                             "Сторно 1/1 50>-100 of 1"}));
    // The registration: its row was changed after it, so it stays, and Undo says why.
    const std::string refusal = FailureOf([&] { l.r.Undo(); });
    QVERIFY2(refusal.find(W("уже не отменить")) != std::string::npos, refusal.c_str());
    QCOMPARE(l.r.journal.Size(), std::size_t{7});

    // Reversed operations and reversals are refused, and change nothing.
    for (std::size_t op : {1, 4}) {
      QVERIFY(!FailureOf([&] { l.r.Reverse(op); }).empty());
    }
    QCOMPARE(FailureOf([&] { l.r.Reverse(1); }), W("Операция уже сторнирована"));
    QCOMPARE(FailureOf([&] { l.r.Reverse(4); }), W("Сторно не сторнируется: проведите операцию заново"));
    // From the journal, the registration's dues can still be reversed.
    l.r.Reverse(0);
    QCOMPARE(l.Amounts(1), std::string("0|0|0"));
    QCOMPARE(l.r.StringGrid1.RowCount(), 3);  // the entry stays
    QVERIFY(!l.r.Undo());  // nothing left to undo
  }

  // A reversal is checked whole before anything is written: 32 bits, and cells that hold no
  // amount now.
  void reversalLimits() {
    Ledger l;
    l.Register("Иванов И. И.");
    l.Pay(1, 1, 2147483647);  // -100 + 2147483647
    l.Pay(1, 2, 200);
    l.r.Button3Click();  // 2147483547 -> 0 on contribution 1, -300 -> 0 on 3
    l.Pay(1, 1, 101);
    const std::size_t before = l.r.journal.Size();
    QCOMPARE(FailureOf([&] { l.r.Reverse(3); }), std::string("Integer overflow"));
    QCOMPARE(l.Amounts(1), std::string("101|0|0"));
    QCOMPARE(l.r.journal.Size(), before);
    l.r.Reverse(4);
    l.r.Reverse(3);
    QCOMPARE(l.Amounts(1), std::string("2147483547|0|-300"));

    // The extremes: a reset of -2147483648 is a change of 2^31, reversed exactly.
    Ledger m;
    m.Register("Петров П. П.");
    m.Pay(1, 1, 100);
    m.r.Button2Click("1", 0, "-2147483648");
    m.r.Button3Click();
    QCOMPARE(m.r.journal.PostingAt(m.r.journal.FirstPosting(3)).delta(), int64_t{2147483648});
    m.r.Reverse(3);
    QCOMPARE(m.Amounts(1), std::string("-2147483648|-200|-300"));

    // A cell emptied since (by an open of another register) is no amount: the reversal fails.
    Ledger n;
    n.Register("Сидоров С. С.");
    n.Pay(1, 2, 5);
    n.r.StringGrid2.SetCells(4, 1, "");
    QCOMPARE(reg::cp1251::ToUtf8(FailureOf([&] { n.r.Reverse(1); })),
             std::string("Сторно не проведено: у записи № 1 Сидоров С. С. взнос 2 пуст (его "
                         "очистили после операции), снять с него нечего. Впишите в него сумму и "
                         "сторнируйте снова"));
    QCOMPARE(n.r.journal.Size(), std::size_t{2});
  }

  // An operation of several postings on one cell (a tool's, read from a book) is reversed and
  // undone by its net change on each cell, whatever came after it.
  void reversalTakesTheNetChange_data() {
    QTest::addColumn<QString>("postings");  // "row/contribution before>after" ...
    QTest::addColumn<QString>("later");     // a payment after it: "row/contribution amount", or ""
    QTest::addColumn<QString>("reversed");  // the contributions of rows 1 and 2 after the reversal
    QTest::addColumn<QString>("reversal");  // its postings
    QTest::newRow("two postings on one cell")
        << "1/1 -100>400 1/1 400>900" << "" << "-100|-200|-300 -100|-200|-300"
        << "Сторно 1/1 900>-100 of 2";
    QTest::newRow("a payment after it stays")
        << "1/1 -100>400 1/1 400>900" << "1/1 50" << "-50|-200|-300 -100|-200|-300"
        << "Сторно 1/1 950>-50 of 2";
    QTest::newRow("postings that come back: nothing to take off")
        << "1/2 -200>300 1/2 300>-200" << "" << "-100|-200|-300 -100|-200|-300" << "Сторно of 2";
    QTest::newRow("two cells interleaved")
        << "1/1 -100>0 2/3 -300>0 1/1 0>7 2/3 0>-5 1/1 7>8"
        << "2/3 10" << "-100|-200|-300 -100|-200|-290"
        << "Сторно 1/1 8>-100 2/3 5>-290 of 2";
  }
  void reversalTakesTheNetChange() {
    QFETCH(QString, postings);
    QFETCH(QString, later);
    QFETCH(QString, reversed);
    QFETCH(QString, reversal);
    for (const bool undo : {false, true}) {
      Ledger l;
      l.Register("Иванов И. И.");
      l.Register("Петров П. П.");
      l.r.journal.Begin(reg::OperationKind::Payment, l.r.Clock());
      const QStringList words = postings.split(' ');
      for (qsizetype i = 0; i + 1 < words.size(); i += 2) {
        const int row = words[i].section('/', 0, 0).toInt();
        const int k = words[i].section('/', 1, 1).toInt();
        const QStringList ba = words[i + 1].split('>');
        l.r.journal.Add(row, k, row, l.r.StringGrid1.At(1, row), ba[0].toInt(), ba[1].toInt(),
                        l.r.entryIds.Of(row));
        l.r.StringGrid2.SetCells(k + 2, row, ba[1].toStdString());
      }
      l.r.journal.Commit();
      if (!later.isEmpty()) {
        const QStringList w = later.split(' ');
        l.Pay(w[0].section('/', 0, 0).toInt(), w[0].section('/', 1, 1).toInt(), w[1].toInt());
      }
      // Undo reaches it only where nothing was paid after it.
      if (undo && !later.isEmpty()) continue;
      const std::size_t made = undo ? *l.r.Undo() : l.r.Reverse(2);
      QCOMPARE(QString::fromStdString(l.Amounts(1) + " " + l.Amounts(2)), reversed);
      QCOMPARE(QString::fromUtf8(Op(l.r.journal, made)), reversal);
      QVERIFY(reg::Undoes(l.r.journal, made, 2));
    }
  }

  // Whether a reversal's postings (a tool's, read from a book) take back an operation: on every
  // cell, the member's by identity (or the row's where a posting names none) and the
  // contribution, the operation's net change and the reversal's add up to 0.
  void whatTakesAnOperationBack_data() {
    // Postings "A1.2=+100": the member A (identity; "-" for none) on row 1, contribution 2, a
    // change of +100.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("reversal");
    QTest::addColumn<bool>("undoes");
    QTest::newRow("each cell taken back") << "A1.1=+100 B2.3=-5" << "B2.3=+5 A1.1=-100" << true;
    QTest::newRow("a cell left as it was") << "A1.1=+100 B2.3=-5" << "A1.1=-100" << false;
    QTest::newRow("a cell taken back twice") << "A1.1=+100" << "A1.1=-100 A1.1=-100" << false;
    QTest::newRow("in two postings") << "A1.1=+100" << "A1.1=-60 A1.1=-40" << true;
    QTest::newRow("another contribution") << "A1.1=+100" << "A1.2=-100" << false;
    QTest::newRow("another member") << "A1.1=+100" << "B2.1=-100" << false;
    QTest::newRow("the member moved to another row") << "A1.1=+100" << "A7.1=-100" << true;
    QTest::newRow("a cell the operation left at 0 net")
        << "A1.1=+100 A1.1=-100 B2.1=+5" << "B2.1=-5" << true;
    QTest::newRow("a change besides, on a cell of 0 net")
        << "A1.1=+100 A1.1=-100 B2.1=+5" << "B2.1=-5 A1.1=+1" << false;
    QTest::newRow("a change besides, on a cell of its own")
        << "A1.1=+100" << "A1.1=-100 C3.1=+1" << false;
    QTest::newRow("nothing besides: a cell of its own left at 0")
        << "A1.1=+100" << "A1.1=-100 C3.1=+1 C3.1=-1" << true;
    QTest::newRow("every cell of 0 net, the reversal changing a later one")
        << "A1.1=+0 B2.1=+0 C3.1=+0" << "Z9.3=+5" << false;
    QTest::newRow("every cell of 0 net, nothing to take back") << "A1.1=+0 B2.1=+0" << "" << true;
    QTest::newRow("no postings, for an operation that changed a cell") << "A1.1=+100" << "" << false;
    QTest::newRow("by row, without identities") << "-1.1=+100 -2.1=+7" << "-2.1=-7 -1.1=-100"
                                                << true;
    QTest::newRow("by row, another row") << "-1.1=+100" << "-2.1=-100" << false;
    QTest::newRow("without identity, on the row the operation named the member on")
        << "A1.1=+100" << "-1.1=-100" << true;
  }
  void whatTakesAnOperationBack() {
    QFETCH(QString, operation);
    QFETCH(QString, reversal);
    QFETCH(bool, undoes);
    reg::Journal journal;
    const reg::CellText name(W("Иванов"));
    for (const QString& postings : {operation, reversal}) {
      journal.Begin(reg::OperationKind::Payment, reg::LocalTime{});
      for (const QString& p : postings.split(' ', Qt::SkipEmptyParts)) {
        const QChar member = p[0];
        const reg::EntryId id =
            member == '-' ? reg::EntryId{} : reg::EntryId{static_cast<uint64_t>(member.unicode()), 1};
        const int row = p.mid(1, 1).toInt(), contribution = p.mid(3, 1).toInt();
        const int delta = p.mid(5).toInt();
        journal.Add(row, contribution, row, name, 0, delta, id);
      }
      journal.Commit();
    }
    QCOMPARE(reg::Undoes(journal, 1, 0), undoes);
  }

  // A reversal finds the entry by its identity: on the row that holds it now, or refused where
  // no row does; it is dated no earlier than what it reverses.
  void reversalFindsTheEntryAndItsDate() {
    Ledger l;
    l.Register("Иванов И. И.");
    l.Register("Иванов И. И.");
    l.Pay(2, 1, 500);
    // The two rows' entries change places (as a reread book may have them).
    const reg::EntryId first = l.r.entryIds.Of(1), second = l.r.entryIds.Of(2);
    l.r.entryIds.Set(1, second);
    l.r.entryIds.Set(2, first);
    l.r.StringGrid2.SetCells(3, 1, "400");
    l.r.StringGrid2.SetCells(3, 2, "-100");
    l.r.Reverse(2);
    QCOMPARE(l.Amounts(1), std::string("-100|-200|-300"));
    QCOMPARE(l.Amounts(2), std::string("-100|-200|-300"));
    QCOMPARE(Op(l.r.journal, 3), QByteArray("Сторно 1/1 400>-100 of 2"));
    QCOMPARE(l.r.journal.PostingAt(l.r.journal.FirstPosting(3)).entry, second);

    // Gone from the register: refused, nothing changed.
    l.Pay(1, 2, 10);
    l.r.entryIds.Set(1, reg::EntryId::Random());
    QVERIFY(reg::cp1251::ToUtf8(FailureOf([&] { l.r.Reverse(4); })).find("больше нет в реестре") !=
            std::string::npos);
    QCOMPARE(l.r.journal.Size(), std::size_t{5});

    // A payment dated later than today (typed for a later day): its reversal takes that date.
    l.Pay(2, 3, 30);
    const int32_t future = l.r.journal.At(5).date + 40;
    l.r.journal.SetDate(future);  // the newest operation's
    QCOMPARE(l.r.journal.At(l.r.Reverse(5)).date, future);
    l.Pay(2, 3, 30);
    QCOMPARE(l.r.journal.At(l.r.Reverse(7)).date, l.r.journal.At(7).date);
  }

  // A registration taken back leaves no entry and no charge: cells, counts and CurRow as before,
  // a later mirror copy's texts too, and the same number for the next registration.
  void takingBackARegistration() {
    Ledger l;
    l.Register("Иванов И. И.");
    l.r.TabbedNotebook1Change();
    l.Register("Иванов И. И.");  // a duplicate
    l.r.TabbedNotebook1Change();
    QCOMPARE(l.r.StringGrid1.RowCount(), 4);
    QVERIFY(l.r.TakeBackAllowed(1));
    QVERIFY(!l.r.TakeBackAllowed(0));  // not the newest entry
    QCOMPARE(l.r.Undo(), std::optional<std::size_t>(2));
    QCOMPARE(l.r.StringGrid1.RowCount(), 3);
    QCOMPARE(l.r.StringGrid2.RowCount(), 2);
    QCOMPARE(l.r.values.CurRow, 1);
    for (int c = 0; c < 6; ++c) QCOMPARE(l.r.StringGrid2.Cells(c, 2), std::string_view());
    for (int c = 0; c < 5; ++c) QCOMPARE(l.r.StringGrid1.Cells(c, 2), std::string_view());
    QCOMPARE(Op(l.r.journal, 2), QByteArray("Сторно 2/1 -100>_ 2/2 -200>_ 2/3 -300>_ of 1"));
    l.Register("Петров П. П.");
    QCOMPARE(l.r.StringGrid1.Cells(0, 2), std::string_view("2"));

    // Now the first: it is the newest entry again, its row unchanged since.
    QCOMPARE(l.r.Undo(), std::optional<std::size_t>(4));  // Петров first
    QCOMPARE(l.r.Undo(), std::optional<std::size_t>(5));
    QCOMPARE(l.r.StringGrid1.RowCount(), 2);
    QCOMPARE(l.r.values.CurRow, 0);
    QVERIFY(!l.r.Undo());
  }

  // Taking back restores what the registration overwrote: the row of an earlier, longer register.
  void takingBackRestoresOldTexts() {
    Ledger l;
    l.Register("Иванов И. И.");
    l.Register("Петров П. П.");
    // An open of a register of no entries: the row count drops, the old rows stay hidden.
    const int32_t count = l.r.StringGrid1.RowCount();
    l.r.StringGrid1.SetRowCount(2);
    l.r.RecordFileOpened("empty.bd", count);
    QCOMPARE(Op(l.r.journal, 2), QByteArray("Открыт файл"));
    QCOMPARE(l.r.journal.FileOpened(2)->rowCountBefore, 4);
    l.Register("Сидоров С. С.");
    QCOMPARE(l.Amounts(1), std::string("-100|-200|-300"));  // over Иванов's, the same values
    l.r.Undo();
    QCOMPARE(l.r.StringGrid1.Cells(1, 1), std::string_view(W("Иванов И. И.")));
    QCOMPARE(l.r.StringGrid1.RowCount(), 2);
    QCOMPARE(l.r.StringGrid2.RowCount(), 3);
    QCOMPARE(l.r.values.CurRow, 2);
    // A file opened is no money: undo passes over it, and it is not reversed.
    QCOMPARE(l.r.NewestUndoable(), std::optional<std::size_t>(1));
    QCOMPARE(FailureOf([&] { l.r.Reverse(2); }),
             W("Открытие файла не отменяется: это не операция с деньгами"));
  }

  // A registration that was saved, or whose row a later command changed, is not taken back.
  void takeBackRefused_data() {
    QTest::addColumn<QString>("after");
    QTest::newRow("saved") << "save";
    QTest::newRow("amount added to its row, then reversed") << "pay";
    QTest::newRow("reset") << "reset";
    QTest::newRow("file opened") << "open";
    QTest::newRow("its texts edited") << "edit";
  }
  void takeBackRefused() {
    QFETCH(QString, after);
    Ledger l;
    l.Register("Иванов И. И.");
    if (after == "save") l.r.journal.MarkSaved();
    if (after == "pay") {
      l.Pay(1, 1, 100);
      l.r.Reverse(1);
    }
    if (after == "reset") l.r.Button3Click();
    if (after == "open") l.r.RecordFileOpened("a.bd", l.r.StringGrid1.RowCount());
    if (after == "edit") l.r.EditEntry(1, {W("Иванов И. И."), W("Москва"), "1.03", "5.3.2026"});
    QVERIFY(!l.r.TakeBackAllowed(0));
  }

  // Balances the journal does not lead to: every one for a book without a journal, only the
  // cells a tool changed for one with a journal; nothing when all agree.
  void balancesFound() {
    Ledger l;
    l.Register("Иванов И. И.");
    l.Register("Петров П. П.");
    l.Pay(2, 1, 100);
    l.r.AppendBalancesFound();
    QCOMPARE(l.r.journal.Size(), std::size_t{3});
    QCOMPARE(l.r.journal.UndoFloor(), std::size_t{3});
    QVERIFY(!l.r.Undo());  // what came before the open is out of undo's reach

    l.r.StringGrid2.SetCells(4, 2, "7");   // a tool's edit
    l.r.StringGrid2.SetCells(5, 1, "");    // and one that emptied a cell
    l.r.StringGrid2.SetCells(3, 9, "12");  // a hidden row
    l.r.AppendBalancesFound();
    QCOMPARE(Op(l.r.journal, 3), QByteArray("Остаток 1/3 -300>_ 2/2 -200>7 9/1 _>12"));

    reg::Register fresh;  // a book without a journal
    fresh.FormCreate("x");
    fresh.StringGrid2.SetCells(3, 1, "5");
    fresh.StringGrid2.SetCells(5, 1, "0");
    fresh.AppendBalancesFound();
    QCOMPARE(Ops(fresh.journal), QByteArrayList{"Остаток 1/1 _>5 1/3 _>0"});

    // A journal line a tool wrote for a row far beyond the register's rows, and a cell of such a
    // row that the register holds and no posting names: both are found, in the order of rows.
    fresh.journal.Begin(reg::OperationKind::Payment, reg::LocalTime::Now());
    fresh.journal.Add(100000, 2, 7, reg::CellText(), {}, 50);
    fresh.journal.Commit();
    fresh.StringGrid2.SetCells(3, 200000, "4");
    fresh.AppendBalancesFound();
    QCOMPARE(Op(fresh.journal, 2), QByteArray("Остаток 100000/2 50>_ 200000/1 _>4"));
  }

  // The operations not yet committed taken back out (a server refused them, or applied them
  // itself among others'): the tables, counts, CurRow, identities and journal as before them.
  void withdrawingUnsavedOperations_data() {
    QTest::addColumn<QString>("commands");
    QTest::newRow("an amount") << "pay 1 2 250";
    QTest::newRow("two amounts on one cell") << "pay 2 3 5;pay 2 3 7";
    QTest::newRow("a reset over an empty cell") << "empty;reset";
    QTest::newRow("a reversal of a committed amount") << "reverse 2";
    QTest::newRow("a registration over a hidden row") << "hide;register";
    QTest::newRow("a registration and an amount to it") << "register;pay 3 1 40";
    QTest::newRow("a registration taken back, another made") << "register;undo;register";
    QTest::newRow("everything at once") << "pay 1 1 9;register;reset;pay 3 2 4;reverse 2";
  }
  void withdrawingUnsavedOperations() {
    QFETCH(QString, commands);
    Ledger l;
    l.Register("Иванов И. И.");
    l.Register("Петров П. П.");
    l.r.TabbedNotebook1Change();
    l.Pay(1, 1, 100);
    // A row beyond the register, hidden, that a registration writes over.
    l.r.StringGrid1.SetCells(1, 3, W("Скрытый"));
    l.r.StringGrid2.SetCells(4, 3, "77");
    const auto snapshot = [&] {
      QStringList out;
      for (const reg::Table* t : {&l.r.StringGrid1, &l.r.StringGrid2}) {
        out << QString::number(t->RowCount());
        for (int32_t row = 0; row < 6; ++row) {
          QStringList cells;
          for (int32_t c = 0; c < t->ColCount(); ++c) cells << Utf8(std::string(t->Cells(c, row)));
          out << cells.join('|');
        }
      }
      out << QString::number(l.r.values.CurRow);
      for (int32_t row = 0; row < 6; ++row) out << QString::fromStdString(l.r.entryIds.Of(row).Hex());
      for (const QByteArray& op : Ops(l.r.journal)) out << QString::fromUtf8(op);
      for (std::size_t op = 0; op < l.r.journal.Size(); ++op)
        out << QString::number(l.r.journal.At(op).reversedBy);
      return out;
    };
    if (commands.startsWith("empty")) l.r.StringGrid2.SetCells(5, 2, "");  // a cell left empty
    l.r.JournalSaved();
    const QStringList before = snapshot();
    for (const QString& command : commands.split(';')) {
      const QStringList w = command.split(' ');
      if (w[0] == "pay") l.Pay(w[1].toInt(), w[2].toInt(), w[3].toInt());
      if (w[0] == "reverse") l.r.Reverse(static_cast<std::size_t>(w[1].toInt()));
      if (w[0] == "reset") l.r.Button3Click();
      if (w[0] == "register") l.Register("Сидоров С. С.");
      if (w[0] == "undo") l.r.Undo();
      if (w[0] == "hide") QCOMPARE(l.r.StringGrid1.RowCount(), 4);
    }
    QVERIFY(l.r.journal.Size() > l.r.journal.Saved());
    std::vector<int32_t> rows;
    l.r.WithdrawUnsaved(rows);
    QCOMPARE(snapshot(), before);
    QCOMPARE(l.r.journal.Size(), l.r.journal.Saved());
    QVERIFY(!rows.empty());
    // The window goes on as before: the payment it had committed is still its newest to undo.
    QCOMPARE(l.r.NewestUndoable(), std::optional<std::size_t>(2));
  }

  // Others' operations that came from the ledger are not the window's to undo: Ctrl+Z passes
  // over them to the window's own.
  void othersOperationsAreNotUndone() {
    Ledger l;
    l.Register("Иванов И. И.");
    l.Pay(1, 2, 30);
    l.r.JournalSaved();
    reg::Journal theirs;
    theirs.Begin(reg::OperationKind::Payment, reg::LocalTime::Now());
    theirs.Add(1, 1, 1, reg::CellText(W("Иванов И. И.")), -100, 0, l.r.entryIds.Of(1));
    theirs.Commit();
    reg::Changes changes;
    reg::ApplyArrived(l.r, theirs, changes);
    QCOMPARE(l.Amounts(1), std::string("0|-170|-300"));
    QVERIFY(l.r.journal.At(2).theirs);
    QCOMPARE(l.r.NewestUndoable(), std::optional<std::size_t>(1));
    QCOMPARE(l.r.Undo(), std::optional<std::size_t>(3));
    QCOMPARE(l.Amounts(1), std::string("0|-200|-300"));
  }

  void localTimes_data() {
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("back");  // as Iso() gives it; empty: refused
    QTest::newRow("offset") << "2026-03-14T10:05:00+03:00" << "2026-03-14T10:05:00+03:00";
    QTest::newRow("negative offset") << "1999-12-31T23:59:59-05:30" << "1999-12-31T23:59:59-05:30";
    QTest::newRow("UTC as Z") << "2026-01-01T00:00:00Z" << "2026-01-01T00:00:00+00:00";
    QTest::newRow("leap day") << "2024-02-29T12:00:00+00:00" << "2024-02-29T12:00:00+00:00";
    QTest::newRow("no leap day") << "2023-02-29T12:00:00+00:00" << "";
    QTest::newRow("no offset") << "2026-03-14T10:05:00" << "";
    QTest::newRow("hour 24") << "2026-03-14T24:00:00+00:00" << "";
    QTest::newRow("trailing") << "2026-03-14T10:05:00+03:00x" << "";
  }
  void localTimes() {
    QFETCH(QString, iso);
    QFETCH(QString, back);
    const auto t = reg::LocalTime::FromIso(iso.toStdString());
    QCOMPARE(t.has_value(), !back.isEmpty());
    if (t) QCOMPARE(QString::fromStdString(t->Iso()), back);
  }

  void localTimeNowKeepsTheDate() {
    const reg::LocalTime now = reg::LocalTime::Now();
    QCOMPARE(now.offsetMinutes % 15, 0);
    const QDate today = QDate::currentDate();
    const reg::LocalTime::Date date = now.LocalDate();
    // The date may turn between the two readings only at midnight.
    QVERIFY(QDate(date.year, date.month, date.day).daysTo(today) <= 1);
  }

  // A payment's date and note, read from the fields' texts: refused in words before anything is
  // booked, or given to the amount's operation.
  void paymentDetail_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("noteLength");
    QTest::addColumn<QString>("result");  // the operation's date, or the refusal
    QTest::newRow("today") << "1.3.2026" << 0 << "2026-03-01";
    QTest::newRow("received the day before, typed today") << "28.02.2026" << 12 << "2026-02-28";
    QTest::newRow("a later day") << " 2.3.2026" << 1000 << "2026-03-02";
    QTest::newRow("empty") << "" << 0
                           << "Не указана дата платежа: впишите в поле «Дата» день, на который он "
                              "приходится, в виде д.м.гггг (например, 5.3.2026). Ничего не занесено";
    QTest::newRow("another form") << "2026-02-28" << 0
                                  << "Дата платежа «2026-02-28» не прочитана: нужен существующий "
                                     "день в виде д.м.гггг (например, 5.3.2026). Ничего не занесено";
    QTest::newRow("no such day") << "30.2.2026" << 0
                                 << "Дата платежа «30.2.2026» не прочитана: нужен существующий день "
                                    "в виде д.м.гггг (например, 5.3.2026). Ничего не занесено";
    QTest::newRow("a note too long") << "1.3.2026" << 1001
                                     << "Примечание длиннее 1000 знаков (в нём 1001): сократите "
                                        "его. Ничего не занесено";
  }
  void paymentDetail() {
    QFETCH(QString, date);
    QFETCH(int, noteLength);
    QFETCH(QString, result);
    Ledger l;
    l.Register("Иванов И. И.");
    const std::string note(static_cast<std::size_t>(noteLength), W("ж")[0]);
    const std::size_t ops = l.r.journal.Size();
    try {
      const reg::PaymentDetail detail = reg::ReadPaymentDetail(W(date.toUtf8().constData()), note);
      l.r.Button2Click("1", 0, "100", detail);
    } catch (const reg::Exception& e) {
      QCOMPARE(QString::fromStdString(reg::cp1251::ToUtf8(e.Message())), result);
      QCOMPARE(l.r.journal.Size(), ops);
      QCOMPARE(l.Amounts(1), std::string("-100|-200|-300"));
      return;
    }
    const reg::Journal::Operation& o = l.r.journal.At(ops);
    QCOMPARE(QString::fromStdString(reg::IsoDate(o.date)), result);
    QCOMPARE(o.Time().Iso(), std::string("2026-03-01T10:00:01+03:00"));  // made now all the same
    QCOMPARE(B(std::string(l.r.journal.Note(ops))), B(note));
    QCOMPARE(l.Amounts(1), std::string("0|-200|-300"));
  }

  // An entry corrected: one operation "Изменение" with the texts before and after, no posting;
  // the entry keeps its row, number and identity; the contributions' copies follow at the next
  // mirror copy. Nothing changed, nothing booked.
  void entryEdited_data() {
    QTest::addColumn<QStringList>("texts");  // name, origin, entry date, exit date
    QTest::addColumn<QStringList>("changed");  // the texts the edit changes
    QTest::newRow("a name corrected") << QStringList{"Сергеев С. С.", "Тула", "", ""}
                                      << QStringList{"Ф.И.О."};
    QTest::newRow("gone («Выбыл...»)") << QStringList{"Сергев С. С.", "Тула", "", "5.3.2026"}
                                       << QStringList{"Дата выхода"};
    QTest::newRow("all four") << QStringList{"Сергеев С. С.", "Тверь", "1.2.2026", "31.3.2026"}
                              << QStringList{"Ф.И.О.", "Откуда", "Дата входа", "Дата выхода"};
    QTest::newRow("emptied") << QStringList{"", "Тула", "", ""} << QStringList{"Ф.И.О."};
    QTest::newRow("nothing changed") << QStringList{"Сергев С. С.", "Тула", "", ""} << QStringList{};
  }
  void entryEdited() {
    QFETCH(QStringList, texts);
    QFETCH(QStringList, changed);
    Ledger l;
    l.Register("Иванов И. И.");
    l.r.Button1Click({W("Сергев С. С."), W("Тула"), "", ""});
    l.r.TabbedNotebook1Change();
    const reg::EntryId id = l.r.entryIds.Of(2);
    const std::size_t ops = l.r.journal.Size();
    const uint64_t postings = l.r.journal.PostingCount();
    std::string t[4];
    for (int i = 0; i < 4; ++i) t[i] = W(texts[i].toUtf8().constData());
    const std::optional<std::size_t> op = l.r.EditEntry(2, {t[0], t[1], t[2], t[3]});
    if (changed.isEmpty()) {
      QVERIFY(!op);
      QCOMPARE(l.r.journal.Size(), ops);
      return;
    }
    QCOMPARE(op, std::optional<std::size_t>(ops));
    const reg::Journal& j = l.r.journal;
    QCOMPARE(j.At(*op).kind, reg::OperationKind::Edit);
    QCOMPARE(j.PostingCount(), postings);
    const reg::EntryEdit* edit = j.Edit(*op);
    QVERIFY(edit);
    QCOMPARE(edit->row, 2);
    QCOMPARE(edit->entry, id);
    QCOMPARE(edit->number, reg::CellValue(2));
    QCOMPARE(B(std::string(edit->before[0].View())), B(W("Сергев С. С.")));
    QStringList got;
    for (std::size_t i = 0; i < 4; ++i) {
      QCOMPARE(B(std::string(edit->after[i].View())), B(t[i]));
      QCOMPARE(B(std::string(l.r.StringGrid1.Cells(static_cast<int32_t>(i) + 1, 2))), B(t[i]));
      if (edit->Changes(i))
        got << QString::fromStdString(reg::cp1251::ToUtf8(reg::Texts::RegisterHeaders()[i + 1]));
    }
    QCOMPARE(got, changed);
    QCOMPARE(B(std::string(l.r.StringGrid1.Cells(0, 2))), QByteArray("2"));
    QCOMPARE(l.r.entryIds.Of(2), id);
    QCOMPARE(l.r.StringGrid1.RowCount(), 4);
    // The copies on "Бухгалтер" as they were, until the next change of page.
    QCOMPARE(B(std::string(l.r.StringGrid2.Cells(1, 2))), B(W("Сергев С. С.")));
    l.r.TabbedNotebook1Change();
    QCOMPARE(B(std::string(l.r.StringGrid2.Cells(1, 2))), B(t[0]));
    QCOMPARE(l.Amounts(2), std::string("-100|-200|-300"));
    // The next undo takes the edit back.
    QCOMPARE(l.r.NewestUndoable(), op);
  }

  void editRefused() {
    Ledger l;
    l.Register("Иванов И. И.");
    for (int row : {0, 2, -1}) {
      QCOMPARE(FailureOf([&] { l.r.EditEntry(row, {"a", "b", "c", "d"}); }),
               W("Изменить можно запись реестра: выберите её строку"));
    }
    QCOMPARE(l.r.journal.Size(), std::size_t{1});
  }

  // Undo and "Сторно" put back the texts an edit changed, where the entry still holds what it
  // wrote; a later edit of the same text is reversed first, one of another text is kept.
  void editTakenBack_data() {
    QTest::addColumn<QString>("steps");  // after the edit of the name (op 2) and the exit date (op 3)
    QTest::addColumn<QString>("texts");  // the entry's name and exit date after the steps
    QTest::addColumn<QString>("refused");
    QTest::newRow("undo: the exit date") << "undo" << "Сергеев С. С.|" << "";
    QTest::newRow("undo twice: the name too") << "undo;undo" << "Сергев С. С.|" << "";
    QTest::newRow("Сторно of the name, the exit date kept") << "reverse 2" << "Сергев С. С.|5.3.2026" << "";
    QTest::newRow("Сторно of the name after a later edit of it")
        << "rename;reverse 2" << "Сергеевъ|5.3.2026"
        << "Сторно не проведено: Ф.И.О. записи № 2 Сергеев С. С. теперь «Сергеевъ», а не "
           "«Сергеев С. С.», как её записало это изменение. Сначала сторнируйте более позднее "
           "изменение";
    QTest::newRow("the later edit reversed first") << "rename;reverse 4;reverse 2"
                                                   << "Сергев С. С.|5.3.2026" << "";
    QTest::newRow("twice") << "reverse 2;reverse 2" << "Сергев С. С.|5.3.2026"
                           << "Операция уже сторнирована";
  }
  void editTakenBack() {
    QFETCH(QString, steps);
    QFETCH(QString, texts);
    QFETCH(QString, refused);
    Ledger l;
    l.Register("Иванов И. И.");
    l.r.Button1Click({W("Сергев С. С."), W("Тула"), "", ""});
    l.r.EditEntry(2, {W("Сергеев С. С."), W("Тула"), "", ""});
    l.r.EditEntry(2, {W("Сергеев С. С."), W("Тула"), "", "5.3.2026"});
    QString failure;
    for (const QString& step : steps.split(';')) {
      const std::string message = FailureOf([&] {
        if (step == "undo") l.r.Undo();
        if (step == "rename") l.r.EditEntry(2, {W("Сергеевъ"), W("Тула"), "", "5.3.2026"});
        if (step.startsWith("reverse ")) {
          const std::size_t op = step.mid(8).toULongLong();
          const std::size_t reversal = l.r.Reverse(op);
          QVERIFY(reg::UndoesEdit(l.r.journal, reversal, op));
          QCOMPARE(l.r.journal.At(reversal).reverses, uint32_t(op));
        }
      });
      if (!message.empty()) failure = QString::fromStdString(reg::cp1251::ToUtf8(message));
    }
    QCOMPARE(failure, refused);
    QCOMPARE(QString::fromStdString(reg::cp1251::ToUtf8(std::string(l.r.StringGrid1.Cells(1, 2)) + "|" +
                                                          std::string(l.r.StringGrid1.Cells(4, 2)))),
             texts);
    QCOMPARE(l.r.StringGrid1.RowCount(), 4);
    QCOMPARE(l.r.journal.PostingCount(), uint64_t{6});  // the dues alone
  }

  // The postings of an operation in a row that name one member (its row, number, name and
  // identity) keep it once: each posting reads back as it was added whatever its neighbours name,
  // one that differs from the posting before in any of the four names a member of its own, and an
  // operation never shares its first posting's member with the operation before, which is kept
  // whole when a later one is abandoned.
  void postingsNamingOneMember_data() {
    // Postings "row contribution number name before after entry", ';' between them; "_" for none.
    QTest::addColumn<QString>("postings");
    QTest::newRow("a registration's three")
        << "5 1 5 Ivanov-Ivan-Ivanovich _ -100 1;5 2 5 Ivanov-Ivan-Ivanovich _ -200 1;"
           "5 3 5 Ivanov-Ivan-Ivanovich _ -300 1";
    QTest::newRow("the number gone on the second")
        << "5 1 5 Ivanov-Ivan-Ivanovich 0 1 1;5 2 _ Ivanov-Ivan-Ivanovich 0 2 1";
    QTest::newRow("number 0 against none") << "5 1 0 Iv 0 1 1;5 2 _ Iv 0 2 1;5 3 0 Iv 0 3 1";
    QTest::newRow("another name") << "5 1 5 Ivanov 0 1 1;5 2 5 Petrov 0 2 1;5 3 5 Ivanov 0 3 1";
    QTest::newRow("another identity") << "5 1 5 Ivanov 0 1 1;5 2 5 Ivanov 0 2 2;5 3 5 Ivanov 0 3 _";
    QTest::newRow("another row") << "5 1 5 Ivanov 0 1 1;6 1 5 Ivanov 0 1 1;5 1 5 Ivanov 1 2 1";
    QTest::newRow("empty values") << "7 1 _ _ _ _ _;7 2 _ _ _ 0 _;7 3 _ _ 0 _ _";
  }
  void postingsNamingOneMember() {
    QFETCH(QString, postings);
    struct Line {
      int32_t row;
      int contribution;
      reg::CellValue number, before, after;
      std::string name;
      reg::EntryId entry;
    };
    auto value = [](const QString& t) { return t == "_" ? reg::CellValue() : reg::CellValue(t.toInt()); };
    std::vector<Line> lines;
    for (const QString& text : postings.split(';')) {
      const QStringList f = text.split(' ');
      lines.push_back({f[0].toInt(), f[1].toInt(), value(f[2]), value(f[4]), value(f[5]),
                       f[3] == "_" ? std::string() : f[3].toStdString(),
                       f[6] == "_" ? reg::EntryId{} : reg::EntryId{7, f[6].toULongLong()}});
    }
    auto check = [&](const reg::Journal& j, std::size_t op) {
      QCOMPARE(j.EndPosting(op) - j.FirstPosting(op), uint64_t{lines.size()});
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const reg::Posting p = j.PostingAt(j.FirstPosting(op) + i);
        const Line& l = lines[i];
        QCOMPARE(p.row, l.row);
        QCOMPARE(p.contribution, l.contribution);
        QCOMPARE(p.number, l.number);
        QCOMPARE(std::string(p.name), l.name);
        QVERIFY(p.entry == l.entry);
        QCOMPARE(p.before, l.before);
        QCOMPARE(p.after, l.after);
        const reg::Journal::CellAfter cell = j.CellAfterAt(j.FirstPosting(op) + i);
        QCOMPARE(cell.row, l.row);
        QCOMPARE(cell.contribution, l.contribution);
        QCOMPARE(cell.after, l.after);
      }
    };
    reg::Journal j;
    auto add = [&](std::size_t from) {
      for (std::size_t i = from; i < lines.size(); ++i) {
        const Line& l = lines[i];
        // Each name a text of its own: equal texts are one member's as shared ones are.
        j.Add(l.row, l.contribution, l.number, reg::CellText(l.name), l.before, l.after, l.entry);
      }
    };
    j.Begin(reg::OperationKind::Payment, reg::LocalTime::Now());
    add(0);
    j.Commit();
    check(j, 0);
    // The next operation begins with what the last posting named; abandoned, it leaves the first.
    j.Begin(reg::OperationKind::Payment, reg::LocalTime::Now());
    add(lines.size() - 1);
    j.Abandon();
    QCOMPARE(j.Size(), std::size_t{1});
    QCOMPARE(j.PostingCount(), uint64_t{lines.size()});
    check(j, 0);
    j.Begin(reg::OperationKind::Payment, reg::LocalTime::Now());
    add(0);
    j.Commit();
    check(j, 0);
    check(j, 1);
    int32_t highest = 0;
    for (const Line& l : lines) highest = std::max(highest, l.row);
    QVERIFY(j.HighestRow() >= highest);
  }

  // A moment's day at its own offset, on either side of a midnight and of 1970.
  void dayOfAMoment_data() {
    QTest::addColumn<qint64>("utcSeconds");
    QTest::addColumn<int>("offsetMinutes");
    for (const qint64 seconds : {qint64{0}, qint64{-1}, qint64{-86400}, qint64{-86401},
                                 qint64{86399}, qint64{1772348400}, qint64{-2208988800}}) {
      for (const int offset : {0, 180, -330, -1439, 1439}) {
        QTest::addRow("%lld s at %d min", static_cast<long long>(seconds), offset) << seconds << offset;
      }
    }
  }
  void dayOfAMoment() {
    QFETCH(qint64, utcSeconds);
    QFETCH(int, offsetMinutes);
    const reg::LocalTime time{utcSeconds, offsetMinutes};
    const reg::LocalTime::Date date = time.LocalDate();
    QCOMPARE(reg::DayOf(time), reg::DaysFromCivil(date.year, date.month, date.day));
    // (Qt's zones go no further than 14 hours from UTC.)
    if (std::abs(offsetMinutes) > 14 * 60) return;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(utcSeconds, QTimeZone(offsetMinutes * 60));
    QCOMPARE(reg::DayOf(time), QDate(1970, 1, 1).daysTo(local.date()));
  }

  void identities() {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
      const reg::OperationId id = reg::OperationId::Random();
      const std::string hex = id.Hex();
      QCOMPARE(hex.size(), std::size_t{32});
      QCOMPARE(reg::OperationId::FromHex(hex), std::optional<reg::OperationId>(id));
      QVERIFY(seen.insert(hex).second);
    }
    QVERIFY(!reg::OperationId::FromHex("0123456789abcdef0123456789abcdeg"));
    QVERIFY(!reg::OperationId::FromHex("0123"));
  }
};

QTEST_APPLESS_MAIN(TestJournal)
#include "test_journal.moc"
