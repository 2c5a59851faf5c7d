/*
 * Adds each block's usable size on new and subtracts the same on delete.
 */
#include "alloc_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {
std::size_t live = 0;
}

namespace bench {
std::size_t LiveHeapBytes() {
  return live;
}
}  // namespace bench

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would be taken for exhaustion.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  live += malloc_usable_size(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // Must precede the free: the size can't be read afterwards.
  live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
