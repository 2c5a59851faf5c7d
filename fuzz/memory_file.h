// A file of the file access held in memory, read-only: bytes handed to a reader as if they
// had been opened from a disk. Every read is bounds-checked here, so a read past the data is a
// plain short read, and AddressSanitizer reports any read past a record in the reader itself.
#pragma once

#include <algorithm>
#include <cstring>

#include "register_file/files/access.h"

class MemoryFile final : public regfile::SharedFile {
 public:
  MemoryFile(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int ReadBytes(void* data, std::size_t size) override {
    if (size_ - at_ < size) {
      at_ = size_;
      return regfile::kReadBeyondEnd;
    }
    std::memcpy(data, data_ + at_, size);
    at_ += size;
    return regfile::kOk;
  }
  int WriteBytes(const void*, std::size_t) override { return regfile::kAccessDenied; }
  int WriteAt(const void*, std::size_t, uint64_t) override { return regfile::kAccessDenied; }
  int ReadAt(void* data, std::size_t size, uint64_t offset, std::size_t& got) override {
    got = offset >= size_ ? 0 : std::min<std::size_t>(size, size_ - offset);
    if (got) std::memcpy(data, data_ + offset, got);
    return regfile::kOk;
  }
  int Truncate(uint64_t) override { return regfile::kAccessDenied; }
  int Size(uint64_t& size) override {
    size = size_;
    return regfile::kOk;
  }
  int Flush() override { return regfile::kOk; }
  int Close() override { return regfile::kOk; }
  // Nobody else holds bytes in memory.
  int HeldElsewhere(uint64_t, uint64_t, bool& held, bool) override {
    held = false;
    return regfile::kOk;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};
