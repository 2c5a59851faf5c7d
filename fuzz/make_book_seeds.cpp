// Writes valid books into a folder: the seed corpus of the book reader's fuzzer. Each is then
// rewritten with small pages, so that whole books fit the fuzzer's input size (the reader takes
// any page size).
//   make_book_seeds FOLDER
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "register/register_state.h"
#include "register_file/book.h"

namespace {

bool SmallPages(const std::string& path) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA page_size = 1024; VACUUM;", nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
  sqlite3_close(db);
  if (!done) std::fprintf(stderr, "could not rewrite %s\n", path.c_str());
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  reg::Register empty;
  empty.FormCreate("16.12.2026");
  regfile::book::SaveBook(empty, folder + "/empty.bdx");

  reg::Register some;
  some.FormCreate("16.12.2026");
  some.Button1Click({"Ivanov", "Tula", "1.12.2026", ""});
  some.Button1Click({"\xCF\xE5\xF2\xF0\xEE\xE2", "\xCE\xEC\xF1\xEA", "", "2.12.2026"});
  some.TabbedNotebook1Change();
  some.Button2Click("2", 1, "750");
  some.Button1Click({"not yet copied", "", "", ""});
  some.StringGrid1.SetRowCount(4);
  regfile::book::SaveBook(some, folder + "/three.bdx");

  reg::Register many;
  many.FormCreate("16.12.2026");
  for (int i = 0; i < 200; ++i) many.Button1Click({"name " + std::to_string(i), "o", "d", "e"});
  many.TabbedNotebook1Change();
  regfile::book::SaveBook(many, folder + "/many.bdx");
  bool done = true;
  for (const char* name : {"/empty.bdx", "/three.bdx", "/many.bdx"}) done &= SmallPages(folder + name);
  return done ? 0 : 1;
}
