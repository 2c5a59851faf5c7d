// The merge rules in the engine, without any store: the table of cases run against a ledger kept
// in the engine's own tables, and the finding of entries that only books written before
// identities need (by number and full name, and identities given provisionally).
#include <QtTest>

#include "merge_cases.h"
#include "register/follow.h"
#include "register/tables_ledger.h"
#include "test_util.h"

namespace {

// A copy of a register's tables, journal, identities and settings, as a window that reads it has.
void Copy(const reg::Register& from, reg::Register& to) {
  for (auto [source, target] : {std::pair{&from.StringGrid1, &to.StringGrid1},
                                std::pair{&from.StringGrid2, &to.StringGrid2}}) {
    for (int32_t row = source->NextStoredRow(0); row >= 0;) {
      for (int32_t c = 0; c < source->ColCount(); ++c)
        target->SetCells(c, row, source->Cells(c, row));
      if (row == INT32_MAX) break;
      row = source->NextStoredRow(row + 1);
    }
    target->SetRowCount(source->RowCount());
  }
  to.values.CurRow = from.values.CurRow;
  to.journal = reg::Journal();
  for (std::size_t op = 0; op < from.journal.Size(); ++op) {
    reg::CopyOperation(from.journal, op, to.journal);
    if (const std::optional<reg::OperationId> target = reg::Reverses(from.journal, op)) {
      const reg::Journal::Operation& o = from.journal.At(op);
      if (o.reverses != reg::Journal::kNone) {
        to.journal.Link(op, o.reverses);
      } else {
        to.journal.SetReversesElsewhere(op, *target);
      }
    }
  }
  to.entryIds.Clear();
  from.entryIds.ForEach([&](int32_t row, const reg::EntryId& id) { to.entryIds.Set(row, id); });
  to.settings = from.settings;
}

// The ledger in the engine's own tables: a window reads a copy of it and commits by the merge
// rules; a refused commit leaves it as it was.
class EngineLedger : public cases::Ledger {
 public:
  void Begin(reg::Register& tables) override {
    ledger_.FormCreate("16.12.2026");
    Copy(tables, ledger_);
    ledger_.AppendBalancesFound();
    ledger_.JournalSaved();
  }
  std::unique_ptr<cases::Writer> Read() override {
    return std::make_unique<EngineWriter>(*this);
  }
  void Now(reg::Register& out) override { Copy(ledger_, out); }

 private:
  class EngineWriter : public cases::Writer {
   public:
    explicit EngineWriter(EngineLedger& ledger) : ledger_(ledger), read_(ledger.commits_) {
      window_.FormCreate("16.12.2026");
      Copy(ledger.ledger_, window_);
      window_.JournalSaved();
      window_.AppendBalancesFound();
    }
    reg::Register& Window() override { return window_; }
    cases::Told Commit() override {
      reg::Register before;
      before.FormCreate("16.12.2026");
      Copy(ledger_.ledger_, before);
      reg::merge::TablesLedger tables(ledger_.ledger_);
      const bool asRead = read_ == ledger_.commits_;
      // A month another writer charged meanwhile: the window's charge left out.
      reg::merge::Outcome outcome = reg::merge::Apply(
          window_.journal, window_.journal.Saved(), tables, asRead, {}, {},
          [](std::size_t) { return true; });
      if (!outcome.refusals.empty()) {
        Copy(before, ledger_.ledger_);  // nothing of the window's is kept
      } else {
        ++ledger_.commits_;
        window_.JournalSaved();
      }
      ledger_.ledger_.JournalSaved();
      return {std::move(outcome.refusals), std::move(outcome.leftOut), std::move(outcome.cleared)};
    }

   private:
    EngineLedger& ledger_;
    const int read_;
    reg::Register window_;
  };

  reg::Register ledger_;
  int commits_ = 0;
};

}  // namespace

class TestMerge : public QObject {
  Q_OBJECT

 private slots:
  void tableOfCases_data() {
    QTest::addColumn<int>("index");
    const std::vector<cases::Case> all = cases::Parse(cases::Text());
    QVERIFY(!all.empty());
    for (std::size_t i = 0; i < all.size(); ++i)
      QTest::newRow(all[i].name.c_str()) << static_cast<int>(i);
  }
  void tableOfCases() {
    QFETCH(int, index);
    const cases::Case c = cases::Parse(cases::Text())[static_cast<std::size_t>(index)];
    EngineLedger ledger;
    const std::string differs = cases::Run(c, ledger);
    QVERIFY2(differs.empty(), differs.c_str());
  }

