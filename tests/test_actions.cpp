// How many actions a payment takes through the window, counted as a treasurer makes them: each key
// pressed and each click is one action. A club of 60 members (namesakes among them, and surnames
// whose first five letters are alike) is registered; then payments are booked from "Член": the
// first five letters of the surname (all of it when shorter), Down to the member where the list
// names another first, Enter, the amount's digits, Enter. Where the contribution changes, the
// chooser is clicked and its item clicked. Every payment must land on the member and the amount
// meant. Prints the figures (bash scripts/count-actions).
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyleHints>
#include <QTabBar>
#include <QTableView>
#include <QtTest>
#include <cstdio>
#include <random>

#include "Unit1.h"
#include "left_work.h"
#include "member_chooser.h"
#include "notebook.h"
#include "status_line.h"

namespace {

const char* const kSurnames[] = {
    "Иванов",    "Иванова",    "Ивантеев",  "Петров",     "Петрова",   "Петровский",
    "Сидоров",   "Сидорова",   "Смирнов",   "Смирнова",   "Кузнецов",  "Кузнецова",
    "Попов",     "Попова",     "Васильев",  "Васильева",  "Соколов",   "Соколова",
    "Михайлов",  "Новиков",    "Фёдоров",   "Морозов",    "Волков",    "Алексеев",
    "Лебедев",   "Семёнов",    "Егоров",    "Павлов",     "Козлов",    "Степанов",
    "Николаев",  "Орлов",      "Андреев",   "Макаров",    "Никитин",   "Захаров",
    "Зайцев",    "Соловьёв",   "Борисов",   "Яковлев",    "Григорьев", "Романов",
    "Воробьёв",  "Сергеев",    "Кузьмин",   "Фролов",     "Александров", "Дмитриев",
    "Королёв",   "Гусев",      "Киселёва",  "Ильин",      "Максимов",  "Поляков",
    "Сорокин",   "Виноградов", "Ковалёв",   "Белов",      "Медведев",  "Антонов"};
constexpr int kMembers = static_cast<int>(std::size(kSurnames));
const char* const kInitials[] = {"А. В.", "Е. С.", "И. П.", "М. А.", "О. Г.", "Т. Р.", "Д. Н."};
const char* const kPlaces[] = {"Тула", "Омск", "Иваново", "Павловск", "Тверь", "Орёл", "Курск"};

}  // namespace

class TestActions : public QObject {
  Q_OBJECT
  std::unique_ptr<TForm1> form_;
  int actions_ = 0;
  int downs_ = 0, intoMember_ = 0, contributionChanges_ = 0;  // of the actions

