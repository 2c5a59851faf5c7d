// Counts the bytes the heap really hands out (malloc_usable_size, so the allocator's rounding is
// included), by replacing the global operator new and delete in the benchmark binary.
#pragma once

#include <cstddef>

namespace bench {
std::size_t LiveHeapBytes();
}
