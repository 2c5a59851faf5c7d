// Items appended one after another and kept in blocks of a fixed number that never move: a list
// of millions grows without copying what it holds or holding room for as many again, and takes
// its memory a block at a time from the tables' store (arena.h), whose memory let go serves the
// next lists and tables without the system faulting it in again.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "arena.h"

namespace reg {

template <typename T, std::size_t kBlock = 1024>
class Blocks {
 public:
  Blocks() = default;
  Blocks(Blocks&&) noexcept = default;
  Blocks& operator=(Blocks&&) noexcept = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T& operator[](std::size_t i) { return blocks_[i / kBlock].get()[i % kBlock]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock].get()[i % kBlock]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  void push_back(T value) {
    // A fresh block's items are default-constructed (plain ones left as they are), each written
    // as it is appended.
    if (size_ == blocks_.size() * kBlock) {
      blocks_.emplace_back();
      T* items = static_cast<T*>(arena::Allocate(kBlock * sizeof(T)));
      for (std::size_t i = 0; i < kBlock; ++i) new (items + i) T;
      blocks_.back().reset(items);
    }
    (*this)[size_] = std::move(value);
    ++size_;
  }
  void pop_back() {
    --size_;
    (*this)[size_] = T();  // what it held (a text's reference) is let go at once
  }
  // Keeps the first `count` items (never grows).
  void resize(std::size_t count) {
    while (size_ > count) pop_back();
  }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }
  // Bytes held, for measurements.
  std::size_t MemoryBytes() const noexcept {
    return blocks_.size() * (kBlock * sizeof(T) + sizeof(void*));
  }

 private:
  struct FreeBlock {
    void operator()(T* items) const noexcept {
      for (std::size_t i = 0; i < kBlock; ++i) items[i].~T();
      arena::Free(items, kBlock * sizeof(T));
    }
  };
  std::vector<std::unique_ptr<T, FreeBlock>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace reg
