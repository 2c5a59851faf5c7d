#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <limits>
#include <optional>

#include "cell_copy.h"
#include "digit_hints.h"
#include "entry_dialog.h"
#include "field_undo.h"
#include "find_box.h"
#include "grid_model.h"
#include "group_box.h"
#include "journal_page.h"
#include "member_chooser.h"
#include "month_charge_dialog.h"
#include "notebook.h"
#include "progress.h"
#include "register/command_words.h"
#include "register/conversions.h"
#include "register/cp1251.h"
#include "register/day_text.h"
#include "register/errors.h"
#include "register/journal_view.h"
#include "register/month_charge.h"
#include "register/statement.h"
#include "register/window_rules.h"
#include "register_file/files/kept_copies.h"
#include "register_file/recovery/recovery_folder.h"
#include "register_file/stores.h"
#include "server_dialog.h"
#include "statement_module.h"
#include "status_line.h"
#include "text_edge.h"

#ifdef REGISTER_WITH_SERVER
#include "register_server/server_store.h"
#endif

#include <QInputDialog>

namespace {

// Layout units are pixels at 96 dots per inch; Qt scales them for the screen's pixel density.
constexpr QPoint kWindowPos{218, 158};
// The pages fill the window below its menu bar and above its status line: at its default size the
// window is as large as they are, whatever frame the system gives it (on Windows the layout's outer
// size, 900 x 452, leaves them just this room).
constexpr QRect kNotebook{0, 0, 889, 401};
constexpr int kTabRowHeight = 24;
constexpr int kRowHeight = 24;

}  // namespace

