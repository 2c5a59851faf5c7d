/*
 * Builds the dialog for a statement's settings, reads its widgets back into a settings value, and
 * stores that value in the register once accepted. The constructor fills the widgets from the
 * given settings, and Settings() starts from the kept copy and overwrites what the widgets show.
 * EditStatementSettings joins the two ends, so a cancelled dialog leaves the register's settings
 * untouched.
 */
#include "statement_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "text_edge.h"

namespace ui {

namespace {

QDate ToQDate(const reg::Date& d) {
  return QDate(d.year, d.month, d.day);
}
reg::Date FromQDate(const QDate& d) {
  return {d.year(), d.month(), d.day()};
}

}  // namespace

StatementSettingsDialog::StatementSettingsDialog(const reg::StatementSettings& settings,
                                                 const reg::Date& today, QWidget* parent)
    : QDialog(parent), kept_(settings) {
  setWindowTitle(QStringLiteral("Ведомость"));
  const QDate now = ToQDate(today);
  const QDate monthStart(now.year(), now.month(), 1);

  auto* period = new QGroupBox(QStringLiteral("Период"), this);
  // Both radio buttons have the group box as parent, which makes them exclude each other: checking
  // one clears the other.
  WholeJournal = new QRadioButton(QStringLiteral("Весь журнал"), period);
  Period = new QRadioButton(QStringLiteral("С"), period);
  From = new QDateEdit(period);
  To = new QDateEdit(period);
  for (QDateEdit* edit : {From, To}) {
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  }
  From->setAccessibleName(QStringLiteral("С"));
  To->setAccessibleName(QStringLiteral("По"));
  ThisMonth = new QPushButton(QStringLiteral("Этот месяц"), period);
  LastMonth = new QPushButton(QStringLiteral("Прошлый месяц"), period);
  // Dates are filled even for the whole journal, so switching to a period starts from this month
  // up to today. This must come before dateChanged is connected below, or filling them would
  // itself select the period.
  From->setDate(settings.from ? ToQDate(*settings.from) : monthStart);
  To->setDate(settings.to ? ToQDate(*settings.to) : now);
  (settings.from ? Period : WholeJournal)->setChecked(true);
  // Checks the period itself, because setDate emits no dateChanged when the date is already the
  // one shown.
  auto choose = [this](QDate first, QDate last) {
    Period->setChecked(true);
    From->setDate(first);
    To->setDate(last);
  };
  // Going through the first of the next month gives the right last day for months of different
  // length: for 15 March 2024, 1 March becomes 1 April, less a day 31 March.
  connect(ThisMonth, &QPushButton::clicked, this,
          [=] { choose(monthStart, monthStart.addMonths(1).addDays(-1)); });
  // For the same 15 March 2024 this gives 1 February to 29 February; in January it falls back to
  // December of the year before.
  connect(LastMonth, &QPushButton::clicked, this,
          [=] { choose(monthStart.addMonths(-1), monthStart.addDays(-1)); });
  for (QDateEdit* edit : {From, To})
    connect(edit, &QDateEdit::dateChanged, this, [this] { Period->setChecked(true); });
  auto* dates = new QHBoxLayout;
  dates->addWidget(Period);
  dates->addWidget(From);
  dates->addWidget(new QLabel(QStringLiteral("по"), period));
  dates->addWidget(To);
  dates->addStretch();
  auto* months = new QHBoxLayout;
  months->addWidget(ThisMonth);
  months->addWidget(LastMonth);
  months->addStretch();
  auto* periodLayout = new QVBoxLayout(period);
  periodLayout->addWidget(WholeJournal);
  periodLayout->addLayout(dates);
  periodLayout->addLayout(months);

  Organisation = new QLineEdit(FromCore(settings.organisation), this);
  Organisation->setAccessibleName(QStringLiteral("Организация"));
  Organisation->setMinimumWidth(260);
  Order = new QComboBox(this);
  // The items' positions are the numeric values of the order setting, cast both here and in
  // Settings(), so the list and that enum must change together.
  Order->addItems({QStringLiteral("по номеру"), QStringLiteral("по Ф.И.О."),
                   QStringLiteral("по долгу")});
  Order->setCurrentIndex(static_cast<int>(settings.order));
  Order->setAccessibleName(QStringLiteral("Порядок строк"));
  DebtorsOnly = new QCheckBox(QStringLiteral("Только должники"), this);
  DebtorsOnly->setChecked(settings.debtorsOnly);
  GroupByOrigin = new QCheckBox(QStringLiteral("Группы по «Откуда» с итогом каждой"), this);
  GroupByOrigin->setChecked(settings.groupByOrigin);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Организация:"), Organisation);
  form->addRow(QStringLiteral("Порядок строк:"), Order);
  form->addRow(DebtorsOnly);
  form->addRow(GroupByOrigin);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("ОК"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(period);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

reg::StatementSettings StatementSettingsDialog::Settings() const {
  reg::StatementSettings s = kept_;
  if (Period->isChecked()) {
    QDate first = From->date(), last = To->date();
    // Dates entered the wrong way round are put in order: from 31 May to 1 May is kept as 1 May to
    // 31 May.
    if (last < first) std::swap(first, last);
    s.from = FromQDate(first);
    s.to = FromQDate(last);
  } else {
    // The whole journal is stored as two absent dates, and an absent start is what checks this
    // choice when the dialog is next built.
    s.from.reset();
    s.to.reset();
  }
  s.organisation = ToCore(Organisation->text().trimmed());
  // A combo box with nothing selected gives -1, which the clamp turns into 0, the first order.
  s.order = static_cast<reg::StatementSettings::Order>(std::clamp(Order->currentIndex(), 0, 2));
  s.debtorsOnly = DebtorsOnly->isChecked();
  s.groupByOrigin = GroupByOrigin->isChecked();
  return s;
}

void EditStatementSettings(QWidget* parent, reg::Register& core,
                           const std::function<bool(StatementSettingsDialog&)>& presenter) {
  StatementSettingsDialog dialog(reg::StatementSettings::From(core.settings),
                                 core.Clock().LocalDate(), parent);
  // The dialog is a local that outlives exec(), so its widgets can still be read after it closes.
  const bool accepted = presenter ? presenter(dialog) : dialog.exec() == QDialog::Accepted;
  if (accepted) dialog.Settings().WriteTo(core.settings);
}

}  // namespace ui
