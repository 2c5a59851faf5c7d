// The contributions statement: its totals and lines over the tables, the CSV export read back with
// a CSV parser, the PDF export and the printout read back with pdftotext, and exports that fail or
// are stopped keeping the old file.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>

#include "Unit1.h"
#include "progress.h"
#include "register/conversions.h"
#include "register/statement.h"
#include "statement_csv.h"
#include "statement.h"
#include "test_util.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::string S(const QString& path) {
  return path.toUtf8().toStdString();  // the file layer takes names as UTF-8
}

const char* const kLongName =
    "Константинопольский-Задунайский Александр Вячеславович Длинноимённый-Предлинный";

struct Entry {
  const char* name;
  const char* origin;
  std::array<int32_t, 3> amounts;
};

// Entries with amounts above, below and at zero and the extremes of 32 bits; a name that needs
// quoting in CSV; a name far longer than its column.
const std::vector<Entry> kEntries = {
    {"Иванов Иван Иванович", "Тула", {500, -200, 0}},
    {"Петров Пётр", "Омск", {INT32_MAX, INT32_MAX, INT32_MAX}},
    {"Сидоров; \"Кузя\"", "Тверь", {INT32_MIN, INT32_MIN, -300}},
    {kLongName, "Казань", {0, 0, 0}},
};

// The register of kEntries, registered as the window does, the amounts then written into the
// contributions table and the page switched once; a fifth entry follows whose contributions row
// is hidden by a lowered row count (as after an open), its dues not part of the statement.
void Fill(reg::Register& r) {
  r.FormCreate("01.01.2026");
  for (const Entry& e : kEntries) {
    const std::string name = W(e.name), origin = W(e.origin);
    r.Button1Click({name, origin, "01.02.2020", ""});
    const int32_t row = r.values.CurRow;
    for (int k = 0; k < 3; ++k) r.StringGrid2.SetCells(3 + k, row, reg::IntToStr(e.amounts[k]));
  }
  r.Button1Click({W("Скрытая"), W("Нигде"), "", ""});
  r.TabbedNotebook1Change();
  r.StringGrid2.SetRowCount(5);  // rows 1 to 4 shown; entry 5's row (-100, -200, -300) hidden
}

reg::StatementTotals ExpectedTotals() {
  reg::StatementTotals t;
  t.entries = 5;
  t.each[0] = {500LL + INT32_MAX, INT32_MIN, 1};
  t.each[1] = {INT32_MAX, -200LL + INT32_MIN, 2};
  t.each[2] = {INT32_MAX, -300, 1};
  t.all = {500LL + 3LL * INT32_MAX, -500LL + 2LL * INT32_MIN, 2};
  return t;
}

// A small RFC 4180 reader: fields separated by ';', records by CRLF, quoted fields with doubled
// quotes inside. Fails the test on a bare CR or LF outside quotes.
QList<QStringList> ParseCsv(const QString& text) {
  QList<QStringList> records;
  QStringList record;
  QString field;
  bool quoted = false, wasQuoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.isEmpty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c == ';') {
      record << field;
      field.clear();
      wasQuoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record << field;
      records << record;
      record.clear();
      field.clear();
      wasQuoted = false;
      ++i;
    } else if (c == '\r' || c == '\n') {
      qWarning("bare line end at %lld", static_cast<long long>(i));
      return {};
    } else {
      field += c;
    }
  }
  if (!field.isEmpty() || !record.isEmpty()) records << (record << field);  // no final CRLF
  return records;
}

// pdftotext reads the PDFs on Linux; the Windows build's PDF is read there by the Windows try.
#ifdef _WIN32
#define NEEDS_PDFTOTEXT() QSKIP("pdftotext reads this build's PDF on Linux (the Windows try)")
#else
#define NEEDS_PDFTOTEXT()
#endif

