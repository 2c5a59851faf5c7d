#include "recovery/recovery_folder.h"

#include <algorithm>

#include "files/kept_copies.h"
#include "files/side_names.h"
#include "recovery/recovery_lines.h"
#include "register/cp1251.h"
#include "register/errors.h"

namespace regfile::recovery {

namespace {

// How much of a left file is read to find whose it is: its header, which names a place and the
// ledger's settings.
constexpr std::size_t kHeaderPiece = std::size_t{64} << 10;
constexpr uint64_t kMaxHeader = uint64_t{16} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 20;

std::string Cause(int code) {
  switch (code) {
    case kDiskFull:
      return "на диске не хватило места";
    case kAccessDenied:
      return "нет права записать файл (он или его папка только для чтения)";
    case kInvalidFilename:
      return "такой папки нет или имя файла недопустимо";
    case kFileNotFound:
      return "файла нет";
    case kTooManyOpenFiles:
      return "в системе открыто слишком много файлов";
    case kReadBeyondEnd:
      return "файл кончился раньше, чем прочитан";
    default:
      return reg::cp1251::ToUtf8(IoMessage(code));
  }
}

// Takes the program's exclusive lock on a file of the folder: kOk, or kLocked where another
// window holds it. A file system without locks takes none, and is trusted as the user's alone.
int LockAlone(SharedFile& file) {
  const int code = file.Lock(LockLevel::Exclusive);
  return code == kNoLocks ? kOk : code;
}

bool IsWindowsFile(const std::string& name) {
  const std::string prefix = RecoveryFolder::kPrefix, extension = RecoveryFolder::kExtension;
  return name.size() > prefix.size() + extension.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

class ClaimedFile : public ledger::RecoveryFiles::Claimed {
 public:
  ClaimedFile(FileSystem& files, std::string folder, std::string path,
              std::unique_ptr<SharedFile> file)
      : files_(files), folder_(std::move(folder)), path_(std::move(path)), file_(std::move(file)) {}
  ~ClaimedFile() override {
    if (file_) file_->Close();
  }

  ledger::Recovered Read(const ledger::Call& call) override {
    uint64_t size = 0;
    if (const int code = file_->Size(size)) RaiseRecoveryStep(code, path_);
    Reader reader;
    std::vector<char> piece(kPiece);
    try {
      for (uint64_t at = 0; at < size;) {
        call.Check();
        std::size_t got = 0;
        if (const int code = file_->ReadAt(piece.data(), piece.size(), at, got))
          RaiseRecoveryStep(code, path_);
        if (got == 0) break;
        reader.Feed(std::string_view(piece.data(), got));
        at += got;
        if (call.progress) call.progress(static_cast<int64_t>(at), static_cast<int64_t>(size));
      }
      std::optional<ledger::Recovered> read = reader.Finish();
      if (!read) {
        const std::string utf8 = "в нём ничего нет";
        throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
      }
      return std::move(*read);
    } catch (const reg::EInOutError&) {
      throw;
    } catch (const reg::Exception& e) {
      // What is wrong with it, with its name.
      const std::string utf8 = "файл «" + path_ + "»: " +
                               (e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message())
                                                        : e.Utf8Message());
      throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
    }
  }

  std::string Keep() override {
    const std::size_t slash = path_.find_last_of("/\\");
    const std::string name = path_.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string kept =
        names::WithSeparator(folder_) + RecoveryFolder::kKeptPrefix + name;
    std::unique_ptr<SharedFile> copy;
    if (const int code = files_.CreateAfresh(kept, copy)) RaiseRecoveryStep(code, kept);
    int code = CopyWhole(*file_, *copy);
    const int closed = copy->Close();
    if (code == kOk) code = closed;
    if (code == kOk) code = files_.FlushFolder(folder_);
    if (code != kOk) {
      files_.Remove(kept);
      RaiseRecoveryStep(code, kept);
    }
    Remove();
    return kept;
  }

  void Remove() override {
    // Emptied first: a window that opened it before it goes finds nothing in it.
    int code = file_->Truncate(0);
    if (code == kOk) code = file_->Flush();
    const int removed = files_.Remove(path_);
    file_->Close();
    file_.reset();
    if (removed != kOk && code != kOk) RaiseRecoveryStep(removed, path_);
    files_.FlushFolder(folder_);
  }

 private:
  FileSystem& files_;
  std::string folder_, path_;
  std::unique_ptr<SharedFile> file_;
};

}  // namespace

[[noreturn]] void RaiseRecoveryStep(int code, const std::string& path, bool folder) {
  const std::string utf8 = (folder ? "папка «" : "файл «") + path + "»: " + Cause(code);
  throw reg::EInOutError(code, reg::cp1251::FromUtf8(utf8), utf8);
}

RecoveryFolder::RecoveryFolder(std::string folder, FileSystem& files)
    : folder_(std::move(folder)), files_(files) {}

RecoveryFolder::~RecoveryFolder() {
  Leave();
}

void RecoveryFolder::Begin(const ledger::RecoveryHeader& header) {
  if (current_.file) {
    // The file being replaced stays whole until the new one is on the disk.
    if (previous_.file) EndFile(previous_);
    previous_ = std::move(current_);
    current_ = {};
  }
  pending_.clear();
  if (const int code = files_.MakePrivateFolder(folder_)) RaiseRecoveryStep(code, folder_, true);
  File made;
  made.path = names::WithSeparator(folder_) + kPrefix + UniquePart() + kExtension;
  if (const int code = files_.CreateAfresh(made.path, made.file)) RaiseRecoveryStep(code, made.path);
  // Locked for this window alone, and still under its name: another window that met it before
  // the lock (and took it for an empty file left behind) may have removed it.
  int code = LockAlone(*made.file);
  if (code == kOk && !files_.StillNamed(*made.file, made.path)) code = kFileNotFound;
  if (code != kOk) {
    made.file->Close();
    RaiseRecoveryStep(code, made.path);
  }
  current_ = std::move(made);
  pending_ = HeaderLines(header);
}

void RecoveryFolder::Append(const reg::Journal& journal, std::size_t op,
                            const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional) {
  AppendOperationLines(pending_, journal, op, provisional);
}

void RecoveryFolder::Settings(const std::map<std::string, std::string>& settings) {
  pending_ += SettingsLine(settings);
}

void RecoveryFolder::Flush() {
  if (!current_.file) return;
  if (!pending_.empty()) {
    if (const int code = current_.file->WriteAt(pending_.data(), pending_.size(), current_.size))
      RaiseRecoveryStep(code, current_.path);
    current_.size += pending_.size();
    pending_.clear();
  }
  if (const int code = current_.file->Flush()) RaiseRecoveryStep(code, current_.path);
  if (!current_.named) {
    if (const int code = files_.FlushFolder(folder_)) RaiseRecoveryStep(code, folder_, true);
    current_.named = true;
  }
  if (previous_.file) EndFile(previous_);
}

void RecoveryFolder::EndFile(File& file) {
  // Emptied before it goes: where it cannot be removed, an empty file offers nothing.
  int code = file.file->Truncate(0);
  if (code == kOk) code = file.file->Flush();
  file.file->Close();
  const int removed = files_.Remove(file.path);
  const std::string path = file.path;
  file = {};
  if (removed != kOk && code != kOk) RaiseRecoveryStep(removed, path);
}

void RecoveryFolder::End() {
  pending_.clear();
  if (previous_.file) EndFile(previous_);
  if (current_.file) EndFile(current_);
}

void RecoveryFolder::Leave() {
  for (File* file : {&current_, &previous_}) {
    if (file->file) file->file->Close();
    *file = {};
  }
  pending_.clear();
}

std::vector<ledger::RecoveryFiles::Left> RecoveryFolder::LeftFiles() {
  std::vector<Left> left;
  for (const std::string& name : files_.FilesIn(folder_, kPrefix)) {
    if (!IsWindowsFile(name)) continue;
    const std::string path = names::WithSeparator(folder_) + name;
    if (path == current_.path || path == previous_.path) continue;
    std::unique_ptr<SharedFile> file;
    Left found;
    found.path = path;
    if (const int code = files_.OpenOwnFile(path, file)) {
      // A link, a folder, a file that is not the user's own: whatever it leads to is none of the
      // folder's, and stays as it is.
      if (code == kNotRegularFile || code == kAccessDenied) {
        found.unreadable = "файл «" + path + "»: " +
                           (code == kAccessDenied ? std::string("нет права его открыть")
                                                  : std::string("не файл окна этой программы (ссылка, папка, файл с "
                                                                "другими именами или другого пользователя)"));
        found.leftAlone = true;
        left.push_back(std::move(found));
      }
      continue;  // a live window's (Windows), or gone
    }
    const CloseOnExit closing{file};
    if (LockAlone(*file) != kOk) continue;  // a live window's
    Reader reader(true);
    bool ended = false;
    try {
      std::vector<char> piece(kHeaderPiece);
      for (uint64_t at = 0;;) {
        std::size_t got = 0;
        if (const int code = file->ReadAt(piece.data(), piece.size(), at, got))
          RaiseRecoveryStep(code, path);
        if (got == 0) {
          ended = true;
          break;
        }
        at += got;
        if (!reader.Feed(std::string_view(piece.data(), got))) break;
        if (at > kMaxHeader) {
          const std::string utf8 = "начало файла длиннее " + std::to_string(kMaxHeader >> 20) + " МиБ";
          throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
        }
      }
      found.header = reader.Header();
      if (!found.header && ended) {
        // Nothing in it (its window was killed as it began the file, or emptied it and could not
        // remove it): nothing to offer, and nobody's.
        reader.Finish();
        if (!reader.Header()) {
          files_.Remove(path);
          continue;
        }
      }
      if (!reader.Header()) {
        const std::string utf8 = "нет начала файла";
        throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
      }
    } catch (const reg::Exception& e) {
      found.header.reset();
      found.unreadable = "файл «" + path + "»: " +
                         (e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message()) : e.Utf8Message());
    }
    left.push_back(std::move(found));
  }
  std::stable_sort(left.begin(), left.end(), [](const Left& a, const Left& b) {
    if (!a.header || !b.header) return a.header && !b.header;
    return a.header->begun.utcSeconds < b.header->begun.utcSeconds;
  });
  return left;
}

std::unique_ptr<ledger::RecoveryFiles::Claimed> RecoveryFolder::Claim(const Left& left) {
  std::unique_ptr<SharedFile> file;
  if (left.leftAlone || files_.OpenOwnFile(left.path, file) != kOk) return nullptr;
  if (LockAlone(*file) != kOk || !files_.StillNamed(*file, left.path)) {
    file->Close();
    return nullptr;
  }
  return std::make_unique<ClaimedFile>(files_, folder_, left.path, std::move(file));
}

}  // namespace regfile::recovery
