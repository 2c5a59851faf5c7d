#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "Unit1.h"
#include "app_title.h"
#include "notebook.h"
#include "test_util.h"

namespace {

QString Cell(QTableView* grid, int row, int col) {
  return grid->model()->index(row - 1, col).data().toString();
}

QStringList RowOf(QTableView* grid, int row) {
  QStringList cells;
  for (int c = 0; c < grid->model()->columnCount(); ++c) cells << Cell(grid, row, c);
  return cells;
}

QStringList Headers(QTableView* grid) {
  QStringList texts;
  for (int c = 0; c < grid->model()->columnCount(); ++c)
    texts << grid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  return texts;
}

// Runs `inspect` on the next modal dialog or popup that opens, then lets the test go on.
template <typename F>
void WhenModalOpens(F inspect) {
  QTimer::singleShot(0, [inspect] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) w = QApplication::activePopupWidget();
    if (!w) {
      WhenModalOpens(inspect);  // not up yet
      return;
    }
    inspect(w);
  });
}

}  // namespace

class TestWindow : public QObject {
  Q_OBJECT
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<QSignalSpy> handlers_;
  QStringList failures_;  // "caption|text" of each failure box

  TForm1& F() { return *form_; }
  int Ran(const QString& handler) const {
    int n = 0;
    for (const auto& call : *handlers_) n += call.at(0).toString() == handler;
    return n;
  }
  void ClickTab(int index) {
    QTabBar* tabs = F().TabbedNotebook1->Tabs();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
  }
  void TypeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  void Register(const QString& name, const QString& origin) {
    ClickTab(0);
    F().Edit1->setText(name);
    F().Edit2->setText(origin);
    QTest::mouseClick(F().Button1, Qt::LeftButton);
  }

