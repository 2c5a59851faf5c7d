// Not a test: a month of a 60-member club kept through the real window, for the pictures in the
// README and the figures of the closing note, saved into the folder given. On 2 February 60
// members are registered (their dues, -100, -200 and -300 each, charged then); on 2 March March is
// charged ("Начислить взносы..."), a receipt of 28 February is typed with its date and note, and
// members 1 to 30 pay 100 of "Взнос 1", 1 to 20 200 of "Взнос 2", 1 to 10 300 of "Взнос 3", each
// with a note; on 5 March "Сергев С. С." (№ 7) is corrected to "Сергеев С. С."; on 10 March a
// mistaken 1000 to № 12 is undone at once (Ctrl+Z); on 20 March № 60 leaves ("Выбыл..."); on 1
// April April is charged. Pictures: the contributions page with "Дата" and "Примечание"
// (screenshot-dated.png), the charge's dialog and its question (screenshot-charge.png,
// screenshot-charge-question.png), the edit dialog (screenshot-edit.png), the register with the
// member gone grey (screenshot-gone.png) and the journal page (screenshot-journal-dated.png).
// Prints the statement's figures of March and April, and saves the book as month.bdx.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <cstdio>

#include "Unit1.h"
#include "entry_dialog.h"
#include "journal_page.h"
#include "month_charge_dialog.h"
#include "notebook.h"
#include "qt_translations.h"
#include "register/day_text.h"
#include "register/statement.h"
#include "register_file/book/book.h"
#include "status_line.h"
#include "text_edge.h"

namespace {

const char* const kSurnames[] = {"Иванов",   "Смирнов", "Кузнецов", "Попов",    "Васильев",
                                 "Петров",   "Сергев",  "Соколов",  "Михайлов", "Новиков",
                                 "Фёдоров",  "Морозов", "Волков",   "Алексеев", "Лебедев",
                                 "Семёнов",  "Егоров",  "Павлов",   "Козлов",   "Степанов"};
const char* const kInitials[] = {"С. С.", "А. В.", "Е. П."};
const char* const kPlaces[] = {"Тула", "Омск", "Тверь", "Иваново", "Курск"};

void Type(QWidget* widget, const QString& text) {
  for (QChar c : text)
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void Retype(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  Type(edit, text);
}

QString Figures(const reg::PeriodFigures& f) {
  return QStringLiteral("начало %1, начислено %2, сторно начислений %3, получено %4, сторно "
                        "полученного %5, конец %6, долг %7, переплата %8, должников %9")
      .arg(f.opening)
      .arg(f.charged)
      .arg(f.chargesReversed)
      .arg(f.received)
      .arg(f.receiptsReversed)
      .arg(f.closing)
      .arg(f.debt)
      .arg(f.overpaid)
      .arg(f.debtors);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: treasurer_driver folder\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]) + "/";
  bool saved = true;
  const auto save = [&](QWidget& window, const char* name) {
    saved = window.grab().save(folder + name) && saved;
  };
  QApplication::setFont(TForm1::WindowFont());
  ui::InstallQtTranslations();
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  form.activateWindow();
  (void)QTest::qWaitForWindowActive(&form);
  QApplication::setActiveWindow(&form);  // a virtual display without a window manager