QFont TForm1::WindowFont() {
  // "MS Sans Serif" where it exists, else a sans-serif face of the same pixel height, preferring
  // faces of similar width.
  QFont font;
  font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial",
                    "Noto Sans", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

namespace {

template <typename W>
W* Place(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

// The fixed header row: its height and every column's width are set, never measured from the
// texts (Qt would measure them in bold, loading a bold face for nothing).
class HeaderRow : public QHeaderView {
 public:
  explicit HeaderRow(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

 protected:
  QSize sectionSizeFromContents(int logicalIndex) const override {
    return {sectionSize(logicalIndex), kRowHeight};
  }
};

QTableView* MakeGrid(QWidget* page, QAbstractItemModel* model, QRect geometry,
                     std::initializer_list<int> widths, const QString& name) {
  auto* view =
      Place(new QTableView(page), geometry.x(), geometry.y(), geometry.width(), geometry.height());
  view->setHorizontalHeader(new HeaderRow(view));
  view->verticalHeader()->hide();  // before the model comes, so it is never measured either
  view->setModel(model);
  view->setAccessibleName(name);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionMode(QAbstractItemView::ContiguousSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectItems);
  view->setShowGrid(true);
  view->setWordWrap(false);
  view->setTabKeyNavigation(false);
  view->setCornerButtonEnabled(false);
  view->setDragEnabled(false);
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
  ui::EnableCellCopy(view);

  QHeaderView* rows = view->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setMinimumSectionSize(kRowHeight);
  rows->setDefaultSectionSize(kRowHeight);

  QHeaderView* header = view->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Fixed);
  header->setSectionsMovable(false);
  header->setSectionsClickable(false);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(1);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setFixedHeight(kRowHeight);
  int column = 0;
  for (int width : widths) header->resizeSection(column++, width);
  return view;
}

// What the digit fields say of a key their filter dropped.
const char* const kRowHint = "только цифры: без знака, запятой и копеек";
const char* const kAmountHint =
    "только цифры: без знака, запятой и копеек; занесённое исправляет «Сторно» в журнале";
// What a booking says while no member is chosen for it.
const char* const kChooseMember = "Выберите члена из списка";

// The file's name alone, in quotes, for the status line.
QString Quoted(const QString& fileName) {
  return "«" + QFileInfo(fileName).fileName() + "»";
}

// The characters a key press types into an edit field, as the key filters see them; empty for
// keys that type nothing (arrows, Home, End, Delete, Insert, Tab, function keys) and for Ctrl with
// a key: Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+Z and the rest do in the digit fields what they do
// in any field, so the control characters they make on Windows are typed by no key here (a paste
// goes in unfiltered, as a paste from the context menu does). Ctrl with Alt (AltGr on Windows)
// types what its text says, and so does Alt with a key (the window has no access keys to take it).
QString TypedText(const QKeyEvent& event) {
  const int key = event.key();
  const Qt::KeyboardModifiers mods = event.modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  const bool alt = mods & Qt::AltModifier;
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Delete) return {};
  if (ctrl && !alt) return {};
  if (!ctrl) {
    if (key == Qt::Key_Backspace) return QChar('\b');
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return QChar('\r');
    if (key == Qt::Key_Escape) return QChar(0x1B);
  }
  const QString text = event.text();
  if (text.isEmpty() || text.front() == QChar(0x7F)) return {};
  return text;
}

}  // namespace

TForm1::TForm1(QString today, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("Form1");
  setFont(WindowFont());
  ledger::Controller::Asks asks;
  asks.saveName = [this](const std::string& proposed) -> std::optional<std::string> {
    PrepareDialog(SaveDialog1);
    if (!proposed.empty()) SaveDialog1.FileName = QString::fromStdString(proposed);
    if (!SaveDialog1.Execute(this)) return std::nullopt;
    return SaveDialog1.FileName.toUtf8().toStdString();  // the file layer takes names as UTF-8
  };
  asks.question = [this](const std::string& caption, const std::string& text) {
    return AskQuestion(caption.empty() ? AppTitle : QString::fromStdString(caption),
                       QString::fromStdString(text));
  };
  asks.offer = [this](const std::string& text, const std::vector<std::string>& buttons) {
    QStringList named;
    for (const std::string& button : buttons) named << QString::fromStdString(button);
    return AskUser(AppTitle, QString::fromStdString(text), named);
  };
  asks.note = [this](const std::string& text) { ShowFailure(AppTitle, QString::fromStdString(text)); };
  asks.keptCopies = [](const std::string& path) { return regfile::KeptCopiesNote(path); };
  asks.changed = [this](const reg::Changes& changes) { ShowChanges(changes); };
  asks.arrived = [this] {
    QMetaObject::invokeMethod(
        this, [this] { RunPosted("OthersOperations", [this] { ledger_->TakeArrived(); }); },
        Qt::QueuedConnection);
  };
  runner_.Ask = [this](const QString& question) { return AskQuestion(AppTitle, question); };
  runner_.Secret = [this](const QString& question) -> std::optional<std::string> {
    const std::optional<QString> typed = AskSecret(question);
    if (!typed) return std::nullopt;
    return typed->toStdString();
  };
  ledger_ = std::make_unique<ledger::Controller>(core_, regfile::StoreFor, runner_, std::move(asks));
  // Every unsaved operation kept on the disk as it is made, so that closing loses nothing.
  if (const QString folder = RecoveryFolder(); !folder.isEmpty()) {
    ledger_->KeepUnsavedIn(
        std::make_shared<regfile::recovery::RecoveryFolder>(folder.toUtf8().toStdString()));
  }
  BuildLayout();
  if (today.isNull())
    today = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
  FormCreate(today);
  Edit8->setText(QString::fromStdString(reg::DayText(Today())));
  SyncGrids();
  BindEvents();
  ShowFileState();
  ShowFailure = [this](const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setText("OK");  // as the platform's box, in any language
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  };
  AskUser = [this](const QString& caption, const QString& text, const QStringList& buttons) {
    QMessageBox box(buttons.size() > 1 ? QMessageBox::Question : QMessageBox::Information, caption,
                    text, QMessageBox::NoButton, this);
    box.setWindowModality(Qt::ApplicationModal);
    QList<QAbstractButton*> added;
    for (int i = 0; i < buttons.size(); ++i) {
      added << box.addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    }
    if (!added.isEmpty()) box.setDefaultButton(static_cast<QPushButton*>(added.front()));
    box.exec();
    return static_cast<int>(added.indexOf(box.clickedButton()));
  };
  AskSecret = [this](const QString& question) -> std::optional<QString> {
    QInputDialog dialog(this);
    dialog.setWindowTitle(AppTitle);
    dialog.setLabelText(question);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setOkButtonText("OK");
    dialog.setCancelButtonText("Отмена");
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
  };
  AskQuestion = [this](const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText("Да");
    box.button(QMessageBox::No)->setText("Нет");
    box.setDefaultButton(QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
  };
}

TForm1::~TForm1() {
  // The views read the tables until they are gone; the tables are members and go first otherwise.
  delete takeCentralWidget();
}

void TForm1::BuildLayout() {
  move(kWindowPos);

  menuBar()->setNativeMenuBar(false);
  N1 = menuBar()->addMenu("Файл");
  N2 = N1->addAction("Сохранить как...");
  N3 = N1->addAction("Открыть как...");
  N15 = N1->addAction("Открыть с сервера...");
  N16 = N1->addAction("Выгрузить на сервер...");
  N11 = N1->addAction("Сохранить");
  N11->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  N9 = N1->addAction("Ведомость...");
  N6 = N1->addAction("Печать...");
  N6->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  N7 = N1->addAction("Экспорт в PDF...");
  N8 = N1->addAction("Экспорт в CSV...");
  N10 = N1->addAction("Экспорт журнала в CSV...");
  N4 = N1->addAction("Выход");
  MenuEdit = menuBar()->addMenu("Правка");
  UndoItem = MenuEdit->addAction("Отменить операцию");
  // A text field keeps Ctrl+Z for its own typing: it takes the shortcut before the window does.
  UndoItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  MenuEdit->addSeparator();
  N12 = MenuEdit->addAction("Начислить взносы...");
  N13 = MenuEdit->addAction("Изменить запись...");
  N13->setShortcut(QKeySequence(Qt::Key_F2));
  N14 = MenuEdit->addAction("Выбыл...");
  N5 = menuBar()->addAction("О программе...");

  // The status line below the pages: the window is taller by its height, the pages keep theirs.
  StatusLine1 = new ui::StatusLine(this);
  setStatusBar(StatusLine1);
  defaultSize_ = DefaultSize();
  resize(defaultSize_);

  // At the default size the content keeps its place and a smaller window scrolls; a larger window
  // gives its room to the grids (follow_, below).
  auto* scroller = new QScrollArea(this);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(false);
  scroller->setFocusPolicy(Qt::NoFocus);  // a holder only: the notebook's tab row comes first
  auto* client = new QWidget;
  client->setFixedSize(kNotebook.size());
  scroller->setWidget(client);
  setCentralWidget(scroller);

  TabbedNotebook1 = new ui::TabbedNotebook(client, kTabRowHeight);
  TabbedNotebook1->setGeometry(kNotebook);
  TabbedNotebook1->Tabs()->setAccessibleName("Страницы");
  QWidget* page0 = TabbedNotebook1->AddPage("Заполнение ФИО");
  QWidget* page1 = TabbedNotebook1->AddPage("Бухгалтер");
  QWidget* page2 = TabbedNotebook1->AddPage("Отчет");
  QWidget* page3 = TabbedNotebook1->AddPage("Журнал");

  model1_ = new ui::GridModel(core_.StringGrid1, this);
  model2_ = new ui::GridModel(core_.StringGrid2, this);
  model3_ = new ui::GridModel(core_.StringGrid3, this);

  // Page "Заполнение ФИО".
  Label3 = Place(new QLabel("Label3", page0), 672, 328, 32, 13);
  StringGrid1 = MakeGrid(page0, model1_, {8, 16, 561, 265}, {29, 207, 91, 111, 98}, "Реестр");
  GroupBox1 = Place(new ui::GroupBox("Занесение данных в таблицу", page0), 576, 16, 233, 185);
  Edit1 = Place(new QLineEdit("Ф.И.О.", GroupBox1), 8, 16, 209, 21);
  Edit2 = Place(new QLineEdit("Откуда", GroupBox1), 8, 52, 209, 21);
  Button1 = Place(new QPushButton("Занести в таблицу", GroupBox1), 64, 144, 105, 25);
  Edit3 = Place(new QLineEdit("Дата входа", GroupBox1), 8, 80, 209, 21);
  Edit4 = Place(new QLineEdit("Дата выхода", GroupBox1), 8, 112, 209, 21);
  Edit1->setAccessibleName("Ф.И.О.");
  Edit2->setAccessibleName("Откуда");
  Edit3->setAccessibleName("Дата входа");
  Edit4->setAccessibleName("Дата выхода");

  // Page "Бухгалтер".
  StringGrid2 = MakeGrid(page1, model2_, {16, 16, 465, 321}, {30, 154, 64, 64, 64, 64}, "Взносы");
  GroupBox2 = Place(new ui::GroupBox(page1), 528, 40, 281, 185);
  Label1 = Place(new QLabel("Сумма", GroupBox2), 48, 88, 34, 13);
  Label2 = Place(new QLabel("№ строки", GroupBox2), 40, 64, 49, 13);
  Button2 = Place(new QPushButton("Занести в таблицу", GroupBox2), 16, 144, 121, 25);
  ComboBox2 = Place(new QComboBox(GroupBox2), 24, 24, 145, 21);
  ComboBox2->setEditable(false);
  ComboBox2->setAccessibleName("Взнос");
  // A contribution picked with the mouse leaves the focus in the field being typed ("Член" or
  // "Сумма"); Tab still reaches the chooser.
  ComboBox2->setFocusPolicy(Qt::TabFocus);
  Edit5 = Place(new QLineEdit(GroupBox2), 104, 56, 137, 21);
  Edit6 = Place(new QLineEdit(GroupBox2), 104, 80, 137, 21);
  Button4 = Place(new QPushButton("Вычесть налог", GroupBox2), 176, 144, 89, 25);
  Button4->setEnabled(false);  // no action behind it
  Label4 = Place(new QLabel("Взнос", GroupBox2), 176, 28, 30, 13);
  Label5 = Place(new QLabel(GroupBox2), 16, 105, 257, 34);
  Label5->setWordWrap(true);
  Label5->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label5->setAccessibleName("Подсказка");
  {
    QPalette hint = Label5->palette();
    hint.setColor(QPalette::WindowText, QColor(0xA0, 0x00, 0x00));  // 7.6:1 on the grey face
    Label5->setPalette(hint);
  }
  Label4->setBuddy(ComboBox2);
  Label2->setBuddy(Edit5);
  Label1->setBuddy(Edit6);
  Edit5->setAccessibleName("№ строки");
  Edit6->setAccessibleName("Сумма");
  // Below the amount's box, where the fields of an operation stand (room for two more below).
  MemberChooser1 =
      new ui::MemberChooser(page1, {536, 237, 24, 13}, {600, 233, 209, 21}, core_.StringGrid2,
                            [this] { return ComboBox2->currentIndex(); });
  Edit7 = MemberChooser1->Field;
  Label6 = MemberChooser1->Label;
  // The next amount's day and note, below "Член".
  Label7 = Place(new QLabel("Дата", page1), 536, 264, 24, 13);
  Edit8 = Place(new QLineEdit(page1), 600, 260, 97, 21);
  Label8 = Place(new QLabel("Примечание", page1), 536, 291, 58, 13);
  Edit9 = Place(new QLineEdit(page1), 600, 287, 209, 21);
  Label7->setBuddy(Edit8);
  Label8->setBuddy(Edit9);
  Edit8->setAccessibleName("Дата");
  Edit9->setAccessibleName("Примечание");
  Edit8->setMaxLength(32);
  Edit8->setToolTip("День, на который приходятся следующие платежи: д.м.гггг. Остаётся от платежа "
                    "к платежу, пока его не изменят");
  Edit9->setToolTip("Примечание к следующему платежу (до 1000 знаков): номер квитанции, "
                    "«наличные» или «банк»");
  // Keys arrive as key presses only, so the digit filter sees every typed character.
  Edit5->setAttribute(Qt::WA_InputMethodEnabled, false);
  Edit6->setAttribute(Qt::WA_InputMethodEnabled, false);
  for (QLabel* label : {Label1, Label2, Label3, Label4, Label7, Label8}) label->adjustSize();
  // "Примечание" is wider than the room the labels have before their fields: it ends before it.
  Label8->move(std::min(Label8->x(), Edit9->x() - 4 - Label8->width()), Label8->y());
  // Edit fields have no length limit (Qt's default is 32767 characters).
  for (QLineEdit* edit : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6})
    edit->setMaxLength(std::numeric_limits<int>::max());

  // Page "Отчет".
  StringGrid3 = MakeGrid(page2, model3_, {8, 8, 665, 361}, {25, 159}, "Отчет");
  GroupBox3 = Place(new ui::GroupBox("Промежуточный отчет", page2), 688, 64, 185, 105);
  Button3 = Place(new QPushButton("Выполнить", GroupBox3), 46, 48, 75, 25);

  // Page "Журнал".
  model4_ = new ui::JournalModel(core_.journal, this);
  JournalPage1 = new ui::JournalPage(
      page3,
      MakeGrid(page3, model4_, {8, 34, 865, 338}, {98, 34, 140, 168, 50, 56, 56, 80, 66, 96},
               "Журнал"),
      model4_, core_.entryIds);
  // A member's account from the rows of the register and of the contributions.
  AccountItem1 = new QAction("Выписка по члену...", StringGrid1);
  AccountItem2 = new QAction("Выписка по члену...", StringGrid2);
  StringGrid1->addAction(AccountItem1);
  StringGrid2->addAction(AccountItem2);
  // Corrections of a member from the same rows.
  EditItem1 = new QAction("Изменить запись...", StringGrid1);
  EditItem2 = new QAction("Изменить запись...", StringGrid2);
  LeftItem1 = new QAction("Выбыл...", StringGrid1);
  LeftItem2 = new QAction("Выбыл...", StringGrid2);
  StringGrid1->addActions({EditItem1, LeftItem1});
  StringGrid2->addActions({EditItem2, LeftItem2});
  // A member gone shows grey in both grids.
  model1_->Greyed = [this](int32_t row) { return reg::LeftBy(core_, row, shownToday_); };
  model2_->Greyed = model1_->Greyed;
  for (QTableView* grid : {StringGrid1, StringGrid2})
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);

  for (QPushButton* button : {Button1, Button2, Button3, Button4}) button->setAutoDefault(false);
  // Tab order within each parent, as laid out.
  const QList<QWidget*> chain = {TabbedNotebook1->Tabs(),
                                 StringGrid1,
                                 Edit1,
                                 Edit2,
                                 Button1,
                                 Edit3,
                                 Edit4,
                                 StringGrid2,
                                 Button2,
                                 ComboBox2,
                                 Edit5,
                                 Edit6,
                                 Button4,
                                 Edit7,
                                 Edit8,
                                 Edit9,
                                 StringGrid3,
                                 Button3,
                                 JournalPage1->Member};
  for (qsizetype i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);

  // A larger window gives its room to the grids; the controls beside them keep their distance
  // from the right edge, the date its place at the foot, and the names and places take the added
  // width (the journal's names and operations, which name files and reversals).
  using Edge = ui::SizeFollower::Edge;
  follow_.Add(client, Edge::Grow, Edge::Grow);
  follow_.Add(TabbedNotebook1, Edge::Grow, Edge::Grow);
  for (QTableView* grid : {StringGrid1, StringGrid2, StringGrid3, JournalPage1->Grid})
    follow_.Add(grid, Edge::Grow, Edge::Grow);
  for (QWidget* beside :
       {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(GroupBox2),
        static_cast<QWidget*>(GroupBox3), static_cast<QWidget*>(JournalPage1->ReverseButton),
        static_cast<QWidget*>(JournalPage1->AccountButton), static_cast<QWidget*>(Label6),
        static_cast<QWidget*>(Edit7), static_cast<QWidget*>(Label7), static_cast<QWidget*>(Edit8),
        static_cast<QWidget*>(Label8), static_cast<QWidget*>(Edit9)})
    follow_.Add(beside, Edge::Move, Edge::Stay);
  follow_.Add(Label3, Edge::Move, Edge::Move);
  for (QTableView* grid : {StringGrid1, StringGrid2})
    follow_.AddColumns(grid->horizontalHeader(), {{1, 3}, {2, 2}});
  follow_.AddColumns(StringGrid3->horizontalHeader(), {{1, 1}});
  follow_.AddColumns(JournalPage1->Grid->horizontalHeader(),
                     {{reg::JournalLines::kName, 3},
                      {reg::JournalLines::kOperation, 2},
                      {reg::JournalLines::kNote, 2}});

  // The layout opens on "Бухгалтер"; setting it runs no command. The focus starts on the tab row,
  // tab order 0 of the window.
  TabbedNotebook1->SetPageIndex(1);
  TabbedNotebook1->Tabs()->setFocus(Qt::OtherFocusReason);
}

