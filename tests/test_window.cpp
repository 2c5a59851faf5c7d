#ifdef _WIN32
#include <windows.h>
#endif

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
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <QtTest>
#include <functional>
#include <memory>

#include <QInputMethodEvent>
#include <QProgressDialog>
#include <QStandardItemModel>

#include "Unit1.h"
#include "left_work.h"
#include "register/day_text.h"
#include "register/statement.h"
#include "register_file/book/sqlite_api.h"
#include "register_file/files/safe_save.h"
#ifndef _WIN32
#include <unistd.h>
#endif
#include "cell_copy.h"
#include "crafted_books.h"
#include "entry_dialog.h"
#include "month_charge_dialog.h"
#include "find_box.h"
#include "journal_page.h"
#include "member_chooser.h"
#include "progress.h"
#include "qt_translations.h"
#include "status_line.h"
#include "store_calls.h"
#include "register_file/book/book.h"
#include "app_title.h"
#include "notebook.h"
#include "test_util.h"
#include "text_edge.h"

namespace {

// Every cell of the three tables up to `rows`, and their row counts.
QByteArray Tables(reg::Register& core, int rows = 10) {
  QByteArray s;
  for (const reg::Table* t : {&core.StringGrid1, &core.StringGrid2, &core.StringGrid3}) {
    s += QByteArray::number(t->RowCount());
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < t->ColCount(); ++c) s += '|' + QByteArray::fromStdString(std::string(t->Cells(c, r)));
  }
  return s;
}

// The rows with a selected cell, each with all its cells selected, as table rows (from 1).
QList<int> SelectedRows(QTableView* grid) {
  QList<int> rows;
  for (const QModelIndex& i : grid->selectionModel()->selectedRows()) rows << i.row() + 1;
  return rows;
}

// Types `text` into `widget` as key presses of its characters, any script.
void TypeText(QWidget* widget, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

QString Cell(QTableView* grid, int row, int col) {
  return grid->model()->index(row - 1, col).data().toString();
}

// A cell's text whole, as copying takes it (a cell shows the start of a long one).
QString WholeCell(QTableView* grid, int row, int col) {
  return grid->model()->index(row - 1, col).data(Qt::EditRole).toString();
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

// Types `typed` into the name field of the next Qt file dialog and confirms it, after `inspect`
// has looked at the dialog.
void AnswerNextFileDialog(const QString& typed,
                          std::function<void(QFileDialog*)> inspect = nullptr) {
  WhenModalOpens([typed, inspect](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    QVERIFY(dialog);
    if (inspect) inspect(dialog);
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name);
    name->clear();
    QTest::keyClicks(name, typed);
    QTest::keyClick(name, Qt::Key_Return);
  });
}

[[maybe_unused]] constexpr const char* kSystemDialogOnWindows =
    "Windows shows the system's own file dialog, not Qt's; scripts/windows drives it with keys "
    "and checks that nothing of Qt's settings reaches the registry";

}  // namespace

