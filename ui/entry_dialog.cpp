/*
 * Builds two small modal forms, one for an entry's four texts and one for its exit date alone.
 * Neither checks or stores what is typed: OK and Cancel merely end the dialog with accept or
 * reject, and the caller reads the public line edits afterwards. Widgets and layouts belong to the
 * dialog through Qt's parent chain, so nothing here is deleted by hand.
 */
#include "entry_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

namespace ui {

namespace {

// Gives both dialogs the same button row; `ok` is the caption of the accepting button, so that it
// names the action.
QDialogButtonBox* Buttons(QDialog* dialog, const QString& ok) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(ok);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

EntryDialog::EntryDialog(const QString& title, const std::array<QString, 4>& texts, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Изменить запись"));
  auto* heading = new QLabel(title, this);
  auto* note = new QLabel(
      QStringLiteral("Номер, строка и взносы записи не меняются; изменение попадёт в журнал с "
                     "текстами до и после. Даты — в виде д.м.гггг, например 5.3.2026."),
      this);
  note->setWordWrap(true);
  // Made without a parent; addLayout below hands it to the dialog's layout, which then owns it.
  auto* form = new QFormLayout;
  // The order is that of `texts` and of Fields: index 2 is the entry date in all three.
  const char* const names[4] = {"Ф.И.О.", "Откуда", "Дата входа", "Дата выхода"};
  for (std::size_t i = 0; i < 4; ++i) {
    Fields[i] = new QLineEdit(texts[i], this);
    // QLineEdit stops at 32767 characters by default; the limit is lifted for longer texts.
    Fields[i]->setMaxLength(std::numeric_limits<int>::max());
    Fields[i]->setAccessibleName(QString::fromUtf8(names[i]));
    form->addRow(QString::fromUtf8(names[i]) + ":", Fields[i]);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addLayout(form);
  layout->addWidget(note);
  layout->addWidget(Buttons(this, QStringLiteral("Изменить")));
  setMinimumWidth(420);
}

ExitDialog::ExitDialog(const QString& member, const QString& today, const QString& exitDate,
                       QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Выбыл"));
  auto* heading = new QLabel(member, this);
  Date = new QLineEdit(today, this);
  Date->setAccessibleName(QStringLiteral("Дата выхода"));
  Date->setPlaceholderText(QStringLiteral("д.м.гггг"));
  Date->setMaxLength(32);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Дата выхода (д.м.гггг):"), Date);
  // The field proposes today's date, so the date already recorded, if there is one, is quoted here
  // to let the user see what would be replaced.
  auto* note = new QLabel(
      (exitDate.isEmpty() ? QString() : QStringLiteral("Сейчас в записи: «%1». ").arg(exitDate)) +
          QStringLiteral("С этого дня член показан серым и не получает начислений за следующие "
                         "месяцы; в ведомости он остаётся, пока за ним есть долг."),
      this);
  note->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addLayout(form);
  layout->addWidget(note);
  layout->addWidget(Buttons(this, QStringLiteral("Выбыл")));
  setMinimumWidth(360);
}

}  // namespace ui
