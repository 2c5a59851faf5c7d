// SQLite's C API as the book code calls it, through a table of the functions it uses. On Linux the
// table is filled when a book is first saved or opened, by loading the system's libsqlite3.so.0
// then: a start of the program that never touches a book costs nothing of SQLite. Where SQLite is
// compiled in (the Windows build), the table holds its functions directly.
#pragma once

#include <sqlite3.h>

namespace regfile::sqlite {

#define REGISTER_SQLITE_FUNCTIONS(F)                                                           \
  F(bind_int) F(bind_null) F(bind_text) F(close_v2) F(column_bytes) F(column_int64)            \
  F(column_text) F(column_type) F(config) F(db_config) F(errmsg) F(errstr) F(exec) F(finalize) \
  F(free) F(initialize) F(limit) F(open_v2) F(prepare_v2) F(reset) F(step) F(vfs_find)         \
  F(vfs_register)

struct Api {
#define REGISTER_SQLITE_MEMBER(name) decltype(&::sqlite3_##name) name = nullptr;
  REGISTER_SQLITE_FUNCTIONS(REGISTER_SQLITE_MEMBER)
#undef REGISTER_SQLITE_MEMBER
};

// The functions, loaded on the first call; raises reg::Exception when SQLite cannot be had.
const Api& Load();

}  // namespace regfile::sqlite
