// The statement's settings ("Ведомость..."): the period, the organisation's name, the order of
// the lines, debtors only, and groups by origin with their sums. Kept among the register's named
// values, which a book saves; used by printing and by both exports.
#pragma once

#include <QDialog>
#include <functional>

#include "register/statement.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ui {

class StatementSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // `today` gives the months the period buttons choose.
  StatementSettingsDialog(const reg::StatementSettings& settings, const reg::Date& today,
                          QWidget* parent = nullptr);
  reg::StatementSettings Settings() const;

  QRadioButton* WholeJournal;
  QRadioButton* Period;
  QDateEdit* From;
  QDateEdit* To;
  QPushButton* ThisMonth;
  QPushButton* LastMonth;
  QLineEdit* Organisation;
  QComboBox* Order;  // "по номеру", "по Ф.И.О.", "по долгу"
  QCheckBox* DebtorsOnly;
  QCheckBox* GroupByOrigin;

 private:
  reg::StatementSettings kept_;  // what the dialog does not show stays as it was
};

// Shows the dialog over `parent` with the register's settings and keeps what it gives. With a
// presenter (tests), it is called instead of showing the dialog, and false cancels.
void EditStatementSettings(QWidget* parent, reg::Register& core,
                           const std::function<bool(StatementSettingsDialog&)>& presenter = {});

}  // namespace ui
