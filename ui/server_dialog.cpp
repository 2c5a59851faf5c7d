/*
 * Collects connection settings in text fields and a mode list, and exchanges them with the caller
 * as keyword and value pairs. Show puts pairs into the fields and Parameters reads them back, both
 * using the same keywords, so what one gives the other takes. The accept button leads to accept,
 * which closes the dialog only when Check finds nothing to report; otherwise the message appears
 * in the dialog and the input stays as typed.
 */
#include "server_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

namespace {

// libpq's sslmode values, as the chooser lists them after "as libpq's default".
const char* const kSslModes[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};

}  // namespace

ServerDialog::ServerDialog(const QString& title, const QString& action, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(
      "Реестр на сервере PostgreSQL: имя службы из файла служб libpq (pg_service.conf) или "
      "сервер, порт, база данных и пользователь. Пустое поле берётся из настроек libpq.",
      this);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  auto* form = new QFormLayout;
  Service = new QLineEdit(this);
  Host = new QLineEdit(this);
  Port = new QLineEdit(this);
  Database = new QLineEdit(this);
  User = new QLineEdit(this);
  SslMode = new QComboBox(this);
  // This entry must stay at index 0: Parameters takes any later index for a real sslmode and sends
  // its text as the value.
  SslMode->addItem("как в настройках libpq");
  for (const char* mode : kSslModes) SslMode->addItem(mode);
  Service->setPlaceholderText("например, ledger");
  Host->setPlaceholderText("например, db.example.org");
  Port->setPlaceholderText("5432");
  form->addRow("Служба:", Service);
  form->addRow("Сервер:", Host);
  form->addRow("Порт:", Port);
  form->addRow("База данных:", Database);
  form->addRow("Пользователь:", User);
  form->addRow("Шифрование (sslmode):", SslMode);
  for (QLineEdit* edit : {Service, Host, Port, Database, User}) edit->setMinimumWidth(240);
  layout->addLayout(form);

  auto* note = new QLabel(
      "Пароль программа спросит, если сервер его потребует, и нигде не сохранит (его может "
      "хранить файл паролей libpq, ~/.pgpass).",
      this);
  note->setWordWrap(true);
  layout->addWidget(note);
  Problem = new QLabel(this);
  Problem->setWordWrap(true);
  Problem->setAccessibleName("Ошибка");
  {
    QPalette hint = Problem->palette();
    hint.setColor(QPalette::WindowText, QColor(0xA0, 0x00, 0x00));
    Problem->setPalette(hint);
  }
  Problem->hide();
  layout->addWidget(Problem);

  auto* buttons = new QDialogButtonBox(this);
  Accept = buttons->addButton(action, QDialogButtonBox::AcceptRole);
  buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  Accept->setDefault(true);
  // QDialog::accept is virtual, so the signal reaches the override below and the fields are
  // checked before the dialog closes.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// Texts are trimmed first, so a field of spaces counts as empty and yields no pair. A host typed
// as " db " with all else untouched gives just {"host", "db"}.
std::vector<std::pair<std::string, std::string>> ServerDialog::Parameters() const {
  std::vector<std::pair<std::string, std::string>> parameters;
  const std::pair<const char*, QLineEdit*> fields[] = {
      {"service", Service}, {"host", Host}, {"port", Port}, {"dbname", Database}, {"user", User}};
  for (const auto& [keyword, edit] : fields) {
    const QString text = edit->text().trimmed();
    if (!text.isEmpty()) parameters.emplace_back(keyword, text.toStdString());
  }
  if (SslMode->currentIndex() > 0)
    parameters.emplace_back("sslmode", SslMode->currentText().toStdString());
  return parameters;
}

// Sets only what the pairs name: a field whose keyword is absent keeps its text, and a keyword
// without a field is passed over. An sslmode that isn't in the list leaves the selection as it
// was, since the combo box isn't editable.
void ServerDialog::Show(const std::vector<std::pair<std::string, std::string>>& parameters) {
  const std::pair<const char*, QLineEdit*> fields[] = {
      {"service", Service}, {"host", Host}, {"port", Port}, {"dbname", Database}, {"user", User}};
  for (const auto& [keyword, value] : parameters) {
    for (const auto& [name, edit] : fields) {
      if (keyword == name) edit->setText(QString::fromStdString(value));
    }
    if (keyword == "sslmode") SslMode->setCurrentText(QString::fromStdString(value));
  }
}

QString ServerDialog::Check() const {
  // Trimmed as in Parameters, so the text checked is the text sent. An empty port passes and is
  // left to libpq; "54x", 0 and 65536 are refused.
  const QString port = Port->text().trimmed();
  if (!port.isEmpty()) {
    bool number = false;
    const int value = port.toInt(&number);
    if (!number || value < 1 || value > 65535) return "Порт — число от 1 до 65535";
  }
  // libpq takes a text up to the first character 0, and the fields' texts are its values as
  // they stand: no quoting, no other keywords through them.
  for (QLineEdit* edit : {Service, Host, Database, User}) {
    if (edit->text().contains(QChar(0))) return "В полях не может быть нулевого символа";
  }
  return {};
}

// On a problem the base class isn't called, so the dialog stays open and the user can correct the
// field and press the button again.
void ServerDialog::accept() {
  const QString problem = Check();
  if (!problem.isEmpty()) {
    Problem->setText(problem);
    Problem->show();
    return;
  }
  QDialog::accept();
}

}  // namespace ui
