// Writes valid books into a folder: the seed corpus of the book reader's fuzzer.
//   make_book_seeds FOLDER
#include <string>

#include "register/register_state.h"
#include "register_file/book.h"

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
  return 0;
}
