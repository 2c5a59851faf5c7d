/*
 * Builds and drops what a text handle refers to: nothing for an empty text, the handle's own bits
 * for a short one, and a counted arena block for a longer one, freed with its last reference.
 */
#include "cell_text.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "arena.h"

namespace reg {

void CellText::Assign(std::string_view text) {
  Release();
  bits_ = 0;
  if (text.empty()) return;
  if (text.size() <= kInlineMax) {
    // For "12" the low byte is 1 | 2 << 1 = 5, and the characters follow it.
    uintptr_t bits = 1u | (text.size() << 1);
    std::memcpy(reinterpret_cast<char*>(&bits) + 1, text.data(), text.size());
    bits_ = bits;
    return;
  }
  void* raw = arena::Allocate(offsetof(Block, data) + text.size());
  auto* block = static_cast<Block*>(raw);
  block->refs = 1;
  block->size = static_cast<uint32_t>(text.size());
  std::memcpy(block->data, text.data(), text.size());
  bits_ = reinterpret_cast<uintptr_t>(block);
}

void CellText::Release() noexcept {
  if (bits_ == 0 || (bits_ & 1u)) return;
  Block* block = AsBlock();
  if (--block->refs == 0) arena::Free(block, offsetof(Block, data) + block->size);
}

std::size_t CellText::HeapBytes() const noexcept {
  if (bits_ == 0 || (bits_ & 1u)) return 0;
  return offsetof(Block, data) + AsBlock()->size;
}

}  // namespace reg