void TForm1::BindEvents() {
  connect(Button1, &QPushButton::clicked, this,
          [this] { Run("Button1Click", [this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this,
          [this] { Run("Button2Click", [this] { Button2Click(); }); });
  connect(Button3, &QPushButton::clicked, this,
          [this] { Run("Button3Click", [this] { Button3Click(); }); });
  TabbedNotebook1->OnChange = [this](int newTab, bool& allow) {
    Run("TabbedNotebook1Change", [&] { TabbedNotebook1Change(newTab, allow); });
    // A hint by the digit fields leaves with their page.
    if (allow) {
      hints_->PageLeft([this] { return StatusLine1->Said(); }, [this] { StatusLine1->Say({}); });
    }
  };
  connect(Edit5, &QLineEdit::textChanged, this,
          [this] { Run("Edit5Change", [this] { Edit5Change(); }); });
  connect(Edit6, &QLineEdit::textChanged, this,
          [this] { Run("Edit6Change", [this] { Edit6Change(); }); });
  Edit5->installEventFilter(this);
  Edit6->installEventFilter(this);
  connect(N2, &QAction::triggered, this, [this] { Run("N2Click", [this] { N2Click(); }); });
  connect(N3, &QAction::triggered, this, [this] { Run("N3Click", [this] { N3Click(); }); });
  connect(N4, &QAction::triggered, this, [this] { Run("N4Click", [this] { N4Click(); }); });
  connect(N5, &QAction::triggered, this, [this] { Run("N5Click", [this] { N5Click(); }); });
  connect(N6, &QAction::triggered, this, [this] { Run("N6Click", [this] { N6Click(); }); });
  connect(N7, &QAction::triggered, this, [this] { Run("N7Click", [this] { N7Click(); }); });
  connect(N8, &QAction::triggered, this, [this] { Run("N8Click", [this] { N8Click(); }); });
  connect(N9, &QAction::triggered, this, [this] { Run("N9Click", [this] { N9Click(); }); });
  connect(N10, &QAction::triggered, this, [this] { Run("N10Click", [this] { N10Click(); }); });
  connect(N11, &QAction::triggered, this, [this] { Run("N11Click", [this] { N11Click(); }); });
  connect(N15, &QAction::triggered, this, [this] { Run("N15Click", [this] { N15Click(); }); });
  connect(N16, &QAction::triggered, this, [this] { Run("N16Click", [this] { N16Click(); }); });
  connect(UndoItem, &QAction::triggered, this,
          [this] { Run("UndoItemClick", [this] { UndoItemClick(); }); });
  connect(N12, &QAction::triggered, this, [this] { Run("N12Click", [this] { N12Click(); }); });
  connect(N13, &QAction::triggered, this, [this] { Run("N13Click", [this] { N13Click(); }); });
  connect(N14, &QAction::triggered, this, [this] { Run("N14Click", [this] { N14Click(); }); });
  // The same on a row's context menu: that grid's row.
  const auto rowOf = [this](const QTableView* grid) -> std::optional<int32_t> {
    const std::optional<reg::MemberRef> member = MemberOfRow(grid);
    return member ? std::optional<int32_t>(member->row) : std::nullopt;
  };
  connect(EditItem1, &QAction::triggered, this,
          [=, this] { Run("N13Click", [&] { N13Click(rowOf(StringGrid1)); }); });
  connect(EditItem2, &QAction::triggered, this,
          [=, this] { Run("N13Click", [&] { N13Click(rowOf(StringGrid2)); }); });
  connect(LeftItem1, &QAction::triggered, this,
          [=, this] { Run("N14Click", [&] { N14Click(rowOf(StringGrid1)); }); });
  connect(LeftItem2, &QAction::triggered, this,
          [=, this] { Run("N14Click", [&] { N14Click(rowOf(StringGrid2)); }); });
  // "Дата" once typed no longer follows today; the status line says when it is not today.
  connect(Edit8, &QLineEdit::textEdited, this, [this] {
    dateTyped_ = true;
    const std::optional<int64_t> day = reg::DayOfText(ui::ToCore(Edit8->text()));
    if (day && *day != Today()) {
      StatusLine1->Say("Следующие платежи будут датированы " +
                       QString::fromStdString(reg::DayText(*day)) + ", а не сегодняшним днём");
    }
  });
  // Enter in "Дата" or "Примечание" books as in "Сумма".
  Edit8->installEventFilter(this);
  Edit9->installEventFilter(this);
  // "Сторно": the page's button and the grid's context menu.
  const auto reverse = [this] { Run("ReverseClick", [this] { ReverseClick(); }); };
  connect(JournalPage1->ReverseButton, &QPushButton::clicked, this, reverse);
  connect(JournalPage1->ReverseItem, &QAction::triggered, this, reverse);
  // "Выписка по члену...": the member of the row, or the one the journal's filter keeps.
  using Whose = std::function<std::optional<reg::MemberRef>()>;
  const auto account = [this](const char* handler, const Whose& whose) {
    Run(handler, [this, &whose] { MemberAccountClick(whose()); });
  };
  connect(AccountItem1, &QAction::triggered, this,
          [=, this] { account("AccountItem1Click", [this] { return MemberOfRow(StringGrid1); }); });
  connect(AccountItem2, &QAction::triggered, this,
          [=, this] { account("AccountItem2Click", [this] { return MemberOfRow(StringGrid2); }); });
  const auto kept = [=, this] {
    account("AccountButtonClick", [this] { return JournalPage1->KeptMember(); });
  };
  connect(JournalPage1->AccountButton, &QPushButton::clicked, this, kept);
  connect(JournalPage1->AccountItem, &QAction::triggered, this, kept);
  // A row chosen on "Бухгалтер" — clicked, moved to with the keys, or found — goes into
  // "№ строки". A find chooses its row when it ends: the focus leaves the find box (Esc puts it in
  // the grid), so that F3 pressed in a field changes no field.
  const auto chooseShown = [this] { ChooseCurrentRow(false); };
  connect(StringGrid2->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          chooseShown);
  connect(StringGrid2->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          chooseShown);
  connect(StringGrid2, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) ChooseRow(index.row() + 1);
  });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    QWidget* box = find_ ? find_->Box() : nullptr;
    if (box && old && now && box->isAncestorOf(old) && !box->isAncestorOf(now))
      ChooseCurrentRow(true);
  });
  StringGrid1->installEventFilter(this);
  registerViewport_ = StringGrid1->viewport();
  registerViewport_->installEventFilter(this);
  StringGrid2->installEventFilter(this);
  hints_ = new ui::DigitHints(Label5, [this](const QString& words) { StatusLine1->Say(words); },
                              this);
  hints_->Watch(Edit5, kRowHint);
  hints_->Watch(Edit6, kAmountHint);
  fieldUndo_ = new ui::FieldUndo(this);

  // "Член": a member chosen there goes into "№ строки" as if typed, and the amount comes next; a
  // row typed into "№ строки" (or chosen in the grid) shows its member there.
  MemberChooser1->Chosen = [this](int32_t row) {
    ChooseRow(row);
    Edit6->setFocus(Qt::TabFocusReason);
    Edit6->selectAll();
  };
  MemberChooser1->Confirmed = [this] {
    Edit6->setFocus(Qt::TabFocusReason);
    Edit6->selectAll();
  };
  MemberChooser1->Unchosen = [this] {
    if (!Edit5->text().isEmpty()) Edit5->clear();
  };
  connect(Edit5, &QLineEdit::textChanged, this, [this] { MemberChooser1->ShowRow(RowNamed()); });
  connect(ComboBox2, &QComboBox::currentIndexChanged, this,
          [this] { MemberChooser1->ContributionChanged(); });

  // The find box sits over the right of the tab row, which the tabs leave empty.
  find_ = new ui::FindBox(this, TabbedNotebook1, {465, 1}, [this]() -> ui::FindBox::Grid {
    switch (TabbedNotebook1->PageIndex()) {
      // "№", "Ф.И.О." and "Откуда" are the first three columns of every table.
      case 0:
        return {StringGrid1, &core_.StringGrid1, nullptr, {0, 1, 2}};
      case 1:
        return {StringGrid2, &core_.StringGrid2, nullptr, {0, 1, 2}};
      case 2:
        return {StringGrid3, &core_.StringGrid3, nullptr, {0, 1, -1}};
      default:  // the journal finds a member by its own filter
        return {JournalPage1->Grid, nullptr, JournalPage1->Member};
    }
  });
  // A find on "Бухгалтер" that finds nothing leaves no member chosen for a payment.
  connect(find_, &ui::FindBox::NothingFound, this, [this] {
    if (TabbedNotebook1->PageIndex() == 1 && !Edit5->text().isEmpty()) Edit5->clear();
  });
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (sized_) return;
  sized_ = true;
  // The menu bar's height is final once the window is polished for the screen.
  QTimer::singleShot(0, this, [this] {
    defaultSize_ = DefaultSize();
    resize(defaultSize_);
  });
  // Once the window shows, what a window without a book left unsaved is offered.
  QTimer::singleShot(0, this, [this] { RunPosted("FormShow", [this] { FormShow(); }); });
}

