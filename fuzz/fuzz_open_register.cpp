// Feeds arbitrary bytes, as the content of a .bd file, to the open command's reader.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "memory_file.h"
#include "register/errors.h"
#include "register/table.h"
#include "register_file/records/commands.h"
#include "register_file/records/record.h"

namespace {

// Every name opens the same bytes, and the calls that would change a disk are refused with
// kAccessDenied, so a run touches no real file. The bytes are borrowed, not copied: they must
// outlive this object and the files it opens.
class MemoryFiles final : public regfile::FileSystem {
 public:
  MemoryFiles(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int OpenForReading(const std::string&, std::unique_ptr<regfile::SharedFile>& file) override {
    file = std::make_unique<MemoryFile>(data_, size_);
    return regfile::kOk;
  }
  int ResolveSaveTarget(const std::string&, std::string&) override { return regfile::kAccessDenied; }
  int CheckWritable(const std::string&, regfile::SaveAccess) override {
    return regfile::kAccessDenied;
  }
  int CreateBeside(const std::string&, std::unique_ptr<regfile::SharedFile>&,
                   std::string&) override {
    return regfile::kAccessDenied;
  }
  regfile::ReplaceOutcome Replace(std::unique_ptr<regfile::SharedFile>&, std::string&,
                                  const std::string&) override {
    regfile::ReplaceOutcome refused;
    refused.code = regfile::kAccessDenied;
    return refused;
  }
  int OpenInPlace(const std::string&, std::unique_ptr<regfile::SharedFile>&) override {
    return regfile::kAccessDenied;
  }
  std::string KeepingFolder() override { return {}; }
  int CreateAfresh(const std::string&, std::unique_ptr<regfile::SharedFile>&) override {
    return regfile::kAccessDenied;
  }
  int Remove(const std::string&) override { return regfile::kAccessDenied; }

 private:
  const uint8_t* data_;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  MemoryFiles files(data, size);
  reg::Table grid(5, 6);
  // A marker in the first entry row shows afterwards whether a refused open left the table alone.
  grid.SetCells(1, 1, "before");
  try {
    // Just reg::Exception counts as a refusal; another kind of exception leaves this function
    // uncaught and ends the run as a failure.
    regfile::OpenRegister(grid, "fuzz.bd", files);
  } catch (const reg::Exception&) {
    // Refused: the table must be exactly as it was.
    if (grid.RowCount() != 6 || grid.Cells(1, 1) != "before") std::abort();
    return 0;
  }
  const int n = grid.RowCount() - 2;
  // Two entries, for example, need at least 380 * (1 + 4 * 2) = 3420 bytes of input, so a table
  // with more rows than the bytes can back aborts. A negative n is caught first, before it could
  // wrap in the unsigned product.
  if (n < 0 || n > regfile::kMaxEntries || size < 380u * (1 + 4 * n)) std::abort();
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= 4; ++c)
      if (grid.Cells(c, r).size() > regfile::kMaxTextLength) std::abort();
  return 0;
}
