#include "book/structure.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "book/connection.h"

namespace regfile::book {

namespace {

constexpr std::size_t kHeaderBytes = 100;

uint32_t Big(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

[[noreturn]] void Damaged(const std::string& what) {
  Fail("Книга повреждена: " + what);
}

[[noreturn]] void TooComplex(const std::string& what) {
  Fail("Книга слишком сложна для чтения: " + what);
}

// The kinds of b-tree page (the first byte of its header).
enum PageType : unsigned char {
  kIndexInterior = 0x02,
  kTableInterior = 0x05,
  kIndexLeaf = 0x0A,
  kTableLeaf = 0x0D,
};

class Walker {
 public:
  Walker(CommittedBook& book, uint32_t pageSize, uint32_t usable, uint32_t pageCount,
         const Progress& progress)
      : book_(book),
        progress_(progress),
        pageSize_(pageSize),
        usable_(usable),
        pageCount_(pageCount),
        reached_((pageCount >> kPagesPerChunkShift) + std::size_t{1}),
        page_(pageSize) {}

  // Walks the tree at `root`; for the schema's tree (root 1) keeps its rows' records.
  void Tree(uint32_t root) {
    bool isTable = false;
    std::vector<uint32_t> pending{root};
    while (!pending.empty()) {
      const uint32_t number = pending.back();
      pending.pop_back();
      Reach(number, "страница дерева");
      Read(number);
      const std::size_t h = number == 1 ? kHeaderBytes : 0;
      const unsigned char type = page_[h];
      const bool interior = type == kIndexInterior || type == kTableInterior;
      const bool table = type == kTableInterior || type == kTableLeaf;
      if (!interior && type != kIndexLeaf && type != kTableLeaf) {
        Damaged("страница " + std::to_string(number) + " не является страницей дерева (тип " +
                std::to_string(type) + ")");
      }
      if (number == root) {
        isTable = table;
        if (root == 1 && !table) Damaged("схема книги — не таблица");
      } else if (table != isTable) {
        Damaged("на странице " + std::to_string(number) + " дерево другого рода, чем его корень");
      }
      const std::size_t headerEnd = h + (interior ? 12 : 8);
      const uint32_t cells = Big(&page_[h + 3], 2);
      if (headerEnd + 2 * std::size_t{cells} > usable_) OutOfPage(number);
      if (interior) pending.push_back(Child(Big(&page_[h + 8], 4), number));
      for (uint32_t i = 0; i < cells; ++i) {
        const std::size_t cell = Big(&page_[headerEnd + 2 * i], 2);
        if (cell < headerEnd + 2 * std::size_t{cells} || cell >= usable_) OutOfPage(number);
        Cell(number, type, cell, root == 1, pending);
      }
    }
  }

  // The schema's rows: each one's row id and record.
  std::vector<std::pair<int64_t, std::string>>& SchemaRecords() { return schema_; }
  // The pages reached so far: all that SQLite can read of the book.
  uint32_t Reached() const noexcept { return reachedCount_; }

 private:
  void Read(uint32_t number) {
    std::size_t got = 0;
    Check(book_.ReadAt(page_.data(), pageSize_, uint64_t{number - 1} * pageSize_, got));
    if (got < pageSize_) std::memset(page_.data() + got, 0, pageSize_ - got);
  }

  // Marks `number` reached: once only, and within the page count.
  void Reach(uint32_t number, const char* what) {
    if (number < 1 || number > pageCount_) {
      Damaged("ссылка на страницу " + std::to_string(number) + " (" + what + "), а в книге " +
              std::to_string(pageCount_) + " страниц");
    }
    // The marks in chunks made as they are first needed: a file of a huge size whose pages are
    // mostly never reached costs no more than the pages reached.
    std::unique_ptr<uint64_t[]>& chunk = reached_[number >> kPagesPerChunkShift];
    if (!chunk) chunk = std::make_unique<uint64_t[]>(kWordsPerChunk);
    const uint32_t bit = number & ((uint32_t{1} << kPagesPerChunkShift) - 1);
    uint64_t& word = chunk[bit >> 6];
    const uint64_t mask = uint64_t{1} << (bit & 63);
    if (word & mask) {
      Damaged("на страницу " + std::to_string(number) + " ссылаются дважды (" + what +
              "); страницы не должны делить несколько родителей");
    }
    word |= mask;
    ++reachedCount_;
    sinceReport_ += pageSize_;
    if (progress_ && sinceReport_ >= kBytesPerReport) {
      sinceReport_ = 0;
      progress_(0, 1);
    }
  }

  uint32_t Child(uint32_t child, uint32_t parent) const {
    if (child == 0) OutOfPage(parent);
    return child;
  }

  [[noreturn]] static void OutOfPage(uint32_t number) {
    Damaged("ячейка на странице " + std::to_string(number) + " выходит за её пределы");
  }

  // A varint at `at` of the page, not past `end`.
  uint64_t Varint(std::size_t& at, uint32_t number) const {
    uint64_t v = 0;
    for (int i = 0; i < 9; ++i) {
      if (at >= usable_) OutOfPage(number);
      const unsigned char b = page_[at++];
      if (i == 8) return v << 8 | b;
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    return v;
  }

  void Cell(uint32_t number, unsigned char type, std::size_t at, bool schema,
            std::vector<uint32_t>& pending) {
    if (type == kTableInterior || type == kIndexInterior) {
      if (at + 4 > usable_) OutOfPage(number);
      pending.push_back(Child(Big(&page_[at], 4), number));
      at += 4;
      if (type == kTableInterior) {
        Varint(at, number);
        return;
      }
    }
    const uint64_t payload = Varint(at, number);
    const uint64_t rowid = type == kTableLeaf ? Varint(at, number) : 0;
    // How much of the payload the page holds, as SQLite's format lays it out.
    const uint64_t most = type == kTableLeaf ? usable_ - 35 : (usable_ - 12) * 64 / 255 - 23;
    const uint64_t least = (usable_ - 12) * 32 / 255 - 23;
    uint64_t local = payload;
    if (payload > most) {
      local = least + (payload - least) % (usable_ - 4);
      if (local > most) local = least;
    }
    if (at + local + (local < payload ? 4 : 0) > usable_) OutOfPage(number);
    std::string* record = nullptr;
    if (schema && type == kTableLeaf) {
      schemaBytes_ += static_cast<int64_t>(std::min<uint64_t>(payload, uint64_t{1} << 40));
      if (schemaBytes_ > kMaxSchemaBytes) {
        TooComplex("описания её таблиц и индексов длиннее " +
                   std::to_string(kMaxSchemaBytes >> 20) + " МиБ");
      }
      if (schema_.size() >= static_cast<std::size_t>(kMaxSchemaObjects)) {
        TooComplex("в ней больше " + std::to_string(kMaxSchemaObjects) +
                   " таблиц, индексов и других объектов");
      }
      record = &schema_
                    .emplace_back(static_cast<int64_t>(rowid),
                                  std::string(reinterpret_cast<const char*>(&page_[at]),
                                              static_cast<std::size_t>(local)))
                    .second;
    }
    if (local == payload) return;
    // The rest in a chain of overflow pages, each holding usable - 4 bytes after the next's number.
    uint64_t left = payload - local;
    uint32_t next = Big(&page_[at + local], 4);
    std::vector<unsigned char> part(record ? usable_ : 4);
    while (left > 0) {
      Reach(next, "страница продолжения текста");
      const uint64_t here = std::min<uint64_t>(left, usable_ - 4);
      const std::size_t want = record ? static_cast<std::size_t>(4 + here) : 4;
      std::size_t got = 0;
      Check(book_.ReadAt(part.data(), want, uint64_t{next - 1} * pageSize_, got));
      if (got < want) std::memset(part.data() + got, 0, want - got);
      if (record) record->append(reinterpret_cast<const char*>(part.data() + 4), here);
      left -= here;
      next = Big(part.data(), 4);
    }
  }

  // Bytes of pages reached between two reports of progress.
  static constexpr uint64_t kBytesPerReport = uint64_t{1} << 20;
  // The marks of reached pages come in chunks of 2^15 pages (4 KiB).
  static constexpr int kPagesPerChunkShift = 15;
  static constexpr std::size_t kWordsPerChunk = (std::size_t{1} << kPagesPerChunkShift) / 64;

  CommittedBook& book_;
  const Progress& progress_;
  uint64_t sinceReport_ = 0;
  uint32_t pageSize_, usable_, pageCount_;
  std::vector<std::unique_ptr<uint64_t[]>> reached_;
  uint32_t reachedCount_ = 0;
  std::vector<unsigned char> page_;
  std::vector<std::pair<int64_t, std::string>> schema_;
  int64_t schemaBytes_ = 0;
};

// The first five values of a schema row's record (type, name, table, root page, SQL) into `entry`;
// false for a record that does not hold them as SQLite writes them: three texts, an integer or
// NULL, and a text or NULL (a record of four values has no SQL).
bool SchemaRow(const std::string& record, SchemaEntry& entry) {
  const auto* p = reinterpret_cast<const unsigned char*>(record.data());
  const std::size_t size = record.size();
  std::size_t at = 0;
  auto varint = [&](uint64_t& v) {
    v = 0;
    for (int i = 0; i < 9; ++i) {
      if (at >= size) return false;
      const unsigned char b = p[at++];
      if (i == 8) {
        v = v << 8 | b;
        return true;
      }
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return true;
  };
  uint64_t headerSize = 0;
  if (!varint(headerSize) || headerSize > size) return false;
  uint64_t types[5];
  int count = 0;
  for (; count < 5 && at < headerSize; ++count) {
    if (!varint(types[count])) return false;
  }
  if (count < 4) return false;
  if (count == 4) types[count++] = 0;  // no SQL
  auto bytesOf = [](uint64_t t) -> uint64_t {
    static constexpr uint64_t kIntegerBytes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
    return t < 12 ? kIntegerBytes[t] : (t - 12) / 2;
  };
  // Each value within the record, compared one by one: sizes of up to 2^63 each would overflow
  // a sum.
  uint64_t body = headerSize;
  uint64_t starts[5];
  for (int i = 0; i < 5; ++i) {
    if (bytesOf(types[i]) > size - body) return false;
    starts[i] = body;
    body += bytesOf(types[i]);
  }
  auto text = [&](int i, std::string& out) {
    if (types[i] < 13 || types[i] % 2 == 0) return false;
    out.assign(reinterpret_cast<const char*>(p + starts[i]),
               static_cast<std::size_t>(bytesOf(types[i])));
    return true;
  };
  if (!text(0, entry.type) || !text(1, entry.name) || !text(2, entry.table)) return false;
  const uint64_t r = types[3];
  if (r == 0 || r == 8) {
    entry.root = 0;
  } else if (r == 9) {
    entry.root = 1;
  } else if (r >= 1 && r <= 6) {
    int64_t v = (p[starts[3]] & 0x80) ? -1 : 0;
    for (uint64_t i = 0; i < bytesOf(r); ++i)
      v = static_cast<int64_t>(static_cast<uint64_t>(v) << 8 | p[starts[3] + i]);
    entry.root = v;
  } else {
    return false;
  }
  entry.sqlNull = types[4] == 0;
  if (!entry.sqlNull && !text(4, entry.sql)) return false;
  return true;
}

}  // namespace

namespace {

PageLayout Walk(CommittedBook& book, const Progress& progress, bool everyTree) {
  unsigned char header[kHeaderBytes];
  std::size_t got = 0;
  Check(book.ReadAt(header, sizeof header, 0, got));
  if (got < sizeof header || std::memcmp(header, "SQLite format 3", 16) != 0) return {};
  PageLayout layout;
  const uint32_t size = Big(header + 16, 2);
  layout.pageSize = size == 1 ? 65536 : size;
  if (layout.pageSize < 512 || layout.pageSize > 65536 ||
      (layout.pageSize & (layout.pageSize - 1)) != 0) {
    Damaged("размер страницы " + std::to_string(size));
  }
  const uint32_t usable = layout.pageSize - header[20];
  if (usable < 480) Damaged("на странице всего " + std::to_string(usable) + " байт для данных");
  uint64_t bytes = 0;
  Check(book.FileSize(bytes));
  // As SQLite counts them: the header's count where the header is valid for the last change,
  // else the file's; with a log, the count of its last commit.
  const uint64_t inFile = (bytes + layout.pageSize - 1) / layout.pageSize;
  uint64_t count = inFile;
  if (const CommittedLog* log = book.Log()) {
    if (log->PageSize() != layout.pageSize) {
      Damaged("страницы журнала по " + std::to_string(log->PageSize()) + " байт, а книги по " +
              std::to_string(layout.pageSize));
    }
    count = log->PageCount();
    // Every page past the file's end must come from the log, but the page of SQLite's lock
    // bytes, which SQLite never writes.
    const uint64_t lockPage = kPendingByte / layout.pageSize + 1;
    const uint64_t unwritten = count >= lockPage && lockPage > inFile ? 1 : 0;
    if (count > inFile + log->Pages() + unwritten) {
      Damaged("в журнале после записи " + std::to_string(count) +
              " страниц, а в книге и журнале только " + std::to_string(inFile + log->Pages()));
    }
  } else if (const uint32_t stated = Big(header + 28, 4);
             stated != 0 && Big(header + 24, 4) == Big(header + 92, 4)) {
    if (stated > inFile) {
      Damaged("в заголовке " + std::to_string(stated) + " страниц, а в файле только " +
              std::to_string(inFile));
    }
    count = stated;
  }
  if (count > UINT32_MAX - 1) Damaged("в ней больше страниц, чем бывает");
  layout.pageCount = static_cast<uint32_t>(count);
  std::copy(std::begin(header), std::end(header), layout.header.begin());
  Walker walker(book, layout.pageSize, usable, layout.pageCount, progress);
  walker.Tree(1);
  std::vector<std::pair<int64_t, std::string>>& records = walker.SchemaRecords();
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  layout.schema.reserve(records.size());
  for (auto& [rowid, record] : records) {
    SchemaEntry& entry = layout.schema.emplace_back();
    entry.rowid = rowid;
    if (!SchemaRow(record, entry)) Damaged("запись её схемы не читается");
    std::string().swap(record);
    const int64_t root = entry.root;
    if (root == 0) continue;  // a view, a trigger, a virtual table: no pages of its own
    if (root < 2 || root > layout.pageCount) {
      Damaged("корень дерева из её схемы на странице " + std::to_string(root) + ", а в книге " +
              std::to_string(layout.pageCount) + " страниц");
    }
    if (everyTree) walker.Tree(static_cast<uint32_t>(root));
  }
  layout.reached = walker.Reached();
  return layout;
}

}  // namespace

PageLayout CheckPages(CommittedBook& book, const Progress& progress) {
  return Walk(book, progress, true);
}

PageLayout CheckSchemaPages(CommittedBook& book, const Progress& progress) {
  return Walk(book, progress, false);
}

}  // namespace regfile::book