// The text pdftotext reads from a PDF (with -layout, columns kept in place on each line).
QString PdfText(const QString& pdf, QStringList options = {}) {
  QProcess p;
  p.start("pdftotext", options << "-enc"
                               << "UTF-8" << pdf << "-");
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return "pdftotext failed";
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A word pdftotext -bbox found, with its box in points.
struct Word {
  QString text;
  double xMin, yMin, xMax, yMax;
};
QList<Word> PdfWords(const QString& pdf) {
  QList<Word> words;
  static const QRegularExpression word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  auto it = word.globalMatch(PdfText(pdf, {"-bbox", "-f", "1", "-l", "1"}));
  while (it.hasNext()) {
    const auto m = it.next();
    words << Word{m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(),
                  m.captured(3).toDouble(), m.captured(4).toDouble()};
  }
  return words;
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

 private slots:
  void initTestCase() { Fill(r_); }

  void totals() {
    const reg::Statement s(r_);
    const reg::StatementTotals& t = s.Totals();
    const reg::StatementTotals e = ExpectedTotals();
    QCOMPARE(t.entries, e.entries);
    for (int k = 0; k < 3; ++k) QVERIFY2(t.each[k] == e.each[k], qPrintable(QString::number(k)));
    QCOMPARE(t.all.paid, e.all.paid);
    QCOMPARE(t.all.owed, e.all.owed);
    QCOMPARE(t.all.debtors, e.all.debtors);
  }

  void lines() {
    const reg::Statement s(r_);
    QCOMPARE(s.Entries(), 5);
    for (int i = 0; i < 4; ++i) {
      const reg::StatementLine line = s.Line(i);
      QCOMPARE(line.number, i + 1);
      QCOMPARE(B(std::string(line.name)), B(W(kEntries[i].name)));
      QCOMPARE(B(std::string(line.origin)), B(W(kEntries[i].origin)));
      QCOMPARE(B(std::string(line.entryDate)), QByteArray("01.02.2020"));
      int64_t sum = 0;
      for (int k = 0; k < 3; ++k) {
        QCOMPARE(line.amounts[k], std::optional<int32_t>(kEntries[i].amounts[k]));
        sum += kEntries[i].amounts[k];
      }
      QCOMPARE(line.total, sum);  // 3 * INT32_MAX does not wrap
    }
    // The entry whose contributions row is hidden has none.
    const reg::StatementLine hidden = s.Line(4);
    QCOMPARE(B(std::string(hidden.name)), B(W("Скрытая")));
    QVERIFY(!hidden.HasAmounts());
    QCOMPARE(hidden.total, int64_t{0});
  }

  // Which rows are entries and which contributions belong to them, as the row counts say.
  void entriesAndTheirRows_data() {
    QTest::addColumn<int>("registerRows");
    QTest::addColumn<int>("ledgerRows");
    QTest::addColumn<int>("entries");
    QTest::addColumn<qlonglong>("paid1");
    QTest::newRow("at start-up") << 2 << 2 << 0 << 0LL;
    QTest::newRow("two entries, both rows") << 4 << 3 << 2 << 700LL;
    QTest::newRow("ledger shorter: entry 2 has no amounts") << 4 << 2 << 2 << 500LL;
    QTest::newRow("ledger longer: row 3 is no entry") << 4 << 4 << 2 << 700LL;
  }
  void entriesAndTheirRows() {
    QFETCH(int, registerRows);
    QFETCH(int, ledgerRows);
    QFETCH(int, entries);
    QFETCH(qlonglong, paid1);
    reg::Register r;
    r.FormCreate("x");
    for (int row = 1; row <= 3; ++row) r.StringGrid2.SetCells(3, row, row == 1 ? "500" : "200");
    r.StringGrid2.SetCells(4, 3, "-7");  // row 3 owes, when it counts
    r.StringGrid1.SetRowCount(registerRows);
    r.StringGrid2.SetRowCount(ledgerRows);
    const reg::Statement s(r);
    QCOMPARE(s.Entries(), entries);
    QCOMPARE(s.Totals().each[0].paid, paid1);
    QCOMPARE(s.Totals().all.debtors, int64_t{0});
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

  void csvReadsBackToTheSameValues() {
    const QString file = Path("ledger.csv");
    ui::SaveStatementCsv(reg::Statement(r_), S(file));
    const QByteArray bytes = ReadAll(file);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.endsWith("\r\n"));
    QCOMPARE(bytes.count("\r\n"), 6);  // the header and five entries; no line end inside a field
    const QList<QStringList> rows = ParseCsv(QString::fromUtf8(bytes.mid(3)));
    QCOMPARE(rows.size(), 6);
    QCOMPARE(rows[0], QStringList({"№", "Ф.И.О.", "Откуда", "Дата входа", "Дата выхода", "Взнос 1",
                                   "Взнос 2", "Взнос 3", "Итого"}));
    for (int i = 0; i < 4; ++i) {
      const Entry& e = kEntries[i];
      const qlonglong sum = qlonglong{e.amounts[0]} + e.amounts[1] + e.amounts[2];
      QCOMPARE(rows[i + 1],
               QStringList({QString::number(i + 1), e.name, e.origin, "01.02.2020", "",
                            QString::number(e.amounts[0]), QString::number(e.amounts[1]),
                            QString::number(e.amounts[2]), QString::number(sum)}));
    }
    QCOMPARE(rows[5], QStringList({"5", "Скрытая", "Нигде", "", "", "", "", "", ""}));
    QVERIFY(bytes.contains(";\"Сидоров; \"\"Кузя\"\"\";"));  // quoted, quotes doubled
  }

  void csvQuotesWhatNeedsIt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << "Тула" << QByteArray("Тула");
    QTest::newRow("separator") << "a;b" << QByteArray("\"a;b\"");
    QTest::newRow("quote") << "a\"b" << QByteArray("\"a\"\"b\"");
    QTest::newRow("line break") << "a\nb" << QByteArray("\"a\nb\"");
    QTest::newRow("carriage return") << "a\rb" << QByteArray("\"a\rb\"");
    QTest::newRow("comma stays bare") << "a,b" << QByteArray("a,b");
  }
  void csvQuotesWhatNeedsIt() {
    QFETCH(QString, text);
    QFETCH(QByteArray, field);
    reg::StatementLine line;
    line.number = 1;
    const std::string core = W(text.toUtf8().constData());
    line.name = core;
    std::string out;
    reg::StatementCsv().AppendLine(line, out);
    QCOMPARE(QByteArray::fromStdString(out), "1;" + field + ";;;;;;;\r\n");
  }

  void pdfHoldsTheStatement() {
    NEEDS_PDFTOTEXT();
    const QString file = Path("ledger.pdf");
    ui::SaveStatementPdf(reg::Statement(r_), heading_, S(file));
    QVERIFY(ReadAll(file).startsWith("%PDF-"));
    const QString text = PdfText(file, {"-layout"});
    QVERIFY2(text.contains("Ведомость взносов"), qPrintable(text));
    QVERIFY(text.contains("14.03.2026"));
    QVERIFY(text.contains("ledger.bdx"));
    QVERIFY(text.contains("Записей: 5"));
    for (const Entry& e : kEntries) {
      if (e.name != kLongName) QVERIFY2(text.contains(e.name), e.name);
    }
    QVERIFY(text.contains("Константинопольский"));
    QVERIFY(text.contains("…"));  // the long name, cut
    QVERIFY(!text.contains("Предлинный"));
    QVERIFY(text.contains("Скрытая"));
    // The summary: paid, owed and debtors per contribution and for all three.
    const reg::StatementTotals e = ExpectedTotals();
    auto summary = [&](const QString& label, const reg::ContributionTotals& t) {
      const QRegularExpression line(QStringLiteral("%1\\s+%2\\s+%3\\s+%4\\s*\\n")
                                        .arg(label)
                                        .arg(t.paid)
                                        .arg(t.owed)
                                        .arg(t.debtors));
      QVERIFY2(line.match(text).hasMatch(), qPrintable(label));
    };
    summary("Взнос 1", e.each[0]);
    summary("Взнос 2", e.each[1]);
    summary("Взнос 3", e.each[2]);
    summary("Все три", e.all);
    // The table's rows: the extremes and their sums in 64 bits.
    QVERIFY(QRegularExpression(
                "Петров Пётр\\s+Омск\\s+01.02.2020\\s+2147483647\\s+2147483647\\s+2147483647\\s+"
                "6442450941")
                .match(text)
                .hasMatch());
    QVERIFY(QRegularExpression("Тверь\\s+01.02.2020\\s+-2147483648\\s+-2147483648\\s+-300\\s+"
                               "-4294967596")
                .match(text)
                .hasMatch());
    QVERIFY(text.contains("Стр. 1 из 1"));
  }

  // The long name is cut within its column: every word of its row left of the origin ends before
  // the column "Откуда" begins.
  void longNameStaysInItsColumn() {
    NEEDS_PDFTOTEXT();
    const QString file = Path("long.pdf");
    ui::SaveStatementPdf(reg::Statement(r_), heading_, S(file));
    const QList<Word> words = PdfWords(file);
    const Word* header = nullptr;
    const Word* origin = nullptr;
    const Word* first = nullptr;
    for (const Word& w : words) {
      if (w.text == "Откуда" && (!header || w.yMin > header->yMin)) header = &w;  // the table's
      if (w.text == "Казань") origin = &w;
      if (w.text.startsWith("Константинопольский")) first = &w;
    }
    QVERIFY(header && origin && first);
    int nameWords = 0;
    for (const Word& w : words) {
      if (std::abs(w.yMin - first->yMin) > 0.5 || w.xMin >= origin->xMin) continue;
      ++nameWords;
      QVERIFY2(w.xMax < header->xMin - 0.5,
               qPrintable(QString("%1 ends at %2").arg(w.text).arg(w.xMax)));
    }
    QVERIFY(nameWords >= 2);
    QVERIFY(first->xMin > 10);  // not cut at the left: inside the page's margin
  }

  void pagesRepeatTheHeaderAndAreNumbered() {
    NEEDS_PDFTOTEXT();
    reg::Register big;
    big.FormCreate("x");
    for (int i = 0; i < 150; ++i) big.Button1Click({W("Член"), "", "", ""});
    const QString file = Path("pages.pdf");
    ui::SaveStatementPdf(reg::Statement(big), heading_, S(file));
    const QString text = PdfText(file);
    const QStringList pages = text.split('\f', Qt::SkipEmptyParts);
    QVERIFY(pages.size() >= 3);
    for (int page = 1; page <= pages.size(); ++page) {
      const QString& p = pages[page - 1];
      QVERIFY2(p.contains(QStringLiteral("Стр. %1 из %2").arg(page).arg(pages.size())),
               qPrintable(p));
      QVERIFY(p.contains("выхода") &&
              p.contains("Итого"));  // the header row, its titles on two lines
    }
    QVERIFY(pages.last().contains("150"));
    QCOMPARE(text.count("Член"), 150);
  }

  // The window: the menu's new items in place, the export dialogs' types, a bare name getting the
  // type's extension, and the print preview painting the same statement as the PDF export.
  void windowExportsAndPrints() {
    NEEDS_PDFTOTEXT();
    TForm1 form;
    QStringList failures;
    form.ShowFailure = [&](const QString&, const QString& text) { failures << text; };
    QStringList items;
    for (QAction* a : form.N1->actions()) items << a->text();
    QCOMPARE(items, QStringList({"Сохранить как...", "Открыть как...", "Сохранить", "Печать...",
                                 "Экспорт в PDF...", "Экспорт в CSV...", "Выход"}));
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
    QCOMPARE(failures, QStringList());
    QCOMPARE(prepared.mid(1), QStringList({"Экспорт в PDF|Документ PDF (*.pdf)|pdf",
                                           "Экспорт в CSV|Таблица CSV (*.csv)|csv"}));
    QVERIFY(ReadAll(Path("window.csv")).contains("Петров Пётр;Омск"));
    const QString exported = PdfText(Path("window.pdf"));
    QVERIFY(exported.contains("Файл: window.bdx"));
    QVERIFY(exported.contains(QDate::currentDate().toString("dd.MM.yyyy")));

    // Printing to a PDF printer from the preview gives the same text.
    const QString printed = Path("printed.pdf");
    form.PreviewPresenter = [&](QPrintPreviewDialog& preview) {
      QPrinter* printer = preview.printer();
      printer->setOutputFormat(QPrinter::PdfFormat);
      printer->setOutputFileName(printed);
      emit preview.paintRequested(printer);
    };
    form.N6->trigger();
    QCOMPARE(failures, QStringList());
    QCOMPARE(PdfText(printed), exported);

    // A statement of more pages than a preview may hold goes to the print dialog and prints page
    // by page, the same text again; cancelling the dialog prints nothing.
    form.PreviewPageLimit = 0;
    bool previewed = false;
    form.PreviewPresenter = [&](QPrintPreviewDialog&) { previewed = true; };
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
    QVERIFY(!previewed);
    QCOMPARE(failures, QStringList());
    QCOMPARE(PdfText(direct), exported);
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
    QTest::addColumn<bool>("pdf");
    QTest::newRow("CSV") << false;
    QTest::newRow("PDF") << true;
  }
  void failedExportsKeepTheOldFile() {
    QFETCH(bool, pdf);
    QTemporaryDir folder;
    const QString file = folder.filePath(pdf ? "old.pdf" : "old.csv");
    WriteAll(file, "the old contents");
    const reg::Statement s(r_);
    auto save = [&](regfile::FileSystem& files, const reg::ExportProgress& progress) {
      if (pdf) {
        ui::SaveStatementPdf(s, heading_, S(file), progress, files);
      } else {
        ui::SaveStatementCsv(s, S(file), progress, files);
      }
    };
    auto untouched = [&] {
      QCOMPARE(ReadAll(file), QByteArray("the old contents"));
      QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
               QStringList{QFileInfo(file).fileName()});
    };

    FullDisk full(pdf ? 2000 : 100);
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
