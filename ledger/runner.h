// How the controller runs a store's call: the window's runner does the work on a worker thread of
// its own while the window's thread shows its progress (with "Отмена" where the call may stop)
// and asks the questions the call asks; the inline runner does it on the calling thread (tests,
// tools without a window).
#pragma once

#include <functional>
#include <string>

#include "ledger/ledger.h"

namespace ledger {

class Runner {
 public:
  virtual ~Runner() = default;

  struct Task {
    std::string label;   // the progress dialog's words
    bool stops = false;  // the user may stop it half-way ("Отмена")
    // A read, which touches nothing of the window's: on "Отмена" the window goes on at once and
    // the work is left to end by itself (before the next task begins). Otherwise the work is
    // stopped and waited for.
    bool abandon = false;
  };
  // Runs `work` with a Call whose progress the window shows and whose questions it asks; returns
  // once the work ended, raising what it raised, or reg::Cancelled at once where the user stopped
  // an abandoned task. What `work` keeps (its results) lives in what it captures, which the
  // runner lets go of on the work's own thread before that thread ends.
  virtual void Run(const Task& task, std::function<void(const Call&)> work) = 0;
};

// Runs the work at once on the calling thread; its questions go to `ask`, the texts it asks for
// to `secret`, its progress to `progress` (each may be empty), and `stop` stops it where the
// progress asks.
class InlineRunner : public Runner {
 public:
  Ask ask;
  Progress progress;
  Stop stop;
  Secret secret;
  void Run(const Task&, std::function<void(const Call&)> work) override {
    const Call call{progress, &stop, ask, secret};
    work(call);
  }
};

}  // namespace ledger
