/*
 * Puts an allocator under SQLite that forwards to SQLite's own and charges the calling thread's
 * current budget on the way. A SqliteMemory becomes that budget when made and puts the outer one
 * back when destroyed, so budgets must end in reverse order on the thread that made them. While
 * they nest, only the innermost is charged.
 */
#include "book/sqlite_memory.h"

#include <algorithm>

#include "book/book.h"

namespace regfile::book {

namespace {

sqlite3_mem_methods g_base{};  // SQLite's own allocator, under ours
bool g_counted = false;
thread_local SqliteMemory* t_budget = nullptr;

}  // namespace

struct CountingAllocator {
  // A block of `bytes` is asked for: the budget takes what SQLite's allocator rounds it to, then
  // what the block really holds once it is there (what its freeing gives back).
  static void* Malloc(int bytes) {
    SqliteMemory* budget = t_budget;
    if (!budget) return g_base.xMalloc(bytes);
    const int64_t want = g_base.xRoundup(bytes);
    // With a limit of 1000 and 990 used, a request rounded to 16 is refused before any block is
    // allocated.
    if (!budget->Take(want)) return nullptr;
    void* p = g_base.xMalloc(bytes);
    budget->Adjust((p ? g_base.xSize(p) : 0) - want);
    return p;
  }
  static void Free(void* p) {
    // The size must be read before the block is freed. Freeing a block older than the budget can
    // take used_ below zero.
    if (SqliteMemory* budget = t_budget; budget && p) budget->Adjust(-int64_t{g_base.xSize(p)});
    g_base.xFree(p);
  }
  static void* Realloc(void* p, int bytes) {
    SqliteMemory* budget = t_budget;
    if (!budget) return g_base.xRealloc(p, bytes);
    const int64_t before = p ? g_base.xSize(p) : 0;
    const int64_t growth = std::max<int64_t>(g_base.xRoundup(bytes) - before, 0);
    if (growth > 0 && !budget->Take(growth)) return nullptr;
    void* q = g_base.xRealloc(p, bytes);
    // Growing a block from 64 to 104 bytes takes 40 first; if the reallocation fails, the old
    // block stays and the 40 are given back.
    budget->Adjust((q ? g_base.xSize(q) - before : 0) - growth);
    return q;
  }
  static int Size(void* p) { return g_base.xSize(p); }
  static int Roundup(int bytes) { return g_base.xRoundup(bytes); }
  static int Init(void* data) { return g_base.xInit(data); }
  static void Shutdown(void* data) { g_base.xShutdown(data); }
};

bool CountSqliteMemory(const sqlite::Api& api) {
  if (g_counted) return true;
  sqlite3_mem_methods base{};
  if (api.config(SQLITE_CONFIG_GETMALLOC, &base) != SQLITE_OK || !base.xMalloc) return false;
  g_base = base;
  static sqlite3_mem_methods counting{};
  counting.xMalloc = CountingAllocator::Malloc;
  counting.xFree = CountingAllocator::Free;
  counting.xRealloc = CountingAllocator::Realloc;
  counting.xSize = CountingAllocator::Size;
  counting.xRoundup = CountingAllocator::Roundup;
  counting.xInit = CountingAllocator::Init;
  counting.xShutdown = CountingAllocator::Shutdown;
  // SQLite hands this pointer to Init and Shutdown, which pass it on to the base allocator.
  counting.pAppData = base.pAppData;
  g_counted = api.config(SQLITE_CONFIG_MALLOC, &counting) == SQLITE_OK;
  return g_counted;
}

bool SqliteMemoryCounted() noexcept {
  return g_counted;
}

SqliteMemory::SqliteMemory(int64_t limit, const Interruption* interruption)
    : limit_(limit), interruption_(interruption), outer_(t_budget) {
  t_budget = this;
}

SqliteMemory::~SqliteMemory() {
  t_budget = outer_;
}

bool SqliteMemory::Take(int64_t bytes) noexcept {
  // Refusing here leaves exceeded_ unset, which tells an interruption from a spent budget.
  if (interruption_ && interruption_->Interrupted()) return false;
  if (used_ + bytes > limit_) {
    exceeded_ = true;
    return false;
  }
  used_ += bytes;
  if (used_ > peak_) peak_ = used_;
  return true;
}

}  // namespace regfile::book
