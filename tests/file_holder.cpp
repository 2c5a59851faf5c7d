// A second process for the tests of files shared between programs (locks belong to processes),
// on Linux and Windows alike. It prints "ready" once it holds what it was asked to, then:
//   file_holder lock FILE shared|exclusive MS   holds the program's lock on FILE for MS ms
//   file_holder sqlite BOOK MS                  a tool's write transaction on BOOK (SQLite's own
//                                               locks), held MS ms, then committed
//   file_holder save FILE BYTE MS               saves FILE as the program does, 1 MiB of BYTE,
//                                               pausing MS ms half-way
//   file_holder amount BOOK ROW AMOUNT GO       a copy of the program: opens BOOK, adds AMOUNT to
//                                               the first contribution of ROW, then once the file
//                                               GO is there saves its book
//   file_holder reverse BOOK ROW AMOUNT GO      a copy of the program: opens BOOK, reverses its
//                                               newest payment and adds AMOUNT to the second
//                                               contribution of ROW, then once GO is there saves
//                                               its book, printing what the save told
//   file_holder charge BOOK MONTH ANSWER GO     a copy of the program: opens BOOK, charges MONTH
//                                               (m.yyyy) 100, 200 and 300, then once GO is there
//                                               saves its book, answering ANSWER (yes or no) to
//                                               what the save asks; prints what it was asked and
//                                               what the save told
//   file_holder edit BOOK ROW TEXT VALUE GO     a copy of the program: opens BOOK, sets the text
//                                               TEXT (1 to 4: name, origin, entry, exit date) of
//                                               ROW to VALUE, then once GO is there saves its book;
//                                               prints "refused" and why where the save refuses
// It ends with 0 when everything it did went through, else 1 (and the message on stderr).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "register/cp1251.h"
#include "register/errors.h"
#include "register/month_charge.h"
#include "register/register_state.h"
#include "register_file/book/book.h"
#include "register_file/files/safe_save.h"
#include "register_file/book/sqlite_api.h"

using namespace regfile;

