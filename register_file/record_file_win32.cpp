// The record file layer on the Win32 file calls. Names arrive as UTF-8 and are opened as wide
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
#include <random>

#include "record_file.h"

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

std::mt19937& Random() {
  static std::mt19937 random{std::random_device{}()};
  return random;
}

// A name in the target's folder for the save's new file or the old one's backup. Short and fixed
// in length, so it is valid wherever the target's own name is.
std::string SideName(const std::string& target, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, ".~%08x.%s", static_cast<unsigned>(Random()()), extension);
  return FolderOf(target) + name;
}

// A name no file may have on Windows: one holding a stream (a colon past the drive), or a
// device's (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension).
bool ReservedName(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string base = path.substr(folder.size());
  if (base.find(':') != std::string::npos) return true;
  std::string stem = base.substr(0, base.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

unsigned long SystemReplace(const std::wstring& replaced, const std::wstring& replacement,
                            const std::wstring& backup) {
  return ::ReplaceFileW(replaced.c_str(), replacement.c_str(), backup.c_str(),
                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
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

unsigned long Move(const std::wstring& from, const std::wstring& to) {
  return Retried([&]() -> unsigned long {
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : ::GetLastError();
  });
}

// The position of a positional read or write on a synchronous handle.
OVERLAPPED At(uint64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

class Win32RecordFile final : public RecordFile {
 public:
  explicit Win32RecordFile(HANDLE handle) : handle_(handle) {}
  ~Win32RecordFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  int Read(TRegisterRec& record) override {
    DWORD done = 0;
    while (done < record.Bytes.size()) {
      DWORD got = 0;
      if (!::ReadFile(handle_, record.Bytes.data() + done,
                      static_cast<DWORD>(record.Bytes.size() - done), &got, nullptr)) {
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

  int Close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) ? kOk : LastCode();
  }

 private:
  HANDLE handle_;
};

class Win32FileSystem final : public RecordFileSystem {
 public:
  int OpenForReading(const std::string& path, std::unique_ptr<RecordFile>& file) override {
    // Other programs may go on reading and writing the file meanwhile.
    const HANDLE handle =
        ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastCode();
    file = std::make_unique<Win32RecordFile>(handle);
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
    if (handle == INVALID_HANDLE_VALUE) return kOk;  // a link to nothing: saved as its own name
    std::wstring final(32768, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    ::CloseHandle(handle);
    if (length == 0 || length >= final.size()) return kOk;
    final.resize(length);
    target = Utf8(final);
    return kOk;
  }

  int CheckWritable(const std::string& target) override {
    const std::wstring name = Wide(target);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? kOk : CodeForSystemError(static_cast<int>(error), {});
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return kAccessDenied;
    // Opening with the access the replace needs (writing, and deleting the old file) asks the
    // system itself: rights, and a program holding the file without letting it be deleted (32),
    // before anything is written.
    const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastCode();
    ::CloseHandle(handle);
    return kOk;
  }

  int CreateBeside(const std::string& target, std::unique_ptr<RecordFile>& file,
                   std::string& temporaryPath) override {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string path = SideName(target, "tmp");
      const HANDLE handle =
          ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        return CodeForSystemError(static_cast<int>(error), {});
      }
      file = std::make_unique<Win32RecordFile>(handle);
      temporaryPath = path;
      return kOk;
    }
    return SystemError(ERROR_FILE_EXISTS);
  }

  int OpenForRewrite(const std::string& target, std::unique_ptr<RecordFile>& file) override {
    const HANDLE handle =
        ::CreateFileW(Wide(target).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, TRUNCATE_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastCode();
    file = std::make_unique<Win32RecordFile>(handle);
    return kOk;
  }

  int Replace(std::unique_ptr<RecordFile>& file, std::string& temporaryPath,
              const std::string& target) override {
    const int closed = file->Close();
    file.reset();
    if (closed != kOk) return closed;
    const std::wstring fresh = Wide(temporaryPath);
    const std::wstring old = Wide(target);
    if (!Exists(old)) {
      const unsigned long error = Move(fresh, old);
      if (error != 0) return Code(error);
      temporaryPath.clear();
      return kOk;
    }
    // The old file is kept under a backup name until the new one is in place, so that whatever
    // fails, the target's name holds the old file or the new one.
    const std::wstring backup = Wide(SideName(target, "bak"));
    const unsigned long error =
        Retried([&] { return Replacer()(old, fresh, backup); });
    switch (error) {
      case 0:
        ::DeleteFileW(backup.c_str());
        temporaryPath.clear();
        return kOk;
      case ERROR_INVALID_FUNCTION:
      case ERROR_NOT_SUPPORTED:
      case ERROR_INVALID_PARAMETER:
      case ERROR_CALL_NOT_IMPLEMENTED:
        // Where the file system or share cannot replace in one call: the old file to the backup
        // name, the new one to the target's, and the old one back if that fails.
        return Sequence(fresh, old, backup, temporaryPath);
      default:
        return Recover(error, fresh, old, backup, temporaryPath);
    }
  }

  void Remove(const std::string& path) override { ::DeleteFileW(Wide(path).c_str()); }

 private:
  static int Code(unsigned long error) { return CodeForSystemError(static_cast<int>(error), {}); }

  static int Sequence(const std::wstring& fresh, const std::wstring& old,
                      const std::wstring& backup, std::string& temporaryPath) {
    unsigned long error = Move(old, backup);
    if (error != 0) return Code(error);
    error = Move(fresh, old);
    if (error == 0) {
      ::DeleteFileW(backup.c_str());
      temporaryPath.clear();
      return kOk;
    }
    if (Move(backup, old) != 0) temporaryPath.clear();  // keep every copy there is
    return Code(error);
  }

  // After a failed replace, puts the new file or the old one under the target's name, whichever
  // the system left where: ReplaceFileW may have moved the old file to the backup name (1177) or,
  // on some systems, away altogether (1176) and left the new one under its temporary name.
  static int Recover(unsigned long error, const std::wstring& fresh, const std::wstring& old,
                     const std::wstring& backup, std::string& temporaryPath) {
    if (!Exists(old)) {
      if (Exists(fresh) && Move(fresh, old) == 0) {
        ::DeleteFileW(backup.c_str());
        temporaryPath.clear();
        return kOk;  // the new file is in place after all
      }
      if (!Exists(backup) || Move(backup, old) != 0) {
        temporaryPath.clear();  // nothing could be put back: every copy stays where it is
        return Code(error);
      }
    }
    // The target's name holds the user's file; a backup left over is a copy of it.
    if (Exists(backup)) ::DeleteFileW(backup.c_str());
    return Code(error);
  }
};

}  // namespace

void SetReplaceCall(ReplaceCall call) {
  Replacer() = call ? std::move(call) : ReplaceCall(SystemReplace);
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
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kDiskFull;
    default:
      return SystemError(error);
  }
}

RecordFileSystem& SystemFiles() {
  static Win32FileSystem files;
  return files;
}

}  // namespace regfile
