/*
 * Stops a blocked call through a flag and a callback.
 */
#include "ledger/ledger.h"

namespace ledger {

// The flag is set before locking, so a racing Wake sees it.
void Stop::Request() {
  requested_.store(true, std::memory_order_relaxed);
  const std::lock_guard<std::mutex> lock(mutex_);
  if (wake_) wake_();
}

// The callback runs under the mutex, and may run twice.
void Stop::Wake(std::function<void()> wake) {
  const std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
  if (wake_ && Requested()) wake_();
}

}  // namespace ledger