void TForm1::FormShow() {
  runner_.DelayMs = ProgressDelayMs;
  ledger_->OfferLeftAtStart();
}

QString TForm1::RecoveryFolder() {
  // The application's local data (QStandardPaths::AppLocalDataLocation of a program named
  // "register", whatever its file is called): ~/.local/share/register on Linux, and on Windows
  // %LOCALAPPDATA%\register, where the copies a stopped save keeps are too (the variable first,
  // as for those).
  QString data;
#ifdef _WIN32
  data = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
#endif
  if (data.isEmpty()) data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return data.isEmpty() ? QString() : data + "/register/recovery";
}

QSize TForm1::DefaultSize() const {
  return kNotebook.size() +
         QSize(0, menuBar()->sizeHint().height() + StatusLine1->sizeHint().height());
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  follow_.Apply(event->size() - defaultSize_);
}

void TForm1::Run(const char* handler, const std::function<void()>& command) {
  // The commands that make an operation: refused before anything changes where the window may
  // only read its ledger (a server out of reach, an auditor's login).
  static const std::string_view kOperations[] = {"Button1Click", "Button2Click", "Button3Click",
                                                 "UndoItemClick", "ReverseClick", "N12Click",
                                                 "N13Click", "N14Click"};
  const bool operation = std::find(std::begin(kOperations), std::end(kOperations),
                                   std::string_view(handler)) != std::end(kOperations);
  ++running_;
  struct Ended {
    TForm1& form;
    ~Ended() {
      if (--form.running_ > 0 || form.posted_.empty()) return;
      // What was posted while the command ran, each once, after it.
      QTimer::singleShot(0, &form, [f = &form] {
        auto posted = std::exchange(f->posted_, {});
        for (auto& [name, command] : posted) f->RunPosted(name, std::move(command));
      });
    }
  } ended{*this};
  std::optional<QString> failure;
  ledger_->CommandBegins();
  try {
    if (operation) ledger_->CheckWritable();
    command();
    ledger_->CommitAtOnce();
  } catch (const reg::Cancelled&) {
    // Stopped by the user (or kept at a question): nothing to say.
  } catch (const reg::Exception& e) {
    // A message naming a file is shown in UTF-8, every character of the name as it is.
    failure = e.Utf8Message().empty() ? ui::FromCore(reg::FailureText(e.Message()))
                                      : QString::fromStdString(reg::FailureText(e.Utf8Message()));
  } catch (const std::bad_alloc&) {
    failure = "Out of memory";
  } catch (const std::exception& e) {
    failure = ui::FromCore(reg::FailureText(e.what()));
  }
  SyncGrids();
  // The mirror copy only repeats the register's texts in the contributions table, and changes
  // nothing a save must keep.
  ledger_->CommandEnded(std::string_view(handler) != "TabbedNotebook1Change");
  ShowFileState();
  if (failure) {
    StatusLine1->Say({});  // the failure box says it
  } else if (!ledger_->Said().empty()) {
    StatusLine1->Say(QString::fromStdString(ledger_->Said()));
  }
  MemberChooser1->Refresh(RowNamed());
  if (failure) ShowFailure(AppTitle, *failure);
  emit HandlerRan(QString::fromLatin1(handler));
}

