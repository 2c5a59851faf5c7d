#include "arena.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define REGISTER_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REGISTER_PLAIN_HEAP 1
#endif
#endif

namespace reg::arena {
namespace {

constexpr std::size_t kChunk = std::size_t{2} << 20;
constexpr std::size_t kGrain = 8;
constexpr std::size_t kLargest = std::size_t{64} << 10;  // bigger pieces use the heap

struct FreeNode {
  FreeNode* next;
};

// A thread's store. Counts wrap around: a piece freed on another thread is counted there.
struct State {
  char* bump = nullptr;
  char* end = nullptr;
  std::size_t inUse = 0;
  std::size_t chunks = 0;
  std::array<FreeNode*, kLargest / kGrain + 1> free{};
};

// The stores of threads that ended, until another thread takes each over. Never destroyed: a
// thread may end while the program's statics go.
struct Ended {
  std::mutex mutex;
  std::vector<std::unique_ptr<State>> stores;
};
Ended& EndedStores() {
  static Ended* ended = new Ended;
  return *ended;
}

// The thread's store, made at its first piece; handed over by its ThreadStore. Trivially
// destroyed, so that no destructor of the thread's runs at its end.
thread_local State* t_state = nullptr;

[[maybe_unused]] State& Attach() {
  t_state = new State;
  return *t_state;
}

[[maybe_unused]] State& S() {
  State* s = t_state;
  return s ? *s : Attach();
}

[[maybe_unused]] std::size_t Round(std::size_t bytes) {
  return (bytes + kGrain - 1) & ~(kGrain - 1);
}

[[maybe_unused]] void PushFree(State& s, void* p, std::size_t bytes) {
  auto* node = static_cast<FreeNode*>(p);
  node->next = s.free[bytes / kGrain];
  s.free[bytes / kGrain] = node;
}

// Takes over the store of a thread that ended, if there is one: its free pieces, its count and
// what is left of its chunk (as free pieces, where it is not the larger rest).
[[maybe_unused]] bool TakeOverEnded(State& s) {
  std::unique_ptr<State> old;
  {
    Ended& ended = EndedStores();
    const std::lock_guard<std::mutex> lock(ended.mutex);
    if (ended.stores.empty()) return false;
    old = std::move(ended.stores.back());
    ended.stores.pop_back();
  }
  for (std::size_t size = 0; size < s.free.size(); ++size) {
    FreeNode* theirs = old->free[size];
    if (!theirs) continue;
    if (s.free[size]) {
      FreeNode* tail = theirs;
      while (tail->next) tail = tail->next;
      tail->next = s.free[size];
    }
    s.free[size] = theirs;
  }
  s.inUse += old->inUse;
  s.chunks += old->chunks;
  if (old->end - old->bump > s.end - s.bump) {
    std::swap(old->bump, s.bump);
    std::swap(old->end, s.end);
  }
  if (old->end - old->bump >= static_cast<std::ptrdiff_t>(kGrain)) {
    PushFree(s, old->bump,
             std::min<std::size_t>(static_cast<std::size_t>(old->end - old->bump), kLargest) &
                 ~(kGrain - 1));
  }
  return true;
}

[[maybe_unused]] void NewChunk(State& s, std::size_t bytes) {
  // Ended threads' stores first: their pieces would otherwise never be used again.
  while (TakeOverEnded(s)) {
    if (s.free[bytes / kGrain] || static_cast<std::size_t>(s.end - s.bump) >= bytes) return;
  }
  // Aligned to its size, so that the chunk can be one huge page where the system gives them of its
  // own accord. None is asked for: on a virtual machine a fresh huge page took about twice as long
  // to fault in as its 512 small pages, which the system takes from pages it used before (10^6
  // registrations into fresh tables 612 against 332 ns each, a reset of 10^6 cells into a
  // growing journal 124 against 47 ms).
  auto* chunk = static_cast<char*>(::operator new (kChunk, std::align_val_t{kChunk}));
  // What is left of the old chunk serves later pieces of that size.
  if (s.end - s.bump >= static_cast<std::ptrdiff_t>(kGrain)) {
    PushFree(
        s, s.bump,
        std::min<std::size_t>(static_cast<std::size_t>(s.end - s.bump), kLargest) & ~(kGrain - 1));
  }
  s.bump = chunk;
  s.end = s.bump + kChunk;
  ++s.chunks;
}

}  // namespace

void* Allocate(std::size_t bytes) {
#ifdef REGISTER_PLAIN_HEAP
  return ::operator new(bytes);
#else
  bytes = Round(bytes == 0 ? 1 : bytes);
  if (bytes > kLargest) return ::operator new(bytes);
  State& s = S();
  s.inUse += bytes;
  if (FreeNode*& head = s.free[bytes / kGrain]) {
    FreeNode* node = head;
    head = node->next;
    return node;
  }
  if (static_cast<std::size_t>(s.end - s.bump) < bytes) {
    NewChunk(s, bytes);
    if (FreeNode*& head = s.free[bytes / kGrain]) {
      FreeNode* node = head;
      head = node->next;
      return node;
    }
  }
  void* p = s.bump;
  s.bump += bytes;
  return p;
#endif
}

void Free(void* p, std::size_t bytes) noexcept {
#ifdef REGISTER_PLAIN_HEAP
  (void)bytes;
  ::operator delete(p);
#else
  if (!p) return;
  bytes = Round(bytes == 0 ? 1 : bytes);
  if (bytes > kLargest) {
    ::operator delete(p);
    return;
  }
  State& s = S();
  s.inUse -= bytes;
  PushFree(s, p, bytes);
#endif
}

std::size_t BytesInUse() noexcept {
  return S().inUse;
}

ThreadStore::~ThreadStore() {
  if (!t_state) return;
  Ended& ended = EndedStores();
  const std::lock_guard<std::mutex> lock(ended.mutex);
  ended.stores.emplace_back(t_state);
  t_state = nullptr;
}

}  // namespace reg::arena
