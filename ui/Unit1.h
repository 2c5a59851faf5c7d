// The main window: tabbed pages over the register, contributions and report tables and the
// journal, the menu, and the binding of every event to its command.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_dialog.h"
#include "ledger/controller.h"
#include "progress.h"
#include "register/member_account.h"
#include "register/register_state.h"
#include "register/statement.h"
#include "size_follow.h"
#include "store_calls.h"

class QAction;
class QComboBox;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPrinter;
class QPushButton;
class QTableView;

namespace ui {
class DigitHints;
class EntryDialog;
class ExitDialog;
class MonthChargeDialog;
class FieldUndo;
class FindBox;
class GridModel;
class StatementPreview;
struct StatementPrinting;
class StatementSettingsDialog;
class JournalModel;
class JournalPage;
class MemberChooser;
class ServerDialog;
class StatusLine;
class TabbedNotebook;
}  // namespace ui

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // `today` is the text Label3 shows; empty means today's date in the system's short format.
  explicit TForm1(QString today = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  reg::Register& Core() { return core_; }
  // The font of the window and of every control in it.
  static QFont WindowFont();
  // Finding a member in the shown page's grid (Ctrl+F, F3, Shift+F3).
  ui::FindBox& Finding() { return *find_; }
  // Caption of the failure box: the application title.
  QString AppTitle;

  ui::TabbedNotebook* TabbedNotebook1;
  QTableView* StringGrid1;
  QTableView* StringGrid2;
  QTableView* StringGrid3;
  QGroupBox* GroupBox1;
  QGroupBox* GroupBox2;
  QGroupBox* GroupBox3;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
  QLineEdit* Edit4;
  QLineEdit* Edit5;
  QLineEdit* Edit6;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button4;
  QComboBox* ComboBox2;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;  // "Взнос", beside the contribution chooser
  QLabel* Label5;  // the hint by the digit fields after a key their filter dropped
  // "Член", below the amount's box: a member chosen by part of the name or the row number.
  ui::MemberChooser* MemberChooser1;
  QLineEdit* Edit7;  // its field
  QLabel* Label6;    // its label
  // Below "Член": the day the next amounts count on, d.m.yyyy (today at start, kept from one
  // amount to the next), and the next amount's note.
  QLineEdit* Edit8;  // "Дата"
  QLineEdit* Edit9;  // "Примечание"
  QLabel* Label7;
  QLabel* Label8;
  QMenu* N1;
  QAction* N2;
  QAction* N3;
  QAction* N4;
  QAction* N5;
  QAction* N6;  // "Печать..."
  QAction* N7;  // "Экспорт в PDF..."
  QAction* N8;  // "Экспорт в CSV..."
  QAction* N9;   // "Ведомость..."
  QAction* N10;  // "Экспорт журнала в CSV..."
  QAction* N11;  // "Сохранить" (Ctrl+S)
  QAction* N15;  // "Открыть с сервера..."
  QAction* N16;  // "Выгрузить на сервер..."

  QMenu* MenuEdit;    // "Правка"
  QAction* UndoItem;  // "Отменить операцию" (Ctrl+Z)
  QAction* N12;  // "Начислить взносы..."
  QAction* N13;  // "Изменить запись..." (F2, a double-click on a register row)
  QAction* N14;  // "Выбыл..."
  // "Изменить запись..." and "Выбыл..." on the rows' context menus of the register and of the
  // contributions.
  QAction* EditItem1;
  QAction* EditItem2;
  QAction* LeftItem1;
  QAction* LeftItem2;
  // "Выписка по члену..." on the rows' context menus of the register and of the contributions.
  QAction* AccountItem1;
  QAction* AccountItem2;
  // The page "Журнал": its grid, filter fields and "Сторно".
  ui::JournalPage* JournalPage1;
  // The window's foot: what the last command did, the file and whether it holds every change.
  ui::StatusLine* StatusLine1;
  ui::TFileDialog SaveDialog1{ui::TFileDialog::Kind::Save};
  ui::TFileDialog OpenDialog1{ui::TFileDialog::Kind::Open};
  ui::TFileDialog PdfDialog1{ui::TFileDialog::Kind::Save};
  ui::TFileDialog CsvDialog1{ui::TFileDialog::Kind::Save};
  ui::TFileDialog JournalDialog1{ui::TFileDialog::Kind::Save};
  ui::TFileDialog AccountPdfDialog1{ui::TFileDialog::Kind::Save};
  ui::TFileDialog AccountCsvDialog1{ui::TFileDialog::Kind::Save};
  // When set, called with the prepared print preview instead of showing it (tests).
  std::function<void(ui::StatementPreview&)> PreviewPresenter;
  // A statement of more pages than this is not previewed: printing then goes to the system's
  // print dialog at once.
  int PreviewPageLimit = 500;
  // When set, called instead of showing the system's print dialog; false cancels (tests).
  std::function<bool(QPrinter&)> PrintDialogPresenter;
  // When set, called with the statement's settings dialog instead of showing it; false cancels.
  std::function<bool(ui::StatementSettingsDialog&)> SettingsPresenter;
  // When set, called with the dialogs of "Начислить взносы...", "Изменить запись..." and
  // "Выбыл..." instead of showing them; false cancels (tests).
  std::function<bool(ui::MonthChargeDialog&)> ChargePresenter;
  std::function<bool(ui::EntryDialog&)> EntryPresenter;
  std::function<bool(ui::ExitDialog&)> ExitPresenter;
  // How long an open or a save runs before its progress dialog shows (tests shorten it).
  int ProgressDelayMs = ui::ProgressShown::kDelayMs;
  // When set, called with the server's dialog instead of showing it; false cancels (tests).
  std::function<bool(ui::ServerDialog&)> ServerPresenter;

  // The handlers, each bound to one event.
  void FormCreate(const QString& today);
  // Once, after the window is first shown: the unsaved operations a window without a book left
  // when it closed, offered back.
  void FormShow();
  void Button1Click();
  void TabbedNotebook1Change(int newTab, bool& allowChange);
  void Button2Click();
  void Button3Click();
  void Edit5KeyPress(char& key);
  void Edit6KeyPress(char& key);
  void Edit5Change();
  void Edit6Change();
  void N2Click();
  void N3Click();
  void N4Click();
  void N5Click();
  void N6Click();
  void N7Click();
  void N8Click();
  void N9Click();
  void N10Click();
  // "Сохранить": to the file last opened or saved, as "Сохранить как..." saves once its dialog is
  // confirmed; a window without one asks as "Сохранить как...". A .bd file is told first what it
  // cannot hold, and a book offered instead.
  void N11Click();
  // "Начислить взносы...": the month and the amounts asked, then the question of how many
  // members and what total (a month charged before warned of first), then one operation.
  void N12Click();
  // "Изменить запись...": the four texts of the entry of `row` (a register row), or of the shown
  // grid's current row, in a dialog; booked as one operation "Изменение".
  void N13Click(std::optional<int32_t> row = std::nullopt);
  // "Выбыл...": the entry's exit date (today proposed) as one operation "Изменение".
  void N14Click(std::optional<int32_t> row = std::nullopt);
  // "Открыть с сервера...": the server's dialog, then the ledger there read whole off the
  // window's thread; the window works on it from then on, each operation committed at once.
  void N15Click();
  // "Выгрузить на сервер...": the server's dialog, then the window's ledger (an open book's
  // tables and journal) written into the empty ledger there, which the window works on from then
  // on.
  void N16Click();
  // "Отменить операцию": reverses the newest operation not yet reversed (Register::Undo).
  void UndoItemClick();
  // "Сторно" on the journal page: asks, then reverses the operation of the current line.
  void ReverseClick();
  // "Выписка по члену...": the member's account for the statement's period in the preview, with
  // its PDF and CSV exports; the member of the grid's current row, or the one the journal page's
  // filter keeps.
  void MemberAccountClick(const std::optional<reg::MemberRef>& member);

  // Runs a command; a failure it raises is shown in the failure box and the program goes on.
  // The grids show what the command changed, whether it completed or not.
  void Run(const char* handler, const std::function<void()>& command);
  // The same for a command that comes by itself, not from the user (others' operations arrived,
  // the window first shown): run on the window's thread once no other command runs. A command
  // that waits for its store lets the window paint, and what was posted to the window meanwhile
  // must not begin a command (a second commit) inside it: it runs after, once for each handler.
  void RunPosted(const char* handler, std::function<void()> command);

  // The failure box: modal, stop icon, one OK button. Replaceable for scripted use.
  std::function<void(const QString& caption, const QString& text)> ShowFailure;
  // A question with the answers "Да" and "Нет"; true for "Да". Replaceable for scripted use.
  std::function<bool(const QString& caption, const QString& text)> AskQuestion;
  // A password the server asks for, typed unseen: nothing where the user cancelled. Replaceable
  // for scripted use. Nobody keeps it but the server's client, in memory, for its reconnections.
  std::function<std::optional<QString>(const QString& question)> AskSecret;
  // A question or a note with the buttons named, the first the default: the index of the button
  // chosen (-1 where the box was closed). Replaceable for scripted use.
  std::function<int(const QString& caption, const QString& text, const QStringList& buttons)>
      AskUser;

  // The window's ledger: its store, what is unsaved, what the saves and opens ask and say.
  ledger::Controller& Ledger() { return *ledger_; }
  // The folder of the windows' recovery files, where each keeps its unsaved operations (empty
  // where the system names none).
  static QString RecoveryFolder();

 signals:
  // After each handler has run, with its name.
  void HandlerRan(const QString& handler);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildLayout();
  // The window's size without its frame as it opens: the pages', with the menu bar and the status
  // line.
  QSize DefaultSize() const;
  void BindEvents();
  void PrepareDialog(ui::TFileDialog& dialog);
  void TellKeptCopies(const std::string& name);
  void PrepareExportDialog(ui::TFileDialog& dialog, const QString& title, const QString& type,
                           const QString& extension);
  // Exports to a file the dialog asks for, through `save`, with progress and Cancel.
  using ExportSave = std::function<void(const std::string& name, const reg::ExportProgress&)>;
  // The dialog proposes `proposed` in the current folder.
  void ExportStatement(ui::TFileDialog& dialog, const QString& title, const QString& type,
                       const QString& extension, const QString& proposed, const ExportSave& save);
  // How the statement's commands print: the preview's limit, the dialogs, what the status line
  // says of a print to a file.
  ui::StatementPrinting Printing();
  // The member of a grid's current row (a register row), or nothing.
  std::optional<reg::MemberRef> MemberOfRow(const QTableView* grid) const;
  // The register row "Изменить запись..." and "Выбыл..." work on: the current row of the register
  // or of the contributions (the page shown), or the member the journal page's filter keeps.
  std::optional<int32_t> EntryRow() const;
  // Today as the window's clock has it, in days since 1970-01-01.
  int64_t Today() const;
  // The payment's date and note from "Дата" and "Примечание" (refused in words).
  reg::PaymentDetail PaymentDetail();
  // What the status line adds of a date that is not today: "; дата 28.2.2026".
  QString DateWords(int64_t day) const;
  // The typed characters (Windows-1251) that pass the field's key filter.
  std::string FilterKeys(QLineEdit* edit, const std::string& keys);
  // Puts passing characters into the field, code 8 deleting like Backspace.
  static void TypeKeys(QLineEdit* edit, const std::string& keys);
  void SyncGrids();
  // A row chosen on "Бухгалтер" (a table row, from 1) goes into "№ строки", as if typed there.
  void ChooseRow(int row);
  // The grid's current row, where it is selected and the grid has the focus or `found` (a find
  // that ended), is chosen.
  void ChooseCurrentRow(bool found);
  // Makes a contributions row the grid's current, selected row, scrolled into view.
  void ShowContributionsRow(int row);
  // The contributions row "№ строки" names, converted as the add-amount command converts it, where
  // it is one of the rows shown.
  std::optional<int32_t> RowNamed() const;
  // Enter in "Сумма": true when the key was taken.
  bool AmountEnter(const QKeyEvent& key);
  // What the command running now did, for the status line once it completes.
  void Say(const QString& text) { ledger_->Say(text.toStdString()); }
  void ShowFileState();
  // The grids and the journal page told which rows a store's read or commit changed.
  void ShowChanges(const reg::Changes& changes);
  // The file last opened or saved, which a statement names.
  QString LastFile() const { return QString::fromStdString(ledger_->File()); }

  reg::Register core_;
  // The store's calls off the window's thread, and the window's ledger worked through them.
  ui::WindowRunner runner_{this};
  std::unique_ptr<ledger::Controller> ledger_;
  ui::GridModel* model1_ = nullptr;
  ui::GridModel* model2_ = nullptr;
  ui::GridModel* model3_ = nullptr;
  ui::JournalModel* model4_ = nullptr;
  ui::FindBox* find_ = nullptr;
  bool sized_ = false;
  ui::DigitHints* hints_ = nullptr;
  ui::FieldUndo* fieldUndo_ = nullptr;
  bool dateTyped_ = false;  // "Дата" changed by the user: it no longer follows today
  int64_t shownToday_ = 0;  // the day the grids were last shown on (a member gone by it is grey)
  QWidget* registerViewport_ = nullptr;  // StringGrid1's, whose double-clicks edit an entry
  // What the server's dialog was given last in this run (never a password).
  std::vector<std::pair<std::string, std::string>> serverParameters_;
  // The server's dialog shown (or given to ServerPresenter); false where it was cancelled.
  bool AskServer(ui::ServerDialog& dialog);
  ui::SizeFollower follow_;
  // Commands running now (one, or a handler a command set off, as Edit5Change), and the posted
  // commands that wait for them to end, by handler.
  int running_ = 0;
  std::vector<std::pair<const char*, std::function<void()>>> posted_;
  QSize defaultSize_;  // the window's size (without its frame) as it opens
};
