// Progress of a save or an open that takes a while: Qt's progress dialog, shown once the command
// has run for half a second, with the window painted meanwhile. No input reaches the window while
// the command runs, so nothing else can change the tables under it. An open's dialog has a Cancel
// button: pressed, the next report raises regfile::book::Cancelled, which ends the open with the
// tables as they were.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <memory>

class QProgressDialog;
class QWidget;

namespace ui {

class ProgressShown {
 public:
  enum class Stop { Never, OnCancel };
  ProgressShown(QWidget* parent, QString label, Stop stop = Stop::Never);
  ~ProgressShown();
  ProgressShown(const ProgressShown&) = delete;
  ProgressShown& operator=(const ProgressShown&) = delete;

  // Called by the command now and then.
  void operator()(int64_t done, int64_t total);

  // Whether the dialog has been shown (for tests).
  bool Shown() const { return dialog_ != nullptr; }

  static constexpr int kDelayMs = 500;

 private:
  QWidget* parent_;
  QString label_;
  Stop stop_;
  QElapsedTimer started_;
  QElapsedTimer sincePaint_;
  std::unique_ptr<QProgressDialog> dialog_;
};

}  // namespace ui
