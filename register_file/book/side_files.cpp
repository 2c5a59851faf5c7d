#include "book/side_files.h"

#include <algorithm>
#include <iterator>

#include "files/side_names.h"

namespace regfile::book {

std::string SideFileName(const std::string& book, SideFile kind) {
  switch (kind) {
    case SideFile::RollbackJournal:
      return book + "-journal";
    case SideFile::Log:
      return book + "-wal";
    case SideFile::SharedMemory:
      return book + "-shm";
  }
  return book;
}

bool BeginsAs(SideFile kind, std::string_view start) {
  if (kind == SideFile::RollbackJournal) return start.substr(0, kRollbackJournalMagic.size()) == kRollbackJournalMagic;
  if (kind == SideFile::Log) {
    return std::any_of(std::begin(kLogMagics), std::end(kLogMagics),
                       [&](std::string_view m) { return start.substr(0, m.size()) == m; });
  }
  return false;
}

void DropLeftSideFiles(FileSystem& files, const std::string& book) {
  bool dropped = false;
  for (const SideFile kind : {SideFile::Log, SideFile::RollbackJournal}) {
    const std::string path = SideFileName(book, kind);
    std::unique_ptr<SharedFile> file;
    if (files.OpenForReading(path, file) != kOk) continue;
    char start[8] = {};
    std::size_t got = 0;
    const bool read = file->ReadAt(start, sizeof start, 0, got) == kOk;
    file->Close();
    file.reset();
    if (!read || !BeginsAs(kind, std::string_view(start, got))) continue;
    if (const int code = files.RemoveOrEmpty(path)) {
      RaiseCode(code, ". Книга сохранена, но рядом с ней остался журнал другой программы («" +
                          path.substr(names::NameStart(path)) + "»): удалите его, прежде чем "
                          "открывать книгу в другой программе");
    }
    dropped = true;
  }
  if (dropped) Check(files.FlushFolder(names::FolderToList(book)));
}

}  // namespace regfile::book
