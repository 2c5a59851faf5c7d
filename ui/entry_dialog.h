// "Изменить запись..." and "Выбыл...": an entry's four texts, or its exit date alone, corrected in
// a dialog of their own; the grids' cells stay read-only. The window books what they give as one
// operation "Изменение".
#pragma once

#include <QDialog>
#include <array>
#include <string>

class QLabel;
class QLineEdit;

namespace ui {

class EntryDialog : public QDialog {
  Q_OBJECT
 public:
  // `title` names the entry ("Запись № 5"); `texts` are its four texts (UTF-8 shown as they are).
  EntryDialog(const QString& title, const std::array<QString, 4>& texts, QWidget* parent = nullptr);

  // Ф.И.О., Откуда, Дата входа, Дата выхода.
  std::array<QLineEdit*, 4> Fields;
};

class ExitDialog : public QDialog {
  Q_OBJECT
 public:
  // `member` names the entry; `today` is the date proposed (d.m.yyyy); `exitDate` the entry's
  // exit date now.
  ExitDialog(const QString& member, const QString& today, const QString& exitDate,
             QWidget* parent = nullptr);

  QLineEdit* Date;  // "Дата выхода", d.m.yyyy
};

}  // namespace ui
