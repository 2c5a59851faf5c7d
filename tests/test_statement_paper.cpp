// The statement and a member's account on paper, read back with pdftotext: dates and numbers
// whole in every orientation and on narrow paper, a continued group's heading, subtotals keeping
// their counts, counts in digit groups, debtors' totals with their debts apart, a bounded heading;
// the account's lines, carried balances and signatures; and through the window, the account from
// the rows' menus and the journal page, its exports, the names the dialogs propose and the status
// line after a print to a file.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "Unit1.h"
#include "left_work.h"
#include "account_pages.h"
#include "journal_page.h"
#include "notebook.h"
#include "register/conversions.h"
#include "register/member_account.h"
#include "register/statement.h"
#include "statement.h"
#include "statement_files.h"
#include "statement_preview.h"
#include "status_line.h"
#include "test_util.h"

namespace {

const reg::Date kToday = {2026, 4, 2};

// Operations at 10:00 (UTC+3) of a day of 2026, a second apart.
struct Clock {
  int64_t now = 0;
  void On(int month, int day) {
    now = std::max(now, reg::DaysFromCivil(2026, month, day) * 86400 + 7 * 3600);
  }
  std::function<reg::LocalTime()> Function() {
    return [this] { return reg::LocalTime{now++, 180}; };
  }
};

struct Member {
  const char* name;
  const char* origin;
  const char* entry;
  std::array<int32_t, 3> paid;
};

// Registered on 20 February, paid on 5 March.
void Fill(reg::Register& r, Clock& clock, const std::vector<Member>& members) {
  r.Clock = clock.Function();
  clock.On(2, 20);
  for (const Member& m : members) r.Button1Click({W(m.name), W(m.origin), W(m.entry), ""});
  r.TabbedNotebook1Change();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].paid != std::array<int32_t, 3>{}) clock.On(3, 5);
    for (int k = 0; k < 3; ++k) {
      if (members[i].paid[static_cast<std::size_t>(k)] != 0)
        r.Button2Click(std::to_string(i + 1), k, std::to_string(members[i].paid[static_cast<std::size_t>(k)]));
    }
  }
}

reg::StatementSettings March() {
  reg::StatementSettings s;
  s.from = reg::Date{2026, 3, 1};
  s.to = reg::Date{2026, 3, 31};
  return s;
}

QPageLayout Paper(QPageSize::PageSizeId size, QPageLayout::Orientation orientation) {
  QPageLayout layout = ui::DefaultStatementLayout();
  layout.setPageSize(QPageSize(size));
  layout.setOrientation(orientation);
  return layout;
}

const ui::StatementHeading kHeading{QDate(2026, 4, 2), "ledger.bdx"};

QString Spaced(const QString& text) {
  return QRegularExpression::escape(text).replace("\\ ", "\\s+");
}
QString Read(int64_t value) {
  return ui::PaperAmount(value).replace(QChar(0x202F), ' ');
}

}  // namespace

