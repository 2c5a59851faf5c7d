#include "records/commands.h"

#include <array>
#include <string_view>

#include "files/safe_save.h"
#include "records/record.h"
#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile {

namespace {

int WriteRecord(SharedFile& file, const TRegisterRec& record) {
  return file.WriteBytes(record.Bytes.data(), record.Bytes.size());
}

int ReadRecord(SharedFile& file, TRegisterRec& record) {
  return file.ReadBytes(record.Bytes.data(), record.Bytes.size());
}

}  // namespace

void SaveRegister(const reg::Table& grid, const std::string& path, FileSystem& files,
                  const LockWaiting& waiting) {
  const int32_t n = grid.RowCount() - 2;
  if (n > kMaxEntries) {
    throw reg::Exception(reg::cp1251::FromUtf8("Файл вмещает не более 9 записей (в таблице ") +
                         std::to_string(n) +
                         reg::cp1251::FromUtf8(
                             "); книга реестра (.bdx) вмещает любое число записей"));
  }
  SaveReplacing(path, files, [&](SharedFile& file) {
    RegisterFileWriter writer;
    Check(WriteRecord(file, writer.Header(n)));
    for (int32_t r = 1; r <= n; ++r) {
      for (int c = 1; c <= 4; ++c) Check(WriteRecord(file, writer.Cell(c, r, grid.Cells(c, r))));
    }
  }, {}, waiting);
}

void OpenRegister(reg::Table& grid, const std::string& path, FileSystem& files,
                  const LockWaiting& waiting) {
  std::unique_ptr<SharedFile> file;
  Check(files.OpenForReading(path, file));
  // Closed on every way out; a failure to close after reading changes nothing that was read.
  const CloseOnExit closer{file};
  LockOrRefuse(*file, LockLevel::Shared, waiting);  // no copy of the program saves it meanwhile

  TRegisterRec record;
  Check(ReadRecord(*file, record));
  const int32_t n = ReadEntryCount(record);
  std::array<std::string, kMaxEntries * 4> texts;
  for (int k = 1; k <= 4 * n; ++k) {
    Check(ReadRecord(*file, record));
    texts[k - 1] = std::string(ReadCellText(record, RecordCol(k), RecordRow(k)));
  }
  const int closed = file->Close();
  file.reset();
  Check(closed);

  grid.SetRowCount(n + 2);
  for (int k = 1; k <= 4 * n; ++k) grid.SetCells(RecordCol(k), RecordRow(k), texts[k - 1]);
}

}  // namespace regfile
