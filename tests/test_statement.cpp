// The contributions statement on paper and in files: the PDF export and the printout read back
// with pdftotext, the CSV exports read back with a CSV parser, the print preview painting pages on
// demand within its cache and its page limit, the statement's settings through the window, and
// exports or prints to a file that fail or are stopped keeping the old file.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QRadioButton>
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>

#include "Unit1.h"
#include "left_work.h"
#include "status_line.h"
#include "notebook.h"
#include "progress.h"
#include "register/conversions.h"
#include "register/statement.h"
#include "statement.h"
#include "statement_commands.h"
#include "statement_csv.h"
#include "statement_preview.h"
#include "statement_settings.h"
#include "statement_files.h"
#include "test_util.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const char* const kLongName =
    "Константинопольский-Задунайский Александр Вячеславович Длинноимённый-Предлинный";
const char* const kLongPlace = "Петропавловск-Камчатский";

struct Entry {
  const char* name;
  const char* origin;
  std::array<int32_t, 3> amounts;
};

// Entries with amounts above, below and at zero and the extremes of 32 bits; a name that needs
// quoting in CSV; a name far longer than its column; a place that takes two lines; a name and a
// place a spreadsheet would take for formulas; a nine-digit amount.
const std::vector<Entry> kEntries = {
    {"Иванов Иван Иванович", "Тула", {500, -200, 0}},
    {"Петров Пётр", "Омск", {INT32_MAX, INT32_MAX, INT32_MAX}},
    {"Сидоров; \"Кузя\"", "Тверь", {INT32_MIN, INT32_MIN, -300}},
    {kLongName, kLongPlace, {0, 0, 0}},
    {"=1+2", "+79001234567", {123456789, -100, 50}},
};
constexpr int kShown = 5;  // entries with their contributions row; one more has none

// The time of the fixture's operations: registrations on 2 March 2026, the amounts found on
// opening on 5 March (a tool wrote them), the statement made on 14 March.
reg::LocalTime At(int day, int64_t second = 0) {
  return {reg::DaysFromCivil(2026, 3, day) * 86400 + 7 * 3600 + second, 180};
}
const reg::Date kToday = {2026, 3, 14};

// The register of kEntries, registered as the window does, the amounts then written into the
// contributions table and found as a book's open finds them; one more entry follows whose
// contributions row is hidden by a lowered row count, its dues not part of the statement.
void Fill(reg::Register& r) {
  r.FormCreate("01.01.2026");
  auto now = std::make_shared<int64_t>(0);
  r.Clock = [now] { return At(2, (*now)++); };
  for (const Entry& e : kEntries) {
    const std::string name = W(e.name), origin = W(e.origin);
    r.Button1Click({name, origin, "01.02.2020", ""});
    const int32_t row = r.values.CurRow;
    for (int k = 0; k < 3; ++k) r.StringGrid2.SetCells(3 + k, row, reg::IntToStr(e.amounts[k]));
  }
  r.Button1Click({W("Скрытая"), W("Нигде"), "", ""});
  r.TabbedNotebook1Change();
  r.StringGrid2.SetRowCount(kShown + 1);  // entry 6's row (-100, -200, -300) hidden
  r.Clock = [] { return At(5); };
  r.AppendBalancesFound();
  r.Clock = [] { return At(14); };
}

// The figures at the end, computed from kEntries: [k] for each contribution, [3] for all three.
struct Expected {
  std::array<int64_t, 4> closing{}, debt{}, overpaid{}, debtors{};
};
Expected ExpectedFigures() {
  Expected e;
  for (const Entry& entry : kEntries) {
    bool owes = false;
    for (std::size_t k = 0; k < 3; ++k) {
      const int64_t a = entry.amounts[k];
      e.closing[k] += a;
      e.closing[3] += a;
      if (a < 0) {
        e.debt[k] -= a;
        e.debt[3] -= a;
        ++e.debtors[k];
        owes = true;
      } else {
        e.overpaid[k] += a;
        e.overpaid[3] += a;
      }
    }
    e.debtors[3] += owes;
  }
  return e;
}

// An amount as pdftotext reads the paper's: digit groups apart by a blank, "−" before a debt.
QString Read(int64_t value) {
  return ui::PaperAmount(value).replace(QChar(0x202F), ' ');
}
QString Spaced(const QString& text) {
  return QRegularExpression::escape(text).replace("\\ ", " ");
}

// A save's file layer whose new files take only `room` bytes, the next write failing as a full
// disk does; everything else is this machine's.
class FullDisk final : public regfile::FileSystem {
 public:
  explicit FullDisk(uint64_t room) : room_(room) {}
  class File final : public regfile::SharedFile {
   public:
    File(std::unique_ptr<regfile::SharedFile> real, uint64_t room)
        : real(std::move(real)), room_(room) {}
    int ReadBytes(void* data, std::size_t size) override { return real->ReadBytes(data, size); }
    int WriteBytes(const void* data, std::size_t size) override {
      if (size > room_) return regfile::CodeForSystemError(kFull, {});
      room_ -= size;
      return real->WriteBytes(data, size);
    }
    int WriteAt(const void* data, std::size_t size, uint64_t offset) override {
      return real->WriteAt(data, size, offset);
    }
    int ReadAt(void* data, std::size_t size, uint64_t offset, std::size_t& got) override {
      return real->ReadAt(data, size, offset, got);
    }
    int Truncate(uint64_t size) override { return real->Truncate(size); }
    int Size(uint64_t& size) override { return real->Size(size); }
    int Flush() override { return real->Flush(); }
    int Close() override { return real->Close(); }
    std::unique_ptr<regfile::SharedFile> real;

   private:
    uint64_t room_;
  };
  int OpenForReading(const std::string& p, std::unique_ptr<regfile::SharedFile>& f) override {
    return Sys().OpenForReading(p, f);
  }
  int ResolveSaveTarget(const std::string& p, std::string& t) override {
    return Sys().ResolveSaveTarget(p, t);
  }
  int CheckWritable(const std::string& t, regfile::SaveAccess a) override {
    return Sys().CheckWritable(t, a);
  }
  int CreateBeside(const std::string& t, std::unique_ptr<regfile::SharedFile>& f,
                   std::string& tmp) override {
    std::unique_ptr<regfile::SharedFile> real;
    const int code = Sys().CreateBeside(t, real, tmp);
    if (code == regfile::kOk) f = std::make_unique<File>(std::move(real), room_);
    return code;
  }
  regfile::ReplaceOutcome Replace(std::unique_ptr<regfile::SharedFile>& f, std::string& tmp,
                                  const std::string& t) override {
    return Sys().Replace(static_cast<File*>(f.get())->real, tmp, t);
  }
  int OpenInPlace(const std::string& t, std::unique_ptr<regfile::SharedFile>& f) override {
    return Sys().OpenInPlace(t, f);
  }
  std::string KeepingFolder() override { return Sys().KeepingFolder(); }
  int CreateAfresh(const std::string& p, std::unique_ptr<regfile::SharedFile>& f) override {
    return Sys().CreateAfresh(p, f);
  }
  int Remove(const std::string& p) override { return Sys().Remove(p); }

