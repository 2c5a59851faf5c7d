/*
 * Builds a form for a month and three amounts, prefilled from the constructor's arguments, and
 * turns the typed texts back into values. Closing with the accept button reads nothing: the texts
 * are parsed when ChosenMonth and ChosenAmounts are called, and each raises reg::Exception through
 * Refuse at the first text it can't use. The fields stay the only store of what was typed, so both
 * can be called again and give the texts' current meaning.
 */
#include "month_charge_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "register/cp1251.h"
#include "register/errors.h"
#include "text_edge.h"

namespace ui {

namespace {

// Being [[noreturn]], it lets callers go straight on to use the value they have just checked, as
// ChosenMonth does when it dereferences its optional.
[[noreturn]] void Refuse(const QString& text) {
  throw reg::Exception(ToCore(text));
}

}  // namespace

MonthChargeDialog::MonthChargeDialog(const reg::Month& month, const reg::MonthDues& dues,
                                     QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Начислить взносы"));
  auto* about = new QLabel(
      QStringLiteral("Взносы начисляются каждому члену, состоявшему в реестре в этом месяце: "
                     "вступившему до его конца и не выбывшему до его начала (по датам входа и "
                     "выхода). Суммы вычитаются из его взносов одной операцией журнала."),
      this);
  about->setWordWrap(true);
  Month = new QLineEdit(QString::fromStdString(reg::MonthText(month)), this);
  Month->setAccessibleName(QStringLiteral("Месяц"));
  Month->setPlaceholderText(QStringLiteral("м.гггг"));
  Month->setMaxLength(32);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Месяц (м.гггг):"), Month);
  // Limits typing only: an empty text and ten digits such as 9999999999 both pass, so
  // ChosenAmounts still has to check for a number and its range.
  const auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,10}"), this);
  for (std::size_t k = 0; k < 3; ++k) {
    const QString name = QStringLiteral("Взнос %1").arg(k + 1);
    Amounts[k] = new QLineEdit(QString::number(dues.amounts[k]), this);
    Amounts[k]->setValidator(digits);
    Amounts[k]->setAccessibleName(name);
    form->addRow(QStringLiteral("%1:").arg(name), Amounts[k]);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Начислить..."));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(about);
  layout->addLayout(form);
  layout->addWidget(buttons);
  setMinimumWidth(360);
}

reg::Month MonthChargeDialog::ChosenMonth() const {
  const std::optional<reg::Month> month = reg::MonthTyped(ToCore(Month->text()));
  if (!month) {
    Refuse(QStringLiteral("Месяц «%1» не прочитан: пишите номер месяца и год через точку, "
                          "например 3.2026. Ничего не начислено")
               .arg(Month->text()));
  }
  return *month;
}

std::array<int32_t, 3> MonthChargeDialog::ChosenAmounts() const {
  std::array<int32_t, 3> amounts{};
  for (std::size_t k = 0; k < 3; ++k) {
    bool ok = false;
    // Read as 64 bits so that a ten-digit text past INT32_MAX is still a number to compare:
    // 2147483648 is refused below instead of being changed by the cast. An empty text leaves ok
    // false and is refused too, not taken as 0.
    const qlonglong value = Amounts[k]->text().toLongLong(&ok);
    if (!ok || value < 0 || value > INT32_MAX) {
      Refuse(QStringLiteral("Сумма «Взнос %1» не прочитана: нужно целое число от 0 до "
                            "2147483647. Ничего не начислено")
                 .arg(k + 1));
    }
    amounts[k] = static_cast<int32_t>(value);
  }
  return amounts;
}

}  // namespace ui