class TestWindow : public QObject {
  Q_OBJECT
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<QSignalSpy> handlers_;
  QStringList failures_;  // "caption|text" of each failure box
  QStringList questions_;  // "caption|text" of each question asked
  bool answer_ = true;     // the answer to every question
  QStringList told_;       // the text of each note or offer of choices
  int choice_ = 0;         // the button chosen in every offer of choices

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
  // Types any script into a field, its old text gone.
  void TypeAny(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->clear();
    TypeText(edit, text);
  }
  // Adds an amount on "Бухгалтер" as the user does.
  void Pay(int row, int contribution, int amount) {
    ClickTab(1);
    F().ComboBox2->setCurrentIndex(contribution - 1);
    TypeInto(F().Edit5, QString::number(row));
    TypeInto(F().Edit6, QString::number(amount));
    QTest::mouseClick(F().Button2, Qt::LeftButton);
  }
  // The club of the tests of "Член": a place named after a surname, a patronymic, namesakes.
  void RegisterClub() {
    Register("Козлов П. С.", "Иваново");              // 1
    Register("Киселёва Анна Степановна", "Тула");    // 2
    Register("Иванов И. И.", "Омск");                 // 3
    Register("Степанов Е. А.", "Тверь");              // 4
    Register("Иванова А. П.", "Курск");               // 5
    ClickTab(1);
  }
  // The lines of the list of "Член", their cells joined by "|" (a line that is no member: its one
  // text).
  QStringList MemberLines() {
    QAbstractItemModel* model = F().MemberChooser1->List->model();
    QStringList lines;
    for (int r = 0; r < model->rowCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < model->columnCount(); ++c)
        cells << model->index(r, c).data().toString();
      lines << (F().MemberChooser1->RowOfLine(r) ? cells.join('|') : cells.front());
    }
    return lines;
  }
  // Clicks line `line` of the list of "Член".
  void ClickMemberLine(int line) {
    QTableView* list = F().MemberChooser1->List;
    const QRect cell = list->visualRect(list->model()->index(line, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  }
  // Every operation from now on at 10:00 of 14 March 2026 (UTC+3).
  void StopTheClock() {
    F().Core().Clock = [] {
      return reg::LocalTime{reg::DaysFromCivil(2026, 3, 14) * 86400 + 7 * 3600, 180};
    };
  }
  // Ctrl+Z where the focus is.
  void CtrlZ() {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
  }
  // Makes a line of the journal page current by a click on it (lines from 1).
  void PickLine(int line) {
    QTableView* grid = F().JournalPage1->Grid;
    const QModelIndex index = grid->model()->index(line - 1, 2);
    grid->scrollTo(index);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
    QCOMPARE(grid->currentIndex().row(), line - 1);
  }
  // Chooses "Сторно" on the journal grid's context menu, by keys, as the user does.
  void ReverseByContextMenu() {
    QTableView* grid = F().JournalPage1->Grid;
    QString chosen;
    WhenModalOpens([&chosen](QWidget* popup) {
      auto* menu = qobject_cast<QMenu*>(popup);
      QVERIFY(menu);
      QTest::keyClick(menu, Qt::Key_Down);
      chosen = menu->activeAction() ? menu->activeAction()->text() : QString();
      QTest::keyClick(menu, Qt::Key_Return);
    });
    const QPoint at = grid->visualRect(grid->currentIndex()).center();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &menu);
    QCOMPARE(chosen, QString("Сторно"));
  }

 private slots:
  void init() {
    RemoveLeftWork();
    form_ = std::make_unique<TForm1>();
    form_->AppTitle = "register";
    form_->ShowFailure = [this](const QString& caption, const QString& text) {
      failures_ << caption + "|" + text;
    };
    form_->AskQuestion = [this](const QString& caption, const QString& text) {
      questions_ << caption + "|" + text;
      return answer_;
    };
    form_->AskUser = [this](const QString&, const QString& text, const QStringList& buttons) {
      told_ << text + "|" + buttons.join('/');
      return choice_;
    };
    handlers_ = std::make_unique<QSignalSpy>(form_.get(), &TForm1::HandlerRan);
    failures_.clear();
    questions_.clear();
    answer_ = true;
    told_.clear();
    choice_ = 0;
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
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->tabText(0), QString("Заполнение ФИО"));
    QCOMPARE(tabs->tabText(1), QString("Бухгалтер"));
    QCOMPARE(tabs->tabText(2), QString("Отчет"));
    QCOMPARE(tabs->tabText(3), QString("Журнал"));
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
    QCOMPARE(bar.size(), 3);
    QCOMPARE(bar[0]->text(), QString("Файл"));
    QCOMPARE(bar[1]->text(), QString("Правка"));
    QCOMPARE(bar[2]->text(), QString("О программе..."));
    QList<QAction*> edit = F().MenuEdit->actions();
    QCOMPARE(edit.size(), 5);
    QVERIFY(edit[1]->isSeparator());
    edit.removeAt(1);
    QCOMPARE(edit, (QList<QAction*>{F().UndoItem, F().N12, F().N13, F().N14}));
    QCOMPARE(F().N12->text(), QString("Начислить взносы..."));
    QCOMPARE(F().N13->text(), QString("Изменить запись..."));
    QCOMPARE(F().N13->shortcut(), QKeySequence("F2"));
    QCOMPARE(F().N14->text(), QString("Выбыл..."));
    QCOMPARE(F().UndoItem->text(), QString("Отменить операцию"));
    QCOMPARE(F().UndoItem->shortcut(), QKeySequence("Ctrl+Z"));
    QStringList items;
    for (QAction* a : F().N1->actions()) {
      items << a->text();
      // Saving and printing alone have shortcuts, as they have everywhere.
      QCOMPARE(a->shortcut(), a == F().N6   ? QKeySequence("Ctrl+P")
                              : a == F().N11 ? QKeySequence("Ctrl+S")
                                            : QKeySequence());
    }
    QCOMPARE(items, QStringList({"Сохранить как...", "Открыть как...", "Открыть с сервера...",
                                 "Выгрузить на сервер...", "Сохранить",
                                 "Ведомость...", "Печать...", "Экспорт в PDF...",
                                 "Экспорт в CSV...", "Экспорт журнала в CSV...", "Выход"}));

    QCOMPARE(F().Core().values.FirstOfMonth, uint8_t{1});
    QCOMPARE(F().StringGrid1->accessibleName(), QString("Реестр"));
    QCOMPARE(F().StringGrid2->accessibleName(), QString("Взносы"));
    QCOMPARE(F().StringGrid3->accessibleName(), QString("Отчет"));
    QCOMPARE(F().Edit5->accessibleName(), QString("№ строки"));
    QCOMPARE(F().Edit6->accessibleName(), QString("Сумма"));
    QCOMPARE(F().GroupBox2->title(), QString());
    QCOMPARE(F().GroupBox2->accessibleName(), QString());  // a box without a caption says nothing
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

    // The clipboard's keys do what they do in any field; a paste goes in unfiltered.
    QApplication::clipboard()->setText("-55");
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(edit->selectedText(), QString("92"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), QString("-55"));
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(edit->text(), QString());
    QCOMPARE(QApplication::clipboard()->text(), QString("-55"));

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

  // Every key, whatever modifiers are held, either types nothing (and keeps its use in any field:
  // Ctrl with a key among them) or goes through the field's key filter: only digits and code 8
  // get in, code 8 deleting.
  void keysIntoDigitFields_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");    // what the key event says it types
    QTest::addColumn<QString>("result");  // from "12" with the cursor at its end
    QTest::addColumn<int>("cursor");
    struct Case {
      const char* name;
      int key;
      Qt::KeyboardModifiers mods;
      QString text;
      QString result;
      int cursor;
    };
    const Qt::KeyboardModifiers none;
    const Case cases[] = {
        {"digit", Qt::Key_3, none, "3", "123", 3},
        {"keypad digit", Qt::Key_7, Qt::KeypadModifier, "7", "127", 3},
        {"letter", Qt::Key_A, none, "a", "12", 2},
        {"Alt+letter", Qt::Key_A, Qt::AltModifier, "a", "12", 2},
        {"Alt+minus", Qt::Key_Minus, Qt::AltModifier, "-", "12", 2},
        {"Alt+space", Qt::Key_Space, Qt::AltModifier, " ", "12", 2},
        {"Alt+Cyrillic", 0x0410, Qt::AltModifier, "а", "12", 2},
        {"Cyrillic", 0x0410, none, "а", "12", 2},
        {"Alt+digit", Qt::Key_5, Qt::AltModifier, "5", "125", 3},
        {"AltGr (Ctrl+Alt) symbol", Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, "@", "12", 2},
        {"Ctrl+digit", Qt::Key_5, Qt::ControlModifier, "5", "12", 2},
        {"Ctrl+H types nothing", Qt::Key_H, Qt::ControlModifier, "\b", "12", 2},
        {"Backspace", Qt::Key_Backspace, none, "\b", "1", 1},
        {"Alt+Backspace", Qt::Key_Backspace, Qt::AltModifier, "\b", "1", 1},
        {"Ctrl+Backspace deletes the word", Qt::Key_Backspace, Qt::ControlModifier, "", "", 0},
        {"Ctrl+V pastes unfiltered", Qt::Key_V, Qt::ControlModifier, "\x16", "12-55", 5},
        {"Ctrl+A selects", Qt::Key_A, Qt::ControlModifier, "\x01", "12", 2},
        {"Ctrl+X with nothing selected", Qt::Key_X, Qt::ControlModifier, "\x18", "12", 2},
        {"Enter", Qt::Key_Return, none, "\r", "12", 2},
        {"Shift+Insert pastes", Qt::Key_Insert, Qt::ShiftModifier, "", "12-55", 5},
        {"Home", Qt::Key_Home, none, "", "12", 0},
        {"Left", Qt::Key_Left, none, "", "12", 1},
        {"Ctrl+Left", Qt::Key_Left, Qt::ControlModifier, "", "12", 0},
        {"Shift+Left", Qt::Key_Left, Qt::ShiftModifier, "", "12", 1},
        {"two characters at once", Qt::Key_unknown, none, "4x5", "1245", 4},
    };
    for (int field : {5, 6}) {
      for (const Case& c : cases) {
        QTest::addRow("Edit%d %s", field, c.name)
            << field << c.key << int(c.mods.toInt()) << c.text << c.result << c.cursor;
      }
    }
  }
  void keysIntoDigitFields() {
    QFETCH(int, field);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, result);
    QFETCH(int, cursor);
    QLineEdit* edit = field == 5 ? F().Edit5 : F().Edit6;
    QApplication::clipboard()->setText("-55");
    edit->setText("12");
    edit->setFocus();
    edit->end(false);
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key(key), text,
                        Qt::KeyboardModifiers::fromInt(modifiers));
    QCOMPARE(edit->text(), result);
    QCOMPARE(edit->cursorPosition(), cursor);
  }

  // The editing keys of any field, in a row, in the digit fields: a retyped amount replaces the
  // old one after Ctrl+A (before, Ctrl+A did nothing and "100" after an undone 1000 was appended);
  // copying and cutting reach the clipboard; typed characters still pass the filter.
  void editingKeysInDigitFields_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("start");       // set, the cursor at its end
    QTest::addColumn<QStringList>("steps");   // ^A: Ctrl+A, S-Left: Shift+Left; else typed
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("clipboard");   // after, from "-5"
    struct Case {
      const char* name;
      QString start;
      QStringList steps;
      QString result, clipboard;
    };
    const Case cases[] = {
        {"Ctrl+A then digits replace", "1000", {"^A", "1", "0", "0"}, "100", "-5"},
        {"Ctrl+C then Ctrl+V at the end", "12", {"^A", "^C", "End", "^V"}, "1212", "12"},
        {"Ctrl+X cuts", "12", {"^A", "^X"}, "", "12"},
        {"Ctrl+V over a selection", "777", {"^A", "^V"}, "-5", "-5"},
        {"Shift+Home then a digit", "123", {"S-Home", "9"}, "9", "-5"},
        {"Shift+Left twice then a digit", "123", {"S-Left", "S-Left", "7"}, "17", "-5"},
        {"Home then a digit", "23", {"Home", "1"}, "123", "-5"},
        {"End after Home", "23", {"Home", "End", "4"}, "234", "-5"},
        {"Ctrl+Z undoes typing", "1", {"2", "3", "^Z"}, "1", "-5"},
        {"Ctrl+Z undoes a paste", "1", {"^V", "^Z"}, "1", "-5"},
        {"a letter among digits is still dropped", "", {"1", "a", "2", ",", "3"}, "123", "-5"},
    };
    for (int field : {5, 6}) {
      for (const Case& c : cases) {
        QTest::addRow("Edit%d %s", field, c.name)
            << field << c.start << c.steps << c.result << c.clipboard;
      }
    }
  }
  void editingKeysInDigitFields() {
    QFETCH(int, field);
    QFETCH(QString, start);
    QFETCH(QStringList, steps);
    QFETCH(QString, result);
    QFETCH(QString, clipboard);
    QLineEdit* edit = field == 5 ? F().Edit5 : F().Edit6;
    QApplication::clipboard()->setText("-5");
    edit->setText(start);
    edit->setFocus();
    const std::pair<const char*, std::pair<Qt::Key, Qt::KeyboardModifiers>> keys[] = {
        {"^A", {Qt::Key_A, Qt::ControlModifier}},      {"^C", {Qt::Key_C, Qt::ControlModifier}},
        {"^X", {Qt::Key_X, Qt::ControlModifier}},      {"^V", {Qt::Key_V, Qt::ControlModifier}},
        {"^Z", {Qt::Key_Z, Qt::ControlModifier}},      {"Home", {Qt::Key_Home, Qt::NoModifier}},
        {"End", {Qt::Key_End, Qt::NoModifier}},        {"S-Home", {Qt::Key_Home, Qt::ShiftModifier}},
        {"S-Left", {Qt::Key_Left, Qt::ShiftModifier}},
    };
    for (const QString& step : steps) {
      bool pressed = false;
      for (const auto& [name, key] : keys) {
        if (step != name) continue;
        QTest::keyClick(edit, key.first, key.second);
        pressed = true;
      }
      if (!pressed) TypeText(edit, step);
    }
    QCOMPARE(edit->text(), result);
    QCOMPARE(QApplication::clipboard()->text(), clipboard);
    QCOMPARE(Ran("UndoItemClick"), 0);  // the field's own undo, not the window's
    QVERIFY(failures_.isEmpty());
  }

  // Text an input method commits goes through the same filter as typed keys.
  void inputMethodCommitsAreFiltered() {
    for (QLineEdit* edit : {F().Edit5, F().Edit6}) {
      edit->setText("12");
      edit->setFocus();
      edit->end(false);
      QInputMethodEvent commit;
      commit.setCommitString("3a" + QString::fromUcs4(U"\U0001F600") + "Ж 4\b");
      QApplication::sendEvent(edit, &commit);
      QCOMPARE(edit->text(), QString("123"));  // 3 and 4 pass; the backspace takes the 4 away
    }
  }

  // Nothing limits a field's length: a long name is kept whole until it is saved.
  void longTextsStayWholeUntilSaved() {
    QTemporaryDir folder;
    const QString start = QDir::currentPath();  // a confirmed dialog moves it to the file's folder
    QString name;
    while (name.size() < 100000) name += QString("Иванов-%1 ").arg(name.size());
    name.truncate(100000);
    ClickTab(0);
    QApplication::clipboard()->setText(name);
    F().Edit1->setFocus();
    F().Edit1->selectAll();
    QTest::keyClick(F().Edit1, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(F().Edit1->text().size(), 100000);
    QTest::mouseClick(F().Button1, Qt::LeftButton);
    QCOMPARE(WholeCell(F().StringGrid1, 1, 1), name);
    QCOMPARE(Cell(F().StringGrid1, 1, 1), name.left(1000));  // what a line of the grid can show
    ClickTab(1);
    QCOMPARE(WholeCell(F().StringGrid2, 1, 1), name);
    QTableView* grid = F().StringGrid2;
    grid->setFocus();
    grid->selectionModel()->select(grid->model()->index(0, 1), QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), name + "\n");  // copied whole

    const QString file = folder.filePath("long.bd");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return file; };
    F().N2->trigger();
    QVERIFY(failures_.isEmpty());
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    QCOMPARE(bytes.size(), 5 * 380);
    QCOMPARE(int(bytes.at(380)), 20);  // record 1, slot of cell (1, 1): the first 20 characters
    QCOMPARE(bytes.mid(381, 20), QByteArray::fromStdString(ui::ToCore(name.left(20))));
    F().OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return file; };
    F().N3->trigger();
    QDir::setCurrent(start);
    QCOMPARE(Cell(F().StringGrid1, 1, 1), name.left(20));
  }

  // The dialogs neither read nor write any settings: the test's home (which is also its
  // XDG_CONFIG_HOME) stays empty through a save and an open in Qt's own dialog.
  void dialogsKeepNoSettings() {
#ifdef Q_OS_WIN
    QSKIP(kSystemDialogOnWindows);
#endif
    const QString home = QDir::homePath();
    QCOMPARE(qEnvironmentVariable("XDG_CONFIG_HOME"), home);
    QTemporaryDir folder;
    const QString start = QDir::currentPath();
    QDir::setCurrent(folder.path());
    Register("Один", "");
    AnswerNextFileDialog("kept");
    F().N2->trigger();
    AnswerNextFileDialog("kept.bd");
    F().N3->trigger();
    QDir::setCurrent(start);
    QVERIFY(failures_.isEmpty());
    QVERIFY(QFile::exists(folder.filePath("kept.bd")));
    const QStringList left =
        QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
  }

  // Settings that another program left for Qt's dialog change neither where it starts nor what
  // it lists as visited.
  void storedDialogSettingsAreIgnored() {
#ifdef Q_OS_WIN
    QSKIP(kSystemDialogOnWindows);
#endif
    QTemporaryDir start, other;
    const QString conf = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("QtProject.conf");
    {
      QFile f(conf);
      QVERIFY(f.open(QIODevice::WriteOnly));
      const QByteArray url = QUrl::fromLocalFile(other.path()).toEncoded();
      f.write("[FileDialog]\nhistory=" + url + "\nlastVisited=" + url + "\nviewMode=List\n");
    }
    const QString before = QDir::currentPath();
    QDir::setCurrent(start.path());
    QString shown;
    QStringList history;
    QFileDialog::ViewMode view = QFileDialog::List;
    WhenModalOpens([&](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      QVERIFY(dialog);
      shown = dialog->directory().absolutePath();
      history = dialog->history();
      view = dialog->viewMode();
      dialog->reject();
    });
    F().N3->trigger();
    QDir::setCurrent(before);
    QFile::remove(conf);
    QCOMPARE(shown, start.path());
    QVERIFY2(!history.contains(other.path()), qPrintable(history.join(',')));
    QCOMPARE(view, QFileDialog::Detail);  // Qt's default, not the stored "List"
  }

  // Assistive technology reads what a label shows.
  void labelsReadTheirText() {
    for (QLabel* label : {F().Label1, F().Label2, F().Label3}) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
      QVERIFY(a);
      QCOMPARE(a->text(QAccessible::Name), label->text());
    }
    QCOMPARE(F().Label3->text(),
             QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
  }

  void pageOriginAndTabChains() {
    ui::TabbedNotebook* notebook = F().TabbedNotebook1;
    for (int page = 0; page < 3; ++page)
      QCOMPARE(notebook->Page(page)->mapTo(notebook, QPoint(0, 0)), QPoint(4, 24));
    QCOMPARE(F().StringGrid1->mapTo(notebook, QPoint(0, 0)), QPoint(4 + 8, 24 + 16));
    QCOMPARE(F().Edit5->mapTo(notebook, QPoint(0, 0)), QPoint(4 + 528 + 104, 24 + 40 + 56));
    QCOMPARE(F().Button3->mapTo(notebook, QPoint(0, 0)), QPoint(4 + 688 + 46, 24 + 64 + 48));

    // The focus starts on the tab row, tab order 0; Tab then walks the page shown (a hidden or
    // disabled control is passed over) and comes back to the tab row.
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTabBar* tabs = notebook->Tabs();
    QCOMPARE(QApplication::focusWidget(), tabs);
    auto chain = [&] {
      QList<QWidget*> visited;
      for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == tabs) break;
        visited << QApplication::focusWidget();
      }
      return visited;
    };
    // "Член" comes after the amount's box, as it stands below it.
    QCOMPARE(chain(), (QList<QWidget*>{F().StringGrid2, F().ComboBox2, F().Edit5, F().Edit6,
                                       F().Edit7, F().Edit8, F().Edit9}));
    F().Edit5->setText("1");  // Button2 shows and takes its place, first in its group box
    tabs->setFocus();
    QCOMPARE(chain(), (QList<QWidget*>{F().StringGrid2, F().Button2, F().ComboBox2, F().Edit5,
                                       F().Edit6, F().Edit7, F().Edit8, F().Edit9}));
    ClickTab(0);
    tabs->setFocus();
    QCOMPARE(chain(), (QList<QWidget*>{F().StringGrid1, F().Edit1, F().Edit2, F().Button1,
                                       F().Edit3, F().Edit4}));
    ClickTab(2);
    tabs->setFocus();
    QCOMPARE(chain(), (QList<QWidget*>{F().StringGrid3, F().Button3}));
  }

  // The window converts with the register's own Windows-1251 table: every byte comes back as it
  // went, and a character the code page lacks becomes one "?".
  void windowAndCoreAgreeOnEveryByte() {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    QCOMPARE(B(ui::ToCore(ui::FromCore(all))), B(all));
    QCOMPARE(ui::FromCore("\xB9\xC6\xE6"), QString("№Жж"));
    // Bytes 0x80 to 0xFF against the code page's own table, written out here (0x98, which the
    // code page leaves unassigned, stands for U+0098).
    const QString high =
        "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏђ‘’“”•–—\u0098™љ›њќћџ\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї°±Ііґµ¶·ё№є»јЅѕї"
        "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя";
    QCOMPARE(high.size(), 128);
    for (int b = 0; b < 256; ++b) {
      const QChar expected = b < 0x80 ? QChar(b) : high[b - 0x80];
      const std::string byte(1, static_cast<char>(b));
      QCOMPARE(ui::FromCore(byte), QString(expected));
      QCOMPARE(B(ui::ToCore(QString(expected))), B(byte));
      QCOMPARE(QString::fromUtf8(reg::cp1251::ToUtf8(byte)), QString(expected));
      QCOMPARE(B(reg::cp1251::FromUtf8(QString(expected).toStdString())), B(byte));
    }
    QCOMPARE(B(ui::ToCore(QString("a\u2713b") + QString::fromUcs4(U"\U0001F600") + "\x1A")),
             QByteArray("a?b?\x1A"));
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

  // The title comes from this program's own file: "test_window", or "test_window.exe" on Windows,
  // both giving "test_window".
  void titleFromTheProgramFile() {
    QCOMPARE(ui::ApplicationTitleFor(QCoreApplication::applicationFilePath()),
             QString("test_window"));
    QCOMPARE(ui::ApplicationTitleFor(QDir::toNativeSeparators("C:/Program Files/REG.EXE")),
             QString("Reg"));
  }

  void resetByClick() {
    Register("A", "B");
    ClickTab(2);
    QTest::mouseClick(F().Button3, Qt::LeftButton);
    QCOMPARE(RowOf(F().StringGrid2, 1), QStringList({"1", "A", "B", "0", "0", "0"}));
    QCOMPARE(F().StringGrid3->model()->rowCount(), 1);
  }

  // A double-click or F2 on a register row opens "Изменить запись..." (here cancelled), never an
  // editor in the cell.
  void gridsTakeNoTyping() {
    Register("A", "B");
    QStringList asked;
    F().EntryPresenter = [&](ui::EntryDialog& dialog) {
      asked << dialog.Fields[0]->text();
      return false;
    };
    QTableView* grid = F().StringGrid1;
    const QRect cell = grid->visualRect(grid->model()->index(0, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::keyClicks(grid, "zz");
    QTest::keyClick(grid, Qt::Key_F2);
    QTest::keyClicks(grid, "yy");
    QCOMPARE(asked, (QStringList{"A", "A"}));
    QCOMPARE(Cell(grid, 1, 1), QString("A"));
    QVERIFY(!grid->indexWidget(grid->model()->index(0, 1)));
    QVERIFY(grid->selectionModel()->isSelected(grid->model()->index(0, 1)));
  }

  void deadButtonAndAboutBox() {
    Register("A", "B");
    ClickTab(1);
    handlers_->clear();
    const QStringList before = RowOf(F().StringGrid2, 1);
    QSignalSpy clicks(F().Button4, &QPushButton::clicked);
    QVERIFY(F().Button4->isVisible() && !F().Button4->isEnabled());
    QTest::mouseClick(F().Button4, Qt::LeftButton);
    QCOMPARE(clicks.count(), 0);
    QCOMPARE(handlers_->count(), 0);
    QCOMPARE(RowOf(F().StringGrid2, 1), before);
    QVERIFY(!QApplication::activeModalWidget());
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

  void closingEndsTheProgramWithoutAQuestion_data() {
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("Выход") << true;
    QTest::newRow("close box") << false;
  }
  void closingEndsTheProgramWithoutAQuestion() {
    QFETCH(bool, byMenu);
    Register("unsaved", "");
    bool asked = true;
    QTimer::singleShot(0, this, [&] {
      if (byMenu) {
        F().N4->trigger();
      } else {
        F().close();
      }
      asked = QApplication::activeModalWidget() != nullptr;
    });
    QCOMPARE(QApplication::exec(), 0);  // the last window closed ends the event loop
    QVERIFY(!asked);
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
    const QString prepared = "|Сохранить в файле|Файлы базы данных |*.bd|Книга реестра и взносов|*.bdx|bd|";
    QCOMPARE(shown, QStringList({other.path() + prepared, other.path() + prepared,
                                 folder.path() + prepared + file}));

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

  // Qt's own dialog offers both types, the register file's chosen; a bare name gets the chosen
  // type's extension, and the name alone decides which kind of file is written.
  void saveThroughQtsOwnDialog_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("book");
    QTest::newRow("register file, bare name") << 0 << "ledger" << "ledger.bd" << false;
    QTest::newRow("book type, bare name") << 1 << "ledger" << "ledger.bdx" << true;
    QTest::newRow("register type, book name") << 0 << "big.BDX" << "big.BDX" << true;
    QTest::newRow("book type, register name") << 1 << "small.bd" << "small.bd" << false;
  }
  void saveThroughQtsOwnDialog() {
#ifdef Q_OS_WIN
    QSKIP(kSystemDialogOnWindows);
#endif
    QFETCH(int, type);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(bool, book);
    QTemporaryDir folder;
    const QString start = QDir::currentPath();
    QDir::setCurrent(folder.path());
    Register("Один", "");
    QString title, chosen;
    QStringList filters;
    AnswerNextFileDialog(typed, [&](QFileDialog* dialog) {
      title = dialog->windowTitle();
      filters = dialog->nameFilters();
      chosen = dialog->selectedNameFilter();
      if (type == 1) {  // as the user picks it: the type box, one down
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        QVERIFY(types);
        QTest::keyClick(types, Qt::Key_Down);
        QCOMPARE(dialog->selectedNameFilter(), filters.value(1));
      }
    });
    F().N2->trigger();
    QCOMPARE(title, QString("Сохранить в файле"));
    QCOMPARE(filters,
             QStringList({"Файлы базы данных (*.bd)", "Книга реестра и взносов (*.bdx)"}));
    QCOMPARE(chosen, filters.value(0));
    QVERIFY(failures_.isEmpty());
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{written});
    QFile file(folder.filePath(written));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(16) == QByteArray("SQLite format 3\0", 16), book);
    QCOMPARE(file.size() == 380 * 5, !book);
    QDir::setCurrent(start);
  }

  // A book keeps both tables: a freshly started window opens it to the same grids.
  void bookThroughTheWindow() {
    QTemporaryDir folder;
    Register("Сидоров", "Омск");
    Register("Кузнецов", "Тверь");
    ClickTab(1);
    F().ComboBox2->setCurrentIndex(1);
    TypeInto(F().Edit5, "2");
    TypeInto(F().Edit6, "750");
    QTest::mouseClick(F().Button2, Qt::LeftButton);
    Register("Третий", "");  // not yet in the contributions table's copy
    const QString file = folder.filePath("Книга.BDX");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return file; };
    F().N2->trigger();
    QVERIFY(failures_.isEmpty());

    auto grids = [](TForm1& f) {
      QStringList all;
      for (QTableView* grid : {f.StringGrid1, f.StringGrid2, f.StringGrid3})
        for (int r = 1; r <= grid->model()->rowCount(); ++r) all << RowOf(grid, r).join('|');
      return all;
    };
    const QStringList before = grids(F());
    QVERIFY(before.contains("2|Кузнецов|Тверь|-100|550|-300"));
    TForm1 fresh;
    fresh.ShowFailure = [this](const QString&, const QString& text) { failures_ << text; };
    fresh.OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return file; };
    fresh.N3->trigger();
    QVERIFY(failures_.isEmpty());
    QCOMPARE(grids(fresh), before);
    fresh.Core().Button1Click({"", "", "", ""});
    QCOMPARE(fresh.Core().StringGrid1.Cells(0, 4), "4");  // the numbering goes on

    // A damaged book is refused and the window keeps its tables.
    QFile damaged(folder.filePath("damaged.bdx"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a book");
    damaged.close();
    F().OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return damaged.fileName(); };
    F().N3->trigger();
    QCOMPARE(failures_, QStringList{"register|Файл не является книгой реестра (file is not a "
                                    "database)"});
    QCOMPARE(grids(F()), before);
  }

  // A book is read off the window's thread: Cancel in its progress dialog ends a slow open at once
  // wherever it is (SQLite parsing a heavy schema, reading a long text or the rows), says nothing
  // and leaves the tables as they were. The stopped reader ends by itself within a fraction of a
  // second: the next open, which waits for it, reads its book as usual.
  void cancelEndsASlowOpen_data() {
    // From the dialog's showing to the click; -1: once the dialog shows the rows being read (a
    // moment that a fixed time no longer finds on a quicker machine: the whole open takes some
    // 0.3 s here).
    QTest::addColumn<int>("afterMs");
    QTest::newRow("while SQLite parses the schema") << 100;
    QTest::newRow("while the rows are read") << -1;
  }
  void cancelEndsASlowOpen() {
    QFETCH(int, afterMs);
    static QTemporaryDir folder;
    const QString slow = folder.filePath("slow.bdx");
    if (!QFileInfo::exists(slow)) WriteAll(slow, QByteArray::fromStdString(crafted::SlowBook()));
    const QString small = folder.filePath("small.bdx");
    Register("Иванов", "Тула");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return small; };
    F().N2->trigger();
    Register("Петров", "Орёл");
    const QByteArray before = Tables(F().Core());
    F().ProgressDelayMs = 0;
    F().OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return slow; };
    QElapsedTimer clock;
    qint64 clickedAt = -1;
    WhenModalOpens([&](QWidget* w) {
      auto* dialog = qobject_cast<QProgressDialog*>(w);
      QVERIFY(dialog);
      QCOMPARE(dialog->labelText(), QString("Чтение книги…"));
      const auto click = [&, dialog] {
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
        clickedAt = clock.elapsed();
      };
      if (afterMs >= 0) {
        QTimer::singleShot(afterMs, dialog, click);
        return;
      }
      auto* watch = new QTimer(dialog);
      QObject::connect(watch, &QTimer::timeout, dialog, [watch, dialog, click] {
        if (dialog->value() <= 0) return;
        watch->stop();
        click();
      });
      watch->start(2);
    });
    clock.start();
    F().N3->trigger();
    const qint64 ended = clock.elapsed();
    QVERIFY2(clickedAt >= 0, "the open ended before Cancel was clicked: it is not slow here");
    // The whole open takes some 0.5 s to 2 s here.
    QVERIFY2(ended - clickedAt < 200, qPrintable(QString::number(ended - clickedAt) + " ms"));
    QVERIFY(failures_.isEmpty());
    QCOMPARE(Tables(F().Core()), before);
    QVERIFY(!QApplication::activeModalWidget());

    F().OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return small; };
    clock.restart();
    F().N3->trigger();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed()) + " ms"));
    QVERIFY(failures_.isEmpty());
    QCOMPARE(Cell(F().StringGrid1, 1, 1), QString("Иванов"));
    QCOMPARE(F().StringGrid1->model()->rowCount(), 2);  // the entry and the entry row
  }

  // Another window's payment met by this window's save: the grid is told the row it changed and
  // no other (no reset of the model, no redraw of every row), and shows it.
  void othersPaymentRedrawsItsRowAlone() {
    QTemporaryDir folder;
    const QString book = folder.filePath("ledger.bdx");
    for (const char* name : {"Первый", "Второй", "Третий", "Четвёртый", "Пятый"}) Register(name, "");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return book; };
    F().N2->trigger();
    TForm1 other;
    other.OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return book; };
    other.N3->trigger();
    other.Core().Button2Click("4", 0, "70");
    other.N11->trigger();
    Pay(2, 1, 10);
    QAbstractItemModel* model = F().StringGrid2->model();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    F().N11->trigger();
    QVERIFY(failures_.isEmpty());
    QCOMPARE(reset.count(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex().row(), 3);
    QCOMPARE(changed[0][1].toModelIndex().row(), 3);
    QCOMPARE(Cell(F().StringGrid2, 4, 3), QString("-30"));
    QCOMPARE(Cell(F().StringGrid2, 2, 3), QString("-90"));
    QVERIFY2(F().StatusLine1->Said().contains("операций других программ: 1"),
             qPrintable(F().StatusLine1->Said()));
  }

  // Two windows charge one month of one book: the one that saves second is asked, as its own
  // question, and on "Да" its charge is left out — the status line says so, and the window shows
  // the book with the other's charge alone; an edit of a name the other window changed meanwhile
  // is refused, naming it, with "Сохранить как..." offered.
  void twoWindowsChargeOneMonth() {
    QTemporaryDir folder;
    const QString book = folder.filePath("ledger.bdx");
    Register("Первый", "");
    Register("Второй", "");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return book; };
    F().N2->trigger();
    TForm1 other;
    other.AskQuestion = [](const QString&, const QString&) { return true; };
    other.OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return book; };
    other.N3->trigger();
    const auto charge = [](TForm1& window) {
      window.ChargePresenter = [](ui::MonthChargeDialog& dialog) {
        dialog.Month->setText("3.2026");
        return true;
      };
      window.N12->trigger();
    };
    charge(other);
    other.N11->trigger();
    charge(F());
    questions_.clear();
    F().N11->trigger();
    QVERIFY2(failures_.isEmpty(), qPrintable(failures_.join('\n')));
    QCOMPARE(questions_.size(), 1);
    QVERIFY2(questions_[0].startsWith("register|Взносы за март 2026 уже начислила другая "
                                      "программа"),
             qPrintable(questions_[0]));
    QVERIFY2(F().StatusLine1->Said().contains("«Начисление за месяц»") &&
                 F().StatusLine1->Said().contains("не сохранено: этот месяц уже начислила другая "
                                                  "программа"),
             qPrintable(F().StatusLine1->Said()));
    QCOMPARE(RowOf(F().StringGrid2, 1).mid(3), (QStringList{"-200", "-400", "-600"}));
    int charges = 0;
    for (std::size_t op = 0; op < F().Core().journal.Size(); ++op)
      charges += F().Core().journal.At(op).kind == reg::OperationKind::MonthCharge;
    QCOMPARE(charges, 1);

    // The other window renames Первый; this one, not having read it, renames him too.
    other.EntryPresenter = [](ui::EntryDialog& dialog) {
      dialog.Fields[0]->setText("Первов");
      return true;
    };
    other.N13Click(1);
    other.N11->trigger();
    F().EntryPresenter = [](ui::EntryDialog& dialog) {
      dialog.Fields[0]->setText("Перваков");
      return true;
    };
    F().N13Click(1);
    told_.clear();
    choice_ = 1;  // "Отмена"
    F().N11->trigger();
    QCOMPARE(told_.size(), 1);
    QVERIFY2(told_[0].contains("— «Изменение»") && told_[0].contains("№ 1 «Первый»") &&
                 told_[0].endsWith("|Сохранить как.../Отмена"),
             qPrintable(told_[0]));
    QCOMPARE(Cell(F().StringGrid1, 1, 1), QString("Перваков"));  // the window's own, unsaved
  }

  // A store's call after a read the user cancelled waits for that read's worker to end before it
  // begins (a save right after a cancelled open of the same book would otherwise meet its
  // reader's locks); the read's worker, asked to stop, ends by itself. Questions a call asks are
  // asked on the window's thread.
  void callAfterACancelledReadWaitsForIt() {
    ui::WindowRunner runner(&F());
    runner.DelayMs = 0;
    std::atomic<int64_t> readEnded{0}, saveBegan{0};
    QElapsedTimer clock;
    clock.start();
    WhenModalOpens([](QWidget* w) {
      auto* dialog = qobject_cast<QProgressDialog*>(w);
      QVERIFY(dialog);
      QTimer::singleShot(50, dialog, [dialog] {
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
      });
    });
    bool cancelled = false;
    try {
      runner.Run({"Чтение книги…", true, true}, [&](const ledger::Call& call) {
        while (!call.stop->Requested()) QThread::msleep(5);
        QThread::msleep(300);  // a reader takes a while to end
        readEnded = clock.nsecsElapsed();
      });
    } catch (const reg::Cancelled&) {
      cancelled = true;
    }
    QVERIFY(cancelled);
    QCOMPARE(readEnded.load(), int64_t{0});  // given up on at once
    const QThread* window = QThread::currentThread();
    const QThread* asking = nullptr;
    bool answer = false;
    runner.Ask = [&](const QString& question) {
      asking = QThread::currentThread();
      return question == "Заменить?";
    };
    runner.Run({"Сохранение книги…", true, false}, [&](const ledger::Call& call) {
      saveBegan = clock.nsecsElapsed();
      answer = call.ask("Заменить?");
    });
    QVERIFY(readEnded > 0);
    QVERIFY2(saveBegan >= readEnded, "the save began before the read it followed had ended");
    QCOMPARE(asking, window);
    QVERIFY(answer);
  }

  // The time a call waits on the user (a password typed, a question read) is not the call's: a
  // call that ends soon after the answer shows no progress dialog; one that goes on after it
  // does, once its own delay has passed again.
  void progressAfterAnAnswer() {
    struct ProgressShows : QObject {
      int shown = 0;
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<QProgressDialog*>(watched)) ++shown;
        return false;
      }
    } shows;
    qApp->installEventFilter(&shows);
    ui::WindowRunner runner(&F());
    runner.DelayMs = 150;
    runner.Secret = [](const QString&) -> std::optional<std::string> {
      QThread::msleep(400);  // typed slowly, past the delay
      return std::string("пароль");
    };
    const struct {
      int afterMs;  // how long the call goes on after the answer
      int shown;
    } cases[] = {{20, 0}, {600, 1}};
    for (const auto& c : cases) {
      shows.shown = 0;
      std::optional<std::string> given;
      runner.Run({"Чтение реестра с сервера…", true, true}, [&](const ledger::Call& call) {
        given = call.secret("Сервер просит пароль:");
        QThread::msleep(static_cast<unsigned long>(c.afterMs));
      });
      QCOMPARE(given, std::optional<std::string>("пароль"));
      QCOMPARE(shows.shown, c.shown);
    }
    qApp->removeEventFilter(&shows);
  }

  // Names of files in messages keep every character, those Windows-1251 lacks too: the copy an
  // interrupted save in place left, named before the file is opened, and the folder a save in
  // place could not keep the old contents in.
  void namesOfFilesShownAsTheyAre() {
    QTemporaryDir root;
    const QString folder = root.filePath("Zażółć 日本");
    QVERIFY(QDir(root.path()).mkpath("Zażółć 日本"));
    const QString file = folder + "/ledger.bd";
    Register("Сидоров", "Омск");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return file; };
    F().N2->trigger();
    QVERIFY(failures_.isEmpty());

    // The user's folder for kept copies: the state folder on Linux, the local application data
    // on Windows (set as wide text: the narrow calls would pass the name through the code page).
