// Prints the tables a book holds, one line per row that holds anything, cells apart by '|', in
// UTF-8: what scripts compare to check that two builds read a book alike.
//   book_dump BOOK
#include <cstdio>
#include <string>

#include "register/cp1251.h"
#include "register/errors.h"
#include "register_file/book/book.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: book_dump BOOK\n");
    return 2;
  }
  reg::Register program;
  program.FormCreate("");
  try {
    regfile::book::OpenBook(program, argv[1]);
  } catch (const reg::Exception& e) {
    std::fprintf(stderr, "%s\n", reg::cp1251::ToUtf8(e.Message()).c_str());
    return 1;
  }
  std::printf("rows %d %d current %d\n", program.StringGrid1.RowCount(),
              program.StringGrid2.RowCount(), program.values.CurRow);
  for (const reg::Table* table : {&program.StringGrid1, &program.StringGrid2}) {
    for (int32_t row = table->NextStoredRow(0); row >= 0; row = table->NextStoredRow(row + 1)) {
      std::string line = std::to_string(row);
      bool any = false;
      for (int32_t c = 0; c < table->ColCount(); ++c) {
        any = any || !table->Cells(c, row).empty();
        line += '|' + reg::cp1251::ToUtf8(table->Cells(c, row));
      }
      if (any) std::printf("%s\n", line.c_str());
    }
    std::printf("--\n");
  }
  return 0;
}
