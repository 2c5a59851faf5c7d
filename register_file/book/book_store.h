// The book (.bdx) as a store of the ledger: read whole, the window's operations saved into it by
// the merge rules (or the ledger written whole where the file holds no book of the window's), the
// book telling of others' operations when a save or a read meets them. Its token is the window's
// BookLink.
#pragma once

#include <string>

#include "book/book.h"
#include "ledger/ledger.h"

namespace regfile::book {

class BookStore : public ledger::Store {
 public:
  explicit BookStore(std::string path, FileSystem& files = SystemFiles());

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

}  // namespace regfile::book
