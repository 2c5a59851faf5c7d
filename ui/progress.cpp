#include "progress.h"

#include <QCoreApplication>
#include <QProgressDialog>

namespace ui {

ProgressShown::ProgressShown(QWidget* parent, QString label)
    : parent_(parent), label_(std::move(label)) {
  started_.start();
}

ProgressShown::~ProgressShown() = default;

void ProgressShown::operator()(int64_t done, int64_t total) {
  if (!dialog_) {
    if (started_.elapsed() < kDelayMs) return;
    dialog_ = std::make_unique<QProgressDialog>(label_, QString(), 0, 1000, parent_);
    dialog_->setWindowTitle(QCoreApplication::applicationName());
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setCancelButton(nullptr);  // a save or an open is not stopped half-way
    dialog_->setMinimumDuration(0);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->show();
  } else if (sincePaint_.isValid() && sincePaint_.elapsed() < 40) {
    return;
  }
  const int value = total > 0 ? static_cast<int>(std::min<int64_t>(done, total) * 1000 / total) : 0;
  dialog_->setValue(value);
  // Paints the dialog and the window; clicks and keys wait until the command has ended.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  sincePaint_.start();
}

}  // namespace ui
