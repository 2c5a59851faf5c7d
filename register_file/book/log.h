// A book as SQLite reads it: its file, and where a write-ahead log (NAME-wal) beside it holds
// committed frames, each page's last committed version from the log. The log is read as SQLite's
// WAL format defines it: its header's salts and checksums, each frame's cumulative checksum, and
// nothing after the last commit frame (a torn tail). Neither file is ever written.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "book/book.h"
#include "files/access.h"

namespace regfile::book {

// The committed frames of a log: for each page its last committed version's place in the log.
class CommittedLog {
 public:
  static constexpr uint32_t kAllFrames = UINT32_MAX;
  // Reads `log` whole, in proportion to its size, telling `progress` now and then that it goes on
  // (as done 0); or up to frame `lastFrame` alone, the last frame of the snapshot a reader of the
  // log holds (SQLite's index of the log says which). A log that is empty, or not a log, or whose
  // first frame is already torn, commits nothing; a log of another version of the format, which
  // SQLite refuses to open, raises reg::Exception. `log` stays open as long as this.
  explicit CommittedLog(SharedFile& log, const Progress& progress = {},
                        uint32_t lastFrame = kAllFrames);
  SharedFile& File() const noexcept { return log_; }
  bool Empty() const noexcept { return pageCount_ == 0; }
  uint32_t PageSize() const noexcept { return pageSize_; }
  // The book's page count after the last commit.
  uint32_t PageCount() const noexcept { return pageCount_; }
  // The pages the log holds versions of.
  std::size_t Pages() const noexcept { return frames_.size(); }
  // The last frame of the last commit read (frames count from 1), 0 for none, and the log's
  // salts.
  uint32_t LastCommitFrame() const noexcept { return lastCommitFrame_; }
  uint32_t Salt(int i) const noexcept { return salts_[i]; }
  // Where page `page`'s contents begin in the log, 0 when the log has none.
  uint64_t Find(uint32_t page) const {
    const auto it = frames_.find(page);
    return it == frames_.end() ? 0 : it->second;
  }

 private:
  SharedFile& log_;
  uint32_t pageSize_ = 0;
  uint32_t pageCount_ = 0;
  uint32_t lastCommitFrame_ = 0;
  uint32_t salts_[2] = {0, 0};
  std::unordered_map<uint32_t, uint64_t> frames_;
};

// The book's bytes as committed: reads of the book's file, each page served from the log where
// the log has a committed version of it.
class CommittedBook {
 public:
  // `log` may be null or empty: the file alone.
  CommittedBook(SharedFile& file, const CommittedLog* log) : file_(file), log_(log) {
    if (log_ && log_->Empty()) log_ = nullptr;
  }
  // As SharedFile::ReadAt.
  int ReadAt(void* data, std::size_t size, uint64_t offset, std::size_t& got);
  // The file's size, or with a log the book's size after the log's last commit.
  int Size(uint64_t& size);
  // The size of the book's file alone.
  int FileSize(uint64_t& size) { return file_.Size(size); }
  const CommittedLog* Log() const noexcept { return log_; }

 private:
  SharedFile& file_;
  const CommittedLog* log_;
};

}  // namespace regfile::book
