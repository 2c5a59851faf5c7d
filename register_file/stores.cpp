/*
 * Picks the ledger's store from the ending of a file's name, and checks at compile time that
 * recovery files and books agree on their limits.
 */
#include "stores.h"

#include <algorithm>
#include <cctype>

#include "book/book_store.h"
#include "records/record_store.h"
#include "recovery/recovery_lines.h"

namespace regfile {

// What a recovery file takes for a ledger's identity and rows are the book's.
static_assert(std::string_view(book::kBookIdSetting) == ledger::kIdentitySetting);
static_assert(recovery::kMaxRow == book::kMaxRow);

std::unique_ptr<ledger::Store> StoreFor(const std::string& path) {
  constexpr std::string_view kBook = ".bdx";
  // The length is tested first: for a shorter name the subtraction would step before its
  // beginning.
  const bool book = path.size() >= kBook.size() &&
                    std::equal(kBook.begin(), kBook.end(), path.end() - kBook.size(),
                               [](char a, char b) {
                                 return a == std::tolower(static_cast<unsigned char>(b));
                               });
  if (book) return std::make_unique<book::BookStore>(path);
  return std::make_unique<RecordStore>(path);
}

}  // namespace regfile
