// Progress of a save, an open or an export that takes a while: Qt's progress dialog, shown once the
// command has run for half a second, with the window painted meanwhile. No input reaches the window
// while the command runs, so nothing else can change the tables under it. A command that may stop
// half-way (an open, an export) gets a Cancel button on its dialog.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <cstdint>
#include <memory>

class QProgressDialog;
class QWidget;

namespace ui {

class ProgressShown {
 public:
  // OnCancel: the dialog has a Cancel button, and once it is pressed the next report through
  // operator() raises reg::Cancelled, which ends the command with nothing to say.
  enum class Stop { Never, OnCancel };
  // The dialog shows once the command has run for `delayMs`.
  ProgressShown(QWidget* parent, QString label, Stop stop = Stop::Never, int delayMs = kDelayMs);
  ~ProgressShown();
  ProgressShown(const ProgressShown&) = delete;
  ProgressShown& operator=(const ProgressShown&) = delete;

  // Called by the command now and then.
  void operator()(int64_t done, int64_t total);
  // As above for a command that stops by itself when told (an export): the dialog offers Cancel,
  // and the result is false once the user chose it. While the dialog is up it alone takes input.
  bool Continue(int64_t done, int64_t total);

  // The command waited on the user (a question of its own, a password): that time was not the
  // command's, and the delay before the dialog shows counts again from now.
  void UserAnswered() {
    if (!dialog_) started_.start();
  }

  // Whether the dialog has been shown (for tests).
  bool Shown() const { return dialog_ != nullptr; }

  static constexpr int kDelayMs = 500;

 private:
  void Show(bool cancellable);
  void Update(int64_t done, int64_t total, QEventLoop::ProcessEventsFlags flags);

  QWidget* parent_;
  QString label_;
  Stop stop_;
  int delayMs_;
  QElapsedTimer started_;
  QElapsedTimer sincePaint_;
  std::unique_ptr<QProgressDialog> dialog_;
};

}  // namespace ui
