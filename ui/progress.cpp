#include "progress.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include "register_file/book/book.h"

namespace ui {

ProgressShown::ProgressShown(QWidget* parent, QString label, Stop stop)
    : parent_(parent), label_(std::move(label)), stop_(stop) {
  started_.start();
}

ProgressShown::~ProgressShown() = default;

void ProgressShown::operator()(int64_t done, int64_t total) {
  if (dialog_ && dialog_->wasCanceled()) throw regfile::book::Cancelled();
  if (!dialog_) {
    if (started_.elapsed() < kDelayMs) return;
    dialog_ = std::make_unique<QProgressDialog>(label_, QString(), 0, 1000, parent_);
    dialog_->setWindowTitle(QCoreApplication::applicationName());
    dialog_->setWindowModality(Qt::ApplicationModal);
    if (stop_ == Stop::Never) {
      dialog_->setCancelButton(nullptr);  // a save is not stopped half-way
    } else {
      dialog_->setCancelButtonText("Отмена");
    }
    dialog_->setMinimumDuration(0);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->show();
  } else if (sincePaint_.isValid() && sincePaint_.elapsed() < 40) {
    return;
  }
  const int value = total > 0 ? static_cast<int>(std::min<int64_t>(done, total) * 1000 / total) : 0;
  dialog_->setValue(value);
  // Paints the dialog and the window. Clicks and keys wait until the command has ended, but for
  // a dialog with a Cancel button: it is modal, so they reach that dialog alone.
  QCoreApplication::processEvents(stop_ == Stop::Never ? QEventLoop::ExcludeUserInputEvents
                                                       : QEventLoop::AllEvents);
  sincePaint_.start();
  if (dialog_->wasCanceled()) throw regfile::book::Cancelled();
}

}  // namespace ui
