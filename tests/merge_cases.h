// The merge rules' table of cases (tests/data/merge_cases.txt, its format described at its head),
// read and run against a ledger kept by any store: the engine's own tables, a book.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "register/merge.h"
#include "register/register_state.h"

namespace cases {

struct Entry {
  std::string key, name;  // the name in UTF-8
  std::string cells[3];   // as the file gives them ("-" for empty)
};

struct Operation {
  int line = 0;
  std::string label, kind;  // pay, reset, reverse, register, edit, charge
  std::string key;          // pay, register, edit
  int contribution = 0;     // pay
  std::string amount;       // pay
  std::string target;       // reverse
  std::string name;         // register (UTF-8); edit: the text (UTF-8)
  int field = 0;            // edit: 1 full name, 2 origin, 3 entry date, 4 exit date
  std::string month;        // charge: m.yyyy
  std::string amounts[3];   // charge
};

struct Case {
  std::string name;
  int line = 0;
  std::vector<Entry> entries;
  std::vector<Operation> ledger, others, window;
  // The expected lines, each split into its fields, with its line number.
  std::vector<std::pair<int, std::vector<std::string>>> expected;
};

// Every case of the text; raises std::runtime_error naming the line of a line it cannot read.
std::vector<Case> Parse(std::string_view text);

// Whether a case makes an operation of `kind` (anywhere), or reverses an edit.
bool Makes(const Case& c, std::string_view kind);
bool ReversesAnEdit(const Case& c);

// The file's text, built into the tests.
std::string_view Text();

// What a commit told besides the ledger it left.
struct Told {
  std::vector<reg::merge::Refusal> refusals;
  std::vector<std::pair<std::size_t, reg::merge::LeftOut>> leftOut;
  std::vector<reg::merge::Cleared> cleared;
};

// A window that read the ledger, and commits its operations to it.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual reg::Register& Window() = 0;
  virtual Told Commit() = 0;
};

// A ledger kept by a store under test.
class Ledger {
 public:
  virtual ~Ledger() = default;
  // The ledger begins as `tables` (its entries registered, their cells set), committed whole.
  virtual void Begin(reg::Register& tables) = 0;
  // A window that reads the ledger now.
  virtual std::unique_ptr<Writer> Read() = 0;
  // The ledger as it is now, as a window reads it, into `out` (started).
  virtual void Now(reg::Register& out) = 0;
};

// Runs `c` against a fresh ledger: "" where the ledger after it is as the case says, else what
// differs, one line each.
std::string Run(const Case& c, Ledger& ledger);

}  // namespace cases
