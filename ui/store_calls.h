// The calls of the window's ledger to its store, off the window's thread: each runs on a worker
// thread of its own while the window's thread waits, waking every few milliseconds to show how
// far the call has come (the progress dialog after half a second, as for every slow command, then
// painted at least every 100 ms whatever the store is doing) and to look at "Отмена", and asking
// the questions the call asks (the call waits for the answer). No input reaches the window
// meanwhile: until the dialog shows it takes none, then the modal dialog takes it alone.
//
// "Отмена" stops a read at once: its worker is asked to stop and left to end by itself within a
// fraction of a second (a read touches nothing of the window's); a save is asked to stop and
// waited for (it reads the window's tables until it ends). A worker left to end is waited for
// before the next call begins, and when the program ends. What a worker made (a read's tables,
// from its own store of memory) is let go of on its own thread, before its store is handed over.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "ledger/runner.h"
#include "progress.h"

class QWidget;

namespace ui {

class WindowRunner : public ledger::Runner {
 public:
  explicit WindowRunner(QWidget* parent) : parent_(parent) {}

  // How long a call runs before its progress dialog shows (tests shorten it).
  int DelayMs = ProgressShown::kDelayMs;
  // A question a call asks, on the window's thread: true for "Да".
  std::function<bool(const QString& question)> Ask;
  // A text a call asks the user to type (a server's password), on the window's thread: nothing
  // where the user declined. The runner keeps no copy of it.
  std::function<std::optional<std::string>(const QString& question)> Secret;

  void Run(const Task& task, std::function<void(const ledger::Call&)> work) override;

 private:
  QWidget* parent_;
};

}  // namespace ui
