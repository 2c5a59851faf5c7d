// "Начислить взносы...": the month to charge and the three amounts, the last ones used proposed.
// The window then asks its question (how many members, what total) before anything is booked.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <optional>

#include "register/month_charge.h"

class QLabel;
class QLineEdit;

namespace ui {

class MonthChargeDialog : public QDialog {
  Q_OBJECT
 public:
  MonthChargeDialog(const reg::Month& month, const reg::MonthDues& dues, QWidget* parent = nullptr);

  QLineEdit* Month;  // "м.гггг"
  std::array<QLineEdit*, 3> Amounts;  // "Взнос 1" .. "Взнос 3": digits only

  // The month and the amounts typed. Raises reg::Exception in the program's words for a month
  // that is not m.yyyy and for an amount that is empty or past 32 bits.
  reg::Month ChosenMonth() const;
  std::array<int32_t, 3> ChosenAmounts() const;
};

}  // namespace ui
