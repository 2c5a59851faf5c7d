/*
 * Carries a reg::Journal into a book's tables and builds one again from flat journal lines.
 * WriteJournal takes a JournalWriter through Begin, Edited, Post and End for each operation it
 * keeps, then flushes it; the line begun by Begin stays open in line_ until End, so operations
 * cannot overlap. In the other direction JournalReader::Add groups neighbouring lines by operation
 * number and EndOperation commits each group. A reversal names its target by identity, so the
 * pairs are collected on the way and Finish passes them to LinkReversals once all operations are
 * in.
 */
#include "book/journal_lines.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "book/format.h"
#include "book/row_writer.h"
#include "register/cp1251.h"

namespace regfile::book {

namespace {

// Postings between two reports of progress.
constexpr int64_t kPostingsPerReport = 1 << 14;

}  // namespace

JournalWriter::JournalWriter(const Connection& db, int64_t firstOperation)
    : operations_(db, kOperationsTable),
      postings_(db, kPostingsTable),
      texts_(db, kEntryTextsTable),
      next_(firstOperation) {}

// A line of the register texts the operation wrote: full name, origin, entry and exit date.
Field* JournalWriter::Text(int64_t row, const reg::CellText* const (&four)[4]) {
  Field* t = texts_.Next();
  t[kTextOperation].Integer(operation_);
  t[kTextRow].Integer(row);
  // The four text columns have to lie side by side from kTextFullName in the order of `four`: c =
  // 2 fills the entry date. The entry and number are left to the caller, through the returned
  // line.
  for (int c = 0; c < 4; ++c) Utf8(four[c]->View(), t[kTextFullName + c]);
  return t;
}

int64_t JournalWriter::Begin(const reg::Journal& from, std::size_t op) {
  const reg::Journal::Operation& o = from.At(op);
  from_ = &from;
  op_ = op;
  // The number is spent here: with a first operation of 10 this one gets 10 and Next() then
  // answers 11.
  operation_ = next_++;
  posted_ = false;
  Field* f = line_ = operations_.Next();
  f[kOpOperation].Integer(operation_);
  f[kOpId].Text(o.id.Hex());
  f[kOpKind].Text(reg::cp1251::ToUtf8(reg::KindName(o.kind)));
  f[kOpTime].Text(o.Time().Iso());
  f[kOpDate].Text(reg::IsoDate(o.date));
  Utf8(from.Note(op), f[kOpNote]);
  // An empty author or file name leaves its column unset. Both go in as they stand, while the kind
  // and the note are converted to UTF-8.
  if (!from.Author(op).empty()) f[kOpAuthor].Text(from.Author(op));
  if (const reg::FileOpenedDetail* opened = from.FileOpened(op)) {
    if (!opened->fileName.empty()) f[kOpFile].Text(opened->fileName);
    f[kOpRowsBefore].Integer(opened->rowCountBefore);
    f[kOpRowsAfter].Integer(opened->rowCountAfter);
    for (std::size_t r = 0; r < opened->written.size(); ++r) {
      const auto& w = opened->written[r];
      // Rows count from 1, so written[0] becomes row 1; JournalReader::Add expects the same
      // numbering.
      Text(static_cast<int64_t>(r + 1), {&w[0], &w[1], &w[2], &w[3]});
    }
  }
  return operation_;
}

// Keeps a copy of the operation's first posting, because End needs its row, entry and number for a
// registration's texts.
void JournalWriter::Post(const reg::Posting& posting) {
  if (!posted_) {
    posted_ = true;
    first_ = posting;
  }
  Field* v = postings_.Next();
  v[kPostOperation].Integer(operation_);
  v[kPostRow].Integer(posting.row);
  v[kPostEntry].Entry(posting.entry);
  v[kPostNumber].Number(posting.number);
  // Compares the address and length of the name, not its characters, so a run of postings sharing
  // one view is converted once. Equal text at another address is just converted again. This holds
  // only while the memory behind lastName_ is unchanged, which is why End and both flushes clear
  // named_.
  if (!named_ || posting.name.data() != lastName_.data() || posting.name.size() != lastName_.size()) {
    named_ = true;
    lastName_ = posting.name;
    reg::cp1251::ToUtf8(lastName_, name_);
  }
  if (!name_.empty()) v[kPostFullName].Text(name_);
  v[kPostContribution].Integer(posting.contribution);
  v[kPostBefore].Number(posting.before);
  v[kPostAfter].Number(posting.after);
  v[kPostDelta].Integer(posting.delta());
  ++posted_count_;
}

void JournalWriter::Edited(const reg::EntryEdit& edit) {
  // The texts before, then after: two lines of the entry's row.
  for (const auto* four : {&edit.before, &edit.after}) {
    // Both lines carry the same operation, row, entry and number, so their order is what tells the
    // old texts from the new.
    Field* t = Text(edit.row, {&(*four)[0], &(*four)[1], &(*four)[2], &(*four)[3]});
    t[kTextEntry].Entry(edit.entry);
    t[kTextNumber].Number(edit.number);
  }
}

void JournalWriter::End(const reg::OperationId* reverses) {
  if (reverses) line_[kOpReverses].Text(reverses->Hex());
  // A registration's texts, at the row and with the identity and number its postings got.
  if (const reg::RegistrationTexts* registration = from_->Registration(op_); registration && posted_) {
    // Without a posting there is no row or identity to attach the texts to, so posted_ is
    // required. Only the row, entry and number of first_ are used, not its name view.
    Field* t = Text(first_.row, {&registration->name, &registration->origin,
                                 &registration->entryDate, &registration->exitDate});
    t[kTextEntry].Entry(first_.entry);
    t[kTextNumber].Number(first_.number);
  }
  // The name's view may go with the journal it came from: made again for the next posting.
  named_ = false;
  line_ = nullptr;
}

// Leaves the operation's own line and the texts held back, so line_ is still there for End to
// complete.
void JournalWriter::FlushPostings() {
  postings_.Flush();
  named_ = false;
}

void JournalWriter::Flush() {
  operations_.Flush();
  postings_.Flush();
  texts_.Flush();
  named_ = false;
}

void WriteJournal(const Connection& db, const reg::Journal& journal, std::size_t firstOp,
                  int64_t firstOperation,
                  const std::function<void(int64_t postingsWritten)>& progress) {
  if (firstOp >= journal.Size()) return;
  JournalWriter writer(db, firstOperation);
  int64_t reported = 0;
  for (std::size_t op = firstOp; op < journal.Size(); ++op) {
    // Skipped operations never reach Begin and so use up no number. With firstOperation 10 and the
    // operations A, a charge, its taking back and B, A is written as 10 and B as 11.
    const reg::Journal::Operation& o = journal.At(op);
    // A registration taken back before any save never was, nor was its taking back.
    if (o.takesBack || (o.kind == reg::OperationKind::Charge && o.reversedBy != reg::Journal::kNone &&
                        journal.At(o.reversedBy).takesBack)) {
      continue;
    }
    writer.Begin(journal, op);
    if (const reg::EntryEdit* edit = journal.Edit(op)) writer.Edited(*edit);
    for (uint64_t p = journal.FirstPosting(op), end = journal.EndPosting(op); p < end; ++p) {
      writer.Post(journal.PostingAt(p));
      // Posted() grows by one each time, so progress hears 16384, 32768 and so on; a remainder
      // below 16384 at the end is not reported.
      if (progress && writer.Posted() - reported >= kPostingsPerReport) {
        reported = writer.Posted();
        progress(reported);
      }
    }
    const reg::OperationId* reverses = nullptr;
    // A target within this journal is known by index and turned into its identity; otherwise the
    // identity kept for a target elsewhere is used, if there is one.
    if (o.reverses != reg::Journal::kNone) {
      reverses = &journal.At(o.reverses).id;
    } else {
      reverses = journal.ReversesElsewhere(op);
    }
    writer.End(reverses);
  }
  writer.Flush();
}

void WriteSettings(const Connection& db, const std::map<std::string, std::string>& settings) {
  const Statement s = db.Prepare("INSERT INTO settings VALUES (?1, ?2)");
  std::string value;
  for (const auto& [name, text] : settings) {
    reg::cp1251::ToUtf8(text, value);
    // SQLITE_STATIC tells SQLite to use these bytes without copying them, so the name and `value`
    // must stay unchanged until Run has executed the row. `value` is overwritten only on the next
    // pass.
    Sqlite().bind_text(s.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    Sqlite().bind_text(s.get(), 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    db.Run(s.get());
  }
}

// Must not return: Add dereferences its optionals right after calling this for an empty one.
void JournalReader::Damaged(int64_t line, const std::string& what) const {
  Fail("Книга повреждена: журнал, строка " + std::to_string(line) + ": " + what);
}

// The first line of an operation opens it and fixes its identity, kind, time, target and file;
// later lines must repeat them. A line with a contribution is a posting, one without belongs to a
// file's opening, or else is the single line of an operation without postings.
void JournalReader::Add(const JournalLine& line) {
  if (!open_ || line.operation != operation_) {
    if (open_) {
      // Gaps in the numbers are accepted: after operation 3, a 5 starts a new one and a 2 is
      // refused.
      if (line.operation < operation_) Damaged(line.line, "операции не по порядку");
      EndOperation();
    }
    const auto kind = reg::KindNamed(line.kind);
    if (!kind) Damaged(line.line, "неизвестный вид операции");
    if (*kind == reg::OperationKind::Edit)
      Damaged(line.line, "изменений записей в журнале книги версии 2 не бывает");
    const auto id = reg::OperationId::FromHex(line.id);
    if (!id) Damaged(line.line, "идентификатор операции не из 32 шестнадцатеричных цифр");
    const auto time = reg::LocalTime::FromIso(line.time);
    if (!time) Damaged(line.line, "время операции не в виде 2026-03-14T10:05:00+03:00");
    // Equal truth values are the two bad cases: a reversal with no target (true, true) and another
    // kind that names one (false, false).
    if ((*kind == reg::OperationKind::Reversal) == line.reverses.empty()) {
      Damaged(line.line, *kind == reg::OperationKind::Reversal
                             ? "сторно не называет операцию, которую сторнирует"
                             : "только сторно называет сторнируемую операцию");
    }
    journal_.Begin(*kind, *time, *id);
    open_ = true;
    operation_ = line.operation;
    firstLine_ = line.line;
    opKind_ = *kind;
    // Copied into strings because the line holds only views, while these are compared with later
    // lines and read again in EndOperation.
    id_ = line.id;
    kind_ = line.kind;
    time_ = line.time;
    reverses_ = line.reverses;
    file_ = line.file;
    postings_ = bare_ = counts_ = false;
    opened_ = reg::FileOpenedDetail();
  } else if (line.id != id_ || line.kind != kind_ || line.time != time_ ||
             line.reverses != reverses_ || line.file != file_) {
    Damaged(line.line, "строки одной операции расходятся в её идентификаторе, виде, времени или файле");
  }
  if (bare_) Damaged(line.line, "у операции без проводок больше одной строки");
  if (line.hasContribution) {
    if (opKind_ == reg::OperationKind::FileOpened)
      Damaged(line.line, "у открытия файла нет проводок по взносам");
    if (!line.hasRow || line.row < 1 || line.row > kMaxRow)
      Damaged(line.line, "номер строки вне пределов 1.." + std::to_string(kMaxRow));
    if (line.contribution < 1 || line.contribution > 3) Damaged(line.line, "взнос не 1, 2 или 3");
    if (!line.hasDelta || line.delta != reg::Delta(line.before, line.after))
      Damaged(line.line, "delta не равна after - before");
    // Only the first posting's line supplies the registration's texts; those on the charge's later
    // lines are not looked at.
    if (opKind_ == reg::OperationKind::Charge && !postings_)
      journal_.SetRegistration({line.name, line.origin, line.entryDate, line.exitDate});
    journal_.Add(line.row, line.contribution, line.number, line.name, line.before, line.after);
    postings_ = true;
    return;
  }
  if (opKind_ == reg::OperationKind::FileOpened) {
    if (!line.hasRow) {
      // The line without a row may stand anywhere among the opening's lines, but only once; both
      // counts must be present and lie in 2..kMaxRowCount.
      if (counts_ || !line.before || !line.after || *line.before < 2 || *line.after < 2 ||
          *line.before > kMaxRowCount || *line.after > kMaxRowCount) {
        Damaged(line.line, "строка числа строк открытого файла неверна");
      }
      opened_.rowCountBefore = *line.before;
      opened_.rowCountAfter = *line.after;
      counts_ = true;
      return;
    }
    // No gaps or repeats: with two rows already taken, the next must be row 3.
    if (line.row != static_cast<int64_t>(opened_.written.size()) + 1 || line.row > kMaxRow)
      Damaged(line.line, "строки открытого файла не по порядку");
    opened_.written.push_back({line.name, line.origin, line.entryDate, line.exitDate});
    return;
  }
  if (postings_ || line.hasRow) Damaged(line.line, "строка без взноса у операции с проводками");
  bare_ = true;
}

void JournalReader::EndOperation() {
  if (!open_) return;
  open_ = false;
  const std::size_t op = journal_.Size() - 1;
  if (opKind_ == reg::OperationKind::FileOpened) {
    // Errors found at the end cite the operation's first line, since by now Add may be holding a
    // line of the next operation.
    if (!counts_) Damaged(firstLine_, "у открытия файла нет строки с числом строк");
    opened_.fileName = file_;
    // opened_ is moved from here; Add gives it a fresh value when the next operation opens.
    journal_.SetFileOpened(std::move(opened_));
  }
  journal_.Commit();
  if (!reverses_.empty()) {
    const auto target = reg::OperationId::FromHex(reverses_);
    if (!target) Damaged(firstLine_, "сторнируемая операция названа не 32 шестнадцатеричными цифрами");
    reversals_.emplace_back(op, *target);
  }
}

// Call once after the last line: no following line closes the last operation, and no reversal is
// linked before this.
void JournalReader::Finish() {
  EndOperation();
  LinkReversals(journal_, reversals_);
}

void LinkReversals(reg::Journal& journal,
                   const std::vector<std::pair<std::size_t, reg::OperationId>>& reversals) {
  // The identities in order: each once, and to find what each reversal reverses.
  std::vector<std::pair<reg::OperationId, uint32_t>> ids;
  ids.reserve(journal.Size());
  auto less = [](const reg::OperationId& a, const reg::OperationId& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
  };
  for (std::size_t op = 0; op < journal.Size(); ++op)
    ids.emplace_back(journal.At(op).id, static_cast<uint32_t>(op));
  std::sort(ids.begin(), ids.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  // Sorting has put equal identities next to each other, so comparing neighbours finds every
  // duplicate.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    if (ids[i].first == ids[i - 1].first)
      Fail("Книга повреждена: журнал: две операции с идентификатором " + ids[i].first.Hex());
  }
  std::unordered_map<std::size_t, reg::NetChange> netChanges;
  for (const auto& [reversal, target] : reversals) {
    const auto it = std::lower_bound(ids.begin(), ids.end(), target,
                                     [&](const auto& entry, const reg::OperationId& id) {
                                       return less(entry.first, id);
                                     });
    // lower_bound stops at the first identity not below the target, which may be a different one,
    // hence the equality test.
    if (it == ids.end() || !(it->first == target)) {
      journal.SetReversesElsewhere(reversal, target);  // a tool removed it: the name is kept
      continue;
    }
    const std::size_t op = it->second;
    const reg::Journal::Operation& reversed = journal.At(op);
    const std::string which = "операция " + journal.At(reversal).id.Hex() + ": ";
    // Indices follow the journal's order, so operation 5 may reverse 4 but neither 5 itself nor 6.
    if (op >= reversal) Fail("Книга повреждена: журнал: " + which + "сторнирует более позднюю");
    if (reversed.kind == reg::OperationKind::Reversal || reversed.kind == reg::OperationKind::FileOpened)
      Fail("Книга повреждена: журнал: " + which + "сторнирует то, что не сторнируется");
    // A tool's reversal whose postings do not take the operation back: a change made outside
    // the program, for what its postings did; the operation stays as it was. (An operation's net
    // change is worked out once, however many reversals name it.)
    auto net = netChanges.find(op);
    if (net == netChanges.end()) net = netChanges.emplace(op, reg::NetChange(journal, op)).first;
    // An edit is taken back by texts: each it changed put back, the others left as they were.
    const bool texts = reversed.kind == reg::OperationKind::Edit || journal.Edit(reversal);
    if (texts ? !reg::UndoesEdit(journal, reversal, op) : !net->second.UndoneBy(journal, reversal)) {
      journal.SetReversesElsewhere(reversal, target);
      journal.MarkUndoesNot(reversal);
      continue;
    }
    // Tested only after the check that the reversal really undoes its target. One that does not
    // has already been set aside above and does not block a later one that does.
    if (reversed.reversedBy != reg::Journal::kNone)
      Fail("Книга повреждена: журнал: " + which + "сторнирует уже сторнированную");
    journal.Link(reversal, op);
  }
}

}  // namespace regfile::book
