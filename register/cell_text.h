// One table cell's text in eight bytes. Texts of up to seven bytes (row numbers, amounts, "0")
// live inside the handle; longer ones in a shared, reference-counted block, so that copying a
// name from one table to another shares it instead of duplicating it. Single-threaded by design:
// the counts are plain integers.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <utility>

namespace reg {

static_assert(std::endian::native == std::endian::little, "inline texts assume little-endian");

class CellText {
 public:
  CellText() noexcept = default;
  explicit CellText(std::string_view text) { Assign(text); }
  CellText(const CellText& other) noexcept : bits_(other.bits_) { Retain(); }
  CellText(CellText&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  CellText& operator=(const CellText& other) noexcept {
    if (bits_ != other.bits_) {
      Release();
      bits_ = other.bits_;
      Retain();
    }
    return *this;
  }
  CellText& operator=(CellText&& other) noexcept {
    if (this != &other) {
      Release();
      bits_ = std::exchange(other.bits_, 0);
    }
    return *this;
  }
  ~CellText() { Release(); }

  void Assign(std::string_view text);
  std::string_view View() const noexcept {
    if (bits_ == 0) return {};
    if (bits_ & 1u) return {reinterpret_cast<const char*>(&bits_) + 1, (bits_ >> 1) & 0x7Fu};
    const Block* b = AsBlock();
    return {b->data, b->size};
  }
  bool Empty() const noexcept { return bits_ == 0; }
  // True when both handles are the very same text (same inline bytes or same shared block).
  bool SameAs(const CellText& other) const noexcept { return bits_ == other.bits_; }

  // Bytes this text holds outside the handle (for memory accounting).
  std::size_t HeapBytes() const noexcept;

 private:
  struct Block {
    uint32_t refs;
    uint32_t size;
    char data[1];
  };
  static constexpr std::size_t kInlineMax = 7;

  Block* AsBlock() const noexcept { return reinterpret_cast<Block*>(bits_); }
  void Retain() noexcept {
    if (bits_ != 0 && !(bits_ & 1u)) ++AsBlock()->refs;
  }
  void Release() noexcept;

  uintptr_t bits_ = 0;  // 0: empty; odd: inline (length << 1 | 1, bytes 1..7); even: Block*
};

static_assert(sizeof(CellText) == 8);

}  // namespace reg