namespace {

void Ready() {
  std::puts("ready");
  std::fflush(stdout);
}

void Pause(const char* ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
}

int Lock(const std::string& path, const std::string& level, const char* ms) {
  std::unique_ptr<SharedFile> file;
  int code = level == "shared" ? SystemFiles().OpenForReading(path, file)
                               : SystemFiles().OpenInPlace(path, file);
  if (code == kOk) code = file->Lock(level == "shared" ? LockLevel::Shared : LockLevel::Exclusive);
  if (code != kOk) {
    std::fprintf(stderr, "%s\n", IoMessage(code).c_str());
    return 1;
  }
  Ready();
  Pause(ms);
  return file->Close() == kOk ? 0 : 1;
}

int Tool(const std::string& path, const char* ms) {
  const sqlite::Api& sql = sqlite::Load();
  sqlite3* db = nullptr;
  if (sql.open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  if (sql.exec(db, "BEGIN IMMEDIATE; UPDATE entries SET full_name = 'tool' WHERE row = 1;", nullptr,
               nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sql.errmsg(db));
    return 1;
  }
  Ready();
  Pause(ms);
  const int committed = sql.exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sql.close_v2(db);
  return committed == SQLITE_OK ? 0 : 1;
}

int Save(const std::string& path, char byte, const char* ms) {
  const std::vector<char> contents(std::size_t{1} << 20, byte);
  SaveReplacing(path, SystemFiles(), [&](SharedFile& file) {
    Ready();
    Check(file.WriteBytes(contents.data(), contents.size() / 2));
    Pause(ms);
    Check(file.WriteBytes(contents.data() + contents.size() / 2, contents.size() / 2));
  });
  return 0;
}

int Amount(const std::string& book, const std::string& row, const std::string& amount,
           const std::string& go) {
  reg::Register window;
  window.FormCreate("16.12.2026");
  book::BookLink link;
  book::OpenBook(window, book, link);
  window.Button2Click(row, 0, amount);
  Ready();
  for (int i = 0; i < 2000; ++i) {
    if (FILE* f = std::fopen(go.c_str(), "r")) {
      std::fclose(f);
      SetLockWaitLimit(20'000);
      book::SaveBook(window, book, link);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 1;
}

int Reverse(const std::string& book, const std::string& row, const std::string& amount,
            const std::string& go) {
  reg::Register window;
  window.FormCreate("16.12.2026");
  book::BookLink link;
  book::OpenBook(window, book, link);
  for (std::size_t op = window.journal.Size(); op-- > 0;) {
    if (window.journal.At(op).kind == reg::OperationKind::Payment) {
      window.Reverse(op);
      break;
    }
  }
  window.Button2Click(row, 1, amount);
  Ready();
  for (int i = 0; i < 2000; ++i) {
    if (FILE* f = std::fopen(go.c_str(), "r")) {
      std::fclose(f);
      SetLockWaitLimit(20'000);
      const book::SaveOutcome outcome = book::SaveBook(window, book, link);
      for (const std::string& note : outcome.notes) std::puts(note.c_str());
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 1;
}

// Waits for the file `go`, then runs `save`; false when it does not come.
template <typename F>
bool OnceThere(const std::string& go, F&& save) {
  for (int i = 0; i < 2000; ++i) {
    if (FILE* f = std::fopen(go.c_str(), "r")) {
      std::fclose(f);
      SetLockWaitLimit(20'000);
      save();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int Charge(const std::string& book, const std::string& month, const std::string& answer,
           const std::string& go) {
  reg::Register window;
  window.FormCreate("16.12.2026");
  book::BookLink link;
  book::OpenBook(window, book, link);
  const std::optional<reg::Month> m = reg::MonthTyped(month);
  if (!m) return 1;
  window.ChargeMonth(reg::PlanMonthCharge(window, *m, {100, 200, 300}));
  Ready();
  return OnceThere(go, [&] {
           const book::SaveOutcome outcome = book::SaveBook(
               window, book, link, {}, SystemFiles(), {}, [&](const std::string& question) {
                 std::printf("asked: %s\n", question.c_str());
                 return answer == "yes";
               });
           for (const std::string& note : outcome.notes) std::printf("told: %s\n", note.c_str());
           std::fflush(stdout);
         })
             ? 0
             : 1;
}

int Edit(const std::string& book, const std::string& row, const std::string& text,
         const std::string& value, const std::string& go) {
  reg::Register window;
  window.FormCreate("16.12.2026");
  book::BookLink link;
  book::OpenBook(window, book, link);
  const int32_t r = std::atoi(row.c_str());
  std::string texts[4];
  for (int i = 0; i < 4; ++i) texts[i] = std::string(window.StringGrid1.Cells(i + 1, r));
  texts[std::atoi(text.c_str()) - 1] = reg::cp1251::FromUtf8(value);
  window.EditEntry(r, {texts[0], texts[1], texts[2], texts[3]});
  Ready();
  return OnceThere(go, [&] {
           try {
             book::SaveBook(window, book, link);
           } catch (const book::NotApplied& e) {
             std::printf("refused: %s\n", e.Utf8Message().c_str());
             std::fflush(stdout);
           }
         })
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "lock") return Lock(args[1], args[2], argv[4]);
    if (args.size() == 3 && args[0] == "sqlite") return Tool(args[1], argv[3]);
    if (args.size() == 4 && args[0] == "save") return Save(args[1], args[2].front(), argv[4]);
    if (args.size() == 5 && args[0] == "amount") return Amount(args[1], args[2], args[3], args[4]);
    if (args.size() == 5 && args[0] == "reverse") return Reverse(args[1], args[2], args[3], args[4]);
    if (args.size() == 5 && args[0] == "charge") return Charge(args[1], args[2], args[3], args[4]);
    if (args.size() == 6 && args[0] == "edit") return Edit(args[1], args[2], args[3], args[4], args[5]);
  } catch (const reg::Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
  std::fprintf(stderr, "usage: file_holder lock|sqlite|save|amount|reverse ...\n");
  return 2;
}
