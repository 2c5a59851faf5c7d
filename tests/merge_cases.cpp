/*
 * Reads merge cases from a text and plays each against a ledger, returning the differences as
 * text, empty when the case holds. Parsing sorts a case's lines into starting entries, three lists
 * of operations and expectations. Running it commits the first list, lets a window read the
 * ledger, commits the others' operations behind its back, and only then commits the window's own
 * work, which must be merged. The ledger is then read afresh and compared with the expectations.
 * Keys and labels from the text are tied to real identities as the operations are made, so an
 * operation can name only what came before it.
 */
#include "merge_cases.h"

#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "merge_cases_text.h"
#include "register/cp1251.h"
#include "register/errors.h"
#include "register/follow.h"
#include "register/month_charge.h"

namespace cases {

namespace {

// Splits at any run of white space, so one field can't hold a space; an empty or blank line gives
// no fields.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::istringstream in{std::string(line)};
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

[[noreturn]] void Unreadable(int line, const std::string& why) {
  throw std::runtime_error("merge_cases.txt, line " + std::to_string(line) + ": " + why);
}

// An entry's text as the file names it: 1 to 4.
int FieldOf(const std::string& name, int line) {
  // The order matters: the position plus 1 is the text's column in StringGrid1, so "origin" gives
  // 2.
  static const char* const kNames[4] = {"name", "origin", "entry", "exit"};
  for (int i = 0; i < 4; ++i) {
    if (name == kNames[i]) return i + 1;
  }
  Unreadable(line, "no text " + name);
}

// The first word has already chosen the list; the label, the kind and its arguments follow.
// "window p1 pay a 2 50" has six fields and gives key a, contribution 2 and amount 50. The field
// count is tested with the kind, so a missing or extra word is refused as an unknown operation.
Operation ReadOperation(const std::vector<std::string>& f, int line) {
  if (f.size() < 3) Unreadable(line, "an operation needs a label and a kind");
  Operation op;
  op.line = line;
  op.label = f[1];
  op.kind = f[2];
  if (op.kind == "pay" && f.size() == 6) {
    op.key = f[3];
    op.contribution = std::stoi(f[4]);
    op.amount = f[5];
  } else if (op.kind == "reset" && f.size() == 3) {
  } else if (op.kind == "reverse" && f.size() == 4) {
    op.target = f[3];
  } else if (op.kind == "register" && f.size() == 5) {
    op.key = f[3];
    op.name = f[4];
  } else if (op.kind == "edit" && f.size() == 6) {
    op.key = f[3];
    op.field = FieldOf(f[4], line);
    // Fields can't be empty, so "-" stands for clearing the text.
    op.name = f[5] == "-" ? std::string() : f[5];
  } else if (op.kind == "charge" && f.size() == 7) {
    op.month = f[3];
    for (int k = 0; k < 3; ++k) op.amounts[k] = f[4 + k];
  } else {
    Unreadable(line, "unknown operation");
  }
  return op;
}

// A cell as the file gives it, as the table holds it.
std::string CellOf(const std::string& field) {
  // Fields can't be empty, so "-" stands for an empty cell, which differs from a cell holding 0.
  return field == "-" ? std::string() : field;
}

// These spellings are the ones a case's "refused" lines use and are compared letter for letter; a
// new reason needs its name here, or it shows as "?".
const char* RefusedName(reg::merge::Refused why) {
  switch (why) {
    case reg::merge::Refused::EntryGone:
      return "entry-gone";
    case reg::merge::Refused::NoEntryOfName:
      return "no-entry-of-name";
    case reg::merge::Refused::SumPast32Bits:
      return "sum-past-32-bits";
    case reg::merge::Refused::CellEmpty:
      return "cell-empty";
    case reg::merge::Refused::NoRoom:
      return "no-room";
    case reg::merge::Refused::TextTooLong:
      return "text-too-long";
    case reg::merge::Refused::IdentityTaken:
      return "identity-taken";
    case reg::merge::Refused::FileOverOthers:
      return "file-over-others";
    case reg::merge::Refused::EditedElsewhere:
      return "edited-elsewhere";
  }
  return "?";
}

const char* LeftOutName(reg::merge::LeftOut why) {
  switch (why) {
    case reg::merge::LeftOut::ReversedElsewhere:
      return "reversed-elsewhere";
    case reg::merge::LeftOut::NotHeld:
      return "not-held";
    case reg::merge::LeftOut::ChargedElsewhere:
      return "charged-elsewhere";
  }
  return "?";
}

// Plays one case, once: the identities, the told outcome and the differences gather in its
// members, so each run needs a new one.
class Runner {
 public:
  Runner(const Case& c, Ledger& ledger) : c_(c), ledger_(ledger) {}

