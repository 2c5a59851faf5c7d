// Memory for the tables' cell blocks and texts and the journal's blocks. A register of a million
// entries is a few million small pieces; taking them from large chunks (2 MiB) with a bump pointer
// and per-size free lists costs far less than the general heap, and the memory of tables and
// journals let go serves the next ones without the system faulting it in again. Each thread takes
// its pieces from a store of its own, without a lock: a book's reader fills fresh tables on a
// thread of its own while the window's thread goes on with its tables. A piece freed on another
// thread than the one that took it joins the freeing thread's store; a thread's store, when the
// thread ends, is taken over by the next thread that needs a new chunk (see ThreadStore). Under
// AddressSanitizer every piece comes from the ordinary heap instead, so the sanitizer keeps seeing
// each one.
#pragma once

#include <cstddef>

namespace reg::arena {

void* Allocate(std::size_t bytes);
void Free(void* p, std::size_t bytes) noexcept;

// Bytes handed out and not freed by the calling thread's store (with those of ended threads it took
// over).
std::size_t BytesInUse() noexcept;

// Hands the calling thread's store over, when it goes, to the threads that go on: a thread other
// than the program's main one that takes or frees pieces declares one at the start of its function.
// A thread without one keeps its store to the end of the program. (Not a thread-local object with a
// destructor: mingw-w64 frees a thread's thread-local storage before such destructors run.)
class ThreadStore {
 public:
  ThreadStore() = default;
  ~ThreadStore();
  ThreadStore(const ThreadStore&) = delete;
  ThreadStore& operator=(const ThreadStore&) = delete;
};

}  // namespace reg::arena
