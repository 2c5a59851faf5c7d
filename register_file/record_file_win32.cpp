// The record file layer on the Win32 file calls. Names arrive as UTF-8 and are opened as wide
// names, so folders and files in any script work. The failure codes are the system's own
// (GetLastError): 2, 3, 4 and 5 are the codes the messages follow from, every other one is shown
// as "I/O error %d" with its number, but for a full disk.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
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

// The folder part of a name, with its separator, or empty for a bare name.
std::string FolderOf(const std::string& path) {
  const auto cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

int LastCode() {
  return CodeForSystemError(static_cast<int>(::GetLastError()), {});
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

  int Write(const TRegisterRec& record) override {
    DWORD done = 0;
    while (done < record.Bytes.size()) {
      DWORD put = 0;
      if (!::WriteFile(handle_, record.Bytes.data() + done,
                       static_cast<DWORD>(record.Bytes.size() - done), &put, nullptr)) {
        return LastCode();
      }
      if (put == 0) return kDiskFull;
      done += put;
    }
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

  int CheckWritable(const std::string& target) override {
    const std::wstring name = Wide(target);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? kOk : CodeForSystemError(static_cast<int>(error), {});
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return kAccessDenied;
    // Opening for writing asks the system itself (rights, a program holding the file).
    const HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastCode();
    ::CloseHandle(handle);
    return kOk;
  }

  int CreateBeside(const std::string& target, std::unique_ptr<RecordFile>& file,
                   std::string& temporaryPath) override {
    const std::string folder = FolderOf(target);
    const std::string base = target.substr(folder.size());
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
      const std::string path = folder + "." + base + suffix;
      const HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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

  int Replace(const std::string& from, const std::string& to) override {
    const std::wstring source = Wide(from);
    const std::wstring target = Wide(to);
    if (::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
      // Keeps what the replaced file carried (attributes, security), as the POSIX layer keeps
      // its permissions.
      if (::ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                         nullptr, nullptr)) {
        return kOk;
      }
      return LastCode();
    }
    return ::MoveFileExW(source.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? kOk
               : LastCode();
  }

  void Remove(const std::string& path) override { ::DeleteFileW(Wide(path).c_str()); }
};

}  // namespace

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
