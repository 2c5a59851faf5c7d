// Feeds arbitrary bytes, as the content of a .bd file, to the open command's reader.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "register/errors.h"
#include "register/table.h"
#include "register_file/register_io.h"

namespace {

// One read-only file held in memory; every read is bounds-checked here, so a read past the data
// would be a plain short read, and ASan reports any read past a record in the reader itself.
class MemoryFile final : public regfile::RecordFile {
 public:
  MemoryFile(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int Read(regfile::TRegisterRec& record) override {
    if (size_ - pos_ < record.Bytes.size()) {
      pos_ = size_;
      return regfile::kReadBeyondEnd;
    }
    std::memcpy(record.Bytes.data(), data_ + pos_, record.Bytes.size());
    pos_ += record.Bytes.size();
    return regfile::kOk;
  }
  int WriteBytes(const void*, std::size_t) override { return regfile::kAccessDenied; }
  int WriteAt(const void*, std::size_t, uint64_t) override { return regfile::kAccessDenied; }
  int ReadAt(void*, std::size_t, uint64_t, std::size_t& got) override {
    got = 0;
    return regfile::kAccessDenied;
  }
  int Truncate(uint64_t) override { return regfile::kAccessDenied; }
  int Size(uint64_t& size) override {
    size = size_;
    return regfile::kOk;
  }
  int Flush() override { return regfile::kOk; }
  int Close() override { return regfile::kOk; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class MemoryFiles final : public regfile::RecordFileSystem {
 public:
  MemoryFiles(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int OpenForReading(const std::string&, std::unique_ptr<regfile::RecordFile>& file) override {
    file = std::make_unique<MemoryFile>(data_, size_);
    return regfile::kOk;
  }
  int ResolveSaveTarget(const std::string&, std::string&) override { return regfile::kAccessDenied; }
  int CheckWritable(const std::string&) override { return regfile::kAccessDenied; }
  int CreateBeside(const std::string&, std::unique_ptr<regfile::RecordFile>&,
                   std::string&) override {
    return regfile::kAccessDenied;
  }
  int OpenForRewrite(const std::string&, std::unique_ptr<regfile::RecordFile>&) override {
    return regfile::kAccessDenied;
  }
  int Replace(std::unique_ptr<regfile::RecordFile>&, std::string&, const std::string&) override {
    return regfile::kAccessDenied;
  }
  void Remove(const std::string&) override {}

 private:
  const uint8_t* data_;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  MemoryFiles files(data, size);
  reg::Table grid(5, 6);
  grid.SetCells(1, 1, "before");
  try {
    regfile::OpenRegister(grid, "fuzz.bd", files);
  } catch (const reg::Exception&) {
    // Refused: the table must be exactly as it was.
    if (grid.RowCount() != 6 || grid.Cells(1, 1) != "before") std::abort();
    return 0;
  }
  const int n = grid.RowCount() - 2;
  if (n < 0 || n > regfile::kMaxEntries || size < 380u * (1 + 4 * n)) std::abort();
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= 4; ++c)
      if (grid.Cells(c, r).size() > regfile::kMaxTextLength) std::abort();
  return 0;
}