#ifdef _WIN32
    const QString stateBefore = qEnvironmentVariable("LOCALAPPDATA");
    auto setState = [](const QString& value) {
      ::SetEnvironmentVariableW(L"LOCALAPPDATA", reinterpret_cast<const wchar_t*>(value.utf16()));
    };
#else
    const QString stateBefore = qEnvironmentVariable("XDG_STATE_HOME");
    auto setState = [](const QString& value) { qputenv("XDG_STATE_HOME", value.toUtf8()); };
#endif
    setState(QDir::toNativeSeparators(folder));
    const QString keeping = folder + "/register";
    QVERIFY(QDir(folder).mkpath("register"));
    // Named after the file as the save resolves it (on Windows its full name, with backslashes).
    std::string target;
    QCOMPARE(regfile::SystemFiles().ResolveSaveTarget(file.toUtf8().toStdString(), target),
             regfile::kOk);
    const QString kept = QString::fromStdString(
        regfile::KeptName(keeping.toStdString(), target, regfile::UniquePart()));
    QFile copy(kept);
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.close();
    F().OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return file; };
    F().N3->trigger();
    QCOMPARE(failures_.size(), 1);
    QVERIFY2(QDir::fromNativeSeparators(failures_.front()).contains("«" + kept + "»"),
             qPrintable(failures_.front()));
    failures_.clear();
    QVERIFY(QFile::remove(kept));

#ifndef _WIN32
    // A file with a second name is written in place; its old contents cannot be kept where the
    // state folder should be, since a file of that name is there.
    QVERIFY(::link(QFile::encodeName(file).constData(),
                   QFile::encodeName(folder + "/second.bd").constData()) == 0);
    const QString blocked = folder + "/blocked";
    QFile plain(blocked);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    qputenv("XDG_STATE_HOME", QFile::encodeName(blocked));
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return file; };
    F().N2->trigger();
    QCOMPARE(failures_.size(), 1);
    QVERIFY2(failures_.front().contains("«" + blocked + "/register»"), qPrintable(failures_.front()));
    failures_.clear();