  // The clock: 10:00 Moscow time of the day set, a second on per reading.
  int month = 2, day = 2, second = 0;
  form.Core().Clock = [&] {
    return reg::LocalTime{reg::DaysFromCivil(2026, month, day) * 86400 + 7 * 3600 + second++, 180};
  };
  const auto on = [&](int m, int d) {
    month = m;
    day = d;
    second = 0;
  };
  QTabBar* tabs = form.TabbedNotebook1->Tabs();
  const auto page = [&](int index) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
  };

  // 2 February: 60 members.
  page(0);
  for (int i = 0; i < 60; ++i) {
    form.Edit1->setText(QString("%1 %2").arg(kSurnames[i % 20], kInitials[i / 20]));
    form.Edit2->setText(kPlaces[i % 5]);
    form.Edit3->setText("1.2.2026");
    form.Edit4->setText("");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
  }

  // 2 March: March charged, its dialog and question pictured.
  on(3, 2);
  form.ChargePresenter = [&](ui::MonthChargeDialog& dialog) {
    dialog.show();
    QTest::qWait(200);
    save(dialog, "screenshot-charge.png");
    return true;
  };
  const auto askQuestion = form.AskQuestion;
  form.AskQuestion = [&](const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, &form);
    box.button(QMessageBox::Yes)->setText("Да");
    box.button(QMessageBox::No)->setText("Нет");
    box.show();
    QTest::qWait(200);
    save(box, "screenshot-charge-question.png");
    return true;
  };
  form.N12->trigger();
  std::printf("%s\n", form.StatusLine1->Said().toUtf8().constData());
  form.AskQuestion = [](const QString&, const QString&) { return true; };

  // The receipt of 28 February, typed on 2 March, and the month's payments, each with a note.
  page(1);
  const auto pay = [&](int row, int contribution, int amount, const QString& date,
                       const QString& note) {
    form.ComboBox2->setCurrentIndex(contribution - 1);
    Retype(form.Edit7, QString::number(row));
    QTest::keyClick(form.Edit7, Qt::Key_Return);  // the member chosen, on to "Сумма"
    if (!date.isEmpty()) Retype(form.Edit8, date);
    Retype(form.Edit9, note);
    Retype(form.Edit6, QString::number(amount));
  };
  pay(31, 1, 100, "28.2.2026", "квитанция № 101, наличные");
  QTest::qWait(200);
  save(form, "screenshot-dated.png");
  QTest::keyClick(form.Edit6, Qt::Key_Return);
  std::printf("%s\n", form.StatusLine1->Said().toUtf8().constData());
  const QString today = QString::fromStdString(reg::DayText(reg::DaysFromCivil(2026, 3, 2)));
  Retype(form.Edit8, today);
  for (const auto& [k, members, amount] :
       {std::tuple{1, 30, 100}, std::tuple{2, 20, 200}, std::tuple{3, 10, 300}}) {
    for (int row = 1; row <= members; ++row) {
      pay(row, k, amount, {}, row % 2 ? "наличные" : "банк");
      QTest::keyClick(form.Edit6, Qt::Key_Return);
    }
  }

  // 5 March: a name corrected.
  on(3, 5);
  page(0);
  form.EntryPresenter = [&](ui::EntryDialog& dialog) {
    Retype(dialog.Fields[0], "Сергеев С. С.");
    dialog.show();
    QTest::qWait(200);
    save(dialog, "screenshot-edit.png");
    return true;
  };
  form.StringGrid1->setCurrentIndex(form.StringGrid1->model()->index(6, 1));
  form.N13->trigger();
  std::printf("%s\n", form.StatusLine1->Said().toUtf8().constData());

  // 10 March: a mistaken 1000 to № 12, undone at once.
  on(3, 10);
  page(1);
  pay(12, 1, 1000, "10.3.2026", "ошибка");
  QTest::keyClick(form.Edit6, Qt::Key_Return);
  form.UndoItem->trigger();  // "Отменить операцию" (Ctrl+Z)
  std::printf("%s\n", form.StatusLine1->Said().toUtf8().constData());

  // 20 March: № 60 leaves.
  on(3, 20);
  page(0);
  form.ExitPresenter = [](ui::ExitDialog&) { return true; };
  form.StringGrid1->setCurrentIndex(form.StringGrid1->model()->index(59, 1));
  form.N14->trigger();
  std::printf("%s\n", form.StatusLine1->Said().toUtf8().constData());
  form.StringGrid1->setCurrentIndex(form.StringGrid1->model()->index(58, 0));
  form.StringGrid1->scrollToBottom();
  QTest::qWait(200);
  save(form, "screenshot-gone.png");

  // 1 April: April charged (№ 60 gone).
  on(4, 1);
  form.ChargePresenter = [](ui::MonthChargeDialog&) { return true; };
  form.N12->trigger();
  std::printf("%s\n", form.StatusLine1->Said().toUtf8().constData());
  form.AskQuestion = askQuestion;

  // The journal of the member whose name was corrected: every line of theirs, by identity.
  page(3);
  Retype(form.JournalPage1->Member, "7");  // by number: his lines before the correction and after
  QTest::qWait(200);
  save(form, "screenshot-journal-dated.png");

  for (const auto& [from, to] : {std::pair{reg::Date{2026, 3, 1}, reg::Date{2026, 3, 31}},
                                 std::pair{reg::Date{2026, 4, 1}, reg::Date{2026, 4, 30}}}) {
    reg::StatementSettings settings;
    settings.from = from;
    settings.to = to;
    const reg::Statement s(form.Core(), settings, reg::Date{2026, 4, 30});
    std::printf("%02d.%04d: %d lines\n", from.month, from.year, s.Lines());
    for (int k = 0; k < 4; ++k) {
      std::printf("  %s: %s\n", k < 3 ? QString("Взнос %1").arg(k + 1).toUtf8().constData() : "все",
                  Figures(s.Figures()[static_cast<std::size_t>(k)]).toUtf8().constData());
    }
  }
  regfile::book::SaveBook(form.Core(), (folder + "month.bdx").toUtf8().toStdString());
  return saved ? 0 : 1;
}
