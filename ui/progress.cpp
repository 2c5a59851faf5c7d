#include "progress.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include "register/errors.h"

namespace ui {

ProgressShown::ProgressShown(QWidget* parent, QString label, Stop stop, int delayMs)
    : parent_(parent), label_(std::move(label)), stop_(stop), delayMs_(delayMs) {
  started_.start();
}

ProgressShown::~ProgressShown() = default;

void ProgressShown::Show(bool cancellable) {
  dialog_ = std::make_unique<QProgressDialog>(
      label_, cancellable ? QStringLiteral("Отмена") : QString(), 0, 1000, parent_);
  dialog_->setWindowTitle(QCoreApplication::applicationName());
  dialog_->setWindowModality(Qt::ApplicationModal);
  if (!cancellable) dialog_->setCancelButton(nullptr);  // a save is not stopped half-way
  dialog_->setMinimumDuration(0);
  dialog_->setAutoClose(false);
  dialog_->setAutoReset(false);
  dialog_->show();
}

void ProgressShown::Update(int64_t done, int64_t total, QEventLoop::ProcessEventsFlags flags) {
  if (done <= 0) {
    // Going on before the first of its count (a book's pages walked, SQLite reading its schema,
    // a long text): the bar moves to and fro.
    dialog_->setRange(0, 0);
  } else {
    dialog_->setRange(0, 1000);
    dialog_->setValue(total > 0 ? static_cast<int>(std::min<int64_t>(done, total) * 1000 / total)
                                : 0);
  }
  QCoreApplication::processEvents(flags);
  sincePaint_.start();
}

void ProgressShown::operator()(int64_t done, int64_t total) {
  const bool cancellable = stop_ == Stop::OnCancel;
  if (dialog_ && cancellable && dialog_->wasCanceled()) throw reg::Cancelled();
  if (!dialog_) {
    if (started_.elapsed() < delayMs_) return;
    Show(cancellable);
  } else if (sincePaint_.isValid() && sincePaint_.elapsed() < 40) {
    return;
  }
  // Paints the dialog and the window. Clicks and keys wait until the command has ended, but for
  // a dialog with a Cancel button: it is modal, so they reach that dialog alone.
  Update(done, total,
         cancellable ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  if (cancellable && dialog_->wasCanceled()) throw reg::Cancelled();
}

bool ProgressShown::Continue(int64_t done, int64_t total) {
  if (!dialog_) {
    if (started_.elapsed() < delayMs_) return true;
    Show(true);
  } else if (sincePaint_.isValid() && sincePaint_.elapsed() < 40) {
    return !dialog_->wasCanceled();
  }
  // The modal dialog takes clicks and keys (its Cancel); the window, blocked behind it, none.
  Update(done, total, QEventLoop::AllEvents);
  return !dialog_->wasCanceled();
}

}  // namespace ui