  // Differences are gathered rather than thrown, so one run reports as many as it can. An
  // exception ends the case and becomes a difference itself, as does an unreadable expectation.
  std::string Run() {
    try {
      Begin();
      for (const Operation& op : c_.ledger) Alone(op);
      // Read between the two lists: the window knows the ledger's operations but none of the
      // others', which is what makes its commit a merge.
      std::unique_ptr<Writer> window = ledger_.Read();
      for (const Operation& op : c_.others) Alone(op);
      for (const Operation& op : c_.window) Do(op, window->Window());
      reg::Register& w = window->Window();
      for (const Operation& op : c_.window) {
        // The commit tells of operations by their position in the window's journal, so positions
        // are tied to labels before it. An operation no longer found there gets no label and would
        // show as "?".
        const uint32_t at = w.journal.Find(ids_.at(op.label));
        if (at != reg::Journal::kNone) windowOps_[at] = op.label;
      }
      told_ = window->Commit();
      // A fresh register filled from the ledger, so the checks see what was stored and not what
      // the window believes.
      now_.FormCreate("16.12.2026");
      ledger_.Now(now_);
      for (const auto& [line, fields] : c_.expected) Check(line, fields);
      // Comes after the checks, which have already rejected malformed lines; it can then read a
      // "refused" or "left-out" line's second field without testing for it.
      CheckNothingElseTold();
    } catch (const reg::Exception& e) {
      Differs(c_.line, "raised: " + reg::cp1251::ToUtf8(e.Message()) + " " + e.Utf8Message());
    } catch (const std::exception& e) {
      Differs(c_.line, std::string("raised: ") + e.what());
    }
    return differs_;
  }

 private:
  void Differs(int line, const std::string& what) {
    differs_ += "line " + std::to_string(line) + ": " + what + "\n";
  }

  // The ledger of the case's entries, each registered and given its cells.
  void Begin() {
    reg::Register tables;
    tables.FormCreate("16.12.2026");
    for (const Entry& e : c_.entries) {
      // The table's last row is the free one that the registration fills, so its number is taken
      // before the click adds another.
      const int32_t row = tables.StringGrid1.RowCount() - 1;
      tables.Button1Click({reg::cp1251::FromUtf8(e.name), "", "", ""});
      keys_[e.key] = tables.entryIds.Of(row);
      // Written straight into the cells, not paid in, so a case can begin with any content, an
      // empty cell included.
      for (int k = 0; k < 3; ++k) tables.StringGrid2.SetCells(3 + k, row, CellOf(e.cells[k]));
    }
    tables.TabbedNotebook1Change();
    ledger_.Begin(tables);
  }

  // An operation of its own writer, who read the ledger just before, committed at once.
  void Alone(const Operation& op) {
    // Reads anew for each operation, so nothing can have come between its reading and its commit.
    // A refusal or a part left out here means the case's setting failed, and is reported at the
    // operation's line.
    std::unique_ptr<Writer> writer = ledger_.Read();
    Do(op, writer->Window());
    const Told told = writer->Commit();
    if (!told.refusals.empty() || !told.leftOut.empty())
      Differs(op.line, "the writer's commit of " + op.label + " was not applied whole");
  }

  int32_t RowOfKey(const reg::Register& w, const std::string& key, int line) {
    const auto it = keys_.find(key);
    if (it == keys_.end()) Unreadable(line, "no entry " + key);
    // Looked up by identity in the register given, since the same entry may stand in another row
    // there. A key nobody registered is a mistake in the text; a known key without a row means
    // this window never read the entry.
    const int32_t row = w.entryIds.RowOf(it->second);
    if (row < 1) throw std::runtime_error("the window holds no entry " + key);
    return row;
  }

