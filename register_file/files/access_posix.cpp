#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/safe_save.h"
#include "files/save_faults.h"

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

// Open-file-description locks: they conflict with SQLite's POSIX locks of other processes, but
// belong to the open file, so that closing another descriptor of the same file (as any part of
// the process may) drops nothing.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

// The errno a test makes every lock of this file access fail with (ENOLCK: a file system without
// locks), 0 for the system's own locks.
int& LockFault() {
  static int fault = 0;
  return fault;
}

// Sets the lock `type` (F_RDLCK, F_WRLCK, F_UNLCK) on `length` bytes at `offset`; false when
// another open file holds a lock in the way, errno telling.
bool SetLock(int fd, short type, uint64_t offset, uint64_t length) {
  if (LockFault() != 0) {
    errno = LockFault();
    return false;
  }
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  while (::fcntl(fd, kSetLock, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The code of a lock that could not be set.
int LockCode(int error, const std::string& path) {
  if (error == EAGAIN || error == EACCES || error == EWOULDBLOCK) return kLocked;
  if (error == ENOLCK) return kNoLocks;
  return CodeForSystemError(error, path);
}

class PosixFile final : public SharedFile, private ByteLocks {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int ReadBytes(void* data, std::size_t size) override {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = ::read(fd_, bytes + done, size - done);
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
    lock_ = SqliteLock();  // the system gives up every lock of the file with it
    return ::close(fd) == 0 ? kOk : CodeForSystemError(errno, path_);
  }

  int Lock(LockLevel level) override { return fd_ < 0 ? kOk : lock_.Take(*this, level); }
  LockLevel Held() const override { return lock_.Level(); }

  int HeldElsewhere(uint64_t offset, uint64_t length, bool& held, bool writeLocks) override {
    // An open file description's query sees the classic locks of every process (SQLite's) and of
    // other opens in this one alike. A read lock asked about conflicts with write locks alone.
    struct flock probe {};
    probe.l_type = writeLocks ? F_RDLCK : F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(offset);
    probe.l_len = static_cast<off_t>(length);
    if (LockFault() != 0) return LockCode(LockFault(), path_);
    if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0) return LockCode(errno, path_);
    held = probe.l_type != F_UNLCK;
    return kOk;
  }

  int Stamp(FileStamp& stamp) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return CodeForSystemError(errno, path_);
    stamp.volume = static_cast<uint64_t>(st.st_dev);
    stamp.index = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return kOk;
  }

  int Descriptor() const noexcept { return fd_; }

 private:
  // Open-file-description locks convert from read to write and back in one step.
  int LockRange(uint64_t offset, uint64_t length, bool write) override {
    return SetLock(fd_, write ? F_WRLCK : F_RDLCK, offset, length) ? kOk : LockCode(errno, path_);
  }
  int UnlockRange(uint64_t offset, uint64_t length) override {
    return SetLock(fd_, F_UNLCK, offset, length) ? kOk : LockCode(errno, path_);
  }
  bool Converts() const override { return true; }

  SqliteLock lock_;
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

// The extended attributes of a file (ACLs among them: system.posix_acl_access), as name and value.
bool ReadAttributes(int fd, std::vector<std::pair<std::string, std::string>>& attributes) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // a file system without them: none
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno != ERANGE) return false;
    }
    attributes.emplace_back(name, std::move(value));
  }
  return true;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Gives the new file `fd` what the old file `target` has, as it was: owner, group, permissions,