  // An entry of a book written before identities is found by its number and full name; an
  // identity the window gave it (provisional) does not count, since another window may have given
  // the entry its own. The window's payment of 100 to "№ 2 Козлов" on row 2: the row of the ledger
  // that gets it, or the refusal.
  void entriesWithoutIdentity_data() {
    QTest::addColumn<QString>("rows");     // the ledger's rows from 1: "number name id", id "-" for none
    QTest::addColumn<QString>("entry");    // the posting's identity: "-", or one of the ids
    QTest::addColumn<bool>("provisional");
    QTest::addColumn<int>("paid");         // the row that gets the amount, 0 for a refusal
    QTest::newRow("no identity, the row as it was") << "1 Сидоров -|2 Козлов -" << "-" << false << 2;
    QTest::newRow("no identity, renumbered into another row")
        << "1 Сидоров -|2 Другой -|2 Козлов -" << "-" << false << 3;
    QTest::newRow("no identity, two rows of the number and name")
        << "2 Козлов -|2 Другой -|2 Козлов -" << "-" << false << 0;
    QTest::newRow("no identity, the name changed") << "1 Сидоров -|2 Козлова -" << "-" << false << 0;
    QTest::newRow("provisional, the ledger's row still without one")
        << "1 Сидоров -|2 Козлов -" << "x" << true << 2;
    QTest::newRow("provisional, another window's identity written since")
        << "1 Сидоров -|2 Козлов y" << "x" << true << 2;
    QTest::newRow("provisional, moved to another row that has another window's identity")
        << "1 Сидоров -|2 Другой -|2 Козлов y" << "x" << true << 3;
    QTest::newRow("its own identity, moved") << "1 Сидоров -|2 Другой z|3 Козлов x" << "x" << false << 3;
    QTest::newRow("its own identity, gone, a namesake without one in its row")
        << "1 Сидоров -|2 Козлов -" << "x" << false << 2;
    QTest::newRow("its own identity, gone, a namesake of another identity in its row")
        << "1 Сидоров -|2 Козлов y" << "x" << false << 0;
  }
  void entriesWithoutIdentity() {
    QFETCH(QString, rows);
    QFETCH(QString, entry);
    QFETCH(bool, provisional);
    QFETCH(int, paid);
    const auto idOf = [](const QString& name) {
      return name == "-" ? reg::EntryId{} : reg::EntryId{1, static_cast<uint64_t>(name.at(0).unicode())};
    };
    reg::Register ledger;
    ledger.FormCreate("16.12.2026");
    const QStringList lines = rows.split('|');
    for (int i = 0; i < lines.size(); ++i) {
      const QStringList f = lines[i].split(' ');
      const int32_t row = i + 1;
      ledger.StringGrid1.SetCells(0, row, S(f[0]));
      ledger.StringGrid1.SetCells(1, row, W(f[1].toUtf8().constData()));
      ledger.StringGrid2.SetCells(3, row, "0");
      ledger.entryIds.Set(row, idOf(f[2]));
    }
    ledger.StringGrid1.SetRowCount(static_cast<int32_t>(lines.size()) + 2);
    ledger.StringGrid2.SetRowCount(static_cast<int32_t>(lines.size()) + 1);
    reg::Journal window;
    window.Begin(reg::OperationKind::Payment, reg::LocalTime{});
    window.Add(2, 1, 2, reg::CellText(W("Козлов")), 0, 100, idOf(entry));
    window.Commit();
    std::unordered_set<reg::EntryId, reg::EntryIdHash> given;
    if (provisional) given.insert(idOf(entry));
    reg::merge::TablesLedger tables(ledger);
    const reg::merge::Outcome outcome = reg::merge::Apply(window, 0, tables, false, given);
    QCOMPARE(outcome.refusals.size(), std::size_t{paid == 0});
    for (int32_t row = 1; row <= lines.size(); ++row)
      QCOMPARE(ledger.StringGrid2.Cells(3, row), row == paid ? "100" : "0");
  }
};

QTEST_APPLESS_MAIN(TestMerge)
#include "test_merge.moc"
