// The file access on the Win32 file calls. Names arrive as UTF-8 and are opened as wide
// names, so folders and files in any script work. The failure codes are the system's own
// (GetLastError): 2, 3, 4 and 5 are the codes the messages follow from, every other one is shown
// as "I/O error %d" with its number, but for a full disk.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <vector>

#include "files/safe_save.h"
#include "files/save_faults.h"

namespace regfile {

namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                        nullptr, nullptr);
  return utf8;
}

// The folder part of a name, with its separator ("C:" for "C:name"), or empty for a bare name.
std::string FolderOf(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  if (cut != std::string::npos) return path.substr(0, cut + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return {};
}

int LastCode() {
  return CodeForSystemError(static_cast<int>(::GetLastError()), {});
}

bool Exists(const std::wstring& name) {
  return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A name no file may have on Windows, refused as the system refuses an invalid name: one holding
// a stream (a colon past the drive); one ending in "." or " ", which the system would save under
// another name; a device's (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9 and COM or LPT with
// a superscript 1, 2 or 3), with any extension.
bool ReservedName(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string base = path.substr(folder.size());
  if (base.find(':') != std::string::npos) return true;
  if (!base.empty() && (base.back() == '.' || base.back() == ' ')) return true;
  std::string stem = base.substr(0, base.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == device) return true;
  if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0) return false;
  const std::string number = stem.substr(3);
  if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return true;
  // ¹ ² ³ in UTF-8
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

unsigned long SystemReplace(const std::wstring& replaced, const std::wstring& replacement,
                            const std::wstring& backup) {
  // Without REPLACEFILE_IGNORE_MERGE_ERRORS: a replace that cannot give the new file the old one's
  // ACL and attributes fails, and the save writes in place instead.
  return ::ReplaceFileW(replaced.c_str(), replacement.c_str(), backup.c_str(), 0, nullptr,
                        nullptr)
             ? 0
             : ::GetLastError();
}

ReplaceCall& Replacer() {
  static ReplaceCall call = SystemReplace;
  return call;
}

// Virus scanners and indexers open a fresh file for a moment: a sharing or access failure is
// tried again a few times within a fraction of a second before it counts.
template <typename F>
unsigned long Retried(F&& step) {
  unsigned long error = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    error = step();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
    ::Sleep(40);
  }
  return error;
}

unsigned long Move(const std::wstring& from, const std::wstring& to, DWORD flags = 0) {
  return Retried([&]() -> unsigned long {
    return ::MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH)
               ? 0
               : ::GetLastError();
  });
}

// Deletes a file, tried again as the other steps are; one that is not there counts as deleted.
unsigned long RemoveFile(const std::wstring& name) {
  return Retried([&]() -> unsigned long {
    if (::DeleteFileW(name.c_str())) return 0;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
  });
}