  // Makes the operation through the same calls a user's action makes, then records its identity
  // under its label. The writers of the ledger and of the others share this path with the window.
  void Do(const Operation& op, reg::Register& w) {
    const std::size_t before = w.journal.Size();
    if (op.kind == "pay") {
      // The text counts contributions from 1 and the call from 0, so 2 is passed as 1.
      w.Button2Click(std::to_string(RowOfKey(w, op.key, op.line)), op.contribution - 1, op.amount);
    } else if (op.kind == "reset") {
      w.Button3Click();
    } else if (op.kind == "reverse") {
      const auto id = ids_.find(op.target);
      if (id == ids_.end()) Unreadable(op.line, "no operation " + op.target);
      // A label known to the case may still be missing from this window's journal, as when another
      // writer made it after the window read the ledger.
      const uint32_t target = w.journal.Find(id->second);
      if (target == reg::Journal::kNone)
        throw std::runtime_error("the window holds no operation " + op.target);
      w.Reverse(target);
    } else if (op.kind == "register") {
      const int32_t row = w.StringGrid1.RowCount() - 1;
      w.Button1Click({reg::cp1251::FromUtf8(op.name), "", "", ""});
      keys_[op.key] = w.entryIds.Of(row);
    } else if (op.kind == "edit") {
      const int32_t row = RowOfKey(w, op.key, op.line);
      std::string texts[4];
      // EditEntry takes all four texts, so the three unchanged ones are read back from the table
      // first.
      for (int i = 0; i < 4; ++i) texts[i] = std::string(w.StringGrid1.Cells(i + 1, row));
      texts[op.field - 1] = reg::cp1251::FromUtf8(op.name);
      w.EditEntry(row, {texts[0], texts[1], texts[2], texts[3]});
    } else if (op.kind == "charge") {
      const std::optional<reg::Month> month = reg::MonthTyped(op.month);
      if (!month) Unreadable(op.line, "no month " + op.month);
      std::array<int32_t, 3> amounts{};
      for (int k = 0; k < 3; ++k) amounts[static_cast<std::size_t>(k)] = std::stoi(op.amounts[k]);
      w.ChargeMonth(reg::PlanMonthCharge(w, *month, amounts));
    }
    // Exactly one operation must have been added. An action that did nothing would otherwise leave
    // the label without an identity, and one that made two would leave the second unlabelled.
    if (w.journal.Size() != before + 1)
      throw std::runtime_error("line " + std::to_string(op.line) + ": " + op.label +
                               " made no operation");
    ids_[op.label] = w.journal.At(before).id;
  }

  // Goes from an identity back to the case's key, for readable differences; "?" marks an entry the
  // case never named.
  std::string KeyOf(const reg::EntryId& id) const {
    for (const auto& [key, known] : keys_) {
      if (known == id) return key;
    }
    return "?";
  }

  std::string LabelOf(std::size_t windowOp) const {
    const auto it = windowOps_.find(windowOp);
    return it == windowOps_.end() ? "?" : it->second;
  }

  // Gives kNone when the ledger lacks the operation, which some expectations want; only a label
  // never made is an error.
  uint32_t HeldOperation(const std::string& label, int line) const {
    const auto it = ids_.find(label);
    if (it == ids_.end()) Unreadable(line, "no operation " + label);
    return now_.journal.Find(it->second);
  }

