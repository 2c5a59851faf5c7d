// SQLite's C API as the book code calls it, through a table of the functions it uses. On Linux the
// table is filled when a book is first saved or opened, by loading the system's libsqlite3.so.0
// then: a start of the program that never touches a book costs nothing of SQLite. Where SQLite is
// compiled in (the Windows build), the table holds its functions directly. The tests and tools
// that make or inspect books go through the same table, so they load SQLite as the program does.
#pragma once

#include <sqlite3.h>

namespace regfile::sqlite {

#define REGISTER_SQLITE_FUNCTIONS(F)                                                       \
  F(backup_finish) F(backup_init) F(backup_step) F(bind_blob) F(bind_int) F(bind_int64)    \
  F(bind_null) F(bind_text) F(busy_handler) F(changes) F(close_v2) F(column_blob) F(column_bytes)     \
  F(column_count) F(column_int64)                                                          \
  F(column_text) F(column_type) F(column_value) F(config) F(db_config) F(errmsg) F(exec)   \
  F(extended_errcode) F(file_control) F(finalize) F(free) F(get_autocommit) F(initialize)  \
  F(interrupt) F(libversion) F(libversion_number) F(limit) F(open_v2) F(prepare_v2)        \
  F(progress_handler) F(reset) F(step) F(value_blob) F(value_bytes) F(value_int64) F(value_text)         \
  F(value_type) F(vfs_find) F(vfs_register) F(vfs_unregister)

struct Api {
#define REGISTER_SQLITE_MEMBER(name) decltype(&::sqlite3_##name) name = nullptr;
  REGISTER_SQLITE_FUNCTIONS(REGISTER_SQLITE_MEMBER)
#undef REGISTER_SQLITE_MEMBER
};

// The oldest SQLite whose defences a book's reader relies on (the trusted_schema, view and
// double-quote switches, pragma table_xinfo), as SQLITE_VERSION_NUMBER counts: 3.37.0.
constexpr int kOldestVersion = REGISTER_SQLITE_OLDEST;

// The functions, loaded on the first call (from any thread), and SQLite configured before anything
// can start it: memory statistics off (they cost a lock and a count on every allocation and the
// program never reads them), and its memory counted for each book's open (book/sqlite_memory.h).
// Raises reg::Exception when SQLite cannot be had or is older than kOldestVersion.
const Api& Load();

// Raises reg::Exception when the library `api` calls is older than kOldestVersion.
void CheckVersion(const Api& api);

}  // namespace regfile::sqlite
