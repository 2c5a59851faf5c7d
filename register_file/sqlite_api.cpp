/*
 * Fills one table of SQLite function pointers on the first call and returns that same table
 * afterwards, either from the linked functions or by looking each one up in the system library.
 */
#include "sqlite_api.h"

#include <string>

#include "register/cp1251.h"
#include "register/errors.h"

#if defined(REGISTER_SQLITE_COMPILED_IN)

namespace regfile::sqlite {

const Api& Load() {
  static const Api api = [] {
    Api a;
#define REGISTER_SQLITE_DIRECT(name) a.name = &::sqlite3_##name;
    REGISTER_SQLITE_FUNCTIONS(REGISTER_SQLITE_DIRECT)
#undef REGISTER_SQLITE_DIRECT
    return a;
  }();
  return api;
}

}  // namespace regfile::sqlite

#else

#include <dlfcn.h>

namespace regfile::sqlite {

namespace {

constexpr const char* kLibrary = "libsqlite3.so.0";

[[noreturn]] void Unavailable(const std::string& why) {
  throw reg::Exception(reg::cp1251::FromUtf8("Книги недоступны: не удалось загрузить SQLite (") +
                       why + ")");
}

}  // namespace

const Api& Load() {
  static Api api;
  static bool loaded = false;
  if (loaded) return api;
  // Kept loaded for the rest of the run.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror may return null; the library's name is then the reason given.
    const char* error = ::dlerror();
    Unavailable(error ? error : kLibrary);
  }
  // Filled aside and copied only when complete, so a missing function leaves `api` untouched and
  // the next call tries again.
  Api a;
// A missing symbol raises here, rather than leaving a null pointer to be called later.
#define REGISTER_SQLITE_SYMBOL(name)                                                 \
  a.name = reinterpret_cast<decltype(a.name)>(::dlsym(library, "sqlite3_" #name));  \
  if (!a.name) Unavailable(std::string(kLibrary) + ": no sqlite3_" #name);
  REGISTER_SQLITE_FUNCTIONS(REGISTER_SQLITE_SYMBOL)
#undef REGISTER_SQLITE_SYMBOL
  api = a;
  loaded = true;
  return api;
}

}  // namespace regfile::sqlite

#endif