  // Compares one expectation with the ledger read afresh or with what the commit told. A first
  // word that the parser did not know arrives here too and is refused at the end.
  void Check(int line, const std::vector<std::string>& f) {
    const std::string& what = f[0];
    if (what == "cells" && f.size() == 5) {
      const int32_t row = now_.entryIds.RowOf(keys_.at(f[1]));
      if (row < 1) return Differs(line, "the ledger holds no entry " + f[1]);
      std::string got;
      for (int k = 0; k < 3; ++k) {
        const std::string cell(now_.StringGrid2.Cells(3 + k, row));
        // Builds the cells in the text's own spelling: an empty one, then 100 and 0 give "- 100
        // 0".
        got += (k ? " " : "") + (cell.empty() ? std::string("-") : cell);
      }
      const std::string expected = f[2] + " " + f[3] + " " + f[4];
      if (got != expected) Differs(line, f[1] + " holds " + got + ", not " + expected);
    } else if (what == "texts" && f.size() == 4) {
      const int32_t row = now_.entryIds.RowOf(keys_.at(f[1]));
      if (row < 1) return Differs(line, "the ledger holds no entry " + f[1]);
      const std::string got =
          reg::cp1251::ToUtf8(now_.StringGrid1.Cells(FieldOf(f[2], line), row));
      const std::string expected = f[3] == "-" ? std::string() : f[3];
      if (got != expected) Differs(line, f[1] + "'s " + f[2] + " is «" + got + "», not «" + expected + "»");
    } else if (what == "row" && f.size() == 3) {
      const int32_t row = now_.entryIds.RowOf(keys_.at(f[1]));
      // An entry that is missing also fails here, since the lookup's result is compared as text
      // with the row wanted.
      if (std::to_string(row) != f[2])
        Differs(line, f[1] + " is in row " + std::to_string(row) + ", not " + f[2]);
    } else if (what == "posting" && f.size() == 6) {
      // The first posting line of an operation checks all of its lines together, and the later
      // ones return at once. Comparing whole lists in order also finds a posting too many, which a
      // line-by-line search would miss.
      if (checkedPostings_.count(f[1])) return;
      checkedPostings_[f[1]] = true;
      std::string expected, got;
      for (const auto& [l, e] : c_.expected) {
        if (e[0] == "posting" && e.size() == 6 && e[1] == f[1])
          expected += e[2] + " " + e[3] + " " + e[4] + " " + e[5] + "; ";
      }
      const uint32_t op = HeldOperation(f[1], line);
      if (op == reg::Journal::kNone) return Differs(line, "the ledger holds no " + f[1]);
      // An operation's postings are the half-open range from FirstPosting to EndPosting. One that
      // takes contribution 1 of entry a from empty to 100 reads "a 1 - 100; ".
      for (uint64_t p = now_.journal.FirstPosting(op); p < now_.journal.EndPosting(op); ++p) {
        const reg::Posting posting = now_.journal.PostingAt(p);
        got += KeyOf(posting.entry) + " " + std::to_string(posting.contribution) + " " +
               (posting.before ? std::to_string(*posting.before) : "-") + " " +
               (posting.after ? std::to_string(*posting.after) : "-") + "; ";
      }
      if (got != expected) Differs(line, f[1] + "'s postings are " + got + "not " + expected);
    } else if (what == "refused" && f.size() == 3) {
      bool found = false;
      for (const reg::merge::Refusal& r : told_.refusals)
        found = found || (LabelOf(r.op) == f[1] && RefusedName(r.why) == f[2]);
      if (!found) Differs(line, f[1] + " was not refused for " + f[2]);
      // A refusal holds for the whole commit: one refused operation means none of the window's may
      // be in the ledger.
      for (const auto& [op, label] : windowOps_) {
        if (now_.journal.Find(ids_.at(label)) != reg::Journal::kNone)
          Differs(line, "the ledger holds " + label + " of a refused commit");
      }
    } else if (what == "left-out" && f.size() == 3) {
      bool found = false;
      for (const auto& [op, why] : told_.leftOut)
        found = found || (LabelOf(op) == f[1] && LeftOutName(why) == f[2]);
      if (!found) Differs(line, f[1] + " was not left out for " + f[2]);
      // Unlike a refusal, this concerns the one operation alone; the rest of the commit may have
      // been booked.
      if (HeldOperation(f[1], line) != reg::Journal::kNone)
        Differs(line, "the ledger holds " + f[1] + ", left out");
    } else if (what == "cleared" && (f.size() == 5 || (f.size() == 3 && f[2] == "none"))) {
      // Gathers the operation's lines once, as for postings. A "none" line has three fields and
      // adds nothing to the expected list, so it holds only if nothing was cleared.
      if (checkedCleared_.count(f[1])) return;
      checkedCleared_[f[1]] = true;
      std::string expected, got;
      for (const auto& [l, e] : c_.expected) {
        if (e[0] == "cleared" && e.size() == 5 && e[1] == f[1])
          expected += e[2] + " " + e[3] + " " + e[4] + "; ";
      }
      for (const reg::merge::Cleared& cleared : told_.cleared) {
        if (LabelOf(cleared.op) != f[1]) continue;
        // The row is looked up in the ledger as it stands after the commit, not in the window's
        // table.
        got += KeyOf(now_.entryIds.Of(cleared.row)) + " " + std::to_string(cleared.contribution) +
               " " + std::to_string(cleared.amount) + "; ";
      }
      if (got != expected) Differs(line, f[1] + " cleared " + got + "not " + expected);
    } else if (what == "reversals" && f.size() == 3) {
      const auto id = ids_.at(f[1]);
      int reversals = 0;
      for (std::size_t op = 0; op < now_.journal.Size(); ++op) {
        const std::optional<reg::OperationId> target = reg::Reverses(now_.journal, op);
        // Counts reversals of the target over the whole journal, leaving out those marked as
        // undoing nothing.
        reversals += target && *target == id && !now_.journal.At(op).undoesNot;
      }
      if (std::to_string(reversals) != f[2])
        Differs(line, "the ledger holds " + std::to_string(reversals) + " reversals of " + f[1]);
    } else {
      Unreadable(line, "unknown expectation");
    }
  }

