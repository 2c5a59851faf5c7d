// "Открыть с сервера..." and "Выгрузить на сервер...": which ledger on a PostgreSQL server, by the
// name of a service in libpq's service file or by its host, port, database and user, and how the
// connection is encrypted (libpq's sslmode). No password is asked here: the server asks for one
// when it wants one, and the program keeps it nowhere (libpq's password file still serves).
#pragma once

#include <QDialog>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class ServerDialog : public QDialog {
  Q_OBJECT
 public:
  // `title`: the command's ("Открыть с сервера", "Выгрузить на сервер"); `action`: its button.
  ServerDialog(const QString& title, const QString& action, QWidget* parent = nullptr);

  QLineEdit* Service;
  QLineEdit* Host;
  QLineEdit* Port;
  QLineEdit* Database;
  QLineEdit* User;
  QComboBox* SslMode;  // libpq's default, then its modes by name
  QLabel* Problem;     // what is wrong with the fields, where anything is
  QPushButton* Accept;

  // libpq's keywords and values for what was filled in (an empty field leaves libpq its own
  // default: its environment, its service file).
  std::vector<std::pair<std::string, std::string>> Parameters() const;
  // Fills the fields from parameters given earlier in this run.
  void Show(const std::vector<std::pair<std::string, std::string>>& parameters);
  // What is wrong with the fields, in words; empty where nothing is.
  QString Check() const;

  void accept() override;
};

}  // namespace ui