// The position of a positional read or write on a synchronous handle.
OVERLAPPED At(uint64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

// The system's error a test makes every lock fail with (ERROR_NOT_SUPPORTED: a share without
// locks), 0 for the system's own locks.
DWORD& LockFault() {
  static DWORD fault = 0;
  return fault;
}

// The code of a lock LockFileEx refused.
int LockCode(DWORD error) {
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return kLocked;
  // A file system or share that takes no locks.
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return kNoLocks;
  return CodeForSystemError(static_cast<int>(error), {});
}

class Win32File final : public SharedFile, private ByteLocks {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  int ReadBytes(void* data, std::size_t size) override {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(handle_, bytes + done, chunk, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_HANDLE_EOF ? kReadBeyondEnd
                                         : CodeForSystemError(static_cast<int>(error), {});
      }
      if (got == 0) return kReadBeyondEnd;
      done += got;
    }
    return kOk;
  }

  int WriteBytes(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
      DWORD put = 0;
      if (!::WriteFile(handle_, bytes + done, chunk, &put, nullptr)) return LastCode();
      if (put == 0) return kDiskFull;
      done += put;
    }
    return kOk;
  }

  int WriteAt(const void* data, std::size_t size, uint64_t offset) override {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED at = At(offset + done);
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
      DWORD put = 0;
      if (!::WriteFile(handle_, bytes + done, chunk, &put, &at)) return LastCode();
      if (put == 0) return kDiskFull;
      done += put;
    }
    return kOk;
  }

  int ReadAt(void* data, std::size_t size, uint64_t offset, std::size_t& got) override {
    auto* bytes = static_cast<char*>(data);
    got = 0;
    while (got < size) {
      OVERLAPPED at = At(offset + got);
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
      DWORD n = 0;
      if (!::ReadFile(handle_, bytes + got, chunk, &n, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        return LastCode();
      }
      if (n == 0) break;
      got += n;
    }
    return kOk;
  }

  int Truncate(uint64_t size) override {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_))
      return LastCode();
    return kOk;
  }

  int Size(uint64_t& size) override {
    LARGE_INTEGER got;
    if (!::GetFileSizeEx(handle_, &got)) return LastCode();
    size = static_cast<uint64_t>(got.QuadPart);
    return kOk;
  }

  int Flush() override { return ::FlushFileBuffers(handle_) ? kOk : LastCode(); }

  int HeldElsewhere(uint64_t offset, uint64_t length, bool& held, bool writeLocks) override {
    // Taking the range for writing without waiting fails while any other handle holds a byte of
    // it (for reading, while any holds it for writing); taken, it is given back at once.
    if (LockFault() != 0) return LockCode(LockFault());
    OVERLAPPED at = At(offset);
    const DWORD low = static_cast<DWORD>(length), high = static_cast<DWORD>(length >> 32);
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (writeLocks ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
    if (::LockFileEx(handle_, flags, 0, low, high, &at)) {
      held = false;
      at = At(offset);
      return ::UnlockFileEx(handle_, 0, low, high, &at) ? kOk : LastCode();
    }
    const int code = LockCode(::GetLastError());
    if (code != kLocked) return code;
    held = true;
    return kOk;
  }

  int Close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    lock_ = SqliteLock();  // the system gives up every lock of the file with it
    return ::CloseHandle(handle) ? kOk : LastCode();
  }

  int Lock(LockLevel level) override {
    return handle_ == INVALID_HANDLE_VALUE ? kOk : lock_.Take(*this, level);
  }
  LockLevel Held() const override { return lock_.Level(); }

  int Stamp(FileStamp& stamp) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info)) return LastCode();
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    stamp.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    stamp.modified = static_cast<int64_t>(uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                          info.ftLastWriteTime.dwLowDateTime);
    return kOk;
  }

  HANDLE Handle() const noexcept { return handle_; }

 private:
  // As SQLite's Windows layer (os_win.c) locks: LockFileEx without waiting, shared for a read
  // lock. A lock does not turn into one of the other kind: it is given up first.
  int LockRange(uint64_t offset, uint64_t length, bool write) override {
    if (LockFault() != 0) return LockCode(LockFault());
    OVERLAPPED at = At(offset);
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (write ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (::LockFileEx(handle_, flags, 0, static_cast<DWORD>(length),
                     static_cast<DWORD>(length >> 32), &at)) {
      return kOk;
    }
    return LockCode(::GetLastError());
  }
  int UnlockRange(uint64_t offset, uint64_t length) override {
    OVERLAPPED at = At(offset);
    return ::UnlockFileEx(handle_, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                          &at)
               ? kOk
               : LastCode();
  }
  bool Converts() const override { return false; }

  HANDLE handle_;
  SqliteLock lock_;
};

