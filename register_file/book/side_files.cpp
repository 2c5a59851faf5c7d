/*
 * Recognises SQLite's side files by their names and first bytes, and clears leftovers beside a new
 * book. DropLeftSideFiles builds each path, lets BeginsAs judge the file's start, and flushes the
 * folder once after the loop.
 */
#include "book/side_files.h"

#include <algorithm>
#include <cstdint>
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
  // substr clamps to what was read, so an empty or shorter start never matches.
  if (kind == SideFile::RollbackJournal) return start.substr(0, kRollbackJournalMagic.size()) == kRollbackJournalMagic;
  if (kind == SideFile::Log) {
    return std::any_of(std::begin(kLogMagics), std::end(kLogMagics),
                       [&](std::string_view m) { return start.substr(0, m.size()) == m; });
  }
  return false;
}

bool BegunUnsynced(std::string_view start) {
  if (start.size() < 28 || start.substr(0, 12).find_first_not_of('\0') != std::string_view::npos) return false;
  // Big-endian: bytes 00 00 10 00 give 4096.
  const auto Word = [&](std::size_t at) {
    uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) word = word << 8 | static_cast<unsigned char>(start[at + i]);
    return word;
  };
  // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 1000 & 999 is 992.
  const auto Size = [](uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; };
  return Size(Word(20)) && Size(Word(24));
}

void DropLeftSideFiles(FileSystem& files, const std::string& book) {
  bool dropped = false;
  for (const SideFile kind : {SideFile::Log, SideFile::RollbackJournal}) {
    const std::string path = SideFileName(book, kind);
    std::unique_ptr<SharedFile> file;
    // A file that can't be opened, as when there is none, is passed over without an error.
    if (files.OpenForReading(path, file) != kOk) continue;
    // Eight bytes hold the longest magic, the rollback journal's; a log's takes four.
    char start[8] = {};
    std::size_t got = 0;
    const bool read = file->ReadAt(start, sizeof start, 0, got) == kOk;
    // Our handle is given up before the file is removed or emptied by path.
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