 private slots:
  void init() {
    form_ = std::make_unique<TForm1>();
    form_->AppTitle = "register";
    form_->ShowFailure = [this](const QString& caption, const QString& text) {
      failures_ << caption + "|" + text;
    };
    handlers_ = std::make_unique<QSignalSpy>(form_.get(), &TForm1::HandlerRan);
    failures_.clear();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() {
    handlers_.reset();
    form_.reset();
  }

  void startState() {
    QCOMPARE(F().windowTitle(), QString("Form1"));
    QCOMPARE(F().pos(), QPoint(218, 158));
    QCOMPARE(F().TabbedNotebook1->PageIndex(), 1);
    QTabBar* tabs = F().TabbedNotebook1->Tabs();
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QString("Заполнение ФИО"));
    QCOMPARE(tabs->tabText(1), QString("Бухгалтер"));
    QCOMPARE(tabs->tabText(2), QString("Отчет"));
    QVERIFY(F().StringGrid2->isVisible() && !F().StringGrid1->isVisible());
    QCOMPARE(Ran("TabbedNotebook1Change"), 0);

    QCOMPARE(Headers(F().StringGrid1),
             QStringList({"№", "Ф.И.О.", "Откуда", "Дата входа", "Дата выхода"}));
    QCOMPARE(Headers(F().StringGrid2),
             QStringList({"№", "Ф.И.О.", "Откуда", "Взнос 1", "Взнос 2", "Взнос 3"}));
    QCOMPARE(Headers(F().StringGrid3), QStringList({"№", "Ф.И.О."}));
    for (QTableView* grid : {F().StringGrid1, F().StringGrid2, F().StringGrid3}) {
      QCOMPARE(grid->model()->rowCount(), 1);  // the header row plus one empty row
      QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
      QCOMPARE(grid->rowHeight(0), 24);
      QVERIFY(!grid->horizontalHeader()->sectionsMovable());
      QCOMPARE(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    }
    QCOMPARE(RowOf(F().StringGrid2, 1), QStringList(6, ""));
    QCOMPARE(F().StringGrid1->columnWidth(1), 207);
    QCOMPARE(F().StringGrid2->columnWidth(0), 30);
    QCOMPARE(F().StringGrid3->columnWidth(1), 159);

    QCOMPARE(F().ComboBox2->count(), 3);
    QCOMPARE(F().ComboBox2->itemText(2), QString("Взнос 3"));
    QCOMPARE(F().ComboBox2->currentIndex(), -1);
    QVERIFY(F().Button2->isHidden());
    QVERIFY(!F().Button4->isEnabled());
    QCOMPARE(F().Edit1->text(), QString("Ф.И.О."));
    QCOMPARE(F().Edit2->text(), QString("Откуда"));
    QCOMPARE(F().Edit3->text(), QString("Дата входа"));
    QCOMPARE(F().Edit4->text(), QString("Дата выхода"));
    QVERIFY(F().Edit5->text().isEmpty() && F().Edit6->text().isEmpty());
    QCOMPARE(F().Label3->text(),
             QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    QCOMPARE(F().GroupBox1->title(), QString("Занесение данных в таблицу"));
    QCOMPARE(F().GroupBox3->title(), QString("Промежуточный отчет"));
    QCOMPARE(F().Button3->text(), QString("Выполнить"));
    QCOMPARE(F().Button1->geometry(), QRect(64, 144, 105, 25));
    QCOMPARE(F().Edit6->geometry(), QRect(104, 80, 137, 21));
    QCOMPARE(F().StringGrid3->geometry(), QRect(8, 8, 665, 361));

    const QList<QAction*> bar = F().menuBar()->actions();
    QCOMPARE(bar.size(), 2);
    QCOMPARE(bar[0]->text(), QString("Файл"));
    QCOMPARE(bar[1]->text(), QString("О программе..."));
    QStringList items;
    for (QAction* a : F().N1->actions()) {
      items << a->text();
      QVERIFY(a->shortcut().isEmpty());
    }
    QCOMPARE(items, QStringList({"Сохранить как...", "Открыть как...", "Выход"}));

    QCOMPARE(F().Core().values.FirstOfMonth, uint8_t{1});
    QCOMPARE(F().StringGrid1->accessibleName(), QString("Реестр"));
    QCOMPARE(F().StringGrid2->accessibleName(), QString("Взносы"));
    QCOMPARE(F().StringGrid3->accessibleName(), QString("Отчет"));
    QCOMPARE(F().Edit5->accessibleName(), QString("№ строки"));
    QCOMPARE(F().Edit6->accessibleName(), QString("Сумма"));
  }

  void registrationByClick() {
    Register("Иванов И.И.", "Тула");
    QCOMPARE(F().TabbedNotebook1->PageIndex(), 0);
    QCOMPARE(F().StringGrid1->model()->rowCount(), 2);
    QCOMPARE(RowOf(F().StringGrid1, 1),
             QStringList({"1", "Иванов И.И.", "Тула", "Дата входа", "Дата выхода"}));
    QCOMPARE(RowOf(F().StringGrid1, 2), QStringList(5, ""));
    // Contributions show the dues; the name arrives with the next switch of page.
    QCOMPARE(RowOf(F().StringGrid2, 1), QStringList({"", "", "", "-100", "-200", "-300"}));
    ClickTab(1);
    QCOMPARE(RowOf(F().StringGrid2, 1),
             QStringList({"1", "Иванов И.И.", "Тула", "-100", "-200", "-300"}));
    // A character Windows-1251 lacks is kept as "?".
    Register("Ivan ✓", "");
    QCOMPARE(Cell(F().StringGrid1, 2, 1), QString("Ivan ?"));
  }

  void oneMirrorCopyPerSwitch() {
    QList<int> pageDuringCopy;
    connect(form_.get(), &TForm1::HandlerRan, this, [&](const QString& h) {
      if (h == "TabbedNotebook1Change") pageDuringCopy << F().TabbedNotebook1->PageIndex();
    });
    ClickTab(1);  // the page already shown
    QCOMPARE(Ran("TabbedNotebook1Change"), 0);
    ClickTab(2);
    ClickTab(0);  // from "Отчет" to "Заполнение ФИО"
    QCOMPARE(Ran("TabbedNotebook1Change"), 2);
    QCOMPARE(pageDuringCopy, QList<int>({1, 2}));  // ran while the old page was still shown
    QTabBar* tabs = F().TabbedNotebook1->Tabs();
    tabs->setFocus();
    QTest::keyClick(tabs, Qt::Key_Right);
    QCOMPARE(F().TabbedNotebook1->PageIndex(), 1);
    QCOMPARE(Ran("TabbedNotebook1Change"), 3);
    F().Edit5->setFocus();
    QTest::keyClick(F().Edit5, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(F().TabbedNotebook1->PageIndex(), 2);
    QCOMPARE(Ran("TabbedNotebook1Change"), 4);
    QVERIFY(tabs->hasFocus());  // focus left the page being hidden
  }

  void keyFilter() {
    QLineEdit* edit = F().Edit5;
    TypeInto(edit, "12a-+ x3");
    QCOMPARE(edit->text(), QString("123"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), QString("12"));
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    QCOMPARE(edit->text(), QString("2"));
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClick(edit, Qt::Key_9);
    QCOMPARE(edit->text(), QString("92"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Escape);
    QCOMPARE(edit->text(), QString("92"));

    // Clipboard shortcuts arrive as control characters and are dropped.
    QApplication::clipboard()->setText("-55");
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(!edit->hasSelectedText());
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), QString("92"));
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(edit->text(), QString("92"));

    // A paste from the field's context menu goes in unfiltered.
    TypeInto(F().Edit6, "");
    QApplication::clipboard()->setText(" -5");
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5),
                           F().Edit6->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(F().Edit6, &menu);
    QWidget* popup = QApplication::activePopupWidget();
    QVERIFY(popup);
    QAction* paste = nullptr;
    for (QAction* a : popup->actions()) {
      if (a->text().startsWith("&Paste")) paste = a;
    }
    QVERIFY(paste && paste->isEnabled());
    paste->trigger();
    popup->close();
    QCOMPARE(F().Edit6->text(), QString(" -5"));
  }

  void addButtonFollowsTheFieldChangedLast() {
    QPushButton* button = F().Button2;
    TypeInto(F().Edit5, "3");
    QVERIFY(button->isVisible());
    TypeInto(F().Edit6, "10");
    QVERIFY(button->isVisible());
    F().Edit6->setFocus();
    QTest::keyClick(F().Edit6, Qt::Key_Backspace);
    QVERIFY(button->isVisible());
    QTest::keyClick(F().Edit6, Qt::Key_Backspace);
    QVERIFY(button->isHidden());  // although Edit5 still holds 3
    F().Edit5->setFocus();
    QTest::keyClick(F().Edit5, Qt::Key_4);
    QVERIFY(button->isVisible());
    // Clicking now fails at the empty amount.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(failures_, QStringList{"register|'' is not a valid integer value."});
  }

  void addAmountAndItsFailures() {
    Register("Петров", "Орёл");
    ClickTab(1);
    F().ComboBox2->setCurrentIndex(0);
    TypeInto(F().Edit5, "1");
    TypeInto(F().Edit6, "150");
    QTest::mouseClick(F().Button2, Qt::LeftButton);
    QVERIFY(failures_.isEmpty());
    QCOMPARE(RowOf(F().StringGrid2, 1), QStringList({"1", "Петров", "Орёл", "50", "-200", "-300"}));

    TypeInto(F().Edit5, "0");  // the header row
    F().ComboBox2->setCurrentIndex(1);
    QTest::mouseClick(F().Button2, Qt::LeftButton);
    QCOMPARE(failures_, QStringList{"register|'Взнос 2' is not a valid integer value."});
    QCOMPARE(F().TabbedNotebook1->PageIndex(), 1);  // the program goes on where it was
    QCOMPARE(RowOf(F().StringGrid2, 1), QStringList({"1", "Петров", "Орёл", "50", "-200", "-300"}));
    QCOMPARE(F().Edit5->text(), QString("0"));
    QCOMPARE(F().ComboBox2->currentIndex(), 1);
  }

  void realFailureBox() {
    form_->ShowFailure = nullptr;
    std::unique_ptr<TForm1> fresh = std::make_unique<TForm1>();  // with the real box
    fresh->AppTitle = ui::ApplicationTitleFor("/usr/bin/REGISTER.EXE");
    fresh->show();
    QString caption, text;
    int buttons = -1;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenModalOpens([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      caption = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->buttons().size();
      box->button(QMessageBox::Ok)->click();
    });
    fresh->Edit5->setText("-1");
    fresh->ComboBox2->setCurrentIndex(0);
    fresh->Edit6->setText("5");
    QTest::mouseClick(fresh->Button2, Qt::LeftButton);
    QCOMPARE(caption, QString("Register"));
    QCOMPARE(text, QString("List index out of bounds (-1)"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, 1);
  }

  void resetByClick() {
    Register("A", "B");
    ClickTab(2);
    QTest::mouseClick(F().Button3, Qt::LeftButton);
    QCOMPARE(RowOf(F().StringGrid2, 1), QStringList({"1", "A", "B", "0", "0", "0"}));
    QCOMPARE(F().StringGrid3->model()->rowCount(), 1);
  }

  void gridsTakeNoTyping() {
    Register("A", "B");
    QTableView* grid = F().StringGrid1;
    const QRect cell = grid->visualRect(grid->model()->index(0, 1));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::keyClicks(grid, "zz");
    QTest::keyClick(grid, Qt::Key_F2);
    QTest::keyClicks(grid, "yy");
    QCOMPARE(Cell(grid, 1, 1), QString("A"));
    QVERIFY(!grid->indexWidget(grid->model()->index(0, 1)));
    QVERIFY(grid->selectionModel()->isSelected(grid->model()->index(0, 1)));
  }

  void deadButtonAndAboutBox() {
    QTest::mouseClick(F().Button4, Qt::LeftButton);
    QCOMPARE(handlers_->count(), 0);
    QString title, text;
    WhenModalOpens([&](QWidget* w) {
      title = w->windowTitle();
      if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text();
      w->close();
    });
    F().N5->trigger();
    QCOMPARE(title, QString("О программе"));
    QVERIFY(text.contains("Реестр взносов"));
    QVERIFY(text.contains(REGISTER_VERSION));
  }

  void exitEndsTheProgram() {
    Register("unsaved", "");
    QTimer::singleShot(0, F().N4, &QAction::trigger);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!F().isVisible());
  }

  void saveAndOpenThroughTheDialogs() {
    QTemporaryDir folder, other;
    const QString start = QDir::currentPath();
    QDir::setCurrent(other.path());
    QStringList shown;  // what each showing was prepared with
    auto answer = [&](QString name) {
      return [&, name](const ui::TFileDialog& d) {
        shown << QStringList{d.InitialDir, d.Title, d.Filter, d.DefaultExt, d.FileName}.join('|');
        return name;
      };
    };
    Register("Сидоров", "Омск");
    Register("Кузнецов", "Тверь");

    F().SaveDialog1.Presenter = answer("");  // cancelled
    F().N2->trigger();
    QVERIFY(QDir(other.path()).isEmpty());

    const QString file = folder.filePath("book.bd");
    F().SaveDialog1.Presenter = answer(file);
    F().N2->trigger();
    QVERIFY(failures_.isEmpty());
    QCOMPARE(QFileInfo(file).size(), 380 * 9);
    QCOMPARE(QDir::currentPath(), folder.path());  // the dialog's folder becomes the current one
    F().N2->trigger();                             // proposes the name confirmed last
    QCOMPARE(shown, QStringList(
                        {other.path() + "|Сохранить в файле|Файлы базы данных |*.bd|bd|",
                         other.path() + "|Сохранить в файле|Файлы базы данных |*.bd|bd|",
                         folder.path() + "|Сохранить в файле|Файлы базы данных |*.bd|bd|" + file}));

    Register("Третий", "Ещё");
    F().OpenDialog1.Presenter = answer(file);
    F().N3->trigger();
    QVERIFY(failures_.isEmpty());
    QCOMPARE(F().StringGrid1->model()->rowCount(), 3);
    QCOMPARE(RowOf(F().StringGrid1, 2),
             QStringList({"2", "Кузнецов", "Тверь", "Дата входа", "Дата выхода"}));
    QCOMPARE(Cell(F().StringGrid1, 3, 1), QString("Третий"));  // the entry row keeps its old text
    QCOMPARE(F().OpenDialog1.FileName, file);

    F().OpenDialog1.Presenter = answer(folder.filePath("missing.bd"));
    F().N3->trigger();
    QCOMPARE(failures_, QStringList{"register|File not found."});
    QCOMPARE(F().StringGrid1->model()->rowCount(), 3);
    QDir::setCurrent(start);
  }

  void saveThroughQtsOwnDialog() {
    QTemporaryDir folder;
    const QString start = QDir::currentPath();
    QDir::setCurrent(folder.path());
    Register("Один", "");
    QString title;
    QStringList filters;
    WhenModalOpens([&](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      QVERIFY(dialog);
      title = dialog->windowTitle();
      filters = dialog->nameFilters();
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(name);
      name->clear();
      QTest::keyClicks(name, "ledger");  // no extension: "bd" is added
      QTest::keyClick(name, Qt::Key_Return);
    });
    F().N2->trigger();
    QCOMPARE(title, QString("Сохранить в файле"));
    QCOMPARE(filters, QStringList{"Файлы базы данных (*.bd)"});
    QVERIFY(failures_.isEmpty());
    QCOMPARE(QFileInfo(folder.filePath("ledger.bd")).size(), 380 * 5);
    QDir::setCurrent(start);
  }

  void closeBoxEndsWithoutAQuestion() {
    Register("unsaved", "");
    QVERIFY(F().close());
    QVERIFY(!F().isVisible());
    QVERIFY(!QApplication::activeModalWidget());
  }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
