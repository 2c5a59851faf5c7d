/*
 * Makes databases by composing SQL text and running it over a freshly saved empty register. The
 * exported builders differ only in the SQL they compose; each hands it to ChangedEmptyBook, which
 * saves, changes, reads back and deletes a temporary file. Since the SQL writes the tables
 * directly, each builder must itself keep entries, row counts, operations, postings and final
 * contributions in agreement.
 */
#include "crafted_journals.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "register/register_state.h"
#include "register_file/book/book.h"
#include "register_file/book/sqlite_api.h"

#ifdef _WIN32
#include <process.h>
#define REGISTER_PROCESS_ID _getpid()
#else
#include <unistd.h>
#define REGISTER_PROCESS_ID ::getpid()
#endif

namespace crafted {

namespace {

// Numbers 1 .. n as the rows of a table n(i), for a statement that follows.
std::string Numbers(int n) {
  // The first row is produced before the limit is tested, so n = 3 gives 1, 2, 3, but n = 0 still
  // gives 1. The WITH clause serves a single statement, hence a fresh call before each INSERT that
  // reads n.
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(n) + ") ";
}

// One entry, "Иванов Иван", with its identity, and the counts that show it.
const char* const kOneEntry =
    "INSERT INTO entries (row, number, full_name, contribution_1, id) VALUES "
    "(1, 1, 'Иванов Иван', 0, x'0123456789abcdef0123456789abcdef');"
    "UPDATE book SET register_rows = 3, contribution_rows = 2, current_row = 1;";

// The operations 1 .. n (of `kind`, by `author`), and a posting of +1 on the one entry's first
// contribution for each, its amount going up from 0.
std::string Payments(int n, const std::string& author) {
  // `author` is spliced in as an SQL expression, so it may use i, and a constant needs its own
  // quotes. Must follow kOneEntry, whose row and identity the postings repeat. With n = 3 the
  // postings run 0 to 1, 1 to 2, 2 to 3, and the closing UPDATE sets the entry to 3 to match the
  // last.
  return Numbers(n) +
         "INSERT INTO operations (operation, id, kind, time, date, author) SELECT i, "
         "printf('%032x', i), 'Взнос', '2026-12-16T10:00:00+03:00', '2026-12-16', " +
         author + " FROM n;" + Numbers(n) +
         "INSERT INTO postings (operation, row, entry, number, full_name, contribution, before, "
         "after, delta) SELECT i, 1, x'0123456789abcdef0123456789abcdef', 1, 'Иванов Иван', 1, "
         "i - 1, i, 1 FROM n;"
         "UPDATE entries SET contribution_1 = " +
         std::to_string(n) + " WHERE row = 1;";
}

}  // namespace

// `sql` must end with a semicolon, as COMMIT is appended directly to it. Everything runs in one
// transaction, so a statement that fails leaves nothing committed.
std::string ChangedEmptyBook(const std::string& sql) {
  // Together with the process id, the counter keeps file names apart between threads and between
  // test processes running at once.
  static std::atomic<int> made{0};
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("register-crafted-journal-" + std::to_string(REGISTER_PROCESS_ID) + "-" +
       std::to_string(made++) + ".bdx");
  reg::Register empty;
  empty.FormCreate("16.12.2026");
  regfile::book::SaveBook(empty, path.string());
  const regfile::sqlite::Api& api = regfile::sqlite::Load();
  sqlite3* db = nullptr;
  // Without the create flag, opening fails if the file isn't there, instead of starting an empty
  // database.
  const bool done = api.open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                        SQLITE_OK &&
                    api.exec(db, ("BEGIN;" + sql + "COMMIT;").c_str(), nullptr, nullptr, nullptr) ==
                        SQLITE_OK;
  // Closed before the file is read or removed; this also rolls back a transaction left open by a
  // failed statement. A null handle is a no-op.
  api.close_v2(db);
  std::string bytes;
  if (done) {
    // The stream's scope ends before the removal below, as Windows won't delete a file still open
    // here.
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return bytes;
}

// The reset, operation 1, gets three postings per entry; the reversals get one each and name its
// id. Reversal 1 goes 0 to 5 (delta 5), reversal 2 goes 5 to 0 (delta -5), so the final value is 5
// for an odd number of reversals and 0 for an even one.
std::string FalseReversalsBook(int entries, int reversals) {
  const std::string n = std::to_string(entries);
  const std::string last = "x'ffffffffffffffffffffffffffffffff'";
  // Reversal i (operation i + 1) takes the cell from 0 to 5 where i is odd, back where even.
  return ChangedEmptyBook(Numbers(entries) +
         "INSERT INTO entries (row, number, full_name, contribution_1, contribution_2, "
         "contribution_3, id) SELECT i, i, 'Член ' || i, 0, 0, 0, CASE WHEN i = " + n +
         " THEN " + last + " ELSE randomblob(16) END FROM n;"
         "UPDATE book SET register_rows = " + n + " + 2, contribution_rows = " + n +
         " + 1, current_row = " + n + ";"
         "INSERT INTO operations (operation, id, kind, time, date) VALUES (1, printf('%032x', 1), "
         "'Обнуление', '2026-12-16T10:00:00+03:00', '2026-12-16');"
         "INSERT INTO postings (operation, row, entry, number, full_name, contribution, before, "
         "after, delta) SELECT 1, row, id, number, full_name, k, NULL, 0, 0 FROM entries, "
         "(SELECT 1 AS k UNION ALL SELECT 2 UNION ALL SELECT 3) ORDER BY row, k;" +
         Numbers(reversals) +
         "INSERT INTO operations (operation, id, kind, time, date, reverses) SELECT i + 1, "
         "printf('%032x', i + 1), 'Сторно', '2026-12-16T11:00:00+03:00', '2026-12-16', "
         "printf('%032x', 1) FROM n;" +
         Numbers(reversals) +
         "INSERT INTO postings (operation, row, entry, number, full_name, contribution, before, "
         "after, delta) SELECT i + 1, " + n + ", " + last + ", " + n + ", 'Член ' || " + n +
         ", 3, 5 * (i % 2 = 0), 5 * (i % 2), 5 * (i % 2) - 5 * (i % 2 = 0) FROM n;"
         "UPDATE entries SET contribution_3 = " + std::to_string(reversals % 2 * 5) +
         " WHERE row = " + n + ";");
}

std::string AuthorsBook(int operations) {
  return ChangedEmptyBook(kOneEntry + Payments(operations, "'автор ' || i"));
}

// Eight fixed bytes and eight random ones make a 16-byte identity; the cast stores the joined
// value as a BLOB. The random half differs from call to call, so the bytes returned do too.
std::string SharedLeadingBitsBook(int entries) {
  const std::string n = std::to_string(entries);
  return ChangedEmptyBook(Numbers(entries) +
         "INSERT INTO entries (row, number, full_name, id) SELECT i, i, 'Член ' || i, "
         "CAST(x'0123456789abcdef' || randomblob(8) AS BLOB) FROM n;"
         "UPDATE book SET register_rows = " + n + " + 2, contribution_rows = " + n +
         " + 1, current_row = " + n + ";");
}

std::string SmallOperationsBook(int operations) {
  return ChangedEmptyBook(kOneEntry + Payments(operations, "'кассир'"));
}

}  // namespace crafted