// ACL and extended attributes. False where the process cannot give every one of them (a
// colleague's file, an attribute only the system may set): the new file would not be the old one,
// and the save writes over the old one in place instead. A new name gets what any new file of the
// process gets.
bool KeepAsItWas(int fd, const std::string& target) {
  const int old = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  if (old < 0 || ::fstat(old, &st) != 0) {
    const int error = errno;
    if (old >= 0) ::close(old);
    if (error != ENOENT) return false;
    ::fchmod(fd, NewFileMode());
    return true;
  }
  std::vector<std::pair<std::string, std::string>> attributes;
  bool kept = ReadAttributes(old, attributes);
  ::close(old);
  if (kept && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
    kept = ::fchown(fd, st.st_uid, st.st_gid) == 0;
  // The folder's default ACL may have given the new file one the old file has not.
  if (kept && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
    kept = false;
  if (kept) kept = ::fchmod(fd, st.st_mode & 07777) == 0;  // after the owner: it clears set-id
  std::string present;
  for (const auto& [name, value] : attributes) {
    if (!kept) break;
    // One the new file has already (a security label the system gave it) is not set again.
    present.resize(value.size() + 1);
    const ssize_t got = ::fgetxattr(fd, name.c_str(), present.data(), present.size());
    if (got == static_cast<ssize_t>(value.size()) && present.compare(0, value.size(), value) == 0)
      continue;
    kept = ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0;
  }
  return kept;
}

// A folder that keeps its names (append-only or immutable): a new file could not take the
// target's name, nor be removed again.
bool FolderKeepsNames(const std::string& folder) {
#ifndef FS_IOC_GETFLAGS
  (void)folder;
  return false;
#else
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  int flags = 0;
  const bool keeps =
      ::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
  ::close(dir);
  return keeps;
#endif
}

// Makes the rename in `folder` durable: the folder flushed, or where it cannot be opened or
// flushed on its own, the whole file system holding `anyFile`.
int FlushFolderOf(const std::string& folder, int anyFile) {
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

class PosixFileSystem final : public FileSystem {
 public:
  int OpenForReading(const std::string& path, std::unique_ptr<SharedFile>& file) override {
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
    file = std::make_unique<PosixFile>(fd, path);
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
  // would not need its permission, but the user's read-only file stays as it is). A new file
  // cannot take the place of a file with more names than one (the others would keep the old
  // book), nor where the folder would refuse the new name: a sticky folder, where only a file's
  // owner or the folder's may rename it, or one that keeps its names.
  int CheckWritable(const std::string& target, SaveAccess access) override {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
      return errno == ENOENT ? kOk : CodeForSystemError(errno, target);
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    // A pipe or a device is no file to save: a new file would take the place of the node, and
    // writing in place would feed the pipe or the device.
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;
    // Opening for writing asks the system itself (permissions, read-only mounts, ACLs).
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return CodeForSystemError(errno, target);
    ::close(fd);
    if (access == SaveAccess::InPlace) return kOk;
    if (st.st_nlink > 1) return kAccessDenied;
    const std::string folder = FolderOf(target);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && ::geteuid() != 0 &&
        st.st_uid != ::geteuid() && dir.st_uid != ::geteuid()) {
      return kAccessDenied;
    }
    return FolderKeepsNames(folder) ? kAccessDenied : kOk;
  }

  int CreateBeside(const std::string& target, std::unique_ptr<SharedFile>& file,
                   std::string& temporaryPath) override {
    temporaryPath.clear();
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
      // A name of its own, which no other save (nor anyone else) has.
      for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        temporaryPath = TemporaryName(target, UniquePart());
        fd = ::open(temporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
      }
      if (fd < 0) {
        temporaryPath.clear();
        return CodeForSystemError(errno, target);
      }
    }
    auto made = std::make_unique<PosixFile>(fd, target);
    // Locked at once: a later save takes an unlocked side file for one a stopped save left (a
    // file system without locks has none to take, and no later save removes it as left).
    int locked = made->Lock(LockLevel::Exclusive);
    if (locked == kNoLocks) locked = kOk;
    if (locked != kOk || !KeepAsItWas(fd, target)) {
      made->Close();
      if (!temporaryPath.empty()) ::unlink(temporaryPath.c_str());
      temporaryPath.clear();
      return locked != kOk ? locked : kAccessDenied;
    }
    file = std::move(made);
    return kOk;
  }

  ReplaceOutcome Replace(std::unique_ptr<SharedFile>& file, std::string& temporaryPath,
                         const std::string& target) override {
    ReplaceOutcome outcome;
    auto* posix = static_cast<PosixFile*>(file.get());
    if (temporaryPath.empty()) {
      // The nameless file is named first, with a name of its own.
      const std::string self = "/proc/self/fd/" + std::to_string(posix->Descriptor());
      int failed = Injected(SaveStep::Link);
      for (int attempt = 0; !failed && attempt < 8; ++attempt) {
        const std::string name = TemporaryName(target, UniquePart());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          temporaryPath = name;
          break;
        }
        if (errno != EEXIST) failed = errno;
      }
      if (!failed && temporaryPath.empty()) failed = EEXIST;
      if (failed) {
        outcome.code = CodeForSystemError(failed, target);
        return outcome;
      }
    }
    // The folder's flush after the rename needs a file of that file system, and the new file
    // stays locked until the save is done with it: a second descriptor of the same open file
    // keeps both. The new file's own descriptor is closed first, since a failing close (rare:
    // everything was flushed) must keep the old file.
    const int kept = ::dup(posix->Descriptor());
    if (kept < 0) {
      outcome.code = CodeForSystemError(errno, target);
      return outcome;
    }
    auto holder = std::make_shared<PosixFile>(kept, target);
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
        closed = FlushFolderOf(FolderOf(target), kept);
        outcome.holder = std::move(holder);
      }
    }
    outcome.code = closed;
    return outcome;
  }

  int OpenInPlace(const std::string& target, std::unique_ptr<SharedFile>& file) override {
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return CodeForSystemError(errno, target);
    file = std::make_unique<PosixFile>(fd, target);
    return kOk;
  }

  int OpenOwnFile(const std::string& path, std::unique_ptr<SharedFile>& file) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      // A link (ELOOP), a folder (EISDIR): not a file of the folder's own.
      return errno == ELOOP || errno == EISDIR ? kNotRegularFile : CodeForSystemError(errno, path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
      ::close(fd);
      return kNotRegularFile;
    }
    file = std::make_unique<PosixFile>(fd, path);
    return kOk;
  }

  bool StillNamed(SharedFile& file, const std::string& path) override {
    struct stat open {}, named {};
    return ::fstat(static_cast<PosixFile&>(file).Descriptor(), &open) == 0 &&
           ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
  }

  // The user's state folder, which survives a restart (unlike the temporary folder).
  std::string KeepingFolder() override {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/register";
    const char* home = std::getenv("HOME");
    std::string folder = home && *home == '/' ? home : "";
    if (folder.empty()) {
      if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir) folder = user->pw_dir;
    }
    return folder.empty() ? std::string() : folder + "/.local/state/register";
  }

  int CreateAfresh(const std::string& path, std::unique_ptr<SharedFile>& file) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return CodeForSystemError(errno, path);
    file = std::make_unique<PosixFile>(fd, path);
    return kOk;
  }

  int Remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? kOk : CodeForSystemError(errno, path);
  }

  int CreateTemporary(std::unique_ptr<SharedFile>& file) override {
    const char* temporary = std::getenv("TMPDIR");
    const std::string folder = temporary && *temporary == '/' ? temporary : "/tmp";
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
      // A name of its own, removed at once: the file lives as long as it is open.
      std::string name = folder + "/register-XXXXXX";
      fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd < 0) return CodeForSystemError(errno, name);
      ::unlink(name.c_str());
    }
    file = std::make_unique<PosixFile>(fd, folder);
    return kOk;
  }

  std::vector<std::string> FilesIn(const std::string& folder, const std::string& prefix) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  bool RemoveAbandoned(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {}, named {};
    bool removed = false;
    // The user's own regular file, still of that name, and no save's lock on it (taken here,
    // so that no save begins to use it meanwhile).
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        SetLock(fd, F_WRLCK, kPendingByte, 2 + kSharedSize) &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino) {
      removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
  }

  int MakePrivateFolder(const std::string& folder) override {
    // The folders above are made as `mkdir -p` would, for the user alone. A folder made here
    // is named on the disk (its parent flushed) before a copy in it counts as kept.
    for (std::size_t at = folder.find('/', 1); at != std::string::npos;
         at = folder.find('/', at + 1)) {
      const std::string above = folder.substr(0, at);
      if (::mkdir(above.c_str(), 0700) == 0) FlushNameOf(above);
    }
    if (::mkdir(folder.c_str(), 0700) == 0) {
      if (const int code = FlushNameOf(folder)) return code;
    } else if (errno != EEXIST) {
      return CodeForSystemError(errno, folder);
    }
    // A link in the folder's place is not the user's own folder, wherever it leads.
    struct stat named {};
    if (::lstat(folder.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) return kFolderIsLink;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return errno == ELOOP ? kFolderIsLink : CodeForSystemError(errno, folder);
    struct stat st {};
    int code = ::fstat(dir, &st) == 0 ? kOk : CodeForSystemError(errno, folder);
    if (code == kOk && st.st_uid != ::geteuid()) code = kAccessDenied;  // not the user's own
    if (code == kOk && (st.st_mode & 077) && ::fchmod(dir, 0700) != 0)
      code = CodeForSystemError(errno, folder);
    ::close(dir);
    return code;
  }

  int FlushFolder(const std::string& folder) override {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return CodeForSystemError(errno, folder);
    int code = ::fsync(dir) == 0 ? kOk : errno;
    if (code == EINVAL || code == ENOTSUP) code = ::syncfs(dir) == 0 ? kOk : errno;
    ::close(dir);
    return code == kOk ? kOk : CodeForSystemError(code, folder);
  }

  int RemoveOrEmpty(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kOk;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return kOk;
    // A folder that keeps its names: emptied.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return CodeForSystemError(errno, path);
    int code = ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0 ? kOk : CodeForSystemError(errno, path);
    ::close(fd);
    return code;
  }

 private:
  // Puts the name of the folder `made` on the disk: its parent flushed, or where the parent
  // cannot be opened (a folder the user may not read), the whole file system.
  int FlushNameOf(const std::string& made) {
    const int code = FlushFolder(FolderOf(made));
    if (code == kOk) return kOk;
    const int dir = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return code;
    const int synced = ::syncfs(dir) == 0 ? kOk : CodeForSystemError(errno, made);
    ::close(dir);
    return synced;
  }

  static bool HaveProcFds() {
    static const bool have = ::access("/proc/self/fd", X_OK) == 0;
    return have;
  }
};

}  // namespace

FileSystem& SystemFiles() {
  static PosixFileSystem files;
  return files;
}

void SetSaveStepHook(SaveStepHook hook) {
  StepHook() = std::move(hook);
}

void SetLockFault(int error) {
  LockFault() = error;
}

}  // namespace regfile