class Win32FileSystem final : public FileSystem {
 public:
  int OpenForReading(const std::string& path, std::unique_ptr<SharedFile>& file) override {
    // Other programs may go on reading and writing the file meanwhile.
    const HANDLE handle =
        ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastCode();
    // A pipe, a console or a device is no file to read: its reads could wait forever.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      ::CloseHandle(handle);
      return kNotRegularFile;
    }
    file = std::make_unique<Win32File>(handle);
    return kOk;
  }

  int ResolveSaveTarget(const std::string& path, std::string& target) override {
    if (ReservedName(path)) return SystemError(ERROR_INVALID_NAME);
    target = path;
    const std::wstring name = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return kOk;
    // A symbolic link: the save writes the file it points to, and the link stays.
    const HANDLE handle = ::CreateFileW(name.c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return kLinkToNothing;
    std::wstring final(32768, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    ::CloseHandle(handle);
    if (length == 0 || length >= final.size()) return kLinkToNothing;
    final.resize(length);
    target = Utf8(final);
    return kOk;
  }

  int CheckWritable(const std::string& target, SaveAccess access) override {
    const std::wstring name = Wide(target);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? kOk : CodeForSystemError(static_cast<int>(error), {});
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return kAccessDenied;
    // Opening with the access the save needs asks the system itself: rights, and a program holding
    // the file without letting it be written or (for a replace) deleted (32), before anything is
    // written. Writing in place needs no right to delete.
    const DWORD rights = access == SaveAccess::Replace ? GENERIC_WRITE | DELETE : GENERIC_WRITE;
    bool disk = true;
    const unsigned long error = Retried([&]() -> unsigned long {
      const HANDLE handle =
          ::CreateFileW(name.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
      disk = ::GetFileType(handle) == FILE_TYPE_DISK;
      ::CloseHandle(handle);
      return 0;
    });
    // A pipe or a device is no file to save, in either way.
    if (error == 0 && !disk) return kNotRegularFile;
    return error == 0 ? kOk : Code(error);
  }

  int CreateBeside(const std::string& target, std::unique_ptr<SharedFile>& file,
                   std::string& temporaryPath) override {
    // A name of its own, which no other save (nor anyone else) has; opened for this save alone,
    // so that no later save removes it while it lives.
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string name;
    for (int attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < 8; ++attempt) {
      name = TemporaryName(target, UniquePart());
      handle = ::CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
      if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) return LastCode();
    file = std::make_unique<Win32File>(handle);
    temporaryPath = name;
    return kOk;
  }

  ReplaceOutcome Replace(std::unique_ptr<SharedFile>& file, std::string& temporaryPath,
                         const std::string& target) override {
    ReplaceOutcome outcome = ReplaceSteps(file, temporaryPath, target);
    if (outcome.replaced) {
      // The new file under SQLite's lock again, as soon as it has the name, until the save is
      // done with it (the handle that held it while it was written is closed by now).
      std::unique_ptr<SharedFile> holder;
      if (OpenInPlace(target, holder) == kOk && holder->Lock(LockLevel::Exclusive) == kOk)
        outcome.holder = std::move(holder);
    }
    return outcome;
  }

  ReplaceOutcome ReplaceSteps(std::unique_ptr<SharedFile>& file, std::string& temporaryPath,
                              const std::string& target) {
    ReplaceOutcome outcome;
    outcome.code = file->Close();
    file.reset();
    if (outcome.code != kOk) return outcome;
    const std::wstring fresh = Wide(temporaryPath);
    const std::wstring old = Wide(target);
    // The new file shows under the target's name as any file does.
    ::SetFileAttributesW(fresh.c_str(), FILE_ATTRIBUTE_NORMAL);
    const std::string backupPath = BackupName(target, UniquePart());
    const std::wstring backup = Wide(backupPath);
    if (!Exists(old)) {
      const unsigned long error = Move(fresh, old);
      if (error != 0) return Failed(outcome, error);
      Replaced(outcome, temporaryPath);
      return WithoutBackup(outcome, backupPath);
    }
    // The old file is kept under a backup name of this save's own until the new one is in place,
    // so that whatever fails, the target's name holds the old file or the new one.
    const unsigned long error = Retried([&] { return Replacer()(old, fresh, backup); });
    switch (error) {
      case 0:
        Replaced(outcome, temporaryPath);
        return WithoutBackup(outcome, backupPath);
      case ERROR_INVALID_FUNCTION:
      case ERROR_NOT_SUPPORTED:
      case ERROR_INVALID_PARAMETER:
      case ERROR_CALL_NOT_IMPLEMENTED:
        // Where the file system or share cannot replace: a move of the new file would not keep
        // the old one's ACL and attributes, so the save writes the old file in place instead (it
        // takes a refusal as the sign), both files as they were.
        return Failed(outcome, ERROR_ACCESS_DENIED);
      default:
        return Recover(outcome, error, fresh, old, backupPath, temporaryPath);
    }
  }

  int OpenInPlace(const std::string& target, std::unique_ptr<SharedFile>& file) override {
    const HANDLE handle =
        ::CreateFileW(Wide(target).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastCode();
    file = std::make_unique<Win32File>(handle);
    return kOk;
  }

  int OpenOwnFile(const std::string& path, std::unique_ptr<SharedFile>& file) override {
    const std::wstring name = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      return kNotRegularFile;
    }
    // The link itself where one took the name meanwhile, never what it points to.
    const HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastCode();
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        info.nNumberOfLinks != 1) {
      ::CloseHandle(handle);
      return kNotRegularFile;
    }
    file = std::make_unique<Win32File>(handle);
    return kOk;
  }

  // The user's own local application data, which survives a restart.
  std::string KeepingFolder() override {
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (length == 0) return {};
    std::wstring folder(length, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), length);
    if (got == 0 || got >= length) return {};
    folder.resize(got);
    return Utf8(folder) + "\\register";
  }

  int CreateAfresh(const std::string& path, std::unique_ptr<SharedFile>& file) override {
    const std::wstring name = Wide(path);
    const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastCode();
    file = std::make_unique<Win32File>(handle);
    return kOk;
  }

  int Remove(const std::string& path) override {
    const unsigned long error = RemoveFile(Wide(path));
    return error == 0 ? kOk : Code(error);
  }

  int CreateTemporary(std::unique_ptr<SharedFile>& file) override {
    wchar_t folder[MAX_PATH + 1] = {};
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0) return LastCode();
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < 8; ++attempt) {
      const std::wstring name = std::wstring(folder) + L"register-" + Wide(UniquePart()) + L".tmp";
      handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) return LastCode();
    file = std::make_unique<Win32File>(handle);
    return kOk;
  }

  bool StillNamed(SharedFile& file, const std::string& path) override {
    BY_HANDLE_FILE_INFORMATION open{}, named{};
    if (!::GetFileInformationByHandle(static_cast<Win32File&>(file).Handle(), &open))
      return false;
    const HANDLE handle =
        ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool got = ::GetFileInformationByHandle(handle, &named);
    ::CloseHandle(handle);
    return got && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
  }

  std::vector<std::string> FilesIn(const std::string& folder, const std::string& prefix) override {
    std::vector<std::string> names;
    std::wstring pattern = Wide(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += Wide(prefix) + L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(Utf8(found.cFileName));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
  }

  // A live save holds its new file open for itself alone: the system refuses to delete it.
  bool RemoveAbandoned(const std::string& path) override {
    const std::wstring name = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      return false;
    }
    ::SetFileAttributesW(name.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    return ::DeleteFileW(name.c_str()) != 0;
  }

  // %LOCALAPPDATA% is the user's alone; the folder made there inherits that.
  int MakePrivateFolder(const std::string& folder) override {
    const std::wstring name = Wide(folder);
    // The folders above it first, as the POSIX side makes them (a root, a drive's or a share's,
    // refuses harmlessly).
    for (std::size_t at = name.find_first_of(L"/\\", 1); at != std::wstring::npos;
         at = name.find_first_of(L"/\\", at + 1)) {
      ::CreateDirectoryW(name.substr(0, at).c_str(), nullptr);
    }
    if (!::CreateDirectoryW(name.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return LastCode();
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastCode();
    // A link (or junction) in the folder's place is not the user's own folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kFolderIsLink;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return kAccessDenied;
    return kOk;
  }

  // Windows puts a folder's names on the disk with the files' own flushes and MOVEFILE_WRITE_THROUGH.
  int FlushFolder(const std::string&) override { return kOk; }

  int RemoveOrEmpty(const std::string& path) override {
    const std::wstring name = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      return kOk;
    }
    if (RemoveFile(name) == 0) return kOk;
    // Held by a program that lets it be written but not deleted: emptied.
    const HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastCode();
    const bool emptied = ::SetEndOfFile(handle) && ::FlushFileBuffers(handle);
    const int code = emptied ? kOk : LastCode();
    ::CloseHandle(handle);
    return code;
  }

 private:
  static int Code(unsigned long error) { return CodeForSystemError(static_cast<int>(error), {}); }

  static ReplaceOutcome Failed(ReplaceOutcome& outcome, unsigned long error) {
    outcome.code = Code(error);
    return outcome;
  }

  static ReplaceOutcome Replaced(ReplaceOutcome& outcome, std::string& temporaryPath) {
    temporaryPath.clear();
    outcome.replaced = true;
    outcome.code = kOk;
    return outcome;
  }

  // After the new file took the target's name: the old one's backup goes, or is named.
  static ReplaceOutcome WithoutBackup(ReplaceOutcome& outcome, const std::string& backupPath) {
    if (const unsigned long error = RemoveFile(Wide(backupPath))) {
      outcome.code = Code(error);
      outcome.oldCopy = backupPath;
    }
    return outcome;
  }

  // After a failed replace, puts the new file or the old one under the target's name, whichever
  // the system left where: ReplaceFileW may have moved the old file to the backup name (1177) or,
  // on some systems, away altogether (1176), and left the new one under its temporary name. Where
  // neither can be moved back, both stay where they are and are named.
  static ReplaceOutcome Recover(ReplaceOutcome& outcome, unsigned long error,
                                const std::wstring& fresh, const std::wstring& old,
                                const std::string& backupPath, std::string& temporaryPath) {
    const std::wstring backup = Wide(backupPath);
    outcome.code = Code(error);
    if (Exists(old)) {
      // The target's name holds the user's file; a backup left over is a copy of it.
      RemoveFile(backup);
      return outcome;
    }
    if (Exists(fresh) && Move(fresh, old) == 0) {
      Replaced(outcome, temporaryPath);  // the new file is in place after all
      return WithoutBackup(outcome, backupPath);
    }
    if (Exists(backup) && Move(backup, old) == 0) return outcome;  // the old file is back
    if (Exists(backup)) outcome.oldCopy = backupPath;
    if (Exists(fresh)) outcome.newCopy = temporaryPath;
    temporaryPath.clear();  // every copy there is stays
    return outcome;
  }
};

}  // namespace

void SetReplaceCall(ReplaceCall call) {
  Replacer() = call ? std::move(call) : ReplaceCall(SystemReplace);
}

void SetLockFault(int error) {
  LockFault() = static_cast<DWORD>(error);
}

int CodeForSystemError(int error, const std::string&) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
      return kInvalidFilename;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
      return kAccessDenied;
    // Another program's share mode or byte-range lock: told as such, not by number.
    case ERROR_SHARING_VIOLATION:
      return kInUse;
    case ERROR_LOCK_VIOLATION:
      return kLocked;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kDiskFull;
    default:
      return SystemError(error);
  }
}

FileSystem& SystemFiles() {
  static Win32FileSystem files;
  return files;
}

}  // namespace regfile
