#include "stores.h"

#include <algorithm>
#include <cctype>

#include "book/book_store.h"
#include "records/record_store.h"

namespace regfile {

std::unique_ptr<ledger::Store> StoreFor(const std::string& path) {
  constexpr std::string_view kBook = ".bdx";
  const bool book = path.size() >= kBook.size() &&
                    std::equal(kBook.begin(), kBook.end(), path.end() - kBook.size(),
                               [](char a, char b) {
                                 return a == std::tolower(static_cast<unsigned char>(b));
                               });
  if (book) return std::make_unique<book::BookStore>(path);
  return std::make_unique<RecordStore>(path);
}

}  // namespace regfile
