#include "book/rollback_journal.h"

#include <cstring>
#include <string_view>

#include "book/side_files.h"

namespace regfile::book {

namespace {

uint32_t Big32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool ReadWhole(SharedFile& file, void* data, std::size_t size, uint64_t offset) {
  std::size_t got = 0;
  return file.ReadAt(data, size, offset, got) == kOk && got == size;
}

bool PowerOfTwo(uint32_t v, uint32_t least, uint32_t most) {
  return v >= least && v <= most && (v & (v - 1)) == 0;
}

// The longest name of a super-journal SQLite reads (its file system's longest path, and one).
constexpr uint32_t kLongestSuperName = 513;

}  // namespace

RollbackJournalCheck CheckHotRollbackJournal(SharedFile& rollback, SharedFile& book) {
  auto refused = [](std::string why) { return RollbackJournalCheck{RollbackJournalCheck::Refused, std::move(why)}; };
  uint64_t rollbackSize = 0, bookSize = 0;
  if (rollback.Size(rollbackSize) != kOk || book.Size(bookSize) != kOk)
    return refused("его размер не удалось узнать");
  // The header SQLite reads first. A file of the rollback journal's name that does not begin as
  // one is no rollback journal of SQLite's, though SQLite would remove it after playing nothing
  // back.
  unsigned char header[28] = {};
  std::size_t got = 0;
  if (rollback.ReadAt(header, sizeof header, 0, got) != kOk) return refused("его не удалось прочитать");
  if (!BeginsAs(SideFile::RollbackJournal, std::string_view(reinterpret_cast<char*>(header), got)))
    return {RollbackJournalCheck::NotAJournal, {}};
  if (got < sizeof header) return {};
  const uint32_t original = Big32(header + 16);  // the book's pages before the transaction
  const uint32_t sector = Big32(header + 20);
  uint32_t pageSize = Big32(header + 24);
  unsigned char bookHeader[100];
  uint32_t bookPageSize = 0;
  if (ReadWhole(book, bookHeader, sizeof bookHeader, 0) &&
      std::memcmp(bookHeader, "SQLite format 3", 16) == 0) {
    bookPageSize = uint32_t{bookHeader[16]} << 8 | bookHeader[17];
    if (bookPageSize == 1) bookPageSize = 65536;
  }
  if (pageSize == 0) pageSize = bookPageSize;
  if (!PowerOfTwo(pageSize, 512, 65536) || !PowerOfTwo(sector, 32, 65536)) return {};
  if (bookPageSize != 0 && pageSize != bookPageSize) {
    return refused("его страницы по " + std::to_string(pageSize) + " байт, а книги по " +
                   std::to_string(bookPageSize));
  }
  // A super-journal named at its end, as SQLite reads it there (its checksum adding up).
  if (rollbackSize >= 16) {
    unsigned char tail[16];
    if (ReadWhole(rollback, tail, sizeof tail, rollbackSize - 16) &&
        BeginsAs(SideFile::RollbackJournal, std::string_view(reinterpret_cast<char*>(tail + 8), 8))) {
      const uint32_t length = Big32(tail);
      uint32_t sum = Big32(tail + 4);
      if (length > 0 && length < kLongestSuperName && length <= rollbackSize - 16) {
        std::string name(length, '\0');
        if (ReadWhole(rollback, name.data(), length, rollbackSize - 16 - length)) {
          for (const char c : name) sum -= static_cast<unsigned char>(c);
          if (sum == 0) return refused("он ссылается на общий журнал записи в несколько баз");
        }
      }
    }
  }
  // The playback gives the book back its size of before the transaction: the pages it had then
  // are in the book or (those it lost since) in the rollback journal.
  if (uint64_t{original} * pageSize > bookSize + rollbackSize) {
    return refused("он вернул бы книге " + std::to_string(original) + " страниц по " +
                   std::to_string(pageSize) + " байт, больше, чем книга и журнал держат вместе");
  }
  return {};
}

}  // namespace regfile::book