 private:
#ifdef _WIN32
  static constexpr int kFull = 112;  // ERROR_DISK_FULL
#else
  static constexpr int kFull = ENOSPC;
#endif
  static regfile::FileSystem& Sys() {
    return regfile::SystemFiles();
  }
  uint64_t room_;
};

#ifndef _WIN32
// Runs `check` as a user file permissions apply to (as root: in a child that gives up its rights).
bool AsOrdinaryUser(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t child = ::fork();
  if (child == 0) {
    bool passed = false;
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
      try {
        passed = check();
      } catch (...) {
      }
    }
    ::_exit(passed ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}
#endif

}  // namespace

class TestStatement : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString Path(const QString& name) const { return dir_.filePath(name); }
  reg::Register r_;
  ui::StatementHeading heading_{QDate(2026, 3, 14), "ledger.bdx"};
  std::unique_ptr<reg::Statement> Statement() const {
    return std::make_unique<reg::Statement>(r_, kToday);
  }

 private slots:
  void init() { RemoveLeftWork(); }
  void initTestCase() {
    Fill(r_);
    r_.settings["statement.organisation"] = W("СНТ «Берёзка»");
  }

  // The figures of the whole journal: the dues charged, the amounts found outside the program,
  // and the end balances of the fixture.
  void figures() {
    const auto s = Statement();
    const Expected e = ExpectedFigures();
    QVERIFY(s->WholeJournal());
    QCOMPARE(s->RegisterEntries(), kShown + 1);
    QCOMPARE(s->Lines(), kShown + 1);
    for (std::size_t k = 0; k < 4; ++k) {
      const reg::PeriodFigures& f = s->Figures()[k];
      QCOMPARE(f.opening, int64_t{0});
      QCOMPARE(f.charged, int64_t{-100 * (k == 3 ? 6 : static_cast<int64_t>(k) + 1)} * kShown);
      QCOMPARE(f.closing, e.closing[k]);
      QCOMPARE(f.outside, e.closing[k] - f.charged);
      QCOMPARE(f.debt, e.debt[k]);
      QCOMPARE(f.overpaid, e.overpaid[k]);
      QCOMPARE(f.debtors, e.debtors[k]);
    }
    QCOMPARE(s->WithoutRowCount(), int64_t{1});
    QCOMPARE(s->HoldsFrom(), std::optional<reg::Date>(reg::Date{2026, 3, 5}));
    QCOMPARE(s->MismatchCount(), int64_t{0});
  }

  void lines() {
    const auto s = Statement();
    for (int i = 0; i < kShown; ++i) {
      const reg::StatementLine line = s->Line(i);
      QCOMPARE(line.number, std::string_view(std::to_string(i + 1)));
      QCOMPARE(B(std::string(line.name)), B(W(kEntries[i].name)));
      QCOMPARE(B(std::string(line.origin)), B(W(kEntries[i].origin)));
      QCOMPARE(B(std::string(line.entryDate)), QByteArray("01.02.2020"));
      int64_t sum = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        QCOMPARE(line.amounts[k], std::optional<int64_t>(kEntries[i].amounts[k]));
        sum += kEntries[i].amounts[k];
      }
      QCOMPARE(line.total, sum);  // 3 * INT32_MAX does not wrap
    }
    QCOMPARE(s->Line(2).debt, int64_t{2147483648LL * 2 + 300});
    // The entry whose contributions row is hidden has none.
    const reg::StatementLine hidden = s->Line(kShown);
    QCOMPARE(B(std::string(hidden.name)), B(W("Скрытая")));
    QVERIFY(!hidden.hasRow);
    QVERIFY(!hidden.HasAmounts());
    QCOMPARE(hidden.total, int64_t{0});
  }

  // Which rows are entries and which contributions belong to them, as the row counts say.
  void entriesAndTheirRows_data() {
    QTest::addColumn<int>("registerRows");
    QTest::addColumn<int>("ledgerRows");
    QTest::addColumn<int>("entries");
    QTest::addColumn<qlonglong>("overpaid1");
    QTest::newRow("at start-up") << 2 << 2 << 0 << 0LL;
    QTest::newRow("two entries, both rows") << 4 << 3 << 2 << 700LL;
    QTest::newRow("ledger shorter: entry 2 has no amounts") << 4 << 2 << 2 << 500LL;
    QTest::newRow("ledger longer: row 3 is no entry") << 4 << 4 << 2 << 700LL;
  }
  void entriesAndTheirRows() {
    QFETCH(int, registerRows);
    QFETCH(int, ledgerRows);
    QFETCH(int, entries);
    QFETCH(qlonglong, overpaid1);
    reg::Register r;
    r.FormCreate("x");
    r.Clock = [] { return At(2); };
    for (int row = 1; row <= 3; ++row) r.StringGrid2.SetCells(3, row, row == 1 ? "500" : "200");
    r.StringGrid2.SetCells(4, 3, "-7");  // row 3 owes, when it counts
    r.AppendBalancesFound();             // as a book without a journal is opened
    r.StringGrid1.SetRowCount(registerRows);
    r.StringGrid2.SetRowCount(ledgerRows);
    const reg::Statement s(r, kToday);
    QCOMPARE(s.Lines(), entries);
    QCOMPARE(s.Figures()[0].overpaid, overpaid1);
    QCOMPARE(s.Figures()[3].debtors, int64_t{0});
    QCOMPARE(s.WithoutRowCount(), int64_t{entries - std::min(ledgerRows - 1, entries)});
  }

  void amountsInCells_data() {
    QTest::addColumn<QByteArray>("cell");
    QTest::addColumn<qlonglong>("value");  // LLONG_MIN for none
    QTest::newRow("digits") << QByteArray("42") << 42LL;
    QTest::newRow("negative") << QByteArray("-2147483648") << -2147483648LL;
    QTest::newRow("hexadecimal") << QByteArray("$FF") << 255LL;
    QTest::newRow("plus sign") << QByteArray("+7") << 7LL;
    QTest::newRow("empty") << QByteArray() << LLONG_MIN;
    QTest::newRow("text") << QByteArray("Тула") << LLONG_MIN;
    QTest::newRow("out of range") << QByteArray("2147483648") << LLONG_MIN;
  }
  void amountsInCells() {
    QFETCH(QByteArray, cell);
    QFETCH(qlonglong, value);
    const std::optional<int32_t> got = reg::AmountIn(cell.toStdString());
    QCOMPARE(got ? qlonglong{*got} : LLONG_MIN, value);
  }

  void paperAmounts_data() {
    QTest::addColumn<qlonglong>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0LL << "0";
    QTest::newRow("three digits") << 999LL << "999";
    QTest::newRow("four") << 1000LL << "1 000";
    QTest::newRow("nine") << 123456789LL << "123 456 789";
    QTest::newRow("debt of 2^31") << 2147483648LL << "2 147 483 648";
    QTest::newRow("negative") << -2147483648LL << "−2 147 483 648";
    QTest::newRow("64 bits") << LLONG_MIN << "−9 223 372 036 854 775 808";
  }
  void paperAmounts() {
    QFETCH(qlonglong, value);
    QFETCH(QString, text);
    QCOMPARE(ui::PaperAmount(value), QString(text).replace(' ', QChar(0x202F)));
  }

  // The CSV read back by a parser: the header, every member with their balances, sum and debt,
  // the names a spreadsheet would run marked as text.
  void csvReadsBackToTheSameValues() {
    const QString file = Path("ledger.csv");
    ui::SaveStatementCsv(*Statement(), kToday, S(file));
    const QByteArray bytes = ReadAll(file);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.endsWith("\r\n"));
    // Two lines of what it is, the header, the members, the totals; no line end inside a field.
    QCOMPARE(bytes.count("\r\n"), kShown + 5);
    const QList<QStringList> all = ParseCsv(QString::fromUtf8(bytes.mid(3)));
    QCOMPARE(all.size(), kShown + 5);
    QCOMPARE(all[0], QStringList({"Ведомость взносов", "за весь журнал: с 02.03.2026 по 14.03.2026"}));
    QCOMPARE(all[1], QStringList({"по состоянию на 14.03.2026", "составлена 14.03.2026"}));
    const QList<QStringList> rows = all.mid(2, kShown + 2);
    QCOMPARE(rows[0], QStringList({"№", "Ф.И.О.", "Откуда", "Дата входа", "Дата выхода", "Взнос 1",
                                   "Взнос 2", "Взнос 3", "Итого", "Долг"}));
    for (int i = 0; i < kShown; ++i) {
      const Entry& e = kEntries[static_cast<std::size_t>(i)];
      qlonglong sum = 0, debt = 0;
      for (int32_t a : e.amounts) {
        sum += a;
        if (a < 0) debt -= a;
      }
      const QString name = QString(e.name).startsWith('=') ? "'" + QString(e.name) : e.name;
      const QString origin = QString(e.origin).startsWith('+') ? "'" + QString(e.origin) : e.origin;
      QCOMPARE(rows[i + 1],
               QStringList({QString::number(i + 1), name, origin, "01.02.2020", "",
                            QString::number(e.amounts[0]), QString::number(e.amounts[1]),
                            QString::number(e.amounts[2]), QString::number(sum),
                            QString::number(debt)}));
    }
    QCOMPARE(rows[kShown + 1], QStringList({"6", "Скрытая", "Нигде", "", "", "", "", "", "", ""}));
    QVERIFY(bytes.contains(";\"Сидоров; \"\"Кузя\"\"\";"));  // quoted, quotes doubled
    // The totals, marked as such: the sums of the members' columns, in 64 bits.
    const Expected e = ExpectedFigures();
    QCOMPARE(all.last(), QStringList({"Итого по ведомости", "строк: 6", "", "", "",
                                      QString::number(e.closing[0]), QString::number(e.closing[1]),
                                      QString::number(e.closing[2]), QString::number(e.closing[3]),
                                      QString::number(e.debt[3])}));
  }

  // The journal's CSV read back: what it is, a line per posting after the header, the totals;
  // for a period, the operations dated in it.
  void journalCsvReadsBack() {
    const QString file = Path("journal.csv");
    const reg::StatementPeriod whole = reg::Statement(r_, kToday).Period();
    ui::SaveJournalCsv(r_.journal, whole, kToday, S(file));
    QList<QStringList> rows = ParseCsv(QString::fromUtf8(ReadAll(file).mid(3)));
    QCOMPARE(rows[0], QStringList({"Журнал операций", "за весь журнал: с 02.03.2026 по 14.03.2026"}));
    QCOMPARE(rows.last()[0], QString("Итого"));
    QCOMPARE(rows.last()[1], QStringLiteral("операций: %1").arg(r_.journal.Size()));
    rows = rows.mid(2, rows.size() - 3);
    QCOMPARE(rows.size(), 1 + static_cast<int>(r_.journal.PostingCount()));
    QCOMPARE(rows[0].size(), 14);
    QCOMPARE(rows[1].mid(0, 11), QStringList({"1", "02.03.2026", "02.03.2026 10:00:00", "UTC+03:00",
                                              "Начисление", "1", "1", "Иванов Иван Иванович", "",
                                              "-100", "-100"}));
    QCOMPARE(rows[13].mid(4, 4), QStringList({"Начисление", "1", "5", "'=1+2"}));
    QCOMPARE(rows.last()[4], QString("Остаток"));
    // The days of the registrations alone: no "Остаток" (found on the 5th).
    ui::SaveJournalCsv(r_.journal, {kToday, kToday, false}, kToday, S(file));
    QCOMPARE(ParseCsv(QString::fromUtf8(ReadAll(file).mid(3))).size(), 4);
    ui::SaveJournalCsv(r_.journal, {{2026, 3, 2}, {2026, 3, 2}, false}, kToday, S(file));
    rows = ParseCsv(QString::fromUtf8(ReadAll(file).mid(3)));
    QCOMPARE(rows.size(), 4 + 3 * (kShown + 1));
    QCOMPARE(rows.last()[1], QStringLiteral("операций: %1").arg(kShown + 1));
  }

  void pdfHoldsTheStatement() {
    NEEDS_PDFTOTEXT();
    const QString file = Path("ledger.pdf");
    ui::SaveStatementPdf(*Statement(), heading_, S(file));
    const QByteArray pdf = ReadAll(file);
    QVERIFY(pdf.startsWith("%PDF-"));
    QVERIFY(pdf.contains("<202F>"));  // the digit groups' narrow no-break space, as text
    const QString text = PdfText(file, {"-layout"});
    // The heading: the organisation, the title, the period, as of its last day.
    QVERIFY2(text.contains("СНТ «Берёзка»"), qPrintable(text));
    QVERIFY(text.contains("Ведомость взносов"));
    QVERIFY(text.contains("за весь журнал: с 02.03.2026 по 14.03.2026"));
    QVERIFY(text.contains("по состоянию на 14.03.2026"));
    QVERIFY(text.contains("Составлена 14.03.2026; файл: ledger.bdx"));
    QVERIFY(text.contains("Членов в реестре: 6"));
    // The figures for each contribution and all three.
    const Expected e = ExpectedFigures();
    auto figure = [&](const QString& label, const std::array<int64_t, 4>& values) {
      QString pattern = QRegularExpression::escape(label);
      for (int64_t v : values) pattern += "\\s+" + Spaced(Read(v));
      QVERIFY2(QRegularExpression(pattern + "\\s*\\n").match(text).hasMatch(), qPrintable(label));
    };
    figure("Сальдо на конец", e.closing);
    figure("Задолженность", e.debt);
    figure("Переплата", e.overpaid);
    figure("Членов с долгом", e.debtors);
    // The notes: from when the money figures hold, the entry without its contributions row.
    QVERIFY(text.contains("Денежные показатели полны с 05.03.2026"));
    QVERIFY(text.contains("Без строки взносов: 1 (№ 6)"));
    // The table's rows: the extremes and their sums in 64 bits, a debt as a positive amount.
    QVERIFY(QRegularExpression(
                "Петров Пётр\\s+Омск\\s+01.02.2020\\s+2 147 483 647\\s+2 147 483 647\\s+"
                "2 147 483 647\\s+6 442 450 941\\s*\\n")
                .match(text)
                .hasMatch());
    QVERIFY(QRegularExpression("Тверь\\s+01.02.2020\\s+−2 147 483 648\\s+−2 147 483 648\\s+−300\\s+"
                               "−4 294 967 596\\s+4 294 967 596")
                .match(text)
                .hasMatch());
    QVERIFY(QRegularExpression("123 456 789\\s+−100\\s+50\\s+123 456 739\\s+100").match(text).hasMatch());
    QVERIFY(text.contains("=1+2"));
    // An empty cell apart from 0; the entry without its row says so.
    QVERIFY(QRegularExpression("01.02.2020\\s+0\\s+0\\s+0\\s+0\\s*\\n").match(text).hasMatch());
    QVERIFY(text.contains("нет строки взносов"));
    // The long name whole on as many lines as it takes, nothing cut; the long place whole on two.
    QVERIFY(text.contains("Константинопольский-"));
    QVERIFY(text.contains("Предлинный"));
    QVERIFY(!text.contains("…"));
    QVERIFY(text.contains("Петропавловск-"));
    QVERIFY(text.contains("Камчатский"));
    QVERIFY(!text.contains("Камчатский…"));
    // The totals row, and the signatures.
    QString totals = "Итого по ведомости: 6";
    for (std::size_t k = 0; k < 3; ++k) totals += "\\s+" + Spaced(Read(e.closing[k]));
    totals += "\\s+" + Spaced(Read(e.closing[3])) + "\\s+" + Spaced(Read(e.debt[3]));
    QVERIFY2(QRegularExpression(totals).match(text).hasMatch(), qPrintable(totals));
    QVERIFY(text.contains("Казначей"));
    QVERIFY(text.contains("Председатель ревизионной комиссии"));
    QCOMPARE(text.count("(подпись)"), 2);
    QCOMPARE(text.count("(дата)"), 2);
    QVERIFY(text.contains("Стр. 1 из 1"));
  }

  // Texts stay within their columns: the long name's words on both its lines end before the
  // column "Откуда" begins, and the place's two lines are within theirs, one under the other.
  void textsStayInTheirColumns() {
    NEEDS_PDFTOTEXT();
    const QString file = Path("long.pdf");
    ui::SaveStatementPdf(*Statement(), heading_, S(file));
    const QList<Word> words = PdfWords(file);
    const Word* origin = nullptr;  // the table's header "Откуда"
    const Word* entry = nullptr;   // and "Дата"
    const Word* first = nullptr;
    const Word* placeTop = nullptr;
    const Word* placeFoot = nullptr;
    for (const Word& w : words) {
      if (w.text == "Откуда" && (!origin || w.yMin > origin->yMin)) origin = &w;
      if (w.text == "Дата" && (!entry || w.yMin > entry->yMin)) entry = &w;
      if (w.text.startsWith("Константинопольский")) first = &w;
      if (w.text == "Петропавловск-") placeTop = &w;
      if (w.text == "Камчатский") placeFoot = &w;
    }
    QVERIFY(origin && entry && first && placeTop && placeFoot);
    int nameWords = 0;
    for (const Word& w : words) {
      if (w.yMin < first->yMin - 0.5 || w.yMin > first->yMin + 12 || w.xMin >= origin->xMin - 1)
        continue;
      if (w.xMin < first->xMin - 0.5) continue;  // the number
      ++nameWords;
      QVERIFY2(w.xMax < origin->xMin - 0.5,
               qPrintable(QString("%1 ends at %2").arg(w.text).arg(w.xMax)));
    }
    QVERIFY(nameWords >= 2);
    QVERIFY(first->xMin > 10);  // not cut at the left: inside the page's margin
    QVERIFY(placeFoot->yMin > placeTop->yMax - 0.5);  // the second line under the first
    for (const Word* w : {placeTop, placeFoot}) {
      QVERIFY(w->xMin >= origin->xMin - 1);
      QVERIFY2(w->xMax < entry->xMin, qPrintable(w->text));
    }
  }

  // Pages: the header row on each, "Перенос" sums at the foot and head of each page carried
  // whole, the totals and the signatures on the last, page numbers; a number of 11 characters
  // and a six-digit one whole.
  void pagesCarryTheirSums() {
    NEEDS_PDFTOTEXT();
    reg::Register big;
    big.FormCreate("x");
    big.Clock = [] { return At(2); };
    for (int i = 0; i < 150; ++i) big.Button1Click({W("Член"), "", "", ""});
    big.StringGrid1.SetCells(0, 7, "-2147483648");  // a tool's numbers
    big.StringGrid1.SetCells(0, 8, "100000");
    const QString file = Path("pages.pdf");
    ui::SaveStatementPdf(reg::Statement(big, kToday), heading_, S(file));
    const QString text = PdfText(file, {"-layout"});
    const QStringList pages = text.split('\f', Qt::SkipEmptyParts);
    QVERIFY(pages.size() >= 3);
    // An amount read back: digit groups of three after the first, one blank apart.
    const QString n = "(\\d{1,3}(?: \\d{3})*)";
    const QRegularExpression carried("Перенос (со|на) стр. \\d+\\s+−" + n + "\\s+−" + n + "\\s+−" +
                                     n + "\\s+−" + n + "\\s+" + n + "\\n");
    const QRegularExpression member("\\bЧлен\\b", QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;  // the sums the page before carried out
    int before = 0;   // members on the pages before
    for (int page = 1; page <= pages.size(); ++page) {
      const QString& p = pages[page - 1];
      const int here = static_cast<int>(p.count(member));
      QVERIFY2(p.contains(QStringLiteral("Стр. %1 из %2").arg(page).arg(pages.size())),
               qPrintable(p));
      QVERIFY(p.contains("выхода") && p.contains("Итого") && p.contains("Долг"));
      // What a page carries out is what the next carries in: the dues of the members before.
      auto it = carried.globalMatch(p);
      int rows = 0;
      while (it.hasNext()) {
        const auto m = it.next();
        ++rows;
        const int members = m.captured(2).remove(' ').toInt() / 100;
        QVERIFY(members > 0);
        QCOMPARE(m.captured(3).remove(' ').toInt(), members * 200);
        QCOMPARE(m.captured(5).remove(' ').toInt(), members * 600);
        QCOMPARE(m.captured(6).remove(' ').toInt(), members * 600);
        const QStringList sums = m.capturedTexts().mid(2);
        if (m.captured(1) == "со") {
          QCOMPARE(members, before);
          QCOMPARE(sums, out);
        } else {
          QCOMPARE(members, before + here);
          out = sums;
        }
      }
      before += here;
      QCOMPARE(rows, page == 1 || page == pages.size() ? 1 : 2);
      QCOMPARE(p.contains("Перенос со стр."), page > 1);
      QCOMPARE(p.contains("Перенос на стр."), page < pages.size());
      QCOMPARE(p.contains("Итого по ведомости: 150"), page == pages.size());
      QCOMPARE(p.contains("Председатель ревизионной комиссии"), page == pages.size());
    }
    QCOMPARE(before, 150);
    QVERIFY(QRegularExpression("\\n\\s*-2147483648\\s+Член").match(text).hasMatch());
    QVERIFY(QRegularExpression("\\n\\s*100000\\s+Член").match(text).hasMatch());
    QVERIFY(text.contains("−90 000"));  // the totals: 150 members' dues
  }

  // The window: the menu's items in place, the export dialogs' types, the journal's export, and
  // the preview printing the same statement as the PDF export.
  void windowExportsAndPrints() {
    NEEDS_PDFTOTEXT();
    TForm1 form;
    QStringList failures;
    form.ShowFailure = [&](const QString&, const QString& text) { failures << text; };
    QStringList items;
    for (QAction* a : form.N1->actions()) items << a->text();
    QCOMPARE(items, QStringList({"Сохранить как...", "Открыть как...", "Открыть с сервера...",
                                 "Выгрузить на сервер...", "Сохранить",
                                 "Ведомость...", "Печать...", "Экспорт в PDF...",
                                 "Экспорт в CSV...", "Экспорт журнала в CSV...", "Выход"}));
    QCOMPARE(form.N6->shortcut(), QKeySequence("Ctrl+P"));
    Fill(form.Core());

    QStringList prepared;
    auto answer = [&](const QString& name) {
      return [&, name](const ui::TFileDialog& d) {
        prepared << QStringList{d.Title, d.NameFilters().join(','), d.DefaultExt}.join('|');
        return name;
      };
    };
    const QString book = Path("window.bdx");
    form.SaveDialog1.Presenter = answer(book);
    form.N2->trigger();
    form.PdfDialog1.Presenter = answer(Path("window.pdf"));
    form.N7->trigger();
    form.CsvDialog1.Presenter = answer(Path("window.csv"));
    form.N8->trigger();
    form.JournalDialog1.Presenter = answer(Path("journal.csv"));
    form.N10->trigger();
    QCOMPARE(failures, QStringList());
    QCOMPARE(prepared.mid(1), QStringList({"Экспорт в PDF|Документ PDF (*.pdf)|pdf",
                                           "Экспорт в CSV|Таблица CSV (*.csv)|csv",
                                           "Экспорт журнала в CSV|Таблица CSV (*.csv)|csv"}));
    QVERIFY(ReadAll(Path("window.csv")).contains("Петров Пётр;Омск"));
    QCOMPARE(ParseCsv(QString::fromUtf8(ReadAll(Path("journal.csv")).mid(3))).size(),
             4 + static_cast<int>(form.Core().journal.PostingCount()));
    const QString exported = PdfText(Path("window.pdf"));
    QVERIFY(exported.contains("файл: window.bdx"));
    QVERIFY(exported.contains("Составлена 14.03.2026"));  // the register's clock

    // Printing to a PDF file from the preview gives the same text.
    const QString printed = Path("printed.pdf");
    form.PrintDialogPresenter = [&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(printed);
      return true;
    };
    int previews = 0;
    form.PreviewPresenter = [&](ui::StatementPreview& preview) {
      ++previews;
      QCOMPARE(preview.Pages().PageCount(), 1);
      preview.Print();
    };
    form.N6->trigger();
    QCOMPARE(failures, QStringList());
    QCOMPARE(previews, 1);
    QCOMPARE(PdfText(printed), exported);

    // A statement of more pages than a preview may show goes to the print dialog at once; a
    // cancel there prints nothing.
    form.PreviewPageLimit = 0;
    const QString direct = Path("direct.pdf");
    form.PrintDialogPresenter = [&](QPrinter&) { return false; };
    form.N6->trigger();
    QVERIFY(!QFileInfo::exists(direct));
    form.PrintDialogPresenter = [&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(direct);
      return true;
    };
    form.N6->trigger();
    QCOMPARE(previews, 1);
    QCOMPARE(failures, QStringList());
    QCOMPARE(PdfText(direct), exported);
  }

  // The settings through "Ведомость...": kept among the register's named values and used by the
  // exports; a cancel keeps them as they were.
  void settingsThroughTheWindow() {
    TForm1 form;
    QStringList failures;
    form.ShowFailure = [&](const QString&, const QString& text) { failures << text; };
    Fill(form.Core());
    QStringList shown;  // what the dialog showed when it came
    form.SettingsPresenter = [&](ui::StatementSettingsDialog& d) {
      shown << QString::number(d.WholeJournal->isChecked()) << d.Order->currentText();
      d.ThisMonth->click();
      d.Organisation->setText("  ТСЖ «Дом»  ");
      d.Order->setCurrentIndex(2);  // by debt
      d.DebtorsOnly->setChecked(true);
      return true;
    };
    form.N9->trigger();
    QCOMPARE(shown, QStringList({"1", "по номеру"}));  // none made yet: the defaults
    std::map<std::string, std::string>& values = form.Core().settings;
    QCOMPARE(values.at("statement.period_from"), std::string("2026-03-01"));
    QCOMPARE(values.at("statement.period_to"), std::string("2026-03-31"));
    QCOMPARE(values.at("statement.organisation"), W("ТСЖ «Дом»"));
    QCOMPARE(values.at("statement.order"), std::string("debt"));
    QCOMPARE(values.at("statement.debtors_only"), std::string("1"));
    // Changed settings are unsaved work, as the ledger's are.
    QCOMPARE(form.StatusLine1->FileText(), QString("Файл не выбран — настройки ведомости не сохранены"));

    shown.clear();
    form.SettingsPresenter = [&](ui::StatementSettingsDialog& d) {
      shown << QString::number(d.Period->isChecked()) << d.From->date().toString(Qt::ISODate)
            << QString::number(d.DebtorsOnly->isChecked());
      d.WholeJournal->setChecked(true);
      return false;  // cancelled
    };
    form.N9->trigger();
    QCOMPARE(shown, QStringList({"1", "2026-03-01", "1"}));
    QCOMPARE(values.at("statement.period_from"), std::string("2026-03-01"));

    // A book keeps them: another window opening it makes the same statement.
    form.SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return Path("settings.bdx"); };
    form.N2->trigger();
    TForm1 other;
    other.ShowFailure = form.ShowFailure;
    other.OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return Path("settings.bdx"); };
    other.N3->trigger();
    QCOMPARE(reg::StatementSettings::From(other.Core().settings),
             reg::StatementSettings::From(values));

    form.CsvDialog1.Presenter = [&](const ui::TFileDialog&) { return Path("debtors.csv"); };
    form.N8->trigger();
    QCOMPARE(failures, QStringList());
    const QList<QStringList> rows = ParseCsv(QString::fromUtf8(ReadAll(Path("debtors.csv")).mid(3)));
    QStringList names;
    for (const QStringList& row : rows.mid(3, rows.size() - 4)) names << row[1];
    QCOMPARE(rows.last()[0], QString("Итого по должникам"));
    QCOMPARE(names, QStringList({"Сидоров; \"Кузя\"", "Иванов Иван Иванович", "'=1+2"}));
  }

  // The preview paints the pages in view on demand, into a cache of bounded size; a change of
  // orientation lays the pages out anew and keeps to the page limit; printing uses the new pages.
  void previewPaintsOnDemand() {
    NEEDS_PDFTOTEXT();
    TForm1 form;
    QStringList failures;
    form.ShowFailure = [&](const QString&, const QString& text) { failures << text; };
    reg::Register& r = form.Core();
    r.Clock = [] { return At(2); };
    for (int i = 0; i < 300; ++i) r.Button1Click({W("Член"), W("Тула"), "", ""});
    r.Clock = [] { return At(14); };
    // The limit: as many pages as the statement takes in portrait, fewer than in landscape.
    {
      const reg::Statement s(r, kToday);
      ui::StatementPages pages(s, {}, ui::DefaultStatementLayout());
      QVERIFY(pages.LayOut());
      form.PreviewPageLimit = pages.PageCount();
    }
    int portrait = 0, landscape = 0;
    const QString printed = Path("landscape.pdf");
    form.PrintDialogPresenter = [&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(printed);
      return true;
    };
    form.PreviewPresenter = [&](ui::StatementPreview& preview) {
      preview.resize(700, 900);
      preview.show();
      QVERIFY(QTest::qWaitForWindowExposed(&preview));
      portrait = preview.Pages().PageCount();
      QCOMPARE(portrait, form.PreviewPageLimit);
      QVERIFY(portrait >= 5);
      QVERIFY(!preview.PastLimit());
      for (int page = 0; page < portrait; ++page) {
        const QImage& image = preview.PageImage(page);
        QVERIFY(!image.isNull());
        QVERIFY(preview.CacheBytes() <= ui::StatementPreview::kCacheLimit);
      }
      // A page painted holds ink on white.
      const QImage& first = preview.PageImage(0);
      int dark = 0;
      for (int y = 0; y < first.height(); y += 4) {
        for (int x = 0; x < first.width(); x += 4) dark += qGray(first.pixel(x, y)) < 128;
      }
      QVERIFY(dark > 100);
      preview.SetOrientation(QPageLayout::Landscape);
      landscape = preview.Pages().PageCount();
      QVERIFY(landscape > portrait);
      QVERIFY(preview.PastLimit());  // the limit holds after the change
      preview.Print();               // printed as laid out now
      preview.SetOrientation(QPageLayout::Portrait);
      QVERIFY(!preview.PastLimit());
      QCOMPARE(preview.Pages().PageCount(), portrait);
    };
    form.N6->trigger();
    QCOMPARE(failures, QStringList());
    QVERIFY(landscape > 0);
    const QStringList pages = PdfText(printed).split('\f', Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), landscape);
    QVERIFY(pages.last().contains(QStringLiteral("Стр. %1 из %1").arg(landscape)));
  }

  // The preview has one scroll bar each way at most: the pages stand on a grey ground, so the
  // shadow at a page's right edge is not taken for a second bar (on the view's white ground it
  // was).
  void previewPagesOnAGround() {
    TForm1 form;
    reg::Register& r = form.Core();
    for (int i = 0; i < 100; ++i) r.Button1Click({W("Член"), W("Тула"), "", ""});
    bool shown = false;
    form.PreviewPresenter = [&](ui::StatementPreview& preview) {
      preview.resize(700, 900);
      preview.show();
      QVERIFY(QTest::qWaitForWindowExposed(&preview));
      int vertical = 0, horizontal = 0;
      for (QScrollBar* bar : preview.findChildren<QScrollBar*>()) {
        if (!bar->isVisible()) continue;
        ++(bar->orientation() == Qt::Vertical ? vertical : horizontal);
      }
      QCOMPARE(vertical, 1);  // several pages
      QCOMPARE(horizontal, 0);  // fitted to the width
      auto* view = preview.findChild<QAbstractScrollArea*>();
      QVERIFY(view);
      const QImage ground = view->viewport()->grab().toImage();
      // Right of the page and its shadow, and below the first page: the ground, not white.
      const QColor right = ground.pixelColor(ground.width() - 3, ground.height() / 2);
      QVERIFY2(right.lightness() < 230, qPrintable(right.name()));
      QVERIFY(ground.pixelColor(ground.width() / 2, 4).lightness() < 230);
      shown = true;
    };
    form.N6->trigger();
    QVERIFY(shown);
  }

  // A print to a PDF file stopped half-way keeps the old file and leaves nothing beside it, as an
  // export does: stopped by its progress, and by "Отмена" on the window's progress dialog.
  void cancelledPrintToFileKeepsTheOldFile() {
    QTemporaryDir folder;
    const QString file = folder.filePath("old.pdf");
    WriteAll(file, "the old contents");
    auto untouched = [&] {
      QCOMPARE(ReadAll(file), QByteArray("the old contents"));
      QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
               QStringList{"old.pdf"});
    };
    reg::Register big;
    big.FormCreate("x");
    big.Clock = [] { return At(2); };
    for (int i = 0; i < 300; ++i) big.Button1Click({W("Член"), W("Тула"), "", ""});
    const reg::Statement s(big, kToday);
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(ui::DefaultStatementLayout());
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    int reports = 0;
    bool cancelled = false;
    try {
      ui::PrintStatement(printer, s, heading_, nullptr,
                         [&](int64_t, int64_t) { return ++reports < 4; });
    } catch (const reg::ExportCancelled&) {
      cancelled = true;
    }
    QVERIFY(cancelled);
    untouched();

    // Through the window: the progress dialog's "Отмена", pressed once it shows.
    TForm1 form;
    QStringList failures;
    form.ShowFailure = [&](const QString&, const QString& text) { failures << text; };
    reg::Register& r = form.Core();
    r.Clock = [] { return At(2); };
    for (int i = 0; i < 25000; ++i) r.Button1Click({W("Член"), W("Тула"), "", ""});
    form.PreviewPageLimit = 0;  // straight to the print dialog
    form.PrintDialogPresenter = [&](QPrinter& target) {
      target.setOutputFormat(QPrinter::PdfFormat);
      target.setOutputFileName(file);
      return true;
    };
    bool pressed = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
      for (QProgressDialog* d : form.findChildren<QProgressDialog*>()) {
        if (d->isVisible() && d->labelText().contains("Печать")) {
          d->cancel();
          pressed = true;
        }
      }
    });
    poll.start(50);
    form.N6->trigger();
    poll.stop();
    QVERIFY(pressed);
    QCOMPARE(failures, QStringList());
    untouched();
  }

  // A month as a treasurer has it, all through the window: 150 members registered on 1 March,
  // 120 payments over the month (one of them typed as 1000 instead of 100, reversed and typed
  // again), the March statement exported. Its figures against the same computed by hand from what
  // was typed; they are printed for the record.
  void aMonthThroughTheWindow() {
    NEEDS_PDFTOTEXT();
    TForm1 form;
    QStringList failures;
    form.ShowFailure = [&](const QString&, const QString& text) { failures << text; };
    reg::Register& core = form.Core();
    auto now = std::make_shared<reg::LocalTime>(At(1));
    core.Clock = [now] { return *now; };
    constexpr int kMembers = 150, kPayments = 120;
    const std::array<int64_t, 3> dues = {100, 200, 300};
    form.TabbedNotebook1->SetPageIndex(0);  // "Заполнение ФИО"
    for (int i = 1; i <= kMembers; ++i) {
      now->utcSeconds += 60;
      form.Edit1->setText(QStringLiteral("Член %1").arg(i));
      form.Edit2->setText(i % 3 == 0 ? "Тула" : "Омск");
      form.Edit3->setText("01.03.2026");
      form.Edit4->setText("");
      form.Button1->click();
    }
    QCOMPARE(core.StringGrid1.RowCount(), kMembers + 2);
    QCOMPARE(core.journal.Size(), std::size_t{kMembers});
    form.TabbedNotebook1->SetPageIndex(1);  // "Бухгалтер"
    // What was typed, kept by hand: each member's payments to each contribution, and the amount
    // typed by mistake and reversed.
    std::vector<std::array<int64_t, 3>> paid(kMembers + 1, {0, 0, 0});
    std::array<int64_t, 4> mistaken{};
    auto pay = [&](int member, int k, int64_t amount) {
      form.ComboBox2->setCurrentIndex(k);
      form.Edit5->clear();
      form.Edit6->clear();
      QTest::keyClicks(form.Edit5, QString::number(member));
      QTest::keyClicks(form.Edit6, QString::number(amount));
      form.Button2->click();
    };
    for (int p = 0; p < kPayments; ++p) {
      *now = At(2 + p * 27 / kPayments, 3600 + p);
      const int member = 1 + (p * 37) % kMembers;
      const int k = p % 3;
      const int64_t amount = p % 4 == 0 ? dues[static_cast<std::size_t>(k)] / 2
                                        : p % 10 == 0 ? dues[static_cast<std::size_t>(k)] * 2
                                                      : dues[static_cast<std::size_t>(k)];
      if (p == 50) {  // typed 1000 for 100: reversed, then typed right
        pay(member, k, 1000);
        mistaken[static_cast<std::size_t>(k)] += 1000;
        mistaken[3] += 1000;
        const std::size_t mistaken = core.journal.Size() - 1;
        QCOMPARE(core.journal.At(mistaken).kind, reg::OperationKind::Payment);
        QCOMPARE(FailureOf([&] { core.Reverse(mistaken); }), std::string());
      }
      pay(member, k, amount);
      paid[static_cast<std::size_t>(member)][static_cast<std::size_t>(k)] += amount;
    }
    QCOMPARE(failures, QStringList());
    // By hand: dues of 600 a member charged on 1 March, what was paid, and the balances.
    std::array<int64_t, 4> received{}, debt{}, overpaid{}, closing{}, debtors{};
    for (int m = 1; m <= kMembers; ++m) {
      bool owes = false;
      for (std::size_t k = 0; k < 3; ++k) {
        const int64_t balance = paid[static_cast<std::size_t>(m)][k] - dues[k];
        received[k] += paid[static_cast<std::size_t>(m)][k];
        closing[k] += balance;
        (balance < 0 ? debt[k] : overpaid[k]) += std::abs(balance);
        debtors[k] += balance < 0;
        owes = owes || balance < 0;
      }
      debtors[3] += owes;
    }
    for (std::size_t k = 0; k < 3; ++k) {
      received[3] += received[k];
      closing[3] += closing[k];
      debt[3] += debt[k];
      overpaid[3] += overpaid[k];
    }
    // The statement for March, made on 1 April.
    *now = reg::LocalTime{reg::DaysFromCivil(2026, 4, 1) * 86400 + 7 * 3600, 180};
    form.SettingsPresenter = [](ui::StatementSettingsDialog& d) {
      d.LastMonth->click();
      return true;
    };
    form.N9->trigger();
    const reg::Statement march(core, ui::TodayOf(core));
    QCOMPARE(march.From(), (reg::Date{2026, 3, 1}));
    QCOMPARE(march.To(), (reg::Date{2026, 3, 31}));
    const auto& f = march.Figures();
    QStringList record;
    for (std::size_t k = 0; k < 4; ++k) {
      const int64_t charged = k == 3 ? -600 * kMembers : -dues[k] * kMembers;
      QCOMPARE(f[k].opening, int64_t{0});
      QCOMPARE(f[k].received, received[k] + mistaken[k]);  // what was received, the mistake too
      QCOMPARE(f[k].receiptsReversed, -mistaken[k]);       // and reversed
      QCOMPARE(f[k].charged + f[k].chargesReversed + f[k].reset + f[k].resetsReversed, charged);
      QCOMPARE(f[k].reset, int64_t{0});
      QCOMPARE(f[k].outside, int64_t{0});
      QCOMPARE(f[k].closing, closing[k]);
      QCOMPARE(f[k].debt, debt[k]);
      QCOMPARE(f[k].overpaid, overpaid[k]);
      QCOMPARE(f[k].debtors, debtors[k]);
      record << QStringLiteral("%1: начало %2, начислено %3, получено %4 (сторно %11), обнулено %5, "
                               "вне программы %6, конец %7, задолженность %8, переплата %9, должников %10")
                    .arg(k == 3 ? QString("все три") : QStringLiteral("взнос %1").arg(k + 1))
                    .arg(f[k].opening).arg(f[k].charged).arg(f[k].received).arg(f[k].reset)
                    .arg(f[k].outside).arg(f[k].closing).arg(f[k].debt).arg(f[k].overpaid)
                    .arg(f[k].debtors).arg(f[k].receiptsReversed);
    }
    QVERIFY(!march.HoldsFrom());
    // The same on paper.
    form.PdfDialog1.Presenter = [&](const ui::TFileDialog&) { return Path("march.pdf"); };
    form.N7->trigger();
    QCOMPARE(failures, QStringList());
    const QString text = PdfText(Path("march.pdf"), {"-layout"});
    QVERIFY(text.contains("за период с 01.03.2026 по 31.03.2026"));
    std::array<int64_t, 4> gross{}, back{};
    for (std::size_t k = 0; k < 4; ++k) {
      gross[k] = received[k] + mistaken[k];
      back[k] = -mistaken[k];
    }
    // The mistaken payment and its reversal each on a line of its own, and the reversal named.
    QCOMPARE(march.ReversalCount(), int64_t{1});
    const reg::ReversalNote& r = march.Reversals()[0];
    const QString named = QStringList{"Сторно в периоде (1):", QString::fromStdString(reg::DateText(r.date)),
                                      "операция", "№", QString::number(r.op + 1), "сторнирует", "№",
                                      QString::number(r.reverses + 1), "«Взнос»", "от",
                                      QString::fromStdString(reg::DateText(r.reversedDate)),
                                      "(" + Read(-1000) + ")"}
                              .join(' ');
    QVERIFY2(QRegularExpression(QRegularExpression::escape(named).replace("\\ ", "\\s+"))
                 .match(text)
                 .hasMatch(),
             qPrintable(named));
    for (const auto& [label, values] :
         {std::pair{QString("Получено"), gross}, std::pair{QString("Сторно полученного"), back},
          std::pair{QString("Сальдо на конец"), closing}, std::pair{QString("Задолженность"), debt},
          std::pair{QString("Переплата"), overpaid}}) {
      QString pattern = label;
      for (int64_t v : values) pattern += "\\s+" + Spaced(Read(v));
      QVERIFY2(QRegularExpression(pattern + "\\s*\\n").match(text).hasMatch(), qPrintable(label));
    }
    for (const QString& line : record) qInfo("%s", qPrintable(line));
  }

  // A bare name typed into Qt's own export dialog gets the type's extension.
  void bareNameGetsTheTypesExtension() {
#ifdef Q_OS_WIN
    QSKIP("Windows shows its own dialog, which the Windows try drives");
#endif
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QDir::setCurrent(dir_.path());
    bool typed = false;
    QTimer::singleShot(300, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (!name) return;
      name->setText("bare");
      typed = true;
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    form.N8->trigger();
    QVERIFY(typed);
    QVERIFY(QFileInfo::exists(Path("bare.csv")));
  }

  // An export's progress appears after half a second with a Cancel button, which stops it.
  void progressOffersCancel() {
    QWidget window;
    ui::ProgressShown progress(&window, "Экспорт в PDF…");
    QVERIFY(progress.Continue(0, 10));
    QVERIFY(!progress.Shown());
    QTest::qWait(ui::ProgressShown::kDelayMs + 50);
    QVERIFY(progress.Continue(1, 10));
    QVERIFY(progress.Shown());
    auto* dialog = window.findChild<QProgressDialog*>();
    QVERIFY(dialog && dialog->findChild<QPushButton*>());
    QCOMPARE(dialog->findChild<QPushButton*>()->text(), QString("Отмена"));
    dialog->cancel();
    QVERIFY(!progress.Continue(2, 10));
  }

  // A failed export keeps the old file and leaves nothing beside it: a full disk, a file the user
  // may not write, a cancel.
  void failedExportsKeepTheOldFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("CSV") << "csv";
    QTest::newRow("PDF") << "pdf";
    QTest::newRow("journal") << "journal";
  }
  void failedExportsKeepTheOldFile() {
    QFETCH(QString, kind);
    QTemporaryDir folder;
    const QString file = folder.filePath("old." + (kind == "pdf" ? kind : "csv"));
    WriteAll(file, "the old contents");
    const auto s = Statement();
    auto save = [&](regfile::FileSystem& files, const reg::ExportProgress& progress) {
      if (kind == "pdf") {
        ui::SaveStatementPdf(*s, heading_, S(file), progress, files);
      } else if (kind == "csv") {
        ui::SaveStatementCsv(*s, kToday, S(file), progress, files);
      } else {
        ui::SaveJournalCsv(r_.journal, s->Period(), kToday, S(file), progress, files);
      }
    };
    auto untouched = [&] {
      QCOMPARE(ReadAll(file), QByteArray("the old contents"));
      QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
               QStringList{QFileInfo(file).fileName()});
    };

    FullDisk full(kind == "pdf" ? 2000 : 100);
    QCOMPARE(FailureOf([&] { save(full, {}); }), std::string("Disk full"));
    untouched();

    bool cancelled = false;
    try {
      save(regfile::SystemFiles(), [](int64_t, int64_t) { return false; });
    } catch (const reg::ExportCancelled&) {
      cancelled = true;
    }
    QVERIFY(cancelled);
    untouched();

#ifndef _WIN32
    // Another user's file, readable by all, in a folder everyone may write to.
    QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(AsOrdinaryUser([&] {
      return FailureOf([&] { save(regfile::SystemFiles(), {}); }) == "File access denied";
    }));
    untouched();
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
#endif
  }
};

QTEST_MAIN(TestStatement)
#include "test_statement.moc"
