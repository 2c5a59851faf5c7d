// The tests' fakes of the file access and their hooks into it: a file system failing one chosen
// step of a save, the steps of this system's own file access made to fail, the wait for a lock
// shortened, an environment variable set, each for a scope.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QtGlobal>

#include "register_file/files/access.h"
#include "register_file/files/save_faults.h"

namespace regfile {

// The system's own code for a full disk.
#ifdef _WIN32
constexpr int kSystemDiskFull = 112;  // ERROR_DISK_FULL
#else
constexpr int kSystemDiskFull = ENOSPC;
#endif

// Fails one chosen step of a save; otherwise the machine's file system does the work.
struct Faults {
  int failWrite = 0;                                        // 1-based write to fail, 0 for none
  int writeCode = CodeForSystemError(kSystemDiskFull, {});  // as the system reports it
  int checkCode = kOk;
  int createCode = kOk;
  bool failFlush = false;
  bool failWriteBack = false;  // every write of a save in place writing the old contents back
  std::string keepingFolder;   // where a save in place keeps the old contents, if not the usual
};

class FaultyFile final : public SharedFile {
 public:
  // Writes fail as `f` says for the save's own file; a file writing the old contents back fails
  // every write or none.
  enum class Writes { AsSaid, AllFail, NoneFail };
  FaultyFile(std::unique_ptr<SharedFile> real, const Faults& f, Writes writes = Writes::AsSaid)
      : real_(std::move(real)), f_(f), writes_(writes) {}
  int ReadBytes(void* data, std::size_t size) override { return real_->ReadBytes(data, size); }
  int WriteBytes(const void* data, std::size_t size) override {
    if (Fails()) return f_.writeCode;
    return real_->WriteBytes(data, size);
  }
  int WriteAt(const void* data, std::size_t size, uint64_t offset) override {
    if (Fails()) return f_.writeCode;
    return real_->WriteAt(data, size, offset);
  }
  int ReadAt(void* data, std::size_t size, uint64_t offset, std::size_t& got) override {
    return real_->ReadAt(data, size, offset, got);
  }
  int Truncate(uint64_t size) override { return real_->Truncate(size); }
  int Size(uint64_t& size) override { return real_->Size(size); }
  int Flush() override {
    const bool fails = writes_ == Writes::AsSaid ? f_.failFlush : writes_ == Writes::AllFail;
    if (fails) Failed();
    return fails ? SystemError(EIO) : real_->Flush();
  }
  std::unique_ptr<SharedFile>& Real() { return real_; }
  int Close() override { return real_->Close(); }
  int Lock(LockLevel level) override { return real_->Lock(level); }
  int HeldElsewhere(uint64_t offset, uint64_t length, bool& held, bool writeLocks) override {
    return real_->HeldElsewhere(offset, length, held, writeLocks);
  }
  int Stamp(FileStamp& stamp) override { return real_->Stamp(stamp); }
  LockLevel Held() const override { return real_->Held(); }

 private:
  bool Fails() {
    if (writes_ != Writes::AsSaid) return writes_ == Writes::AllFail;
    if (++count_ != f_.failWrite) return false;
    Failed();
    return true;
  }
  // After the save's own failure, the old contents are written back through the same file.
  void Failed() {
    if (writes_ == Writes::AsSaid) writes_ = f_.failWriteBack ? Writes::AllFail : Writes::NoneFail;
  }
  std::unique_ptr<SharedFile> real_;
  const Faults& f_;
  Writes writes_;
  int count_ = 0;
};

class FaultyFiles final : public FileSystem {
 public:
  explicit FaultyFiles(Faults f) : f_(std::move(f)) {}
  int OpenForReading(const std::string& p, std::unique_ptr<SharedFile>& file) override {
    return SystemFiles().OpenForReading(p, file);
  }
  int ResolveSaveTarget(const std::string& p, std::string& t) override {
    return SystemFiles().ResolveSaveTarget(p, t);
  }
  int CheckWritable(const std::string& t, SaveAccess access) override {
    return f_.checkCode != kOk ? f_.checkCode : SystemFiles().CheckWritable(t, access);
  }
  int CreateBeside(const std::string& t, std::unique_ptr<SharedFile>& file,
                   std::string& tmp) override {
    if (f_.createCode != kOk) return f_.createCode;
    std::unique_ptr<SharedFile> real;
    const int code = SystemFiles().CreateBeside(t, real, tmp);
    if (code == kOk) file = std::make_unique<FaultyFile>(std::move(real), f_);
    return code;
  }
  ReplaceOutcome Replace(std::unique_ptr<SharedFile>& file, std::string& tmp,
                         const std::string& t) override {
    // The real layer's own file is inside the faulty one.
    auto* faulty = static_cast<FaultyFile*>(file.get());
    return SystemFiles().Replace(faulty->Real(), tmp, t);
  }
  int OpenInPlace(const std::string& t, std::unique_ptr<SharedFile>& file) override {
    std::unique_ptr<SharedFile> real;
    const int code = SystemFiles().OpenInPlace(t, real);
    if (code == kOk) file = std::make_unique<FaultyFile>(std::move(real), f_);
    return code;
  }
  std::string KeepingFolder() override {
    return f_.keepingFolder.empty() ? SystemFiles().KeepingFolder() : f_.keepingFolder;
  }
  int CreateAfresh(const std::string& p, std::unique_ptr<SharedFile>& file) override {
    return SystemFiles().CreateAfresh(p, file);
  }
  int Remove(const std::string& p) override { return SystemFiles().Remove(p); }
  // Work space fails its writes as said.
  int CreateTemporary(std::unique_ptr<SharedFile>& file) override {
    std::unique_ptr<SharedFile> real;
    const int code = SystemFiles().CreateTemporary(real);
    if (code == kOk) file = std::make_unique<FaultyFile>(std::move(real), f_);
    return code;
  }
  std::vector<std::string> FilesIn(const std::string& folder, const std::string& prefix) override {
    return SystemFiles().FilesIn(folder, prefix);
  }
  bool RemoveAbandoned(const std::string& p) override { return SystemFiles().RemoveAbandoned(p); }
  int FlushFolder(const std::string& folder) override { return SystemFiles().FlushFolder(folder); }
  int MakePrivateFolder(const std::string& folder) override {
    return SystemFiles().MakePrivateFolder(folder);
  }
  int RemoveOrEmpty(const std::string& p) override {
    return SystemFiles().RemoveOrEmpty(p);
  }

 private:
  Faults f_;
};

#ifndef _WIN32
// Sets the save's step hook for a scope.
struct StepHook {
  explicit StepHook(SaveStepHook hook) { SetSaveStepHook(std::move(hook)); }
  ~StepHook() { SetSaveStepHook({}); }
};
#endif

// Sets the longest wait for a lock for a scope.
struct LockWait {
  explicit LockWait(int64_t ms) { SetLockWaitLimit(ms); }
  ~LockWait() { SetLockWaitLimit(0); }
};

}  // namespace regfile

// Sets an environment variable for a scope.
struct Environment {
  QByteArray name, before;
  bool had;
  Environment(const char* n, const QByteArray& value)
      : name(n), before(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
    qputenv(n, value);
  }
  ~Environment() {
    if (had) {
      qputenv(name.constData(), before);
    } else {
      qunsetenv(name.constData());
    }
  }
};
