// A .bd file of 380-byte records as a store of the ledger: it keeps the register's texts alone
// (at most 9 entries, texts of at most 20 characters), never the contributions nor the journal. A
// save writes the register; an open reads the whole file before the register is given anything
// (a damaged or short file changes nothing). Its token is the window's RecordLink.
#pragma once

#include <string>

#include "ledger/ledger.h"
#include "records/commands.h"

namespace regfile {

inline constexpr const char* kRecordsKind = "records";

class RecordStore : public ledger::Store {
 public:
  explicit RecordStore(std::string path, FileSystem& files = SystemFiles());

  Description Describe() const override;
  ledger::Contents Read(const ledger::Call& call) override;
  ledger::Committed Commit(const reg::Register& window, const ledger::Token& since,
                           const ledger::Call& call) override;
  std::unique_ptr<ledger::Following> Follow(std::function<void(ledger::Arrived&&)>) override {
    return nullptr;
  }

 private:
  std::string path_;
  FileSystem& files_;
};

}  // namespace regfile
