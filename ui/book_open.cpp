#include "book_open.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace ui {

namespace {

// How often the window's thread wakes while the reader works.
constexpr std::chrono::milliseconds kTick{20};

}  // namespace

std::optional<regfile::book::Contents> ReadBookShown(QWidget* parent, const std::string& path,
                                                     int delayMs) {
  std::atomic<int64_t> done{0}, total{1};
  regfile::book::Interruption interruption;
  std::optional<regfile::book::Contents> contents;
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  std::thread reader([&] {
    try {
      contents = regfile::book::ReadBook(
          path,
          [&](int64_t d, int64_t t) {
            done.store(d, std::memory_order_relaxed);
            total.store(t, std::memory_order_relaxed);
          },
          regfile::SystemFiles(), &interruption);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    ended.notify_one();
  });
  // The reader is stopped and waited for on every way out.
  struct Join {
    std::thread& reader;
    regfile::book::Interruption& interruption;
    ~Join() {
      if (!reader.joinable()) return;
      interruption.Interrupt();
      reader.join();
    }
  } join{reader, interruption};

  ProgressShown progress(parent, "Чтение книги…", ProgressShown::Stop::OnCancel, delayMs);
  std::unique_lock<std::mutex> lock(mutex);
  while (!ended.wait_for(lock, kTick, [&] { return finished; })) {
    lock.unlock();
    if (!progress.Continue(done.load(std::memory_order_relaxed),
                           total.load(std::memory_order_relaxed))) {
      interruption.Interrupt();  // the reader ends within a fraction of a second
    }
    lock.lock();
  }
  lock.unlock();
  reader.join();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const regfile::book::Cancelled&) {
      return std::nullopt;
    }
  }
  // Cancelled as the reading ended: the tables stay as they were, as the user asked.
  if (interruption.Interrupted()) return std::nullopt;
  return contents;
}

}  // namespace ui
