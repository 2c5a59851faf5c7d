#include "records/commands.h"

#include <array>
#include <string_view>

#include "files/safe_save.h"
#include "records/record.h"
#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile {

namespace {

int ReadRecord(SharedFile& file, TRegisterRec& record) {
  return file.ReadBytes(record.Bytes.data(), record.Bytes.size());
}

std::string Bytes(const TRegisterRec& record) {
  return std::string(reinterpret_cast<const char*>(record.Bytes.data()), record.Bytes.size());
}

// Whether the file open as `file` is no longer the one `link` names as it was: another file in
// its place, another size or modification time, or other bytes where the window read or wrote.
bool ChangedSince(SharedFile& file, const RecordLink& link) {
  FileStamp now;
  if (file.Stamp(now) != kOk) return true;
  if (!now.SameFile(link.stamp) || now.size != link.stamp.size ||
      now.modified != link.stamp.modified) {
    return true;
  }
  std::string bytes(link.bytes.size(), '\0');
  std::size_t got = 0;
  return file.ReadAt(bytes.data(), bytes.size(), 0, got) != kOk || got != bytes.size() ||
         bytes != link.bytes;
}

}  // namespace

void SaveRegister(const reg::Table& grid, const std::string& path, RecordLink& link,
                  const ReplaceQuestion& ask, FileSystem& files, const LockWaiting& waiting) {
  const int32_t n = grid.RowCount() - 2;
  if (n > kMaxEntries) {
    throw reg::Exception(reg::cp1251::FromUtf8("Файл вмещает не более 9 записей (в таблице ") +
                         std::to_string(n) +
                         reg::cp1251::FromUtf8(
                             "); книга реестра (.bdx) вмещает любое число записей"));
  }
  // The whole file, made before anything is touched.
  RegisterFileWriter writer;
  std::string contents = Bytes(writer.Header(n));
  for (int32_t r = 1; r <= n; ++r) {
    for (int c = 1; c <= 4; ++c) contents += Bytes(writer.Cell(c, r, grid.Cells(c, r)));
  }
  RecordLink saved;
  Check(files.ResolveSaveTarget(path, saved.file));
  SaveSteps steps;
  steps.write = [&](SharedFile& file) {
    for (std::size_t at = 0; at < contents.size(); at += kRecordSize)
      Check(file.WriteBytes(contents.data() + at, kRecordSize));
  };
  steps.existing = [&](SharedFile& old) {
    if (link.Empty() || link.file != saved.file || !ChangedSince(old, link)) return;
    if (!ask || !ask()) throw reg::Cancelled();
  };
  steps.placed = [&](const std::string&, SharedFile* file) {
    if (file) file->Stamp(saved.stamp);
  };
  steps.waiting = waiting;
  SaveReplacing(path, files, steps);
  saved.bytes = std::move(contents);
  link = std::move(saved);
}

void SaveRegister(const reg::Table& grid, const std::string& path, FileSystem& files,
                  const LockWaiting& waiting) {
  RecordLink link;
  SaveRegister(grid, path, link, {}, files, waiting);
}

void OpenRegister(reg::Table& grid, const std::string& path, RecordLink& link, FileSystem& files,
                  const LockWaiting& waiting) {
  RecordLink opened;
  if (files.ResolveSaveTarget(path, opened.file) != kOk) opened.file = path;
  std::unique_ptr<SharedFile> file;
  Check(files.OpenForReading(path, file));
  // Closed on every way out; a failure to close after reading changes nothing that was read.
  const CloseOnExit closer{file};
  // No copy of the program saves it meanwhile; a file system without locks has none to take, and
  // the file is read in one pass.
  LockOrRefuse(*file, LockLevel::Shared, waiting);

  TRegisterRec record;
  Check(ReadRecord(*file, record));
  opened.bytes = Bytes(record);
  const int32_t n = ReadEntryCount(record);
  std::array<std::string, kMaxEntries * 4> texts;
  for (int k = 1; k <= 4 * n; ++k) {
    Check(ReadRecord(*file, record));
    opened.bytes += Bytes(record);
    texts[k - 1] = std::string(ReadCellText(record, RecordCol(k), RecordRow(k)));
  }
  file->Stamp(opened.stamp);
  const int closed = file->Close();
  file.reset();
  Check(closed);

  grid.SetRowCount(n + 2);
  for (int k = 1; k <= 4 * n; ++k) grid.SetCells(RecordCol(k), RecordRow(k), texts[k - 1]);
  link = std::move(opened);
}

void OpenRegister(reg::Table& grid, const std::string& path, FileSystem& files,
                  const LockWaiting& waiting) {
  RecordLink link;
  OpenRegister(grid, path, link, files, waiting);
}

}  // namespace regfile
