#include "book/sqlite_api.h"

#include <string>

#include "book/sqlite_memory.h"
#include "register/cp1251.h"
#include "register/errors.h"

#if !defined(REGISTER_SQLITE_COMPILED_IN)
#include <dlfcn.h>
#endif

namespace regfile::sqlite {

namespace {

[[noreturn]] void Unavailable(const std::string& why) {
  throw reg::Exception(reg::cp1251::FromUtf8("Книги недоступны: ") + why);
}

std::string VersionText(int number) {
  return std::to_string(number / 1000000) + "." + std::to_string(number / 1000 % 1000) + "." +
         std::to_string(number % 1000);
}

#if defined(REGISTER_SQLITE_COMPILED_IN)

Api Resolve() {
  Api a;
#define REGISTER_SQLITE_DIRECT(name) a.name = &::sqlite3_##name;
  REGISTER_SQLITE_FUNCTIONS(REGISTER_SQLITE_DIRECT)
#undef REGISTER_SQLITE_DIRECT
  return a;
}

#else

constexpr const char* kLibrary = "libsqlite3.so.0";

Api Resolve() {
  // Kept loaded for the rest of the run.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = ::dlerror();
    Unavailable(reg::cp1251::FromUtf8("не удалось загрузить SQLite (") +
                (error ? error : kLibrary) + ")");
  }
  Api a;
#define REGISTER_SQLITE_SYMBOL(name)                                                        \
  a.name = reinterpret_cast<decltype(a.name)>(::dlsym(library, "sqlite3_" #name));         \
  if (!a.name) {                                                                            \
    Unavailable(reg::cp1251::FromUtf8("в ") + kLibrary +                                    \
                reg::cp1251::FromUtf8(" нет функции sqlite3_" #name));                      \
  }
  REGISTER_SQLITE_FUNCTIONS(REGISTER_SQLITE_SYMBOL)
#undef REGISTER_SQLITE_SYMBOL
  return a;
}

#endif

}  // namespace

// A library older than the defences need is refused before any book is touched.
void CheckVersion(const Api& api) {
  const int version = api.libversion_number();
  if (version < kOldestVersion) {
    Unavailable(reg::cp1251::FromUtf8("SQLite ") + api.libversion() +
                reg::cp1251::FromUtf8(" старее нужной версии ") + VersionText(kOldestVersion));
  }
}

const Api& Load() {
  // Made once; a failure is raised to each caller until SQLite can be had.
  static const Api api = [] {
    const Api resolved = Resolve();
    CheckVersion(resolved);
    resolved.config(SQLITE_CONFIG_MEMSTATUS, 0);
    // Where SQLite was started before (by another part of the process), it keeps its own allocator
    // and a book's reader refuses to read (Harden).
    book::CountSqliteMemory(resolved);
    return resolved;
  }();
  return api;
}

}  // namespace regfile::sqlite