#endif
    setState(stateBefore);
  }

  // Saving ten entries as a .bd file is refused with a word about books.
  void tenEntriesPointToTheBook() {
    QTemporaryDir folder;
    for (int i = 0; i < 10; ++i) Register(QString::number(i), "");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return folder.filePath("ten.bd"); };
    F().N2->trigger();
    QCOMPARE(failures_, QStringList{"register|Файл вмещает не более 9 записей (в таблице 10); "
                                    "книга реестра (.bdx) вмещает любое число записей."});
    QVERIFY(QDir(folder.path()).isEmpty());
  }

  // Ctrl+C in any grid puts the selected cells on the clipboard, tab-separated, a line a row.
  void copyingCells() {
    Register("Иванов", "Тула");
    Register("Петров", "Омск");
    ClickTab(1);
    QTableView* grid = F().StringGrid2;
    grid->setFocus();
    grid->selectionModel()->select(
        QItemSelection(grid->model()->index(0, 1), grid->model()->index(1, 3)),
        QItemSelectionModel::ClearAndSelect);
    QApplication::clipboard()->clear();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("Иванов\tТула\t-100\nПетров\tОмск\t-100\n"));
    QCOMPARE(grid->model()->index(0, 1).data().toString(), QString("Иванов"));  // nothing edited

    ClickTab(0);
    F().StringGrid1->setFocus();
    F().StringGrid1->selectionModel()->select(F().StringGrid1->model()->index(1, 0),
                                              QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(F().StringGrid1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("2\n"));
  }

  // Finding a member: the row found becomes the grid's current, selected row; nothing in the
  // tables changes and no command runs. A text typed anew starts from the top, whatever row was
  // current; Enter and F3 go on from the last match. Row 6 ("Скрытов") is hidden below the
  // register's row count. A find that finds nothing leaves no row current or selected.
  void finding_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");  // the current row before, 0 for none
    QTest::addColumn<QStringList>("keys");  // "+x": x typed into the box; "click4": row 4 clicked
    QTest::addColumn<int>("found");  // 0: nothing found
    QTest::addColumn<QString>("status");
    const QStringList enter{"Enter"};
    QTest::newRow("a name part in another case") << 0 << "ИВАН" << 0 << enter << 1 << "";
    QTest::newRow("a Latin name in another case") << 0 << "smith" << 0 << enter << 4 << "";
    QTest::newRow("\"е\" finds \"ё\"") << 0 << "Петр" << 0 << enter << 2 << "";
    QTest::newRow("\"ё\" finds \"Е\"") << 0 << "пётрова" << 2 << enter << 3 << "";
    QTest::newRow("a number") << 0 << "4" << 0 << enter << 4 << "";
    QTest::newRow("a date") << 0 << "12.03" << 0 << enter << 5 << "";
    QTest::newRow("an amount on the ledger") << 1 << "550" << 0 << enter << 2 << "";
    QTest::newRow("a text only in a hidden row") << 0 << "Скрытов" << 3 << enter << 0 << "Не найдено";
    QTest::newRow("nothing found") << 1 << "Nobody" << 2 << enter << 0 << "Не найдено";
    QTest::newRow("a new text from the top, not from the current row")
        << 0 << "ов" << 3 << enter << 1 << "";
    QTest::newRow("Enter again goes on") << 0 << "ов" << 0 << QStringList{"Enter", "Enter"} << 2
                                         << "";
    QTest::newRow("round past the end") << 0 << "ов" << 0 << QStringList(5, "Enter") << 1
                                        << "Поиск продолжен с начала";
    QTest::newRow("F3 with a new text finds the first") << 0 << "ов" << 3 << QStringList{"F3"}
                                                        << 1 << "";
    QTest::newRow("F3 twice") << 0 << "ов" << 1 << QStringList{"F3", "F3"} << 2 << "";
    QTest::newRow("Shift+F3 finds the previous")
        << 0 << "ов" << 0 << QStringList{"Enter", "Enter", "Enter", "Shift+F3"} << 2 << "";
    QTest::newRow("Shift+F3 with a new text finds the last")
        << 0 << "ов" << 1 << QStringList{"Shift+F3"} << 5 << "";
    QTest::newRow("Shift+F3 round past the start")
        << 0 << "ов" << 1 << QStringList{"Enter", "Shift+F3"} << 5 << "Поиск продолжен с конца";
    QTest::newRow("a changed text starts from the top")
        << 0 << "о" << 0 << QStringList{"Enter", "Enter", "Enter", "+в", "Enter"} << 1 << "";
    QTest::newRow("F3 goes on from the match, not from a row clicked since")
        << 0 << "ов" << 0 << QStringList{"Enter", "click4", "F3"} << 2 << "";
    QTest::newRow("the box's button") << 0 << "Sm" << 0 << QStringList{"button"} << 4 << "";
  }
  void finding() {
    QFETCH(int, page);
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(QStringList, keys);
    QFETCH(int, found);
    QFETCH(QString, status);
    QCOMPARE(F().Finding().Box(), nullptr);  // made on first use
    F().Edit3->setText("Дата входа");
    Register("Иванов", "Тула");
    Register("Пётр Сидоров", "Омск");
    Register("ПЕТРОВА", "Тверь");
    Register("Smith", "London");
    F().Edit3->setText("12.03.2024");
    Register("Кузнецов", "Омск");
    Register("Скрытов", "Тула");
    ClickTab(1);
    F().ComboBox2->setCurrentIndex(1);
    TypeInto(F().Edit5, "2");
    TypeInto(F().Edit6, "750");
    QTest::mouseClick(F().Button2, Qt::LeftButton);  // row 2: -200 + 750
    // Six entries, the last hidden below the row count (as after opening a file of five).
    F().Core().StringGrid1.SetRowCount(6);
    F().Run("test", [] {});
    ClickTab(page);
    QTableView* grid = page == 0 ? F().StringGrid1 : F().StringGrid2;
    grid->setFocus();
    if (from > 0) {
      grid->selectionModel()->setCurrentIndex(grid->model()->index(from - 1, 0),
                                              QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
    } else {
      grid->selectionModel()->clear();
    }
    const QByteArray before = Tables(F().Core());
    const qsizetype ran = handlers_->size();

    QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
    ui::FindBox& find = F().Finding();
    QVERIFY(find.Box() && find.Box()->isVisible());
    QCOMPARE(QApplication::focusWidget(), find.Field());
    TypeText(find.Field(), text);
    for (const QString& key : keys) {
      if (key == "Enter") QTest::keyClick(find.Field(), Qt::Key_Return);
      if (key == "button") QTest::mouseClick(find.Box()->findChild<QPushButton*>(), Qt::LeftButton);
      if (key.startsWith("+")) {
        find.Field()->setFocus();
        find.Field()->end(false);
        TypeText(find.Field(), key.mid(1));
      }
      if (key.startsWith("click")) {
        const QRect cell = grid->visualRect(grid->model()->index(key.mid(5).toInt() - 1, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
      }
      // F3 from anywhere in the window: here from the grid.
      if (key.endsWith("F3")) {
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_F3, key.startsWith("Shift") ? Qt::ShiftModifier : Qt::NoModifier);
      }
    }
    QCOMPARE(find.Status()->text(), status);
    const int current = grid->currentIndex().isValid() ? grid->currentIndex().row() + 1 : 0;
    QCOMPARE(current, found);
    QCOMPARE(SelectedRows(grid), found ? QList<int>{found} : QList<int>{});
    QCOMPARE(Tables(F().Core()), before);
    // No command ran; but on "Бухгалтер" a find that found nothing emptied "№ строки".
    const bool unchosen = page == 1 && !found;
    QCOMPARE(handlers_->size(), ran + (unchosen ? 1 : 0));
    if (unchosen) QCOMPARE(handlers_->last().at(0).toString(), QString("Edit5Change"));
    QCOMPARE(F().Edit5->text(), unchosen ? QString() : QString("2"));
    QCOMPARE(F().TabbedNotebook1->PageIndex(), page);
  }

  // Ctrl+F and F3 belong to the window: typed in a digit field they reach no key filter and leave
  // the field as it was. Esc closes the box, the focus goes to the grid, the text stays.
  void findKeysInADigitField() {
    Register("Иванов", "Тула");
    ClickTab(1);
    TypeInto(F().Edit5, "12");
    const qsizetype ran = handlers_->size();
    QTest::keyClick(F().Edit5, Qt::Key_F, Qt::ControlModifier);
    ui::FindBox& find = F().Finding();
    QVERIFY(find.Box()->isVisible());
    QCOMPARE(F().Edit5->text(), QString("12"));
    TypeText(find.Field(), "иван");
    F().Edit5->setFocus();
    QTest::keyClick(F().Edit5, Qt::Key_F3);
    QTest::keyClick(F().Edit5, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(F().Edit5->text(), QString("12"));
    QCOMPARE(handlers_->size(), ran);  // no Edit5Change, no other command
    QCOMPARE(F().StringGrid2->currentIndex().row(), 0);
    QCOMPARE(find.Field()->accessibleName(), QString("Найти"));
    QCOMPARE(find.Box()->findChild<QPushButton*>()->accessibleName(), QString("Найти далее"));

    find.Field()->setFocus();
    QTest::keyClick(find.Field(), Qt::Key_Escape);
    QVERIFY(!find.Box()->isVisible());
    QCOMPARE(QApplication::focusWidget(), F().StringGrid2);
    QTest::keyClick(F().StringGrid2, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(find.Field()->text(), QString("иван"));  // kept while the program runs
    QCOMPARE(find.Field()->selectedText(), QString("иван"));
  }

  void copiedTextQuotesWhatSpreadsheetsWouldSplit() {
    QStandardItemModel model(2, 3);
    const QStringList texts = {"plain", "tab\there", "say \"hi\"", "", "line\nbreak", "x"};
    for (int i = 0; i < 6; ++i) model.setItem(i / 3, i % 3, new QStandardItem(texts[i]));
    QModelIndexList all;
    for (int i = 0; i < 6; ++i) all << model.index(i / 3, i % 3);
    QCOMPARE(ui::CopiedText(all),
             QString("plain\t\"tab\there\"\t\"say \"\"hi\"\"\"\n\t\"line\nbreak\"\tx\n"));
    // Cells left out of a selection leave their place empty.
    QCOMPARE(ui::CopiedText({model.index(0, 0), model.index(1, 2)}), QString("plain\t\t\n\t\tx\n"));
  }

  // The journal page: the lines, newest last, and the filters by member and by period. A
  // filter runs no command and changes nothing in the tables.
  void journalPageLinesAndFilters() {
    StopTheClock();
    Register("Иванов", "Тула");
    Register("Пётр Сидоров", "Омск");
    Pay(2, 2, 250);
    ClickTab(3);
    QTableView* grid = F().JournalPage1->Grid;
    QVERIFY(grid->isVisible());
    QCOMPARE(grid->accessibleName(), QString("Журнал"));
    QCOMPARE(Headers(grid), QStringList({"Дата и время", "№", "Ф.И.О.", "Операция", "Взнос",
                                         "Сумма", "Сальдо", "Отметка", "Дата", "Примечание"}));
    // The day the money counts on is shown first.
    QCOMPARE(grid->horizontalHeader()->logicalIndex(0), int{reg::JournalLines::kDate});
    QCOMPARE(grid->model()->rowCount(), 7);
    QCOMPARE(RowOf(grid, 1), QStringList({"14.03.2026 10:00", "1", "Иванов", "Начисление",
                                          "Взнос 1", "-100", "-100", "", "14.03.2026", ""}));
    QCOMPARE(RowOf(grid, 7), QStringList({"14.03.2026 10:00", "2", "Пётр Сидоров", "Взнос",
                                          "Взнос 2", "+250", "50", "", "14.03.2026", ""}));
    QCOMPARE(F().JournalPage1->Note->text(), QString("Строк: 7"));
    // A line added while the page is shown joins at the end.
    F().Core().Button2Click("1", 0, "5");
    F().Run("test", [] {});
    QCOMPARE(Cell(grid, 8, 5), QString("+5"));

    const QByteArray tables = Tables(F().Core());
    const qsizetype ran = handlers_->size();
    auto shownNames = [&] {
      QStringList names;
      for (int r = 1; r <= grid->model()->rowCount(); ++r) names << Cell(grid, r, 1) + Cell(grid, r, 5);
      return names;
    };
    TypeAny(F().JournalPage1->Member, "ПЕТР");  // "е" finds "ё"
    QCOMPARE(shownNames(), QStringList({"2-100", "2-200", "2-300", "2+250"}));
    QCOMPARE(F().JournalPage1->Note->text(), QString("Показано строк: 4 из 8"));
    TypeAny(F().JournalPage1->Member, "1");  // a number
    QCOMPARE(shownNames(), QStringList({"1-100", "1-200", "1-300", "1+5"}));
    TypeAny(F().JournalPage1->Member, "Иван✓");  // no name of the register holds "✓"
    QCOMPARE(grid->model()->rowCount(), 0);
    TypeAny(F().JournalPage1->Member, "");
    TypeInto(F().JournalPage1->From, "14.03.2026");
    TypeInto(F().JournalPage1->To, "14.3.26");
    QCOMPARE(grid->model()->rowCount(), 8);
    TypeInto(F().JournalPage1->From, "15.03.2026");
    QCOMPARE(grid->model()->rowCount(), 0);
    QCOMPARE(F().JournalPage1->Note->text(), QString("Показано строк: 0 из 8"));
    // A date not understood is said so, and that end of the period stays open.
    TypeInto(F().JournalPage1->To, "32.03.2026");
    QCOMPARE(F().JournalPage1->Note->text(),
             QString("Дата «32.03.2026» не понята: пишите дд.мм.гггг"));
    TypeInto(F().JournalPage1->From, "");
    QCOMPARE(grid->model()->rowCount(), 8);
    QCOMPARE(Tables(F().Core()), tables);
    QCOMPARE(handlers_->size(), ran);

    // Tab walks the filter fields, the button and the grid, and comes back to the tab row.
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTabBar* tabs = F().TabbedNotebook1->Tabs();
    tabs->setFocus();
    QList<QWidget*> visited;
    for (int i = 0; i < 10; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      if (QApplication::focusWidget() == tabs) break;
      visited << QApplication::focusWidget();
    }
    ui::JournalPage& page = *F().JournalPage1;
    QCOMPARE(visited, (QList<QWidget*>{page.Member, page.From, page.To, page.ReverseButton, grid}));

    // Ctrl+F on this page goes to the member field.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), F().JournalPage1->Member);
    QVERIFY(!F().Finding().Box() || F().Finding().Box()->isHidden());
  }

  // Switching to or from the journal page runs the mirror copy, as every switch does; the copy
  // appends nothing to the journal.
  void mirrorCopyToAndFromTheJournal() {
    Register("Иванов", "Тула");
    const std::size_t operations = F().Core().journal.Size();
    handlers_->clear();
    ClickTab(3);
    QCOMPARE(Ran("TabbedNotebook1Change"), 1);
    QCOMPARE(Cell(F().StringGrid2, 1, 1), QString("Иванов"));
    F().Core().StringGrid1.SetCells(1, 1, reg::cp1251::FromUtf8("Петров"));
    ClickTab(1);
    QCOMPARE(Ran("TabbedNotebook1Change"), 2);
    QCOMPARE(Cell(F().StringGrid2, 1, 1), QString("Петров"));
    QCOMPARE(F().Core().journal.Size(), operations);
  }

  // "Сторно" from the page's button or the line's context menu: the question names the
  // operation; an operation that cannot be reversed is refused unasked.
  void reverseFromThePage_data() {
    QTest::addColumn<QStringList>("before");  // registrations ("reg name"), amounts ("pay row c n")
    QTest::addColumn<int>("line");            // the journal line chosen, 0 for none
    QTest::addColumn<bool>("byMenu");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("question");  // empty: none asked
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("entries");  // the register's names after
    QTest::addColumn<QString>("amounts");      // row 1's contributions after
    const QString reverse = "\n\nВ журнал добавится сторно: суммы, которые изменила операция, "
                            "вернутся обратно, а сама она останется в журнале с отметкой "
                            "«сторнирована».";
    QTest::newRow("an amount added, by the button")
        << QStringList{"reg Иванов", "pay 1 1 150"} << 4 << false << true
        << "Сторнировать операцию «Взнос» № 1 Иванов, Взнос 1, сумма +150, 14.03.2026 10:00?" +
               reverse
        << "" << QStringList{"Иванов"} << "-100|-200|-300";
    QTest::newRow("an amount added, by the context menu")
        << QStringList{"reg Иванов", "pay 1 1 150"} << 4 << true << true
        << "Сторнировать операцию «Взнос» № 1 Иванов, Взнос 1, сумма +150, 14.03.2026 10:00?" +
               reverse
        << "" << QStringList{"Иванов"} << "-100|-200|-300";
    QTest::newRow("answered no")
        << QStringList{"reg Иванов", "pay 1 1 150"} << 4 << false << false
        << "Сторнировать операцию «Взнос» № 1 Иванов, Взнос 1, сумма +150, 14.03.2026 10:00?" +
               reverse
        << "" << QStringList{"Иванов"} << "50|-200|-300";
    QTest::newRow("a registration taken back")
        << QStringList{"reg Иванов", "reg Петров"} << 5 << true << true
        << "Отменить регистрацию: «Начисление» № 2 Петров, сумма -600, 14.03.2026 10:00?\n\n"
           "Запись будет удалена из реестра, а её начисление сторнировано в журнале."
        << "" << QStringList{"Иванов"} << "-100|-200|-300";
    QTest::newRow("a registration whose row changed later")
        << QStringList{"reg Иванов", "pay 1 1 150"} << 2 << false << true
        << "Сторнировать операцию «Начисление» № 1 Иванов, сумма -600, 14.03.2026 10:00?\n\n"
           "Начисление будет сторнировано, а запись останется в реестре."
        << "" << QStringList{"Иванов"} << "150|0|0";
    QTest::newRow("a reversal")
        << QStringList{"reg Иванов", "pay 1 1 150", "reverse 1"} << 5 << false << true << ""
        << "register|Сторно не сторнируется: проведите операцию заново." << QStringList{"Иванов"}
        << "-100|-200|-300";
    QTest::newRow("reversed already")
        << QStringList{"reg Иванов", "pay 1 1 150", "reverse 1"} << 4 << true << true << ""
        << "register|Операция уже сторнирована." << QStringList{"Иванов"} << "-100|-200|-300";
    QTest::newRow("no line chosen")
        << QStringList{"reg Иванов"} << 0 << false << true << ""
        << "register|Выберите в журнале строку операции, которую сторнировать."
        << QStringList{"Иванов"} << "-100|-200|-300";
  }
  void reverseFromThePage() {
    QFETCH(QStringList, before);
    QFETCH(int, line);
    QFETCH(bool, byMenu);
    QFETCH(bool, answer);
    QFETCH(QString, question);
    QFETCH(QString, failure);
    QFETCH(QStringList, entries);
    QFETCH(QString, amounts);
    StopTheClock();
    for (const QString& step : before) {
      const QStringList w = step.split(' ');
      if (w[0] == "reg") Register(w[1], "");
      if (w[0] == "pay") Pay(w[1].toInt(), w[2].toInt(), w[3].toInt());
      if (w[0] == "reverse") F().Core().Reverse(w[1].toULongLong());
    }
    ClickTab(3);
    const int lines = F().JournalPage1->Grid->model()->rowCount();
    const std::size_t operations = F().Core().journal.Size();
    if (line > 0) PickLine(line);
    answer_ = answer;
    handlers_->clear();
    if (byMenu) {
      ReverseByContextMenu();
    } else {
      QTest::mouseClick(F().JournalPage1->ReverseButton, Qt::LeftButton);
    }
    QCOMPARE(Ran("ReverseClick"), 1);
    QCOMPARE(questions_, question.isEmpty() ? QStringList() : QStringList{"Сторно|" + question});
    QCOMPARE(failures_, failure.isEmpty() ? QStringList() : QStringList{failure});
    QStringList names;
    for (int r = 1; r <= F().StringGrid1->model()->rowCount() - 1; ++r) names << Cell(F().StringGrid1, r, 1);
    QCOMPARE(names, entries);
    QCOMPARE(QStringList({Cell(F().StringGrid2, 1, 3), Cell(F().StringGrid2, 1, 4),
                          Cell(F().StringGrid2, 1, 5)}).join('|'),
             amounts);
    const bool reversed = failure.isEmpty() && answer;
    QCOMPARE(F().Core().journal.Size(), operations + reversed);
    QTableView* grid = F().JournalPage1->Grid;
    if (reversed) {
      // The operation is marked; the reversal's last line is the current one.
      QCOMPARE(Cell(grid, line, 7), QString("сторнирована"));
      QVERIFY(Cell(grid, grid->model()->rowCount(), 3).startsWith("Сторно: "));
      QCOMPARE(grid->currentIndex().row(), grid->model()->rowCount() - 1);
    } else {
      QCOMPARE(grid->model()->rowCount(), lines);
    }
  }

  // The real question box: "Да" and "Нет", "Нет" chosen unless the user picks "Да".
  void realQuestionBox() {
    TForm1 fresh;
    fresh.show();
    QStringList buttons;
    QString text;
    WhenModalOpens([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      text = box->text();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    QVERIFY(!fresh.AskQuestion("Сторно", "Сторнировать?"));
    QCOMPARE(text, QString("Сторнировать?"));
    buttons.sort();
    QCOMPARE(buttons, QStringList({"Да", "Нет"}));
  }

  // Ctrl+Z outside a text field undoes the newest operation not yet reversed, then the one
  // before. A registration whose row changed after it is refused in the failure box; with
  // nothing left to undo the item is disabled and Ctrl+Z does nothing.
  void undoStepsBackThroughTheWindow() {
    QVERIFY(!F().UndoItem->isEnabled());
    Register("Иванов", "Тула");
    Pay(1, 1, 150);
    Register("Петров", "Омск");
    ClickTab(1);
    QVERIFY(F().UndoItem->isEnabled());
    F().StringGrid2->setFocus();
    CtrlZ();  // Петров's registration, taken back whole
    QCOMPARE(F().StringGrid1->model()->rowCount(), 2);
    QCOMPARE(F().StringGrid2->model()->rowCount(), 1);
    QCOMPARE(RowOf(F().StringGrid2, 1), QStringList({"1", "Иванов", "Тула", "50", "-200", "-300"}));
    F().ComboBox2->setFocus();  // a chooser is no text field
    CtrlZ();
    QCOMPARE(RowOf(F().StringGrid2, 1), QStringList({"1", "Иванов", "Тула", "-100", "-200", "-300"}));
    QVERIFY(failures_.isEmpty());

    const QByteArray tables = Tables(F().Core());
    CtrlZ();
    QCOMPARE(failures_, QStringList{"register|Регистрацию № 1 уже не отменить: она сохранена или "
                                    "её строку изменили после неё. Её начисление можно "
                                    "сторнировать на странице «Журнал»."});
    QCOMPARE(Tables(F().Core()), tables);
    QCOMPARE(F().Core().journal.Size(), std::size_t{5});

    // Its dues reversed from the journal, nothing is left to undo.
    F().Core().Reverse(0);
    F().Run("test", [] {});
    QVERIFY(!F().UndoItem->isEnabled());
    failures_.clear();
    const std::size_t operations = F().Core().journal.Size();
    CtrlZ();
    QVERIFY(failures_.isEmpty());
    QCOMPARE(F().Core().journal.Size(), operations);
    QCOMPARE(Ran("UndoItemClick"), 3);

    // The menu item does the same.
    Register("Сидоров", "");
    F().UndoItem->trigger();
    QCOMPARE(F().StringGrid1->model()->rowCount(), 2);
    QCOMPARE(F().Core().journal.Size(), operations + 2);
  }

  // In a text field Ctrl+Z belongs to the field while it has typing of its own to undo: it undoes
  // that, and no operation is undone. In a field with nothing of its own to undo (its text set by
  // the program) it undoes the last operation, as in a grid.
  void ctrlZInATextField_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("typed");    // "c" (or "2") typed after the text was set
    QTest::addColumn<QString>("text");  // the field's text after Ctrl+Z
    QTest::newRow("Ф.И.О.") << "Edit1" << true << "ab";
    QTest::newRow("the find box") << "find" << true << "ab";
    QTest::newRow("the journal's member") << "member" << true << "ab";
    QTest::newRow("the journal's period") << "from" << true << "ab";
    QTest::newRow("№ строки, a digit field") << "Edit5" << true << "1";
    QTest::newRow("Сумма, a digit field") << "Edit6" << true << "1";
    QTest::newRow("Член") << "Edit7" << true << "ab";
    QTest::newRow("Ф.И.О., nothing typed") << "Edit1" << false << "ab";
    QTest::newRow("the find box, nothing typed") << "find" << false << "ab";
    QTest::newRow("№ строки, nothing typed") << "Edit5" << false << "1";
    QTest::newRow("Сумма, nothing typed") << "Edit6" << false << "1";
  }
  void ctrlZInATextField() {
    QFETCH(QString, field);
    QFETCH(bool, typed);
    QFETCH(QString, text);
    Register("Иванов", "Тула");
    Register("Петров", "Омск");
    QLineEdit* edit = nullptr;
    if (field == "Edit1") {
      ClickTab(0);
      edit = F().Edit1;
    } else if (field.startsWith("Edit")) {
      ClickTab(1);
      edit = field == "Edit5" ? F().Edit5 : field == "Edit6" ? F().Edit6 : F().Edit7;
    } else if (field == "find") {
      ClickTab(1);
      F().Finding().Open();
      edit = F().Finding().Field();
    } else {
      ClickTab(3);
      edit = field == "member" ? F().JournalPage1->Member : F().JournalPage1->From;
    }
    const bool digits = field == "Edit5" || field == "Edit6";
    edit->setText(digits ? "1" : "ab");
    edit->setFocus();
    edit->end(false);
    if (typed) {
      QTest::keyClick(edit, digits ? Qt::Key_2 : Qt::Key_C);
      QCOMPARE(edit->text(), digits ? QString("12") : QString("abc"));
    }
    const QByteArray tables = Tables(F().Core());
    handlers_->clear();
    CtrlZ();
    QCOMPARE(edit->text(), text);
    QCOMPARE(Ran("UndoItemClick"), typed ? 0 : 1);
    // Undone, Петров's registration leaves the register; the journal keeps it, reversed.
    QCOMPARE(F().Core().StringGrid1.RowCount(), typed ? 4 : 3);
    QCOMPARE(F().Core().journal.Size(), std::size_t{typed ? 2u : 3u});
    if (typed) QCOMPARE(Tables(F().Core()), tables);
  }

  // A registration typed twice by mistake: Ctrl+Z takes the second back, entry and charge, and
  // the tables are as before it; the journal keeps both, the charge marked.
  void duplicateRegistrationTakenBack() {
    Register("Иванов", "Тула");
    ClickTab(1);
    const QByteArray once = Tables(F().Core());
    Register("Иванов", "Тула");
    ClickTab(1);  // the mirror copy writes the duplicate into the contributions table too
    QCOMPARE(F().StringGrid2->model()->rowCount(), 2);
    F().StringGrid2->setFocus();
    CtrlZ();
    QVERIFY(failures_.isEmpty());
    QCOMPARE(Tables(F().Core()), once);
    QCOMPARE(F().StringGrid2->model()->rowCount(), 1);
    ClickTab(3);
    QTableView* grid = F().JournalPage1->Grid;
    QCOMPARE(grid->model()->rowCount(), 9);
    for (int r = 4; r <= 6; ++r) QCOMPARE(Cell(grid, r, 7), QString("сторнирована"));
    QVERIFY(Cell(grid, 7, 3).startsWith("Сторно: Начисление от "));
    Register("Петров", "");
    QCOMPARE(Cell(F().StringGrid1, 2, 0), QString("2"));  // the numbering goes on from the first
  }

  // Opening a .bd file is a line of the journal with the file's name; a book opened leaves the
  // journal leading to its balances, and nothing before it to undo.
  void opensInTheJournal() {
    QTemporaryDir folder;
    const QString start = QDir::currentPath();
    Register("Сидоров", "Омск");
    Pay(1, 2, 700);
    const QString records = folder.filePath("ledger.bd");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return records; };
    F().N2->trigger();
    F().OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return records; };
    F().N3->trigger();
    QVERIFY(failures_.isEmpty());
    ClickTab(3);
    QTableView* grid = F().JournalPage1->Grid;
    const int last = grid->model()->rowCount();
    QCOMPARE(last, 5);
    QCOMPARE(Cell(grid, last, 3), QString("Открыт файл «ledger.bd»"));
    QCOMPARE(grid->model()->index(last - 1, 3).data(Qt::ToolTipRole).toString(), records);

    const QString book = folder.filePath("ledger.bdx");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return book; };
    F().N2->trigger();
    TForm1 fresh;
    fresh.ShowFailure = [this](const QString&, const QString& text) { failures_ << text; };
    fresh.OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return book; };
    fresh.N3->trigger();
    QDir::setCurrent(start);
    QVERIFY(failures_.isEmpty());
    const reg::Table led = fresh.Core().JournalBalances();
    for (int c = 0; c < 3; ++c)
      QCOMPARE(led.Cells(c, 1), fresh.Core().StringGrid2.Cells(c + 3, 1));
    QCOMPARE(fresh.Core().StringGrid2.Cells(4, 1), "500");
    QVERIFY(!fresh.UndoItem->isEnabled());
    QVERIFY(fresh.JournalPage1->Grid->model()->rowCount() > 0);
  }

  // What a save asks and tells through the window. A .bd file another program saved since the
  // window saved it: asked whether to replace it, kept on "Нет" without a failure. A book others
  // changed meanwhile: saved with their changes, the window showing the book and saying so on its
  // status line. A
  // book that no longer takes the window's amount: the offer of "Сохранить как..." or "Отмена",
  // nothing written on "Отмена", a new book on "Сохранить как...".
  void savesAskAndTell() {
    QTemporaryDir folder;
    const QSize size = F().size();
    const QString start = QDir::currentPath();
    Register("Сидоров", "Омск");
    Register("Козлов", "Тула");
    Pay(1, 1, 700);
    const QString records = folder.filePath("ledger.bd");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return records; };
    F().N2->trigger();
    WriteAll(records, ReadAll(records).replace("Omsk", "x").append('\0'));  // another program's
    const QByteArray theirs = ReadAll(records);
    answer_ = false;
    F().N2->trigger();
    QCOMPARE(questions_, QStringList{"register|Файл изменён другой программой после открытия: "
                                     "заменить его?"});
    QCOMPARE(ReadAll(records), theirs);

    const QString book = folder.filePath("ledger.bdx");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return book; };
    F().N2->trigger();
    auto tool = [&](const char* sql) {
      sqlite3* db = nullptr;
      regfile::sqlite::Load().open_v2(book.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
      QCOMPARE(regfile::sqlite::Load().exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
      regfile::sqlite::Load().close_v2(db);
    };
    tool("UPDATE entries SET contribution_2 = 55 WHERE row = 2");
    Pay(1, 1, 10);
    F().N2->trigger();
    QCOMPARE(told_, QStringList());  // said on the status line, not in a box
    QCOMPARE(F().StatusLine1->Said(),
             "Сохранено в «ledger.bdx»; книгу меняли и другие программы, их изменения сохранены "
             "тоже (ячеек, изменённых другими программами: 1); таблицы показывают книгу такой, "
             "какая она теперь");
    QCOMPARE(F().Core().StringGrid2.Cells(4, 2), "55");
    // A message longer than the line leaves the window's size as it was: the line shows what
    // fits, ending in "…", and the whole text in its tooltip.
    QApplication::processEvents();
    QCOMPARE(F().size(), size);
    QVERIFY(F().StatusLine1->width() <= F().width());

    // Opened through the window (read on a thread of its own): the window's book too, so a save
    // after another program's change takes that change in rather than writing the book anew.
    F().OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return book; };
    F().N3->trigger();
    tool("UPDATE entries SET contribution_3 = 33 WHERE row = 2");
    Pay(1, 1, 5);
    F().N2->trigger();
    QCOMPARE(F().Core().StringGrid2.Cells(5, 2), "33");
    QVERIFY(F().StatusLine1->Said().contains("ячеек, изменённых другими программами: 1"));

    tool("UPDATE entries SET id = randomblob(16) WHERE row = 1");  // another member there now
    Pay(1, 1, 20);
    const QByteArray before = ReadAll(book);
    told_.clear();
    choice_ = 1;  // "Отмена"
    F().N2->trigger();
    QCOMPARE(told_.size(), 1);
    QVERIFY2(told_[0].startsWith("Книга не сохранена: её изменила другая программа"), qPrintable(told_[0]));
    QVERIFY(told_[0].endsWith("|Сохранить как.../Отмена"));
    QCOMPARE(ReadAll(book), before);
    const QString copy = folder.filePath("copy.bdx");
    choice_ = 0;  // "Сохранить как..."
    int shown = 0;
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return ++shown == 1 ? book : copy; };
    F().N2->trigger();
    QDir::setCurrent(start);
    QCOMPARE(shown, 2);
    QVERIFY(QFileInfo::exists(copy));
    QCOMPARE(ReadAll(book), before);
    QVERIFY(failures_.isEmpty());
  }

  // Past half a second the progress dialog shows and the window is painted meanwhile.
  void slowCommandsShowProgress() {
    ui::ProgressShown progress(&F(), "Чтение книги…");
    progress(1, 10);
    QVERIFY(!progress.Shown());
    QTest::qSleep(ui::ProgressShown::kDelayMs + 50);
    progress(5, 10);
    QVERIFY(progress.Shown());
    auto* dialog = F().findChild<QProgressDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->value(), 500);
    QCOMPARE(dialog->labelText(), QString("Чтение книги…"));
  }

  // An open's dialog has a Cancel button: pressed, the next report raises Cancelled. A save's has
  // none.
  void openingIsCancelled() {
    for (const auto stop : {ui::ProgressShown::Stop::Never, ui::ProgressShown::Stop::OnCancel}) {
      ui::ProgressShown progress(&F(), "Чтение книги…", stop);
      QTest::qSleep(ui::ProgressShown::kDelayMs + 50);
      progress(5, 10);
      QVERIFY(progress.Shown());
      QProgressDialog* dialog = nullptr;
      for (auto* d : F().findChildren<QProgressDialog*>())
        if (d->isVisible()) dialog = d;
      QVERIFY(dialog);
      auto* cancel = dialog->findChild<QPushButton*>();
      QCOMPARE(cancel != nullptr, stop == ui::ProgressShown::Stop::OnCancel);
      if (!cancel) continue;
      QCOMPARE(cancel->text(), QString("Отмена"));
      QTest::mouseClick(cancel, Qt::LeftButton);
      QVERIFY_THROWS_EXCEPTION(reg::Cancelled, progress(6, 10));
    }
  }

  // "Член": typing lists the members the text names — the row of that number, names beginning
  // with it, names containing it, then the places under a line of their own — with the balance of
  // the contribution chosen; Up, Down, Enter and a click choose, and the row goes into "№ строки"
  // through the field, the focus on to "Сумма". Typing there empties "№ строки" first: the member
  // chosen before is chosen no more.
  void memberChosenFromTheList_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("contribution");  // item of the chooser
    QTest::addColumn<QStringList>("keys");  // "click2": line 2 of the list clicked
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("row");     // "№ строки" after
    QTest::addColumn<QString>("member");  // "Член" after
    QTest::addColumn<bool>("listed");     // the list shown after
    const QStringList ivanov = {"3|Иванов И. И.|Омск|-100", "5|Иванова А. П.|Курск|-100",
                                "Совпадения в «Откуда»:", "1|Козлов П. С.|Иваново|-100"};
    const QStringList none;
    QTest::newRow("names beginning with it first, places last")
        << "иванов" << 0 << none << ivanov << "" << "иванов" << true;
    QTest::newRow("Enter chooses the first") << "иванов" << 0 << QStringList{"Enter"} << ivanov
                                             << "3" << "Иванов И. И." << false;
    QTest::newRow("Down, Enter: the second") << "иванов" << 0 << QStringList{"Down", "Enter"}
                                             << ivanov << "5" << "Иванова А. П." << false;
    QTest::newRow("Down past the places' line")
        << "иванов" << 0 << QStringList{"Down", "Down", "Enter"} << ivanov << "1"
        << "Козлов П. С." << false;
    QTest::newRow("Down at the last line stays")
        << "иванов" << 0 << QStringList{"Down", "Down", "Down", "Down", "Enter"} << ivanov << "1"
        << "Козлов П. С." << false;
    QTest::newRow("Up at the first line stays") << "иванов" << 0 << QStringList{"Up", "Enter"}
                                                << ivanov << "3" << "Иванов И. И." << false;
    QTest::newRow("a click chooses") << "иванов" << 0 << QStringList{"click3"} << ivanov << "1"
                                     << "Козлов П. С." << false;
    QTest::newRow("a click on the places' line chooses nothing")
        << "иванов" << 0 << QStringList{"click2"} << ivanov << "" << "иванов" << true;
    QTest::newRow("a surname before a patronymic")
        << "степанов" << 0 << QStringList{"Enter"}
        << QStringList{"4|Степанов Е. А.|Тверь|-100", "2|Киселёва Анна Степановна|Тула|-100"}
        << "4" << "Степанов Е. А." << false;
    QTest::newRow("a row number") << "4" << 0 << QStringList{"Enter"}
                                  << QStringList{"4|Степанов Е. А.|Тверь|-100"} << "4"
                                  << "Степанов Е. А." << false;
    QTest::newRow("\"е\" for \"ё\", capitals") << "КИСЕЛЕ" << 0 << QStringList{"Enter"}
                                               << QStringList{"2|Киселёва Анна Степановна|Тула|-100"}
                                               << "2" << "Киселёва Анна Степановна" << false;
    QTest::newRow("the balance of the contribution chosen")
        << "степанов е" << 2 << none << QStringList{"4|Степанов Е. А.|Тверь|-300"} << ""
        << "степанов е" << true;
    QTest::newRow("nothing found: Enter chooses nothing")
        << "петров" << 0 << QStringList{"Enter"} << QStringList{"Не найдено"} << ""
        << "петров" << true;
    QTest::newRow("a character the tables cannot hold") << "Иван€" << 0 << none
                                                        << QStringList{"Не найдено"} << ""
                                                        << "Иван€" << true;
    QTest::newRow("Esc hides the list, the text stays")
        << "иванов" << 0 << QStringList{"Esc"} << ivanov << "" << "иванов" << false;
    QTest::newRow("Down brings it back, Enter chooses")
        << "иванов" << 0 << QStringList{"Esc", "Down", "Enter"} << ivanov << "3"
        << "Иванов И. И." << false;
    QTest::newRow("the text deleted: the list goes")
        << "ив" << 0 << QStringList{"Back", "Back"} << ivanov << "" << "" << false;
  }
  void memberChosenFromTheList() {
    QFETCH(QString, text);
    QFETCH(int, contribution);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, lines);
    QFETCH(QString, row);
    QFETCH(QString, member);
    QFETCH(bool, listed);
    RegisterClub();
    F().ComboBox2->setCurrentIndex(contribution);
    TypeInto(F().Edit5, "2");
    QCOMPARE(F().Edit7->text(), QString("Киселёва Анна Степановна"));
    const QByteArray tables = Tables(F().Core());
    TypeAny(F().Edit7, text);
    QCOMPARE(F().Edit5->text(), QString());  // the member chosen before, chosen no more
    QCOMPARE(MemberLines(), lines);
    QCOMPARE(F().MemberChooser1->List->model()->headerData(3, Qt::Horizontal).toString(),
             QString("Взнос %1").arg(contribution + 1));
    for (const QString& key : keys) {
      if (key == "Enter") QTest::keyClick(F().Edit7, Qt::Key_Return);
      if (key == "Down") QTest::keyClick(F().Edit7, Qt::Key_Down);
      if (key == "Up") QTest::keyClick(F().Edit7, Qt::Key_Up);
      if (key == "Esc") QTest::keyClick(F().Edit7, Qt::Key_Escape);
      if (key == "Back") QTest::keyClick(F().Edit7, Qt::Key_Backspace);
      if (key.startsWith("click")) ClickMemberLine(key.mid(5).toInt());
    }
    QCOMPARE(F().Edit5->text(), row);
    QCOMPARE(F().Edit7->text(), member);
    QCOMPARE(F().MemberChooser1->List->isVisible(), listed);
    // A member chosen goes on to the amount, ready to be typed over.
    QCOMPARE(QApplication::focusWidget(), row.isEmpty() ? F().Edit7 : F().Edit6);
    QCOMPARE(F().MemberChooser1->NamesOneMember(), !row.isEmpty() || member.isEmpty());
    QCOMPARE(Tables(F().Core()), tables);
    QVERIFY(failures_.isEmpty());
  }

  // The ways of booking money wrongly met in a treasurer's first hour, done as the treasurer did
  // them, and what is booked now ("Взнос 1" of the club's five rows, all at -100 before). Steps:
  // "click X" (Член, Сумма, the add button, or a row of the grid), "type X" (into the focus),
  // keys (^A is Ctrl+A).
  void trapsOfTheFirstHour_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("cells");  // "Взнос 1" of rows 1 to 5 after
    QTest::addColumn<QString>("said");   // the status line after
    QTest::addColumn<QString>("amount");  // "Сумма" after
    const QString nothing = "-100 -100 -100 -100 -100";
    QTest::newRow("Ctrl+A in Сумма, the amount retyped after an undone booking")
        << QStringList{"click Член", "type степанов", "Enter", "type 1000", "Enter", "^Z",
                       "click Сумма", "^A", "type 100", "Enter"}
        << "-100 -100 -100 0 -100" << "№ 4 Степанов Е. А.: Взнос 1 +100, остаток 0" << "100";
    QTest::newRow("the same from the grid")
        << QStringList{"click row 4", "Enter", "type 1000", "Enter", "^Z", "^A", "type 100",
                       "Enter"}
        << "-100 -100 -100 0 -100" << "№ 4 Степанов Е. А.: Взнос 1 +100, остаток 0" << "100";
    QTest::newRow("Ctrl+Z right after a booking undoes it")
        << QStringList{"click Член", "type степанов", "Enter", "type 150", "Enter", "^Z"}
        << nothing << "Отменена операция «Взнос» № 4 Степанов Е. А., Взнос 1, сумма +150, 14.03.2026 10:00"
        << "150";
    QTest::newRow("Ctrl+Z after a booking from the grid")
        << QStringList{"click row 4", "Enter", "type 150", "Enter", "^Z"} << nothing
        << "Отменена операция «Взнос» № 4 Степанов Е. А., Взнос 1, сумма +150, 14.03.2026 10:00"
        << "150";
    QTest::newRow("Ctrl+Z after typing more undoes the typing")
        << QStringList{"click row 4", "Enter", "type 150", "Enter", "type 5", "^Z"}
        << "-100 -100 -100 50 -100" << "№ 4 Степанов Е. А.: Взнос 1 +150, остаток 50" << "150";
    QTest::newRow("a find that finds nothing, Esc, Enter, the amount, Enter")
        << QStringList{"click row 3", "^F", "type Nobody", "Enter", "Esc", "Enter", "type 200",
                       "Enter"}
        << nothing << "Выберите члена из списка" << "200";
    QTest::newRow("a find of a surname that is also a place")
        << QStringList{"^F", "type иванов", "Enter", "Esc", "Enter", "type 100", "Enter"}
        << "-100 -100 0 -100 -100" << "№ 3 Иванов И. И.: Взнос 1 +100, остаток 0" << "100";
    QTest::newRow("a find of a surname that is also a patronymic")
        << QStringList{"^F", "type степанов", "Enter", "Esc", "Enter", "type 100", "Enter"}
        << "-100 -100 -100 0 -100" << "№ 4 Степанов Е. А.: Взнос 1 +100, остаток 0" << "100";
    QTest::newRow("Член naming two: neither Enter nor the button books")
        << QStringList{"click Член", "type иванов", "click Сумма", "type 100", "Enter",
                       "click button"}
        << nothing << "Выберите члена из списка" << "100";
    QTest::newRow("Член naming two, one chosen")
        << QStringList{"click Член", "type иванов", "click Сумма", "type 100", "Enter",
                       "click Член", "Down", "Enter", "type 100", "Enter"}
        << "-100 -100 -100 -100 0" << "№ 5 Иванова А. П.: Взнос 1 +100, остаток 0" << "100";
  }
  void trapsOfTheFirstHour() {
    QFETCH(QStringList, steps);
    QFETCH(QString, cells);
    QFETCH(QString, said);
    QFETCH(QString, amount);
    StopTheClock();
    RegisterClub();
    F().ComboBox2->setCurrentIndex(0);
    QApplication::setActiveWindow(form_.get());
    for (const QString& step : steps) {
      QWidget* focus = QApplication::focusWidget();
      QVERIFY2(focus || step.startsWith("click"), qPrintable(step));
      if (step == "click Член") {
        QTest::mouseClick(F().Edit7, Qt::LeftButton);
      } else if (step == "click Сумма") {
        QTest::mouseClick(F().Edit6, Qt::LeftButton);
      } else if (step == "click button") {
        QTest::mouseClick(F().Button2, Qt::LeftButton);
      } else if (step.startsWith("click row ")) {
        QTableView* grid = F().StringGrid2;
        const QRect cell = grid->visualRect(grid->model()->index(step.mid(10).toInt() - 1, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
      } else if (step.startsWith("type ")) {
        TypeText(focus, step.mid(5));
      } else if (step == "Enter") {
        QTest::keyClick(focus, Qt::Key_Return);
      } else if (step == "Esc") {
        QTest::keyClick(focus, Qt::Key_Escape);
      } else if (step == "Down") {
        QTest::keyClick(focus, Qt::Key_Down);
      } else {
        QVERIFY2(step.size() == 2 && step[0] == '^', qPrintable(step));
        QTest::keyClick(focus, Qt::Key(Qt::Key_A + (step[1].unicode() - 'A')),
                        Qt::ControlModifier);
      }
    }
    QStringList shown;
    for (int row = 1; row <= 5; ++row) shown << Cell(F().StringGrid2, row, 3);
    QCOMPARE(shown.join(' '), cells);
    QCOMPARE(F().StatusLine1->Said(), said);
    QCOMPARE(F().Edit6->text(), amount);
    QCOMPARE(failures_, QStringList());
  }

  // "№ строки" typed, or a row clicked in the grid, shows its member in "Член", as the add-amount
  // command would take the row (a blank before the number converts, a blank after it does not);
  // a row that is none of the shown rows leaves "Член" empty. Typed text there gives way to it.
  void memberShownForTheRow_data() {
    QTest::addColumn<QString>("how");  // "type": into "№ строки"; "click": in the grid
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("member");
    QTest::newRow("a row typed") << "type" << "4" << "Степанов Е. А.";
    QTest::newRow("a row clicked") << "click" << "3" << "Иванов И. И.";
    QTest::newRow("a blank before the number") << "paste" << " 5" << "Иванова А. П.";
    QTest::newRow("a blank after it") << "paste" << "5 " << "";
    QTest::newRow("hexadecimal, as the conversion takes it") << "paste" << "$2"
                                                              << "Киселёва Анна Степановна";
    QTest::newRow("the header row") << "type" << "0" << "";
    QTest::newRow("past the rows shown") << "type" << "6" << "";
    QTest::newRow("a negative row") << "paste" << "-1" << "";
  }
  void memberShownForTheRow() {
    QFETCH(QString, how);
    QFETCH(QString, row);
    QFETCH(QString, member);
    RegisterClub();
    TypeAny(F().Edit7, "козл");  // typed text that chose no one
    QVERIFY(!F().MemberChooser1->NamesOneMember());
    if (how == "type") {
      TypeInto(F().Edit5, row);
    } else if (how == "paste") {
      F().Edit5->setFocus();
      QApplication::clipboard()->setText(row);
      QTest::keyClick(F().Edit5, Qt::Key_V, Qt::ControlModifier);
    } else {
      QTableView* grid = F().StringGrid2;
      const QRect cell = grid->visualRect(grid->model()->index(row.toInt() - 1, 1));
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    QCOMPARE(F().Edit5->text(), row);
    QCOMPARE(F().Edit7->text(), member);
    QVERIFY(F().MemberChooser1->NamesOneMember());
    QVERIFY(!F().MemberChooser1->List->isVisible());
    QVERIFY(!F().MemberChooser1->ChosenFromList());
  }

  // A payment by member: a row chosen on "Бухгалтер" (clicked, moved to with the keys, found and
  // the find closed) goes into "№ строки" through the field; Enter on the grid goes on to "Сумма",
  // ready to be typed over; Enter there books as the button does, once per press; the status line
  // says what was booked to whom, and the row is shown and selected.
  void paymentByMember_data() {
    QTest::addColumn<QString>("choose");  // how the row is chosen
    QTest::addColumn<int>("row");
    QTest::newRow("a click") << "click" << 3;
    QTest::newRow("the keys in the grid") << "keys" << 2;
    QTest::newRow("a find, closed with Esc") << "find" << 3;
    QTest::newRow("a find, left for the amount") << "find, click amount" << 3;
  }
  void paymentByMember() {
    QFETCH(QString, choose);
    QFETCH(int, row);
    Register("Иванов И. И.", "Тула");
    Register("Петров П. П.", "Омск");
    Register("Лебедев Д. Н.", "Тверь");
    ClickTab(1);
    F().ComboBox2->setCurrentIndex(0);
    QTableView* grid = F().StringGrid2;
    handlers_->clear();
    if (choose == "click") {
      const QRect cell = grid->visualRect(grid->model()->index(row - 1, 1));
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    } else if (choose == "keys") {
      grid->setFocus();
      QCOMPARE(F().Edit5->text(), QString());  // the focus alone chooses nothing
      QTest::keyClick(grid, Qt::Key_Down);       // from the first row, selected so
      QTest::keyClick(grid, Qt::Key_Down);
      QTest::keyClick(grid, Qt::Key_Up);
    } else {
      QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
      TypeText(F().Finding().Field(), "лебедев");
      QTest::keyClick(F().Finding().Field(), Qt::Key_Return);
      QCOMPARE(F().Edit5->text(), QString());  // found, not yet chosen
      if (choose.endsWith("click amount")) {
        QTest::mouseClick(F().Edit6, Qt::LeftButton);
      } else {
        QTest::keyClick(F().Finding().Field(), Qt::Key_Escape);
      }
    }
    QCOMPARE(F().Edit5->text(), QString::number(row));
    QVERIFY(Ran("Edit5Change") >= 1);
    QVERIFY(F().Button2->isVisible());
    QCOMPARE(failures_, QStringList());

    // Enter on the grid: on to the amount, its old text selected.
    F().Edit6->setText("5");
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), F().Edit6);
    QCOMPARE(F().Edit6->selectedText(), QString("5"));
    QTest::keyClicks(F().Edit6, "100");
    const QStringList names = {"Иванов И. И.", "Петров П. П.", "Лебедев Д. Н."};
    const qsizetype ran = handlers_->size();
    QTest::keyClick(F().Edit6, Qt::Key_Return);
    // A held Enter repeats: the repeats book nothing.
    QTest::sendKeyEvent(QTest::Press, F().Edit6, Qt::Key_Return, '\r', Qt::NoModifier);
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
    QApplication::sendEvent(F().Edit6, &repeated);
    QApplication::sendEvent(F().Edit6, &repeated);
    QTest::sendKeyEvent(QTest::Release, F().Edit6, Qt::Key_Return, '\r', Qt::NoModifier);
    QCOMPARE(Ran("Button2Click"), 2);  // the click and the first press, not the repeats
    QCOMPARE(handlers_->size(), ran + 2);
    QCOMPARE(failures_, QStringList());
    QCOMPARE(Cell(grid, row, 3), QString("100"));  // -100 + 100 + 100
    QCOMPARE(F().StatusLine1->Said(),
             QString("№ %1 %2: Взнос 1 +100, остаток 100").arg(row).arg(names[row - 1]));
    QCOMPARE(grid->currentIndex().row(), row - 1);
    QCOMPARE(SelectedRows(grid), QList<int>{row});
    QCOMPARE(QApplication::focusWidget(), F().Edit6);  // the next amount is typed where it was

    // With the add button hidden, Enter does nothing, as before.
    F().Edit6->clear();
    QVERIFY(F().Button2->isHidden());
    QTest::keyClick(F().Edit6, Qt::Key_Return);
    QCOMPARE(Ran("Button2Click"), 2);
  }

  // The booking's words come from the journal: a row without a number is named by its index, and
  // a failure leaves the status line empty, the failure box saying what is wrong.
  void paymentWordsAndFailures() {
    Register("Иванов", "Тула");
    Pay(1, 2, 250);
    QCOMPARE(F().StatusLine1->Said(), QString("№ 1 Иванов: Взнос 2 +250, остаток 50"));
    // Row 2 has no entry of the register: no number, no name.
    F().Core().StringGrid2.SetRowCount(3);
    F().Core().StringGrid2.SetCells(3, 2, "7");
    F().Run("test", [] {});
    Pay(2, 1, 5);
    QCOMPARE(F().StatusLine1->Said(), QString("строка 2: Взнос 1 +5, остаток 12"));
    TypeInto(F().Edit5, "0");  // the header row
    QTest::keyClick(F().Edit6, Qt::Key_Return);
    QCOMPARE(failures_, QStringList{"register|'Взнос 1' is not a valid integer value."});
    QCOMPARE(F().StatusLine1->Said(), QString());
  }

  // A key the digit filter drops is told: the hint by the fields, the same words on the status
  // line and in the field's accessible description. Until the field is corrected (something
  // deleted or put in its place; more digits typed are no correction) Enter books nothing.
  void droppedKeyIsTold_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");      // the field's text after the typing
    QTest::addColumn<bool>("hint");         // the hint shown
    QTest::addColumn<QString>("correct");   // how it is corrected afterwards
    QTest::addColumn<QString>("booked");    // the cell after Enter once corrected
    QTest::newRow("a comma and kopecks") << 6 << "150,50" << "15050" << true << "BackBack"
                                         << "50";
    QTest::newRow("a minus sign") << 6 << "-100" << "100" << true << "Back 5" << "5";
    QTest::newRow("a space") << 6 << "1 0" << "10" << true << "SelectAll 40" << "-60";
    QTest::newRow("a letter in the row") << 5 << "1б" << "1" << true << "Back 1" << "0";
    // A paste goes in unfiltered, as from the context menu: the conversion decides.
    QTest::newRow("a paste by Ctrl+V") << 6 << "^V" << "-5" << false << "" << "-105";
    QTest::newRow("digits only") << 6 << "100" << "100" << false << "" << "0";
  }
  void droppedKeyIsTold() {
    QFETCH(int, field);
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(bool, hint);
    QFETCH(QString, correct);
    QFETCH(QString, booked);
    Register("Иванов", "Тула");
    ClickTab(1);
    F().ComboBox2->setCurrentIndex(0);
    QLineEdit* edit = field == 5 ? F().Edit5 : F().Edit6;
    TypeInto(F().Edit5, field == 5 ? "" : "1");
    TypeInto(F().Edit6, field == 5 ? "100" : "");
    edit->setFocus();
    QApplication::clipboard()->setText("-5");
    if (typed == "^V") {
      QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else {
      TypeText(edit, typed);
    }
    QCOMPARE(edit->text(), text);
    const QString words = field == 5
                              ? "только цифры: без знака, запятой и копеек"
                              : "только цифры: без знака, запятой и копеек; занесённое "
                                "исправляет «Сторно» в журнале";
    QCOMPARE(F().Label5->isVisible(), hint);
    QCOMPARE(F().Label5->isVisible() ? F().Label5->text() : QString(), hint ? words : "");
    QCOMPARE(F().StatusLine1->Said() == words, hint);
    QCOMPARE(edit->accessibleDescription(), hint ? words : "");
    QCOMPARE(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Description),
             hint ? words : "");
    QVERIFY(F().Label5->geometry().bottom() < F().Button2->geometry().top());

    // Enter books nothing while the dropped key is not corrected, more digits typed or not.
    if (hint) {
      TypeText(edit, "0");
      F().Edit6->setFocus();
      F().StatusLine1->Say({});
      QTest::keyClick(F().Edit6, Qt::Key_Return);
      QCOMPARE(Ran("Button2Click"), 0);
      QCOMPARE(F().StatusLine1->Said(), words);  // said again
      edit->setFocus();
      QTest::keyClick(edit, Qt::Key_Backspace);  // takes the "0" back
    }
    edit->setFocus();
    for (const QString& step : correct.split(' ', Qt::SkipEmptyParts)) {
      if (step.startsWith("Back")) {
        for (int i = 0; i < step.size() / 4; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
      } else if (step == "Home") {
        QTest::keyClick(edit, Qt::Key_Home);
      } else if (step == "Del") {
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClick(edit, Qt::Key_End);
      } else if (step == "SelectAll") {
        edit->selectAll();
      } else {
        TypeText(edit, step);
      }
    }
    QVERIFY(F().Label5->isHidden());
    QCOMPARE(edit->accessibleDescription(), QString());
    F().Edit6->setFocus();
    QTest::keyClick(F().Edit6, Qt::Key_Return);
    QCOMPARE(failures_, QStringList());
    QCOMPARE(Ran("Button2Click"), 1);
    QCOMPARE(Cell(F().StringGrid2, 1, 3), booked);
  }

  // The hint leaves with its page, and its words the status line; Enter back on the page says it
  // again while the field is not corrected. Words said since stay.
  void hintLeavesWithItsPage() {
    Register("Иванов", "Тула");
    ClickTab(1);
    F().ComboBox2->setCurrentIndex(0);
    TypeInto(F().Edit5, "1");
    TypeAny(F().Edit6, "1,5");
    const QString words = F().Label5->text();
    QVERIFY(F().Label5->isVisible() && F().StatusLine1->Said() == words);
    ClickTab(0);
    QCOMPARE(F().StatusLine1->Said(), QString());
    ClickTab(1);
    QVERIFY(F().Label5->isHidden());
    F().Edit6->setFocus();
    QTest::keyClick(F().Edit6, Qt::Key_Return);
    QVERIFY(F().Label5->isVisible());
    QCOMPARE(F().StatusLine1->Said(), words);
    QCOMPARE(Ran("Button2Click"), 0);
    // Something else said since stays on the status line when the page is left.
    F().StatusLine1->Say("Занесена запись № 2 Петров");
    ClickTab(2);
    QCOMPARE(F().StatusLine1->Said(), QString("Занесена запись № 2 Петров"));
  }

  // A new registration is scrolled into view, however long the register.
  void registrationScrolledIntoView() {
    ClickTab(0);
    QTableView* grid = F().StringGrid1;
    for (int i = 1; i <= 40; ++i) {
      Register(QString("Член %1").arg(i), "Тула");
      const QRect row = grid->visualRect(grid->model()->index(i - 1, 1));
      QVERIFY2(grid->viewport()->rect().contains(row), qPrintable(QString::number(i)));
    }
    QVERIFY(grid->verticalScrollBar()->value() > 0);
  }

  // Enter and Esc type nothing a field shows, and are dropped without a word.
  void keysThatTypeNothingAreNoHint() {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
      F().Edit5->setFocus();
      QTest::keyClick(F().Edit5, key);
      QVERIFY(F().Label5->isHidden());
    }
    QTest::keyClick(F().Edit5, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(F().Label5->isHidden());
    QCOMPARE(F().StatusLine1->Said(), QString());
  }

  // The status line: what each command did, the file and what it does not hold yet.
  void statusLineSays() {
    QTemporaryDir folder;
    StopTheClock();
    QCOMPARE(F().StatusLine1->FileText(), QString("Файл не выбран"));
    QVERIFY(F().StatusLine1->isVisible());
    Register("Иванов", "Тула");
    QCOMPARE(F().StatusLine1->Said(), QString("Занесена запись № 1 Иванов"));
    QCOMPARE(F().StatusLine1->FileText(), QString("Файл не выбран — изменения не сохранены"));
    Register("Петров", "Омск");
    ClickTab(2);
    QTest::mouseClick(F().Button3, Qt::LeftButton);
    QCOMPARE(F().StatusLine1->Said(),
             QString("Обнулено сумм: 6. Вернуть их — Ctrl+Z (Правка › Отменить операцию)"));
    QTest::mouseClick(F().Button3, Qt::LeftButton);
    QCOMPARE(F().StatusLine1->Said(), QString("Все взносы уже равны 0: ничего не изменилось"));
    F().UndoItem->trigger();
    QCOMPARE(F().StatusLine1->Said(),
             QString("Отменена операция «Обнуление», изменено сумм: 6, 14.03.2026 10:00"));
    QCOMPARE(Cell(F().StringGrid2, 2, 4), QString("-200"));

    // A .bd file keeps the register only: the contributions and the journal stay unsaved.
    const QString records = folder.filePath("ledger.bd");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return records; };
    F().N2->trigger();
    QCOMPARE(F().StatusLine1->Said(),
             QString("Реестр сохранён в «ledger.bd»; взносы и журнал файл .bd не хранит — их "
                     "хранит книга (.bdx)"));
    QCOMPARE(F().StatusLine1->FileText(),
             QString("Файл: ledger.bd — взносы и журнал не сохранены"));
    QCOMPARE(F().StatusLine1->findChildren<QLabel*>().size(), 2);
    ClickTab(1);  // the mirror copy changes nothing a save keeps
    QCOMPARE(F().StatusLine1->FileText(),
             QString("Файл: ledger.bd — взносы и журнал не сохранены"));
    const QString book = folder.filePath("ledger.bdx");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog&) { return book; };
    F().N2->trigger();
    QCOMPARE(F().StatusLine1->Said(), QString("Сохранено в «ledger.bdx»"));
    QCOMPARE(F().StatusLine1->FileText(), QString("Файл: ledger.bdx"));
    Pay(1, 1, 100);
    QCOMPARE(F().StatusLine1->FileText(),
             QString("Файл: ledger.bdx — взносы и журнал не сохранены"));
    F().OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return book; };
    F().N3->trigger();
    QCOMPARE(F().StatusLine1->Said(), QString("Открыта книга «ledger.bdx»: записей 2"));
    QCOMPARE(F().StatusLine1->FileText(), QString("Файл: ledger.bdx"));
    F().OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return records; };
    F().N3->trigger();
    QCOMPARE(F().StatusLine1->Said(), QString("Открыт файл «ledger.bd»: записей 2"));
    QCOMPARE(F().StatusLine1->FileText(), QString("Файл: ledger.bd"));
    QCOMPARE(failures_, QStringList());
    QCOMPARE(F().windowTitle(), QString("Form1"));
  }

  // "Сохранить" (Ctrl+S): in a new window as "Сохранить как..."; then to the file last opened or
  // saved without a dialog; a .bd file is told first what it cannot hold, and a book offered.
  void saveWithCtrlS() {
    QTemporaryDir folder;
    const QString start = QDir::currentPath();
    QStringList shown;  // the name each dialog proposed, and the one given
    QString answer = folder.filePath("first.bdx");
    F().SaveDialog1.Presenter = [&](const ui::TFileDialog& d) {
      shown << QFileInfo(d.FileName).fileName() + ">" + QFileInfo(answer).fileName();
      return answer;
    };
    Register("Иванов", "Тула");
    F().Edit6->setFocus();
    QTest::keyClick(F().Edit6, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(shown, QStringList{">first.bdx"});
    QCOMPARE(Ran("N11Click"), 1);
    QCOMPARE(F().StatusLine1->FileText(), QString("Файл: first.bdx"));

    Register("Петров", "Омск");
    ClickTab(1);
    F().StringGrid2->setFocus();
    QTest::keyClick(F().StringGrid2, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(shown.size(), 1);  // no dialog
    QCOMPARE(questions_, QStringList());
    QCOMPARE(F().StatusLine1->Said(), QString("Сохранено в «first.bdx»"));
    TForm1 fresh;
    fresh.OpenDialog1.Presenter = [&](const ui::TFileDialog&) { return answer; };
    fresh.N3->trigger();
    QCOMPARE(fresh.Core().StringGrid1.RowCount(), 4);  // both entries and the entry row

    // To a .bd file: the question first. "Нет" saves the .bd file.
    const QString records = folder.filePath("small.bd");
    answer = records;
    F().N2->trigger();
    const QString question =
        "Сохранить|«small.bd» — файл реестра: он хранит не более 9 записей и тексты до 20 "
        "символов, без взносов и журнала.\n\nСохранить вместо него книгу «small.bdx», которая "
        "хранит всё?\n\n«Да» — выбрать имя книги, «Нет» — сохранить в «small.bd».";
    Register("Сидоров", "Орёл");
    answer_ = false;
    QTest::keyClick(F().StringGrid1, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(questions_, QStringList{question});
    QCOMPARE(shown.size(), 2);
    QCOMPARE(QFileInfo(records).size(), 380 * 13);  // three entries now
    // "Да": the dialog of "Сохранить как..." proposes the book beside it.
    answer_ = true;
    answer = folder.filePath("small.bdx");
    F().N11->trigger();
    QCOMPARE(questions_.size(), 2);
    QCOMPARE(shown.last(), QString("small.bdx>small.bdx"));
    QCOMPARE(F().StatusLine1->FileText(), QString("Файл: small.bdx"));
    QVERIFY(ReadAll(answer).startsWith("SQLite format 3"));
    QCOMPARE(failures_, QStringList());
    QDir::setCurrent(start);
  }

  // A payment's day and note through the contributions page: "Дата" follows today until typed,
  // is kept from one amount to the next and named on the status line when it is not today; the
  // note goes with its payment and leaves the field; anything else is refused in words before
  // anything is booked, the fields as they were.
  void datedPaymentsThroughThePage_data() {
    QTest::addColumn<QString>("date");  // typed into "Дата"; "-": left as it is
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("booked");  // the operation's date, or the failure
    QTest::addColumn<QString>("said");
    QTest::newRow("today, untouched") << "-" << "" << "2026-03-14"
                                      << "№ 1 Иванов: Взнос 1 +100, остаток 0";
    QTest::newRow("the day before, with a note")
        << "13.3.2026" << "квитанция 7" << "2026-03-13"
        << "№ 1 Иванов: Взнос 1 +100, остаток 0; датой 13.3.2026 (задним числом)";
    QTest::newRow("a later day") << "01.04.2026" << "" << "2026-04-01"
                                 << "№ 1 Иванов: Взнос 1 +100, остаток 0; датой 1.4.2026 (будущим числом)";
    QTest::newRow("no such day") << "31.2.2026" << ""
                                 << "Дата платежа «31.2.2026» не прочитана: нужен существующий день "
                                    "в виде д.м.гггг (например, 5.3.2026). Ничего не занесено."
                                 << "";
    QTest::newRow("emptied") << "" << ""
                             << "Не указана дата платежа: впишите в поле «Дата» день, на который он "
                                "приходится, в виде д.м.гггг (например, 5.3.2026). Ничего не занесено."
                             << "";
    QTest::newRow("a note Windows-1251 cannot hold")
        << "-" << "чек ✓"
        << "В примечании есть знаки, которых нет в кодировке Windows-1251 (её держат реестр и "
           "книга): замените их. Ничего не занесено."
        << "";
    QTest::newRow("a note too long") << "-" << QString(1001, QChar(u'ж'))
                                     << "Примечание длиннее 1000 знаков (в нём 1001): сократите "
                                        "его. Ничего не занесено."
                                     << "";
  }
  void datedPaymentsThroughThePage() {
    QFETCH(QString, date);
    QFETCH(QString, note);
    QFETCH(QString, booked);
    QFETCH(QString, said);
    Register("Иванов", "Тула");
    StopTheClock();
    ClickTab(1);
    if (date != "-") {
      // Typed over as the user does: "Дата" no longer follows today.
      F().Edit8->setFocus();
      QTest::keyClick(F().Edit8, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(F().Edit8, Qt::Key_Backspace);
      TypeText(F().Edit8, date);
    }
    TypeAny(F().Edit9, note);
    const std::size_t ops = F().Core().journal.Size();
    F().ComboBox2->setCurrentIndex(0);
    TypeInto(F().Edit5, "1");
    TypeInto(F().Edit6, "100");
    QTest::keyClick(F().Edit9, Qt::Key_Return);  // Enter in "Примечание" books as in "Сумма"
    const reg::Journal& j = F().Core().journal;
    if (said.isEmpty()) {
      QCOMPARE(failures_, QStringList{"register|" + booked});
      QCOMPARE(j.Size(), ops);
      QCOMPARE(Cell(F().StringGrid2, 1, 3), QString("-100"));
      QCOMPARE(F().Edit9->text(), note);
      return;
    }
    QVERIFY2(failures_.isEmpty(), qPrintable(failures_.join('\n')));
    QCOMPARE(j.Size(), ops + 1);
    QCOMPARE(QString::fromStdString(reg::IsoDate(j.At(ops).date)), booked);
    QCOMPARE(Utf8(std::string(j.Note(ops))), note);
    QCOMPARE(F().StatusLine1->Said(), said);
    QCOMPARE(F().Edit9->text(), QString());  // the note was this payment's
    // The day stays for the next amount.
    const QString kept = F().Edit8->text();
    TypeInto(F().Edit6, "50");
    QTest::keyClick(F().Edit6, Qt::Key_Return);
    QCOMPARE(F().Edit8->text(), kept);
    QCOMPARE(QString::fromStdString(reg::IsoDate(j.At(ops + 1).date)), booked);
    QCOMPARE(Utf8(std::string(j.Note(ops + 1))), QString());
    // The journal page shows the day and the note.
    ClickTab(3);
    QTableView* grid = F().JournalPage1->Grid;
    const int line = grid->model()->rowCount() - 1;
    QCOMPARE(Cell(grid, line, reg::JournalLines::kDate),
             QString::fromStdString(reg::DateText(*reg::DateFromIso(booked.toStdString()))));
    QCOMPARE(Cell(grid, line, reg::JournalLines::kNote), note);
  }

  // A typed day stays until it is changed or the program starts again; one left alone follows
  // today, and a day typed that is not today is named on the status line at once.
  void theDayFollowsTodayUntilTyped() {
    StopTheClock();
    QCOMPARE(F().Edit8->text(), QString::fromStdString(reg::DayText(reg::DayOf(reg::LocalTime::Now()))));
    Register("Иванов", "Тула");
    Pay(1, 1, 10);
    QCOMPARE(F().Edit8->text(), QString("14.3.2026"));
    TypeAny(F().Edit8, "1.3.2026");
    QCOMPARE(F().StatusLine1->Said(),
             QString("Следующие платежи будут датированы 1.3.2026, а не сегодняшним днём"));
    F().Core().Clock = [] { return reg::LocalTime{reg::DaysFromCivil(2026, 3, 15) * 86400, 180}; };
    Pay(1, 1, 10);
    QCOMPARE(F().Edit8->text(), QString("1.3.2026"));
    QCOMPARE(reg::IsoDate(F().Core().journal.At(F().Core().journal.Size() - 1).date),
             std::string("2026-03-01"));
    TForm1 again;
    QCOMPARE(again.Edit8->text(), QString::fromStdString(reg::DayText(reg::DayOf(reg::LocalTime::Now()))));
  }

  // "Начислить взносы..." through the window: its dialog, the question with how many and how
  // much, one operation, the amounts proposed the next time; a month charged before asked about
  // first; a month or an amount not understood refused in words; Ctrl+Z takes the charge back.
  void chargeThroughTheWindow() {
    Register("Иванов", "Тула");  // registered today, in no month charged here
    Register("Петров", "Омск");
    StopTheClock();
    std::vector<std::tuple<QString, QString, QString>> proposed;
    QString month = "2.2026", amount = "150";
    F().ChargePresenter = [&](ui::MonthChargeDialog& dialog) {
      proposed.emplace_back(dialog.Month->text(), dialog.Amounts[0]->text(), dialog.Amounts[2]->text());
      dialog.Month->setText(month);
      dialog.Amounts[0]->setText(amount);
      return true;
    };
    F().N12->trigger();
    QCOMPARE(proposed.back(), std::make_tuple(QString("3.2026"), QString("100"), QString("300")));
    QCOMPARE(questions_.size(), 1);
    QVERIFY2(questions_[0].startsWith("Начислить взносы|Начислить взносы за февраль 2026?\n\nВзнос 1: "
                                      "150, Взнос 2: 200, Взнос 3: 300\nЧленов: 2, всего 1\u00A0300."),
             qPrintable(questions_[0]));
    QCOMPARE(F().StatusLine1->Said(),
             QString("Начислены взносы за февраль 2026: членов 2, всего 1\u00A0300; Ctrl+Z "
                     "отменяет начисление"));
    QCOMPARE(RowOf(F().StringGrid2, 2).mid(3), (QStringList{"-250", "-400", "-600"}));
    // The same month again: the warning first, "Нет" keeps it from being booked.
    questions_.clear();
    answer_ = false;
    const std::size_t ops = F().Core().journal.Size();
    F().N12->trigger();
    QCOMPARE(proposed.back(), std::make_tuple(QString("3.2026"), QString("150"), QString("300")));
    QCOMPARE(questions_.size(), 1);
    QVERIFY(questions_[0].startsWith("Начислить взносы|Взносы за февраль 2026 уже начислены"));
    QCOMPARE(F().Core().journal.Size(), ops);
    // A month charged, the next one is proposed.
    answer_ = true;
    month = "3.2026";
    F().N12->trigger();
    F().N12->trigger();
    QCOMPARE(std::get<0>(proposed.back()), QString("4.2026"));
    CtrlZ();  // the second charge of March, taken back
    QCOMPARE(F().Core().journal.At(F().Core().journal.Size() - 1).kind, reg::OperationKind::Reversal);
    QCOMPARE(RowOf(F().StringGrid2, 2).mid(3), (QStringList{"-400", "-600", "-900"}));
    // What the dialog gives that cannot be read.
    for (const auto& [m, a, message] :
         {std::tuple{"13.2026", "100", "Месяц «13.2026» не прочитан: пишите номер месяца и год "
                                       "через точку, например 3.2026. Ничего не начислено."},
          std::tuple{"4.2026", "", "Сумма «Взнос 1» не прочитана: нужно целое число от 0 до "
                                   "2147483647. Ничего не начислено."},
          std::tuple{"4.2026", "2147483648", "Сумма «Взнос 1» не прочитана: нужно целое число от "
                                             "0 до 2147483647. Ничего не начислено."}}) {
      failures_.clear();
      month = m;
      amount = a;
      const std::size_t before = F().Core().journal.Size();
      F().N12->trigger();
      QCOMPARE(failures_, QStringList{QString("register|") + message});
      QCOMPARE(F().Core().journal.Size(), before);
    }
    // Cancelled: nothing asked, nothing booked.
    F().ChargePresenter = [](ui::MonthChargeDialog&) { return false; };
    questions_.clear();
    F().N12->trigger();
    QVERIFY(questions_.isEmpty());
  }

  // "Изменить запись..." and "Выбыл..." from the rows' context menus: the texts changed as one
  // operation (its number, row and identity kept), the contributions' copies following at the next
  // change of page; a member gone grey in both grids, a day not understood refused; Ctrl+Z and
  // "Сторно" take an edit back.
  void editAndGoneThroughTheWindow() {
    StopTheClock();
    Register("Сергев С. С.", "Тула");
    Register("Петров", "Омск");
    const reg::EntryId id = F().Core().entryIds.Of(1);
    ClickTab(1);
    ClickTab(0);
    F().EntryPresenter = [](ui::EntryDialog& dialog) {
      if (dialog.Fields[0]->text() != "Сергев С. С.") return false;
      dialog.Fields[0]->setText("Сергеев С. С.");
      return true;
    };
    F().StringGrid1->setCurrentIndex(F().StringGrid1->model()->index(0, 2));
    F().EditItem1->trigger();
    QCOMPARE(F().StatusLine1->Said(),
             QString("Изменена запись № 1: Ф.И.О. «Сергев С. С.» → «Сергеев С. С.»"));
    QCOMPARE(RowOf(F().StringGrid1, 1), (QStringList{"1", "Сергеев С. С.", "Тула", "Дата входа",
                                                      "Дата выхода"}));
    QCOMPARE(F().Core().entryIds.Of(1), id);
    QCOMPARE(Cell(F().StringGrid2, 1, 1), QString("Сергев С. С."));  // until the page changes
    ClickTab(1);
    QCOMPARE(Cell(F().StringGrid2, 1, 1), QString("Сергеев С. С."));
    // The same texts again change nothing.
    F().EntryPresenter = [](ui::EntryDialog&) { return true; };
    const std::size_t ops = F().Core().journal.Size();
    F().EditItem2->trigger();  // the contributions grid's current row: none, then row 1
    QCOMPARE(failures_.size(), 1);
    QVERIFY(failures_[0].contains("Выберите запись"));
    F().StringGrid2->setCurrentIndex(F().StringGrid2->model()->index(0, 1));
    F().EditItem2->trigger();
    QCOMPARE(F().StatusLine1->Said(), QString("Запись № 1 не изменена: тексты те же"));
    QCOMPARE(F().Core().journal.Size(), ops);

    // "Выбыл..." on Петров: today proposed; a day that is no day refused; gone grey in both grids.
    QString typed = "30.2.2026";
    QString proposed;
    F().ExitPresenter = [&](ui::ExitDialog& dialog) {
      proposed = dialog.Date->text();
      dialog.Date->setText(typed);
      return true;
    };
    F().StringGrid2->setCurrentIndex(F().StringGrid2->model()->index(1, 1));
    failures_.clear();
    F().LeftItem2->trigger();
    QCOMPARE(proposed, QString("14.3.2026"));
    QCOMPARE(failures_, QStringList{"register|Дата выхода «30.2.2026» не прочитана: нужен "
                                    "существующий день в виде д.м.гггг (например, 5.3.2026). "
                                    "Запись не изменена."});
    typed = "14.03.2026";
    F().LeftItem2->trigger();
    QCOMPARE(F().StatusLine1->Said(),
             QString("№ 2 Петров: дата выхода 14.3.2026; запись показана серым, за следующие "
                     "месяцы взносы не начисляются"));
    QCOMPARE(Cell(F().StringGrid1, 2, 4), QString("14.3.2026"));
    const auto grey = [](QTableView* grid, int row) {
      return grid->model()->index(row - 1, 1).data(Qt::ForegroundRole).value<QBrush>().color() ==
             QColor(0x76, 0x76, 0x76);
    };
    QVERIFY(grey(F().StringGrid1, 2) && grey(F().StringGrid2, 2));
    QVERIFY(!grey(F().StringGrid1, 1) && !grey(F().StringGrid2, 1));
    // A day to come: not grey yet.
    typed = "15.3.2026";
    F().LeftItem2->trigger();
    QVERIFY(!grey(F().StringGrid1, 2));
    // Ctrl+Z takes the exit dates back, newest first; "Сторно" in the journal the name.
    F().UndoItem->trigger();
    QCOMPARE(Cell(F().StringGrid1, 2, 4), QString("14.3.2026"));
    F().UndoItem->trigger();
    QCOMPARE(Cell(F().StringGrid1, 2, 4), QString("Дата выхода"));
    ClickTab(3);
    const reg::Journal& j = F().Core().journal;
    std::size_t edit = 0;
    while (j.At(edit).kind != reg::OperationKind::Edit) ++edit;
    F().JournalPage1->ShowOperation(edit);
    QCOMPARE(Cell(F().JournalPage1->Grid, F().JournalPage1->Grid->currentIndex().row() + 1,
                  reg::JournalLines::kOperation),
             QString("Изменение: Ф.И.О. «Сергев С. С.» → «Сергеев С. С.»"));
    questions_.clear();
    QTest::mouseClick(F().JournalPage1->ReverseButton, Qt::LeftButton);
    QCOMPARE(questions_.size(), 1);
    QVERIFY2(questions_[0].startsWith("Сторно|Сторнировать операцию «Изменение» № 1 Сергеев С. С.: "
                                      "Ф.И.О. «Сергев С. С.» → «Сергеев С. С.», 14.03.2026 10:00?"),
             qPrintable(questions_[0]));
    QCOMPARE(Cell(F().StringGrid1, 1, 1), QString("Сергев С. С."));
  }

  // A month of a 60-member club kept through the window, every figure of its statement computed
  // by hand. 2 February: 60 members registered (-100, -200, -300 each). 2 March: March charged
  // (100, 200, 300: all 60); a receipt of 28 February typed with its date (№ 31, Взнос 1, 100);
  // members 1-30 pay 100 of Взнос 1, 1-20 200 of Взнос 2, 1-10 300 of Взнос 3. 5 March: № 7's
  // name corrected. 10 March: 1000 to № 12 by mistake, undone. 20 March: № 60 leaves. 1 April:
  // April charged (59 members).
  void aMonthOfSixtyMembers() {
    int month = 2, day = 2;
    F().Core().Clock = [&] {
      return reg::LocalTime{reg::DaysFromCivil(2026, month, day) * 86400 + 7 * 3600, 180};
    };
    ClickTab(0);
    for (int i = 1; i <= 60; ++i) {
      F().Edit1->setText(i == 7 ? QString("Сергев С. С.") : QString("Член %1").arg(i));
      F().Edit3->setText("1.2.2026");
      F().Edit4->setText("");
      QTest::mouseClick(F().Button1, Qt::LeftButton);
    }
    month = 3;
    F().ChargePresenter = [](ui::MonthChargeDialog&) { return true; };
    F().N12->trigger();
    ClickTab(1);
    const auto pay = [&](int row, int k, int amount, const QString& date, const QString& note) {
      F().ComboBox2->setCurrentIndex(k - 1);
      TypeInto(F().Edit5, QString::number(row));
      if (!date.isEmpty()) TypeInto(F().Edit8, date);
      TypeAny(F().Edit9, note);
      TypeInto(F().Edit6, QString::number(amount));
      QTest::keyClick(F().Edit6, Qt::Key_Return);
    };
    pay(31, 1, 100, "28.2.2026", "квитанция 101");
    TypeInto(F().Edit8, "2.3.2026");
    for (int row = 1; row <= 30; ++row) pay(row, 1, 100, {}, "наличные");
    for (int row = 1; row <= 20; ++row) pay(row, 2, 200, {}, "банк");
    for (int row = 1; row <= 10; ++row) pay(row, 3, 300, {}, "банк");
    day = 5;
    F().EntryPresenter = [](ui::EntryDialog& dialog) {
      dialog.Fields[0]->setText("Сергеев С. С.");
      return true;
    };
    F().N13Click(7);
    day = 10;
    pay(12, 1, 1000, "10.3.2026", "");
    F().UndoItem->trigger();
    day = 20;
    F().ExitPresenter = [](ui::ExitDialog&) { return true; };
    F().N14Click(60);
    month = 4;
    day = 1;
    F().N12->trigger();
    QVERIFY2(failures_.isEmpty(), qPrintable(failures_.join('\n')));
    // opening charged received reversed closing debt debtors, of each contribution and of all.
    const auto figures = [&](int m) {
      reg::StatementSettings period;
      period.from = reg::Date{2026, m, 1};
      period.to = reg::Date{2026, m, m == 3 ? 31 : 30};
      const reg::Statement s(F().Core(), period, reg::Date{2026, 4, 30});
      QStringList all;
      for (const reg::PeriodFigures& f : s.Figures()) {
        all << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                   .arg(f.opening).arg(f.charged).arg(f.received).arg(f.receiptsReversed)
                   .arg(f.closing).arg(f.debt).arg(f.debtors);
      }
      return all;
    };
    QCOMPARE(figures(3), (QStringList{"-5900 -6000 4000 -1000 -8900 8900 60",
                                      "-12000 -12000 4000 0 -20000 20000 60",
                                      "-18000 -18000 3000 0 -33000 33000 60",
                                      "-35900 -36000 11000 -1000 -61900 61900 60"}));
    QCOMPARE(figures(4), (QStringList{"-8900 -5900 0 0 -14800 14800 60",
                                      "-20000 -11800 0 0 -31800 31800 60",
                                      "-33000 -17700 0 0 -50700 50700 60",
                                      "-61900 -35400 0 0 -97300 97300 60"}));
    // № 60 gone on 20 March: charged for March, not for April, and still a line while owing.
    QCOMPARE(RowOf(F().StringGrid2, 60).mid(3), (QStringList{"-200", "-400", "-600"}));
    QCOMPARE(RowOf(F().StringGrid2, 59).mid(3), (QStringList{"-300", "-600", "-900"}));
    QCOMPARE(Cell(F().StringGrid1, 7, 1), QString("Сергеев С. С."));
  }

  // The window opens as large as its pages, below the menu bar and above the status line, with no
  // band between them, every control of the pages where the layout puts it; the status line's
  // texts keep a margin from its edges. A larger window (1920 x 1080) gives the grids the room
  // (more rows shown), the controls beside them keeping their distance from the right edge, and
  // the names and places (the journal's names and operations) take the added width. Back at the
  // default size, or smaller, everything is where the layout puts it.
  void pagesFollowTheWindow() {
    auto* scroller = qobject_cast<QScrollArea*>(F().centralWidget());
    QVERIFY(scroller);
    QTRY_COMPARE(scroller->size(), QSize(889, 401));
    QCOMPARE(F().TabbedNotebook1->size(), QSize(889, 401));
    QCOMPARE(scroller->geometry().bottom() + 1, F().StatusLine1->geometry().top());
    QCOMPARE(F().StatusLine1->geometry().bottom() + 1, F().height());
    QCOMPARE(F().menuBar()->geometry().bottom() + 1, scroller->geometry().top());
    QTRY_VERIFY(!scroller->verticalScrollBar()->isVisible());
    QVERIFY(!scroller->horizontalScrollBar()->isVisible());
    F().StatusLine1->Say("Занесена запись № 1 Иванов");
    for (QLabel* text : F().StatusLine1->findChildren<QLabel*>()) {
      const QRect at(text->mapTo(F().StatusLine1, QPoint(0, 0)), text->size());
      QVERIFY2(at.left() >= 6 && at.right() <= F().StatusLine1->width() - 6,
               qPrintable(QString("%1..%2 of %3").arg(at.left()).arg(at.right())
                              .arg(F().StatusLine1->width())));
    }

    Register("Иванов", "Тула");
    ClickTab(1);
    QTableView* grid = F().StringGrid2;
    const auto rowsShown = [grid] { return grid->viewport()->height() / grid->rowHeight(0); };
    const int before = rowsShown();
    struct Placed {
      QWidget* widget;
      QRect layout;
      bool grows;  // a grid, which takes the added room; else it moves with the right edge
    };
    const Placed placed[] = {
        {F().StringGrid1, {8, 16, 561, 265}, true},
        {F().StringGrid2, {16, 16, 465, 321}, true},
        {F().StringGrid3, {8, 8, 665, 361}, true},
        {F().JournalPage1->Grid, {8, 34, 865, 338}, true},
        {F().GroupBox1, {576, 16, 233, 185}, false},
        {F().GroupBox2, {528, 40, 281, 185}, false},
        {F().GroupBox3, {688, 64, 185, 105}, false},
        {F().Edit7, {600, 233, 209, 21}, false},
        {F().Edit8, {600, 260, 97, 21}, false},
        {F().Edit9, {600, 287, 209, 21}, false},
    };
    struct Widths {
      QTableView* grid;
      QList<int> layout;
      QList<std::pair<int, int>> shares;  // column, weight
    };
    const Widths widths[] = {
        {F().StringGrid1, {29, 207, 91, 111, 98}, {{1, 3}, {2, 2}}},
        {F().StringGrid2, {30, 154, 64, 64, 64, 64}, {{1, 3}, {2, 2}}},
        {F().StringGrid3, {25, 159}, {{1, 1}}},
        {F().JournalPage1->Grid, {98, 34, 140, 168, 50, 56, 56, 80, 66, 96}, {{2, 3}, {3, 2}, {9, 2}}},
    };
    const auto check = [&](QSize added) {
      for (const Placed& p : placed) {
        QCOMPARE(p.widget->geometry(),
                 p.grows ? p.layout.adjusted(0, 0, added.width(), added.height())
                         : p.layout.translated(added.width(), 0));
      }
      for (const Widths& w : widths) {
        QList<int> expected = w.layout;
        int weights = 0;
        for (const auto& share : w.shares) weights += share.second;
        int left = added.width();
        for (qsizetype i = w.shares.size() - 1; i >= 1; --i) {
          const int share = added.width() * w.shares[i].second / weights;
          expected[w.shares[i].first] += share;
          left -= share;
        }
        expected[w.shares[0].first] += left;
        QList<int> shown;
        for (int c = 0; c < w.layout.size(); ++c) shown << w.grid->columnWidth(c);
        QCOMPARE(shown, expected);
      }
      QCOMPARE(F().Edit6->geometry(), QRect(104, 80, 137, 21));
      QCOMPARE(F().Button1->geometry(), QRect(64, 144, 105, 25));
      QCOMPARE(F().TabbedNotebook1->size(), QSize(889, 401) + added);
    };
    check({0, 0});

    const QSize base = F().size();
    F().resize(1920, 1080);
    QTRY_COMPARE(F().size(), QSize(1920, 1080));
    const QSize added = QSize(1920, 1080) - base;
    check(added);
    QCOMPARE(scroller->size(), QSize(889, 401) + added);
    QVERIFY2(rowsShown() >= before + added.height() / 24 - 1,
             qPrintable(QString::number(rowsShown())));
    QCOMPARE(F().Label3->pos(), QPoint(672, 328) + QPoint(added.width(), added.height()));

    for (const QSize size : {base, QSize(600, 300)}) {
      F().resize(size);
      QTRY_COMPARE(F().size(), size);
      check({0, 0});
    }
    QTRY_VERIFY(scroller->verticalScrollBar()->isVisible());  // the smaller window scrolls
  }

  // Qt's own texts in Russian: the buttons of its file dialog (Qt's own, not the system's), a
  // field's context menu; the failure box keeps its one button "OK", the question "Да" and "Нет".
  void qtTextsInRussian() {
#ifdef Q_OS_WIN
    QSKIP(kSystemDialogOnWindows);
#endif
    QTranslator* translator = ui::InstallQtTranslations();
    QVERIFY(!translator->isEmpty());
    QStringList buttons;
    WhenModalOpens([&](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      QVERIFY(dialog);
      QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
      for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons())
        buttons << b->text();
      dialog->reject();
    });
    F().N2->trigger();
    buttons.sort();
    QCOMPARE(buttons, QStringList({"Отмена", "Сохранить"}));

    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5),
                           F().Edit6->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(F().Edit6, &menu);
    QWidget* popup = QApplication::activePopupWidget();
    QVERIFY(popup);
    QStringList items;
    for (QAction* a : popup->actions()) items << a->text().section('\t', 0, 0);
    popup->close();
    QVERIFY2(items.contains("В&ставить"), qPrintable(items.join(", ")));

    TForm1 fresh;  // the real boxes
    fresh.show();
    QStringList boxButtons;
    WhenModalOpens([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      for (QAbstractButton* b : box->buttons()) boxButtons << b->text();
      box->button(QMessageBox::Ok)->click();
    });
    fresh.ShowFailure("register", "File not found.");
    QCOMPARE(boxButtons, QStringList{"OK"});
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
