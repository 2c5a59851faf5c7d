#include "book/log.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "book/connection.h"

namespace regfile::book {

namespace {

constexpr std::size_t kLogHeaderBytes = 32;
constexpr std::size_t kFrameHeaderBytes = 24;
constexpr uint32_t kLogMagic = 0x377F0682;  // | 1: checksums of big-endian words
constexpr uint32_t kLogVersion = 3007000;
// Frames read between two reports of progress.
constexpr uint64_t kFramesPerReport = 64;

uint32_t Big32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t Little32(const unsigned char* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// The log's running checksum over `size` bytes (a multiple of 8), continued from `sum`.
void Checksum(const unsigned char* p, std::size_t size, bool bigEndian, uint32_t sum[2]) {
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const uint32_t a = bigEndian ? Big32(p + i) : Little32(p + i);
    const uint32_t b = bigEndian ? Big32(p + i + 4) : Little32(p + i + 4);
    sum[0] += a + sum[1];
    sum[1] += b + sum[0];
  }
}

bool ReadWhole(SharedFile& file, void* data, std::size_t size, uint64_t offset) {
  std::size_t got = 0;
  return file.ReadAt(data, size, offset, got) == kOk && got == size;
}

}  // namespace

CommittedLog::CommittedLog(SharedFile& log, const Progress& progress, uint32_t lastFrame)
    : log_(log) {
  unsigned char header[kLogHeaderBytes];
  if (!ReadWhole(log, header, sizeof header, 0)) return;
  const uint32_t magic = Big32(header);
  if ((magic & ~1u) != kLogMagic) return;
  const bool bigEndian = magic & 1;
  const uint32_t pageSize = Big32(header + 8);
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return;
  uint32_t sum[2] = {0, 0};
  Checksum(header, 24, bigEndian, sum);
  if (sum[0] != Big32(header + 24) || sum[1] != Big32(header + 28)) return;
  // A whole header of another version, with more after it: SQLite cannot open the book at all,
  // and the book without the log is not what any tool shows.
  if (const uint32_t version = Big32(header + 4); version != kLogVersion) {
    unsigned char next = 0;
    if (!ReadWhole(log, &next, 1, kLogHeaderBytes)) return;
    Fail("Книгу не удалось прочитать: журнал рядом с ней записан в формате версии " +
         std::to_string(version) + ", а эта программа читает только версию " +
         std::to_string(kLogVersion));
  }

  // Frame by frame while each continues the checksum and carries the header's salts; the pages
  // of a transaction count once its commit frame is read.
  std::vector<unsigned char> frame(kFrameHeaderBytes + pageSize);
  std::unordered_map<uint32_t, uint64_t> pending;
  salts_[0] = Big32(header + 16);
  salts_[1] = Big32(header + 20);
  for (uint64_t at = kLogHeaderBytes, read = 1; read <= lastFrame; at += frame.size(), ++read) {
    if (progress && read % kFramesPerReport == 0) progress(0, 1);
    if (!ReadWhole(log, frame.data(), frame.size(), at)) break;
    const uint32_t page = Big32(frame.data());
    if (page == 0 || std::memcmp(frame.data() + 8, header + 16, 8) != 0) break;
    Checksum(frame.data(), 8, bigEndian, sum);
    Checksum(frame.data() + kFrameHeaderBytes, pageSize, bigEndian, sum);
    if (sum[0] != Big32(frame.data() + 16) || sum[1] != Big32(frame.data() + 20)) break;
    pending[page] = at + kFrameHeaderBytes;
    if (const uint32_t pagesAfterCommit = Big32(frame.data() + 4)) {
      for (const auto& [p, offset] : pending) frames_[p] = offset;
      pending.clear();
      pageCount_ = pagesAfterCommit;
      lastCommitFrame_ = static_cast<uint32_t>(read);
    }
  }
  if (pageCount_ != 0) pageSize_ = pageSize;
  // Versions of pages the last commit cut off are no longer the book's.
  std::erase_if(frames_, [this](const auto& f) { return f.first > pageCount_; });
}

int CommittedBook::ReadAt(void* data, std::size_t size, uint64_t offset, std::size_t& got) {
  if (!log_) return file_.ReadAt(data, size, offset, got);
  got = 0;
  const uint64_t pageSize = log_->PageSize();
  const uint64_t end = uint64_t{log_->PageCount()} * pageSize;
  auto* bytes = static_cast<unsigned char*>(data);
  // Page by page: each from the log or from the file.
  while (got < size && offset + got < end) {
    const uint64_t at = offset + got;
    const uint64_t within = at % pageSize;
    const std::size_t part =
        static_cast<std::size_t>(std::min<uint64_t>(size - got, pageSize - within));
    const uint64_t inLog = log_->Find(static_cast<uint32_t>(at / pageSize + 1));
    std::size_t read = 0;
    const int code = inLog ? log_->File().ReadAt(bytes + got, part, inLog + within, read)
                           : file_.ReadAt(bytes + got, part, at, read);
    if (code != kOk) return code;
    got += read;
    if (read < part) {
      // A page the file ends within: zeros, as SQLite reads a page past its end.
      std::memset(bytes + got, 0, part - read);
      got += part - read;
    }
  }
  return kOk;
}

int CommittedBook::Size(uint64_t& size) {
  if (!log_) return file_.Size(size);
  size = uint64_t{log_->PageCount()} * log_->PageSize();
  return kOk;
}

}  // namespace regfile::book
