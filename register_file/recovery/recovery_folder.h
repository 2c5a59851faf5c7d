// The recovery files of the program's state folder (ledger/recovery.h), on the file access of
// files/access.h. Each window writes a file of its own, "recovery-<unique>.txt", made for the user
// alone and held under the program's exclusive lock while the window lives, so that no other
// window takes it for one left behind; a file that no lock holds was left by a window that closed
// (or was killed) with work unsaved. A left file is taken by locking it in the same way; "Нет" to
// its offer moves it aside as "kept-recovery-<unique>.txt", which no window offers again.
#pragma once

#include <memory>
#include <string>

#include "files/access.h"
#include "ledger/recovery.h"

namespace regfile::recovery {

class RecoveryFolder : public ledger::RecoveryFiles {
 public:
  // `folder`: the program's state folder for recovery files (UTF-8), made when first written.
  explicit RecoveryFolder(std::string folder, FileSystem& files = SystemFiles());
  // The window's file stays where it is (Leave).
  ~RecoveryFolder() override;
  RecoveryFolder(const RecoveryFolder&) = delete;
  RecoveryFolder& operator=(const RecoveryFolder&) = delete;

  void Begin(const ledger::RecoveryHeader& header) override;
  void Append(const reg::Journal& journal, std::size_t op,
              const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional) override;
  void Settings(const std::map<std::string, std::string>& settings) override;
  void Flush() override;
  void End() override;
  void Leave() override;
  std::string Path() const override { return current_.path; }

  std::vector<Left> LeftFiles() override;
  std::unique_ptr<Claimed> Claim(const Left& left) override;

  const std::string& Folder() const noexcept { return folder_; }
  // The prefix and extension of the windows' files, and of those kept aside.
  static constexpr const char* kPrefix = "recovery-";
  static constexpr const char* kKeptPrefix = "kept-";
  static constexpr const char* kExtension = ".txt";

 private:
  struct File {
    std::unique_ptr<SharedFile> file;
    std::string path;
    uint64_t size = 0;
    bool named = false;  // its name is on the disk (the folder flushed)
  };
  // Empties, closes and removes a file of the window's.
  void EndFile(File& file);

  std::string folder_;
  FileSystem& files_;
  File current_;
  File previous_;  // the file Begin replaced, removed once the new one is flushed
  std::string pending_;  // what was added and is not written yet
};

// Raises the failure of a step of a recovery file (or of their folder) in the program's words
// (UTF-8), naming it.
[[noreturn]] void RaiseRecoveryStep(int code, const std::string& path, bool folder = false);

}  // namespace regfile::recovery
