#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "record_file.h"

namespace regfile {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int CodeForSystemError(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      return IsFolder(FolderOf(path)) ? kFileNotFound : kInvalidFilename;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kInvalidFilename;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    default:
      return SystemError(error);
  }
}

namespace {

class PosixRecordFile final : public RecordFile {
 public:
  PosixRecordFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixRecordFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int Read(TRegisterRec& record) override {
    std::size_t done = 0;
    while (done < record.Bytes.size()) {
      const ssize_t got = ::read(fd_, record.Bytes.data() + done, record.Bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return CodeForSystemError(errno, path_);
      if (got == 0) return kReadBeyondEnd;
      done += static_cast<std::size_t>(got);
    }
    return kOk;
  }

  int Write(const TRegisterRec& record) override {
    std::size_t done = 0;
    while (done < record.Bytes.size()) {
      const ssize_t put = ::write(fd_, record.Bytes.data() + done, record.Bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return CodeForSystemError(errno, path_);
      if (put == 0) return kDiskFull;
      done += static_cast<std::size_t>(put);
    }
    return kOk;
  }

  int Flush() override { return ::fsync(fd_) == 0 ? kOk : CodeForSystemError(errno, path_); }

  int Close() override {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? kOk : CodeForSystemError(errno, path_);
  }

 private:
  int fd_;
  std::string path_;
};

class PosixFileSystem final : public RecordFileSystem {
 public:
  int OpenForReading(const std::string& path, std::unique_ptr<RecordFile>& file) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CodeForSystemError(errno, path);
    file = std::make_unique<PosixRecordFile>(fd, path);
    return kOk;
  }

  int CheckWritable(const std::string& target) override {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
      return errno == ENOENT ? kOk : CodeForSystemError(errno, target);
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    // Opening for writing asks the system itself (permissions, read-only mounts, ACLs).
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return CodeForSystemError(errno, target);
    ::close(fd);
    return kOk;
  }

  int CreateBeside(const std::string& target, std::unique_ptr<RecordFile>& file,
                   std::string& temporaryPath) override {
    const std::string folder = FolderOf(target);
    const std::string base = target.substr(target.find_last_of('/') + 1);
    // A file being replaced keeps its permissions.
    mode_t mode = 0666;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
      const std::string path = (folder == "/" ? "" : folder) + "/." + base + suffix;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return CodeForSystemError(errno, target);
      if (mode != 0666) ::fchmod(fd, mode);
      file = std::make_unique<PosixRecordFile>(fd, target);
      temporaryPath = path;
      return kOk;
    }
    return SystemError(EEXIST);
  }

  int Replace(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return CodeForSystemError(errno, to);
    // Make the new name durable; the data itself was flushed before.
    const int dir = ::open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return kOk;
  }

  void Remove(const std::string& path) override { ::unlink(path.c_str()); }
};

}  // namespace

RecordFileSystem& SystemFiles() {
  static PosixFileSystem files;
  return files;
}

}  // namespace regfile
