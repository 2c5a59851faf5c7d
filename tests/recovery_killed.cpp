// Not a test by itself: a window's controller in a process of its own (test_controller_recovery),
// doing the steps of killed_window.h on a book and killed with SIGKILL at the chosen step of its
// recovery file's writing: a call of the folder's file system or of its files (a write cut off
// halfway). It prints "step K" as each step begins, and "finished" where the steps ran out first.
//   recovery_killed FOLDER BOOK N
// Or paying 1 into the first contribution of row ROW again and again, saving after every fourth,
// until the test kills it; "paid I" as each payment's command has ended.
//   recovery_killed FOLDER BOOK pays:ROW
// Or doing the steps and killed halfway through its first write of more than BYTES.
//   recovery_killed FOLDER BOOK cut-over:BYTES
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "killed_window.h"
#include "register_file/files/access.h"
#include "register_file/recovery/recovery_folder.h"

namespace {

long calls = 0, dieAt = 0;
std::size_t cutOver = 0;

void Step() {
  if (++calls == dieAt) ::kill(::getpid(), SIGKILL);
}

class DyingFile final : public regfile::SharedFile {
 public:
  explicit DyingFile(std::unique_ptr<regfile::SharedFile> real) : real_(std::move(real)) {}
  regfile::SharedFile& Real() { return *real_; }
  int ReadBytes(void* data, std::size_t size) override { return real_->ReadBytes(data, size); }
  int WriteBytes(const void* data, std::size_t size) override {
    Step();
    return real_->WriteBytes(data, size);
  }
  int WriteAt(const void* data, std::size_t size, uint64_t offset) override {
    if ((calls + 1 == dieAt || (cutOver > 0 && size > cutOver)) && size > 1) {
      real_->WriteAt(data, size / 2, offset);  // cut off halfway
      real_->Flush();
      if (cutOver > 0) ::kill(::getpid(), SIGKILL);
    }
    Step();
    return real_->WriteAt(data, size, offset);
  }
  int ReadAt(void* data, std::size_t size, uint64_t offset, std::size_t& got) override {
    return real_->ReadAt(data, size, offset, got);
  }
  int Truncate(uint64_t size) override {
    Step();
    return real_->Truncate(size);
  }
  int Size(uint64_t& size) override { return real_->Size(size); }
  int Flush() override {
    Step();
    return real_->Flush();
  }
  int Close() override { return real_->Close(); }
  int Lock(regfile::LockLevel level) override { return real_->Lock(level); }
  regfile::LockLevel Held() const override { return real_->Held(); }
  int Stamp(regfile::FileStamp& stamp) override { return real_->Stamp(stamp); }
  int HeldElsewhere(uint64_t offset, uint64_t length, bool& held, bool writeLocks) override {
    return real_->HeldElsewhere(offset, length, held, writeLocks);
  }

 private:
  std::unique_ptr<regfile::SharedFile> real_;
};

class DyingFiles final : public regfile::FileSystem {
 public:
  regfile::FileSystem& real = regfile::SystemFiles();
  int OpenForReading(const std::string& path, std::unique_ptr<regfile::SharedFile>& file) override {
    return Wrapped(real.OpenForReading(path, file), file);
  }
  int ResolveSaveTarget(const std::string& path, std::string& target) override {
    return real.ResolveSaveTarget(path, target);
  }
  int CheckWritable(const std::string& target, regfile::SaveAccess access) override {
    return real.CheckWritable(target, access);
  }
  int CreateBeside(const std::string& target, std::unique_ptr<regfile::SharedFile>& file,
                   std::string& temporaryPath) override {
    return real.CreateBeside(target, file, temporaryPath);
  }
  regfile::ReplaceOutcome Replace(std::unique_ptr<regfile::SharedFile>& file, std::string& temporaryPath,
                                  const std::string& target) override {
    return real.Replace(file, temporaryPath, target);
  }
  int OpenInPlace(const std::string& target, std::unique_ptr<regfile::SharedFile>& file) override {
    return Wrapped(real.OpenInPlace(target, file), file);
  }
  int OpenOwnFile(const std::string& path, std::unique_ptr<regfile::SharedFile>& file) override {
    return Wrapped(real.OpenOwnFile(path, file), file);
  }
  std::string KeepingFolder() override { return real.KeepingFolder(); }
  int CreateAfresh(const std::string& path, std::unique_ptr<regfile::SharedFile>& file) override {
    Step();
    return Wrapped(real.CreateAfresh(path, file), file);
  }
  int Remove(const std::string& path) override {
    Step();
    return real.Remove(path);
  }
  bool StillNamed(regfile::SharedFile& file, const std::string& path) override {
    return real.StillNamed(static_cast<DyingFile&>(file).Real(), path);
  }
  std::vector<std::string> FilesIn(const std::string& folder, const std::string& prefix) override {
    return real.FilesIn(folder, prefix);
  }
  int MakePrivateFolder(const std::string& folder) override {
    Step();
    return real.MakePrivateFolder(folder);
  }
  int FlushFolder(const std::string& folder) override {
    Step();
    return real.FlushFolder(folder);
  }

 private:
  static int Wrapped(int code, std::unique_ptr<regfile::SharedFile>& file) {
    if (code == regfile::kOk) file = std::make_unique<DyingFile>(std::move(file));
    return code;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string what = argv[3];
  static DyingFiles files;
  if (what.rfind("pays:", 0) == 0) {
    BareWindow window(std::make_shared<regfile::recovery::RecoveryFolder>(argv[1], files));
    window.Run([&] { window.c->Open(argv[2]); });
    for (long i = 1;; ++i) {
      window.Run([&] { window.r.Button2Click(what.substr(5), 0, "1"); });
      std::printf("paid %ld\n", i);
      std::fflush(stdout);
      if (i % 4 == 0) window.Run([&] { window.c->Save(); });
    }
  }
  if (what.rfind("cut-over:", 0) == 0) cutOver = std::stoul(what.substr(9));
  dieAt = std::atol(argv[3]);
  BareWindow window(std::make_shared<regfile::recovery::RecoveryFolder>(argv[1], files));
  const auto& steps = KilledWindowSteps();
  for (std::size_t k = 0; k < steps.size(); ++k) {
    std::printf("step %zu\n", k);
    std::fflush(stdout);
    steps[k](window, argv[2]);
  }
  std::puts("finished");
  std::fflush(stdout);
  return 0;
}