  // A refusal or a left-out reversal the case does not expect.
  void CheckNothingElseTold() {
    // The expectations prove that what they name was told; this proves the reverse. Only labels
    // are compared, as the reasons were compared with the expectation lines themselves.
    for (const reg::merge::Refusal& r : told_.refusals) {
      bool expected = false;
      for (const auto& [line, f] : c_.expected)
        expected = expected || (f[0] == "refused" && f[1] == LabelOf(r.op));
      if (!expected)
        Differs(c_.line, LabelOf(r.op) + " refused for " + RefusedName(r.why));
    }
    for (const auto& [op, why] : told_.leftOut) {
      bool expected = false;
      for (const auto& [line, f] : c_.expected)
        expected = expected || (f[0] == "left-out" && f[1] == LabelOf(op));
      if (!expected) Differs(c_.line, LabelOf(op) + " left out: " + LeftOutName(why));
    }
  }

  // Held by reference: the case and the ledger must outlive the runner.
  const Case& c_;
  Ledger& ledger_;
  std::map<std::string, reg::EntryId> keys_;
  std::map<std::string, reg::OperationId> ids_;
  std::map<std::size_t, std::string> windowOps_;  // the window's operation -> its label
  std::map<std::string, bool> checkedPostings_, checkedCleared_;
  Told told_;
  reg::Register now_;
  std::string differs_;
};

}  // namespace

std::string_view Text() { return kMergeCasesText; }

// Looks in all three lists, the setting up included, not just in the window's work.
bool Makes(const Case& c, std::string_view kind) {
  for (const auto* ops : {&c.ledger, &c.others, &c.window}) {
    for (const Operation& op : *ops) {
      if (op.kind == kind) return true;
    }
  }
  return false;
}

bool ReversesAnEdit(const Case& c) {
  std::map<std::string, std::string> kinds;
  for (const auto* ops : {&c.ledger, &c.others, &c.window}) {
    for (const Operation& op : *ops) {
      // Kinds are noted in the order the operations are played, so a target is known by the time
      // its reversal is met; an unknown target gives an empty kind and doesn't match.
      kinds[op.label] = op.kind;
      if (op.kind == "reverse" && kinds[op.target] == "edit") return true;
    }
  }
  return false;
}

std::vector<Case> Parse(std::string_view text) {
  std::vector<Case> all;
  int line = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    // The last line may lack a newline: find then gives npos and the minimum is the text's end.
    // Setting the position one past that ends the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view raw = text.substr(at, end - at);
    at = end + 1;
    ++line;
    const std::vector<std::string> f = Fields(raw);
    // Skipped lines have already been counted, so the numbers in messages match the text.
    if (f.empty() || f[0].front() == '#') continue;
    if (f[0] == "case") {
      Case c;
      c.line = line;
      // Takes the rest of the raw line, so a case's name may hold spaces, unlike the other fields.
      c.name = std::string(raw.substr(raw.find("case") + 5));
      all.push_back(std::move(c));
      continue;
    }
    if (all.empty()) Unreadable(line, "a line before the first case");
    Case& c = all.back();
    if (f[0] == "entry") {
      if (f.size() != 6) Unreadable(line, "an entry has a key, a name and three cells");
      c.entries.push_back({f[1], f[2], {f[3], f[4], f[5]}});
    } else if (f[0] == "ledger") {
      c.ledger.push_back(ReadOperation(f, line));
    } else if (f[0] == "other") {
      c.others.push_back(ReadOperation(f, line));
    } else if (f[0] == "window") {
      c.window.push_back(ReadOperation(f, line));
    } else {
      // Kept unjudged with its line number; a misspelt word comes to light only when the case is
      // run.
      c.expected.emplace_back(line, f);
    }
  }
  return all;
}

// A new runner for each call, so only the ledger carries over from one case to the next.
std::string Run(const Case& c, Ledger& ledger) {
  return Runner(c, ledger).Run();
}

}  // namespace cases