void TForm1::RunPosted(const char* handler, std::function<void()> command) {
  if (running_ == 0) {
    Run(handler, command);
    return;
  }
  for (const auto& [name, waiting] : posted_) {
    if (std::string_view(name) == handler) return;
  }
  posted_.emplace_back(handler, std::move(command));
}

void TForm1::ShowFileState() {
  if (ledger_->Follows()) {
    // A ledger on a server: which, how many windows work on it, and whether it is in reach.
    const ledger::Link& link = ledger_->CurrentLink();
    QString text = "Сервер: " + QString::fromStdString(ledger_->CurrentStore()->Describe().name);
    if (!link.connected) {
      text += " — нет связи, только чтение";
    } else if (!ledger_->ReadOnlyReason().empty()) {
      text += " — только чтение";
    } else if (link.windows > 0) {
      text += " — окон: " + QString::number(link.windows);
    }
    if (ledger_->WhatIsUnsaved() != ledger::Controller::Unsaved::Nothing && ledger_->Waiting())
      text += " — операции ждут связи";
    StatusLine1->ShowLedger(text, LastFile());
    return;
  }
  using Unsaved = ui::StatusLine::Unsaved;
  const ledger::Controller::Unsaved unsaved = ledger_->WhatIsUnsaved();
  StatusLine1->ShowFile(LastFile(), unsaved == ledger::Controller::Unsaved::Register   ? Unsaved::Register
                                    : unsaved == ledger::Controller::Unsaved::Ledger   ? Unsaved::Ledger
                                    : unsaved == ledger::Controller::Unsaved::Settings ? Unsaved::Settings
                                                                                        : Unsaved::Nothing);
}

void TForm1::ShowChanges(const reg::Changes& changes) {
  if (changes.tablesReplaced) {
    SyncGrids();
    return;
  }
  model1_->Changed(changes.registerRows);
  model2_->Changed(changes.contributionRows);
  JournalPage1->Sync();
}

void TForm1::ChooseRow(int row) {
  Edit5->setText(QString::number(row));  // its change runs Edit5Change, as typing would
}

std::optional<int32_t> TForm1::RowNamed() const {
  int32_t row = 0;
  try {
    row = reg::StrToInt(ui::ToCore(Edit5->text()));
  } catch (const reg::Exception&) {
    return std::nullopt;
  }
  if (row < 1 || row >= core_.StringGrid2.RowCount()) return std::nullopt;
  return row;
}

void TForm1::ChooseCurrentRow(bool found) {
  if (TabbedNotebook1->PageIndex() != 1) return;
  if (!found && !StringGrid2->hasFocus()) return;
  const QModelIndex current = StringGrid2->currentIndex();
  if (current.isValid() && StringGrid2->selectionModel()->isSelected(current))
    ChooseRow(current.row() + 1);
}

void TForm1::ShowContributionsRow(int row) {
  if (row < 1 || row > model2_->rowCount()) return;  // a hidden row changes unseen
  const QModelIndex index = model2_->index(row - 1, 0);
  StringGrid2->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  StringGrid2->scrollTo(index);
}

void TForm1::SyncGrids() {
  // A member who left by today turns grey when the day comes.
  if (const int64_t today = Today(); today != shownToday_) {
    shownToday_ = today;
    for (QTableView* grid : {StringGrid1, StringGrid2}) grid->viewport()->update();
  }
  model1_->Sync();
  model2_->Sync();
  model3_->Sync();
  JournalPage1->Sync();
  UndoItem->setEnabled(core_.NewestUndoable().has_value());
}

void TForm1::FormCreate(const QString& today) {
  core_.FormCreate(ui::ToCore(today));
  for (const std::string& item : reg::Texts::ContributionItems())
    ComboBox2->addItem(ui::FromCore(item));
  ComboBox2->setCurrentIndex(-1);  // nothing chosen until the user picks
  Label3->setText(today);
  Label3->adjustSize();
  Button2->setVisible(false);
}

void TForm1::Button1Click() {
  const std::string name = ui::ToCore(Edit1->text());
  const std::string origin = ui::ToCore(Edit2->text());
  const std::string entry = ui::ToCore(Edit3->text());
  const std::string exit = ui::ToCore(Edit4->text());
  const int32_t row = core_.StringGrid1.RowCount() - 1;  // the entry row, where it is written
  core_.Button1Click({name, origin, entry, exit});
  Say(QStringLiteral("Занесена запись № %1 %2")
          .arg(ui::FromCore(core_.StringGrid1.Cells(0, row)), Edit1->text())
          .trimmed());
  // The new entry is shown, however long the register.
  SyncGrids();
  if (row >= 1 && row <= model1_->rowCount()) StringGrid1->scrollTo(model1_->index(row - 1, 0));
}

void TForm1::TabbedNotebook1Change(int, bool&) {
  core_.TabbedNotebook1Change();
}

