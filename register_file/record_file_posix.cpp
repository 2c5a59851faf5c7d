#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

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

// Files made by the process get 0666 less the umask, as any new file does.
mode_t NewFileMode() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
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

  int WriteBytes(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
      const std::size_t chunk = std::min<std::size_t>(size - done, std::size_t{1} << 30);
      const ssize_t put = ::write(fd_, bytes + done, chunk);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return CodeForSystemError(errno, path_);
      if (put == 0) return kDiskFull;
      done += static_cast<std::size_t>(put);
    }
    return kOk;
  }

  int WriteAt(const void* data, std::size_t size, uint64_t offset) override {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t put = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return CodeForSystemError(errno, path_);
      if (put == 0) return kDiskFull;
      done += static_cast<std::size_t>(put);
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // A large file made page by page goes to the disk while it is being made, so that little is
    // left for the flush at the end.
    written_ += size;
    if (written_ >= kWriteBehind) {
      written_ = 0;
      ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
#endif
    return kOk;
  }

  int ReadAt(void* data, std::size_t size, uint64_t offset, std::size_t& got) override {
    auto* bytes = static_cast<char*>(data);
    got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd_, bytes + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return CodeForSystemError(errno, path_);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return kOk;
  }

  int Truncate(uint64_t size) override {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? kOk : CodeForSystemError(errno, path_);
  }

  int Size(uint64_t& size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return CodeForSystemError(errno, path_);
    size = static_cast<uint64_t>(st.st_size);
    return kOk;
  }

  int Flush() override { return ::fsync(fd_) == 0 ? kOk : CodeForSystemError(errno, path_); }

  int Close() override {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? kOk : CodeForSystemError(errno, path_);
  }

  int HeldElsewhere(uint64_t offset, uint64_t length, bool& held) override {
    // An open file description's query sees the classic locks of every process (SQLite's) and of
    // other opens in this one alike.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(offset);
    probe.l_len = static_cast<off_t>(length);
    if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0) return CodeForSystemError(errno, path_);
    held = probe.l_type != F_UNLCK;
    return kOk;
  }

  int Descriptor() const noexcept { return fd_; }

 private:
  static constexpr std::size_t kWriteBehind = std::size_t{16} << 20;
  int fd_;
  std::string path_;
  std::size_t written_ = 0;
};

SaveStepHook& StepHook() {
  static SaveStepHook hook;
  return hook;
}

// The errno a test makes `step` fail with, 0 for the ordinary step.
int Injected(SaveStep step) {
  return StepHook() ? StepHook()(step) : 0;
}

// The new file takes the place of the old one with its owner, group and permissions as far as
// the process may give them: a file of a colleague's keeps at least its group where the user
// belongs to it. A new name gets what any new file of the process gets.
void KeepOwnerAndMode(int fd, const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    ::fchmod(fd, NewFileMode());
    return;
  }
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Neither is the process's to give: the file is the process's own, as a new file would be.
    }
  }
  ::fchmod(fd, st.st_mode & 07777);  // after the owner, whose change clears set-id bits
}

// Makes the rename in `folder` durable: the folder flushed, or where it cannot be opened or
// flushed on its own, the whole file system holding `anyFile`.
int FlushFolder(const std::string& folder, int anyFile) {
  if (const int injected = Injected(SaveStep::FlushFolder)) return CodeForSystemError(injected, folder);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const int flushed = ::fsync(dir) == 0 ? 0 : errno;
    ::close(dir);
    if (flushed == 0) return kOk;
    if (flushed != EINVAL && flushed != ENOTSUP) return CodeForSystemError(flushed, folder);
  }
  return ::syncfs(anyFile) == 0 ? kOk : CodeForSystemError(errno, folder);
}

