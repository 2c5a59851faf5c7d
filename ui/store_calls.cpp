#include "store_calls.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "register/arena.h"

namespace ui {

namespace {

// How often the window's thread wakes while the worker works.
constexpr std::chrono::milliseconds kTick{20};

// What the window's thread and a worker share; the worker holds it until it has ended, even past
// a read the window gave up on.
struct Shared {
  std::atomic<int64_t> done{0}, total{1};
  ledger::Stop stop;
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  std::exception_ptr failure;
  // A question the worker waits on the answer of, or a text it asks for.
  bool asking = false;
  bool secret = false;
  std::string question;
  bool answer = false;
  std::optional<std::string> text;
};

// Workers of reads given up on, left to end by themselves: stopped, each ends within a fraction of
// a second (what SQLite made of a heavy schema takes it a while to free). Waited for before the
// next call, and when the program ends. The window's thread alone uses it.
class EndingWorkers {
 public:
  ~EndingWorkers() { Wait(); }
  void Add(std::thread worker) { workers_.push_back(std::move(worker)); }
  void Wait() {
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

 private:
  std::vector<std::thread> workers_;
};

EndingWorkers& Ending() {
  static EndingWorkers ending;
  return ending;
}

}  // namespace

void WindowRunner::Run(const Task& task, std::function<void(const ledger::Call&)> work) {
  // A read given up on ends before anything else touches the ledger's files (a save right after
  // a cancelled open waits for that reader).
  Ending().Wait();
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, work = std::move(work)]() mutable {
    // The pieces of tables it makes go on being used by the window's thread after it ends.
    const reg::arena::ThreadStore store;
    {
      // The work and all it keeps are let go of here, while this thread's store is its own.
      std::function<void(const ledger::Call&)> owned = std::move(work);
      Shared& s = *shared;
      ledger::Call call;
      call.stop = &s.stop;
      call.progress = [&s](int64_t done, int64_t total) {
        s.done.store(done, std::memory_order_relaxed);
        s.total.store(total, std::memory_order_relaxed);
      };
      call.ask = [&s](const std::string& question) {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.question = question;
        s.asking = true;
        s.changed.notify_all();
        s.changed.wait(lock, [&] { return !s.asking; });
        return s.answer;
      };
      call.secret = [&s](const std::string& question) {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.question = question;
        s.secret = true;
        s.asking = true;
        s.changed.notify_all();
        s.changed.wait(lock, [&] { return !s.asking; });
        s.secret = false;
        return std::exchange(s.text, std::nullopt);
      };
      try {
        owned(call);
      } catch (...) {
        s.failure = std::current_exception();
      }
    }
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->finished = true;
    shared->changed.notify_all();
  });
  // On every way out but the end of the work: the worker is stopped and left to end.
  struct Leave {
    std::thread& worker;
    Shared& shared;
    ~Leave() {
      if (!worker.joinable()) return;
      shared.stop.Request();
      {
        // A question it waits on is answered "no", a text it asks for not given.
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.asking = false;
        shared.answer = false;
        shared.text.reset();
        shared.changed.notify_all();
      }
      Ending().Add(std::move(worker));
    }
  } leave{worker, *shared};

  ProgressShown progress(parent_, QString::fromStdString(task.label),
                         task.stops ? ProgressShown::Stop::OnCancel : ProgressShown::Stop::Never,
                         DelayMs);
  bool stopping = false;
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    if (shared->changed.wait_for(lock, kTick, [&] { return shared->finished || shared->asking; })) {
      if (shared->finished) break;
      // A question of the call's: asked here, the call waiting for the answer.
      const QString question = QString::fromStdString(shared->question);
      const bool secret = shared->secret;
      lock.unlock();
      bool answer = false;
      std::optional<std::string> text;
      if (secret) {
        if (Secret && !stopping) text = Secret(question);
      } else {
        answer = Ask && !stopping && Ask(question);
      }
      // (A call that ends soon after the answer ends without a progress dialog flashing up.)
      progress.UserAnswered();
      lock.lock();
      shared->answer = answer;
      shared->text = std::move(text);
      shared->asking = false;
      shared->changed.notify_all();
      continue;
    }
    lock.unlock();
    const int64_t done = shared->done.load(std::memory_order_relaxed);
    const int64_t total = shared->total.load(std::memory_order_relaxed);
    if (task.stops) {
      // (Painted on while a save stops.)
      if (!progress.Continue(done, total) && !stopping) {
        // Cancelled: a read leaves the tables as they were and the window goes on at once; a
        // save is stopped and waited for, and writes nothing.
        if (task.abandon) throw reg::Cancelled();
        stopping = true;
        shared->stop.Request();
      }
    } else {
      progress(done, total);
    }
    lock.lock();
  }
  lock.unlock();
  worker.join();
  if (shared->failure) std::rethrow_exception(shared->failure);
}

}  // namespace ui