class TestStatementPaper : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString Path(const QString& name) const { return dir_.filePath(name); }

 private slots:
  void init() { RemoveLeftWork(); }
  // Every date and number whole, on one line, in both orientations and on paper so narrow that
  // the name and the place are at their least: a date the register holds in another form wraps at
  // its blanks only, a long word in the date column is set narrower, never cut.
  void datesAndNumbersWhole_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("orientation");
    QTest::newRow("A4 portrait") << int{QPageSize::A4} << int{QPageLayout::Portrait};
    QTest::newRow("A4 landscape") << int{QPageSize::A4} << int{QPageLayout::Landscape};
    QTest::newRow("A5 portrait") << int{QPageSize::A5} << int{QPageLayout::Portrait};
    QTest::newRow("A3 landscape") << int{QPageSize::A3} << int{QPageLayout::Landscape};
  }
  void datesAndNumbersWhole() {
    NEEDS_PDFTOTEXT();
    QFETCH(int, size);
    QFETCH(int, orientation);
    reg::Register r;
    r.FormCreate("x");
    Clock clock;
    std::vector<Member> members;
    for (int i = 0; i < 30; ++i) {
      members.push_back({i % 3 == 0 ? "Константинопольский-Задунайский Александр Вячеславович"
                                    : "Иванов Иван",
                         i % 2 ? "Санкт-Петербург, Васильевский остров" : "Тула", "20.02.2026",
                         {i % 4 == 0 ? 2147483547 : 100, 0, -5}});
    }
    members.push_back({"Петров", "Омск", "20 февраля 2026 г.", {0, 0, 0}});
    members.push_back({"Сидоров", "Омск", "2026-02-20T10:00:00", {0, 0, 0}});
    Fill(r, clock, members);
    r.StringGrid1.SetCells(0, 2, "-2147483648");  // a tool's number
    const reg::Statement s(r, March(), kToday);
    const QString file = Path("whole.pdf");
    ui::SaveStatementPdf(s, kHeading, S(file), {}, regfile::SystemFiles(),
                         Paper(static_cast<QPageSize::PageSizeId>(size),
                               static_cast<QPageLayout::Orientation>(orientation)));
    const QString text = PdfText(file, {"-layout"});
    QVERIFY2(text.count("20.02.2026") == 30, qPrintable(text.left(3000)));
    QVERIFY(!QRegularExpression("\\b\\d\\d\\.\\d\\d\\.\\d{1,3}\\n").match(text).hasMatch());
    QVERIFY(text.contains("-2147483648"));
    QVERIFY(text.contains("2026-02-20T10:00:00"));  // set narrower, whole
    // "20 февраля 2026 г." on lines of its own words.
    QVERIFY(QRegularExpression("\\b20( февраля)?\\s").match(text).hasMatch());
    QVERIFY(QRegularExpression("\\sфевраля\\s").match(text).hasMatch());
    QVERIFY(QRegularExpression("\\s(2026 )?г\\.\\s").match(text).hasMatch());
    // The amounts whole: 2 147 483 547 paid on dues of 100.
    QCOMPARE(text.count(QRegularExpression("\\b2 147 483 447\\b")), 8);
    // The name and the place wrap at their blanks and hyphens (on A5, at their least widths, a
    // word longer than the column is cut within it too).
    QVERIFY(text.contains("Задунайский"));
    QVERIFY(text.contains("Вячеславович"));
    QVERIFY(!text.contains("…"));
  }

  // Grouped by origin: a group going on to the next page has its heading there again; a group's
  // sums keep their count of members however long the place's name, which gives way instead.
  void groupsAcrossPages() {
    NEEDS_PDFTOTEXT();
    reg::Register r;
    r.FormCreate("x");
    Clock clock;
    const std::string longPlace(300, 'x');
    std::vector<Member> members;
    for (int i = 0; i < 10; ++i) members.push_back({"Член", "Омск", "", {100, 0, 0}});
    for (int i = 0; i < 150; ++i) members.push_back({"Член", "Тула", "", {0, 0, 0}});
    members.push_back({"Член", "", "", {0, 0, 0}});
    members.push_back({"Член", "", "", {0, 0, 0}});
    Fill(r, clock, members);
    r.StringGrid1.SetCells(2, 161, W("Я") + longPlace);  // the last two: a place of 301 letters
    r.StringGrid1.SetCells(2, 162, W("Я") + longPlace);
    reg::StatementSettings settings = March();
    settings.groupByOrigin = true;
    const reg::Statement s(r, settings, kToday);
    const QString file = Path("groups.pdf");
    ui::SaveStatementPdf(s, kHeading, S(file));
    const QStringList pages = PdfText(file).split('\f', Qt::SkipEmptyParts);
    QVERIFY(pages.size() >= 4);
    QVERIFY(pages[0].contains("Откуда: Омск\n"));
    QVERIFY(pages[0].contains("Итого по «Омск»: 10"));
    QVERIFY(pages[0].contains("Откуда: Тула\n"));
    for (int p = 1; p + 1 < pages.size(); ++p)
      QVERIFY2(pages[p].contains("Откуда: Тула (продолжение)"), qPrintable(pages[p].left(800)));
    const QString& last = pages.last();
    QVERIFY(last.contains("Итого по «Тула»: 150"));
    // The long place: its sums' label cut, its count whole.
    QVERIFY2(QRegularExpression("Итого по «Яx+…»: 2").match(last).hasMatch(), qPrintable(last));
    QVERIFY(last.contains("Итого по ведомости: 162"));
  }

  // Counts in digit groups, as amounts are.
  void countsGrouped() {
    NEEDS_PDFTOTEXT();
    reg::Register r;
    r.FormCreate("x");
    Clock clock;
    std::vector<Member> members(1500, Member{"Член", "Тула", "", {0, 0, 0}});
    Fill(r, clock, members);
    const reg::Statement s(r, March(), kToday);
    ui::StatementPages pages(s, kHeading, ui::DefaultStatementLayout());
    QVERIFY(pages.LayOut());
    const QString file = Path("counts.pdf");
    ui::SaveStatementPdf(pages, S(file));
    const QString text = PdfText(file, {"-layout"});
    QVERIFY(text.contains("Членов в реестре: 1 500; строк в ведомости: 1 500"));
    QVERIFY(text.contains("Итого по ведомости: 1 500"));
    QVERIFY(QRegularExpression("Членов с долгом\\s+1 500\\s+1 500\\s+1 500\\s+1 500").match(text).hasMatch());
  }

  // Only debtors: their balances' sums say they hold overpayments, and a row of their debts alone
  // gives what the figures' "Задолженность" gives.
  void debtorsTotals() {
    NEEDS_PDFTOTEXT();
    reg::Register r;
    r.FormCreate("x");
    Clock clock;
    // Balances: -100 +300 -300 (owes); 0 0 0; -50 -200 +700 (owes); +100 0 0.
    Fill(r, clock, {{"Первый", "Тула", "", {0, 500, 0}},
                    {"Второй", "Тула", "", {100, 200, 300}},
                    {"Третий", "Тула", "", {50, 0, 1000}},
                    {"Четвёртый", "Тула", "", {200, 200, 300}}});
    reg::StatementSettings settings = March();
    settings.debtorsOnly = true;
    const reg::Statement s(r, settings, kToday);
    QCOMPARE(s.Lines(), 2);
    const QString file = Path("debtors.pdf");
    ui::SaveStatementPdf(s, kHeading, S(file));
    const QString text = PdfText(file, {"-layout"});
    QVERIFY2(QRegularExpression("Итого по должникам: 2 — сальдо, с их переплатами\\s+" +
                                Spaced(Read(-150)) + "\\s+" + Spaced(Read(100)) + "\\s+" +
                                Spaced(Read(400)) + "\\s+" + Spaced(Read(350)) + "\\s+" +
                                Spaced(Read(650)))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    QVERIFY(QRegularExpression("в т. ч. долги должников, без переплат\\s+150\\s+200\\s+300\\s+650\\s+650")
                .match(text)
                .hasMatch());
    QVERIFY(QRegularExpression("Задолженность\\s+150\\s+200\\s+300\\s+650").match(text).hasMatch());
  }

  // The notes on paper: a reversal of the month before, the balances a book's open found, the
  // operations after the period.
  void notesOnPaper() {
    NEEDS_PDFTOTEXT();
    reg::Register r;
    r.FormCreate("x");
    Clock clock;
    Fill(r, clock, {{"Член", "Тула", "", {0, 0, 0}}});
    clock.On(2, 25);
    r.Button2Click("1", 0, "500");  // operation 2
    clock.On(3, 3);
    r.Reverse(1);                   // 3
    r.StringGrid2.SetCells(4, 1, "70");
    clock.On(3, 9);
    r.AppendBalancesFound();        // 4: +270 found on opening
    clock.On(4, 1);
    r.Button2Click("1", 2, "300");  // 5
    const reg::Statement s(r, March(), kToday);
    const QString file = Path("notes.pdf");
    ui::SaveStatementPdf(s, kHeading, S(file));
    const QString text = PdfText(file).simplified();
    QVERIFY2(text.contains("Сторно в периоде (1): 03.03.2026 операция № 3 сторнирует № 2 «Взнос» от "
                           "25.02.2026 (−500)"),
             qPrintable(text));
    QVERIFY2(text.contains("Изменения вне программы в периоде (1): 09.03.2026 операция № 4 «Остаток»: "
                           "+270 (клеток: 1)."),
             qPrintable(text));
    QVERIFY(!text.contains(".."));
    QVERIFY(text.contains("После 31.03.2026 в журнале ещё операций: 1 (01.04.2026 — 01.04.2026, на "
                          "+300): в ведомость они не вошли."));
    QVERIFY(!text.contains("расходятся"));
  }

  // An organisation's name of 100 KB: two lines of the heading, the second cut; the footer one.
  void headingBounded() {
    NEEDS_PDFTOTEXT();
    reg::Register r;
    r.FormCreate("x");
    Clock clock;
    Fill(r, clock, {{"Член", "Тула", "", {0, 0, 0}}});
    std::string name;
    while (name.size() < 100000) name += W("Садоводческое товарищество «Берёзка» ");
    r.settings[reg::statement_keys::kOrganisation] = name;
    const reg::Statement s(r, kToday);
    QVERIFY(s.Settings().organisation.size() <= reg::Statement::kOrganisationKept);
    const QString file = Path("heading.pdf");
    ui::SaveStatementPdf(s, kHeading, S(file));
    const QStringList lines = PdfText(file).split('\n');
    QVERIFY(lines[0].startsWith("Садоводческое товарищество «Берёзка»"));
    QVERIFY2(lines[1].endsWith("…"), qPrintable(lines[1]));
    QVERIFY(lines[2].isEmpty() || lines[2] == "Ведомость взносов");
    QVERIFY(lines.indexOf("Ведомость взносов") <= 3);
  }

  // A member's account on paper: the heading and the member, the opening balances, a line per
  // operation with what it reverses, the sums, the closing balances and the signatures; over more
  // than a page, the balances carried from one to the next.
  void accountOnPaper() {
    NEEDS_PDFTOTEXT();
    reg::Register r;
    r.FormCreate("x");
    Clock clock;
    Fill(r, clock, {{"Иванов Иван", "Тула", "20.02.2026", {0, 0, 0}}, {"Петров", "Омск", "", {0, 0, 0}}});
    reg::StatementSettings march = March();
    march.organisation = W("СНТ «Берёзка»");
    clock.On(2, 25);
    r.Button2Click("1", 0, "500");  // operation 3
    clock.On(3, 3);
    r.Reverse(2);                   // 4
    clock.On(3, 10);
    r.Button2Click("1", 1, "200");  // 5
    r.Button2Click("2", 1, "70");   // 6: Петров's
    const reg::MemberAccount account(r, reg::MemberOfRow(r, 1), march, kToday);
    const QString file = Path("account.pdf");
    ui::AccountPages pages(account, kHeading, ui::DefaultStatementLayout());
    QVERIFY(pages.LayOut());
    QCOMPARE(pages.Title(), QString("Выписка по члену № 1"));
    ui::SaveStatementPdf(pages, S(file));
    const QString text = PdfText(file, {"-layout"});
    QVERIFY(text.startsWith("СНТ «Берёзка»"));
    QVERIFY(text.contains("Выписка по члену\n"));
    QVERIFY(text.contains("№ 1 Иванов Иван"));
    QVERIFY(text.contains("Откуда: Тула; дата входа: 20.02.2026; дата выхода: —"));
    QVERIFY(text.contains("за период с 01.03.2026 по 31.03.2026"));
    QVERIFY(text.contains("по состоянию на 31.03.2026"));
    QVERIFY(text.contains("Составлена 02.04.2026; файл: ledger.bdx"));
    const QString n = "\\s+";
    QVERIFY2(QRegularExpression("Сальдо на начало \\(01.03.2026\\)" + n + "400" + n + "−200" + n +
                                "−300" + n + "−100")
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    QVERIFY(QRegularExpression("03.03.2026\\s+4\\s+Сторно операции № 3 от\\s").match(text).hasMatch());
    QVERIFY(text.contains("25.02.2026 («Взнос»)"));
    QVERIFY(QRegularExpression("10.03.2026\\s+5\\s+Взнос\\s+200\\s+200").match(text).hasMatch());
    QVERIFY(!text.contains("70"));  // Петров's
    QVERIFY(QRegularExpression("Обороты за период\\s+−500\\s+200\\s+0\\s+−300").match(text).hasMatch());
    QVERIFY(QRegularExpression("Сальдо на конец \\(31.03.2026\\)\\s+−100\\s+0\\s+−300\\s+−400").match(text).hasMatch());
    QVERIFY(text.contains("Председатель ревизионной комиссии"));
    QVERIFY(text.contains("Стр. 1 из 1"));

    // 150 payments of 1 to the second contribution: the balance carried at each page's foot is
    // the one its next page starts from, and it leads to the closing balance.
    for (int i = 0; i < 150; ++i) r.Button2Click("1", 1, "1");
    const reg::MemberAccount longer(r, reg::MemberOfRow(r, 1), march, kToday);
    ui::AccountPages many(longer, kHeading, ui::DefaultStatementLayout());
    QVERIFY(many.LayOut());
    QVERIFY(many.PageCount() >= 3);
    ui::SaveStatementPdf(many, S(file));
    const QStringList sheets = PdfText(file, {"-layout"}).split('\f', Qt::SkipEmptyParts);
    QCOMPARE(sheets.size(), many.PageCount());
    const QRegularExpression carried("Перенос (на|со) стр. \\d+ \\(сальдо\\)\\s+(−?\\d+)\\s+(−?\\d+)\\s+(−?\\d+)\\s+(−?\\d+)");
    QStringList out;
    int payments = 0;
    for (int page = 0; page < sheets.size(); ++page) {
      payments += static_cast<int>(sheets[page].count(QRegularExpression("\\n\\s*10.03.2026\\s+\\d+\\s+Взнос\\s+1\\s+1\\n")));
      auto it = carried.globalMatch(sheets[page]);
      while (it.hasNext()) {
        const auto m = it.next();
        const QStringList values = m.capturedTexts().mid(2);
        if (m.captured(1) == "со") {
          QCOMPARE(values, out);
        } else {
          // The second contribution: -200 + 200, then a payment of 1 each.
          QCOMPARE(values[1].toInt(), payments);
          out = values;
        }
      }
    }
    QCOMPARE(payments, 150);
    QVERIFY(QRegularExpression("Сальдо на конец \\(31.03.2026\\)\\s+−100\\s+150\\s+−300").match(sheets.last()).hasMatch());
    QVERIFY(sheets.last().contains("Казначей"));
  }

  // Through the window: "Выписка по члену..." on a register row, on a contributions row and on
  // the journal page while its filter keeps one member; the preview's exports with the names their
  // dialogs propose; the statement's exports' names; a print to a file named on the status line.
  void accountThroughTheWindow() {
    NEEDS_PDFTOTEXT();
    TForm1 form;
    QStringList failures;
    form.ShowFailure = [&](const QString&, const QString& text) { failures << text; };
    reg::Register& core = form.Core();
    Clock clock;
    Fill(core, clock, {{"Иванов Иван", "Тула", "", {100, 0, 0}}, {"Петров Пётр", "Омск", "", {0, 50, 0}}});
    clock.On(4, 2);
    form.Run("Sync", [] {});  // the grids show the members
    core.settings[reg::statement_keys::kFrom] = "2026-03-01";
    core.settings[reg::statement_keys::kTo] = "2026-03-31";
    QDir::setCurrent(dir_.path());

    QStringList proposed;
    auto save = [&](const QString& name) {
      return [&, name](const ui::TFileDialog& d) {
        proposed << QFileInfo(d.FileName).fileName();
        return Path(name);
      };
    };
    QStringList shown;  // each preview: its title and its first page's text
    form.PreviewPresenter = [&](ui::StatementPreview& preview) {
      shown << preview.windowTitle();
      form.AccountPdfDialog1.Presenter = save("account.pdf");
      form.AccountCsvDialog1.Presenter = save("account.csv");
      preview.ExportPdf();
      preview.ExportCsv();
      preview.Print();
    };
    form.PrintDialogPresenter = [&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(Path("printed account.pdf"));
      return true;
    };

    // The register's row menu, on row 2.
    form.TabbedNotebook1->SetPageIndex(0);
    form.StringGrid1->setCurrentIndex(form.StringGrid1->model()->index(1, 0));
    QVERIFY(form.StringGrid1->actions().contains(form.AccountItem1));
    form.AccountItem1->trigger();
    QCOMPARE(failures, QStringList());
    QCOMPARE(shown, QStringList{"Выписка по члену № 2 — просмотр"});
    QCOMPARE(proposed, QStringList({"Выписка № 2 01.03.2026-31.03.2026 от 02.04.2026.pdf",
                                    "Выписка № 2 01.03.2026-31.03.2026 от 02.04.2026.csv"}));
    QVERIFY(PdfText(Path("account.pdf")).contains("№ 2 Петров Пётр"));
    QCOMPARE(ParseCsv(QString::fromUtf8(ReadAll(Path("account.csv")).mid(3))).last(),
             QStringList({"", "", "Сальдо на конец", "", "-100", "-150", "-300", "-550"}));
    QCOMPARE(PdfText(Path("printed account.pdf")), PdfText(Path("account.pdf")));
    QCOMPARE(form.StatusLine1->Said(), QString("Сохранено в «printed account.pdf»"));

    // The contributions page's row menu, on row 1.
    shown.clear();
    form.TabbedNotebook1->SetPageIndex(1);
    form.StringGrid2->setCurrentIndex(form.StringGrid2->model()->index(0, 1));
    form.AccountItem2->trigger();
    QCOMPARE(shown, QStringList{"Выписка по члену № 1 — просмотр"});
    // A row that is no member's (the entry row) is told so.
    form.StringGrid2->setCurrentIndex(form.StringGrid2->model()->index(2, 1));
    form.AccountItem2->trigger();
    QCOMPARE(failures.size(), 1);
    QVERIFY(failures.takeFirst().startsWith("Выберите члена"));

    // The journal page: the button only while the filter keeps one member's lines.
    shown.clear();
    ui::JournalPage& journal = *form.JournalPage1;
    form.TabbedNotebook1->SetPageIndex(3);
    QVERIFY(!journal.AccountButton->isEnabled());
    journal.Member->setText("Пётр");
    QVERIFY(journal.AccountButton->isEnabled());
    QVERIFY(journal.AccountItem->isEnabled());
    journal.AccountButton->click();
    QCOMPARE(shown, QStringList{"Выписка по члену № 2 — просмотр"});
    journal.Member->setText("в");  // Иванов and Петров
    QVERIFY(!journal.AccountButton->isEnabled());
    journal.Member->setText("1");
    QVERIFY(journal.AccountButton->isEnabled());
    QCOMPARE(failures, QStringList());

    // The statement's exports propose their names too, and a print to a file is told.
    proposed.clear();
    form.PdfDialog1.Presenter = save("s.pdf");
    form.CsvDialog1.Presenter = save("s.csv");
    form.JournalDialog1.Presenter = save("j.csv");
    form.N7->trigger();
    form.N8->trigger();
    form.N10->trigger();
    QCOMPARE(proposed, QStringList({"Ведомость 01.03.2026-31.03.2026 от 02.04.2026.pdf",
                                    "Ведомость 01.03.2026-31.03.2026 от 02.04.2026.csv",
                                    "Журнал 01.03.2026-31.03.2026 от 02.04.2026.csv"}));
    QCOMPARE(form.StatusLine1->Said(), QString("Сохранено в «j.csv»"));
    // The journal's CSV holds the settings' period: the payments of 5 March, not the
    // registrations of February.
    const QList<QStringList> journalRows = ParseCsv(QString::fromUtf8(ReadAll(Path("j.csv")).mid(3)));
    QCOMPARE(journalRows[0][1], QString("за период с 01.03.2026 по 31.03.2026"));
    QCOMPARE(journalRows.size(), 6);  // two lines, the header, two payments, the totals
    for (const QStringList& row : journalRows.mid(3, 2)) QCOMPARE(row[1], QString("05.03.2026"));
    form.PreviewPresenter = [&](ui::StatementPreview& preview) { preview.Print(); };
    form.N6->trigger();
    QCOMPARE(failures, QStringList());
    QCOMPARE(form.StatusLine1->Said(), QString("Сохранено в «printed account.pdf»"));
    QVERIFY(PdfText(Path("printed account.pdf")).contains("Ведомость взносов"));
  }
};

QTEST_MAIN(TestStatementPaper)
#include "test_statement_paper.moc"