class PosixFileSystem final : public RecordFileSystem {
 public:
  int OpenForReading(const std::string& path, std::unique_ptr<RecordFile>& file) override {
    // Without waiting: opening a pipe for reading would wait for a writer forever. A regular
    // file reads the same either way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return CodeForSystemError(errno, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int code = CodeForSystemError(errno, path);
      ::close(fd);
      return code;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      // A folder is refused as Windows refuses it.
      return S_ISDIR(st.st_mode) ? kAccessDenied : kNotRegularFile;
    }
    file = std::make_unique<PosixRecordFile>(fd, path);
    return kOk;
  }

  int ResolveSaveTarget(const std::string& path, std::string& target) override {
    // Link by link, so that a link to a file not there yet saves to that file.
    std::string name = path;
    for (int depth = 0; depth < 40; ++depth) {
      struct stat st {};
      if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = name;
        return kOk;
      }
      std::string link(PATH_MAX, '\0');
      const ssize_t length = ::readlink(name.c_str(), link.data(), link.size());
      if (length < 0) return CodeForSystemError(errno, name);
      link.resize(static_cast<std::size_t>(length));
      if (link.empty()) return kInvalidFilename;
      name = link.front() == '/' ? link : FolderOf(name) + "/" + link;
    }
    return SystemError(ELOOP);
  }

  // A file that may not be written is not saved over, in either way (the rename of a new file
  // would not need its permission, but the user's read-only file stays as it is).
  int CheckWritable(const std::string& target, SaveAccess) override {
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
    const std::string fixed = TemporaryName(target);
    temporaryPath.clear();
    // What an interrupted save of this file left; a folder that takes no change says so below.
    ::unlink(fixed.c_str());
    int fd = -1;
#ifdef O_TMPFILE
    // A file without a name: should the process die before the replace, the system frees it and
    // nothing is left in the folder. It gets a name through /proc when it replaces the target.
    // File systems without such files say so, and the named one is made instead.
    if (HaveProcFds()) {
      if (const int injected = Injected(SaveStep::CreateUnnamed)) {
        errno = injected;
      } else {
        fd = ::open(FolderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      }
      if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return CodeForSystemError(errno, target);
    }
#endif
    if (fd < 0) {
      fd = ::open(fixed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return CodeForSystemError(errno, target);
      temporaryPath = fixed;
    }
    KeepOwnerAndMode(fd, target);
    file = std::make_unique<PosixRecordFile>(fd, target);
    return kOk;
  }

  ReplaceOutcome Replace(std::unique_ptr<RecordFile>& file, std::string& temporaryPath,
                         const std::string& target) override {
    ReplaceOutcome outcome;
    auto* posix = static_cast<PosixRecordFile*>(file.get());
    if (temporaryPath.empty()) {
      // The nameless file is named first (the name is free: CreateBeside removed what was there).
      const std::string fixed = TemporaryName(target);
      const std::string self = "/proc/self/fd/" + std::to_string(posix->Descriptor());
      int failed = Injected(SaveStep::Link);
      if (!failed && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, fixed.c_str(), AT_SYMLINK_FOLLOW) != 0)
        failed = errno;
      if (failed) {
        outcome.code = CodeForSystemError(failed, target);
        return outcome;
      }
      temporaryPath = fixed;
    }
    // The folder's flush after the rename needs a file of that file system; the new file is
    // closed first, since a failing close (rare: everything was flushed) must keep the old file.
    const int kept = ::dup(posix->Descriptor());
    if (kept < 0) {
      outcome.code = CodeForSystemError(errno, target);
      return outcome;
    }
    int closed = file->Close();
    file.reset();
    if (const int injected = Injected(SaveStep::Close)) closed = CodeForSystemError(injected, target);
    if (closed == kOk) {
      int failed = Injected(SaveStep::Rename);
      if (!failed && ::rename(temporaryPath.c_str(), target.c_str()) != 0) failed = errno;
      if (failed) {
        closed = CodeForSystemError(failed, target);
      } else {
        temporaryPath.clear();
        outcome.replaced = true;
        closed = FlushFolder(FolderOf(target), kept);
      }
    }
    ::close(kept);
    outcome.code = closed;
    return outcome;
  }

  int OpenInPlace(const std::string& target, std::unique_ptr<RecordFile>& file) override {
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return CodeForSystemError(errno, target);
    file = std::make_unique<PosixRecordFile>(fd, target);
    return kOk;
  }

  std::string KeepingFolder() override {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
  }

  int CreateAfresh(const std::string& path, std::unique_ptr<RecordFile>& file) override {
    ::unlink(path.c_str());  // another user's file of that name stays, and the create fails
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return CodeForSystemError(errno, path);
    file = std::make_unique<PosixRecordFile>(fd, path);
    return kOk;
  }

  int Remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? kOk : CodeForSystemError(errno, path);
  }

 private:
  static bool HaveProcFds() {
    static const bool have = ::access("/proc/self/fd", X_OK) == 0;
    return have;
  }
};

}  // namespace

RecordFileSystem& SystemFiles() {
  static PosixFileSystem files;
  return files;
}

void SetSaveStepHook(SaveStepHook hook) {
  StepHook() = std::move(hook);
}

}  // namespace regfile