  TForm1& F() { return *form_; }
  QWidget* Focus() { return QApplication::focusWidget(); }
  // One action each.
  void Type(QChar c) {
    ++actions_;
    QTest::sendKeyEvent(QTest::Click, Focus(), Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  void Press(Qt::Key key) {
    ++actions_;
    QTest::keyClick(Focus(), key);
  }
  void Click(QWidget* widget, QPoint at = {}) {
    ++actions_;
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
  }
  // The contribution chosen with the mouse: the chooser, then its item in the list it drops.
  void ChooseContribution(int item) {
    Click(F().ComboBox2);
    auto* list = F().ComboBox2->view();
    QTRY_VERIFY(list->isVisible());
    // The list drops under the pointer: a release as quick as a double click's is taken for the
    // end of the click that opened it.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    Click(list->viewport(), list->visualRect(list->model()->index(item, 0)).center());
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(F().ComboBox2->currentIndex(), item);
  }
  // A payment from "Член": the surname's first five letters, Down to the member, Enter, the
  // amount's digits, Enter; the chooser first where the contribution changes.
  void Pay(int row, int contribution, int amount) {
    if (F().ComboBox2->currentIndex() != contribution) {
      ChooseContribution(contribution);
      ++contributionChanges_;
    }
    if (Focus() != F().Edit7) {
      Click(F().Edit7);
      ++intoMember_;
    }
    const QString surname = QString::fromUtf8(kSurnames[row - 1]);
    for (QChar c : surname.left(5)) Type(c);
    ui::MemberChooser& chooser = *F().MemberChooser1;
    int line = chooser.CurrentLine();
    int downs = 0;
    for (int l = line; l < chooser.LineCount() && chooser.RowOfLine(l) != row; ++l)
      if (chooser.RowOfLine(l)) ++downs;
    QVERIFY2(downs < chooser.LineCount(), qPrintable(surname));
    for (int i = 0; i < downs; ++i) Press(Qt::Key_Down);
    downs_ += downs;
    Press(Qt::Key_Return);
    QCOMPARE(F().Edit5->text(), QString::number(row));
    QCOMPARE(Focus(), F().Edit6);
    for (QChar digit : QString::number(amount)) Type(digit);
    Press(Qt::Key_Return);
    const QString name = F().Edit7->text();
    QVERIFY2(F().StatusLine1->Said().startsWith(QString("№ %1 %2: Взнос %3 +%4, остаток")
                                                    .arg(row)
                                                    .arg(name)
                                                    .arg(contribution + 1)
                                                    .arg(amount)),
             qPrintable(F().StatusLine1->Said()));
    QVERIFY(name.startsWith(surname + " "));
  }

 private slots:
  void initTestCase() {
    // The chooser's list takes a release only a double click's time after it dropped: a short
    // time keeps the month quick to count.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(20);
  }
  void init() {
    RemoveLeftWork();
    form_ = std::make_unique<TForm1>(QString("14.03.2026"));
    form_->ShowFailure = [](const QString&, const QString& text) { QFAIL(qPrintable(text)); };
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QApplication::setActiveWindow(form_.get());
    QTabBar* tabs = F().TabbedNotebook1->Tabs();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    for (int i = 0; i < kMembers; ++i) {
      F().Edit1->setText(QString("%1 %2").arg(QString::fromUtf8(kSurnames[i]),
                                              QString::fromUtf8(kInitials[i % 7])));
      F().Edit2->setText(QString::fromUtf8(kPlaces[(i * 3) % 7]));
      QTest::mouseClick(F().Button1, Qt::LeftButton);
    }
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    actions_ = downs_ = intoMember_ = contributionChanges_ = 0;
  }
  void cleanup() { form_.reset(); }

  // One payment in a fresh window, and the next one: after a booking the focus is back in
  // "Член", so a payment is the name's first letters, Enter, the amount's digits, Enter.
  void onePayment() {
    Pay(25, 0, 150);  // Лебедев
    const int first = actions_;
    actions_ = 0;
    Pay(30, 0, 200);  // Степанов
    std::printf("A payment to a member found by name, from a fresh window: %d actions (the "
                "contribution chosen, a click into \"Член\", 5 letters, Enter, 3 digits, Enter)\n",
                first);
    std::printf("The next payment of the same contribution: %d actions (5 letters, Enter, "
                "3 digits, Enter)\n",
                actions_);
    QCOMPARE(actions_, 5 + 1 + 3 + 1);
    QCOMPARE(first, 2 + 1 + 5 + 1 + 3 + 1);
  }

  // A month: 50 payments to members in random order, each of a random contribution and a
  // three-digit amount.
  void monthOfPayments() {
    std::mt19937 random(2026);
    std::vector<int> rows(kMembers);
    for (int i = 0; i < kMembers; ++i) rows[static_cast<std::size_t>(i)] = i + 1;
    std::shuffle(rows.begin(), rows.end(), random);
    rows.resize(50);
    for (int row : rows) {
      const int contribution = std::uniform_int_distribution<int>(0, 2)(random);
      const int amount = std::uniform_int_distribution<int>(100, 999)(random);
      Pay(row, contribution, amount);
      if (QTest::currentTestFailed()) return;
    }
    const double average = actions_ / 50.0;
    std::printf("A month of 50 payments in random order: %d actions, %.2f a payment: 500 for "
                "names (5 letters), amounts (3 digits) and Enter twice; %d changes of "
                "contribution, 2 clicks each; %d presses of Down to a member another name "
                "came before; %d click into \"Член\"\n",
                actions_, average, contributionChanges_, downs_, intoMember_);
    QVERIFY2(average <= 12, qPrintable(QString::number(average)));
    // Every payment landed where it was meant: the journal holds the 50 amounts.
    QCOMPARE(F().Core().journal.Size(), std::size_t(kMembers + 50));
  }
};

QTEST_MAIN(TestActions)
#include "test_actions.moc"
