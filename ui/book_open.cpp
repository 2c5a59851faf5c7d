#include "book_open.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "register/arena.h"

namespace ui {

namespace {

// How often the window's thread wakes while the reader works.
constexpr std::chrono::milliseconds kTick{20};

// What the window's thread and the reader share; the reader holds it until it has ended, even
// past a cancelled open.
struct Reading {
  std::atomic<int64_t> done{0}, total{1};
  regfile::book::Interruption interruption;
  std::optional<regfile::book::Contents> contents;
  regfile::book::BookLink link;
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
};

// Readers of cancelled opens, left to end by themselves: stopped, each ends within a fraction of
// a second (what SQLite made of a heavy schema takes it a while to free). Waited for before the
// next open, and when the program ends. The window's thread alone uses it.
class EndingReaders {
 public:
  ~EndingReaders() { Wait(); }
  void Add(std::thread reader) { readers_.push_back(std::move(reader)); }
  void Wait() {
    for (std::thread& reader : readers_) reader.join();
    readers_.clear();
  }

 private:
  std::vector<std::thread> readers_;
};

EndingReaders& Ending() {
  static EndingReaders ending;
  return ending;
}

}  // namespace

std::optional<regfile::book::Contents> ReadBookShown(QWidget* parent, const std::string& path,
                                                     regfile::book::BookLink& link, int delayMs) {
  Ending().Wait();
  auto reading = std::make_shared<Reading>();
  std::thread reader([reading, path] {
    // The tables' pieces it makes go on being used by the window's thread after it ends.
    const reg::arena::ThreadStore store;
    try {
      reading->contents = regfile::book::ReadBook(
          path,
          [&r = *reading](int64_t done, int64_t total) {
            r.done.store(done, std::memory_order_relaxed);
            r.total.store(total, std::memory_order_relaxed);
          },
          regfile::SystemFiles(), &reading->interruption, &reading->link);
    } catch (...) {
      reading->failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(reading->mutex);
    reading->finished = true;
    reading->ended.notify_one();
  });
  // On every way out but the end of the reading: the reader is stopped and left to end.
  struct Stop {
    std::thread& reader;
    Reading& reading;
    ~Stop() {
      if (!reader.joinable()) return;
      reading.interruption.Interrupt();
      Ending().Add(std::move(reader));
    }
  } stop{reader, *reading};

  ProgressShown progress(parent, "Чтение книги…", ProgressShown::Stop::OnCancel, delayMs);
  std::unique_lock<std::mutex> lock(reading->mutex);
  while (!reading->ended.wait_for(lock, kTick, [&] { return reading->finished; })) {
    lock.unlock();
    // Cancelled: the tables stay as they were, and the window goes on at once.
    if (!progress.Continue(reading->done.load(std::memory_order_relaxed),
                           reading->total.load(std::memory_order_relaxed))) {
      return std::nullopt;
    }
    lock.lock();
  }
  lock.unlock();
  reader.join();
  if (reading->failure) {
    try {
      std::rethrow_exception(reading->failure);
    } catch (const regfile::book::Cancelled&) {
      return std::nullopt;
    }
  }
  link = std::move(reading->link);
  return std::move(reading->contents);
}

}  // namespace ui
