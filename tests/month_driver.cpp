// Not a test: a treasurer's month through the real window, for looking at the journal page. In
// March 2026, 150 members are registered in the first days, 120 amounts are added over the month,
// and one mistaken amount (1000 typed for 100) is reversed with "Сторно" from the journal page and
// added again as it should have been. Every step goes through the window's fields and buttons as
// the user's; only the clock is set, day by day. The journal page is then shown for the month and
// saved as a picture of the window (the first argument), and what the page shows is printed.
// With more arguments: the page filtered to member 47, whose account the button then offers (the
// second), and that account in its preview (the third).
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <random>

#include "Unit1.h"
#include "journal_page.h"
#include "notebook.h"
#include "statement_preview.h"

namespace {

const char* const kSurnames[] = {
    "Иванов",   "Смирнов",  "Кузнецов", "Попов",    "Васильев", "Петров",   "Соколов",
    "Михайлов", "Новиков",  "Фёдоров",  "Морозов",  "Волков",   "Алексеев", "Лебедев",
    "Семёнов",  "Егоров",   "Павлов",   "Козлов",   "Степанов", "Николаев", "Орлов",
    "Андреев",  "Макаров",  "Никитин",  "Захаров"};
const char* const kInitials[] = {"А. В.", "Д. Н.", "Е. С.", "И. П.", "М. А.", "О. Г."};
const char* const kPlaces[] = {"Тула", "Омск", "Тверь", "Орёл", "Курск", "Псков", "Калуга"};

void Click(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton);
}

void ShowPage(TForm1& form, int page) {
  QTabBar* tabs = form.TabbedNotebook1->Tabs();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
}

void Type(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  field->insert(text);
}

}  // namespace

int main(int argc, char** argv) {
  // Each window keeps its unsaved work in a recovery file, left when it closes: here, where no
  // later run of the program finds it.
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: month_driver picture.png\n");
    return 2;
  }
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;

  // The clock: 10:00 Moscow time of the day set, a minute on per operation.
  int day = 2;
  int minute = 0;
  form.Core().Clock = [&] {
    return reg::LocalTime{reg::DaysFromCivil(2026, 3, day) * 86400 + 7 * 3600 + 60 * minute++,
                          180};
  };
  auto nextDay = [&](int d) {
    day = d;
    minute = 0;
  };

  // 150 members on 2 and 3 March.
  ShowPage(form, 0);
  for (int i = 0; i < 150; ++i) {
    if (i == 90) nextDay(3);
    const QString name = QString("%1 %2").arg(kSurnames[i % 25], kInitials[i / 25]);
    Type(form.Edit1, name);
    Type(form.Edit2, kPlaces[i % 7]);
    Type(form.Edit3, QString("%1.03.2026").arg(day, 2, 10, QChar('0')));
    Type(form.Edit4, "");
    Click(form.Button1);
  }

  // 120 amounts over the month, most of them a contribution paid in full.
  ShowPage(form, 1);
  std::mt19937 random(2026);
  auto pay = [&](int row, int contribution, int amount) {
    form.ComboBox2->setCurrentIndex(contribution - 1);
    Type(form.Edit5, QString::number(row));
    Type(form.Edit6, QString::number(amount));
    Click(form.Button2);
  };
  const int dues[] = {100, 200, 300};
  for (int i = 0; i < 120; ++i) {
    // Some days have none, some several, minutes apart.
    const int payDay = i == 119 ? 30 : 4 + i * 26 / 120;
    if (payDay != day) {
      nextDay(payDay);
      minute = static_cast<int>(random() % 60);
    } else {
      minute += 4 + static_cast<int>(random() % 40);
    }
    const int row = 1 + static_cast<int>(random() % 150);
    const int contribution = 1 + static_cast<int>(random() % 3);
    const int amount = random() % 5 == 0 ? dues[contribution - 1] / 2 : dues[contribution - 1];
    if (i == 116) {
      // The mistake: 1000 for member 47's first contribution of 100. Reversed from the journal
      // page, then added again as it should have been.
      pay(47, 1, 1000);
      ShowPage(form, 3);
      ui::JournalPage& page = *form.JournalPage1;
      QTableView* grid = page.Grid;
      const QModelIndex last = grid->model()->index(grid->model()->rowCount() - 1, 2);
      grid->scrollTo(last);
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(last).center());
      QString asked;
      form.AskQuestion = [&](const QString&, const QString& text) {
        asked = text;
        return true;
      };
      Click(page.ReverseButton);
      std::printf("Сторно asked: %s\n", asked.toUtf8().constData());
      ShowPage(form, 1);
      pay(47, 1, 100);
      continue;
    }
    pay(row, contribution, amount);
  }

  // The journal page for the month.
  ShowPage(form, 3);
  ui::JournalPage& page = *form.JournalPage1;
  Type(page.From, "01.03.2026");
  Type(page.To, "31.03.2026");
  page.Grid->setFocus();
  QTableView* grid = page.Grid;
  // The reversal's line chosen, a few lines above the newest.
  for (int r = grid->model()->rowCount() - 1; r >= 0; --r) {
    if (grid->model()->index(r, 3).data().toString().startsWith("Сторно")) {
      grid->setCurrentIndex(grid->model()->index(r, 0));
      break;
    }
  }
  grid->scrollToBottom();
  QTest::qWait(300);

  std::printf("%s\n", page.Note->text().toUtf8().constData());
  for (int r = std::max(0, grid->model()->rowCount() - 14); r < grid->model()->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
      cells << grid->model()->index(r, c).data().toString();
    std::printf("%s\n", cells.join(" | ").toUtf8().constData());
  }
  if (!form.grab().save(QString::fromLocal8Bit(argv[1]))) return 1;
  if (argc < 3) return 0;

  // Member 47's lines alone: "Выписка по члену..." offers the member's account.
  Type(page.Member, "47");
  page.Grid->setFocus();
  grid->scrollToBottom();
  QTest::qWait(300);
  std::printf("%s; «%s» %s\n", page.Note->text().toUtf8().constData(),
              page.AccountButton->text().toUtf8().constData(),
              page.AccountButton->isEnabled() ? "enabled" : "disabled");
  if (!form.grab().save(QString::fromLocal8Bit(argv[2]))) return 1;
  if (argc < 4) return 0;
  bool saved = false;
  form.PreviewPresenter = [&](ui::StatementPreview& preview) {
    preview.resize(900, 1000);
    preview.show();
    if (!QTest::qWaitForWindowExposed(&preview)) return;
    QTest::qWait(500);
    saved = preview.grab().save(QString::fromLocal8Bit(argv[3]));
  };
  Click(page.AccountButton);
  return saved ? 0 : 1;
}