void TForm1::Button2Click() {
  // Text typed into "Член" that chose no one: the row in "№ строки" may be anyone's.
  if (!MemberChooser1->NamesOneMember()) {
    Say(kChooseMember);
    return;
  }
  // Its day and note, refused in words before anything is booked.
  const reg::PaymentDetail detail = PaymentDetail();
  const std::size_t operations = core_.journal.Size();
  core_.Button2Click(ui::ToCore(Edit5->text()), ComboBox2->currentIndex(),
                     ui::ToCore(Edit6->text()), detail);
  if (core_.journal.Size() == operations) return;
  // The note was this payment's; the day stays for the next one.
  Edit9->clear();
  // The booking is the last thing to undo: Ctrl+Z in either field undoes it, not their typing
  // before it. Their texts stay for the next amount.
  for (QLineEdit* field : {Edit5, Edit6}) {
    const QSignalBlocker quiet(field);
    field->setText(field->text());
  }
  // What was booked to whom, and the row shown: the changed cell is often off the screen.
  const std::size_t payment = core_.journal.Size() - 1;
  Say(QString::fromStdString(reg::PaymentWords(core_.journal, payment)) +
      DateWords(core_.journal.At(payment).date));
  SyncGrids();
  ShowContributionsRow(core_.journal.PostingAt(core_.journal.FirstPosting(payment)).row);
}

void TForm1::Button3Click() {
  const std::size_t operations = core_.journal.Size();
  core_.Button3Click();
  const std::optional<std::size_t> reset =
      core_.journal.Size() > operations ? std::optional(operations) : std::nullopt;
  Say(QString::fromStdString(reg::ResetWords(core_.journal, reset)));
}

void TForm1::Edit5KeyPress(char& key) {
  if (!reg::KeyPasses(key)) key = 0;
}

void TForm1::Edit6KeyPress(char& key) {
  if (!reg::KeyPasses(key)) key = 0;
}

bool TForm1::AmountEnter(const QKeyEvent& key) {
  if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) return false;
  if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  // A held key repeats: one Enter books one amount.
  if (key.isAutoRepeat()) return true;
  if (hints_->Blocked(Edit6) || hints_->Blocked(Edit5)) {
    hints_->Repeat(hints_->Blocked(Edit6) ? Edit6 : Edit5);  // a dropped key is corrected first
    return true;
  }
  // No member chosen ("№ строки" empty, or text in "Член" that chose no one): nothing to book.
  if (Edit5->text().isEmpty() || !MemberChooser1->NamesOneMember()) {
    StatusLine1->Say(kChooseMember);
    return true;
  }
  if (Button2->isHidden()) return false;  // the key filter drops it, as before
  const std::size_t operations = core_.journal.Size();
  Button2->click();
  // A payment begun in "Член" ends there: the next member's name is typed over this one's.
  if (core_.journal.Size() > operations && MemberChooser1->ChosenFromList()) {
    Edit7->setFocus(Qt::TabFocusReason);
    Edit7->selectAll();
  }
  return true;
}

void TForm1::Edit5Change() {
  Button2->setVisible(reg::AddButtonVisible(ui::ToCore(Edit5->text())));
}

void TForm1::Edit6Change() {
  Button2->setVisible(reg::AddButtonVisible(ui::ToCore(Edit6->text())));
}

std::string TForm1::FilterKeys(QLineEdit* edit, const std::string& keys) {
  std::string passed;
  for (char key : keys) {
    const char typed = key;
    if (edit == Edit5) {
      Edit5KeyPress(key);
    } else {
      Edit6KeyPress(key);
    }
    if (key != 0) {
      passed += key;
    } else {
      hints_->Dropped(edit, typed);
    }
  }
  return passed;
}

