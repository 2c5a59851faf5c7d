// Feeds arbitrary bytes, as the content of a book, to the program's own book reader: the bytes are
// a read-only file of the file access, read through the book's file system by a hardened
// connection within the reader's bounds, exactly as a book opened from a disk. A book read is
// then taken as the window takes it (the balances its journal does not lead to found), and its
// journal's lines, the statement and a member's account are made from it, as the window shows
// them.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "memory_file.h"
#include "register/errors.h"
#include "register/journal_view.h"
#include "register/member_account.h"
#include "register/statement.h"
#include "register_file/book/book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  MemoryFile file(data, size);
  try {
    regfile::book::Contents c = regfile::book::ReadBookFile(file);
    // What a book gives is within its documented limits.
    const int32_t r1 = c.registerTable.RowCount(), r2 = c.contributions.RowCount();
    if (r1 < 2 || r1 > regfile::book::kMaxRowCount || r2 < 2 ||
        r2 > regfile::book::kMaxRowCount || c.curRow < 0 || c.curRow > regfile::book::kMaxRow) {
      std::abort();
    }
    if (c.registerTable.NextStoredRow(regfile::book::kMaxRow + 1) != -1) std::abort();
    reg::Register window;
    window.FormCreate("16.12.2026");
    regfile::book::Install(window, std::move(c));
    reg::JournalLines lines(window.journal);
    lines.Follow();
    for (std::size_t line = 0; line < lines.Size() && line < 64; ++line) {
      for (int column = 0; column < reg::JournalLines::kColumns; ++column)
        lines.Text(line, static_cast<reg::JournalLines::Column>(column));
      lines.Reversed(line);
    }
    const reg::LocalTime::Date today{2026, 12, 31};
    const reg::Statement statement(window, today);
    for (int32_t line = 0; line < statement.Lines() && line < 64; ++line) statement.Line(line);
    if (window.StringGrid1.RowCount() > 2) {
      const reg::MemberAccount account(window, reg::MemberOfRow(window, 1), today);
      for (const reg::AccountLine& line : account.Lines()) {
        account.OperationText(line);
        account.Note(line);
      }
    }
  } catch (const reg::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
