#include "record_file.h"

#include "register/errors.h"

namespace regfile {

namespace {

// The number shown in "I/O error %d": the system's own code for a SystemError.
int ShownCode(int code) {
  return code >= kSystemErrorBase ? code - kSystemErrorBase : code;
}

}  // namespace

std::string IoMessage(int code) {
  switch (code) {
    case kFileNotFound:
      return "File not found";
    case kInvalidFilename:
      return "Invalid filename";
    case kTooManyOpenFiles:
      return "Too many open files";
    case kAccessDenied:
      return "File access denied";
    case kReadBeyondEnd:
      return "Read beyond end of file";
    case kDiskFull:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(ShownCode(code));
  }
}

void Check(int code) {
  if (code != kOk) throw reg::EInOutError(ShownCode(code), IoMessage(code));
}

namespace {

// Closes and removes the new file unless the save went through.
class TemporaryFile {
 public:
  explicit TemporaryFile(RecordFileSystem& files) : files_(files) {}
  ~TemporaryFile() {
    if (file) file->Close();
    if (!path.empty()) files_.Remove(path);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  std::unique_ptr<RecordFile> file;
  std::string path;

 private:
  RecordFileSystem& files_;
};

}  // namespace

void SaveReplacing(const std::string& path, RecordFileSystem& files,
                   const std::function<void(RecordFile&)>& write) {
  std::string target;
  Check(files.ResolveSaveTarget(path, target));
  Check(files.CheckWritable(target));
  TemporaryFile temp(files);
  const int created = files.CreateBeside(target, temp.file, temp.path);
  if (created == kAccessDenied) {
    // The folder takes no new file. A file already there that may be written is written over in
    // place, as a save that empties and rewrites the file does; the one-step replace is lost only
    // in this case.
    std::unique_ptr<RecordFile> file;
    if (files.OpenForRewrite(target, file) != kOk) Check(created);
    struct Closer {
      std::unique_ptr<RecordFile>& f;
      ~Closer() {
        if (f) f->Close();
      }
    } closer{file};
    write(*file);
    Check(file->Flush());
    const int closed = file->Close();
    file.reset();
    Check(closed);
    return;
  }
  Check(created);
  write(*temp.file);
  Check(temp.file->Flush());
  Check(files.Replace(temp.file, temp.path, target));
  temp.path.clear();
}

}  // namespace regfile
