#include "arena.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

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
constexpr std::size_t kSmallChunks = 4;                  // chunks before huge pages are asked for

struct FreeNode {
  FreeNode* next;
};

struct State {
  char* bump = nullptr;
  char* end = nullptr;
  std::size_t inUse = 0;
  std::size_t chunks = 0;
  std::array<FreeNode*, kLargest / kGrain + 1> free{};
};

State& S() {
  static State state;
  return state;
}

[[maybe_unused]] std::size_t Round(std::size_t bytes) {
  return (bytes + kGrain - 1) & ~(kGrain - 1);
}

[[maybe_unused]] void PushFree(void* p, std::size_t bytes) {
  auto* node = static_cast<FreeNode*>(p);
  node->next = S().free[bytes / kGrain];
  S().free[bytes / kGrain] = node;
}

[[maybe_unused]] void NewChunk() {
  State& s = S();
  // Aligned to its size, so that the chunk can be one huge page where the system offers them.
  auto* chunk = static_cast<char*>(::operator new (kChunk, std::align_val_t{kChunk}));
#ifdef MADV_HUGEPAGE
  if (s.chunks >= kSmallChunks) ::madvise(chunk, kChunk, MADV_HUGEPAGE);
#endif
  // What is left of the old chunk serves later pieces of that size.
  if (s.end - s.bump >= static_cast<std::ptrdiff_t>(kGrain)) {
    PushFree(s.bump, std::min<std::size_t>(static_cast<std::size_t>(s.end - s.bump), kLargest) &
                         ~(kGrain - 1));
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
  FreeNode*& head = s.free[bytes / kGrain];
  if (head) {
    FreeNode* node = head;
    head = node->next;
    return node;
  }
  if (static_cast<std::size_t>(s.end - s.bump) < bytes) NewChunk();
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
  S().inUse -= bytes;
  PushFree(p, bytes);
#endif
}

std::size_t BytesInUse() noexcept {
  return S().inUse;
}

}  // namespace reg::arena