void TForm1::TypeKeys(QLineEdit* edit, const std::string& keys) {
  for (char key : keys) {
    if (key == '\b') {
      edit->backspace();
    } else {
      edit->insert(ui::FromCore(std::string_view(&key, 1)));
    }
  }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // F2 on a register row edits it (also where the menu's shortcut does not reach: the grid has the
  // key first); the cell itself takes no typing.
  if (watched == StringGrid1 && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2 &&
      static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
    Run("N13Click", [this] { N13Click(); });
    return true;
  }
  // A double-click on a register row edits it.
  // (The viewport is known by its address: the grid may be half destroyed when its events come.)
  if (watched == registerViewport_ && event->type() == QEvent::MouseButtonDblClick) {
    const auto& mouse = *static_cast<QMouseEvent*>(event);
    const QModelIndex index = StringGrid1->indexAt(mouse.position().toPoint());
    if (mouse.button() == Qt::LeftButton && index.isValid()) {
      Run("N13Click", [&] { N13Click(index.row() + 1); });
      return true;
    }
  }
  if (watched == StringGrid2 && event->type() == QEvent::KeyPress) {
    // Enter on the row chosen goes on to its amount, ready to be typed over.
    const auto& key = *static_cast<QKeyEvent*>(event);
    if ((key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
        !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
      Edit6->setFocus(Qt::TabFocusReason);
      Edit6->selectAll();
      return true;
    }
    return QMainWindow::eventFilter(watched, event);
  }
  if ((watched == Edit6 || watched == Edit8 || watched == Edit9) &&
      event->type() == QEvent::KeyPress && AmountEnter(*static_cast<QKeyEvent*>(event)))
    return true;
  const bool typing = event->type() == QEvent::InputMethod || event->type() == QEvent::KeyPress;
  if (!typing || (watched != Edit5 && watched != Edit6))
    return QMainWindow::eventFilter(watched, event);
  // Only typing is filtered, so a field's other events (those of its destruction too) pass above.
  auto* edit = static_cast<QLineEdit*>(watched);
  if (event->type() == QEvent::InputMethod) {
    // Text an input method commits (an emoji panel, a composing input method) is typed text too:
    // each character goes through the field's key filter, and nothing is composed in the field.
    const QString committed = static_cast<QInputMethodEvent*>(event)->commitString();
    TypeKeys(edit, FilterKeys(edit, ui::ToCore(committed)));
    return true;
  }
  const auto& keyEvent = *static_cast<QKeyEvent*>(event);
  const QString typed = TypedText(keyEvent);
  if (typed.isEmpty()) return QMainWindow::eventFilter(watched, event);
  // Each typed character goes through the field's key filter; what passes is what the field takes.
  const std::string keys = ui::ToCore(typed);
  const std::string passed = FilterKeys(edit, keys);
  const bool plain =
      !(keyEvent.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (plain && passed.size() == keys.size()) {
    return QMainWindow::eventFilter(watched, event);  // the field types it as usual
  }
  // Keys the field would not type as such (Ctrl+H, Alt with a digit) or that were partly dropped:
  // the field takes the passing characters, code 8 deleting like Backspace.
  TypeKeys(edit, passed);
  return true;
}

void TForm1::PrepareDialog(ui::TFileDialog& dialog) {
  dialog.InitialDir = QDir::currentPath();
  dialog.Title = "Сохранить в файле";
  // The register file's own type first, chosen when the dialog opens; books beside it.
  dialog.Filter = "Файлы базы данных |*.bd|Книга реестра и взносов|*.bdx";
  dialog.DefaultExt = "bd";
}

void TForm1::N2Click() {
  runner_.DelayMs = ProgressDelayMs;
  ledger_->SaveAs();
}

void TForm1::N11Click() {
  runner_.DelayMs = ProgressDelayMs;
  ledger_->Save();
}

bool TForm1::AskServer(ui::ServerDialog& dialog) {
  dialog.Show(serverParameters_);
  if (ServerPresenter) {
    if (!ServerPresenter(dialog)) return false;
    const QString problem = dialog.Check();
    if (!problem.isEmpty()) throw reg::Exception(ui::ToCore(problem), problem.toStdString());
  } else if (dialog.exec() != QDialog::Accepted) {
    return false;
  }
  serverParameters_ = dialog.Parameters();
  return true;
}

#ifdef REGISTER_WITH_SERVER
namespace {
std::shared_ptr<ledger::Store> ServerStoreOf(const std::vector<std::pair<std::string, std::string>>& parameters) {
  regserver::ServerAddress address;
  for (const auto& [keyword, value] : parameters) address.Set(keyword, value);
  return std::make_shared<regserver::ServerStore>(std::move(address));
}
}  // namespace
#endif

void TForm1::N15Click() {
#ifdef REGISTER_WITH_SERVER
  ui::ServerDialog dialog("Открыть с сервера", "Открыть", this);
  if (!AskServer(dialog)) return;
  runner_.DelayMs = ProgressDelayMs;
  ledger_->OpenStore(ServerStoreOf(serverParameters_));
#else
  throw reg::Exception(reg::cp1251::FromUtf8(
      "Эта сборка программы собрана без клиента PostgreSQL: реестр на сервере она не открывает"));
#endif
}

void TForm1::N16Click() {
#ifdef REGISTER_WITH_SERVER
  ui::ServerDialog dialog("Выгрузить на сервер", "Выгрузить", this);
  if (!AskServer(dialog)) return;
  runner_.DelayMs = ProgressDelayMs;
  ledger_->UploadTo(ServerStoreOf(serverParameters_));
#else
  throw reg::Exception(reg::cp1251::FromUtf8(
      "Эта сборка программы собрана без клиента PostgreSQL: на сервер она не выгружает"));
#endif
}

void TForm1::N3Click() {
  PrepareDialog(OpenDialog1);
  if (!OpenDialog1.Execute(this)) return;
  runner_.DelayMs = ProgressDelayMs;
  // The file layer takes names as UTF-8.
  ledger_->Open(OpenDialog1.FileName.toUtf8().toStdString());
}

// A save of the file that was stopped while it wrote the file over in place left its old contents
// in a copy: the user is told where, before the file is opened or saved again.
void TForm1::TellKeptCopies(const std::string& name) {
  const std::string note = regfile::KeptCopiesNote(name);
  if (!note.empty()) ShowFailure(AppTitle, QString::fromStdString(note));
}

void TForm1::UndoItemClick() {
  const std::optional<std::size_t> reversal = core_.Undo();
  if (!reversal) return;
  const uint32_t undone = core_.journal.At(*reversal).reverses;
  if (undone != reg::Journal::kNone)
    Say("Отменена операция " + QString::fromStdString(reg::OperationWords(core_.journal, undone)));
}

void TForm1::ReverseClick() {
  const std::optional<std::size_t> op = JournalPage1->CurrentOperation();
  if (!op) {
    throw reg::Exception(
        reg::cp1251::FromUtf8("Выберите в журнале строку операции, которую сторнировать"));
  }
  // An operation that cannot be reversed is refused by Reverse with its reason, unasked.
  if (const std::optional<std::string> question = reg::ReversalQuestion(core_, *op)) {
    if (!AskQuestion("Сторно", QString::fromStdString(*question))) return;
  }
  const std::size_t reversal = core_.Reverse(*op);
  Say("Сторнирована операция " + QString::fromStdString(reg::OperationWords(core_.journal, *op)));
  JournalPage1->Sync();
  JournalPage1->ShowOperation(reversal);
}

void TForm1::N4Click() {
  close();
}

void TForm1::N5Click() {
  QMessageBox::about(
      this, "О программе",
      QStringLiteral("<b>Реестр взносов</b>, версия %1<p>Ведёт реестр людей и учёт "
                     "трёх взносов каждого. Реестр сохраняется в файлы .bd, а реестр "
                     "со взносами целиком — в книги .bdx.</p>")
          .arg(QStringLiteral(REGISTER_VERSION)));
}

void TForm1::PrepareExportDialog(ui::TFileDialog& dialog, const QString& title, const QString& type,
                                 const QString& extension) {
  dialog.InitialDir = QDir::currentPath();
  dialog.Title = title;
  dialog.Filter = type + "|*." + extension;
  dialog.DefaultExt = extension;
}

ui::StatementPrinting TForm1::Printing() {
  ui::StatementPrinting how;
  how.previewPageLimit = PreviewPageLimit;
  how.presenter = PreviewPresenter;
  how.printDialog = PrintDialogPresenter;
  how.fail = [this](const QString& text) { ShowFailure(AppTitle, text); };
  how.beforeSave = [this](const std::string& name) { TellKeptCopies(name); };
  // A print to a file tells what it wrote, as a save does.
  how.saved = [this](const QString& name) { Say("Сохранено в " + Quoted(name)); };
  return how;
}

void TForm1::N6Click() {
  const ui::StatementCode& code = ui::LoadStatementCode();
  code.print(this, core_, LastFile(), Printing());
}

std::optional<reg::MemberRef> TForm1::MemberOfRow(const QTableView* grid) const {
  const QModelIndex current = grid->currentIndex();
  const int row = current.isValid() ? current.row() + 1 : 0;
  if (row < 1 || row > core_.StringGrid1.RowCount() - 2) return std::nullopt;
  return reg::MemberOfRow(core_, row);
}

void TForm1::MemberAccountClick(const std::optional<reg::MemberRef>& member) {
  if (!member) {
    throw reg::Exception(reg::cp1251::FromUtf8(
        "Выберите члена: строку реестра или взносов, или в журнале — фильтр по одному члену"));
  }
  const ui::StatementCode& code = ui::LoadStatementCode();
  ui::StatementPrinting how = Printing();
  const reg::MemberRef whose = *member;
  // The exports run as commands of their own from the preview, their failures told there.
  how.exportPdf = [this, whose] {
    Run("AccountPdfClick", [this, whose] {
      const ui::StatementCode& c = ui::LoadStatementCode();
      ExportStatement(
          AccountPdfDialog1, "Выписка в PDF", "Документ PDF", "pdf",
          c.proposedName(core_, ui::ExportKind::AccountPdf, whose),
          [this, whose, &c](const std::string& name, const reg::ExportProgress& progress) {
            c.exportAccountPdf(core_, whose, LastFile(), name, progress);
          });
    });
  };
  how.exportCsv = [this, whose] {
    Run("AccountCsvClick", [this, whose] {
      const ui::StatementCode& c = ui::LoadStatementCode();
      ExportStatement(
          AccountCsvDialog1, "Выписка в CSV", "Таблица CSV", "csv",
          c.proposedName(core_, ui::ExportKind::AccountCsv, whose),
          [this, whose, &c](const std::string& name, const reg::ExportProgress& progress) {
            c.exportAccountCsv(core_, whose, name, progress);
          });
    });
  };
  code.printAccount(this, core_, whose, LastFile(), how);
}

void TForm1::ExportStatement(ui::TFileDialog& dialog, const QString& title, const QString& type,
                             const QString& extension, const QString& proposed,
                             const ExportSave& save) {
  ui::LoadStatementCode();  // a statement that cannot be made asks for no file name
  PrepareExportDialog(dialog, title, type, extension);
  dialog.FileName = QDir(dialog.InitialDir).filePath(proposed);
  QWidget* over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this;
  if (!dialog.Execute(over)) return;
  const std::string name = dialog.FileName.toUtf8().toStdString();
  TellKeptCopies(name);
  ui::ProgressShown progress(over, title + "…");
  try {
    save(name, [&](int64_t done, int64_t total) { return progress.Continue(done, total); });
    Say("Сохранено в " + Quoted(dialog.FileName));
  } catch (const reg::ExportCancelled&) {
    // The user stopped it: the old file, if any, is as it was, and nothing is to be told.
  }
}

void TForm1::N7Click() {
  ExportStatement(PdfDialog1, "Экспорт в PDF", "Документ PDF", "pdf",
                  ui::LoadStatementCode().proposedName(core_, ui::ExportKind::StatementPdf, {}),
                  [this](const std::string& name, const reg::ExportProgress& progress) {
                    ui::LoadStatementCode().exportPdf(core_, LastFile(), name, progress);
                  });
}

void TForm1::N8Click() {
  ExportStatement(CsvDialog1, "Экспорт в CSV", "Таблица CSV", "csv",
                  ui::LoadStatementCode().proposedName(core_, ui::ExportKind::StatementCsv, {}),
                  [this](const std::string& name, const reg::ExportProgress& progress) {
                    ui::LoadStatementCode().exportCsv(core_, name, progress);
                  });
}

void TForm1::N9Click() {
  ui::LoadStatementCode().editSettings(this, core_, SettingsPresenter);
}

void TForm1::N10Click() {
  ExportStatement(JournalDialog1, "Экспорт журнала в CSV", "Таблица CSV", "csv",
                  ui::LoadStatementCode().proposedName(core_, ui::ExportKind::JournalCsv, {}),
                  [this](const std::string& name, const reg::ExportProgress& progress) {
                    ui::LoadStatementCode().exportJournalCsv(core_, name, progress);
                  });
}

int64_t TForm1::Today() const {
  return reg::DayOf(core_.Clock());
}

QString TForm1::DateWords(int64_t day) const {
  if (day == Today()) return {};
  return "; датой " + QString::fromStdString(reg::DayText(day)) +
         (day < Today() ? " (задним числом)" : " (будущим числом)");
}

reg::PaymentDetail TForm1::PaymentDetail() {
  // A day nobody typed is today's, even after midnight.
  if (!dateTyped_) Edit8->setText(QString::fromStdString(reg::DayText(Today())));
  const QString note = Edit9->text();
  if (ui::FromCore(ui::ToCore(note)) != note) {
    throw reg::Exception(reg::cp1251::FromUtf8(
        "В примечании есть знаки, которых нет в кодировке Windows-1251 (её держат реестр и книга): "
        "замените их. Ничего не занесено"));
  }
  return reg::ReadPaymentDetail(ui::ToCore(Edit8->text()), ui::ToCore(note));
}

std::optional<int32_t> TForm1::EntryRow() const {
  std::optional<reg::MemberRef> member;
  switch (TabbedNotebook1->PageIndex()) {
    case 0:
      member = MemberOfRow(StringGrid1);
      break;
    case 1:
      member = MemberOfRow(StringGrid2);
      break;
    case 3:
      member = JournalPage1->KeptMember();
      break;
    default:
      break;
  }
  if (!member || member->row < 1) return std::nullopt;
  return member->row;
}

void TForm1::N12Click() {
  ui::MonthChargeDialog dialog(reg::ProposedMonth(core_.journal, Today()),
                              reg::MonthDues::From(core_.settings), this);
  if (!(ChargePresenter ? ChargePresenter(dialog) : dialog.exec() == QDialog::Accepted)) return;
  const reg::ChargePlan plan =
      reg::PlanMonthCharge(core_, dialog.ChosenMonth(), dialog.ChosenAmounts());
  const QString caption = "Начислить взносы";
  if (const std::optional<std::string> warning = reg::ChargedBeforeWarning(core_, plan)) {
    if (!AskQuestion(caption, QString::fromStdString(*warning))) return;
  }
  if (!AskQuestion(caption, QString::fromStdString(reg::ChargeQuestion(core_, plan)))) return;
  core_.ChargeMonth(plan);
  Say(QStringLiteral("Начислены взносы за %1: членов %2, всего %3; Ctrl+Z отменяет начисление")
          .arg(QString::fromStdString(reg::MonthWords(plan.month)))
          .arg(plan.rows.size())
          .arg(QLocale(QLocale::Russian).toString(static_cast<qlonglong>(plan.total))));
}

void TForm1::N13Click(std::optional<int32_t> row) {
  if (!row) row = EntryRow();
  if (!row || *row > core_.StringGrid1.RowCount() - 2) {
    throw reg::Exception(reg::cp1251::FromUtf8(
        "Выберите запись: строку реестра или взносов, или в журнале — фильтр по одному члену"));
  }
  std::array<QString, 4> texts;
  for (std::size_t i = 0; i < 4; ++i)
    texts[i] = ui::FromCore(core_.StringGrid1.Cells(static_cast<int32_t>(i) + 1, *row));
  const QString number = ui::FromCore(core_.StringGrid1.Cells(0, *row));
  ui::EntryDialog dialog(QStringLiteral("Запись № %1").arg(number), texts, this);
  if (!(EntryPresenter ? EntryPresenter(dialog) : dialog.exec() == QDialog::Accepted)) return;
  std::array<std::string, 4> typed;
  for (std::size_t i = 0; i < 4; ++i) {
    const QString text = dialog.Fields[i]->text();
    typed[i] = ui::ToCore(text);
    if (ui::FromCore(typed[i]) != text) {
      throw reg::Exception(reg::cp1251::FromUtf8(
          "В тексте записи есть знаки, которых нет в кодировке Windows-1251 (её держат реестр и "
          "книга): замените их. Запись не изменена"));
    }
  }
  const std::optional<std::size_t> op =
      core_.EditEntry(*row, {typed[0], typed[1], typed[2], typed[3]});
  if (!op) {
    Say(QStringLiteral("Запись № %1 не изменена: тексты те же").arg(number));
    return;
  }
  Say(QStringLiteral("Изменена запись № %1: %2")
          .arg(number, QString::fromStdString(reg::EditWords(*core_.journal.Edit(*op)))));
  StringGrid2->viewport()->update();  // a member gone by its exit date turns grey there too
}

void TForm1::N14Click(std::optional<int32_t> row) {
  if (!row) row = EntryRow();
  if (!row || *row > core_.StringGrid1.RowCount() - 2) {
    throw reg::Exception(reg::cp1251::FromUtf8(
        "Выберите запись: строку реестра или взносов, или в журнале — фильтр по одному члену"));
  }
  const QString member = QStringLiteral("№ %1 %2").arg(
      ui::FromCore(core_.StringGrid1.Cells(0, *row)), ui::FromCore(core_.StringGrid1.Cells(1, *row)));
  ui::ExitDialog dialog(member, QString::fromStdString(reg::DayText(Today())),
                        ui::FromCore(core_.StringGrid1.Cells(4, *row)), this);
  if (!(ExitPresenter ? ExitPresenter(dialog) : dialog.exec() == QDialog::Accepted)) return;
  const std::optional<int64_t> day = reg::DayOfText(ui::ToCore(dialog.Date->text()));
  if (!day) {
    throw reg::Exception(ui::ToCore(
        QStringLiteral("Дата выхода «%1» не прочитана: нужен существующий день в виде д.м.гггг "
                       "(например, 5.3.2026). Запись не изменена")
            .arg(dialog.Date->text())));
  }
  const std::string texts[3] = {std::string(core_.StringGrid1.Cells(1, *row)),
                                std::string(core_.StringGrid1.Cells(2, *row)),
                                std::string(core_.StringGrid1.Cells(3, *row))};
  const std::string exit = reg::DayText(*day);
  const QString words = member + ": дата выхода " + QString::fromStdString(exit);
  if (!core_.EditEntry(*row, {texts[0], texts[1], texts[2], exit})) {
    Say(words + " (уже была такой)");
    return;
  }
  StringGrid2->viewport()->update();  // grey there too, its copies following at a change of page
  Say(words + (*day <= Today()
                   ? "; запись показана серым, за следующие месяцы взносы не начисляются"
                   : "; с этого дня запись будет показана серым"));
}
