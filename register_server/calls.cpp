/*
 * Turns what a window did into calls of the ledger's functions: a constant statement and its
 * parameters in PostgreSQL's text form, listed in the order of the statement's placeholders.
 * CallFor builds the call of one journal operation and hands an edit on to EntryChangeCall.
 * UploadCall walks the tables, the journal and the settings into parallel arrays, one per column,
 * so that elements at the same position make one row. Cells, notes and setting values pass through
 * Utf8, where an empty text becomes NULL. What cannot be sent raises reg::Exception through
 * Refuse, before any call is returned.
 */
#include "calls.h"

#include "register/cp1251.h"
#include "register/errors.h"
#include "register/follow.h"

namespace regserver {

// The header's extern gives this constant external linkage; a const pointer at namespace scope
// would otherwise be private to this file. The client takes one row as proof that the call was
// booked, and none as leave to send it again.
const char* const kLookUp = "SELECT o.operation FROM ledger.operations AS o WHERE o.id = $1";

namespace {

// CallFor fills these placeholders by position. $7 to $11 are parallel arrays with one element for
// each posting: entry, row, contribution, before and after.
constexpr const char* kBookOperation =
    "SELECT ledger.book_operation($1::text, $2::text, $3::integer, $4::text, $5::text, $6::text, "
    "$7::text[], $8::integer[], $9::integer[], $10::integer[], $11::integer[])";
constexpr const char* kRegisterEntry =
    "SELECT ledger.register_entry($1::text, $2::text, $3::integer, $4::text, $5::text, $6::text, "
    "$7::text, $8::text, $9::text, $10::integer[])";
constexpr const char* kChangeEntry =
    "SELECT ledger.change_entry($1::text, $2::text, $3::integer, $4::text, $5::text[], $6::text[])";
constexpr const char* kChangeSetting = "SELECT ledger.change_setting($1::text, $2::text)";
// The placeholders come in groups: $1 the identity, $2 the two row counts and the current row, $3
// to $12 the entries, $13 to $22 the operations, $23 to $30 the postings, $31 to $38 the lines of
// texts, $39 and $40 the settings. Arrays of one group must be of equal length.
constexpr const char* kUpload =
    "SELECT ledger.upload($1::text, $2::integer[], "
    "$3::integer[], $4::integer[], $5::text[], $6::text[], $7::text[], $8::text[], $9::integer[], "
    "$10::integer[], $11::integer[], $12::text[], "
    "$13::text[], $14::text[], $15::text[], $16::text[], $17::text[], $18::text[], $19::text[], "
    "$20::text[], $21::integer[], $22::integer[], "
    "$23::integer[], $24::integer[], $25::text[], $26::integer[], $27::text[], $28::integer[], "
    "$29::integer[], $30::integer[], "
    "$31::integer[], $32::integer[], $33::text[], $34::integer[], $35::text[], $36::text[], "
    "$37::text[], $38::text[], $39::text[], $40::text[])";

// The exception carries the message in both encodings, Windows-1251 first. Since this never
// returns, callers go on without a return or break after it, and may rely on the condition they
// have just tested.
[[noreturn]] void Refuse(const std::string& utf8) {
  throw reg::Exception(reg::cp1251::FromUtf8(utf8), utf8);
}

// A text of the window (Windows-1251) as the server takes it: UTF-8; nothing for an empty one.
// A text holding the character 0 cannot be passed (the server's texts have none).
std::optional<std::string> Utf8(std::string_view cp1251) {
  if (cp1251.find('\0') != std::string_view::npos)
    Refuse("Сервер не примет текст с нулевым символом");
  if (cp1251.empty()) return std::nullopt;
  return reg::cp1251::ToUtf8(cp1251);
}

std::string Decimal(int64_t value) { return std::to_string(value); }

// Arrays as PostgreSQL's text form writes them: {1,NULL,3}, {"text","\"quoted\""}.
std::string IntegerArray(const std::vector<std::optional<int64_t>>& values) {
  // An absent value is written as the bare word NULL, so it keeps its place and later elements
  // stay in line with the other columns.
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += values[i] ? Decimal(*values[i]) : "NULL";
  }
  return out + '}';
}

// Every present text is quoted, so commas, braces, an empty text or the word NULL inside it stay
// plain text; only the unquoted NULL means no value. The text a"b,c becomes {"a\"b,c"}.
std::string TextArray(const std::vector<std::optional<std::string>>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    if (!values[i]) {
      out += "NULL";
      continue;
    }
    out += '"';
    for (const char c : *values[i]) {
      // Going byte by byte is sound in UTF-8: the bytes of a longer character are all 0x80 or
      // above, so none can pass for a quote or a backslash.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + '}';
}

// An empty identity goes as NULL, not as a string of digits that would look like a real one.
std::optional<std::string> EntryHex(const reg::EntryId& id) {
  if (id.Empty()) return std::nullopt;
  return id.Hex();
}

}  // namespace

// Checks first for a registration taken back, then chooses the statement by the operation's kind.
// `op` must be an index within the journal.
Call CallFor(const reg::Journal& journal, std::size_t op) {
  const reg::Journal::Operation& o = journal.At(op);
  Call call;
  call.id = o.id;
  const uint64_t first = journal.FirstPosting(op), end = journal.EndPosting(op);
  const std::string offset = Decimal(o.offsetMinutes);
  const std::string date = reg::IsoDate(o.date);
  // Both halves of the pair are refused: the operation that takes back, and the charge whose
  // reversedBy leads to such an operation. An ordinary reversal of a charge has takesBack unset
  // and passes.
  if (o.takesBack || (o.kind == reg::OperationKind::Charge && o.reversedBy != reg::Journal::kNone &&
                      journal.At(o.reversedBy).takesBack)) {
    Refuse("Регистрация, взятая назад до того, как попала на сервер, не проводится");
  }
  switch (o.kind) {
    // A month's charge: its postings as an amount's, dated the first day of its month.
    case reg::OperationKind::MonthCharge:
    case reg::OperationKind::Payment: {
      std::vector<std::optional<std::string>> entries;
      std::vector<std::optional<int64_t>> rows, contributions, befores, afters;
      // The postings are the half-open range from first to end. Each pass adds one element to all
      // five arrays, which keeps them in step; an empty before or after stays NULL, distinct from
      // zero.
      for (uint64_t p = first; p < end; ++p) {
        const reg::Posting posting = journal.PostingAt(p);
        entries.push_back(EntryHex(posting.entry));
        rows.emplace_back(posting.row);
        contributions.emplace_back(posting.contribution);
        befores.push_back(posting.before ? std::optional<int64_t>(*posting.before) : std::nullopt);
        afters.push_back(posting.after ? std::optional<int64_t>(*posting.after) : std::nullopt);
      }
      call.sql = kBookOperation;
      call.params = {o.id.Hex(), reg::cp1251::ToUtf8(reg::KindName(o.kind)), offset, date,
                     Utf8(journal.Note(op)), std::nullopt, TextArray(entries), IntegerArray(rows),
                     IntegerArray(contributions), IntegerArray(befores), IntegerArray(afters)};
      return call;
    }
    case reg::OperationKind::Reset:
    case reg::OperationKind::Reversal: {
      std::optional<std::string> reverses;
      if (o.kind == reg::OperationKind::Reversal) {
        // An operation reversed within this journal is known by its index, and its identity is
        // read from there. Otherwise the journal may hold just the identity of one that lies
        // outside it. With neither, there is nothing to name to the server.
        if (o.reverses != reg::Journal::kNone) {
          reverses = journal.At(o.reverses).id.Hex();
        } else if (const reg::OperationId* elsewhere = journal.ReversesElsewhere(op)) {
          reverses = elsewhere->Hex();
        } else {
          Refuse("Сторно не называет операцию, которую сторнирует");
        }
      }
      call.sql = kBookOperation;
      // "{}" is an array without elements, which is not the same as NULL. A reset or reversal
      // sends no postings, only its identity, texts and, for a reversal, the operation it
      // reverses.
      call.params = {o.id.Hex(), reg::cp1251::ToUtf8(reg::KindName(o.kind)), offset, date,
                     Utf8(journal.Note(op)), reverses, "{}", "{}", "{}", "{}", "{}"};
      return call;
    }
    case reg::OperationKind::Charge: {
      const reg::RegistrationTexts* texts = journal.Registration(op);
      // Three postings are required because the entry's three dues are sent as one array of three,
      // each slot filled from a posting.
      if (!texts || end - first != 3) Refuse("Начисление без регистрации сервер не проводит");
      std::vector<std::optional<int64_t>> dues(3);
      reg::EntryId entry;
      for (uint64_t p = first; p < end; ++p) {
        const reg::Posting posting = journal.PostingAt(p);
        if (!posting.after) Refuse("У новой записи пустое начисление");
        // The contribution's number, counted from 1, picks the slot, so the order of the postings
        // does not matter: contribution 2 fills dues[1]. The number must lie between 1 and 3, as
        // the index is not checked.
        dues[static_cast<std::size_t>(posting.contribution - 1)] = *posting.after;
        // The identity of the last posting read is the one sent; the three are taken to belong to
        // the same entry.
        entry = posting.entry;
      }
      if (entry.Empty()) Refuse("У новой записи нет идентификатора");
      call.kind = Call::Kind::Registration;
      call.sql = kRegisterEntry;
      call.params = {o.id.Hex(), entry.Hex(), offset, date, Utf8(journal.Note(op)),
                     Utf8(texts->name.View()), Utf8(texts->origin.View()),
                     Utf8(texts->entryDate.View()), Utf8(texts->exitDate.View()), IntegerArray(dues)};
      return call;
    }
    case reg::OperationKind::Edit: {
      const reg::EntryEdit* edit = journal.Edit(op);
      if (!edit) Refuse("Изменение без текстов записи сервер не проводит");
      EntryTexts before, after;
      // The edit's four texts are copied in the order of EntryTexts, still in Windows-1251;
      // EntryChangeCall converts them.
      for (std::size_t i = 0; i < 4; ++i) {
        before[i] = std::string(edit->before[i].View());
        after[i] = std::string(edit->after[i].View());
      }
      return EntryChangeCall(o.id, edit->entry, o.Time(), journal.Note(op), before, after);
    }
    case reg::OperationKind::Balance:
      Refuse("Остатки, найденные в книге, на сервер не проводятся: на сервере их ведут его операции");
    case reg::OperationKind::FileOpened:
      Refuse("Файл реестра нельзя открыть поверх реестра на сервере: откройте его в отдельном окне");
  }
  // Reached only by a value that none of the cases lists. The switch has no default, so a compiler
  // can warn when a new kind is added without a case.
  Refuse("Неизвестный вид операции");
}

// Also called by CallFor for an edit in the journal. Of `time` only the offset from UTC is sent,
// not the date or hour. Both arrays have four elements whatever is empty, since an empty text
// takes its place as NULL.
Call EntryChangeCall(const reg::OperationId& id, const reg::EntryId& entry, const reg::LocalTime& time,
                     std::string_view note, const EntryTexts& before, const EntryTexts& after) {
  Call call;
  call.kind = Call::Kind::EntryChange;
  call.id = id;
  call.sql = kChangeEntry;
  std::vector<std::optional<std::string>> was, now;
  for (const std::string& text : before) was.push_back(Utf8(text));
  for (const std::string& text : after) now.push_back(Utf8(text));
  call.params = {id.Hex(), EntryHex(entry), Decimal(time.offsetMinutes), Utf8(note), TextArray(was),
                 TextArray(now)};
  return call;
}

namespace {

// Widens a cell's value to the type the columns hold, keeping an empty cell empty.
std::optional<int64_t> Value(const reg::CellValue& value) {
  return value ? std::optional<int64_t>(*value) : std::nullopt;
}

// The columns of one table of the upload, filled row by row.
struct IntegerColumn {
  // Add is called once for each row even when there is no value: a skipped call would shift every
  // later element against the other columns.
  std::vector<std::optional<int64_t>> values;
  void Add(std::optional<int64_t> value) { values.push_back(value); }
};
struct TextColumn {
  std::vector<std::optional<std::string>> values;
  void Add(std::optional<std::string> value) { values.push_back(std::move(value)); }
};

}  // namespace

// Reads the window without changing it, and builds the whole call in memory. The order of work
// matters in one place: the operations are numbered as they are walked, and their postings and
// texts refer to those numbers.
Call UploadCall(const reg::Register& window) {
  const reg::Table& r = window.StringGrid1;
  const reg::Table& c = window.StringGrid2;
  // The entries: every row either table holds anything in, shown or not.
  IntegerColumn rows, numbers, c1, c2, c3;
  TextColumn names, origins, entryDates, exitDates, ids;
  // Walks the stored rows of both tables as one rising sequence, from row 1 on. If one table
  // stores rows 2 and 5 and the other row 3, the passes take 2, 3 and 5, then both answers are
  // negative and the loop ends.
  for (int32_t row = 1;;) {
    const int32_t next1 = r.NextStoredRow(row), next2 = c.NextStoredRow(row);
    if (next1 < 0 && next2 < 0) break;
    // A negative answer means that table has no further row, so the smaller of the two may be
    // taken only when both are present.
    row = next1 < 0 ? next2 : next2 < 0 ? next1 : std::min(next1, next2);
    // A stored row can still have nothing but empty cells, and is then left out. Only the columns
    // that are sent count: 0 to 4 of the first table, 3 to 5 of the second.
    bool any = false;
    for (int32_t k = 0; k < 5 && !any; ++k) any = !r.Cells(k, row).empty();
    for (int32_t k = 3; k < 6 && !any; ++k) any = !c.Cells(k, row).empty();
    if (any) {
      rows.Add(row);
      numbers.Add(Value(reg::ValueIn(r.Cells(0, row))));
      names.Add(Utf8(r.Cells(1, row)));
      origins.Add(Utf8(r.Cells(2, row)));
      entryDates.Add(Utf8(r.Cells(3, row)));
      exitDates.Add(Utf8(r.Cells(4, row)));
      c1.Add(Value(reg::ValueIn(c.Cells(3, row))));
      c2.Add(Value(reg::ValueIn(c.Cells(4, row))));
      c3.Add(Value(reg::ValueIn(c.Cells(5, row))));
      ids.Add(EntryHex(window.entryIds.Of(row)));
    }
    // Stops at the highest row, because the increment below would overflow a signed integer.
    if (row == INT32_MAX) break;
    ++row;
  }
  // The journal: its operations in order, their postings, and the texts registrations, files
  // opened and edits wrote.
  const reg::Journal& j = window.journal;
  TextColumn opIds, kinds, times, dates, notes, authors, reverses, files;
  IntegerColumn rowsBefore, rowsAfter;
  IntegerColumn pOps, pRows, pNumbers, pContributions, pBefores, pAfters;
  TextColumn pEntries, pNames;
  IntegerColumn tOps, tRows, tNumbers;
  TextColumn tEntries, tNames, tOrigins, tEntryDates, tExitDates;
  // A registration taken back before it was committed, and its taking back, are neither in the
  // ledger (a book keeps neither either): the others are numbered as they come.
  const auto takenBack = [&j](std::size_t op) {
    const reg::Journal::Operation& o = j.At(op);
    return o.takesBack || (o.kind == reg::OperationKind::Charge && o.reversedBy != reg::Journal::kNone &&
                           j.At(o.reversedBy).takesBack);
  };
  // Counts only the operations that are sent, so it can differ from the journal's index. With a
  // payment, a charge taken back, its taking back and a reset, the payment is 1 and the reset is
  // 2.
  int64_t number = 0;
  std::optional<reg::OperationId> last;
  for (std::size_t op = 0; op < j.Size(); ++op) {
    if (takenBack(op)) continue;
    const reg::Journal::Operation& o = j.At(op);
    ++number;
    last = o.id;
    opIds.Add(o.id.Hex());
    kinds.Add(reg::cp1251::ToUtf8(reg::KindName(o.kind)));
    times.Add(o.Time().Iso());
    dates.Add(reg::IsoDate(o.date));
    notes.Add(Utf8(j.Note(op)));
    authors.Add(j.Author(op).empty() ? std::nullopt : std::optional<std::string>(j.Author(op)));
    // A reversal that names no operation goes up with NULL here, where CallFor refuses it.
    std::optional<std::string> reversed;
    if (o.kind == reg::OperationKind::Reversal) {
      if (o.reverses != reg::Journal::kNone) {
        reversed = j.At(o.reverses).id.Hex();
      } else if (const reg::OperationId* elsewhere = j.ReversesElsewhere(op)) {
        reversed = elsewhere->Hex();
      }
    }
    reverses.Add(std::move(reversed));
    const reg::FileOpenedDetail* opened = j.FileOpened(op);
    files.Add(opened ? std::optional<std::string>(opened->fileName) : std::nullopt);
    rowsBefore.Add(opened ? std::optional<int64_t>(opened->rowCountBefore) : std::nullopt);
    rowsAfter.Add(opened ? std::optional<int64_t>(opened->rowCountAfter) : std::nullopt);
    for (uint64_t p = j.FirstPosting(op), end = j.EndPosting(op); p < end; ++p) {
      const reg::Posting posting = j.PostingAt(p);
      // The operation's number ties the posting to its line among the operations; it must be the
      // number given above, not `op`.
      pOps.Add(number);
      pRows.Add(posting.row);
      pEntries.Add(EntryHex(posting.entry));
      pNumbers.Add(Value(posting.number));
      pNames.Add(Utf8(posting.name));
      pContributions.Add(posting.contribution);
      pBefores.Add(Value(posting.before));
      pAfters.Add(Value(posting.after));
    }
    // A registration's line of texts takes its row, entry and number from the first posting, so
    // one without postings adds no line.
    if (const reg::RegistrationTexts* texts = j.Registration(op);
        texts && j.FirstPosting(op) < j.EndPosting(op)) {
      const reg::Posting first = j.PostingAt(j.FirstPosting(op));
      tOps.Add(number);
      tRows.Add(first.row);
      tEntries.Add(EntryHex(first.entry));
      tNumbers.Add(Value(first.number));
      tNames.Add(Utf8(texts->name.View()));
      tOrigins.Add(Utf8(texts->origin.View()));
      tEntryDates.Add(Utf8(texts->entryDate.View()));
      tExitDates.Add(Utf8(texts->exitDate.View()));
    }
    if (const reg::EntryEdit* edit = j.Edit(op)) {
      // An edit's (or its reversal's) two lines: the texts before, then after.
      for (const auto* texts : {&edit->before, &edit->after}) {
        tOps.Add(number);
        tRows.Add(edit->row);
        tEntries.Add(EntryHex(edit->entry));
        tNumbers.Add(Value(edit->number));
        tNames.Add(Utf8((*texts)[0].View()));
        tOrigins.Add(Utf8((*texts)[1].View()));
        tEntryDates.Add(Utf8((*texts)[2].View()));
        tExitDates.Add(Utf8((*texts)[3].View()));
      }
    }
    if (opened) {
      for (std::size_t i = 0; i < opened->written.size(); ++i) {
        tOps.Add(number);
        // The texts are indexed from 0 and the rows from 1: written[0] belongs to row 1. No entry
        // identity or number is given with them, so both go as NULL.
        tRows.Add(static_cast<int64_t>(i) + 1);
        tEntries.Add(std::nullopt);
        tNumbers.Add(std::nullopt);
        tNames.Add(Utf8(opened->written[i][0].View()));
        tOrigins.Add(Utf8(opened->written[i][1].View()));
        tEntryDates.Add(Utf8(opened->written[i][2].View()));
        tExitDates.Add(Utf8(opened->written[i][3].View()));
      }
    }
  }
  TextColumn settingNames, settingValues;
  for (const auto& [name, value] : window.settings) {
    settingNames.Add(name);
    settingValues.Add(Utf8(value));
  }
  Call call;
  call.kind = Call::Kind::Upload;
  // `last` is the last operation kept by the loop, not simply the journal's last. A journal that
  // is empty, or holds only registrations taken back, gives none, and a random identity lets the
  // client still look the call up.
  call.id = last ? *last : reg::OperationId::Random();
  call.sql = kUpload;
  call.unlimited = true;
  // The order must follow kUpload exactly. Many neighbouring columns share a type, so two of them
  // swapped would pass the casts and put values in the wrong column.
  call.params = {call.id->Hex(),
                 IntegerArray({r.RowCount(), c.RowCount(), window.values.CurRow}),
                 IntegerArray(rows.values), IntegerArray(numbers.values), TextArray(names.values),
                 TextArray(origins.values), TextArray(entryDates.values), TextArray(exitDates.values),
                 IntegerArray(c1.values), IntegerArray(c2.values), IntegerArray(c3.values),
                 TextArray(ids.values),
                 TextArray(opIds.values), TextArray(kinds.values), TextArray(times.values),
                 TextArray(dates.values), TextArray(notes.values), TextArray(authors.values),
                 TextArray(reverses.values), TextArray(files.values), IntegerArray(rowsBefore.values),
                 IntegerArray(rowsAfter.values),
                 IntegerArray(pOps.values), IntegerArray(pRows.values), TextArray(pEntries.values),
                 IntegerArray(pNumbers.values), TextArray(pNames.values),
                 IntegerArray(pContributions.values), IntegerArray(pBefores.values),
                 IntegerArray(pAfters.values),
                 IntegerArray(tOps.values), IntegerArray(tRows.values), TextArray(tEntries.values),
                 IntegerArray(tNumbers.values), TextArray(tNames.values), TextArray(tOrigins.values),
                 TextArray(tEntryDates.values), TextArray(tExitDates.values),
                 TextArray(settingNames.values), TextArray(settingValues.values)};
  return call;
}

// Compares every month's charge in `theirs` with the date of the window's own, and answers at the
// first one that still stands. `op` is expected to be a month's charge, whose date is the first
// day of its month.
bool ChargedMeanwhile(const reg::Journal& theirs, const reg::Journal& window, std::size_t op) {
  const int32_t month = window.At(op).date;
  for (std::size_t o = 0; o < theirs.Size(); ++o) {
    const reg::Journal::Operation& charge = theirs.At(o);
    if (charge.kind != reg::OperationKind::MonthCharge || charge.date != month) continue;
    if (window.Find(charge.id) != reg::Journal::kNone) continue;  // the window's own, or one it saw
    bool reversed = false;
    // A reversal comes after what it reverses, so the search starts just past the charge. With
    // charge A, its reversal and then charge B for the same month, A is passed over and B gives
    // true.
    for (std::size_t r = o + 1; r < theirs.Size() && !reversed; ++r) {
      const std::optional<reg::OperationId> target = reg::Reverses(theirs, r);
      reversed = target && *target == charge.id;
    }
    if (!reversed) return true;
  }
  return false;
}

// The identity is left unset, so after a lost connection the client has nothing to look up and
// sends the setting again. An empty value goes as NULL.
Call SettingCall(std::string_view name, std::string_view value) {
  Call call;
  call.kind = Call::Kind::Setting;
  call.sql = kChangeSetting;
  call.params = {std::string(name), Utf8(value)};
  return call;
}

}  // namespace regserver
